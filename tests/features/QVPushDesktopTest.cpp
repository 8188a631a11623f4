// The push-desktop feature: its negotiation answers and factory; its capturing
// side end to end (the test's Xvfb screen captured and sent to the test receiver,
// whose H.264 decodes to that screen), its rebuilds and quiet stops; its
// displaying side with the recording consumer and a view of the display-view
// pool: the hub, the renderer and the owner thread reach the consumer, a consumer
// that cannot start ends the feature once, and every path leaves nothing behind.
#include "features/QVPushDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "core/QVPropertySheet.h"
#include "domain/ChannelType.h"
#include "features/DesktopMac.h"
#include "features/FeatureTestRecords.h"
#include "features/FeatureTestSupport.h"
#include "features/QVDesktop.h"
#include "features/QVPushDesktopConfiguration.h"
#include "media/AudioReader.h"
#include "media/RenderHostView.h"
#include "player/QVDisplayViewManager.h"
#include "player/QVGUIDisplayViewController.h"
#include "player/QVPlayerFeatureFactory.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/platform/RecordingInputInjector.h"
#include "support/platform/XvfbFixture.h"
#include "support/receiver/RecordingConsumer.h"
#include "support/receiver/TestReceiver.h"

namespace qv_push_desktop_test {

using qvtest::ControllerBoard;
using qvtest::FeatureStatusLog;
using qvtest::kLongWaitMs;
using qvtest::LogCapture;
using qvtest::MeanLuma;
using qvtest::OnThread;
using qvtest::PostValue;
using qvtest::ScopedGuiWorker;
using qvtest::ScopedRecordingConsumer;
using qvtest::TestReceiver;

// A pipeline (re)build opens the desktop and the encoder before its first packet;
// sanitized on a loaded machine that can take well over the usual wait.
constexpr int kPipelineMs = 30000;

struct MaskCase {
  uint32_t options;
  bool audio;
  uint32_t expected;
};

TEST(QVPushDesktopTest, NegotiationAnswersAndFactory) {
  LogCapture log(talk_base::LS_INFO, true);
  const MaskCase cases[] = {
      {0x0, false, 2177}, {0x0, true, 2179}, {0x1, false, 2181}, {0x1, true, 2183}};
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.expected);
    QVPushDesktop feature([]() -> Desktop* { return nullptr; });
    feature.SetOptions(c.options);
    feature.GetFeatureBulletinBoard()->Audio = c.audio;
    uint32_t mask = 0;
    feature.GetChannelTypes(&mask);
    EXPECT_EQ(mask, c.expected);
  }

  ControllerBoard board;
  QVPushDesktop feature([]() -> Desktop* { return nullptr; });
  feature.SetBulletinBoard(&board.player);
  EXPECT_EQ(feature.GetSupportedOptions(), 823u);
  EXPECT_EQ(feature.GetDefaultOptions(), 2u);
  EXPECT_TRUE(feature.IsPublished());
  EXPECT_FALSE(feature.IsRunning());
  // Display-mode bits 0 set no display property; mode 2, view 3 set both, quietly.
  feature.SetOptions(0x30);
  EXPECT_EQ(feature.GetServiceChannelFlags(), 0x3000000u);
  QVObj value;
  EXPECT_FALSE(board.sheet.GetProperty(QV_Display_Mode, value));
  feature.SetOptions((2u << 16) | (3u << 20));
  ASSERT_TRUE(board.sheet.GetProperty(QV_Display_Mode, value));
  EXPECT_EQ(value.ToUInt32(), 2u);
  ASSERT_TRUE(board.sheet.GetProperty(QV_Display_DisplayViewID, value));
  EXPECT_EQ(value.ToUInt32(), 3u);
  EXPECT_FALSE(log.Contains("displayMode:"));
  EXPECT_TRUE(feature.SetServiceProvider("Other", &board));

  // The requirement: the sheet's when it holds one, else the configuration's
  // (which follows the shared key name); not taken at SetBulletinBoard.
  EXPECT_EQ(feature.GetRequirement(), 0);
  PostValue(QV_Feature_Requirement, QVObj(uint32_t{0x2000}));
  EXPECT_EQ(QVPushDesktopConfiguration::Instance()->Requirement(), 0x2000u);
  EXPECT_EQ(feature.GetRequirement(), 0x2000);
  EXPECT_EQ(feature.GetAdoptedRequirement(), 0u);
  board.sheet.SetProperty(QV_Feature_Requirement, QVObj(uint32_t{4}));
  EXPECT_EQ(feature.GetRequirement(), 4);
  PostValue(QV_Feature_Requirement, QVObj(uint32_t{0}));

  // Made by name, type 0; the desktop feature stays the factory's id 0.
  std::unique_ptr<QVPlayerFeature> made(
      QVPlayerFeatureFactory::CreateFeature(kQVFeatureName_PushDesktop));
  ASSERT_NE(dynamic_cast<QVPushDesktop*>(made.get()), nullptr);
  EXPECT_EQ(made->GetName(), kQVFeatureName_PushDesktop);
  EXPECT_EQ(made->GetType(), 0);
  std::unique_ptr<QVPlayerFeature> byCode(
      QVPlayerFeatureFactory::CreateFeatureForCode(kQVFeature_PushDesktop));
  EXPECT_NE(dynamic_cast<QVPushDesktop*>(byCode.get()), nullptr);
  std::unique_ptr<QVPlayerFeature> desktop(QVPlayerFeatureFactory::CreateFeature(0));
  ASSERT_NE(dynamic_cast<QVDesktop*>(desktop.get()), nullptr);
  EXPECT_EQ(desktop->GetName(), kQVFeatureName_Desktop);
}

