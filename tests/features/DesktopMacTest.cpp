// The platform desktop against the test's Xvfb: the display it chooses by the
// configuration, the screen reader it makes and keeps following reconfigurations,
// the remote input it replays from the hub's channel (through a recording
// injector), the renderer it places into the feature's display view, the
// resolution it reports, adjusts and restores, and its factory.
#include "features/DesktopMac.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "core/QVPropertySheet.h"
#include "domain/ChannelType.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "features/FeatureTestRecords.h"
#include "features/HIDEvent.h"
#include "features/HIDInputHandlerMac.h"
#include "features/MacDesktopConfiguration.h"
#include "features/MacDisplayController.h"
#include "features/QVHIDEventProcessor.h"
#include "features/ScreenFrameBufferList.h"
#include "media/AudioReader.h"
#include "media/MacDisplayView.h"
#include "media/RenderHostView.h"
#include "media/VideoStreamProducerConfiguration.h"
#include "player/QVDisplayViewManager.h"
#include "player/QVFeatureBulletinBoard.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/platform/RecordingInputInjector.h"
#include "support/platform/XvfbFixture.h"

namespace desktop_mac_test {

using qvtest::kLongWaitMs;
using qvtest::PostValue;
using qvtest::RecordBytes;
using qvtest::Send;
using qvtest::LogCapture;
using qvtest::SocketStream;
using qvtest::X11TestClient;

// The desktop's keys for a scope; the defaults again after.
class ScopedDesktopConfig {
 public:
  // The tests declare this before the desktop, so the desktop finds the values when it is built
  // and is gone before they are reset.
  ScopedDesktopConfig(bool extended, bool mirrorMain, bool autoAdjust = false) {
    PostValue(QV_Desktop_Extended, QVObj(extended));
    PostValue(QV_Desktop_MirrorMain, QVObj(mirrorMain));
    PostValue(QV_Desktop_Auto_Adjust, QVObj(autoAdjust));
  }
  // The default display view is cleared as well, though the constructor does not set it: a test
  // may have posted the address of a view on its own stack, which must not stay behind for the
  // next test.
  ~ScopedDesktopConfig() {
    PostValue(QV_Desktop_Extended, QVObj(false));
    PostValue(QV_Desktop_MirrorMain, QVObj(true));
    PostValue(QV_Desktop_Auto_Adjust, QVObj(false));
    PostValue(kQVDisplayDefaultDisplayView, QVObj(static_cast<void*>(nullptr)));
  }
};

// Publishes a feature board on this thread for a scope, as a feature does while it
// builds; its player board has a property sheet.
class ScopedFeatureBoard {
 public:
  // The sheet and the player board are linked in before the board is published, so whoever looks
  // it up on this thread finds it complete. The registry gets a plain address; the board stays
  // owned here.
  ScopedFeatureBoard() {
    player_.m_PropertySheet = &sheet_;
    board_.PlayerBoard = &player_;
    DefaultFacilityRegistry()->SetThreadObject(kQVFeatureBulletinBoardObjectName, &board_);
  }
  // The destructor's body runs before the members are destroyed, so the registry gives up the
  // address while the board still exists.
  ~ScopedFeatureBoard() {
    DefaultFacilityRegistry()->RemoveThreadObject(kQVFeatureBulletinBoardObjectName);
  }
  QVPropertySheet& sheet() { return sheet_; }

 private:
  QVPropertySheet sheet_;
  QVPlayerBulletinBoard player_;
  QVFeatureBulletinBoard board_;
};

// The (display, flags) reports of a controller's resolution signal.
class ResolutionLog : public sigslot::has_slots<> {
 public:
  void Attach(MacDisplayController* controller) {
    controller->SignalResolution.connect(sigc::mem_fun(*this, &ResolutionLog::On));
  }
  // Searches the reports gathered so far as well as new ones, so a report that came before the
  // call counts. One bit in common with |flag| is enough. Reports are not consumed: the same one
  // satisfies a later call too. Gives false after kLongWaitMs.
  bool WaitFor(uint32_t display, uint32_t flag) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [&] {
      for (const auto& r : reports_) {
        if (r.first == display && (r.second & flag) != 0) return true;
      }
      return false;
    });
  }

 private:
  // Appends under the mutex that the waiting predicate holds, so a report cannot slip in between
  // its check and its sleep.
  void On(unsigned int display, unsigned int flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.emplace_back(display, flags);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<uint32_t, uint32_t>> reports_;  // guarded by mutex_
};

