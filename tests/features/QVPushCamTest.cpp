// The push-camera feature: its negotiation answers and factory; its capturing side
// end to end (a fake camera and the PulseAudio sine microphone through the
// producer to the test receiver, whose H.264 decodes to the camera's picture and
// whose audio carries the tone; a camera without a microphone sends video only);
// its displaying side with a stand-in for the user interface's answers and the
// recording consumer: commands act only while the feature awaits them, each
// feature keeps its own renderers, absent parts are skipped, and a start command
// racing Stop leaves a consistent feature.
#include "features/QVPushCam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Thread.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "domain/ChannelType.h"
#include "features/Cam.h"
#include "features/CamMac.h"
#include "features/FeatureTestRecords.h"
#include "features/FeatureTestSupport.h"
#include "features/QVPushCamConfiguration.h"
#include "media/AudioRender.h"
#include "media/VideoFrameRender.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerFeatureFactory.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/media/AudioDecoding.h"
#include "support/platform/FakeCameraDevices.h"
#include "support/platform/PulseAudioFixture.h"
#include "support/receiver/RecordingConsumer.h"
#include "support/receiver/TestReceiver.h"

namespace qv_push_cam_test {

using qvtest::ControllerBoard;
using qvtest::FakeCameraDevices;
using qvtest::FeatureStatusLog;
using qvtest::kLongWaitMs;
using qvtest::LogCapture;
using qvtest::MeanLuma;
using qvtest::OnThread;
using qvtest::PostValue;
using qvtest::ScopedRecordingConsumer;
using qvtest::TestReceiver;

// A camera with a renderer of its own, as a platform with a display controller
// would give; it counts the cameras made.
class RenderingCam : public Cam {
 public:
  explicit RenderingCam(std::atomic<int>* made) { ++*made; }
  bool Prepare() override { return true; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  VideoFrameRender* GetVideoRender() override { return &render_; }
  AudioRender* GetAudioRender() override { return &audio_; }
  void Query(const std::string& name, QVSRect* rect) override {
    if (name == "Resolution") *rect = QVSRect{0, 0, 320, 240};
  }

 private:
  VideoFrameRender render_;
  AudioRender audio_;
};

// The platform camera without a microphone.
class MicrophonelessCam : public CamMac {
 public:
  using CamMac::CamMac;
  AudioReader* GetAudioReader() override { return nullptr; }
};

// Posts "Notification_Command" as the player's command operation does.
void PostCommand(const QVObj& command) {
  Map info;
  if (command.GetType() != OT_NIL) info["CMD"] = command;
  DefaultNotificationManager()->PostNotification(kNotificationCommand, info);
}

// Stands in for the user interface: answers the feature's requests with commands
// 101 and 103 on the requesting thread, each while its switch is on.
class UserInterface : public QVNotification {
 public:
  UserInterface() {
    DefaultNotificationManager()->AddObserver(kNotificationFeatureRequestInit, this);
    DefaultNotificationManager()->AddObserver(kNotificationFeatureRequestPlay, this);
  }
  ~UserInterface() override {
    DefaultNotificationManager()->RemoveObserver(kNotificationFeatureRequestInit, this);
    DefaultNotificationManager()->RemoveObserver(kNotificationFeatureRequestPlay, this);
  }
  void OnNotification(const std::string& name, Map&) override {
    if (name == kNotificationFeatureRequestInit && answerInit) {
      PostCommand(QVObj(int32_t{QVPushCam::kCommandBuildDisplay}));
    } else if (name == kNotificationFeatureRequestPlay) {
      ++playRequests;
      if (answerPlay) PostCommand(QVObj(int32_t{QVPushCam::kCommandStartDisplay}));
    }
  }
  std::atomic<bool> answerInit{true};
  std::atomic<bool> answerPlay{true};
  std::atomic<int> playRequests{0};
};

struct MaskCase {
  bool hid;
  bool audio;
  uint32_t expected;
};

TEST(QVPushCamTest, NegotiationAnswersAndFactory) {
  const MaskCase cases[] = {
      {false, true, 2179}, {false, false, 2179}, {true, true, 2183}, {true, false, 2183}};
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.expected);
    QVPushCam feature([]() -> Cam* { return nullptr; });
    if (c.hid) feature.SetOptions(kQVFeatureOption_PeerHIDControl);
    feature.GetFeatureBulletinBoard()->Audio = c.audio;
    uint32_t mask = 0;
    feature.GetChannelTypes(&mask);
    EXPECT_EQ(mask, c.expected);
  }
  ControllerBoard board;
  std::atomic<int> made{0};
  QVPushCam feature([&]() -> Cam* { return new RenderingCam(&made); });
  // The constructor asked a camera for its size.
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(feature.GetFeatureBulletinBoard()->ResolutionWidth, 320u);
  feature.SetBulletinBoard(&board.player);
  EXPECT_EQ(feature.GetSupportedOptions(), 310u);
  EXPECT_EQ(feature.GetDefaultOptions(), 2u);
  EXPECT_FALSE(feature.IsPublished());
  EXPECT_FALSE(feature.Reconstruct());
  EXPECT_FALSE(feature.Reinit(nullptr, true));
  feature.SetPeerChannelFlags(0x883);
  EXPECT_EQ(feature.GetPeerChannelFlags(), 0u);
  EXPECT_EQ(feature.GetServiceChannelFlags(), 0u);
  EXPECT_FALSE(feature.SetServiceProvider(kPlayerService_CommandService, &board));
  // No display properties from the options.
  feature.SetOptions((2u << 16) | (3u << 20));
  QVObj value;
  EXPECT_FALSE(board.sheet.GetProperty(QV_Display_Mode, value));
  // The requirement is the configuration's only, never the sheet's.
  board.sheet.SetProperty(QV_Feature_Requirement, QVObj(uint32_t{4}));
  EXPECT_EQ(feature.GetRequirement(), 0);
  PostValue(QV_Feature_Requirement, QVObj(uint32_t{0x2000}));
  EXPECT_EQ(QVPushCamConfiguration::Instance()->Requirement(), 0x2000u);
  EXPECT_EQ(feature.GetRequirement(), 0x2000);
  PostValue(QV_Feature_Requirement, QVObj(uint32_t{0}));

