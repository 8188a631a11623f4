// The desktop snapshotter against the test's Xvfb (800 × 600, white with a black
// top-left quadrant): its desktop made on a worker standing in for the user
// interface's thread, one picture captured on the caller's thread, scaled by the
// reader or at the source's size when the reader cannot scale; and the snapshotter
// without a desktop, a reader or an executor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "conference/QVDesktopSnapshoter.h"
#include "core/QVOperationManager.h"
#include "features/Desktop.h"
#include "features/DesktopMac.h"
#include "media/AudioReader.h"
#include "media/VideoFrameReader.h"
#include "player/QVFeatureTypes.h"
#include "support/WorkerExecutor.h"
#include "support/kit/LogCapture.h"
#include "support/platform/RecordingInputInjector.h"
#include "support/platform/XvfbFixture.h"

namespace desktop_snapshoter_test {

using qvtest::LogCapture;

// Forwards to the desktop's own reader but cannot scale into its buffers.
class UnscaledReader : public VideoFrameReader {
 public:
  // The inner reader is borrowed and must outlive this wrapper.
  explicit UnscaledReader(VideoFrameReader* inner) : inner_(inner) {}
  void Start() override { inner_->Start(); }
  void Stop() override { inner_->Stop(); }
  void Suspend() override { inner_->Suspend(); }
  void Resume() override { inner_->Resume(); }
  QVSRect GetFrameSize() override { return inner_->GetFrameSize(); }
  VSFrameBufferList* GetFrameBufferList() override { return inner_->GetFrameBufferList(); }
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer, const QVSRect& dstRect,
                                 const QVSRect& srcRect, const QVSRect& drwRect) override {
    // What a reader that cannot scale is asked for: the source, 1:1.
    if (!(dstRect == srcRect && srcRect == drwRect)) return false;
    return inner_->CaptureFrameToFrameBuffer(buffer, dstRect, srcRect, drwRect);
  }
  void OnReconfigure(uint32_t displayId, uint32_t flags) override {
    inner_->OnReconfigure(displayId, flags);
  }
  void Reconfigure() override { inner_->Reconfigure(); }
  // This answer sends the snapshotter down its other path: it captures at the source's size, and
  // the caller gets 800 × 600 whatever it asked for.
  bool DoesSupportFrameBufferScaled() override { return false; }

 private:
  VideoFrameReader* inner_;
};

// The platform desktop, its reader swapped for an UnscaledReader when asked, or
// none at all.
class TestDesktop : public DesktopMac {
 public:
  enum class Reader { kOwn, kUnscaled, kNone };
  TestDesktop(DesktopMacPlatform platform, Reader reader)
      : DesktopMac(std::move(platform)), reader_(reader) {}
  // The wrapper is made on the first call and kept, so later calls return the same pointer. A
  // missing platform reader is passed on as null and never wrapped.
  VideoFrameReader* GetVideoFrameReader() override {
    if (reader_ == Reader::kNone) return nullptr;
    VideoFrameReader* own = DesktopMac::GetVideoFrameReader();
    if (reader_ == Reader::kOwn || own == nullptr) return own;
    if (unscaled_ == nullptr) unscaled_ = std::make_unique<UnscaledReader>(own);
    return unscaled_.get();
  }

 private:
  const Reader reader_;
  std::unique_ptr<UnscaledReader> unscaled_;
};

