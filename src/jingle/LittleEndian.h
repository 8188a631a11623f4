// Little-endian fields of the Jingle layer's own layouts (remote-video frames, sound
// payloads, video trailers and frame descriptors), read and written byte by byte so
// that no layout depends on the host.
#pragma once

#include <cstdint>

namespace qvjingle {

inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void WriteLE32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

inline void WriteLE64(uint8_t* p, uint64_t value) {
  WriteLE32(p, static_cast<uint32_t>(value));
  WriteLE32(p + 4, static_cast<uint32_t>(value >> 32));
}

inline uint64_t ReadLE64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadLE32(p)) | static_cast<uint64_t>(ReadLE32(p + 4)) << 32;
}

}  // namespace qvjingle
