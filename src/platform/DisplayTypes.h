// Plain records of the display platform: a display's rectangle in root pixels, a
// display mode, and the reconfiguration flags a display-change callback carries
// (the values the desktop code has always used).
#pragma once

#include <algorithm>
#include <cstdint>

// Flags of a display reconfiguration report.
inline constexpr uint32_t kDisplayBeginConfigurationFlag = 0x1;
inline constexpr uint32_t kDisplayMovedFlag = 0x2;
inline constexpr uint32_t kDisplaySetMainFlag = 0x4;
inline constexpr uint32_t kDisplaySetModeFlag = 0x8;
inline constexpr uint32_t kDisplayAddFlag = 0x10;
inline constexpr uint32_t kDisplayRemoveFlag = 0x20;
inline constexpr uint32_t kDisplayDesktopShapeChangedFlag = 0x1000;

// A display's area in root-window pixels (origin top left of the root).
struct DisplayRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const DisplayRect&) const = default;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
};

// One mode a display can run at: |mode| is the platform's id of it.
struct DisplayMode {
  uint32_t mode = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 32;

  bool operator==(const DisplayMode&) const = default;
};

// The part of |a| inside |b|; empty (all 0) when they do not overlap.
inline DisplayRect IntersectRects(const DisplayRect& a, const DisplayRect& b) {
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}
