// The scene of the screen-reader tests: the test's Xvfb with *MON-A and MON-B, each
// painted with its own test picture (seed 0 on MON-A, 1 on MON-B), a layout record
// and a reader made as the display controller makes it: SetDisplays, init, then
// OnReconfigure(display, 1) and (display, 8). Codes the reader emits are recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/NotificationManager.h"
#include "features/MacDisplays.h"
#include "features/MacVFReaderConfiguration.h"
#include "features/ScreenFrameBufferList.h"
#include "features/VideoFrameReaderCG.h"
#include "support/platform/XvfbFixture.h"

namespace qvtest {

// The size of each monitor of the scene.
inline constexpr QVSRect kFullHd{0, 0, 1920, 1080};

// Sets the process-wide cursor-blending setting for a scope (true again after).
class ScopedCursorBlending {
 public:
  explicit ScopedCursorBlending(bool on) { Post(on); }
  ~ScopedCursorBlending() { Post(true); }

 private:
  static void Post(bool on) {
    DefaultNotificationManager()->PostNotification(QV_Desktop_Config_Cursor_Blending,
                                                   Map{{"VALUE", on}});
  }
};

// The codes a reader emitted (and the row pitch of each 107).
class ReconfigLog {
 public:
  void Attach(VideoFrameReader* reader) {
    connection_ = reader->ConnectReconfig([this](int code, void* data) {
      std::lock_guard<std::mutex> lock(mutex_);
      codes_.push_back(code);
      if (code == VideoFrameReader::kReconfigRowPitch && data != nullptr) {
        pitches_.push_back(*static_cast<uint32_t*>(data));
      }
    });
  }
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }
  std::vector<uint32_t> Pitches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pitches_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.clear();
    pitches_.clear();
  }

 private:
  sigc::connection connection_;
  std::mutex mutex_;
  std::vector<int> codes_;
  std::vector<uint32_t> pitches_;
};

class ReaderTestScene : public XvfbFixture {
 protected:
  static constexpr uint8_t kSentinel = 0x5A;

  void SetUp() override {
    XvfbFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    client().AddMonitors();
    client().PaintPattern(X11TestClient::kMonitorA, 0);
    client().PaintPattern(X11TestClient::kMonitorB, 1);
  }
  void TearDown() override {
    reader_.reset();
    XvfbFixture::TearDown();
  }

  // Makes the reader of the main display (or, |extended|, the second one).
  VideoFrameReaderCG* MakeReader(bool blending, bool extended = false) {
    ScopedCursorBlending setting(blending);
    layout_.Init();
    layout_.SetExtended(extended);
    EXPECT_TRUE(layout_.Update(platform()->Displays()));
    reader_ = std::make_unique<VideoFrameReaderCG>(platform());
    reader_->SetDisplays(&layout_);
    EXPECT_TRUE(reader_->init());
    log_.Attach(reader_.get());
    reader_->OnReconfigure(layout_.ChosenDisplay(), kDisplayBeginConfigurationFlag);
    reader_->OnReconfigure(layout_.ChosenDisplay(), kDisplaySetModeFlag);
    return reader_.get();
  }

  // The buffer a capture of |dst|'s size goes into, filled with the sentinel.
  ScreenFrameBuffer* Buffer(const QVSRect& dst) {
    auto* list = static_cast<ScreenFrameBufferList*>(reader_->GetFrameBufferList());
    ScreenFrameBuffer* buffer = list->Buffer(0);
    if (buffer == nullptr || buffer->width() != dst.width || buffer->height() != dst.height) {
      EXPECT_TRUE(list->Allocate(2, dst, dst));
      buffer = list->Buffer(0);
    }
    const auto pixels = buffer->GetPixelBuffer();
    std::memset(pixels.data, kSentinel, static_cast<size_t>(pixels.bytesPerRow) * pixels.height);
    return buffer;
  }

  bool Capture(const QVSRect& dst, const QVSRect& src, const QVSRect& drw) {
    return reader_->CaptureFrameToFrameBuffer(Buffer(dst), dst, src, drw);
  }
  MacVideoFrameBuffer::PixelBuffer Pixels() {
    return static_cast<ScreenFrameBufferList*>(reader_->GetFrameBufferList())
        ->Buffer(0)
        ->GetPixelBuffer();
  }
  uint32_t RgbAt(int32_t x, int32_t y) {
    const auto p = Pixels();
    return X11TestClient::RgbAt(p.data, p.bytesPerRow, x, y);
  }
  // Pixels of the buffer's |w| × |h| area at (x, y) that differ from the root they
  // show: buffer pixel (x + i, y + j) shows root pixel (rootX + i, rootY + j) of the
  // picture |seed| painted over |painted|.
  int64_t Mismatches(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rootX, int32_t rootY,
                     const DisplayRect& painted, int seed) {
    const auto p = Pixels();
    return X11TestClient::CountPatternMismatches(
        p.data + static_cast<size_t>(y) * p.bytesPerRow + static_cast<size_t>(x) * 4,
        p.bytesPerRow, w, h, rootX, rootY, painted, seed);
  }
  bool IsSentinel(int32_t x, int32_t y) {
    const auto p = Pixels();
    const uint8_t* px = p.data + static_cast<size_t>(y) * p.bytesPerRow + x * 4;
    return px[0] == kSentinel && px[1] == kSentinel && px[2] == kSentinel && px[3] == kSentinel;
  }

  MacDisplays layout_;
  ReconfigLog log_;
  std::unique_ptr<VideoFrameReaderCG> reader_;
};

}  // namespace qvtest
