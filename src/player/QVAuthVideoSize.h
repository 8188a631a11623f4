// The video size as the authentication records carry it: 16-bit width and height
// in a request, packed as width << 16 | height in a response.
#pragma once

#include <cstdint>

struct QVAuthVideoSize {
  // |value| limited to 0..0xFFFF.
  static uint16_t Clamp16(int value) {
    if (value < 0) return 0;
    return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
  }
  static uint32_t Pack(int width, int height) {
    return static_cast<uint32_t>(Clamp16(width)) << 16 | Clamp16(height);
  }
};
