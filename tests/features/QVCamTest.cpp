// The camera feature: its negotiation answers, the platform camera's answers, the
// inits that cannot run, the process-wide board, one exit report, the joiner side's
// clean failure, and the owner side end to end: a fake camera and the PulseAudio
// sine microphone, through the producer to the test receiver, whose H.264 decodes
// to the camera's picture and whose audio carries the tone; suspend, resume, stop
// (the camera closed), rebuilds of a stopped and of a running feature, and the
// destruction of a running one.
#include "features/QVCam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "core/QVPropertySheet.h"
#include "domain/ChannelType.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "features/CamMac.h"
#include "features/CamMacAudioReader.h"
#include "features/FeatureTestRecords.h"
#include "features/FeatureTestSupport.h"
#include "features/MacCamVideoFrameReader.h"
#include "features/QVDesktop.h"
#include "features/QVDesktopConfiguration.h"
#include "media/QVVideoStreamer.h"
#include "player/QVPlayerFeatureFactory.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/media/AudioDecoding.h"
#include "support/platform/FakeAudioDevices.h"
#include "support/platform/FakeCameraDevices.h"
#include "support/platform/PulseAudioFixture.h"
#include "support/receiver/TestReceiver.h"

namespace qv_cam_test {

using qvtest::ControllerBoard;
using qvtest::FakeCameraDevices;
using qvtest::FeatureStatusLog;
using qvtest::MeanLuma;
using qvtest::OnThread;
using qvtest::ScopedGuiWorker;
using qvtest::kLongWaitMs;
using qvtest::LogCapture;
using qvtest::PostValue;
using qvtest::TestReceiver;

void* PublishedBoard() {
  return DefaultFacilityRegistry()->GetObject(kQVFeatureBulletinBoardObjectName);
}

struct CamChannelCase {
  uint32_t options;
  bool audio;
  uint32_t expected;
};

TEST(QVCamTest, NegotiationAnswers) {
  LogCapture log(talk_base::LS_INFO, true);
  const CamChannelCase cases[] = {
      {0x0, false, 2177}, {0x0, true, 2179}, {0x1, false, 2181}, {0x1, true, 2183}};
  for (const CamChannelCase& c : cases) {
    SCOPED_TRACE(c.expected);
    QVCam feature;
    feature.SetOptions(c.options);
    feature.GetFeatureBulletinBoard()->Audio = c.audio;
    uint32_t mask = 0;
    feature.GetChannelTypes(&mask);
    EXPECT_EQ(mask, c.expected);
  }
  // Made by the factory: name and type; the camera's resolution on the board.
  std::unique_ptr<QVPlayerFeature> made(QVPlayerFeatureFactory::CreateFeature(kQVFeatureName_Cam));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), kQVFeatureName_Cam);
  EXPECT_EQ(made->GetType(), 1);
  EXPECT_NE(dynamic_cast<QVCam*>(made.get()), nullptr);
  std::unique_ptr<QVPlayerFeature> byCode(
      QVPlayerFeatureFactory::CreateFeatureForCode(kQVFeature_Cam));
  ASSERT_NE(byCode, nullptr);
  EXPECT_EQ(byCode->GetType(), 1);
  EXPECT_EQ(made->GetFeatureBulletinBoard()->ResolutionWidth, 640u);
  EXPECT_EQ(made->GetFeatureBulletinBoard()->ResolutionHeight, 480u);

  ControllerBoard board;
  QVCam feature;
  feature.SetBulletinBoard(&board.player);
  EXPECT_EQ(feature.GetSupportedOptions(), 310u);
  EXPECT_EQ(feature.GetDefaultOptions(), 50u);
  EXPECT_TRUE(feature.IsPublished());
  EXPECT_FALSE(feature.IsRunning());
  EXPECT_EQ(feature.GetServiceChannelFlags(), 0u);
  feature.SetOptions(0x30);
  EXPECT_EQ(feature.GetServiceChannelFlags(), 0x3000000u);
  QVObj value;
  EXPECT_FALSE(board.sheet.GetProperty(QV_Display_Mode, value));
  feature.SetOptions((2u << 16) | (3u << 20));
  ASSERT_TRUE(board.sheet.GetProperty(QV_Display_Mode, value));
  EXPECT_EQ(value.ToUInt32(), 2u);
  ASSERT_TRUE(board.sheet.GetProperty(QV_Display_DisplayViewID, value));
  EXPECT_EQ(value.ToUInt32(), 3u);
  EXPECT_TRUE(log.Contains("Feature CAM, displayMode:2, displayViewID:3"));
  EXPECT_TRUE(feature.SetServiceProvider("Other", &board));
  feature.SetPeerChannelFlags(0x883);
  EXPECT_EQ(feature.GetPeerChannelFlags(), 0x883u);

  // The requirement: the configuration's, or the sheet's when it holds one.
  EXPECT_EQ(feature.GetRequirement(), 0);
  PostValue(QV_Feature_Requirement, QVObj(uint32_t{0x2000}));
  EXPECT_EQ(feature.GetRequirement(), 0x2000);
  board.sheet.SetProperty(QV_Feature_Requirement, QVObj(uint32_t{4}));
  EXPECT_EQ(feature.GetRequirement(), 4);
  PostValue(QV_Feature_Requirement, QVObj(uint32_t{0}));
}

