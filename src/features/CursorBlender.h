// Draws a cursor image (premultiplied ARGB words) over a 32-bit BGRX picture: the
// cursor is placed at (x, y) and stretched to width × height (nearest pixel), and
// each pixel is composed "over" the picture. Every draw is clipped to the
// picture, so a cursor partly or wholly off the picture is safe.
#pragma once

#include <cstdint>

#include "platform/CursorSource.h"

class CursorBlender {
 public:
  struct Picture {
    uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
  };

  static void Blend(const CursorSource::Cursor& cursor, const Picture& picture, double x,
                    double y, double width, double height);
};
