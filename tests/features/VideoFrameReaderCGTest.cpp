// The screen reader against the test's Xvfb with two monitors: 1:1 and scaled
// captures, mirror areas, sources partly or wholly outside the display, a display
// whose size changed, row-pitch reports, reconfiguration flags and the factory.
#include "features/VideoFrameReaderCG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The area average of the |S| part of a BGRX picture (|pitch| bytes a row) at
// pixel (x, y) of R: channel |c| of the picture scaled with exact box weights.
double AreaAverage(const std::vector<uint8_t>& picture, int32_t pitch, const QVSRect& s,
                   const QVSRect& r, int32_t x, int32_t y, int c) {
  const double fx = s.width / r.width;
  const double fy = s.height / r.height;
  const double x0 = s.x + (x - r.x) * fx;
  const double y0 = s.y + (y - r.y) * fy;
  double sum = 0;
  for (int32_t sy = static_cast<int32_t>(std::floor(y0)); sy < y0 + fy; ++sy) {
    const double wy = std::min<double>(sy + 1, y0 + fy) - std::max<double>(sy, y0);
    for (int32_t sx = static_cast<int32_t>(std::floor(x0)); sx < x0 + fx; ++sx) {
      const double wx = std::min<double>(sx + 1, x0 + fx) - std::max<double>(sx, x0);
      sum += wx * wy * picture[static_cast<size_t>(sy) * pitch + static_cast<size_t>(sx) * 4 + c];
    }
  }
  return sum / (fx * fy);
}

// Scaled captures against the Xvfb picture: its 1:1 capture (proven exact above)
// averaged over each destination pixel's area is what the scaled capture should
// show. The mean difference stays small and a black block painted on the screen
// lands where the ratios put it, black inside.
TEST_F(VideoFrameReaderCGTest, ScaledCapturesMatchTheAreaAverageOfTheScreen) {
  constexpr DisplayRect kBlack{1200, 700, 400, 200};
  client().Fill(kBlack, 0x000000);
  client().Sync();
  MakeReader(false);
  ASSERT_EQ(reader_->GetFrameSize(), kFullHd);
  ASSERT_TRUE(Capture(kFullHd, kFullHd, kFullHd));
  const auto whole = Pixels();
  const std::vector<uint8_t> screen(
      whole.data, whole.data + static_cast<size_t>(whole.bytesPerRow) * whole.height);
  const int32_t screen_pitch = whole.bytesPerRow;

  struct Row {
    const char* name;
    QVSRect dst;
    QVSRect src;
    QVSRect drw;
  };
  const Row rows[] = {
      {"1080p to 720p", kHd, kFullHd, kHd},
      {"half", {0, 0, 960, 540}, kFullHd, {0, 0, 960, 540}},
      {"third", {0, 0, 640, 360}, kFullHd, {0, 0, 640, 360}},
      {"half into a letterbox", kHd, kFullHd, {160, 90, 960, 540}},
      {"odd sizes", {0, 0, 701, 395}, {900, 500, 1001, 563}, {0, 0, 701, 395}},
      {"enlarged twice", kHd, {960, 540, 640, 360}, kHd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(Capture(row.dst, row.src, row.drw));
    const auto out = Pixels();
    double difference = 0;
    const int32_t x_end = static_cast<int32_t>(row.drw.x + row.drw.width);
    const int32_t y_end = static_cast<int32_t>(row.drw.y + row.drw.height);
    for (int32_t y = static_cast<int32_t>(row.drw.y); y < y_end; ++y) {
      for (int32_t x = static_cast<int32_t>(row.drw.x); x < x_end; ++x) {
        for (int c = 0; c < 3; ++c) {
          const double want = AreaAverage(screen, screen_pitch, row.src, row.drw, x, y, c);
          difference += std::abs(
              out.data[static_cast<size_t>(y) * out.bytesPerRow + static_cast<size_t>(x) * 4 + c] -
              want);
        }
      }
    }
    EXPECT_LT(difference / (3.0 * row.drw.width * row.drw.height), 1.0);

    // The black block, cut to the source, through the ratios.
    const double rx = row.drw.width / row.src.width;
    const double ry = row.drw.height / row.src.height;
    const double left = row.drw.x + (std::max<double>(kBlack.x, row.src.x) - row.src.x) * rx;
    const double top = row.drw.y + (std::max<double>(kBlack.y, row.src.y) - row.src.y) * ry;
    const double right =
        row.drw.x + (std::min<double>(kBlack.x + kBlack.width, row.src.x + row.src.width) -
                     row.src.x) * rx;
    const double bottom =
        row.drw.y + (std::min<double>(kBlack.y + kBlack.height, row.src.y + row.src.height) -
                     row.src.y) * ry;
    const DisplayRect found = FindColour(0x000000, x_end, y_end);
    EXPECT_NEAR(found.x, left, 1.0);
    EXPECT_NEAR(found.y, top, 1.0);
    EXPECT_NEAR(found.x + found.width, right, 1.0);
    EXPECT_NEAR(found.y + found.height, bottom, 1.0);
    int64_t grey_inside = 0;
    for (int32_t y = static_cast<int32_t>(top) + 2; y < bottom - 2; ++y) {
      for (int32_t x = static_cast<int32_t>(left) + 2; x < right - 2; ++x) {
        if (!X11TestClient::RgbNear(RgbAt(x, y), 0x000000)) ++grey_inside;
      }
    }
    EXPECT_EQ(grey_inside, 0);
  }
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