// The platform camera: its resolution, its readers made once, no renderer.
TEST(QVCamTest, ThePlatformCameraAnswers) {
  LogCapture log(talk_base::LS_INFO, true);
  std::unique_ptr<Cam> byId(static_cast<Cam*>(DefaultFacilityRegistry()->CreateFacility(21)));
  ASSERT_NE(dynamic_cast<CamMac*>(byId.get()), nullptr);
  auto cameras = std::make_shared<FakeCameraDevices>();
  auto audio = std::make_shared<qvtest::FakeAudioDevices>();
  CamMac cam({cameras, audio});
  QVSRect rect{1, 2, 3, 4};
  cam.Query("Other", &rect);
  EXPECT_EQ(rect, (QVSRect{1, 2, 3, 4}));
  cam.Query("Resolution", &rect);
  EXPECT_EQ(rect, (QVSRect{0, 0, 640, 480}));
  EXPECT_TRUE(cam.Init(0));
  EXPECT_TRUE(cam.Start());
  EXPECT_TRUE(cam.Stop());
  EXPECT_EQ(cam.GetVideoRender(), nullptr);
  EXPECT_EQ(cam.GetAudioRender(), nullptr);
  VideoFrameReader* reader = cam.GetVideoFrameReader();
  ASSERT_NE(dynamic_cast<MacCamVideoFrameReader*>(reader), nullptr);
  EXPECT_EQ(cam.GetVideoFrameReader(), reader);
  AudioReader* microphone = cam.GetAudioReader();
  ASSERT_NE(dynamic_cast<CamMacAudioReader*>(microphone), nullptr);
  EXPECT_EQ(cam.GetAudioReader(), microphone);
  // No microphone: its init fails and the camera still owns it (deleted once, by
  // the camera).
  EXPECT_FALSE(microphone->init());
  EXPECT_TRUE(log.Contains("AudioReader - hd create fail"));
  EXPECT_EQ(cam.GetAudioReader(), microphone);
}

// Inits that cannot run answer false, whatever an earlier Init answered; a build
// without a camera answers false. Without sound the microphone stays closed.
TEST(QVCamTest, InitsThatCannotRunAnswerFalse) {
  LogCapture log(talk_base::LS_INFO, true);
  auto cameras = std::make_shared<FakeCameraDevices>();
  cameras->Add("Cam A");
  auto microphones = std::make_shared<qvtest::FakeAudioDevices>();
  microphones->Add(5, "Built-in Microphone [mic]", "");
  microphones->SetDefaults(5, kAudioNoDevice);
  talk_base::Thread owner;
  ASSERT_TRUE(owner.Start());
  {
    auto gui = std::make_unique<ScopedGuiWorker>();
    QVCam feature([&]() -> Cam* { return new CamMac({cameras, microphones}); });
    feature.GetFeatureBulletinBoard()->Audio = false;
    EXPECT_TRUE(feature.Init(&owner, true));
    EXPECT_NE(feature.GetStreamer(), nullptr);
    EXPECT_EQ(feature.GetFeatureBulletinBoard()->FrameRate, 10);
    EXPECT_EQ(microphones->CaptureDevice(), kAudioNoDevice);
    gui->Unregister();
    EXPECT_FALSE(feature.Init(&owner, true));
    EXPECT_TRUE(log.Contains("QVCam::Init: no single GUIThreadExecutor"));
    EXPECT_FALSE(feature.Start());
    feature.Stop();
    feature.Stop();
    EXPECT_EQ(log.Count("Feature CAM exited!"), 1);
    EXPECT_EQ(feature.GetStreamer(), nullptr);
    EXPECT_FALSE(cameras->IsOpen());

    ScopedGuiWorker again;
    QVCam cameraless([]() -> Cam* { return nullptr; });
    EXPECT_FALSE(cameraless.Init(&owner, true));
    EXPECT_EQ(cameraless.GetCam(), nullptr);
    // Rebuilds run only on a stopped feature.
    EXPECT_FALSE(cameraless.Reconstruct());
    EXPECT_EQ(cameraless.GetState(), kQVFeatureState_Created);
  }
  owner.Stop();
}

