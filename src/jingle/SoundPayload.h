// The RTP payload of the sound relay: two audio frames per packet.
//
// What a writer hands the sound channel (one producer packet):
//   offset 0  u32 LE  frame length L (must equal the packet's length - 8)
//   offset 4  u32     not used
//   offset 8  L bytes the frame
//
// The RTP payload (the sending side packs two frames, the receiving side reads them):
//   offset 0        u32 LE  length L1 of the first frame
//   offset 4        L1      first frame
//   offset 4 + L1   u32 LE  length L2 of the second frame
//   offset 8 + L1   L2      second frame
//
// What a reader gets for each frame: an 8-byte header {u32 LE frame length, u32 0},
// then the frame.
//
// Threading: plain values; one writer or one reader each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvjingle {

inline constexpr size_t kSoundPacketHeaderSize = 8;
inline constexpr size_t kSoundFrameLengthSize = 4;

// The sending side's frame buffer: appends producer packets until it holds two.
class SoundPayloadWriter {
 public:
  static constexpr size_t kCapacity = 1500;

  enum AppendResult {
    // Malformed (shorter than 8 bytes, L not length - 8) or the frame does not fit
    // the buffer: nothing stored.
    kRefused,
    // L = 0: nothing stored.
    kEmpty,
    // The first frame is stored.
    kHeld,
    // The second frame is stored: data() and size() hold the payload to send.
    kComplete,
  };

  AppendResult Append(const uint8_t* packet, size_t length);
  const uint8_t* data() const { return buffer_; }
  size_t size() const { return position_; }
  int frames() const { return frames_; }
  // Empties the buffer (after a send).
  void Reset();

 private:
  uint8_t buffer_[kCapacity] = {};
  size_t position_ = 0;
  int frames_ = 0;
};

// The receiving side's frame buffer: one received payload and the position of the
// reader in it.
class SoundPayloadReader {
 public:
  static constexpr size_t kCapacity = 2048;

  // Takes a received payload when both frames lie within it and it fits the buffer;
  // false otherwise (nothing kept: the reader still needs a packet).
  bool Load(const uint8_t* payload, size_t length);
  // Both frame headers of the last payload were taken (or none was loaded).
  bool NeedsPacket() const { return headers_taken_ >= 2; }
  // Writes the next frame's reader header (8 bytes, see above) and makes the frame
  // current; a current frame not taken is skipped. {0, 0} when NeedsPacket().
  void TakeHeader(uint8_t* header);
  // Copies the current frame into |out|: its length (0 without a current frame); -1
  // when it is longer than |capacity|, which drops it. Either way it stops being
  // current.
  int64_t TakeFrame(uint8_t* out, size_t capacity);

 private:
  uint8_t buffer_[kCapacity] = {};
  size_t length_ = 0;
  size_t position_ = 0;
  size_t frame_length_ = 0;
  int headers_taken_ = 2;
};

}  // namespace qvjingle