  std::unique_ptr<QVPlayerFeature> byName(
      QVPlayerFeatureFactory::CreateFeature(kQVFeatureName_PushCam));
  ASSERT_NE(dynamic_cast<QVPushCam*>(byName.get()), nullptr);
  EXPECT_EQ(byName->GetName(), kQVFeatureName_PushCam);
  EXPECT_EQ(byName->GetType(), 1);
  std::unique_ptr<QVPlayerFeature> byCode(
      QVPlayerFeatureFactory::CreateFeatureForCode(kQVFeature_PushCam));
  EXPECT_NE(dynamic_cast<QVPushCam*>(byCode.get()), nullptr);
}

class QVPushCamDisplayTest : public ::testing::Test {
 protected:
  QVPushCamDisplayTest() { EXPECT_TRUE(owner_.Start()); }
  ~QVPushCamDisplayTest() override {
    features_.clear();
    owner_.Stop();
  }

  QVPushCam* Make() {
    features_.push_back(std::make_unique<QVPushCam>(
        [this]() -> Cam* { return new RenderingCam(&cameras_); }));
    QVPushCam* feature = features_.back().get();
    states_.Attach(feature);
    feature->SetStreamHub(&hub_);
    return feature;
  }
  bool Init(QVPushCam* feature) {
    return on_.Run([&] { return feature->Init(&owner_, true); });
  }

  LogCapture log_{talk_base::LS_INFO, true};
  talk_base::Thread owner_;
  OnThread on_{&owner_};
  qvtest::MapStreamHub hub_;
  std::atomic<int> cameras_{0};
  FeatureStatusLog states_;
  std::vector<std::unique_ptr<QVPushCam>> features_;
};

