// Compiled with -mavx2 (src/features/CMakeLists.txt) and called only when the CPU
// has AVX2: it includes nothing that could define an inline function shared with
// the rest of the program.
#include "features/BgraScaleRows.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace bgrascale {

int32_t FilterColumnsAVX2(const uint8_t* row, const int32_t* left, const int16_t* weights,
                          int32_t count, uint8_t* dst) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi16(64);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  auto pair = [row](int32_t tap) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(tap) * 4));
  };
  // Four output pixels a step: the taps of pixels 0, 1 in the low lane and 2, 3
  // in the high one, so the weights load in the lanes' order.
  int32_t done = 0;
  for (; done + 4 <= count; done += 4) {
    const __m128i p01 = _mm_unpacklo_epi64(pair(left[done]), pair(left[done + 1]));
    const __m128i p23 = _mm_unpacklo_epi64(pair(left[done + 2]), pair(left[done + 3]));
    const __m256i p = _mm256_inserti128_si256(_mm256_castsi128_si256(p01), p23, 1);
    const __m256i lo = _mm256_unpacklo_epi8(p, zero);
    const __m256i hi = _mm256_unpackhi_epi8(p, zero);
    const __m256i a = _mm256_unpacklo_epi64(lo, hi);
    const __m256i b = _mm256_unpackhi_epi64(lo, hi);
    const __m256i w = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(weights + static_cast<size_t>(done) * 4));
    const __m256i d = _mm256_mullo_epi16(_mm256_sub_epi16(b, a), w);
    const __m256i r =
        _mm256_add_epi16(a, _mm256_srai_epi16(_mm256_add_epi16(d, half), kWeightBits));
    // Each lane's pack holds its two pixels in its low half.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(done) * 4),
                     _mm_or_si128(_mm256_castsi256_si128(packed), opaque));
  }
  return done;
}

bool HasFilterColumnsAVX2() { return true; }

}  // namespace bgrascale

#else

namespace bgrascale {

int32_t FilterColumnsAVX2(const uint8_t*, const int32_t*, const int16_t*, int32_t, uint8_t*) {
  return 0;
}

bool HasFilterColumnsAVX2() { return false; }

}  // namespace bgrascale

#endif
