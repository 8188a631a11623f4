/*
 * Packs two audio frames into one RTP payload and takes them apart again. The writer's position
 * grows with each stored frame until Reset. The reader checks a whole payload once in Load, so
 * TakeHeader and TakeFrame can then advance through it without checking the bounds again.
 */
#include "jingle/SoundPayload.h"

#include <cstring>

#include "jingle/LittleEndian.h"

namespace qvjingle {

SoundPayloadWriter::AppendResult SoundPayloadWriter::Append(const uint8_t* packet, size_t length) {
  if (!packet || length < kSoundPacketHeaderSize) return kRefused;
  const uint32_t frame_length = ReadLE32(packet);
  if (frame_length != length - kSoundPacketHeaderSize) return kRefused;
  if (frame_length == 0) return kEmpty;
  // position_ never exceeds kCapacity, so the subtraction cannot wrap. After a 700-byte frame
  // position_ is 704 and 796 bytes remain, so the second frame may have at most 792.
  if (kSoundFrameLengthSize + frame_length > kCapacity - position_) return kRefused;
  WriteLE32(buffer_ + position_, frame_length);
  std::memcpy(buffer_ + position_ + kSoundFrameLengthSize, packet + kSoundPacketHeaderSize, frame_length);
  position_ += kSoundFrameLengthSize + frame_length;
  ++frames_;
  return frames_ >= 2 ? kComplete : kHeld;
}

void SoundPayloadWriter::Reset() {
  position_ = 0;
  frames_ = 0;
}

bool SoundPayloadReader::Load(const uint8_t* payload, size_t length) {
  if (!payload || length > kCapacity || length < kSoundFrameLengthSize) return false;
  const size_t first = ReadLE32(payload);
  if (first > length - kSoundFrameLengthSize) return false;
  const size_t second_at = kSoundFrameLengthSize + first;
  // The check on first guarantees second_at <= length, so this subtraction cannot wrap. With L1 =
  // 3 and L2 = 5, second_at is 7 and the payload needs 16 bytes.
  if (length - second_at < kSoundFrameLengthSize) return false;
  const size_t second = ReadLE32(payload + second_at);
  if (second > length - second_at - kSoundFrameLengthSize) return false;
  std::memcpy(buffer_, payload, length);
  length_ = length;
  position_ = 0;
  frame_length_ = 0;
  headers_taken_ = 0;
  return true;
}

void SoundPayloadReader::TakeHeader(uint8_t* header) {
  uint32_t frame_length = 0;
  if (!NeedsPacket()) {
    // A frame whose header was taken but not the frame itself is skipped. Load
    // checked that both length words and frames lie within the payload.
    position_ += frame_length_;
    frame_length = ReadLE32(buffer_ + position_);
    position_ += kSoundFrameLengthSize;
    ++headers_taken_;
  }
  frame_length_ = frame_length;
  WriteLE32(header, frame_length);
  WriteLE32(header + 4, 0);
}

int64_t SoundPayloadReader::TakeFrame(uint8_t* out, size_t capacity) {
  const size_t frame_length = frame_length_;
  const size_t start = position_;
  // The position moves before the capacity check, so a frame too long for out is dropped and the
  // next header is still found.
  position_ += frame_length;
  frame_length_ = 0;
  if (frame_length > capacity) return -1;
  if (frame_length > 0) std::memcpy(out, buffer_ + start, frame_length);
  return static_cast<int64_t>(frame_length);
}

}  // namespace qvjingle
