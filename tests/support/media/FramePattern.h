// The picture the synthetic frame reader draws, and how to read it back: the frame
// number as kPatternBars full-height bars across a rectangle, so that every slice
// band of a picture carries it, and black outside the rectangle. Bar 0 is always
// bright and the last always dark (guards); the bars between carry the number's
// kPatternBits bits, the most significant first, bright for 1. A diagonal texture
// (±12 in luma) that moves with the frame number and a blue-red tint that cycles
// with it keep consecutive pictures different everywhere; the bright and dark
// levels (about 200 and 55) are far enough apart to survive H.264 at CRF 27 and a
// 2x downscale, as long as each bar is a few pixels wide after scaling.
//
// Readers take BGRA pictures (4 bytes a pixel) or a luma plane (1 byte).
#pragma once

#include <cstdint>

namespace qvtest {

inline constexpr int kPatternBars = 16;
inline constexpr int kPatternBits = kPatternBars - 2;
// Frame numbers are carried modulo this.
inline constexpr int kPatternModulo = 1 << kPatternBits;

struct PatternRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PictureView {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  // Bytes from one row to the next.
  int stride = 0;
  // 4: B, G, R, A; 1: luma.
  int bytesPerPixel = 4;

  // BT.601 luma (0-255) of a pixel inside the picture.
  int Luma(int x, int y) const;
};

// Draws frame |frameNumber| into |area| of a BGRA picture of |width| × |height|
// pixels and makes the rest of the picture black (the area is cut to the picture).
void DrawFramePattern(uint8_t* bgra, int width, int height, int bytesPerRow, PatternRect area,
                      int frameNumber);

// The frame number read along |row| of |area| (averaging a small window at the
// middle of each bar), or -1 when the guard bars do not read as drawn or the area
// does not fit the picture.
int ReadFrameNumber(const PictureView& view, PatternRect area, int row);
// The number read in the middle of each of |bands| horizontal bands of |area|, or
// -1 unless every band reads the same.
int ReadFrameNumberInBands(const PictureView& view, PatternRect area, int bands);
// The largest luma inside |region| (0 for an empty region): near 0 means black.
int MaxLuma(const PictureView& view, PatternRect region);

}  // namespace qvtest
