// The microphone reader over fake audio devices: which device it chooses (the
// configured name, the built-in names, the default input, never a device with an
// output side in the fallbacks), the capture it asks for (2 channels), its format
// checks and log texts, its packets, and the name taken at the next init.
#include "features/CamMacAudioReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NotificationManager.h"
#include "features/CamMacAudioReaderConfig.h"
#include "media/AudioBufferList.h"
#include "support/kit/LogCapture.h"
#include "support/platform/FakeAudioDevices.h"

namespace cam_mac_audio_reader_test {

using qvtest::FakeAudioDevices;
using qvtest::LogCapture;

constexpr uint32_t kNone = kAudioNoDevice;

struct Device {
  uint32_t id;
  const char* input;
  const char* output;
};

// A sink with its monitor, as PulseAudio lists it.
constexpr Device kSpeakers{1, "Monitor of Built-in Output [speakers.monitor]",
                           "Built-in Output [speakers]"};
constexpr Device kLoopSink{2, "Monitor of Soundflower (2ch) [sfloop.monitor]",
                           "Soundflower (2ch) [sfloop]"};
constexpr Device kUsb{10, "USB Audio Microphone [usb]", ""};
constexpr Device kWebcam{11, "Webcam Mic [webcam]", ""};
constexpr Device kBuiltInMic{12, "Built-in Microphone [mic]", ""};
constexpr Device kBuiltInInput{13, "Built-in Input [line]", ""};
// A device whose input side is named like a microphone but that also plays.
constexpr Device kBuiltInMicSink{14, "Built-in Microphone [duplex]", "Built-in Speaker [duplex]"};

struct ChoiceCase {
  const char* name;
  std::vector<Device> devices;
  uint32_t defaultInput;
  const char* configured;
  uint32_t chosen;
};

class CamMacAudioReaderChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CamMacAudioReaderChoiceTest, ChoosesTheMicrophone) {
  const ChoiceCase& c = GetParam();
  LogCapture lines(talk_base::LS_INFO, true);
  auto devices = std::make_shared<FakeAudioDevices>();
  for (const Device& d : c.devices) devices->Add(d.id, d.input, d.output);
  devices->SetDefaults(c.defaultInput, kSpeakers.id);
  NotificationManager manager;
  CamMacAudioReaderConfig config(&manager);
  manager.PostNotification(QV_Cam_Config_Audio_Source, Map{{"VALUE", QVObj(c.configured)}});
  CamMacAudioReader reader(devices, &config);
  EXPECT_EQ(reader.init(), c.chosen != kNone);
  EXPECT_EQ(reader.InputDeviceID(), c.chosen);
  if (c.chosen == kNone) {
    EXPECT_TRUE(lines.Contains("AudioReader - Cannot get system default input device."));
    EXPECT_EQ(lines.Count("AudioReader - hd create fail"), 1);
  } else {
    EXPECT_EQ(devices->CaptureDevice(), c.chosen);
  }
  // The system's defaults are never touched.
  EXPECT_TRUE(devices->Changes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, CamMacAudioReaderChoiceTest,
    ::testing::Values(
        ChoiceCase{"ConfiguredPrefix", {kSpeakers, kBuiltInMic, kWebcam, kUsb}, kWebcam.id, "USB",
                   kUsb.id},
        ChoiceCase{"ConfiguredNameIsCaseSensitive", {kSpeakers, kUsb, kBuiltInMic}, kUsb.id, "usb",
                   kBuiltInMic.id},
        ChoiceCase{"ConfiguredNameFromItsBeginning", {kSpeakers, kUsb, kBuiltInMic}, kUsb.id,
                   "Microphone", kBuiltInMic.id},
        ChoiceCase{"ConfiguredSinkMonitorIsTaken", {kSpeakers, kLoopSink, kBuiltInMic}, kNone,
                   "Monitor of Soundflower", kLoopSink.id},
        ChoiceCase{"EmptyNameTakesTheBuiltInMicrophone", {kSpeakers, kBuiltInInput, kBuiltInMic},
                   kBuiltInInput.id, "", kBuiltInMic.id},
        ChoiceCase{"BuiltInInputAfterTheMicrophone", {kSpeakers, kUsb, kBuiltInInput}, kUsb.id, "",
                   kBuiltInInput.id},
        ChoiceCase{"BuiltInNamesSkipDevicesThatPlay", {kSpeakers, kBuiltInMicSink, kWebcam},
                   kSpeakers.id, "", kWebcam.id},
        ChoiceCase{"DefaultInputWhenItIsAMicrophone", {kSpeakers, kUsb, kWebcam}, kWebcam.id, "",
                   kWebcam.id},
        ChoiceCase{"DefaultMonitorGivesTheFirstMicrophone", {kSpeakers, kLoopSink, kUsb, kWebcam},
                   kSpeakers.id, "", kUsb.id},
        ChoiceCase{"MonitorsOnly", {kSpeakers, kLoopSink}, kSpeakers.id, "", kNone},
        ChoiceCase{"NoDevices", {}, kNone, "", kNone}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// The reader's packets, copied while valid.
struct MicPackets : public sigslot::has_slots<> {
  void OnData(int type, void* data) {
    const auto* packet = static_cast<const AudioPacket*>(data);
    types.push_back(type);
    if (packet->Data == nullptr) {
      left.emplace_back();
      right.emplace_back();
      return;
    }
    const auto* list = static_cast<const AudioBufferList*>(packet->Data);
    const auto* l = static_cast<const float*>(list->Buffers[0].Data);
    const auto* r = static_cast<const float*>(list->Buffers[1].Data);
    left.emplace_back(l, l + packet->Size / 4);
    right.emplace_back(r, r + packet->Size / 4);
  }
  std::vector<int> types;
  std::vector<std::vector<float>> left;
  std::vector<std::vector<float>> right;
};

class CamMacAudioReaderTest : public ::testing::Test {
 protected:
  CamMacAudioReaderTest() : devices_(std::make_shared<FakeAudioDevices>()) {
    devices_->Add(kSpeakers.id, kSpeakers.input, kSpeakers.output);
    devices_->Add(kUsb.id, kUsb.input, kUsb.output);
    devices_->SetDefaults(kUsb.id, kSpeakers.id);
  }
  void Configure(const char* name) {
    manager_.PostNotification(QV_Cam_Config_Audio_Source, Map{{"VALUE", QVObj(name)}});
  }

  LogCapture lines_{talk_base::LS_INFO, true};
  NotificationManager manager_;
  CamMacAudioReaderConfig config_{&manager_};
  std::shared_ptr<FakeAudioDevices> devices_;
};

// A mono device at 48000 Hz: the capture is asked for 2 channels, the format is
// the two-plane one, and the log lines are the microphone's own.
TEST_F(CamMacAudioReaderTest, AMonoMicrophoneIsCapturedInTwoChannels) {
  devices_->SetFormat(48000, 1, 256);
  CamMacAudioReader reader(devices_, &config_);
  MicPackets packets;
  reader.SignalDataReady.connect(sigc::mem_fun(packets, &MicPackets::OnData));
  ASSERT_TRUE(reader.init());
  EXPECT_EQ(devices_->CaptureChannelsAsked(), 2u);
  const AudioConfig& config = *reader.GetAudioConfig();
  EXPECT_EQ(config.SamplesPerSec, 48000);
  EXPECT_EQ(config.BitsPerSample, 32);
  EXPECT_EQ(config.Channels, 2);
  EXPECT_EQ(config.BlockAlign, 8);
  EXPECT_EQ(config.FrameSize, 512);
  EXPECT_EQ(config.PCMFormat, 0);
  EXPECT_FALSE(lines_.Contains("audio format is supported"));

  reader.Start();
  EXPECT_TRUE(lines_.Contains("AudioReader - Reading started..."));
  const float frames[] = {0.25f, -0.25f, 0.5f, -0.5f};
  AudioCaptureBuffer buffer;
  buffer.frames = 2;
  buffer.data = frames;
  ASSERT_TRUE(devices_->Feed(buffer));
  AudioCaptureBuffer failed;
  failed.status = 7;
  ASSERT_TRUE(devices_->Feed(failed));
  EXPECT_TRUE(lines_.Contains("AudioReader - Read data failed with error:7"));
  reader.Stop();
  EXPECT_FALSE(devices_->CaptureRunning());
  ASSERT_EQ(packets.types, std::vector<int>{1});
  EXPECT_EQ(packets.left[0], (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(packets.right[0], (std::vector<float>{-0.25f, -0.5f}));
}

TEST_F(CamMacAudioReaderTest, ARateAbove48000IsRefused) {
  devices_->SetFormat(96000, 1);
  CamMacAudioReader reader(devices_, &config_);
  EXPECT_FALSE(reader.init());
  EXPECT_TRUE(lines_.Contains("Sampling rate (96000) is not supported"));
  EXPECT_EQ(lines_.Count("AudioReader - hd create fail"), 1);
  // A failed init leaves nothing running; the owner deletes the reader.
  EXPECT_FALSE(devices_->CaptureRunning());
}

// The configured name is taken at init; a post reaches the live reader and waits
// for the next init; a destroyed reader is no listener any more.
TEST_F(CamMacAudioReaderTest, TheNameIsTakenAtTheNextInit) {
  devices_->Add(kWebcam.id, kWebcam.input, kWebcam.output);
  Configure("Webcam");
  {
    CamMacAudioReader reader(devices_, &config_);
    ASSERT_TRUE(reader.init());
    EXPECT_EQ(reader.InputDeviceID(), kWebcam.id);
    EXPECT_EQ(config_.GetListener(), &reader);
    Configure("USB");
    EXPECT_EQ(reader.SelectedAudioDevice(), "USB");
    EXPECT_EQ(reader.InputDeviceID(), kWebcam.id);
    ASSERT_TRUE(reader.init());
    EXPECT_EQ(reader.InputDeviceID(), kUsb.id);
  }
  EXPECT_EQ(config_.GetListener(), nullptr);
}

}  // namespace cam_mac_audio_reader_test
