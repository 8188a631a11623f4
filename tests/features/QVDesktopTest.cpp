// The desktop feature: its negotiation answers, its owner side end to end (the
// screen of the test's Xvfb captured, encoded and sent to the test receiver, whose
// H.264 decodes to that screen; remote input replayed through a recording
// injector), its rebuild, its one exit report and its joiner side's failure
// without a consumer.
#include "features/QVDesktop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "core/QVPropertySheet.h"
#include "domain/ChannelType.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "features/DesktopMac.h"
#include "features/FeatureTestRecords.h"
#include "features/FeatureTestSupport.h"
#include "features/MacDesktopConfiguration.h"
#include "features/QVDesktopConfiguration.h"
#include "media/AudioReader.h"
#include "player/QVDisplayViewManager.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/SocketStream.h"
#include "support/platform/RecordingInputInjector.h"
#include "support/platform/XvfbFixture.h"
#include "support/receiver/TestReceiver.h"

namespace qv_desktop_test {

using qvtest::ControllerBoard;
using qvtest::FeatureStatusLog;
using qvtest::kLongWaitMs;
using qvtest::MeanLuma;
using qvtest::OnThread;
using qvtest::ScopedGuiWorker;
using qvtest::PostValue;
using qvtest::RecordBytes;
using qvtest::Send;
using qvtest::LogCapture;
using qvtest::SocketStream;
using qvtest::TestReceiver;
using qvtest::X11TestClient;

struct ChannelCase {
  uint32_t options;
  bool audioOff;
  uint32_t expected;
};

TEST(QVDesktopTest, NegotiationAnswers) {
  LogCapture log(talk_base::LS_INFO, true);
  const ChannelCase cases[] = {
      {0x0, true, 0x881}, {0x0, false, 0x883}, {0x1, true, 0x885}, {0x1, false, 0x887}};
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.expected);
    QVDesktop feature;
    feature.SetOptions(c.options);
    if (c.audioOff) feature.GetFeatureBulletinBoard()->Audio = false;
    uint32_t mask = 0;
    feature.GetChannelTypes(&mask);
    EXPECT_EQ(mask, c.expected);
  }
  ControllerBoard board;
  QVDesktop feature;
  feature.SetBulletinBoard(&board.player);
  EXPECT_EQ(feature.GetSupportedOptions(), 311u);
  EXPECT_EQ(feature.GetDefaultOptions(), 2u);
  EXPECT_TRUE(feature.IsPublished());
  // Display-mode bits 0 set no display property; mode 2, view 3 set both.
  feature.SetOptions(0x30);
  QVObj value;
  EXPECT_FALSE(board.sheet.GetProperty(QV_Display_Mode, value));
  EXPECT_EQ(feature.GetServiceChannelFlags(), 0x3000000u);
  feature.SetOptions((2u << 16) | (3u << 20));
  ASSERT_TRUE(board.sheet.GetProperty(QV_Display_Mode, value));
  EXPECT_EQ(value.ToUInt32(), 2u);
  ASSERT_TRUE(board.sheet.GetProperty(QV_Display_DisplayViewID, value));
  EXPECT_EQ(value.ToUInt32(), 3u);
  EXPECT_TRUE(log.Contains("Feature DT, displayMode:2, displayViewID:3"));
  // Options never clear a flag.
  EXPECT_TRUE(feature.GetFeatureBulletinBoard()->LipSync);
  EXPECT_TRUE(feature.GetFeatureBulletinBoard()->Audio);
  EXPECT_TRUE(feature.SetServiceProvider("Other", &board));
  // Without a running pipeline nothing is rebuilt.
  EXPECT_FALSE(feature.Reconstruct());
  // The configuration's requirement, or the sheet's.
  ControllerBoard mjpeg;
  mjpeg.sheet.SetProperty(QV_Feature_Requirement, QVObj(uint32_t{4}));
  QVDesktop other;
  other.SetBulletinBoard(&mjpeg.player);
  EXPECT_EQ(other.GetRequirement(), 4);
}

