// Our own BT.601 (studio range) conversions from packed RGB to planar YCbCr 4:2:0,
// in integer arithmetic exact to three decimals of the coefficients, rounded half
// up:
//   Y  = (16500 + 257 R + 504 G + 98 B) / 1000                      per pixel
//   Cb = (514000 - 148 ΣR - 291 ΣG + 439 ΣB) / 4000                 per 2 × 2 block
//   Cr = (514000 + 439 ΣR - 368 ΣG - 71 ΣB) / 4000
// (Σ over the block's four pixels: each chroma sample is the block's mean.) The
// results lie in 16..235 and 16..240 for every input, so nothing is clamped.
//
// Source formats: BGRA (bytes B, G, R, A; A ignored), BGR (bytes B, G, R), BGR
// 5:6:5 (little-endian 16-bit words: B in bits 0-4, G in 5-10, R in 11-15; each
// field widened to 8 bits by repeating its high bits) and planar G, B, R (the
// resizer's output).
//
// The conversions work on 2 × 2 blocks: an odd last row or column is left as it
// was, and a width or height below 2 converts nothing.
//
// BGRA has vector paths (SSE2, and AVX2 when the CPU has it) whose results equal
// the scalar code's for every input; the other formats run the scalar code. The
// path is the best the CPU has, under a process-wide ceiling: VSConvertLimitPath,
// or the environment variable QV_CONVERT_PATH (scalar, sse2 or avx2) read at the
// first conversion.
//
// Threading: plain functions; the ceiling is an atomic, safe to set from any thread.
#pragma once

#include <cstdint>

enum class VSPackedFormat { kBGRA32, kBGR24, kBGR565 };

// Ordered: each path needs the CPU features of the ones below it.
enum class VSConvertPath { kScalar = 0, kSSE2 = 1, kAVX2 = 2 };

const char* VSConvertPathName(VSConvertPath path);
// The best path this CPU and build have.
VSConvertPath VSConvertBestPath();
// The path conversions take now: the best one, at most the ceiling.
VSConvertPath VSConvertActivePath();
// Sets the ceiling for the whole process (tests, benchmarks, a suspected fault);
// returns the one before.
VSConvertPath VSConvertLimitPath(VSConvertPath ceiling);

// 16: BGR 5:6:5, 24: BGR, anything else: BGRA.
VSPackedFormat VSPackedFormatForBits(int bitsPerPixel);
int VSPackedBytesPerPixel(VSPackedFormat format);

// The three planes of an I420 picture and their row steps in bytes.
struct VSI420Planes {
  uint8_t* y = nullptr;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
  int yStep = 0;
  int cStep = 0;
};

// Converts |width| × |height| pixels of |src| (row step |srcStep| bytes).
void VSConvertPackedToI420(VSPackedFormat format, const uint8_t* src, int srcStep, int width,
                           int height, const VSI420Planes& dst);
// The same on the given path (lowered to the best one the CPU has), whatever the
// ceiling.
void VSConvertPackedToI420(VSConvertPath path, VSPackedFormat format, const uint8_t* src,
                           int srcStep, int width, int height, const VSI420Planes& dst);

// Converts |width| × |height| pixels of three planes G, B and R (one row step
// |step| bytes), as libswscale writes planar RGB.
void VSConvertPlanarGBRToI420(const uint8_t* g, const uint8_t* b, const uint8_t* r, int step,
                              int width, int height, const VSI420Planes& dst);

// Widens BGR 5:6:5 to BGR (3 bytes a pixel), |width| × |height| pixels.
void VSConvertBGR565ToBGR24(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst,
                            int dstStep);

// NV12's chroma plane from I420's: |pairs| Cb, Cr pairs a row (Cb first) for
// |rows| rows; |cStep| and |dstStep| are the row steps of the source planes and of
// |dst|.
void VSInterleaveChroma(const uint8_t* cb, const uint8_t* cr, int cStep, int pairs, int rows,
                        uint8_t* dst, int dstStep);
