/*
 * Paints four flat colours into a packed picture and checks them again after a codec or conversion
 * has handled it. Painter and pixel check share one table of channel positions, and all three
 * functions number the quadrants alike: bit 0 is the right half, bit 1 the bottom half.
 */
#include "support/media/QuadrantPicture.h"

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

namespace {

// Codes 1 to 4 map to entries 0 to 3; any other code falls back to the BGRA entry.
const PackedLayout& LayoutOfFormat(int format) {
  return kPackedLayouts[format >= 1 && format <= 4 ? format - 1 : 3];
}

}  // namespace

std::vector<uint8_t> QuadrantPicture(int width, int height, int pitch, int format) {
  const PackedLayout& l = LayoutOfFormat(format);
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels.data() + static_cast<size_t>(pitch) * static_cast<size_t>(y);
    for (int x = 0; x < pitch / 4; ++x) {
      // Covers the whole pitch, so a reader using the wrong row length picks up magenta. In a 64 ×
      // 48 picture, pixel (40, 30) is in the bottom (2) and right (1) half, so it takes colour 3.
      const Rgb8 c = x >= width ? Rgb8{255, 0, 255}
                                : kQuadrantColours[(y >= height / 2 ? 2 : 0) + (x >= width / 2)];
      row[x * 4 + l.r] = static_cast<uint8_t>(c.r);
      row[x * 4 + l.g] = static_cast<uint8_t>(c.g);
      row[x * 4 + l.b] = static_cast<uint8_t>(c.b);
      row[x * 4 + l.a] = 255;
    }
  }
  return pixels;
}

void ExpectJpegQuadrants(const DecodedJpeg& picture) {
  const int w = picture.width;
  const int h = picture.height;
  EXPECT_TRUE(picture.fullRange);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE("quadrant " + std::to_string(q));
    const Rgb8 c = kQuadrantColours[q];
    const YCbCr want = JfifOf(c.r, c.g, c.b);
    // Averages the middle half of the quadrant each way. In a 64 × 64 picture, quadrant 3 starts
    // at (32, 32) and the block is (40, 40, 16, 16), which leaves 8 pixels on each side.
    const YCbCr got =
        MeanYCbCr(picture, (q % 2) * (w / 2) + w / 8, (q / 2) * (h / 2) + h / 8, w / 4, h / 4);
    EXPECT_NEAR(got.y, want.y, kJpegColourTolerance);
    EXPECT_NEAR(got.cb, want.cb, kJpegColourTolerance);
    EXPECT_NEAR(got.cr, want.cr, kJpegColourTolerance);
  }
}

void ExpectPixelQuadrants(const uint8_t* pixels, int width, int height, int format,
                          int tolerance) {
  const PackedLayout& l = LayoutOfFormat(format);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE("quadrant " + std::to_string(q));
    const int x = (q % 2) * (width / 2) + width / 4;
    const int y = (q / 2) * (height / 2) + height / 4;
    // Rows must be packed, width × 4 bytes apart. For quadrant 1 of a 64 × 64 picture the pixel is
    // (48, 16), at byte (16 × 64 + 48) × 4 = 4288.
    const uint8_t* p =
        pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    EXPECT_NEAR(p[l.r], kQuadrantColours[q].r, tolerance);
    EXPECT_NEAR(p[l.g], kQuadrantColours[q].g, tolerance);
    EXPECT_NEAR(p[l.b], kQuadrantColours[q].b, tolerance);
    EXPECT_EQ(p[l.a], 255);
  }
}

}  // namespace qvtest