TEST_F(QVPushCamDisplayTest, TheUserInterfacesAnswersBuildAndStartTheDisplay) {
  ScopedRecordingConsumer consumer;
  {
    // Nobody answers: Init answers false in state 1001.
    QVPushCam* lonely = Make();
    EXPECT_FALSE(Init(lonely));
    EXPECT_EQ(lonely->GetState(), kQVFeatureState_Initialised);
    EXPECT_EQ(lonely->GetStreamer(), nullptr);
  }
  UserInterface ui;
  QVPushCam* feature = Make();
  const int before = cameras_.load();
  ASSERT_TRUE(Init(feature));
  EXPECT_EQ(cameras_.load(), before + 1);
  EXPECT_EQ(feature->GetFeatureBulletinBoard()->FrameRate, 10);
  // The hub given before the build reached the consumer.
  EXPECT_EQ(consumer.record().Get().hub, &hub_);
  EXPECT_EQ(consumer.record().Get().calls, std::vector<std::string>{"attach"});

  // Commands the feature does not await, or that are not numbers, do nothing.
  ui.answerPlay = false;
  ASSERT_TRUE(on_.Run([&] { return feature->Start(); }));
  EXPECT_EQ(ui.playRequests.load(), 1);
  PostCommand(QVObj(int32_t{102}));
  PostCommand(QVObj());
  PostCommand(QVObj("103"));
  PostCommand(QVObj(int32_t{QVPushCam::kCommandBuildDisplay}));
  EXPECT_EQ(cameras_.load(), before + 1);
  EXPECT_EQ(feature->GetState(), kQVFeatureState_Initialised);

  // The answer to the play request, here from another thread.
  std::thread answer([] { PostCommand(QVObj(int32_t{QVPushCam::kCommandStartDisplay})); });
  answer.join();
  qvtest::ConsumerRecord::Snapshot seen = consumer.record().Get();
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"attach", "init", "start"}));
  EXPECT_EQ(seen.video, feature->GetVideoRender());
  EXPECT_NE(seen.audio, nullptr);
  EXPECT_EQ(seen.initThread, &owner_);
  EXPECT_EQ(seen.startThread, &owner_);
  EXPECT_EQ(feature->GetState(), kQVFeatureState_Running);
  EXPECT_TRUE(feature->IsActive());
  EXPECT_TRUE(states_.WaitFor(kQVFeatureState_Running));
  // A second 103 is not awaited.
  PostCommand(QVObj(int32_t{QVPushCam::kCommandStartDisplay}));
  EXPECT_EQ(consumer.record().Get().calls.size(), 3u);

  on_.Run([&] {
    feature->Suspend();
    feature->Resume();
    feature->Stop();
  });
  seen = consumer.record().Get();
  EXPECT_EQ(seen.calls,
            (std::vector<std::string>{"attach", "init", "start", "suspend", "resume", "stop"}));
  EXPECT_EQ(seen.live, 0);
  EXPECT_EQ(feature->GetState(), kQVFeatureState_Stopped);
  // After Stop nothing is awaited: neither command builds or starts again.
  PostCommand(QVObj(int32_t{QVPushCam::kCommandBuildDisplay}));
  PostCommand(QVObj(int32_t{QVPushCam::kCommandStartDisplay}));
  EXPECT_EQ(cameras_.load(), before + 1);
  EXPECT_EQ(consumer.record().Get().made, 1);
  EXPECT_EQ(states_.States(), (std::vector<int>{kQVFeatureState_Running,
                                                kQVFeatureState_Suspended,
                                                kQVFeatureState_Running}));
}

TEST_F(QVPushCamDisplayTest, EachFeatureTakesOnlyItsOwnAnswersAndKeepsItsRenderers) {
  ScopedRecordingConsumer consumer;
  UserInterface ui;
  QVPushCam* first = Make();
  QVPushCam* second = Make();
  ASSERT_TRUE(Init(first));
  const int afterFirst = cameras_.load();
  VideoFrameRender* firstRender = first->GetVideoRender();
  ASSERT_NE(firstRender, nullptr);
  // The 101 that answers the second feature's Init leaves the first one as it was.
  ASSERT_TRUE(Init(second));
  EXPECT_EQ(cameras_.load(), afterFirst + 1);
  EXPECT_EQ(first->GetVideoRender(), firstRender);
  EXPECT_NE(second->GetVideoRender(), firstRender);

  // Each start gives the consumer the renderer of its own feature.
  ASSERT_TRUE(on_.Run([&] { return second->Start(); }));
  EXPECT_EQ(consumer.record().Get().video, second->GetVideoRender());
  EXPECT_EQ(second->GetState(), kQVFeatureState_Running);
  EXPECT_EQ(first->GetState(), kQVFeatureState_Initialised);
  ASSERT_TRUE(on_.Run([&] { return first->Start(); }));
  EXPECT_EQ(consumer.record().Get().video, firstRender);
  EXPECT_EQ(consumer.record().Get().live, 2);
  // Destroying a running feature ends its consumer.
  on_.Run([&] { features_.clear(); });
  EXPECT_EQ(consumer.record().Get().live, 0);
}