// An owner side without a GUI executor cannot init; a joiner side without a
// consumer fails and keeps no platform desktop.
TEST(QVDesktopTest, InitsThatCannotRun) {
  LogCapture log(talk_base::LS_INFO, true);
  talk_base::Thread owner;
  QVDesktop hoster;
  EXPECT_FALSE(hoster.Init(&owner, true));
  QVDesktop joiner;
  EXPECT_FALSE(joiner.Init(&owner, false));
  EXPECT_EQ(joiner.GetDesktop(), nullptr);
  EXPECT_EQ(joiner.GetStreamer(), nullptr);
  EXPECT_EQ(joiner.GetState(), kQVFeatureState_Created);
  // Stop after a failed init skips the streamer; a second Stop only logs.
  joiner.Stop();
  joiner.Stop();
  EXPECT_EQ(log.Count("Enter QVDesktop Stop!!!"), 2);
  EXPECT_EQ(log.Count("Feature DT exited!"), 1);
}

// A joiner side whose display view cannot be had fails and keeps no desktop.
TEST(QVDesktopTest, TheJoinerSideNeedsItsDisplayView) {
  LogCapture log(talk_base::LS_INFO, true);
  QVDisplayViewManager pool;  // no controller: every mode change is refused
  ControllerBoard board;
  talk_base::Thread owner;
  QVDesktop feature;
  feature.SetBulletinBoard(&board.player);
  feature.SetOptions((2u << 16) | (1u << 20));
  EXPECT_FALSE(feature.Init(&owner, false));
  EXPECT_TRUE(log.Contains("Change display mode failed!!!"));
  EXPECT_EQ(feature.GetDesktop(), nullptr);
}

TEST(QVDesktopTest, ExitIsReportedOnceOnTheOwnerThread) {
  LogCapture log(talk_base::LS_INFO, true);
  talk_base::Thread owner;
  ASSERT_TRUE(owner.Start());
  {
    QVDesktop feature;
    FeatureStatusLog states;
    states.Attach(&feature);
    feature.Reinit(&owner, false);  // fails (no consumer) but keeps the owner thread
    feature.OnExitSignal(nullptr, 1005);
    feature.OnExitSignal(nullptr, kQVFeatureState_Exit);
    feature.OnExitSignal(nullptr, kQVFeatureState_Exit);
    ASSERT_TRUE(states.WaitFor(kQVFeatureState_Exit));
    // Both posts are handled before this call runs.
    ASSERT_TRUE(OnThread(&owner).Drain());
    EXPECT_EQ(states.States(), std::vector<int>{kQVFeatureState_Exit});
    EXPECT_EQ(log.Count("QVDesktop got exit signal"), 2);
  }
  owner.Stop();
}

class QVDesktopXvfbTest : public qvtest::XvfbFixture {
 protected:
  QVDesktop::DesktopMaker Maker() {
    return [this]() -> Desktop* {
      DesktopMacPlatform p;
      p.display = platform();
      p.injector = [this] {
        auto made = std::make_unique<qvtest::RecordingInputInjector>();
        injector_ = made.get();
        return made;
      };
      p.audio_reader = [] { return std::unique_ptr<AudioReader>(); };
      return new DesktopMac(std::move(p));
    };
  }

  LogCapture log_{talk_base::LS_INFO, true};
  qvtest::RecordingInputInjector* injector_ = nullptr;
};

