// The screen reader against the test's Xvfb with two monitors: 1:1 and scaled
// captures, mirror areas, sources partly or wholly outside the display, a display
// whose size changed, row-pitch reports, reconfiguration flags and the factory.
#include "features/VideoFrameReaderCG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/FacilityRegistry.h"
#include "features/ReaderTestScene.h"
#include "support/platform/LogCounter.h"

namespace {

using qvtest::X11TestClient;

using qvtest::kFullHd;
constexpr QVSRect kHd{0, 0, 1280, 720};

class VideoFrameReaderCGTest : public qvtest::ReaderTestScene {
 protected:
  // The box of the pixels of (nearly) |rgb| in the buffer's |w| × |h| corner.
  DisplayRect FindColour(uint32_t rgb, int32_t w, int32_t h) {
    int32_t left = w;
    int32_t top = h;
    int32_t right = -1;
    int32_t bottom = -1;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if (!X11TestClient::RgbNear(RgbAt(x, y), rgb)) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
  }

  // The picture of |seed| (a 1920 × 1080 monitor) scaled into |drw|: quadrant
  // colours at the quadrants' centres and the marker within a pixel.
  void ExpectScaledPattern(const QVSRect& drw, int seed) {
    const double rx = drw.width / 1920.0;
    const double ry = drw.height / 1080.0;
    for (int q = 0; q < 4; ++q) {
      const int32_t x = static_cast<int32_t>(drw.x + ((q % 2) * 960 + 600) * rx);
      const int32_t y = static_cast<int32_t>(drw.y + ((q / 2) * 540 + 300) * ry);
      EXPECT_TRUE(X11TestClient::RgbNear(RgbAt(x, y), X11TestClient::QuadrantRgb(seed, q)))
          << "quadrant " << q << ": " << std::hex << RgbAt(x, y);
    }
    const DisplayRect marker = X11TestClient::MarkerRect(1920, 1080);
    const DisplayRect found = FindColour(X11TestClient::MarkerRgb(seed),
                                         static_cast<int32_t>(drw.x + drw.width),
                                         static_cast<int32_t>(drw.y + drw.height));
    EXPECT_NEAR(found.x, drw.x + marker.x * rx, 1.0);
    EXPECT_NEAR(found.y, drw.y + marker.y * ry, 1.0);
    EXPECT_NEAR(found.x + found.width, drw.x + (marker.x + marker.width) * rx, 1.0);
    EXPECT_NEAR(found.y + found.height, drw.y + (marker.y + marker.height) * ry, 1.0);
  }
};

TEST_F(VideoFrameReaderCGTest, OneToOneIsPixelExactOnEachMonitor) {
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "MON-B" : "MON-A");
    VideoFrameReaderCG* reader = MakeReader(false, extended);
    EXPECT_EQ(reader->ReadingTarget(), client().MonitorId(extended ? "MON-B" : "MON-A"));
    ASSERT_EQ(reader->GetFrameSize(), kFullHd);
    ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
    const DisplayRect monitor = extended ? X11TestClient::kMonitorB : X11TestClient::kMonitorA;
    EXPECT_EQ(Mismatches(0, 0, 1920, 1080, monitor.x, monitor.y, monitor, extended ? 1 : 0), 0);
  }
}

TEST_F(VideoFrameReaderCGTest, ScaledCapturesKeepTheQuadrantsAndTheMarker) {
  MakeReader(false, true);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  ASSERT_TRUE(Capture(kHd, kFullHd, kHd));
  ExpectScaledPattern(kHd, 1);
  // Into a drawing rectangle inside the frame: the rest keeps what it had.
  const QVSRect letterbox{160, 90, 960, 540};
  ASSERT_TRUE(Capture(kHd, kFullHd, letterbox));
  ExpectScaledPattern(letterbox, 1);
  EXPECT_TRUE(IsSentinel(159, 300));
  EXPECT_TRUE(IsSentinel(600, 89));
  EXPECT_TRUE(IsSentinel(1120, 300));
  EXPECT_TRUE(IsSentinel(600, 630));
}

TEST_F(VideoFrameReaderCGTest, AMirrorAreaIsCapturedExactly) {
  MakeReader(false);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  const QVSRect area{100, 60, 640, 360};
  ASSERT_TRUE(Capture({0, 0, 640, 360}, area, {0, 0, 640, 360}));
  EXPECT_EQ(Mismatches(0, 0, 640, 360, 100, 60, X11TestClient::kMonitorA, 0), 0);
}

TEST_F(VideoFrameReaderCGTest, SourcesPartlyOutsideKeepTheirPlaceWhollyOutsideAnswerNo) {
  MakeReader(false);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  // 1:1, hanging over the bottom right: the inside part lands at its place.
  ASSERT_TRUE(Capture({0, 0, 640, 360}, {1600, 900, 640, 360}, {0, 0, 640, 360}));
  EXPECT_EQ(Mismatches(0, 0, 320, 180, 1600, 900, X11TestClient::kMonitorA, 0), 0);
  EXPECT_TRUE(IsSentinel(320, 0));
  EXPECT_TRUE(IsSentinel(0, 180));
  // 1:1, hanging over the top left.
  ASSERT_TRUE(Capture({0, 0, 640, 360}, {-40, -20, 640, 360}, {0, 0, 640, 360}));
  EXPECT_TRUE(IsSentinel(39, 19));
  EXPECT_EQ(Mismatches(40, 20, 600, 340, 0, 0, X11TestClient::kMonitorA, 0), 0);
  // Scaled, hanging over the right: the inside half fills the left half of R.
  ASSERT_TRUE(Capture(kHd, {960, 0, 1920, 1080}, kHd));
  EXPECT_TRUE(X11TestClient::RgbNear(RgbAt(300, 100), X11TestClient::QuadrantRgb(0, 1)));
  EXPECT_TRUE(IsSentinel(700, 100));
  // Wholly outside: NO, logged once.
  qvtest::LogCounter outside("lies outside the display");
  EXPECT_FALSE(Capture({0, 0, 640, 360}, {1920, 0, 640, 360}, {0, 0, 640, 360}));
  EXPECT_FALSE(Capture(kHd, {0, 2000, 1280, 720}, kHd));
  EXPECT_FALSE(Capture(kHd, {0, 0, 0, 0}, kHd));
  EXPECT_EQ(outside.count(), 1);
}

