// The screen reader at the head of the real video reader stage, following a mode
// switch of the test's Xvfb: the platform reports 0x1 then 0x8, the reader emits 100
// then 104, and the stage resumes capturing the whole new screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "features/ReaderTestScene.h"
#include "media/VSVideoReaderGeneric.h"
#include "support/kit/KitTime.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"

namespace {

using qvtest::kLongWaitMs;
using qvtest::ProbeStage;
using qvtest::X11TestClient;

constexpr int32_t kVideoW = 1280;
constexpr int32_t kVideoH = 720;
// The first frame of the 3840x2160 screen maps and first touches the grab's 33 MB
// shared segment (in Xvfb too) and the scaler's planes: seconds on a loaded machine
// under the sanitizers, close to kLongWaitMs; later frames reuse them.
constexpr int kFirstFrameWaitMs = 3 * kLongWaitMs;

class VideoFrameReaderCGStageTest : public qvtest::XvfbFixture {
 protected:
  void TearDown() override {
    if (stage_ != nullptr) {
      encoder_.SetAutoRelease(true);
      while (encoder_.ReleaseFrame()) {
      }
      stage_->Stop();
      stage_->Destroy(true);
      stage_ = nullptr;
    }
    if (token_ != 0) displays().RemoveReconfigurationCallback(token_);
    reader_.reset();
    XvfbFixture::TearDown();
  }

  // Holds the next frame the stage hands on (within |waitMs|) and answers whether
  // it shows the picture of |seed| painted over a |w| × |h| screen, scaled into the
  // whole frame; a failure says whether no frame came or which sample differs.
  ::testing::AssertionResult NextFrameShows(int seed, int32_t w, int32_t h,
                                            int waitMs = kLongWaitMs) {
    encoder_.SetAutoRelease(false);
    // At most one frame is in flight: the held one is the last one handed on, and
    // the stage leaves its buffer alone until it is released.
    if (!qvtest::WaitUntil([&] { return encoder_.HeldFrames() >= 1; }, waitMs)) {
      return ::testing::AssertionFailure() << "no frame within " << waitMs << " ms";
    }
    const auto* pixels = static_cast<const uint8_t*>(encoder_.Packets().back().data);
    ::testing::AssertionResult shows = ::testing::AssertionSuccess();
    for (int q = 0; q < 4; ++q) {
      // Well inside each quadrant, clear of the lines and the marker.
      const int32_t sx = (q % 2) * w / 2 + w * 5 / 16;
      const int32_t sy = (q / 2) * h / 2 + h * 5 / 16;
      const int32_t x = sx * kVideoW / w;
      const int32_t y = sy * kVideoH / h;
      const uint32_t got = X11TestClient::RgbAt(pixels, kVideoW * 4, x, y);
      const uint32_t want = X11TestClient::PatternRgb(w, h, seed, sx, sy);
      if (!X11TestClient::RgbNear(got, want)) {
        if (shows) shows = ::testing::AssertionFailure();
        shows << " (" << x << "," << y << ") is 0x" << std::hex << got << ", not 0x" << want
              << std::dec << ";";
      }
    }
    encoder_.SetAutoRelease(true);
    encoder_.ReleaseFrame();
    return shows;
  }

  // Everything the stage, the reader and the callback reach lives as long as the
  // fixture: TearDown stops them.
  std::unique_ptr<qvtest::PipelineBoards> boards_;
  MacDisplays layout_;
  qvtest::ReconfigLog codes_;
  uint32_t screen_ = 0;
  std::unique_ptr<VideoFrameReaderCG> reader_;
  VSVideoReaderGeneric* stage_ = nullptr;
  ProbeStage encoder_;
  ProbeStage pace_;
  uint64_t token_ = 0;
  std::mutex mutex_;
  std::vector<uint32_t> flags_;  // guarded by mutex_
};

TEST_F(VideoFrameReaderCGStageTest, AModeSwitchPausesTheStageWhichResumesAtTheNewSize) {
  client().AddModes();
  client().PaintPattern({0, 0, 3840, 2160}, 0);
  screen_ = client().OutputMonitorId();
  const uint32_t screen = screen_;
  layout_.Init();
  ASSERT_TRUE(layout_.Update(&displays()));
  ASSERT_EQ(layout_.ChosenDisplay(), screen);

  qvtest::ScopedCursorBlending no_cursor(false);
  reader_ = std::make_unique<VideoFrameReaderCG>(platform());
  reader_->SetDisplays(&layout_);
  ASSERT_TRUE(reader_->init());
  qvtest::ReconfigLog& codes = codes_;
  codes.Attach(reader_.get());
  // As the display controller does: size the reader, then forward its display's reports.
  reader_->OnReconfigure(screen, kDisplayBeginConfigurationFlag);
  reader_->OnReconfigure(screen, kDisplaySetModeFlag);
  token_ = displays().AddReconfigurationCallback([this](uint32_t id, uint32_t flags) {
    if (id != screen_) return;
    reader_->OnReconfigure(id, flags);
    std::lock_guard<std::mutex> lock(mutex_);
    flags_.push_back(flags);
  });
  ASSERT_NE(token_, 0u);

  boards_ = std::make_unique<qvtest::PipelineBoards>(kVideoW, kVideoH, 30);
  {
    auto published = boards_->Publish();
    stage_ = new VSVideoReaderGeneric();
    ASSERT_TRUE(stage_->Init(reader_.get()));
  }
  stage_->ConnectData(&encoder_);
  encoder_.ConnectControl(stage_);
  stage_->ConnectControl(&pace_);
  ASSERT_TRUE(stage_->Start());
  ASSERT_TRUE(NextFrameShows(0, 3840, 2160, kFirstFrameWaitMs));

  codes.Clear();
  DisplayMode full_hd;
  for (const DisplayMode& m : displays().Modes(screen)) {
    if (m.width == 1920 && m.height == 1080) full_hd = m;
  }
  ASSERT_TRUE(displays().SetMode(screen, full_hd.mode));
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return flags_.size() >= 2;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(flags_, (std::vector<uint32_t>{kDisplayBeginConfigurationFlag,
                                             kDisplaySetModeFlag |
                                                 kDisplayDesktopShapeChangedFlag}));
  }
  // A capture may meet the new size before the report does: it then raises the
  // same pair itself, possibly inside the report's, and may still be between its
  // two when the report has ended.
  std::vector<int> seen;
  EXPECT_TRUE(qvtest::WaitUntil([&] {
    seen = codes.Codes();
    return seen.size() >= 2 && seen.back() == 104 &&
           std::count(seen.begin(), seen.end(), 100) == std::count(seen.begin(), seen.end(), 104);
  }));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 100);
  EXPECT_EQ(seen.back(), 104);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 100), std::count(seen.begin(), seen.end(), 104));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 100) * 2, static_cast<long>(seen.size()));

  client().PaintPattern({0, 0, 1920, 1080}, 1);
  EXPECT_TRUE(
      qvtest::WaitUntil([&] { return static_cast<bool>(NextFrameShows(1, 1920, 1080)); }));
  EXPECT_EQ(reader_->GetFrameSize(), (QVSRect{0, 0, 1920, 1080}));
  // The frame buffers kept their pitch: no further 107.
  for (int code : codes.Codes()) EXPECT_NE(code, 107);
}

}  // namespace
