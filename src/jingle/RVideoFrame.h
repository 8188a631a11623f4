// The remote-video framing of the "rvideo" data channel.
//
// What a writer hands the channel (one media packet):
//   offset 0  u32 LE  payload length n
//   offset 4  u32 LE  time stamp (dropped)
//   offset 8  n bytes payload
//
// What the channel carries (one frame):
//   offset 0  u32 LE  sequence number: 0 for the channel's first frame, then +1
//   offset 4  u32 LE  payload length n
//   offset 8  u32     0
//   offset 12 u32     0
//   offset 16 n bytes payload
//
// Readers take a frame as a 4-byte read (the payload length), a 4-byte read (0, the
// stamp's place) and a read of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/StreamInterface.h"
#include "jingle/LittleEndian.h"

namespace qvjingle {

inline constexpr size_t kMediaPacketHeaderSize = 8;
inline constexpr size_t kRVideoFrameHeaderSize = 16;

// The payload length of a media packet of |length| bytes, when its header's length
// fits the packet (n <= length - 8) and its frame fits |max_frame| bytes
// (n + 16 <= max_frame); false otherwise.
bool ParseMediaPacket(const void* data, size_t length, size_t max_frame, uint32_t* payload_length);
void WriteRVideoFrameHeader(uint32_t sequence, uint32_t payload_length, uint8_t* out);

// The reading side of the framing, over a source that reads exactly the asked
// length within the caller's time-out (SR_SUCCESS) or says why not.
class RVideoReader {
 public:
  using Source = std::function<talk_base::StreamResult(char* buffer, size_t length, size_t* got,
                                                       int* error)>;

  // Frames announcing more than |max_payload| bytes break the reader.
  explicit RVideoReader(size_t max_payload) : max_payload_(max_payload) {}

  // A 4-byte read gives the next frame's payload length, then 0; other lengths are
  // read from the source unchanged. A header that arrives only in part is kept for
  // the next call (SR_BLOCK meanwhile). A frame announcing too much: SR_EOS with
  // kQVStreamErrorPeerClosed, and broken() from then on (logged once).
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* count, int* error,
                               const Source& source);
  bool broken() const { return broken_; }

 private:
  const size_t max_payload_;
  uint8_t header_[kRVideoFrameHeaderSize] = {};
  size_t have_ = 0;
  bool stamp_pending_ = false;
  bool broken_ = false;
};

}  // namespace qvjingle
