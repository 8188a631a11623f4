/*
 * Converts packed or planar RGB pictures to I420, and holds two smaller helpers for widening 5:6:5
 * pixels and interleaving chroma. Small source types hide the pixel layout, so one block template
 * serves every format in scalar code. BGRA can also go through vector kernels, which take the
 * front of each row pair and leave the rest to that same template. The kernel choice combines a
 * CPU check made once with a process-wide atomic ceiling, read once per picture, so a picture
 * never changes path midway.
 */
#include "media/VSColorConvert.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/VSColorConvertRows.h"

namespace {

// Channels are held in 32 bits so that the weighted sums below need no widening.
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
    // Joined from single bytes, so the source needs no 16-bit alignment and the host's byte order
    // does not matter.
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    const uint32_t b = v & 0x1F;
    const uint32_t g = (v >> 5) & 0x3F;
    const uint32_t r = (v >> 11) & 0x1F;
    // Repeating the high bits maps the full field to 255 and zero to 0: red 31 gives 248 | 7 =
    // 255, and red 16 gives 128 | 4 = 132.
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
  }
};

inline uint8_t LumaOf(const Rgb& c) {
  // 16500 is the offset 16 plus one half for rounding, in thousandths. White gives (16500 + 859 *
  // 255) / 1000 = 235, and black gives 16.
  return static_cast<uint8_t>((16500 + 257 * c.r + 504 * c.g + 98 * c.b) / 1000);
}

// A packed source: rows |step| bytes apart, pixels in Load's format.
template <class Load>
struct PackedSource {
  const uint8_t* base;
  int step;
  // Widened before multiplying, so the offset of a far row in a large picture does not overflow
  // int.
  const uint8_t* Row(int y) const { return base + static_cast<intptr_t>(y) * step; }
  static Rgb At(const uint8_t* row, int x) { return Load::At(row + x * Load::kBytes); }
};

// Three planes G, B, R with one row step, as libswscale writes planar RGB.
struct PlanarGBRSource {
  const uint8_t* g;
  const uint8_t* b;
  const uint8_t* r;
  int step;
  // Returns an offset instead of a pointer, because the one value indexes all three planes.
  // ConvertBlockRange takes the row type as a template parameter for this reason.
  intptr_t Row(int y) const { return static_cast<intptr_t>(y) * step; }
  Rgb At(intptr_t row, int x) const { return {r[row + x], g[row + x], b[row + x]}; }
};

// Blocks [|from|, |to|) of one pair of rows.
template <class Source, class Row>
void ConvertBlockRange(const Source& src, Row row0, Row row1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                       uint8_t* cr, int from, int to) {
  // Block bx covers columns 2 * bx and 2 * bx + 1 of both rows, so it writes four luma samples and
  // one of each chroma. The range lets a caller start behind blocks that are already done.
  for (int bx = from; bx < to; ++bx) {
    const Rgb a = src.At(row0, 2 * bx);
    const Rgb b = src.At(row0, 2 * bx + 1);
    const Rgb c = src.At(row1, 2 * bx);
    const Rgb d = src.At(row1, 2 * bx + 1);
    y0[2 * bx] = LumaOf(a);
    y0[2 * bx + 1] = LumaOf(b);
    y1[2 * bx] = LumaOf(c);
    y1[2 * bx + 1] = LumaOf(d);
    // Signed, because the chroma weights include negative ones; each sum is at most 4 * 255 =
    // 1020.
    const int32_t sr = static_cast<int32_t>(a.r + b.r + c.r + d.r);
    const int32_t sg = static_cast<int32_t>(a.g + b.g + c.g + d.g);
    const int32_t sb = static_cast<int32_t>(a.b + b.b + c.b + d.b);
    // Both numerators stay above 66000 for every input, so the divisions are of
    // positive numbers and truncate like floor.
    cb[bx] =
        static_cast<uint8_t>(static_cast<uint32_t>(514000 - 148 * sr - 291 * sg + 439 * sb) / 4000);
    // The weights cancel for grey in both chroma formulas, leaving 514000 / 4000 = 128. A pure red
    // block gives (514000 + 439 * 1020) / 4000 = 240, the top of the range.
    cr[bx] =
        static_cast<uint8_t>(static_cast<uint32_t>(514000 + 439 * sr - 368 * sg - 71 * sb) / 4000);
  }
}