TEST_F(QVPushCamDisplayTest, AConsumerThatCannotStartEndsTheFeatureOnce) {
  ScopedRecordingConsumer consumer;
  consumer.record().SetInitResult(false);
  UserInterface ui;
  QVPushCam* feature = Make();
  ASSERT_TRUE(Init(feature));
  ASSERT_TRUE(on_.Run([&] { return feature->Start(); }));
  EXPECT_TRUE(log_.Contains("execHosterStart: PDT Start error!"));
  EXPECT_TRUE(log_.Contains("Feature PDT exiting"));
  EXPECT_EQ(feature->GetState(), kQVFeatureState_Exit);
  // The consumer's own end report adds nothing.
  EXPECT_TRUE(consumer.record().Emit(kQVFeatureState_Exit));
  ASSERT_TRUE(on_.Drain());
  EXPECT_EQ(states_.States(), std::vector<int>{kQVFeatureState_Exit});
}

// Without a consumer (as in the product) or an answer, the build fails; every
// later call and the exit message skip what is absent, and 1007 goes out once.
TEST_F(QVPushCamDisplayTest, CallsAfterAFailedBuildSkipWhatIsAbsent) {
  UserInterface ui;
  QVPushCam* feature = Make();
  EXPECT_FALSE(Init(feature));
  EXPECT_TRUE(log_.Contains("QVPushCam: no VideoStreamer_Consumer"));
  EXPECT_EQ(feature->GetCam(), nullptr);
  EXPECT_EQ(feature->GetVideoRender(), nullptr);
  // The play request is answered; with nothing built the start fails.
  ASSERT_TRUE(on_.Run([&] { return feature->Start(); }));
  EXPECT_EQ(feature->GetState(), kQVFeatureState_Exit);
  on_.Run([&] {
    feature->Suspend();
    feature->Resume();
    feature->OnExitSignal(nullptr, kQVFeatureState_Exit);
    feature->Stop();
    feature->Stop();
  });
  ASSERT_TRUE(on_.Drain());
  EXPECT_EQ(states_.States(), (std::vector<int>{kQVFeatureState_Exit, kQVFeatureState_Suspended,
                                                kQVFeatureState_Running}));

  // A capturing side without a camera, and its exit messages.
  QVPushCam capturing([]() -> Cam* { return nullptr; });
  FeatureStatusLog exits;
  exits.Attach(&capturing);
  EXPECT_FALSE(on_.Run([&] { return capturing.Init(&owner_, false); }));
  EXPECT_FALSE(on_.Run([&] { return capturing.Start(); }));
  // Two exit reports queued before the first is handled.
  on_.Run([&] {
    capturing.OnExitSignal(nullptr, kQVFeatureState_Exit);
    capturing.OnExitSignal(nullptr, kQVFeatureState_Exit);
  });
  ASSERT_TRUE(on_.Drain());
  on_.Run([&] { capturing.Stop(); });
  EXPECT_EQ(exits.States(), std::vector<int>{kQVFeatureState_Exit});
}

// A start command from another thread racing Stop: whichever comes first, the
// feature ends stopped with no consumer left running.
TEST_F(QVPushCamDisplayTest, AStartCommandRacingStopLeavesAConsistentFeature) {
  ScopedRecordingConsumer consumer;
  UserInterface ui;
  ui.answerPlay = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int rounds = 0;
  for (; rounds < 40 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    QVPushCam* feature = Make();
    ASSERT_TRUE(Init(feature));
    ASSERT_TRUE(on_.Run([&] { return feature->Start(); }));
    std::atomic<bool> go{false};
    std::thread answer([&] {
      while (!go.load()) std::this_thread::yield();
      PostCommand(QVObj(int32_t{QVPushCam::kCommandStartDisplay}));
    });
    on_.Run([&] {
      go = true;
      feature->Stop();
    });
    answer.join();
    EXPECT_EQ(feature->GetState(), kQVFeatureState_Stopped);
    EXPECT_EQ(feature->GetStreamer(), nullptr);
    features_.clear();
    ASSERT_EQ(consumer.record().Get().live, 0) << "round " << rounds;
  }
  EXPECT_GE(rounds, 5);
}

class QVPushCamCaptureTest : public qvtest::PulseAudioFixture {
 protected:
  QVPushCamCaptureTest() {
    server_options_.sineRate = qvtest::PulseAudioServer::kRate;
    cameras_->Add("Cam A");
    cameras_->SetPainter(&FakeCameraDevices::PaintHalves);
    cameras_->SetAutoInterval(33);
  }

