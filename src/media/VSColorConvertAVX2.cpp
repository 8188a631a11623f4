// Compiled with -mavx2 (src/media/CMakeLists.txt) and called only when the CPU has
// AVX2: it includes nothing that could define an inline function shared with the
// rest of the program.
#include "media/VSColorConvertRows.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

__m256i Avx2WordPair(int lo, int hi) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                                                (static_cast<uint32_t>(lo) & 0xFFFF)));
}

struct Avx2Coefficients {
  __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  __m256i yBR = Avx2WordPair(98, 257);
  __m256i yGA = Avx2WordPair(504, 0);
  __m256i yBias = _mm256_set1_epi32(16500);
  __m256i cbBR = Avx2WordPair(439, -148);
  __m256i cbGA = Avx2WordPair(-291, 0);
  __m256i crBR = Avx2WordPair(-71, 439);
  __m256i crGA = Avx2WordPair(-368, 0);
  __m256i cBias = _mm256_set1_epi32(514000);
  __m256i div125 = _mm256_set1_epi16(static_cast<int16_t>(kVSDiv125Multiplier));
  // The packs work within 128-bit lanes: dword groups come out as 0, 2, 4, 6 |
  // 1, 3, 5, 7.
  __m256i lanesInOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // After lanesInOrder the chroma words of each lane are 0, 2, 1, 3, 4, 6, 5, 7.
  __m256i chromaWords = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1,
                                         4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
};

__m256i Avx2Div125(__m256i m, const Avx2Coefficients& k) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(m, k.div125), kVSDiv125Shift);
}

__m256i Avx2LumaEighths(__m256i br, __m256i ga, const Avx2Coefficients& k) {
  const __m256i n = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(br, k.yBR), _mm256_madd_epi16(ga, k.yGA)), k.yBias);
  return _mm256_srli_epi32(n, 3);
}

// Within each 128-bit lane: pixels 0-3 of |a| and of |b| become the sums of their
// neighbours, a's two blocks then b's.
__m256i Avx2PairSums(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a);
  const __m256 fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi16(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

__m256i Avx2ChromaThirtySeconds(__m256i br, __m256i ga, __m256i cBR, __m256i cGA,
                                const Avx2Coefficients& k) {
  const __m256i n = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(br, cBR), _mm256_madd_epi16(ga, cGA)), k.cBias);
  return _mm256_srli_epi32(n, 5);
}

}  // namespace

int VSConvertBGRARowPairAVX2(const VSBGRARowPair& rows) {
  const Avx2Coefficients k;
  int done = 0;
  for (; done + 16 <= rows.blocks; done += 16) {
    const uint8_t* src0 = rows.src0 + 8 * done;
    const uint8_t* src1 = rows.src1 + 8 * done;
    // Two halves of 16 pixels a row; only each half's packed results stay live.
    // Lane 0 of cb[0] holds blocks 0, 1, 4, 5, lane 1 blocks 2, 3, 6, 7; cb[1] the
    // same eight blocks further.
    __m256i luma0[2];
    __m256i luma1[2];
    __m256i cb[2];
    __m256i cr[2];
    for (int h = 0; h < 2; ++h) {
      __m256i eighths0[2];
      __m256i eighths1[2];
      __m256i sumBR[2];
      __m256i sumGA[2];
      for (int q = 0; q < 2; ++q) {
        const int offset = 64 * h + 32 * q;
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src0 + offset));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src1 + offset));
        const __m256i br0 = _mm256_and_si256(x0, k.lowBytes);
        const __m256i ga0 = _mm256_srli_epi16(x0, 8);
        const __m256i br1 = _mm256_and_si256(x1, k.lowBytes);
        const __m256i ga1 = _mm256_srli_epi16(x1, 8);
        eighths0[q] = Avx2LumaEighths(br0, ga0, k);
        eighths1[q] = Avx2LumaEighths(br1, ga1, k);
        sumBR[q] = _mm256_add_epi16(br0, br1);
        sumGA[q] = _mm256_add_epi16(ga0, ga1);
      }
      luma0[h] = Avx2Div125(_mm256_packs_epi32(eighths0[0], eighths0[1]), k);
      luma1[h] = Avx2Div125(_mm256_packs_epi32(eighths1[0], eighths1[1]), k);
      const __m256i blockBR = Avx2PairSums(sumBR[0], sumBR[1]);
      const __m256i blockGA = Avx2PairSums(sumGA[0], sumGA[1]);
      cb[h] = Avx2ChromaThirtySeconds(blockBR, blockGA, k.cbBR, k.cbGA, k);
      cr[h] = Avx2ChromaThirtySeconds(blockBR, blockGA, k.crBR, k.crGA, k);
    }
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(rows.y0 + 2 * done),
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma0[0], luma0[1]), k.lanesInOrder));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(rows.y1 + 2 * done),
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma1[0], luma1[1]), k.lanesInOrder));
    const __m256i packed = _mm256_packus_epi16(Avx2Div125(_mm256_packs_epi32(cb[0], cb[1]), k),
                                               Avx2Div125(_mm256_packs_epi32(cr[0], cr[1]), k));
    // Lane 0: the 16 Cb bytes, lane 1: the 16 Cr bytes.
    const __m256i chroma =
        _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(packed, k.lanesInOrder), k.chromaWords);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.cb + done), _mm256_castsi256_si128(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.cr + done),
                     _mm256_extracti128_si256(chroma, 1));
  }
  return done;
}

bool VSConvertBGRAHasAVX2Kernel() { return true; }

#else

int VSConvertBGRARowPairAVX2(const VSBGRARowPair&) { return 0; }

bool VSConvertBGRAHasAVX2Kernel() { return false; }

#endif
