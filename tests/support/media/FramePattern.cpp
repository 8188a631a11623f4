/*
 * Draws frame numbers as bright and dark bars and reads them back. DrawFramePattern and
 * ReadFrameNumber rely on the same bar positions and bit order, so a change to one needs the same
 * change in the other. Reading averages PictureView::Luma around the middle of each bar, and
 * ReadFrameNumberInBands repeats it at several rows.
 */
#include "support/media/FramePattern.h"

#include <algorithm>
#include <cstring>

namespace qvtest {

namespace {

constexpr int kBrightLevel = 200;
constexpr int kDarkLevel = 55;
constexpr int kTexture = 12;
// About midway between the levels: with the texture, and before the tint, bright bars lie at 188
// or 212 and dark ones at 43 or 67.
constexpr int kThreshold = 128;

// Whether bar |bar| is bright for frame |n| (bar 0 bright and the last dark: guards).
bool BarIsBright(int bar, int n) {
  if (bar == 0) return true;
  if (bar == kPatternBars - 1) return false;
  // Bar 1 carries bit 13 and bar 14 bit 0, so for n = 5 only bars 12 and 14 of these are bright.
  const int bit = kPatternBits - bar;
  return ((n >> bit) & 1) != 0;
}

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

PatternRect Intersect(PatternRect a, int width, int height) {
  const int left = std::max(a.x, 0);
  const int top = std::max(a.y, 0);
  const int right = std::min(a.x + a.width, width);
  const int bottom = std::min(a.y + a.height, height);
  // Without overlap the result has no size, so loops over it do not run.
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

}  // namespace

int PictureView::Luma(int x, int y) const {
  const uint8_t* p = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytesPerPixel;
  if (bytesPerPixel == 1) return p[0];
  // The weights add up to 256, so the shift by 8 keeps white at 255.
  return (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
}

void DrawFramePattern(uint8_t* bgra, int width, int height, int bytesPerRow, PatternRect area,
                      int frameNumber) {
  // The remainder of a negative number is negative in C++; adding the modulo makes -1 read as
  // 16383.
  const int n = ((frameNumber % kPatternModulo) + kPatternModulo) % kPatternModulo;
  const PatternRect inside = Intersect(area, width, height);
  const int tint = (frameNumber & 15) - 8;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bgra + static_cast<size_t>(y) * bytesPerRow;
    std::memset(row, 0, static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x) row[x * 4 + 3] = 255;
    if (y < inside.y || y >= inside.y + inside.height) continue;
    for (int x = inside.x; x < inside.x + inside.width; ++x) {
      // Measured from the uncut area, so cutting at the picture's edge hides bars instead of
      // squeezing them. With a width of 160, offset 25 falls in bar 25 * 16 / 160 = 2.
      const int bar = static_cast<int>(int64_t{x - area.x} * kPatternBars / area.width);
      const int texture = ((x + y + 3 * frameNumber) / 8) % 2 != 0 ? kTexture : -kTexture;
      const int level = (BarIsBright(bar, n) ? kBrightLevel : kDarkLevel) + texture;
      uint8_t* px = row + x * 4;
      px[0] = Clamp8(level + tint);
      px[1] = Clamp8(level);
      px[2] = Clamp8(level - tint);
    }
  }
}

int ReadFrameNumber(const PictureView& view, PatternRect area, int row) {
  if (view.data == nullptr || area.width < kPatternBars || area.height <= 0) return -1;
  if (area.x < 0 || area.y < 0 || area.x + area.width > view.width ||
      area.y + area.height > view.height || row < area.y || row >= area.y + area.height) {
    return -1;
  }
  // At most a quarter of a bar to each side, which keeps the window off the neighbours: bars 10
  // pixels wide give 2, so 5 columns.
  const int half = std::max(0, std::min(2, area.width / kPatternBars / 4));
  int number = 0;
  for (int bar = 0; bar < kPatternBars; ++bar) {
    // The middle of the bar: bar 3 of a 160 pixel area is at 7 * 160 / 32 = 35.
    const int cx = area.x + static_cast<int>((2 * int64_t{bar} + 1) * area.width / (2 * kPatternBars));
    int sum = 0;
    int count = 0;
    for (int y = std::max(area.y, row - half); y <= std::min(area.y + area.height - 1, row + half);
         ++y) {
      for (int x = cx - half; x <= cx + half; ++x) {
        sum += view.Luma(x, y);
        ++count;
      }
    }
    const bool bright = sum / count >= kThreshold;
    if (bar == 0 || bar == kPatternBars - 1) {
      // The guards do not depend on the number, so 0 serves here. An evenly black or white picture
      // fails at one of them.
      if (bright != BarIsBright(bar, 0)) return -1;
    } else if (bright) {
      number |= 1 << (kPatternBits - bar);
    }
  }
  return number;
}

int ReadFrameNumberInBands(const PictureView& view, PatternRect area, int bands) {
  if (bands <= 0 || area.height < bands) return -1;
  int found = -1;
  for (int band = 0; band < bands; ++band) {
    const int row = area.y + static_cast<int>((2 * int64_t{band} + 1) * area.height / (2 * bands));
    const int number = ReadFrameNumber(view, area, row);
    if (number < 0 || (found >= 0 && number != found)) return -1;
    found = number;
  }
  return found;
}

int MaxLuma(const PictureView& view, PatternRect region) {
  const PatternRect inside = Intersect(region, view.width, view.height);
  int best = 0;
  for (int y = inside.y; y < inside.y + inside.height; ++y) {
    for (int x = inside.x; x < inside.x + inside.width; ++x) best = std::max(best, view.Luma(x, y));
  }
  return best;
}

}  // namespace qvtest
