// The row kernels of BgraScaler, each in a portable form and, where the CPU has
// one, a vector form that gives the same bytes.
#pragma once

#include <cstdint>

namespace bgrascale {

// kBest is the widest vector form the CPU has; the others are there for tests.
enum class Path { kPortable, kSse2, kBest };

// Weights of the horizontal filter are 128ths of a pixel step: 0 takes the left
// pixel, 128 the right one.
inline constexpr int kWeightBits = 7;

// Exact 2 × 2 averages of two BGRX rows ((a + b + c + d + 2) / 4 per byte) into
// |dstWidth| pixels; the rows hold 2 × |dstWidth| pixels.
void HalveRows(const uint8_t* row0, const uint8_t* row1, int32_t dstWidth, uint8_t* dst,
               Path path);

// One output row of the horizontal bilinear filter: pixel j blends source pixels
// left[j] and left[j] + 1 (both inside |row|) by weights[4 j] (the same weight
// repeated for the four bytes of the pixel); the fourth byte comes out 255.
void FilterColumns(const uint8_t* row, const int32_t* left, const int16_t* weights,
                   int32_t count, uint8_t* dst, Path path);

// The AVX2 form of FilterColumns: the pixels it did, from the start (a multiple of
// four; 0 where the build has no AVX2). Only for a CPU with AVX2.
int32_t FilterColumnsAVX2(const uint8_t* row, const int32_t* left, const int16_t* weights,
                          int32_t count, uint8_t* dst);
bool HasFilterColumnsAVX2();

}  // namespace bgrascale
