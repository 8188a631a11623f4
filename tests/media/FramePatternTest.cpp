// The fixture picture: what the synthetic frame reader draws reads back as the
// frame number in every band, after a 2x downscale and under coding noise, and is
// black outside its rectangle.
#include "support/media/FramePattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using qvtest::DrawFramePattern;
using qvtest::MaxLuma;
using qvtest::PatternRect;
using qvtest::PictureView;
using qvtest::ReadFrameNumber;
using qvtest::ReadFrameNumberInBands;

// Draws numbered patterns into 32-bit pictures and reads the numbers back, directly and from a
// halved, noisy luma plane. The picture owns its bytes and hands out views of them, so a view must
// not outlive it. Storage starts as 0xEE rather than black, so an area that reads as black was
// really written by the drawing code.
struct Picture {
  Picture(int w, int h, int stride) : width(w), height(h), stride(stride), bytes(stride * h, 0xEE) {}
  PictureView View() const { return {bytes.data(), width, height, stride, 4}; }
  int width, height, stride;
  std::vector<uint8_t> bytes;
};

// The luma plane of a 2x box downscale.
std::vector<uint8_t> HalfLuma(const Picture& p) {
  const PictureView view = p.View();
  std::vector<uint8_t> luma((p.width / 2) * (p.height / 2));
  for (int y = 0; y < p.height / 2; ++y) {
    for (int x = 0; x < p.width / 2; ++x) {
      // Four values of at most 255 sum to at most 1020, so the quarter still fits a byte.
      const int sum = view.Luma(2 * x, 2 * y) + view.Luma(2 * x + 1, 2 * y) +
                      view.Luma(2 * x, 2 * y + 1) + view.Luma(2 * x + 1, 2 * y + 1);
      luma[y * (p.width / 2) + x] = static_cast<uint8_t>(sum / 4);
    }
  }
  return luma;
}

TEST(FramePatternTest, EveryBandReadsTheNumberAndTheRestIsBlack) {
  // Each row carries 64 spare bytes, so code that takes the stride to be width * 4 would drift
  // from row to row.
  Picture picture(400, 120, 400 * 4 + 64);
  const PatternRect area{40, 0, 320, 120};
  for (int frame : {0, 1, 5, 1234, qvtest::kPatternModulo - 1, qvtest::kPatternModulo + 3}) {
    // The same picture is reused for each number, so a draw must fully replace the one before. The
    // last number wraps and reads back as 3.
    DrawFramePattern(picture.bytes.data(), picture.width, picture.height, picture.stride, area,
                     frame);
    EXPECT_EQ(ReadFrameNumberInBands(picture.View(), area, 4), frame % qvtest::kPatternModulo);
    EXPECT_EQ(MaxLuma(picture.View(), {0, 0, 40, 120}), 0);
    EXPECT_EQ(MaxLuma(picture.View(), {360, 0, 40, 120}), 0);
    EXPECT_GT(MaxLuma(picture.View(), area), 128);
  }
}

TEST(FramePatternTest, SurvivesAHalfSizeDownscaleAndNoise) {
  Picture picture(640, 360, 640 * 4);
  const PatternRect area{0, 0, 640, 360};
  DrawFramePattern(picture.bytes.data(), picture.width, picture.height, picture.stride, area, 777);
  std::vector<uint8_t> luma = HalfLuma(picture);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-30, 30);
  // Clamping comes before the narrowing: 250 + 20 would otherwise wrap to 14 and turn a bright
  // pixel dark.
  for (uint8_t& y : luma) y = static_cast<uint8_t>(std::clamp(y + noise(random), 0, 255));
  const PictureView half{luma.data(), 320, 180, 320, 1};
  EXPECT_EQ(ReadFrameNumberInBands(half, {0, 0, 320, 180}, 4), 777);
}

TEST(FramePatternTest, ConsecutiveFramesDifferAndForeignPicturesDoNotRead) {
  Picture a(64, 16, 256);
  Picture b(64, 16, 256);
  const PatternRect area{0, 0, 64, 16};
  DrawFramePattern(a.bytes.data(), 64, 16, 256, area, 40);
  DrawFramePattern(b.bytes.data(), 64, 16, 256, area, 41);
  // Both pictures began with the same fill, so a difference can only come from the frame number.
  EXPECT_NE(a.bytes, b.bytes);
  EXPECT_EQ(ReadFrameNumber(a.View(), area, 8), 40);
  // A black picture fails the bright guard; a rectangle outside the picture fails.
  Picture black(64, 16, 256);
  std::fill(black.bytes.begin(), black.bytes.end(), 0);
  EXPECT_EQ(ReadFrameNumber(black.View(), area, 8), -1);
  // The rectangle ends at column 8 + 64 = 72, past the picture's 64.
  EXPECT_EQ(ReadFrameNumber(a.View(), {8, 0, 64, 16}, 8), -1);
}

}  // namespace
