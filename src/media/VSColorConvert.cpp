#include "media/VSColorConvert.h"

namespace {

struct Rgb {
  uint32_t r;
  uint32_t g;
  uint32_t b;
};

// One pixel of each source format.
struct LoadBGRA32 {
  static constexpr int kBytes = 4;
  static Rgb At(const uint8_t* p) { return {p[2], p[1], p[0]}; }
};
struct LoadBGR24 {
  static constexpr int kBytes = 3;
  static Rgb At(const uint8_t* p) { return {p[2], p[1], p[0]}; }
};
struct LoadBGR565 {
  static constexpr int kBytes = 2;
  static Rgb At(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    const uint32_t b = v & 0x1F;
    const uint32_t g = (v >> 5) & 0x3F;
    const uint32_t r = (v >> 11) & 0x1F;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
  }
};

inline uint8_t LumaOf(const Rgb& c) {
  return static_cast<uint8_t>((16500 + 257 * c.r + 504 * c.g + 98 * c.b) / 1000);
}

// A packed source: rows |step| bytes apart, pixels in Load's format.
template <class Load>
struct PackedSource {
  const uint8_t* base;
  int step;
  const uint8_t* Row(int y) const { return base + static_cast<intptr_t>(y) * step; }
  static Rgb At(const uint8_t* row, int x) { return Load::At(row + x * Load::kBytes); }
};

// Three planes G, B, R with one row step, as libswscale writes planar RGB.
struct PlanarGBRSource {
  const uint8_t* g;
  const uint8_t* b;
  const uint8_t* r;
  int step;
  intptr_t Row(int y) const { return static_cast<intptr_t>(y) * step; }
  Rgb At(intptr_t row, int x) const { return {r[row + x], g[row + x], b[row + x]}; }
};

template <class Source>
void ConvertBlocks(const Source& src, int width, int height, const VSI420Planes& dst) {
  const int blocksX = width / 2;
  const int blocksY = height / 2;
  for (int by = 0; by < blocksY; ++by) {
    const auto row0 = src.Row(2 * by);
    const auto row1 = src.Row(2 * by + 1);
    uint8_t* y0 = dst.y + static_cast<intptr_t>(2 * by) * dst.yStep;
    uint8_t* y1 = y0 + dst.yStep;
    uint8_t* cb = dst.cb + static_cast<intptr_t>(by) * dst.cStep;
    uint8_t* cr = dst.cr + static_cast<intptr_t>(by) * dst.cStep;
    for (int bx = 0; bx < blocksX; ++bx) {
      const Rgb a = src.At(row0, 2 * bx);
      const Rgb b = src.At(row0, 2 * bx + 1);
      const Rgb c = src.At(row1, 2 * bx);
      const Rgb d = src.At(row1, 2 * bx + 1);
      y0[2 * bx] = LumaOf(a);
      y0[2 * bx + 1] = LumaOf(b);
      y1[2 * bx] = LumaOf(c);
      y1[2 * bx + 1] = LumaOf(d);
      const int32_t sr = static_cast<int32_t>(a.r + b.r + c.r + d.r);
      const int32_t sg = static_cast<int32_t>(a.g + b.g + c.g + d.g);
      const int32_t sb = static_cast<int32_t>(a.b + b.b + c.b + d.b);
      // Both numerators stay above 66000 for every input, so the divisions are of
      // positive numbers and truncate like floor.
      cb[bx] = static_cast<uint8_t>(static_cast<uint32_t>(514000 - 148 * sr - 291 * sg + 439 * sb) /
                                    4000);
      cr[bx] = static_cast<uint8_t>(static_cast<uint32_t>(514000 + 439 * sr - 368 * sg - 71 * sb) /
                                    4000);
    }
  }
}

}  // namespace

VSPackedFormat VSPackedFormatForBits(int bitsPerPixel) {
  if (bitsPerPixel == 16) return VSPackedFormat::kBGR565;
  if (bitsPerPixel == 24) return VSPackedFormat::kBGR24;
  return VSPackedFormat::kBGRA32;
}

int VSPackedBytesPerPixel(VSPackedFormat format) {
  switch (format) {
    case VSPackedFormat::kBGR565:
      return 2;
    case VSPackedFormat::kBGR24:
      return 3;
    case VSPackedFormat::kBGRA32:
      break;
  }
  return 4;
}

void VSConvertPackedToI420(VSPackedFormat format, const uint8_t* src, int srcStep, int width,
                           int height, const VSI420Planes& dst) {
  if (src == nullptr || dst.y == nullptr || dst.cb == nullptr || dst.cr == nullptr) return;
  switch (format) {
    case VSPackedFormat::kBGR565:
      ConvertBlocks(PackedSource<LoadBGR565>{src, srcStep}, width, height, dst);
      return;
    case VSPackedFormat::kBGR24:
      ConvertBlocks(PackedSource<LoadBGR24>{src, srcStep}, width, height, dst);
      return;
    case VSPackedFormat::kBGRA32:
      ConvertBlocks(PackedSource<LoadBGRA32>{src, srcStep}, width, height, dst);
      return;
  }
}

void VSConvertPlanarGBRToI420(const uint8_t* g, const uint8_t* b, const uint8_t* r, int step,
                              int width, int height, const VSI420Planes& dst) {
  if (g == nullptr || b == nullptr || r == nullptr || dst.y == nullptr || dst.cb == nullptr ||
      dst.cr == nullptr) {
    return;
  }
  ConvertBlocks(PlanarGBRSource{g, b, r, step}, width, height, dst);
}

void VSConvertBGR565ToBGR24(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst,
                            int dstStep) {
  if (src == nullptr || dst == nullptr) return;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = src + static_cast<intptr_t>(y) * srcStep;
    uint8_t* out = dst + static_cast<intptr_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) {
      const Rgb c = LoadBGR565::At(in + 2 * x);
      out[3 * x] = static_cast<uint8_t>(c.b);
      out[3 * x + 1] = static_cast<uint8_t>(c.g);
      out[3 * x + 2] = static_cast<uint8_t>(c.r);
    }
  }
}
