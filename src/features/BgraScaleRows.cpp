/*
 * Halves pairs of pixel rows and blends neighbouring pixels along a row. Each entry point runs its
 * vector loops first and counts the output pixels done; the portable loop takes over at that count
 * and finishes the row. One row can therefore mix forms, so they must round alike to the last bit.
 * The only state kept is the remembered CPU check.
 */
#include "features/BgraScaleRows.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bgrascale {

namespace {

bool UseAVX2() {
#if defined(__x86_64__) || defined(__i386__)
  // The CPU is asked once. Its answer is not enough: a build without AVX2 links a stub that
  // filters no pixels.
  static const bool avx2 = __builtin_cpu_supports("avx2") && HasFilterColumnsAVX2();
  return avx2;
#else
  return false;
#endif
}

void HalvePortable(const uint8_t* row0, const uint8_t* row1, int32_t from, int32_t dstWidth,
                   uint8_t* dst) {
  for (int32_t i = from; i < dstWidth; ++i) {
    const size_t s = static_cast<size_t>(i) * 8;
    for (size_t c = 0; c < 4; ++c) {
      // The added 2 rounds halves up: 10, 11, 12 and 13 sum to 46, and 48 >> 2 gives 12.
      dst[static_cast<size_t>(i) * 4 + c] = static_cast<uint8_t>(
          (row0[s + c] + row0[s + 4 + c] + row1[s + c] + row1[s + 4 + c] + 2) >> 2);
    }
  }
}

void FilterPortable(const uint8_t* row, const int32_t* left, const int16_t* weights, int32_t from,
                    int32_t count, uint8_t* dst) {
  for (int32_t j = from; j < count; ++j) {
    const uint8_t* a = row + static_cast<size_t>(left[j]) * 4;
    const int f = weights[static_cast<size_t>(j) * 4];
    uint8_t* out = dst + static_cast<size_t>(j) * 4;
    for (size_t c = 0; c < 3; ++c) {
      // The difference may be negative and the shift rounds down: from 200 to 100 at weight 32,
      // (-3200 + 64) >> 7 is -25, giving 175. Weight 0 returns the left byte and 128 the right one
      // exactly.
      out[c] = static_cast<uint8_t>(a[c] + (((a[c + 4] - a[c]) * f + 64) >> kWeightBits));
    }
    out[3] = 255;
  }
}

}  // namespace

void HalveRows(const uint8_t* row0, const uint8_t* row1, int32_t dstWidth, uint8_t* dst,
               Path path) {
  int32_t done = 0;
#if defined(__SSE2__)
  if (path != Path::kPortable) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    // Four source pixels of each row give two output pixels.
    for (; done + 2 <= dstWidth; done += 2) {
      const size_t s = static_cast<size_t>(done) * 8;
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + s));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + s));
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(r0, zero), _mm_unpacklo_epi8(r1, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(r0, zero), _mm_unpackhi_epi8(r1, zero));
      // Regrouping by 64 bits sets source pixels 0 and 2 against 1 and 3, so one addition
      // completes both output pixels. A sum is at most 4 × 255, far inside 16 bits.
      const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
      const __m128i avg = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(done) * 4),
                       _mm_packus_epi16(avg, avg));
    }
  }
#else
  (void)path;
#endif
  HalvePortable(row0, row1, done, dstWidth, dst);
}

void FilterColumns(const uint8_t* row, const int32_t* left, const int16_t* weights,
                   int32_t count, uint8_t* dst, Path path) {
  int32_t done = 0;
  // Later loops resume at this count: of 11 pixels, AVX2 does 8, SSE2 the next 2 and the portable
  // loop the last.
  if (path == Path::kBest && UseAVX2()) done = FilterColumnsAVX2(row, left, weights, count, dst);
#if defined(__SSE2__)
  if (path != Path::kPortable) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(64);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // Two output pixels a step: each pixel's two taps are one 8-byte load. The
    // difference times a weight of at most 128 stays inside 16 bits.
    for (; done + 2 <= count; done += 2) {
      const __m128i p0 = _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(row + static_cast<size_t>(left[done]) * 4));
      const __m128i p1 = _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(row + static_cast<size_t>(left[done + 1]) * 4));
      const __m128i q0 = _mm_unpacklo_epi8(p0, zero);
      const __m128i q1 = _mm_unpacklo_epi8(p1, zero);
      const __m128i a = _mm_unpacklo_epi64(q0, q1);
      const __m128i b = _mm_unpackhi_epi64(q0, q1);
      const __m128i w =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + static_cast<size_t>(done) * 4));
      const __m128i d = _mm_mullo_epi16(_mm_sub_epi16(b, a), w);
      // Rounding still fits a signed 16-bit lane: 255 × 128 + 64 is 32704. The shift must be the
      // arithmetic one, because falling edges give negative products.
      const __m128i r = _mm_add_epi16(a, _mm_srai_epi16(_mm_add_epi16(d, half), kWeightBits));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(done) * 4),
                       _mm_or_si128(_mm_packus_epi16(r, r), opaque));
    }
  }
#else
  (void)path;
#endif
  FilterPortable(row, left, weights, done, count, dst);
}

}  // namespace bgrascale
