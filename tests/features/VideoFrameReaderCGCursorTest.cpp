// The cursor in the screen reader's captures: at the pointer less the hot spot,
// premultiplied over the picture, scaled and offset as the picture is, measured from
// a mirror area's origin, clipped to the buffer, and absent with blending off or
// with the pointer on another display.
#include <gtest/gtest.h>

#include <vector>

#include "features/ReaderTestScene.h"

namespace {

using qvtest::X11TestClient;

using qvtest::kFullHd;
constexpr int32_t kCursorW = 16;
constexpr int32_t kCursorH = 12;
constexpr int32_t kHotX = 3;
constexpr int32_t kHotY = 5;
constexpr uint32_t kOpaque = 0xFFFF0000;      // red
constexpr uint32_t kTranslucent = 0x80008000;  // half-covering green, premultiplied

// Left half opaque, right half translucent.
std::vector<uint32_t> CursorImage() {
  std::vector<uint32_t> argb(kCursorW * kCursorH);
  for (int32_t i = 0; i < kCursorW * kCursorH; ++i) {
    argb[i] = (i % kCursorW) < kCursorW / 2 ? kOpaque : kTranslucent;
  }
  return argb;
}

// kTranslucent over |below| (0xRRGGBB).
uint32_t Over(uint32_t below) {
  auto channel = [&](int shift) {
    const uint32_t src = (kTranslucent >> shift) & 0xFF;
    const uint32_t dst = (below >> shift) & 0xFF;
    return std::min<uint32_t>(255, src + (dst * 127 + 127) / 255) << shift;
  };
  return channel(0) | channel(8) | channel(16);
}

class VideoFrameReaderCGCursorTest : public qvtest::ReaderTestScene {
 protected:
  void SetUp() override {
    qvtest::ReaderTestScene::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    client().SetCursorImage(CursorImage(), kCursorW, kCursorH, kHotX, kHotY);
  }
  uint32_t Pattern(int32_t rootX, int32_t rootY) {
    return X11TestClient::PatternRgb(1920, 1080, 0, rootX, rootY);
  }
};

TEST_F(VideoFrameReaderCGCursorTest, OneToOneTheCursorSitsAtThePointerLessTheHotSpot) {
  MakeReader(true);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  client().WarpPointer(500, 400);
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  const int32_t x = 500 - kHotX;
  const int32_t y = 400 - kHotY;
  EXPECT_EQ(RgbAt(x, y), 0xFF0000u);
  EXPECT_EQ(RgbAt(x + kCursorW / 2 - 1, y + kCursorH - 1), 0xFF0000u);
  EXPECT_EQ(RgbAt(x + kCursorW / 2, y), Over(Pattern(x + kCursorW / 2, y)));
  EXPECT_EQ(RgbAt(x + kCursorW - 1, y + kCursorH - 1),
            Over(Pattern(x + kCursorW - 1, y + kCursorH - 1)));
  // Just outside the cursor: the picture.
  EXPECT_EQ(RgbAt(x - 1, y), Pattern(x - 1, y));
  EXPECT_EQ(RgbAt(x, y + kCursorH), Pattern(x, y + kCursorH));
  EXPECT_EQ(RgbAt(x + kCursorW, y), Pattern(x + kCursorW, y));
}

TEST_F(VideoFrameReaderCGCursorTest, ScaledTheCursorIsScaledAndOffsetByTheDrawingRectangle) {
  MakeReader(true);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  client().WarpPointer(500, 400);
  for (const QVSRect drw : {QVSRect{0, 0, 1280, 720}, QVSRect{160, 90, 960, 540}}) {
    SCOPED_TRACE(drw.x);
    ASSERT_TRUE(Capture({0, 0, 1280, 720}, kFullHd, drw));
    const double rx = drw.width / 1920.0;
    const double ry = drw.height / 1080.0;
    const double left = drw.x + (500 - kHotX) * rx;
    const double top = drw.y + (400 - kHotY) * ry;
    // Inside the scaled opaque half, and just beside the scaled cursor.
    EXPECT_EQ(RgbAt(static_cast<int32_t>(left + 1), static_cast<int32_t>(top + 1)), 0xFF0000u);
    EXPECT_EQ(RgbAt(static_cast<int32_t>(left + kCursorW / 2 * rx - 2),
                    static_cast<int32_t>(top + kCursorH * ry - 2)),
              0xFF0000u);
    EXPECT_NE(RgbAt(static_cast<int32_t>(left + kCursorW * rx + 2), static_cast<int32_t>(top + 1)),
              0xFF0000u);
    EXPECT_NE(RgbAt(static_cast<int32_t>(left - 2), static_cast<int32_t>(top + 1)), 0xFF0000u);
  }
}

TEST_F(VideoFrameReaderCGCursorTest, NoCursorWithBlendingOffOrWithThePointerElsewhere) {
  client().WarpPointer(500, 400);
  MakeReader(false);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  EXPECT_EQ(RgbAt(500 - kHotX, 400 - kHotY), Pattern(500 - kHotX, 400 - kHotY));

  // Blending on, capturing MON-A, the pointer on MON-B.
  MakeReader(true);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  client().WarpPointer(1920 + 500, 400);
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  EXPECT_EQ(Mismatches(0, 0, 1920, 1080, 0, 0, X11TestClient::kMonitorA, 0), 0);
}

TEST_F(VideoFrameReaderCGCursorTest, ACursorPartlyOffTheFrameIsClipped) {
  MakeReader(true);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  // At the bottom right edge of MON-A (edges count as on the display).
  client().WarpPointer(1920, 1079);
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  EXPECT_EQ(RgbAt(1919, 1079 - kHotY), 0xFF0000u);
  // Top left: the hot spot puts the cursor's origin before the buffer's.
  client().WarpPointer(1, 1);
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  EXPECT_EQ(RgbAt(0, 0), 0xFF0000u);
  // Scaled with a drawing rectangle that fills the buffer, near both corners.
  for (const auto& at : {std::pair{1919, 1079}, std::pair{0, 0}}) {
    client().WarpPointer(at.first, at.second);
    ASSERT_TRUE(Capture({0, 0, 1280, 720}, kFullHd, {0, 0, 1280, 720}));
  }
  // A drawing rectangle reaching past the buffer (as a caller might give).
  client().WarpPointer(1919, 1079);
  ASSERT_TRUE(Capture({0, 0, 1280, 720}, kFullHd, {100, 100, 1280, 720}));
}

TEST_F(VideoFrameReaderCGCursorTest, WithAMirrorAreaTheCursorIsMeasuredFromItsOrigin) {
  MakeReader(true);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  client().WarpPointer(500, 400);
  const QVSRect area{400, 300, 640, 360};
  ASSERT_TRUE(Capture({0, 0, 640, 360}, area, {0, 0, 640, 360}));
  EXPECT_EQ(RgbAt(500 - 400 - kHotX, 400 - 300 - kHotY), 0xFF0000u);
  EXPECT_EQ(RgbAt(500 - 400 - kHotX - 1, 400 - 300 - kHotY),
            Pattern(500 - kHotX - 1, 400 - kHotY));
  // Scaled 2:1 into a smaller frame: the same point at half the distance.
  ASSERT_TRUE(Capture({0, 0, 320, 180}, area, {0, 0, 320, 180}));
  EXPECT_EQ(RgbAt((500 - 400 - kHotX) / 2 + 1, (400 - 300 - kHotY) / 2 + 1), 0xFF0000u);
}

TEST_F(VideoFrameReaderCGCursorTest, TheLayoutsChosenDisplayDecidesWhereThePointerCounts) {
  // Capturing MON-B (extended): its own pointer position, measured from its left edge.
  MakeReader(true, true);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  client().WarpPointer(1920 + 500, 400);
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  EXPECT_EQ(RgbAt(500 - kHotX, 400 - kHotY), 0xFF0000u);
}

}  // namespace
