// A rectangle in pixels with float coordinates: the frame size a frame reader
// reports, the source (the part of the screen to capture) and the drawing rectangle
// (where the picture goes inside the frame buffer).
#pragma once

#include <cstddef>

struct QVSRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  bool operator==(const QVSRect&) const = default;
};

static_assert(sizeof(QVSRect) == 16);
static_assert(offsetof(QVSRect, width) == 8);