// The reference: every block in scalar code.
template <class Source>
void ConvertBlocks(const Source& src, int width, int height, const VSI420Planes& dst) {
  const int blocksX = width / 2;
  const int blocksY = height / 2;
  for (int by = 0; by < blocksY; ++by) {
    uint8_t* y0 = dst.y + static_cast<intptr_t>(2 * by) * dst.yStep;
    ConvertBlockRange(src, src.Row(2 * by), src.Row(2 * by + 1), y0, y0 + dst.yStep,
                      dst.cb + static_cast<intptr_t>(by) * dst.cStep,
                      dst.cr + static_cast<intptr_t>(by) * dst.cStep, 0, blocksX);
  }
}

// BGRA on a vector path: the kernels take the leading chunks of each row pair,
// the scalar code the blocks left over.
void ConvertBGRAVector(VSConvertPath path, const uint8_t* base, int step, int width, int height,
                       const VSI420Planes& dst) {
  const PackedSource<LoadBGRA32> src{base, step};
  const int blocksX = width / 2;
  const int blocksY = height / 2;
  for (int by = 0; by < blocksY; ++by) {
    VSBGRARowPair rows;
    rows.src0 = src.Row(2 * by);
    rows.src1 = src.Row(2 * by + 1);
    rows.y0 = dst.y + static_cast<intptr_t>(2 * by) * dst.yStep;
    rows.y1 = rows.y0 + dst.yStep;
    rows.cb = dst.cb + static_cast<intptr_t>(by) * dst.cStep;
    rows.cr = dst.cr + static_cast<intptr_t>(by) * dst.cStep;
    rows.blocks = blocksX;
    // Counts finished blocks from the start of the row pair. Each kernel returns how many it
    // converted, and the next stage goes on from there.
    int done = 0;
    if (path >= VSConvertPath::kAVX2) done = VSConvertBGRARowPairAVX2(rows);
    if (done < blocksX) {
      // The SSE2 kernel on the rest, moved past what is done.
      VSBGRARowPair rest = rows;
      // One block is 8 source bytes, 2 luma bytes and 1 byte of each chroma per row. After 16
      // blocks the pointers move by 128, 32 and 16.
      rest.src0 += 8 * done;
      rest.src1 += 8 * done;
      rest.y0 += 2 * done;
      rest.y1 += 2 * done;
      rest.cb += done;
      rest.cr += done;
      rest.blocks = blocksX - done;
      done += VSConvertBGRARowPairSSE2(rest);
    }
    // Takes the unshifted row pointers, since done already counts from the row's start; passing
    // rest here would skip blocks twice. The range is empty when the kernels finished the row.
    ConvertBlockRange(src, rows.src0, rows.src1, rows.y0, rows.y1, rows.cb, rows.cr, done, blocksX);
  }
}

VSConvertPath ConvertPathOfCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // Both conditions are needed: the CPU may lack AVX2, or the build may lack the kernel.
  if (__builtin_cpu_supports("avx2") && VSConvertBGRAHasAVX2Kernel()) return VSConvertPath::kAVX2;
  if (__builtin_cpu_supports("sse2")) return VSConvertPath::kSSE2;
#endif
  return VSConvertPath::kScalar;
}

// An unset or unknown value gives the highest path, which means no limit. Names must match
// VSConvertPathName exactly, so "AVX2" in capitals is unknown.
int ConvertPathCeilingFromEnvironment() {
  const char* text = std::getenv("QV_CONVERT_PATH");
  if (text == nullptr) return static_cast<int>(VSConvertPath::kAVX2);
  for (VSConvertPath path : {VSConvertPath::kScalar, VSConvertPath::kSSE2, VSConvertPath::kAVX2}) {
    if (std::strcmp(text, VSConvertPathName(path)) == 0) return static_cast<int>(path);
  }
  return static_cast<int>(VSConvertPath::kAVX2);
}

std::atomic<int>& ConvertPathCeiling() {
  // The static is initialised on first use, so the environment is read once and later changes to
  // the variable have no effect.
  static std::atomic<int> ceiling{ConvertPathCeilingFromEnvironment()};
  return ceiling;
}

}  // namespace

