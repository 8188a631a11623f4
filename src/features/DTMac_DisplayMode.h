// One display mode as the resolution adjustment sees it: the platform's mode id,
// its pixel encoding and its size in pixels.
#pragma once

#include <cstdint>
#include <string>

#include "platform/DisplayTypes.h"

// The pixel encoding of a 32-bit mode.
inline constexpr char kDisplayMode32BitEncoding[] = "--------RRRRRRRRGGGGGGGGBBBBBBBB";

struct DTMac_DisplayMode {
  uint32_t Mode = 0;
  std::string Pixels;
  int32_t Width = 0;
  int32_t Height = 0;

  static DTMac_DisplayMode From(const DisplayMode& mode);
  bool Is32Bit() const { return Pixels == kDisplayMode32BitEncoding; }
};