// Inits that cannot run answer false, whatever an earlier answer was; what a
// failed build left absent is skipped by every later call.
TEST(QVPushDesktopTest, FailedBuildsLeaveNothingAndLaterCallsSkipIt) {
  LogCapture log(talk_base::LS_INFO, true);
  talk_base::Thread owner;
  ASSERT_TRUE(owner.Start());
  {
    QVPushDesktop feature([]() -> Desktop* { return nullptr; });
    FeatureStatusLog states;
    states.Attach(&feature);
    OnThread on(&owner);
    // Displaying side without an executor; capturing side without a desktop.
    EXPECT_FALSE(on.Run([&] { return feature.Init(&owner, true); }));
    EXPECT_TRUE(log.Contains("QVPushDesktop::Init: no single GUIThreadExecutor"));
    EXPECT_EQ(feature.GetState(), kQVFeatureState_Initialised);
    EXPECT_FALSE(on.Run([&] { return feature.Init(&owner, false); }));
    EXPECT_EQ(feature.GetDesktop(), nullptr);
    EXPECT_EQ(feature.GetStreamer(), nullptr);
    // Rebuilds only after a stop.
    EXPECT_FALSE(on.Run([&] { return feature.Reconstruct(); }));
    on.Run([&] {
      feature.Suspend();
      feature.Resume();
      feature.Start();
      feature.Stop();
      feature.Stop();
    });
    EXPECT_EQ(log.Count("Feature PDT exited!"), 1);
    EXPECT_EQ(feature.GetState(), kQVFeatureState_Stopped);
    // A rebuild without a desktop fails and keeps the stopped state.
    EXPECT_FALSE(on.Run([&] { return feature.Reinit(&owner, false); }));
    // Stop emitted nothing.
    EXPECT_EQ(states.States(), (std::vector<int>{kQVFeatureState_Suspended,
                                                 kQVFeatureState_Running,
                                                 kQVFeatureState_Running}));
    {
      // With an executor the build runs, and fails without a desktop.
      ScopedGuiWorker gui;
      EXPECT_FALSE(on.Run([&] { return feature.Init(&owner, true); }));
      EXPECT_TRUE(log.Contains("QVPushDesktop: no platform desktop"));
    }
  }
  owner.Stop();
}

