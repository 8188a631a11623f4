// The video size as the authentication records carry it: 16-bit width and height
// in a request, packed as width << 16 | height in a response.
#pragma once

#include <cstdint>

#include "wire/WireFields.h"

struct QVAuthVideoSize {
  static uint32_t Pack(int width, int height) {
    return static_cast<uint32_t>(WireFields::Clamp16(width)) << 16 | WireFields::Clamp16(height);
  }
};
