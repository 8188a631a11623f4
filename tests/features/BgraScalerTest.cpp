// The BGRX scaler: a flat colour stays exactly that colour at every ratio (a
// filter whose weights do not add up darkens a whole desktop), a dark block keeps
// its place through the ratio, padding beyond the width is never written, and
// sizes it cannot take are refused with one log line; the vector row kernels give
// the portable kernels' bytes.
#include "features/BgraScaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "features/BgraScaleRows.h"

#include "support/platform/LogCounter.h"

namespace {

struct Size {
  int32_t width;
  int32_t height;
};

struct ScaleCase {
  const char* name;
  Size src;
  Size dst;
};

constexpr ScaleCase kScaleCases[] = {
    {"1080p to 720p", {1920, 1080}, {1280, 720}},  {"half", {1920, 1080}, {960, 540}},
    {"third", {1920, 1080}, {640, 360}},           {"odd", {1001, 563}, {701, 395}},
    {"enlarged", {640, 480}, {1280, 720}},         {"one pixel", {33, 17}, {1, 1}},
    {"stretched", {100, 100}, {300, 20}},
};

// Rows four bytes longer than the picture, their tail set to a sentinel.
constexpr int32_t kPad = 4;
constexpr uint8_t kSentinel = 0x5A;

std::vector<uint8_t> Picture(Size size, uint32_t bgrx) {
  std::vector<uint8_t> p(static_cast<size_t>(size.width * 4 + kPad) * size.height, kSentinel);
  for (int32_t y = 0; y < size.height; ++y) {
    for (int32_t x = 0; x < size.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        p[static_cast<size_t>(y) * (size.width * 4 + kPad) + x * 4 + c] =
            static_cast<uint8_t>(bgrx >> (8 * c));
      }
    }
  }
  return p;
}

TEST(BgraScalerTest, FlatColoursStayExactAndPaddingIsNotWritten) {
  for (const ScaleCase& row : kScaleCases) {
    for (const uint32_t colour : {0x00FFFFFFu, 0x00000000u, 0x0020C0C0u, 0x00804001u}) {
      SCOPED_TRACE(::testing::Message() << row.name << " colour " << std::hex << colour);
      BgraScaler scaler;
      const std::vector<uint8_t> src = Picture(row.src, colour);
      std::vector<uint8_t> dst(static_cast<size_t>(row.dst.width * 4 + kPad) * row.dst.height,
                               kSentinel);
      ASSERT_TRUE(scaler.Scale(src.data(), row.src.width, row.src.height,
                               row.src.width * 4 + kPad, dst.data(), row.dst.width,
                               row.dst.height, row.dst.width * 4 + kPad));
      int64_t off = 0;
      int64_t padding_written = 0;
      for (int32_t y = 0; y < row.dst.height; ++y) {
        const uint8_t* line = dst.data() + static_cast<size_t>(y) * (row.dst.width * 4 + kPad);
        for (int32_t x = 0; x < row.dst.width; ++x) {
          for (int c = 0; c < 3; ++c) {
            if (line[x * 4 + c] != static_cast<uint8_t>(colour >> (8 * c))) ++off;
          }
        }
        for (int32_t i = 0; i < kPad; ++i) {
          if (line[row.dst.width * 4 + i] != kSentinel) ++padding_written;
        }
      }
      EXPECT_EQ(off, 0);
      EXPECT_EQ(padding_written, 0);
    }
  }
}

TEST(BgraScalerTest, ADarkBlockKeepsItsPlaceThroughTheRatio) {
  for (const ScaleCase& row : kScaleCases) {
    if (row.dst.width < 8 || row.dst.height < 8) continue;
    SCOPED_TRACE(row.name);
    // Grey with a black block over the middle half of each side.
    std::vector<uint8_t> src = Picture(row.src, 0x00808080);
    const int32_t pitch = row.src.width * 4 + kPad;
    for (int32_t y = row.src.height / 4; y < row.src.height * 3 / 4; ++y) {
      for (int32_t x = row.src.width / 4; x < row.src.width * 3 / 4; ++x) {
        for (int c = 0; c < 3; ++c) src[static_cast<size_t>(y) * pitch + x * 4 + c] = 0;
      }
    }
    std::vector<uint8_t> dst(static_cast<size_t>(row.dst.width) * 4 * row.dst.height);
    BgraScaler scaler;
    ASSERT_TRUE(scaler.Scale(src.data(), row.src.width, row.src.height, pitch, dst.data(),
                             row.dst.width, row.dst.height, row.dst.width * 4));
    // Each row's black run, where the ratio puts the block's edges (within a pixel).
    const double rx = static_cast<double>(row.dst.width) / row.src.width;
    const double ry = static_cast<double>(row.dst.height) / row.src.height;
    const double left = (row.src.width / 4) * rx;
    const double right = (row.src.width * 3 / 4) * rx;
    const double top = (row.src.height / 4) * ry;
    const double bottom = (row.src.height * 3 / 4) * ry;
    int32_t black_left = row.dst.width, black_right = -1, black_top = row.dst.height,
            black_bottom = -1;
    for (int32_t y = 0; y < row.dst.height; ++y) {
      for (int32_t x = 0; x < row.dst.width; ++x) {
        if (dst[static_cast<size_t>(y) * row.dst.width * 4 + x * 4 + 1] > 2) continue;
        black_left = std::min(black_left, x);
        black_right = std::max(black_right, x + 1);
        black_top = std::min(black_top, y);
        black_bottom = std::max(black_bottom, y + 1);
      }
    }
    EXPECT_NEAR(black_left, left, 1.0);
    EXPECT_NEAR(black_right, right, 1.0);
    EXPECT_NEAR(black_top, top, 1.0);
    EXPECT_NEAR(black_bottom, bottom, 1.0);
  }
}

