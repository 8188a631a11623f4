/*
 * Checks the header of an outgoing media packet, writes the header of a channel frame, and reads
 * such frames back. The reader is a small state machine: one 16-byte header becomes two 4-byte
 * answers, and its place is kept between calls.
 */
#include "jingle/RVideoFrame.h"

#include <cstring>

#include "base/Logging.h"
#include "domain/QVStream.h"

namespace qvjingle {

bool ParseMediaPacket(const void* data, size_t length, size_t max_frame, uint32_t* payload_length) {
  if (!data || length < kMediaPacketHeaderSize) return false;
  const uint32_t n = ReadLE32(static_cast<const uint8_t*>(data));
  // The minimum-size check above keeps this subtraction from wrapping; a 20-byte packet can
  // announce at most 12 bytes.
  if (n > length - kMediaPacketHeaderSize) return false;
  // The 64-bit sum cannot wrap, even for a length near the top of 32 bits.
  if (uint64_t{n} + kRVideoFrameHeaderSize > max_frame) return false;
  *payload_length = n;
  return true;
}

void WriteRVideoFrameHeader(uint32_t sequence, uint32_t payload_length, uint8_t* out) {
  WriteLE32(out, sequence);
  WriteLE32(out + 4, payload_length);
  WriteLE32(out + 8, 0);
  WriteLE32(out + 12, 0);
}

talk_base::StreamResult RVideoReader::Read(void* buffer, size_t length, size_t* count, int* error,
                                           const Source& source) {
  *count = 0;
  *error = 0;
  if (broken_) {
    *error = kQVStreamErrorPeerClosed;
    return talk_base::SR_EOS;
  }
  if (length != 4) return source(static_cast<char*>(buffer), length, count, error);
  if (stamp_pending_) {
    stamp_pending_ = false;
    std::memset(buffer, 0, 4);
    *count = 4;
    return talk_base::SR_SUCCESS;
  }
  size_t got = 0;
  // Resumes a partial header: with 6 bytes held, it asks for the other 10 at offset 6.
  const talk_base::StreamResult r =
      source(reinterpret_cast<char*>(header_) + have_, kRVideoFrameHeaderSize - have_, &got, error);
  have_ += got;
  if (r != talk_base::SR_SUCCESS) return r;
  have_ = 0;
  const uint32_t n = ReadLE32(header_ + 4);
  if (n > max_payload_) {
    // The refused payload stays unread in the source, so the next bytes would not be a header; the
    // flag is never cleared.
    broken_ = true;
    LOG(LS_ERROR) << "ReadWithTimeout: remote-video frame of " << n << " bytes exceeds "
                  << max_payload_ << "; the channel is broken";
    *error = kQVStreamErrorPeerClosed;
    return talk_base::SR_EOS;
  }
  // The payload length in host byte order, as the consumer reads it.
  std::memcpy(buffer, &n, 4);
  stamp_pending_ = true;
  *count = 4;
  return talk_base::SR_SUCCESS;
}

}  // namespace qvjingle