TEST_F(QVDesktopXvfbTest, PresetResolutionFollowsTheSharedDisplay) {
  QVDesktop feature(Maker());
  // Made: the constructor's query gave the main display's size.
  EXPECT_EQ(feature.GetFeatureBulletinBoard()->ResolutionWidth, 3840u);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(feature.GetPresetResolution(true, &width, &height));
  EXPECT_EQ(width, 3840);
  EXPECT_EQ(height, 2160);
  PostValue(QV_Desktop_Extended, QVObj(true));
  width = 0;
  height = 0;
  EXPECT_TRUE(feature.GetPresetResolution(true, &width, &height));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  width = 1280;
  height = 720;
  EXPECT_FALSE(feature.GetPresetResolution(false, &width, &height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  PostValue(QV_Desktop_Extended, QVObj(false));
}

TEST_F(QVDesktopXvfbTest, TheOwnerSideSendsTheScreenAndReplaysRemoteInput) {
  // A white screen with a black top-left quadrant.
  ASSERT_TRUE(client().PaintQuadrantScreen());

  // The controller's channels on socketpairs, the receiver at the far ends.
  qvtest::SocketPairChannels channels;
  TestReceiver::Streams streams;
  streams.slices[0] = channels.Pair(CT_VIDEO_SLICE_0);
  streams.pace = channels.Pair(CT_PACE_CONTROL);
  SocketStream* input = static_cast<SocketStream*>(channels.Pair(CT_REMOTE_INPUT));
  TestReceiver::Options options;
  options.initialCredits = 1;
  options.creditPerFrame = true;
  TestReceiver receiver(streams, options);

  ScopedGuiWorker gui;
  talk_base::Thread owner;
  ASSERT_TRUE(owner.Start());
  ControllerBoard board;
  OnThread on(&owner);
  {
    QVDesktop feature(Maker());
    FeatureStatusLog states;
    states.Attach(&feature);
    feature.SetBulletinBoard(&board.player);
    feature.SetOptions(kQVFeatureOption_PeerHIDControl | kQVFeatureOption_LipSync);
    feature.SetStreamHub(channels.hub());
    ASSERT_TRUE(on.Run([&] { return feature.Init(&owner, true); }));
    EXPECT_EQ(feature.GetState(), kQVFeatureState_Created);
    EXPECT_TRUE(log_.Contains("Get audio reader failed!!!"));
    EXPECT_EQ(feature.GetFeatureBulletinBoard()->ResolutionWidth, 800u);
    // The board was withdrawn after the build.
    EXPECT_EQ(on.Run([] {
      return DefaultFacilityRegistry()->GetThreadObject(kQVFeatureBulletinBoardObjectName);
    }), nullptr);
    receiver.Start();
    ASSERT_TRUE(on.Run([&] { return feature.Start(); }));
    EXPECT_TRUE(feature.IsActive());
    ASSERT_TRUE(receiver.WaitForPackets(0, 4, kLongWaitMs));

    // The peer's pointer lands on the shared display.
    ASSERT_TRUE(Send(input, RecordBytes(1, 0, 0, 100, 50)));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return injector_ != nullptr && !injector_->Calls().empty(); }));
    EXPECT_EQ(injector_->Calls().front(), "move 100 50 moved");

    // Suspend and Resume report without changing the state.
    on.Run([&] {
      feature.Suspend();
      feature.Resume();
    });
    EXPECT_EQ(feature.GetState(), kQVFeatureState_Running);

    // A rebuild that keeps the platform desktop.
    on.Run([&] { feature.Stop(); });
    EXPECT_EQ(feature.GetState(), kQVFeatureState_Stopped);
    Desktop* kept = feature.GetDesktop();
    PostValue(QV_Desktop_Reconstruct, QVObj(false));
    const bool rebuilt = on.Run([&] { return feature.Reinit(&owner, true); });
    PostValue(QV_Desktop_Reconstruct, QVObj(true));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(feature.GetDesktop(), kept);
    EXPECT_EQ(feature.GetState(), kQVFeatureState_Running);
    on.Run([&] { feature.Stop(); });
    EXPECT_EQ(states.States(),
              (std::vector<int>{kQVFeatureState_Running, kQVFeatureState_Suspended,
                                kQVFeatureState_Running, kQVFeatureState_Stopped,
                                kQVFeatureState_Running, kQVFeatureState_Stopped}));
  }
  receiver.Stop();
  owner.Stop();
  EXPECT_EQ(receiver.Failure(), "");
  std::string problems;
  const std::vector<qvtest::DecodedLuma> pictures = receiver.Decode(1, &problems);
  EXPECT_EQ(problems, "");
  ASSERT_FALSE(pictures.empty());
  const qvtest::DecodedLuma& last = pictures.back();
  ASSERT_EQ(last.width, 800);
  ASSERT_EQ(last.height, 600);
  // Away from the edges: dark top left, light elsewhere.
  EXPECT_LT(MeanLuma(last, 40, 40, 320, 220), 40);
  EXPECT_GT(MeanLuma(last, 440, 40, 320, 220), 200);
  EXPECT_GT(MeanLuma(last, 40, 340, 320, 220), 200);
}

}  // namespace qv_desktop_test
