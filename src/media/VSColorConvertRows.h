// The vector kernels of the BGRA to I420 conversion (VSColorConvert.h gives the
// formulas). Each converts the leading 2 × 2 blocks of one pair of rows in whole
// chunks (SSE2: 8 blocks, AVX2: 16) and returns how many blocks it converted; the
// caller converts the rest. They read only the chunks' pixels and write only their
// luma and chroma bytes.
//
// Division without dividing: a luma numerator n (at most 235545) gives
// floor(n / 1000) = floor(floor(n / 8) / 125), a chroma numerator (at most 961780)
// floor(n / 4000) = floor(floor(n / 32) / 125), and for every m up to 30055 (above
// both inner quotients) floor(m / 125) = (m × 33555) >> 22, a 16-bit multiply-high
// and a shift. The test compares every path with the scalar code over every colour.
//
// This header declares plain functions only: the AVX2 kernel's source is compiled
// with -mavx2, and no inline function may come from it into the rest of the program.
//
// Threading: plain functions without state.
#pragma once

#include <cstdint>

struct VSBGRARowPair {
  const uint8_t* src0;  // the pair's first row of BGRA pixels
  const uint8_t* src1;  // its second row
  uint8_t* y0;
  uint8_t* y1;
  uint8_t* cb;
  uint8_t* cr;
  int blocks;  // 2 × 2 blocks in the row pair (width / 2)
};

inline constexpr int kVSDiv125Multiplier = 33555;
inline constexpr int kVSDiv125Shift = 6;

// Both return 0 when the build has no such kernel (not x86).
int VSConvertBGRARowPairSSE2(const VSBGRARowPair& rows);
int VSConvertBGRARowPairAVX2(const VSBGRARowPair& rows);
// Whether the build has the AVX2 kernel.
bool VSConvertBGRAHasAVX2Kernel();