class QVDesktopSnapshoterTest : public qvtest::XvfbFixture {
 protected:
  void SetUp() override {
    XvfbFixture::SetUp();
    // Leaves registered_ false, so TearDown does not unregister an executor that was never
    // registered.
    if (IsSkipped() || HasFatalFailure()) return;
    client().AddModes();
    ASSERT_TRUE(client().SetOutputSize(800, 600));
    // The white fill covers the whole screen and so has to come before the black one.
    client().Fill({0, 0, 800, 600}, 0xFFFFFF);
    client().Fill({0, 0, 400, 300}, 0x000000);
    client().Sync();
    // Init depends on this executor and fails when nothing is registered under the name.
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &gui_);
    registered_ = true;
  }
  void TearDown() override {
    // Unregistered before the worker stops, so no operation can be sent to a stopped thread. The
    // flag is already false when a test has unregistered the executor itself.
    if (registered_) DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &gui_);
    registered_ = false;
    gui_.Stop();
    XvfbFixture::TearDown();
  }

  // Each call of the returned maker creates a new desktop with a recording input injector and no
  // audio reader. The maker holds a pointer to the fixture, so it must not be called after the
  // test has ended.
  DesktopMaker Maker(TestDesktop::Reader reader) {
    return [this, reader]() -> Desktop* {
      DesktopMacPlatform p;
      p.display = platform();
      p.injector = [] { return std::make_unique<qvtest::RecordingInputInjector>(); };
      p.audio_reader = [] { return std::unique_ptr<AudioReader>(); };
      return new TestDesktop(std::move(p), reader);
    };
  }

  qvtest::WorkerExecutor gui_;
  bool registered_ = false;
};

// Grey level of pixel (x, y) of a packed BGRA picture.
int GreyAt(const uint8_t* pixels, int width, int x, int y) {
  // Rows follow each other without padding. In a picture 64 wide, pixel (8, 8) starts at byte (8 *
  // 64 + 8) * 4 = 2080. The cast comes before the multiplication so that it is done in size_t.
  const uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
  // The fourth byte, alpha, is left out of the average.
  return (p[0] + p[1] + p[2]) / 3;
}

struct CaptureCase {
  const char* label;
  TestDesktop::Reader reader;
  int askedWidth, askedHeight;
  int width, height;  // what comes back
};

TEST_F(QVDesktopSnapshoterTest, CapturesOnePictureScaledOrAtTheSourceSize) {
  const CaptureCase cases[] = {
      {"scaling reader", TestDesktop::Reader::kOwn, 320, 200, 320, 200},
      {"scaling reader, odd size", TestDesktop::Reader::kOwn, 250, 130, 250, 130},
      {"reader that cannot scale", TestDesktop::Reader::kUnscaled, 320, 200, 800, 600},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.label);
    QVDesktopSnapshoter snapshoter(Maker(c.reader));
    EXPECT_EQ(snapshoter.GetState(), kQVFeatureState_Created);
    ASSERT_TRUE(snapshoter.Init());
    snapshoter.Start();
    EXPECT_EQ(snapshoter.GetState(), kQVFeatureState_Running);
    void* pixels = nullptr;
    uint32_t length = 0;
    // Carries the wanted size in and the real size out, so callers must read it again after
    // Snapshot and not rely on what they asked for.
    QVSRect rect{0, 0, static_cast<float>(c.askedWidth), static_cast<float>(c.askedHeight)};
    ASSERT_TRUE(snapshoter.Snapshot(&pixels, &length, &rect));
    snapshoter.Stop();
    EXPECT_EQ(snapshoter.GetState(), kQVFeatureState_Stopped);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(rect.width, c.width);
    EXPECT_EQ(rect.height, c.height);
    // The length is exact, so padded rows would show: 250 × 130 gives 130000 bytes, and the
    // unscaled 800 × 600 gives 1920000.
    ASSERT_EQ(length, static_cast<uint32_t>(c.width * c.height * 4));
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    // One sample from the middle of each quadrant, well away from the edges that scaling blurs. At
    // 320 × 200 the black one is (80, 50) and the white ones are (240, 50), (80, 150) and (240,
    // 150). The limits 40 and 215 leave room for small colour differences.
    EXPECT_LT(GreyAt(bytes, c.width, c.width / 4, c.height / 4), 40);
    EXPECT_GT(GreyAt(bytes, c.width, 3 * c.width / 4, c.height / 4), 215);
    EXPECT_GT(GreyAt(bytes, c.width, c.width / 4, 3 * c.height / 4), 215);
    EXPECT_GT(GreyAt(bytes, c.width, 3 * c.width / 4, 3 * c.height / 4), 215);
    // The pixels belong to the caller, who releases them with free.
    std::free(pixels);
  }
}