VSPackedFormat VSPackedFormatForBits(int bitsPerPixel) {
  if (bitsPerPixel == 16) return VSPackedFormat::kBGR565;
  if (bitsPerPixel == 24) return VSPackedFormat::kBGR24;
  return VSPackedFormat::kBGRA32;
}

// These strings are also the values accepted from QV_CONVERT_PATH, so changing one changes what
// users may set.
const char* VSConvertPathName(VSConvertPath path) {
  switch (path) {
    case VSConvertPath::kScalar:
      return "scalar";
    case VSConvertPath::kSSE2:
      return "sse2";
    case VSConvertPath::kAVX2:
      break;
  }
  return "avx2";
}

VSConvertPath VSConvertBestPath() {
  static const VSConvertPath best = ConvertPathOfCpu();
  return best;
}

VSConvertPath VSConvertActivePath() {
  const int ceiling = ConvertPathCeiling().load(std::memory_order_relaxed);
  const VSConvertPath best = VSConvertBestPath();
  // The lower of the two: an AVX2 CPU under an SSE2 ceiling takes SSE2, and an SSE2 CPU under an
  // AVX2 ceiling also takes SSE2.
  return static_cast<int>(best) < ceiling ? best : static_cast<VSConvertPath>(ceiling);
}

VSConvertPath VSConvertLimitPath(VSConvertPath ceiling) {
  // Relaxed order is enough because the ceiling stands alone and no other data is published
  // through it. A conversion already running keeps the path it began with.
  return static_cast<VSConvertPath>(
      ConvertPathCeiling().exchange(static_cast<int>(ceiling), std::memory_order_relaxed));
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
  VSConvertPackedToI420(VSConvertActivePath(), format, src, srcStep, width, height, dst);
}

void VSConvertPackedToI420(VSConvertPath path, VSPackedFormat format, const uint8_t* src,
                           int srcStep, int width, int height, const VSI420Planes& dst) {
  if (src == nullptr || dst.y == nullptr || dst.cb == nullptr || dst.cr == nullptr) return;
  // Lowered so that a caller's request cannot run instructions the CPU does not have.
  if (static_cast<int>(path) > static_cast<int>(VSConvertBestPath())) path = VSConvertBestPath();
  if (format == VSPackedFormat::kBGRA32 && path != VSConvertPath::kScalar) {
    ConvertBGRAVector(path, src, srcStep, width, height, dst);
    return;
  }
  switch (format) {
    case VSPackedFormat::kBGR565:
      ConvertBlocks(PackedSource<LoadBGR565>{src, srcStep}, width, height, dst);
      return;
    case VSPackedFormat::kBGR24:
      ConvertBlocks(PackedSource<LoadBGR24>{src, srcStep}, width, height, dst);
      return;
    // Reached only on the scalar path; the vector paths returned above.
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
  // Works pixel by pixel, not in blocks, so odd widths and heights are converted in full. It uses
  // the loader of the I420 conversion, so both widen colours the same way.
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

void VSInterleaveChroma(const uint8_t* cb, const uint8_t* cr, int cStep, int pairs, int rows,
                        uint8_t* dst, int dstStep) {
  if (cb == nullptr || cr == nullptr || dst == nullptr) return;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* u = cb + static_cast<intptr_t>(y) * cStep;
    const uint8_t* v = cr + static_cast<intptr_t>(y) * cStep;
    uint8_t* out = dst + static_cast<intptr_t>(y) * dstStep;
    int x = 0;
#if defined(__SSE2__)
    // The bound keeps the 16-byte loads inside the row. With 20 pairs, one pass handles 16 and the
    // scalar loop the last 4.
    for (; x + 16 <= pairs; x += 16) {
      const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
      const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
      // The low halves give output pairs 0 to 7 and the high halves pairs 8 to 15, so 16 bytes of
      // each plane become 32 bytes of output.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(u16, v16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(u16, v16));
    }
#endif
    for (; x < pairs; ++x) {
      out[2 * x] = u[x];
      out[2 * x + 1] = v[x];
    }
  }
}