  TestReceiver::Streams Streams() {
    TestReceiver::Streams streams;
    streams.slices[0] = channels_.Pair(CT_VIDEO_SLICE_0);
    streams.pace = channels_.Pair(CT_PACE_CONTROL);
    streams.audio = channels_.Pair(CT_AUDIO);
    streams.setting = channels_.Pair(CT_AUDIO_CONFIG);
    return streams;
  }
  static TestReceiver::Options Credits() {
    TestReceiver::Options options;
    options.initialCredits = 1;
    options.creditPerFrame = true;
    return options;
  }
  // Runs the capturing side of a feature with |maker|'s camera until the receiver
  // has four pictures (and, when |sound|, sixty sound frames), then stops it.
  void Capture(QVPushCam::CamMaker maker, TestReceiver* receiver, bool sound) {
    talk_base::Thread owner;
    ASSERT_TRUE(owner.Start());
    OnThread on(&owner);
    ControllerBoard board;
    {
      QVPushCam feature(std::move(maker));
      feature.SetBulletinBoard(&board.player);
      feature.SetOptions(kQVFeatureOption_LipSync);
      // The controller gives the hub before Init.
      feature.SetStreamHub(channels_.hub());
      ASSERT_TRUE(on.Run([&] { return feature.Init(&owner, false); }));
      EXPECT_EQ(feature.GetState(), kQVFeatureState_Initialised);
      EXPECT_EQ(feature.GetFeatureBulletinBoard()->FrameRate, 10);
      receiver->Start();
      ASSERT_TRUE(on.Run([&] { return feature.Start(); }));
      EXPECT_TRUE(feature.IsActive());
      ASSERT_TRUE(receiver->WaitForPackets(0, 4, kLongWaitMs));
      if (sound) {
        ASSERT_TRUE(receiver->WaitForAudio(60, kLongWaitMs));
      }
      on.Run([&] { feature.Stop(); });
      EXPECT_EQ(feature.GetState(), kQVFeatureState_Stopped);
      EXPECT_FALSE(cameras_->IsOpen());
    }
    receiver->Stop();
    owner.Stop();
    EXPECT_EQ(receiver->Failure(), "");
  }
  void ExpectCameraPicture(TestReceiver* receiver) {
    std::string problems;
    const std::vector<qvtest::DecodedLuma> pictures = receiver->Decode(1, &problems);
    EXPECT_EQ(problems, "");
    ASSERT_FALSE(pictures.empty());
    const qvtest::DecodedLuma& last = pictures.back();
    ASSERT_EQ(last.width, 640);
    ASSERT_EQ(last.height, 480);
    // Away from the seam: a light left half, a dark right one.
    EXPECT_GT(MeanLuma(last, 20, 20, 260, 440), 200);
    EXPECT_LT(MeanLuma(last, 360, 20, 260, 440), 40);
  }

  LogCapture log_{talk_base::LS_INFO, true};
  std::shared_ptr<FakeCameraDevices> cameras_ = std::make_shared<FakeCameraDevices>();
  // The controller's channels, the receiver's at the far ends.
  qvtest::SocketPairChannels channels_;
};

TEST_F(QVPushCamCaptureTest, TheCapturingSideSendsTheCameraAndTheMicrophone) {
  TestReceiver receiver(Streams(), Credits());
  std::shared_ptr<AudioDevices> microphones = devices_;
  Capture([&]() -> Cam* { return new CamMac({cameras_, microphones}); }, &receiver, true);
  EXPECT_FALSE(log_.Contains("No audio device existing"));
  ExpectCameraPicture(&receiver);
  const std::vector<qvtest::FramedPacket> frames = receiver.Audio();
  qvtest::AudioDecoder decoder(qvtest::AudioDecoder::Codec::kOpus);
  for (const qvtest::FramedPacket& frame : frames) {
    decoder.Decode(frame.payload.data(), frame.payload.size());
  }
  ASSERT_GT(decoder.Left().size(), 8192u);
  EXPECT_NEAR(qvtest::ToneFrequency(decoder.Left(), decoder.SampleRate(), 4096), 1000.0, 20.0);
}

TEST_F(QVPushCamCaptureTest, ACameraWithoutAMicrophoneSendsVideoOnly) {
  TestReceiver receiver(Streams(), Credits());
  std::shared_ptr<AudioDevices> microphones = devices_;
  Capture([&]() -> Cam* { return new MicrophonelessCam({cameras_, microphones}); }, &receiver,
          false);
  EXPECT_TRUE(log_.Contains("No audio device existing"));
  ExpectCameraPicture(&receiver);
  EXPECT_TRUE(receiver.Audio().empty());
}

}  // namespace qv_push_cam_test
