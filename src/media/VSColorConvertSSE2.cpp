#include "media/VSColorConvertRows.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// A 32-bit lane holding two 16-bit words: |lo| (bytes 0-1), |hi| (bytes 2-3).
__m128i Sse2WordPair(int lo, int hi) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                                             (static_cast<uint32_t>(lo) & 0xFFFF)));
}

struct Sse2Coefficients {
  __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
  // On (B, R) words and (G, A) words; A weighs nothing.
  __m128i yBR = Sse2WordPair(98, 257);
  __m128i yGA = Sse2WordPair(504, 0);
  __m128i yBias = _mm_set1_epi32(16500);
  __m128i cbBR = Sse2WordPair(439, -148);
  __m128i cbGA = Sse2WordPair(-291, 0);
  __m128i crBR = Sse2WordPair(-71, 439);
  __m128i crGA = Sse2WordPair(-368, 0);
  __m128i cBias = _mm_set1_epi32(514000);
  __m128i div125 = _mm_set1_epi16(static_cast<int16_t>(kVSDiv125Multiplier));
};

// floor(m / 125) of eight words m <= 30055.
__m128i Sse2Div125(__m128i m, const Sse2Coefficients& k) {
  return _mm_srli_epi16(_mm_mulhi_epu16(m, k.div125), kVSDiv125Shift);
}

// floor(n / 8) of the luma numerators of four pixels, from their (B, R) and (G, A)
// words.
__m128i Sse2LumaEighths(__m128i br, __m128i ga, const Sse2Coefficients& k) {
  const __m128i n =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, k.yBR), _mm_madd_epi16(ga, k.yGA)), k.yBias);
  return _mm_srli_epi32(n, 3);
}

// Sums of horizontal neighbours: four 32-bit lanes of |a| then four of |b| (pixels
// 0-7) become four lanes (blocks 0-3).
__m128i Sse2PairSums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  return _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// floor(n / 32) of a chroma numerator for four blocks, from their summed (B, R) and
// (G, A) words.
__m128i Sse2ChromaThirtySeconds(__m128i br, __m128i ga, __m128i cBR, __m128i cGA,
                                const Sse2Coefficients& k) {
  const __m128i n =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, cBR), _mm_madd_epi16(ga, cGA)), k.cBias);
  return _mm_srli_epi32(n, 5);
}

}  // namespace

int VSConvertBGRARowPairSSE2(const VSBGRARowPair& rows) {
  const Sse2Coefficients k;
  int done = 0;
  for (; done + 8 <= rows.blocks; done += 8) {
    const uint8_t* src0 = rows.src0 + 8 * done;
    const uint8_t* src1 = rows.src1 + 8 * done;
    // Two halves of 8 pixels a row; only each half's packed results stay live.
    __m128i luma0[2];
    __m128i luma1[2];
    __m128i cb[2];
    __m128i cr[2];
    for (int h = 0; h < 2; ++h) {
      __m128i eighths0[2];
      __m128i eighths1[2];
      __m128i sumBR[2];
      __m128i sumGA[2];
      for (int q = 0; q < 2; ++q) {
        const int offset = 32 * h + 16 * q;
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src0 + offset));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src1 + offset));
        const __m128i br0 = _mm_and_si128(x0, k.lowBytes);
        const __m128i ga0 = _mm_srli_epi16(x0, 8);
        const __m128i br1 = _mm_and_si128(x1, k.lowBytes);
        const __m128i ga1 = _mm_srli_epi16(x1, 8);
        eighths0[q] = Sse2LumaEighths(br0, ga0, k);
        eighths1[q] = Sse2LumaEighths(br1, ga1, k);
        sumBR[q] = _mm_add_epi16(br0, br1);
        sumGA[q] = _mm_add_epi16(ga0, ga1);
      }
      luma0[h] = Sse2Div125(_mm_packs_epi32(eighths0[0], eighths0[1]), k);
      luma1[h] = Sse2Div125(_mm_packs_epi32(eighths1[0], eighths1[1]), k);
      const __m128i blockBR = Sse2PairSums(sumBR[0], sumBR[1]);
      const __m128i blockGA = Sse2PairSums(sumGA[0], sumGA[1]);
      cb[h] = Sse2ChromaThirtySeconds(blockBR, blockGA, k.cbBR, k.cbGA, k);
      cr[h] = Sse2ChromaThirtySeconds(blockBR, blockGA, k.crBR, k.crGA, k);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.y0 + 2 * done),
                     _mm_packus_epi16(luma0[0], luma0[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.y1 + 2 * done),
                     _mm_packus_epi16(luma1[0], luma1[1]));
    // Bytes 0-7 Cb, 8-15 Cr.
    const __m128i chroma = _mm_packus_epi16(Sse2Div125(_mm_packs_epi32(cb[0], cb[1]), k),
                                            Sse2Div125(_mm_packs_epi32(cr[0], cr[1]), k));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.cb + done), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.cr + done), _mm_srli_si128(chroma, 8));
  }
  return done;
}

#else

int VSConvertBGRARowPairSSE2(const VSBGRARowPair&) { return 0; }

#endif