// Does nothing but succeed, for a test that cares only about how often a reader is made and which
// one is returned.
class FakeAudioReader : public AudioReader {
 public:
  bool init() override { return true; }
  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}
};

// Builds desktops over the fixture's Xvfb. The tests change the server through client() and read
// back through displays() what a desktop has done to it.
class DesktopMacTest : public qvtest::XvfbFixture {
 protected:
  // The injector's factory keeps a plain pointer in injector_ and hands the ownership to the
  // desktop. It captures the fixture, and a further desktop that makes its own injector replaces
  // the pointer.
  DesktopMacPlatform Platform() {
    DesktopMacPlatform p;
    p.display = platform();
    p.injector = [this] {
      auto made = std::make_unique<qvtest::RecordingInputInjector>();
      injector_ = made.get();
      return made;
    };
    return p;
  }
  uint32_t MonA() { return client().MonitorId("MON-A"); }
  uint32_t MonB() { return client().MonitorId("MON-B"); }
  // A failed read is recorded without ending the test, and the mode returned is then the default
  // one.
  DisplayMode Current(uint32_t display) {
    DisplayMode mode;
    EXPECT_TRUE(displays().CurrentMode(display, &mode));
    return mode;
  }

  LogCapture log_{talk_base::LS_INFO, true};
  // Not owned. Null until a desktop calls the factory, and valid only as long as that desktop
  // lives.
  qvtest::RecordingInputInjector* injector_ = nullptr;
};

// One configuration with the monitor layout it meets, the display that must be chosen and the log
// line of the choice.
struct ChoiceCase {
  const char* label;
  bool twoMonitors;
  bool extended;
  bool mirrorMain;
  // 'A' MON-A, 'B' MON-B, 'O' the output's own monitor (the plain server).
  char expected;
  // Names the mode asked for, which stays the same when a single display leaves no second one to
  // use.
  const char* line;
};