// Init publishes the board process-wide unless another feature's holds the name;
// Stop and destruction withdraw it, so the next feature publishes.
TEST(QVCamTest, TheBoardIsPublishedWhileTheFeatureHoldsIt) {
  LogCapture log(talk_base::LS_INFO, true);
  talk_base::Thread owner;
  ASSERT_EQ(PublishedBoard(), nullptr);
  auto first = std::make_unique<QVCam>();
  QVCam second;
  first->Init(&owner, false);
  EXPECT_EQ(PublishedBoard(), first->GetFeatureBulletinBoard());
  second.Init(&owner, false);
  EXPECT_EQ(PublishedBoard(), first->GetFeatureBulletinBoard());
  first.reset();
  EXPECT_EQ(PublishedBoard(), nullptr);
  second.Init(&owner, false);
  EXPECT_EQ(PublishedBoard(), second.GetFeatureBulletinBoard());
  second.Stop();
  EXPECT_EQ(PublishedBoard(), nullptr);
}

// The joiner side has no renderer on the platform camera: it fails and keeps
// nothing; without a camera it says so; a display view that cannot be had fails it.
TEST(QVCamTest, TheJoinerSideFailsCleanly) {
  LogCapture log(talk_base::LS_INFO, true);
  talk_base::Thread owner;
  QVCam feature;
  EXPECT_FALSE(feature.Init(&owner, false));
  EXPECT_TRUE(log.Contains("QVCam::JoinerInit entered!!!"));
  EXPECT_EQ(feature.GetCam(), nullptr);
  EXPECT_EQ(feature.GetStreamer(), nullptr);
  EXPECT_EQ(feature.GetState(), kQVFeatureState_Created);

  QVCam cameraless([]() -> Cam* { return nullptr; });
  EXPECT_FALSE(cameraless.Init(&owner, false));
  EXPECT_TRUE(log.Contains("CreateFacility - CAT_Cam failed!!!"));

  ControllerBoard board;
  QVCam viewless;
  viewless.SetBulletinBoard(&board.player);
  viewless.SetOptions((2u << 16) | (1u << 20));
  EXPECT_FALSE(viewless.Init(&owner, false));
  EXPECT_TRUE(log.Contains("Change display mode failed!!!"));
  EXPECT_EQ(viewless.GetCam(), nullptr);
}

TEST(QVCamTest, ExitIsReportedOnceOnTheOwnerThread) {
  LogCapture log(talk_base::LS_INFO, true);
  talk_base::Thread owner;
  ASSERT_TRUE(owner.Start());
  {
    QVCam feature;
    FeatureStatusLog states;
    states.Attach(&feature);
    feature.Init(&owner, false);  // fails (no renderer) but keeps the owner thread
    feature.OnExitSignal(nullptr, kQVFeatureState_Suspended);
    feature.OnExitSignal(nullptr, kQVFeatureState_Exit);
    feature.OnExitSignal(nullptr, kQVFeatureState_Exit);
    ASSERT_TRUE(states.WaitFor(kQVFeatureState_Exit));
    // Both posts are handled before this call runs.
    OnThread on(&owner);
    ASSERT_TRUE(on.Drain());
    EXPECT_EQ(states.States(), std::vector<int>{kQVFeatureState_Exit});
  }
  owner.Stop();
}

class QVCamEndToEndTest : public qvtest::PulseAudioFixture {
 protected:
  QVCamEndToEndTest() { server_options_.sineRate = qvtest::PulseAudioServer::kRate; }


  LogCapture log_{talk_base::LS_INFO, true};
  // The controller's channels, the receiver's at the far ends.
  qvtest::SocketPairChannels channels_;
};