TEST(BgraScalerTest, TheVectorRowKernelsGiveThePortableBytes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const int32_t width : {1, 2, 3, 7, 8, 33, 1280}) {
    SCOPED_TRACE(::testing::Message() << "width " << width);
    // Rows end where the kernels may read to, so ASan sees an over-read.
    std::vector<uint8_t> row0(static_cast<size_t>(width) * 8);
    std::vector<uint8_t> row1(row0.size());
    for (uint8_t& b : row0) b = static_cast<uint8_t>(byte(random));
    for (uint8_t& b : row1) b = static_cast<uint8_t>(byte(random));
    // Extreme bytes too, where a sum or a difference could overflow.
    for (size_t i = 0; i < row0.size() && i < 64; ++i) row0[i] = (i % 3) ? 255 : 0;
    // Every vector form the machine has (the widest by kBest) against the portable one.
    const bgrascale::Path kVectorPaths[] = {bgrascale::Path::kSse2, bgrascale::Path::kBest};
    std::vector<uint8_t> portable(static_cast<size_t>(width) * 4);
    std::vector<uint8_t> vector(portable.size());
    bgrascale::HalveRows(row0.data(), row1.data(), width, portable.data(),
                         bgrascale::Path::kPortable);
    for (const bgrascale::Path path : kVectorPaths) {
      bgrascale::HalveRows(row0.data(), row1.data(), width, vector.data(), path);
      EXPECT_EQ(portable, vector) << "halving, path " << static_cast<int>(path);
    }

    // Taps over a source row of 2 × width pixels, every weight 0..128 in turn.
    const int32_t source = 2 * width;
    std::vector<int32_t> left(static_cast<size_t>(width));
    std::vector<int16_t> weights(left.size() * 4);
    for (int32_t j = 0; j < width; ++j) {
      left[static_cast<size_t>(j)] = std::uniform_int_distribution<int32_t>(0, source - 2)(random);
      std::fill_n(weights.begin() + j * 4, 4, static_cast<int16_t>(j % 129));
    }
    bgrascale::FilterColumns(row0.data(), left.data(), weights.data(), width, portable.data(),
                             bgrascale::Path::kPortable);
    for (int32_t j = 0; j < width; ++j) EXPECT_EQ(portable[static_cast<size_t>(j) * 4 + 3], 255);
    for (const bgrascale::Path path : kVectorPaths) {
      bgrascale::FilterColumns(row0.data(), left.data(), weights.data(), width, vector.data(),
                               path);
      EXPECT_EQ(portable, vector) << "columns, path " << static_cast<int>(path);
    }
  }
}

TEST(BgraScalerTest, SizesItCannotTakeAreRefusedWithOneLogLine) {
  struct Refused {
    const char* name;
    int32_t srcWidth, srcHeight, srcPitch, dstWidth, dstHeight, dstPitch;
  };
  const Refused rows[] = {
      {"empty source", 0, 10, 64, 8, 8, 32},
      {"negative height (a flip to libyuv)", 16, -10, 64, 8, 8, 32},
      {"short source rows", 16, 10, 60, 8, 8, 32},
      {"short destination rows", 16, 10, 64, 8, 8, 28},
      {"empty destination", 16, 10, 64, 8, 0, 32},
      {"oversized side", 40000, 1, 160000, 8, 8, 32},
      {"pitch near the int limit", 16, 10, 64, 0x20000000, 1, 0x7FFFFFFF},
  };
  std::vector<uint8_t> src(64 * 10);
  std::vector<uint8_t> dst(32 * 8);
  BgraScaler scaler;
  qvtest::LogCounter lines("BgraScaler");
  for (const Refused& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(scaler.Scale(src.data(), row.srcWidth, row.srcHeight, row.srcPitch, dst.data(),
                              row.dstWidth, row.dstHeight, row.dstPitch));
  }
  EXPECT_FALSE(scaler.Scale(nullptr, 16, 10, 64, dst.data(), 8, 8, 32));
  EXPECT_EQ(lines.count(), 1);
  // Sizes it can take still scale after a refusal.
  EXPECT_TRUE(scaler.Scale(src.data(), 16, 10, 64, dst.data(), 8, 8, 32));
}

}  // namespace