TEST_F(VideoFrameReaderCGTest, ADisplayWhoseSizeChangedAnswersNoThen100And104) {
  MakeReader(false);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  // Monitor definitions raise no event: only the capture sees the change.
  client().SetMonitor("MON-A", {0, 0, 1280, 720}, true, true);
  log_.Clear();
  qvtest::LogCounter changed("image dimension != src rect");
  EXPECT_FALSE(Capture(kFullHd, kFullHd, kFullHd));
  EXPECT_EQ(log_.Codes(), (std::vector<int>{100, 104}));
  EXPECT_EQ(changed.count(), 1);
  // The stage asks again and captures at the new size.
  ASSERT_EQ(reader_->GetFrameSize(), kHd);
  ASSERT_TRUE(Capture(kFullHd, kHd, kFullHd));
  EXPECT_TRUE(X11TestClient::RgbNear(RgbAt(1800, 1000), X11TestClient::QuadrantRgb(0, 3)));
}

TEST_F(VideoFrameReaderCGTest, RowPitchIsReportedOnTheFirstCaptureAndOnChangesOnly) {
  MakeReader(false);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  log_.Clear();
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  EXPECT_EQ(log_.Pitches(), std::vector<uint32_t>{1920 * 4});
  // A capture that answers NO reports nothing.
  EXPECT_FALSE(Capture(kHd, {5000, 0, 10, 10}, kHd));
  ASSERT_TRUE(Capture(kHd, kFullHd, kHd));
  ASSERT_TRUE(Capture(kHd, kFullHd, kHd));
  EXPECT_EQ(log_.Pitches(), (std::vector<uint32_t>{1920 * 4, 1280 * 4}));
  EXPECT_EQ(log_.Codes(), (std::vector<int>{107, 107}));
}

TEST_F(VideoFrameReaderCGTest, ReconfigurationFlagsGiveTheirCodes) {
  MakeReader(false);
  const uint32_t a = client().MonitorId("MON-A");
  const uint32_t b = client().MonitorId("MON-B");
  struct Row {
    uint32_t flags;
    std::vector<int> codes;
  };
  for (const Row& row : {Row{0x1, {100}}, Row{0x1 | 0x8, {100}}, Row{0x40, {}}, Row{0x80, {}},
                         Row{0x2, {104}}, Row{0x8, {104}}, Row{0x1000, {104}}, Row{0x20, {104}}}) {
    SCOPED_TRACE(row.flags);
    log_.Clear();
    reader_->OnReconfigure(a, row.flags);
    EXPECT_EQ(log_.Codes(), row.codes);
  }
  // A configuration's end for another display makes it the one captured.
  reader_->OnReconfigure(b, kDisplaySetModeFlag);
  EXPECT_EQ(reader_->ReadingTarget(), b);
  reader_->OnReconfigure(a, kDisplayBeginConfigurationFlag);
  EXPECT_EQ(reader_->ReadingTarget(), b);
}

TEST_F(VideoFrameReaderCGTest, CapturesIntoAnotherListsBufferAreRefused) {
  MakeReader(false);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  MacVideoFrameBuffer foreign;
  ASSERT_TRUE(foreign.Create(1920, 1080, 1920, 1080));
  EXPECT_FALSE(reader_->CaptureFrameToFrameBuffer(&foreign, kFullHd, kFullHd, kFullHd));
  EXPECT_FALSE(reader_->CaptureFrameToFrameBuffer(nullptr, kFullHd, kFullHd, kFullHd));
}

TEST(VideoFrameReaderFactoryMacTest, TheFactoryMakesAnUninitialisedReaderByItsNameOnly) {
  auto* made = static_cast<VideoFrameReader*>(
      DefaultFacilityRegistry()->CreateFacility(kVideoFrameReaderDesktopName));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<VideoFrameReaderCG*>(made), nullptr);
  EXPECT_EQ(made->GetFrameBufferList(), nullptr);
  delete made;
  EXPECT_EQ(DefaultFacilityRegistry()->CreateFacility("VideoFrameReader_Desktop"), nullptr);
}

TEST(VideoFrameReaderCGNullTest, WithoutDisplayInitFailsWithOneLog) {
  // The fixtures unset DISPLAY for the whole process.
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  qvtest::LogCounter lines("");
  auto* made = static_cast<VideoFrameReader*>(
      DefaultFacilityRegistry()->CreateFacility(kVideoFrameReaderDesktopName));
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(static_cast<VideoFrameReaderCG*>(made)->init());
  EXPECT_EQ(lines.CountAtLeast(talk_base::LS_WARNING), 1);
  EXPECT_EQ(lines.count(), 1);
  delete made;
}

}  // namespace
