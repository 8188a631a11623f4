// The BGRA conversion's vector paths against the scalar code (every path this
// machine has): every 24-bit colour, the same colours scrambled into unrelated blocks,
// the extreme colours in every 2 × 2 arrangement, odd sizes with padded rows and
// planes; the path ceiling; the NV12 chroma interleave.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/VSColorConvert.h"

namespace {

constexpr uint8_t kUntouched = 0x5A;

// The vector paths this machine can run.
std::vector<VSConvertPath> VectorPaths() {
  std::vector<VSConvertPath> paths;
  for (VSConvertPath path : {VSConvertPath::kSSE2, VSConvertPath::kAVX2}) {
    if (static_cast<int>(path) <= static_cast<int>(VSConvertBestPath())) paths.push_back(path);
  }
  return paths;
}

// An I420 picture in one exactly sized buffer, planes |yPad| and |cPad| bytes wider
// than the picture, filled with kUntouched. (Raw arrays and memset: the tests are
// built without optimisation, where a vector's fill goes byte by byte.)
struct PaddedI420 {
  PaddedI420(int w, int h, int yPad, int cPad)
      : yStep(w + yPad),
        cStep(w / 2 + cPad),
        ySize(static_cast<size_t>(yStep) * h),
        cSize(static_cast<size_t>(cStep) * (h / 2)),
        size(ySize + 2 * cSize),
        bytes(new uint8_t[size > 0 ? size : 1]) {
    std::memset(bytes.get(), kUntouched, size);
  }
  VSI420Planes Planes() {
    VSI420Planes p;
    p.y = bytes.get();
    p.cb = p.y + ySize;
    p.cr = p.cb + cSize;
    p.yStep = yStep;
    p.cStep = cStep;
    return p;
  }
  bool operator==(const PaddedI420& other) const {
    return size == other.size && std::memcmp(bytes.get(), other.bytes.get(), size) == 0;
  }
  int yStep;
  int cStep;
  size_t ySize;
  size_t cSize;
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

// Where two pictures of one size first differ, as "plane[offset]: a vs b".
std::string FirstDifference(const PaddedI420& a, const PaddedI420& b) {
  size_t at = 0;
  while (at < a.size && a.bytes[at] == b.bytes[at]) ++at;
  if (at == a.size) return "";
  const char* plane = at < a.ySize ? "Y" : at < a.ySize + a.cSize ? "Cb" : "Cr";
  const size_t offset = at < a.ySize ? at : (at - a.ySize) % a.cSize;
  return std::string(plane) + "[" + std::to_string(offset) + "]: " + std::to_string(a.bytes[at]) +
         " vs " + std::to_string(b.bytes[at]);
}

// Converts pictures of one size on the scalar path and on every vector path and
// expects the same bytes, padding included; its pictures serve every call (fresh
// memory is slow to touch under the sanitizers).
class PathComparer {
 public:
  PathComparer(int w, int h, int yPad, int cPad) : w_(w), h_(h), scalar_(w, h, yPad, cPad) {
    for (size_t i = 0; i < VectorPaths().size(); ++i) vectors_.emplace_back(w, h, yPad, cPad);
  }
  void Expect(const uint8_t* src, int step) {
    VSConvertPackedToI420(VSConvertPath::kScalar, VSPackedFormat::kBGRA32, src, step, w_, h_,
                          scalar_.Planes());
    const std::vector<VSConvertPath> paths = VectorPaths();
    for (size_t i = 0; i < paths.size(); ++i) {
      VSConvertPackedToI420(paths[i], VSPackedFormat::kBGRA32, src, step, w_, h_,
                            vectors_[i].Planes());
      if (vectors_[i] == scalar_) continue;
      ADD_FAILURE() << FirstDifference(vectors_[i], scalar_) << " on "
                    << VSConvertPathName(paths[i]) << " at " << w_ << "x" << h_ << " step " << step
                    << " planes " << scalar_.yStep << "/" << scalar_.cStep;
    }
  }

 private:
  int w_;
  int h_;
  PaddedI420 scalar_;
  std::vector<PaddedI420> vectors_;
};

void ExpectVectorPathsMatchScalar(const uint8_t* src, int step, int w, int h, int yPad = 0,
                                  int cPad = 0) {
  PathComparer(w, h, yPad, cPad).Expect(src, step);
}

TEST(VSColorConvertTest, VectorPathsEqualScalarForEveryColour) {
  ASSERT_FALSE(VectorPaths().empty()) << "no vector path on this machine";
  // Every 24-bit colour once, in 64 bands of 1024 × 256 pixels: first in order
  // (blocks of neighbouring colours), then scrambled by a bijection of the 24-bit
  // numbers (blocks of unrelated colours); alpha varies.
  constexpr uint32_t kWidth = 1024;
  constexpr uint32_t kHeight = 256;
  constexpr uint32_t kBand = kWidth * kHeight;
  constexpr uint32_t kColours = 1u << 24;
  // Whole pixels as words: B in the low byte.
  static_assert(std::endian::native == std::endian::little);
  const std::unique_ptr<uint32_t[]> bgra(new uint32_t[kBand]);
  PathComparer comparer(kWidth, kHeight, 0, 0);
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order == 0 ? "in order" : "scrambled");
    for (uint32_t first = 0; first < kColours; first += kBand) {
      for (uint32_t i = 0; i < kBand; ++i) {
        uint32_t colour = first + i;
        if (order == 1) {
          colour = (colour * 0x9E3779u + 0x5BD1E9u) & 0xFFFFFFu;  // odd factor: a bijection
          colour ^= colour >> 12;
        }
        bgra[i] = colour | ((i * 37u) << 24);
      }
      comparer.Expect(reinterpret_cast<const uint8_t*>(bgra.get()), kWidth * 4);
      if (HasFailure()) return;
    }
  }
}