TEST_F(QVCamEndToEndTest, TheOwnerSideSendsTheCameraAndTheMicrophone) {
  auto cameras = std::make_shared<FakeCameraDevices>();
  cameras->Add("Cam A");
  cameras->SetPainter(&FakeCameraDevices::PaintHalves);
  cameras->SetAutoInterval(33);
  TestReceiver::Streams streams;
  streams.slices[0] = channels_.Pair(CT_VIDEO_SLICE_0);
  streams.pace = channels_.Pair(CT_PACE_CONTROL);
  streams.audio = channels_.Pair(CT_AUDIO);
  streams.setting = channels_.Pair(CT_AUDIO_CONFIG);
  TestReceiver::Options options;
  options.initialCredits = 1;
  options.creditPerFrame = true;
  TestReceiver receiver(streams, options);

  ScopedGuiWorker gui;
  talk_base::Thread owner;
  ASSERT_TRUE(owner.Start());
  ControllerBoard board;
  OnThread on(&owner);
  std::shared_ptr<AudioDevices> microphones = devices_;
  auto feature = std::make_unique<QVCam>(
      [&]() -> Cam* { return new CamMac({cameras, microphones}); });
  FeatureStatusLog states;
  states.Attach(feature.get());
  feature->SetBulletinBoard(&board.player);
  feature->SetOptions(kQVFeatureOption_LipSync);
  // The controller gives the hub before Init.
  feature->SetStreamHub(channels_.hub());
  ASSERT_TRUE(on.Run([&] { return feature->Init(&owner, true); }));
  EXPECT_EQ(feature->GetState(), kQVFeatureState_Created);
  EXPECT_FALSE(log_.Contains("Get audio reader failed!!!"));
  receiver.Start();
  ASSERT_TRUE(on.Run([&] { return feature->Start(); }));
  EXPECT_TRUE(feature->IsActive());
  ASSERT_TRUE(receiver.WaitForPackets(0, 4, kLongWaitMs));
  ASSERT_TRUE(receiver.WaitForSetting(kLongWaitMs));
  ASSERT_TRUE(receiver.WaitForAudio(60, kLongWaitMs));

  // Suspend and Resume from the controller's thread report without changing the state.
  on.Run([&] {
    feature->Suspend();
    feature->Resume();
  });
  EXPECT_EQ(feature->GetState(), kQVFeatureState_Running);

  // Stop closes the camera.
  on.Run([&] { feature->Stop(); });
  EXPECT_EQ(feature->GetState(), kQVFeatureState_Stopped);
  EXPECT_FALSE(cameras->IsOpen());
  EXPECT_EQ(cameras->Events().back(), "close");
  EXPECT_EQ(PublishedBoard(), nullptr);
  const size_t firstRunAudio = receiver.Audio().size();

  // A rebuild sends again; so does a rebuild of the running feature.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const size_t before = receiver.Packets(0).size();
    ASSERT_TRUE(on.Run([&] { return feature->Reinit(&owner, true); }));
    EXPECT_EQ(feature->GetState(), kQVFeatureState_Running);
    EXPECT_TRUE(receiver.WaitForPackets(0, before + 4, kLongWaitMs));
  }
  EXPECT_EQ(cameras->Opens(), 3);
  EXPECT_EQ(states.States(),
            (std::vector<int>{kQVFeatureState_Running, kQVFeatureState_Suspended,
                              kQVFeatureState_Running, kQVFeatureState_Running,
                              kQVFeatureState_Running}));
  // Destroyed while it runs: the producer ends before the camera goes.
  on.Run([&] { feature.reset(); });
  EXPECT_FALSE(cameras->IsOpen());
  receiver.Stop();
  owner.Stop();
  EXPECT_EQ(receiver.Failure(), "");

  std::string problems;
  const std::vector<qvtest::DecodedLuma> pictures = receiver.Decode(1, &problems);
  EXPECT_EQ(problems, "");
  ASSERT_FALSE(pictures.empty());
  const qvtest::DecodedLuma& last = pictures.back();
  ASSERT_EQ(last.width, 640);
  ASSERT_EQ(last.height, 480);
  // Away from the seam: a light left half, a dark right one.
  EXPECT_GT(MeanLuma(last, 20, 20, 260, 440), 200);
  EXPECT_LT(MeanLuma(last, 360, 20, 260, 440), 40);

  // The first run's sound (each run starts an encoder of its own).
  const std::vector<qvtest::FramedPacket> frames = receiver.Audio();
  ASSERT_GE(frames.size(), firstRunAudio);
  qvtest::AudioDecoder decoder(qvtest::AudioDecoder::Codec::kOpus);
  for (size_t i = 0; i < firstRunAudio; ++i) {
    decoder.Decode(frames[i].payload.data(), frames[i].payload.size());
  }
  ASSERT_GT(decoder.Left().size(), 8192u);
  EXPECT_NEAR(qvtest::ToneFrequency(decoder.Left(), decoder.SampleRate(), 4096), 1000.0, 20.0);
  EXPECT_NEAR(qvtest::ToneFrequency(decoder.Right(), decoder.SampleRate(), 4096), 1000.0, 20.0);
}

}  // namespace qv_cam_test