// Extended mode wins over mirrorMain: the second row sets both and expects MON-B. With one
// display, the two modes that want a second one fall back to the display there is.
TEST_F(DesktopMacTest, TheSharedDisplayFollowsTheConfiguration) {
  const ChoiceCase cases[] = {
      {"mirror main", true, false, true, 'A', "Mirror Main Display"},
      {"extended", true, true, true, 'B', "Extend Mode Enabled"},
      {"mirror extend", true, false, false, 'B', "Mirror Extend Display"},
      {"mirror extend, one display", false, false, false, 'O', "Mirror Extend Display"},
      {"extended, one display", false, true, false, 'O', "Extend Mode Enabled"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the monitors of the row before, so that the one-display rows really have one display.
    client().Reset();
    if (c.twoMonitors) client().AddMonitors();
    // The id is looked up only after the row's layout is in place, since MON-A and MON-B exist
    // only once they are added.
    const uint32_t expected = c.expected == 'A'   ? MonA()
                              : c.expected == 'B' ? MonB()
                                                  : client().OutputMonitorId();
    ScopedDesktopConfig config(c.extended, c.mirrorMain);
    DesktopMac desktop(Platform());
    ASSERT_TRUE(desktop.Init(true));
    ASSERT_NE(desktop.MacController(), nullptr);
    EXPECT_EQ(desktop.MacController()->DisplayID(), expected);
    EXPECT_TRUE(log_.Contains(c.line));
    // The remote input maps onto the same display.
    EXPECT_EQ(desktop.HIDHandler()->GetDisplays()->ChosenDisplay(), expected);
    // So does the reader, which sizes itself to it.
    VideoFrameReader* reader = desktop.GetVideoFrameReader();
    ASSERT_NE(reader, nullptr);
    // The reader is made on the first request; later requests return the same object.
    EXPECT_EQ(reader, desktop.GetVideoFrameReader());
    EXPECT_EQ(reader, desktop.GetCurrentFrameReader());
    DisplayRect bounds;
    ASSERT_TRUE(displays().Bounds(expected, &bounds));
    const QVSRect size = reader->GetFrameSize();
    EXPECT_EQ(size.width, bounds.width);
    EXPECT_EQ(size.height, bounds.height);
    int32_t width = 0;
    int32_t height = 0;
    desktop.MacController()->GetDisplaySize(0, &width, &height);
    EXPECT_EQ(width, bounds.width);
    EXPECT_EQ(height, bounds.height);
  }
}

// The owner side as the feature drives it: the reader captures the second display,
// and the peer's records on the remote-input channel move the pointer there.
TEST_F(DesktopMacTest, TheOwnerSideCapturesTheSharedDisplayAndReplaysRemoteInput) {
  client().AddMonitors();
  // The two monitors get different patterns, so a frame taken from the wrong one shows up as
  // mismatches.
  client().PaintPattern(X11TestClient::kMonitorA, 0);
  client().PaintPattern(X11TestClient::kMonitorB, 1);
  ScopedDesktopConfig config(false, false);
  // The first end serves as the hub's channel and the second plays the peer. The hub is given a
  // plain pointer, so the pair is declared before it and outlives both hub and desktop.
  SocketStream::Pair pair = SocketStream::CreateSocketPair();
  ASSERT_NE(pair.first, nullptr);
  qvtest::MapStreamHub hub;
  ASSERT_TRUE(hub.AddStream(CT_REMOTE_INPUT, pair.first.get()));

  {
    ScopedFeatureBoard board;
    DesktopMac desktop(Platform());
    // False selects the owner side, which replays remote input; the joiner test passes true and
    // its channel is left unread.
    ASSERT_TRUE(desktop.Init(false));
    // Here the hub arrives after Init, while other tests attach it before. Either order works as
    // long as it comes before Start.
    desktop.AttachTransport(&hub);
    VideoFrameReader* reader = desktop.GetVideoFrameReader();
    ASSERT_NE(reader, nullptr);
    auto* list = static_cast<ScreenFrameBufferList*>(reader->GetFrameBufferList());
    const QVSRect full{0, 0, 1920, 1080};
    // The frame's origin is (0, 0) although the display starts at x 1920: frame rectangles are
    // relative to the display, not to the root.
    ASSERT_EQ(reader->GetFrameSize(), full);
    // The list needs its buffers before Buffer(0) can be used as the target of a capture.
    ASSERT_TRUE(list->Allocate(2, full, full));
    ScreenFrameBuffer* buffer = list->Buffer(0);
    ASSERT_TRUE(reader->CaptureFrameToFrameBuffer(buffer, full, full, full));
    const auto pixels = buffer->GetPixelBuffer();
    // The picture of MON-B, whose root area starts at x 1920.
    EXPECT_EQ(X11TestClient::CountPatternMismatches(pixels.data, pixels.bytesPerRow, 1920, 1080,
                                                    1920, 0, X11TestClient::kMonitorB, 1),
              0);

    ASSERT_TRUE(desktop.Start());
    // Stops the test here if Start made no injector, because the wait below dereferences the
    // pointer.
    ASSERT_NE(injector_, nullptr);
    ASSERT_TRUE(Send(pair.second.get(), RecordBytes(1, 0, 0, 100, 50)));
    // The record is replayed some time after Send returns, so the test polls for the first call.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !injector_->Calls().empty(); }));
    // The peer's position is relative to the shared display. MON-B's left edge is added to it,
    // 1920 + 100 = 2020, and y stays 50.
    EXPECT_EQ(injector_->Calls().front(), "move 2020 50 moved");
    EXPECT_TRUE(log_.Contains("Start receive HID event!"));
    ASSERT_TRUE(desktop.Stop());
    EXPECT_TRUE(log_.Contains("Deinit: UnRegister DisplayReconfigured!!!"));
    EXPECT_TRUE(desktop.Stop());  // twice is fine
  }
  // The controller asked the producer for the row-pitch filter.
  EXPECT_EQ(std::string(VideoStreamProducerConfiguration::Instance()
                            ->GetProperty(QV_VSP_VSPFilter_Name)
                            .ToCString()),
            "VSP_Filter_IPPPitch");
  // The producer configuration is shared by the process and keeps the filter after the desktop is
  // gone, so it is set back for the tests that follow.
  PostValue(QV_VSP_VSPFilter_Name, QVObj("VSP_Filter_IPP"));
}

// The joiner side never reads the remote-input channel: its bytes stay there.
TEST_F(DesktopMacTest, TheJoinerSideStartsNoRemoteInput) {
  ScopedDesktopConfig config(false, true);
  SocketStream::Pair pair = SocketStream::CreateSocketPair();
  qvtest::MapStreamHub hub;
  ASSERT_TRUE(hub.AddStream(CT_REMOTE_INPUT, pair.first.get()));
  DesktopMac desktop(Platform());
  desktop.AttachTransport(&hub);  // before Init: kept for the processor Init makes
  ASSERT_TRUE(desktop.Init(true));
  ASSERT_TRUE(desktop.Start());
  // Takes both ends of the pair: what the peer sends must still be there to read at the hub's end,
  // after Start has had its chance to take it.
  EXPECT_TRUE(qvtest::RecordReachesTheChannel(pair.second.get(), pair.first.get()));
  ASSERT_TRUE(desktop.Stop());
  EXPECT_EQ(log_.Count("Start receive HID event!"), 0);
  EXPECT_EQ(desktop.GetAudioRender(), nullptr);
}

// Over the owner side's usual order the hub comes before Init and the reader runs.
TEST_F(DesktopMacTest, AHubAttachedBeforeInitFeedsTheRemoteInput) {
  ScopedDesktopConfig config(false, true);
  SocketStream::Pair pair = SocketStream::CreateSocketPair();
  qvtest::MapStreamHub hub;
  ASSERT_TRUE(hub.AddStream(CT_REMOTE_INPUT, pair.first.get()));
  DesktopMac desktop(Platform());
  desktop.AttachTransport(&hub);
  ASSERT_TRUE(desktop.Init(false));
  ASSERT_TRUE(desktop.Start());
  ASSERT_TRUE(Send(pair.second.get(), RecordBytes(2, 8, 30, 0, 0)));
  // A call can arrive only if the hub, attached before there was a processor, was handed on by
  // Init.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return !injector_->Calls().empty(); }));
  EXPECT_EQ(injector_->Calls().front(), "key 0 down 0");
  desktop.Stop();
}

TEST_F(DesktopMacTest, TheReaderFollowsAModeChangeOfTheSharedDisplay) {
  client().AddModes();
  const uint32_t screen = client().OutputMonitorId();
  ScopedDesktopConfig config(false, true);
  DesktopMac desktop(Platform());
  ASSERT_TRUE(desktop.Init(false));
  VideoFrameReader* reader = desktop.GetVideoFrameReader();
  ASSERT_NE(reader, nullptr);
  ResolutionLog reports;
  // Attached before the mode is changed, so the report cannot be missed.
  reports.Attach(desktop.MacController());
  ASSERT_TRUE(client().SetOutputSize(1280, 720));
  ASSERT_TRUE(reports.WaitFor(screen, kDisplaySetModeFlag));
  // Read only after the report, because the change reaches the desktop asynchronously and the old
  // size could still be seen before it.
  const QVSRect size = reader->GetFrameSize();
  EXPECT_EQ(size.width, 1280);
  EXPECT_EQ(size.height, 720);
  EXPECT_TRUE(log_.Contains("Resolution changed"));
  desktop.Stop();
  // Stopped: no further forwards (the callback is gone).
  ASSERT_TRUE(client().SetOutputSize(3840, 2160));
}

TEST_F(DesktopMacTest, TheRendererGoesIntoTheBoardsViewOrElseTheDefaultOne) {
  ScopedDesktopConfig config(false, true);
  // Both views are declared outside the blocks, so they outlive the desktops that put renderers
  // into them and can be examined afterwards.
  RenderHostView fallback(QVSRect{0, 0, 640, 360});
  RenderHostView named(QVSRect{0, 0, 1280, 720});
  PostValue(kQVDisplayDefaultDisplayView, QVObj(static_cast<void*>(&fallback)));
  {
    // This board's sheet names no view, which leaves the posted default as the only choice.
    ScopedFeatureBoard board;
    DesktopMac desktop(Platform());
    ASSERT_TRUE(desktop.Init(true));
    VideoFrameRender* render = desktop.GetVideoRender();
    ASSERT_NE(render, nullptr);
    // A second request returns the same renderer, and so adds no second subview to the host.
    EXPECT_EQ(render, desktop.GetVideoRender());
    EXPECT_EQ(desktop.MacController()->DisplayView(), &fallback);
    ASSERT_NE(desktop.MacController()->RenderView(), nullptr);
    EXPECT_EQ(fallback.Subviews(),
              std::vector<MacDisplayView*>{desktop.MacController()->RenderView()});
    desktop.Stop();
  }
  {
    ScopedFeatureBoard board;
    // The view on the board's sheet comes before the default one, which is still posted at this
    // point.
    board.sheet().SetProperty(QV_Display_DisplayView, QVObj(static_cast<void*>(&named)));
    DesktopMac desktop(Platform());
    ASSERT_TRUE(desktop.Init(true));
    ASSERT_NE(desktop.GetVideoRender(), nullptr);
    EXPECT_EQ(desktop.MacController()->DisplayView(), &named);
    EXPECT_EQ(named.Subviews().size(), 1u);
  }
  // The renderers are gone with their desktops, and their views with them.
  EXPECT_TRUE(fallback.Subviews().empty());
  EXPECT_TRUE(named.Subviews().empty());
}

TEST_F(DesktopMacTest, QueriesReportTheSharedDisplaysPixels) {
  client().AddMonitors();
  {
    ScopedDesktopConfig config(false, false);
    DesktopMac desktop(Platform());
    QVSRect rect{1, 2, 3, 4};
    // A query is answered without Init. Its rectangle is in root coordinates, so MON-B gives x
    // 1920, unlike the reader's frame size, which starts at 0. The odd starting values make an
    // untouched rectangle visible.
    desktop.Query("Resolution", &rect, false);
    EXPECT_EQ(rect, (QVSRect{1920, 0, 1920, 1080}));
    QVSRect preset{0, 0, 0, 0};
    desktop.Query("PresetResolution", &preset, true);
    EXPECT_EQ(preset, (QVSRect{1920, 0, 1920, 1080}));
    // Other names change nothing.
    QVSRect other{1, 2, 3, 4};
    desktop.Query("Other", &other, false);
    EXPECT_EQ(other, (QVSRect{1, 2, 3, 4}));
  }
  {
    // Extended: the preset query leaves the rectangle as it came.
    ScopedDesktopConfig config(true, true);
    DesktopMac desktop(Platform());
    QVSRect preset{10, 20, 30, 40};
    desktop.Query("PresetResolution", &preset, true);
    EXPECT_EQ(preset, (QVSRect{10, 20, 30, 40}));
  }
}

TEST_F(DesktopMacTest, AutoAdjustSwitchesToThePresetUntilStop) {
  client().AddModes();
  const uint32_t screen = client().OutputMonitorId();
  ScopedDesktopConfig config(false, true, true);
  DesktopMac desktop(Platform());
  QVSRect rect;
  // With auto-adjust on, the query itself switches the display, even before Init, and then reports
  // the new size.
  desktop.Query("Resolution", &rect, true);
  // Index 11 (the default) is 800 × 600.
  EXPECT_EQ(rect, (QVSRect{0, 0, 800, 600}));
  EXPECT_EQ(Current(screen).width, 800);
  EXPECT_TRUE(desktop.Preset().set);
  ASSERT_TRUE(desktop.Init(false));
  ASSERT_TRUE(desktop.Start());
  ASSERT_TRUE(desktop.Stop());
  EXPECT_TRUE(log_.Contains("Restore back to original main display resolution"));
  // Stop already puts the original mode back, while the desktop still exists.
  EXPECT_EQ(Current(screen).width, 3840);
  EXPECT_EQ(Current(screen).height, 2160);
}

TEST_F(DesktopMacTest, WithoutAutoAdjustTheUpperBoundHoldsAndStopChangesNothing) {
  client().AddModes();
  const uint32_t screen = client().OutputMonitorId();
  ScopedDesktopConfig config(false, true, false);
  {
    DesktopMac desktop(Platform());
    QVSRect rect;
    desktop.Query("Resolution", &rect, true);
    // The display's 3840 × 2160 is above the bound of 1920 × 1080, so the query changes the mode
    // even with auto-adjust off.
    EXPECT_EQ(rect, (QVSRect{0, 0, 1920, 1080}));
    ASSERT_TRUE(desktop.Init(false));
    ASSERT_TRUE(desktop.Stop());
    EXPECT_FALSE(log_.Contains("Restore back"));
    // Stop leaves the bounded mode in place; the restore waits for the end of this block, where
    // the desktop is destroyed.
    EXPECT_EQ(Current(screen).width, 1920);
  }
  // A desktop over a platform of its own puts its displays back when it goes.
  EXPECT_EQ(Current(screen).width, 3840);
}

TEST_F(DesktopMacTest, TheSoundReaderIsMadeOnce) {
  DesktopMacPlatform p = Platform();
  int made = 0;
  // The counter is captured by reference and declared before the desktop, so it outlives the
  // factory that the desktop keeps.
  p.audio_reader = [&made] {
    ++made;
    return std::make_unique<FakeAudioReader>();
  };
  DesktopMac desktop(std::move(p));
  AudioReader* reader = desktop.GetAudioReader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(desktop.GetAudioReader(), reader);
  // The count shows directly that the factory ran once for the two requests.
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(log_.Contains("Create facility used by Mac Desktop"));
}

// The factory's desktop runs on the process's own platform, which in a test
// process is none (DISPLAY is unset): it still answers, without a reader.
TEST(DesktopMacFactoryTest, IdNineteenMakesAMacDesktopOverTheProcesssPlatform) {
  LogCapture log(talk_base::LS_INFO, true);
  // The expectations below hold only without a display, so a set DISPLAY ends the test before a
  // desktop is made.
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  std::unique_ptr<Desktop> by_id(
      static_cast<Desktop*>(DefaultFacilityRegistry()->CreateFacility(kDesktopFacilityId)));
  // Checks the concrete type behind the interface; the id and the name must lead to the same
  // class.
  ASSERT_NE(dynamic_cast<DesktopMac*>(by_id.get()), nullptr);
  std::unique_ptr<Desktop> by_name(
      static_cast<Desktop*>(DefaultFacilityRegistry()->CreateFacility(kDesktopMacName)));
  ASSERT_NE(dynamic_cast<DesktopMac*>(by_name.get()), nullptr);

  Desktop& desktop = *by_id;
  QVSRect rect{1, 2, 3, 4};
  desktop.Query("Resolution", &rect, false);
  // With no display to ask, the query leaves the rectangle as it came.
  EXPECT_EQ(rect, (QVSRect{1, 2, 3, 4}));
  ASSERT_TRUE(desktop.Init(false));
  // Having no reader is not an error: Init before this and Start and Stop after it still succeed.
  EXPECT_EQ(desktop.GetVideoFrameReader(), nullptr);
  EXPECT_EQ(desktop.GetCurrentFrameReader(), nullptr);
  EXPECT_EQ(desktop.GetAudioRender(), nullptr);
  EXPECT_FALSE(desktop.GetDesktopFlag());
  EXPECT_EQ(desktop.GetDesktopParam1(), 0);
  EXPECT_EQ(desktop.GetDesktopParam2(), 0);
  EXPECT_TRUE(desktop.Start());
  EXPECT_TRUE(desktop.Stop());
  EXPECT_TRUE(desktop.SetReconstructMark(true));
  // The flag reads as the opposite of the mark: marking true gives false. It is static and so
  // shared by all desktops, and the second call leaves it true for later tests.
  EXPECT_FALSE(DesktopMac::ReconstructFlag());
  EXPECT_TRUE(desktop.SetReconstructMark(false));
  EXPECT_TRUE(DesktopMac::ReconstructFlag());
}

}  // namespace desktop_mac_test