TEST_F(QVDesktopSnapshoterTest, PixelsOutliveTheSnapshoter) {
  void* pixels = nullptr;
  uint32_t length = 0;
  QVSRect rect{0, 0, 64, 48};
  {
    QVDesktopSnapshoter snapshoter(Maker(TestDesktop::Reader::kOwn));
    ASSERT_TRUE(snapshoter.Init());
    snapshoter.Start();
    ASSERT_TRUE(snapshoter.Snapshot(&pixels, &length, &rect));
    snapshoter.Stop();
  }
  // The snapshotter is gone by now, so the pixels must be a block of their own and not a view into
  // its frame buffer.
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(length, 64u * 48u * 4u);
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  // The black quadrant shrinks to 32 × 24 here, so (8, 8) lies inside it and (56, 40) in the white
  // opposite corner.
  EXPECT_LT(GreyAt(bytes, 64, 8, 8), 40);
  EXPECT_GT(GreyAt(bytes, 64, 56, 40), 215);
  std::free(pixels);
}

// With neither flag set, the desktop exists but hands out no reader.
struct MissingCase {
  const char* label;
  bool noDesktop;
  bool noExecutor;
};

// Without a desktop, a reader or an executor Init answers false, and nothing after
// it touches what is missing; Stop twice logs once.
TEST_F(QVDesktopSnapshoterTest, WithoutADesktopOrReaderInitFails) {
  const MissingCase cases[] = {
      {"no desktop", true, false},
      {"no reader", false, false},
      {"no executor", false, true},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The executor stays unregistered for the rest of the test, so this case has to be the last
    // row.
    if (c.noExecutor && registered_) {
      DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &gui_);
      registered_ = false;
    }
    LogCapture log(talk_base::LS_INFO, true);
    DesktopMaker maker = c.noDesktop ? DesktopMaker([]() -> Desktop* { return nullptr; })
                                     : Maker(TestDesktop::Reader::kNone);
    QVDesktopSnapshoter snapshoter(maker);
    EXPECT_FALSE(snapshoter.Init());
    snapshoter.Start();
    // Neither null nor zero at the start, so the checks below prove that a failed Snapshot clears
    // both outputs. The address is a mere marker and must never be read or freed.
    void* pixels = reinterpret_cast<void*>(0x1);
    uint32_t length = 7;
    QVSRect rect{0, 0, 320, 200};
    EXPECT_FALSE(snapshoter.Snapshot(&pixels, &length, &rect));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(length, 0u);
    snapshoter.Stop();
    snapshoter.Stop();
    // Stop logs once even though Init failed. The capture is made anew for each row, so the counts
    // do not add up.
    EXPECT_EQ(log.Count("QVDesktopSnapshoter stop!"), 1);
  }
}

TEST_F(QVDesktopSnapshoterTest, StopTwiceStopsTheDesktopOnce) {
  LogCapture log(talk_base::LS_INFO, true);
  QVDesktopSnapshoter snapshoter(Maker(TestDesktop::Reader::kOwn));
  ASSERT_TRUE(snapshoter.Init());
  snapshoter.Start();
  snapshoter.Stop();
  snapshoter.Stop();
  // Here the desktop was really running, and the log line stands for the stop: the second call
  // must return before reaching it and leave the state at Stopped.
  EXPECT_EQ(log.Count("QVDesktopSnapshoter stop!"), 1);
  EXPECT_EQ(snapshoter.GetState(), kQVFeatureState_Stopped);
}

}  // namespace desktop_snapshoter_test