TEST(VSColorConvertTest, VectorPathsEqualScalarForExtremeBlocks) {
  // The eight colours of channels 0 and 255 in every arrangement of a 2 × 2 block:
  // 4096 blocks, 64 a row. The chroma numerators reach both ends of their range.
  constexpr int kBlocks = 64;
  const int w = 2 * kBlocks;
  std::vector<uint8_t> bgra(size_t{4} * w * w);
  for (int block = 0; block < kBlocks * kBlocks; ++block) {
    const int bx = block % kBlocks;
    const int by = block / kBlocks;
    for (int corner = 0; corner < 4; ++corner) {
      const int colour = (block >> (3 * corner)) & 7;
      const int x = 2 * bx + (corner & 1);
      const int y = 2 * by + (corner >> 1);
      uint8_t* p = &bgra[4 * (static_cast<size_t>(y) * w + x)];
      p[0] = (colour & 1) != 0 ? 255 : 0;
      p[1] = (colour & 2) != 0 ? 255 : 0;
      p[2] = (colour & 4) != 0 ? 255 : 0;
      p[3] = static_cast<uint8_t>(block);
    }
  }
  ExpectVectorPathsMatchScalar(bgra.data(), w * 4, w, w);
}

TEST(VSColorConvertTest, VectorPathsEqualScalarForOddSizesAndPaddedRows) {
  // Widths around the kernels' chunks (8 and 16 blocks), heights with an odd last
  // row, source rows with padding (also not a whole pixel), planes with padding.
  // The source buffer ends with the last pixel, so an over-read is caught.
  std::mt19937 random(7);
  for (int w : {0, 1, 2, 3, 4, 15, 16, 17, 31, 32, 33, 34, 47, 48, 63, 64, 65, 66, 97, 129}) {
    for (int h : {0, 1, 2, 3, 4, 7}) {
      for (int srcPad : {0, 3, 4, 52}) {
        for (int planePad : {0, 5}) {
          const int step = w * 4 + srcPad;
          std::vector<uint8_t> bgra(h == 0 ? 0 : static_cast<size_t>(step) * (h - 1) + w * 4);
          for (uint8_t& byte : bgra) byte = static_cast<uint8_t>(random());
          ExpectVectorPathsMatchScalar(bgra.data(), step, w, h, planePad, planePad / 2);
        }
      }
    }
  }
}

TEST(VSColorConvertTest, CeilingForcesTheSlowerPaths) {
#if defined(__x86_64__)
  EXPECT_GE(static_cast<int>(VSConvertBestPath()), static_cast<int>(VSConvertPath::kSSE2));
#endif
  // A pure green 34 × 2 picture converted under each ceiling gives the same goldens.
  std::vector<uint8_t> green(34 * 2 * 4, 0);
  for (size_t i = 1; i < green.size(); i += 4) green[i] = 255;
  const VSConvertPath before = VSConvertLimitPath(VSConvertPath::kScalar);
  for (VSConvertPath ceiling :
       {VSConvertPath::kScalar, VSConvertPath::kSSE2, VSConvertPath::kAVX2}) {
    SCOPED_TRACE(VSConvertPathName(ceiling));
    VSConvertLimitPath(ceiling);
    const VSConvertPath active = VSConvertActivePath();
    EXPECT_EQ(static_cast<int>(active),
              std::min(static_cast<int>(ceiling), static_cast<int>(VSConvertBestPath())));
    PaddedI420 out(34, 2, 0, 0);
    VSConvertPackedToI420(VSPackedFormat::kBGRA32, green.data(), 34 * 4, 34, 2, out.Planes());
    const uint8_t* bytes = out.bytes.get();
    EXPECT_EQ(std::count(bytes, bytes + 68, 145), 68);
    EXPECT_EQ(std::count(bytes + 68, bytes + 85, 54), 17);
    EXPECT_EQ(std::count(bytes + 85, bytes + 102, 34), 17);
  }
  VSConvertLimitPath(before);
}

TEST(VSColorConvertTest, InterleavesChromaForNV12) {
  std::mt19937 random(3);
  for (int pairs : {0, 1, 15, 16, 17, 33, 48}) {
    for (int rows : {0, 1, 3}) {
      const int cStep = pairs + 2;
      const int dstStep = 2 * pairs + 3;
      std::vector<uint8_t> cb(static_cast<size_t>(cStep) * rows);
      std::vector<uint8_t> cr(cb.size());
      for (uint8_t& b : cb) b = static_cast<uint8_t>(random());
      for (uint8_t& b : cr) b = static_cast<uint8_t>(random());
      std::vector<uint8_t> out(static_cast<size_t>(dstStep) * rows, kUntouched);
      VSInterleaveChroma(cb.data(), cr.data(), cStep, pairs, rows, out.data(), dstStep);
      std::vector<uint8_t> expected(out.size(), kUntouched);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < pairs; ++x) {
          expected[static_cast<size_t>(y) * dstStep + 2 * x] =
              cb[static_cast<size_t>(y) * cStep + x];
          expected[static_cast<size_t>(y) * dstStep + 2 * x + 1] =
              cr[static_cast<size_t>(y) * cStep + x];
        }
      }
      EXPECT_EQ(out, expected) << pairs << " pairs, " << rows << " rows";
    }
  }
}

}  // namespace