// An accepting controller of the display-view pool.
class AcceptingViewController : public QVGUIDisplayViewController {
 public:
  bool ChangeDisplayMode(int32_t) override { return true; }
  bool ChangeAppearance(int32_t, Map&) override { return true; }
  bool AcquireDisplayView(int32_t) override { return true; }
  bool ReleaseDisplayView(int32_t) override { return true; }
};

class QVPushDesktopXvfbTest : public qvtest::XvfbFixture {
 protected:
  // Counts the desktops made and their inits (each makes one input injector).
  DesktopMaker Maker() {
    return [this]() -> Desktop* {
      ++desktops_;
      DesktopMacPlatform p;
      p.display = platform();
      p.injector = [this] {
        ++inits_;
        return std::make_unique<qvtest::RecordingInputInjector>();
      };
      p.audio_reader = [] { return std::unique_ptr<AudioReader>(); };
      return new DesktopMac(std::move(p));
    };
  }


  LogCapture log_{talk_base::LS_INFO, true};
  std::atomic<int> desktops_{0};
  std::atomic<int> inits_{0};
  // The controller's channels, the receiver's at the far ends.
  qvtest::SocketPairChannels channels_;
};

TEST_F(QVPushDesktopXvfbTest, TheCapturingSideSendsTheScreenAndRebuildsAfterAStop) {
  // A white screen with a black top-left quadrant.
  ASSERT_TRUE(client().PaintQuadrantScreen());
  TestReceiver::Streams streams;
  streams.slices[0] = channels_.Pair(CT_VIDEO_SLICE_0);
  streams.pace = channels_.Pair(CT_PACE_CONTROL);
  TestReceiver::Options options;
  options.initialCredits = 1;
  options.creditPerFrame = true;
  TestReceiver receiver(streams, options);

  talk_base::Thread owner;
  ASSERT_TRUE(owner.Start());
  ControllerBoard board;
  OnThread on(&owner);
  {
    QVPushDesktop feature(Maker());
    FeatureStatusLog states;
    states.Attach(&feature);
    feature.SetBulletinBoard(&board.player);
    // Without sound: no audio reader is asked for.
    feature.GetFeatureBulletinBoard()->Audio = false;
    feature.SetStreamHub(channels_.hub());
    ASSERT_TRUE(on.Run([&] { return feature.Init(&owner, false); }));
    EXPECT_EQ(feature.GetState(), kQVFeatureState_Initialised);
    EXPECT_EQ(feature.GetFeatureBulletinBoard()->ResolutionWidth, 800u);
    EXPECT_FALSE(log_.Contains("Get audio reader failed!!!"));
    EXPECT_FALSE(log_.Contains("Create facility used by Mac Desktop"));
    EXPECT_EQ(on.Run([] {
      return DefaultFacilityRegistry()->GetThreadObject(kQVFeatureBulletinBoardObjectName);
    }), nullptr);
    // Only a stopped feature rebuilds.
    EXPECT_FALSE(on.Run([&] { return feature.Reconstruct(); }));
    receiver.Start();
    ASSERT_TRUE(on.Run([&] { return feature.Start(); }));
    EXPECT_TRUE(feature.IsActive());
    ASSERT_TRUE(receiver.WaitForPackets(0, 4, kPipelineMs));

    // Stop is quiet, and a second one does nothing at all.
    on.Run([&] { feature.Stop(); });
    on.Run([&] { feature.Stop(); });
    EXPECT_EQ(log_.Count("Feature PDT exited!"), 1);
    EXPECT_EQ(feature.GetStreamer(), nullptr);

    // A rebuild after the stop makes a new desktop and sends again.
    size_t before = receiver.Packets(0).size();
    ASSERT_TRUE(on.Run([&] { return feature.Reconstruct(); }));
    EXPECT_EQ(feature.GetState(), kQVFeatureState_Running);
    EXPECT_EQ(desktops_.load(), 3);  // the constructor's, Init's and the rebuild's
    EXPECT_EQ(inits_.load(), 2);
    EXPECT_TRUE(receiver.WaitForPackets(0, before + 4, kPipelineMs));

    // Without QV_Desktop_Reconstruct the desktop is kept, not initialised again.
    on.Run([&] { feature.Stop(); });
    Desktop* kept = feature.GetDesktop();
    PostValue(QV_Desktop_Reconstruct, QVObj(false));
    const bool rebuilt = on.Run([&] { return feature.Reinit(&owner, false); });
    PostValue(QV_Desktop_Reconstruct, QVObj(true));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(feature.GetDesktop(), kept);
    EXPECT_EQ(desktops_.load(), 3);
    EXPECT_EQ(inits_.load(), 2);
    before = receiver.Packets(0).size();
    EXPECT_TRUE(receiver.WaitForPackets(0, before + 4, kPipelineMs));
    on.Run([&] { feature.Stop(); });
    EXPECT_EQ(states.States(), (std::vector<int>{kQVFeatureState_Running, kQVFeatureState_Running,
                                                 kQVFeatureState_Running}));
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

class QVPushDesktopDisplayTest : public QVPushDesktopXvfbTest {
 protected:
  void SetUp() override {
    QVPushDesktopXvfbTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(pool_.SetController(&controller_));
    Map views;
    views["0"] = QVObj(static_cast<void*>(&view0_));
    views["1"] = QVObj(static_cast<void*>(&view1_));
    pool_.SetDisplayViews(views);
    ASSERT_TRUE(owner_.Start());
    feature_ = std::make_unique<QVPushDesktop>(Maker());
    states_.Attach(feature_.get());
    feature_->SetBulletinBoard(&board_.player);
    // Mode 2, view 1.
    feature_->SetOptions(kQVFeatureOption_LipSync | (2u << 16) | (1u << 20));
    feature_->SetStreamHub(channels_.hub());
  }
  void TearDown() override {
    if (feature_) on_.Run([&] { feature_.reset(); });
    owner_.Stop();
    QVPushDesktopXvfbTest::TearDown();
  }

  AcceptingViewController controller_;
  QVDisplayViewManager pool_;
  RenderHostView view0_{QVSRect{0, 0, 640, 360}};
  RenderHostView view1_{QVSRect{0, 0, 1280, 720}};
  ScopedGuiWorker gui_;
  talk_base::Thread owner_;
  OnThread on_{&owner_};
  ControllerBoard board_;
  FeatureStatusLog states_;
  std::unique_ptr<QVPushDesktop> feature_;
};

TEST_F(QVPushDesktopDisplayTest, WithoutAConsumerInitFailsAndKeepsNothing) {
  {
    ScopedRecordingConsumer consumer;
    ASSERT_TRUE(on_.Run([&] { return feature_->Init(&owner_, true); }));
  }
  // The earlier answer does not stand for this one.
  EXPECT_FALSE(on_.Run([&] { return feature_->Init(&owner_, true); }));
  EXPECT_TRUE(log_.Contains("QVPushDesktop: no VideoStreamer_Consumer"));
  EXPECT_EQ(feature_->GetDesktop(), nullptr);
  EXPECT_EQ(feature_->GetStreamer(), nullptr);
  // The view it took stays held until Stop gives it back.
  EXPECT_TRUE(feature_->HoldsDisplayView());
  on_.Run([&] { feature_->Stop(); });
  EXPECT_FALSE(feature_->HoldsDisplayView());
  EXPECT_NE(pool_.AcquireDisplayView(1), nullptr);
  pool_.ReleaseDisplayView(1);
}

// An Init whose operation the executor accepts and never runs answers false, not
// what the Init before it answered.
TEST_F(QVPushDesktopDisplayTest, AnInitWhoseOperationNeverRunsAnswersFalse) {
  ScopedRecordingConsumer consumer;
  ASSERT_TRUE(on_.Run([&] { return feature_->Init(&owner_, true); }));
  gui_.StopWorker();
  EXPECT_FALSE(on_.Run([&] { return feature_->Init(&owner_, true); }));
  EXPECT_TRUE(log_.Contains("the executor takes no more tasks"));
}

TEST_F(QVPushDesktopDisplayTest, TheConsumerGetsTheHubAndTheRendererAndStarts) {
  ScopedRecordingConsumer consumer;
  ASSERT_TRUE(on_.Run([&] { return feature_->Init(&owner_, true); }));
  // Built on the executor's thread: the hub given before reached the consumer.
  qvtest::ConsumerRecord::Snapshot seen = consumer.record().Get();
  EXPECT_EQ(seen.calls, std::vector<std::string>{"attach"});
  EXPECT_EQ(seen.hub, channels_.hub());
  EXPECT_TRUE(feature_->HoldsDisplayView());
  QVObj view;
  ASSERT_TRUE(board_.sheet.GetProperty(QV_Display_DisplayView, view));
  EXPECT_EQ(view.ToPointer(), &view1_);
  EXPECT_EQ(view1_.Subviews().size(), 1u);

  ASSERT_TRUE(on_.Run([&] { return feature_->Start(); }));
  seen = consumer.record().Get();
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"attach", "init", "start"}));
  ASSERT_NE(feature_->GetDesktop(), nullptr);
  EXPECT_EQ(seen.video, feature_->GetDesktop()->GetVideoRender());
  EXPECT_EQ(seen.initThread, &owner_);
  EXPECT_EQ(seen.startThread, &owner_);
  EXPECT_EQ(feature_->GetState(), kQVFeatureState_Running);
  EXPECT_TRUE(states_.WaitFor(kQVFeatureState_Running));

  on_.Run([&] {
    feature_->Suspend();
    feature_->Resume();
    feature_->Stop();
  });
  seen = consumer.record().Get();
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"attach", "init", "start", "suspend", "resume",
                                                  "stop"}));
  EXPECT_EQ(seen.live, 0);
  EXPECT_FALSE(feature_->HoldsDisplayView());
  EXPECT_NE(pool_.AcquireDisplayView(1), nullptr);
  pool_.ReleaseDisplayView(1);
  // A rebuild takes the view again and starts a new consumer.
  ASSERT_TRUE(on_.Run([&] { return feature_->Reinit(&owner_, true); }));
  seen = consumer.record().Get();
  EXPECT_EQ(seen.made, 2);
  EXPECT_EQ(seen.live, 1);
  EXPECT_EQ(feature_->GetState(), kQVFeatureState_Running);
  EXPECT_TRUE(feature_->HoldsDisplayView());
}

TEST_F(QVPushDesktopDisplayTest, AConsumerThatCannotStartEndsTheFeatureOnce) {
  ScopedRecordingConsumer consumer;
  consumer.record().SetInitResult(false);
  ASSERT_TRUE(on_.Run([&] { return feature_->Init(&owner_, true); }));
  ASSERT_TRUE(on_.Run([&] { return feature_->Start(); }));
  EXPECT_TRUE(log_.Contains("HosterStart: PDT Start error!"));
  EXPECT_TRUE(log_.Contains("Feature PDT exiting"));
  EXPECT_EQ(feature_->GetState(), kQVFeatureState_Exit);
  // The consumer reports its end too: no second 1007.
  EXPECT_TRUE(consumer.record().Emit(kQVFeatureState_Exit));
  feature_->OnExitSignal(nullptr, kQVFeatureState_Exit);
  ASSERT_TRUE(on_.Drain());  // both posts handled
  EXPECT_EQ(states_.States(), std::vector<int>{kQVFeatureState_Exit});
  EXPECT_FALSE(log_.Contains("QVPushDesktop prepare to leave!"));
}

}  // namespace qv_push_desktop_test
