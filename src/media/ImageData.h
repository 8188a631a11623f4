// One planar YUV 4:2:0 picture handed to a video renderer: the Y plane (width ×
// height bytes), then the U and the V plane (width/2 × height/2 bytes each), packed
// without padding. Width and height are read truncated to whole pixels; the
// position, |type| and |time| are carried for the display pipeline and not read by
// the renderers. The data stays the caller's; a renderer copies what it keeps.
#pragma once

#include <cstdint>

struct ImageData {
  const uint8_t* data = nullptr;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  int type = 0;
  double time = 0;
};
