// The system-sound reader over fake audio devices: the switch to the configured
// device and the restore at Stop, the format checks, the AudioConfig, and the
// packets made from the capture's buffers. The test's thread plays the capture
// thread (FakeAudioDevices::Feed).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "features/SFAudioReader.h"
#include "features/SFAudioReaderConfiguration.h"
#include "media/AudioBufferList.h"
#include "media/VSPacketType.h"
#include "player/QVFeatureBulletinBoard.h"
#include "support/kit/LogCapture.h"
#include "support/platform/FakeAudioDevices.h"

namespace {

using qvtest::FakeAudioDevices;
using qvtest::LogCapture;
using Change = FakeAudioDevices::Change;

// The ids are all different, so a failed assertion tells by number which device was picked.
constexpr uint32_t kBuiltIn = 40;
constexpr uint32_t kLoop = 41;
constexpr uint32_t kOther = 42;
constexpr uint32_t kLoop2 = 43;

// The reader's packets, copied while valid.
struct PacketLog : public sigslot::has_slots<> {
  // One packet as it looked at delivery. The planes stay empty when the packet carried no data,
  // and hasData records which of the two it was.
  struct Seen {
    int type;
    uint32_t size;
    bool hasData;
    std::vector<float> left;
    std::vector<float> right;
  };
  // Connected to SignalDataReady, so it runs while the test is inside Feed. The samples are copied
  // here because the packet's memory can't be relied on once the call returns.
  void OnData(int type, void* data) {
    const auto* packet = static_cast<const AudioPacket*>(data);
    Seen seen{type, packet->Size, packet->Data != nullptr, {}, {}};
    // Silent packets come with null Data, which must not be read as a buffer list.
    if (packet->Data != nullptr) {
      const auto* list = static_cast<const AudioBufferList*>(packet->Data);
      EXPECT_EQ(list->BufferCount, 2u);
      const auto* l = static_cast<const float*>(list->Buffers[0].Data);
      const auto* r = static_cast<const float*>(list->Buffers[1].Data);
      // ByteSize counts the bytes of one plane and a float takes 4, so a plane of 12 bytes gives 3
      // samples.
      seen.left.assign(l, l + list->Buffers[0].ByteSize / 4);
      seen.right.assign(r, r + list->Buffers[1].ByteSize / 4);
    }
    packets.push_back(std::move(seen));
  }
  std::vector<Seen> packets;
};

// Each test sets the scene with StandardDevices and Configure, then makes a reader that works on
// the shared fake. Readers are locals of the tests, so they are gone before the configuration and
// the log they point to.
class SFAudioReaderTest : public ::testing::Test {
 protected:
  SFAudioReaderTest() : devices_(std::make_shared<FakeAudioDevices>()) {}

  // The text takes the route of a posted notification, which configuration_ picks up from manager_
  // and keeps. Tests post it before init or Switch2Soundflower, which look for a device by that
  // text.
  void Configure(const std::string& text) {
    manager_.PostNotification(QV_VSP_System_Sound_Output, Map{{"VALUE", QVObj(text.c_str())}});
  }
  // A built-in device and the loopback device, both with input and output.
  void StandardDevices(uint32_t defaultIn, uint32_t defaultOut) {
    devices_->Add(kBuiltIn, "Built-in Input", "Built-in Output");
    devices_->Add(kLoop, "Soundflower (2ch)", "Soundflower (2ch)");
    // Setting up the defaults does not count as a change: tests expect Changes() to be empty
    // straight after this.
    devices_->SetDefaults(defaultIn, defaultOut);
  }
  // The log is connected before the reader is handed out, so it sees packets from the first one
  // on. The reader gets only a pointer to configuration_ but shares ownership of the devices.
  std::unique_ptr<SFAudioReader> MakeReader() {
    auto reader = std::make_unique<SFAudioReader>(devices_, &configuration_);
    reader->SignalDataReady.connect(sigc::mem_fun(log_, &PacketLog::OnData));
    return reader;
  }

  // Must stay above configuration_, which is built with its address and is destroyed before it.
  NotificationManager manager_;
  SFAudioReaderConfiguration configuration_{&manager_};
  std::shared_ptr<FakeAudioDevices> devices_;
  PacketLog log_;
};

TEST_F(SFAudioReaderTest, InitSwitchesBothDefaultsToTheLoopbackAndStopPutsThemBack) {
  StandardDevices(kBuiltIn, kBuiltIn);
  // The case differs from the device's own name on purpose: the match has to ignore it. The log
  // lines below repeat this text as configured, not the device's name.
  Configure("soundflower (2CH)");
  LogCapture lines(talk_base::LS_INFO, true);
  auto reader = MakeReader();
  ASSERT_TRUE(reader->init());
  EXPECT_EQ(devices_->DefaultInput(), kLoop);
  EXPECT_EQ(devices_->DefaultOutput(), kLoop);
  EXPECT_EQ(devices_->CaptureDevice(), kLoop);
  EXPECT_EQ(reader->InputDeviceID(), kLoop);
  EXPECT_EQ(lines.Count("Change audio input device to soundflower (2CH)"), 1);
  EXPECT_EQ(lines.Count("Change audio output device to soundflower (2CH)"), 1);
  EXPECT_TRUE(lines.Contains("AudioReader - audio format is supported!"));

  // init has only chosen the device and changed the defaults; the capture runs from Start on.
  reader->Start();
  EXPECT_TRUE(devices_->CaptureRunning());
  EXPECT_TRUE(lines.Contains("AudioReader - reading now ..."));
  // Stop does two things, both checked below: it ends the capture and puts the former default
  // devices back.
  reader->Stop();
  EXPECT_FALSE(devices_->CaptureRunning());
  EXPECT_TRUE(lines.Contains("AudioReader - reading stoped."));
  EXPECT_EQ(devices_->DefaultInput(), kBuiltIn);
  EXPECT_EQ(devices_->DefaultOutput(), kBuiltIn);
}

// What the switch and the restore do for one device scene.
struct SwitchCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and made of letters,
  // digits or underscores.
  const char* name;
  uint32_t defaultIn;
  uint32_t defaultOut;
  // Extra devices after the built-in and the loopback ones.
  std::vector<AudioDeviceInfo> extra;
  std::string text;
  // What SndFlwDevId answers after the switch. Where input and output match different devices, as
  // in LastMatchWins, it is kOther, the output's match, not kLoop2, the input's.
  uint32_t wantLoop;
  // The changes in the order they are made, input before output. A default that already is the
  // loopback adds no entry.
  std::vector<Change> wantSwitch;
  // The device to go back to, which is not always the former default: when that was the loopback
  // itself, kBuiltIn is expected instead.
  uint32_t restoreIn;
  uint32_t restoreOut;
};

class SFAudioReaderSwitchTest : public SFAudioReaderTest,
                                public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SFAudioReaderSwitchTest, SwitchesAndRestores) {
  const SwitchCase& c = GetParam();
  StandardDevices(c.defaultIn, c.defaultOut);
  for (const AudioDeviceInfo& d : c.extra) devices_->Add(d.id, d.inputName, d.outputName);
  Configure(c.text);
  LogCapture lines(talk_base::LS_INFO, true);
  auto reader = MakeReader();
  // True even when the text is empty and no device was found. Success here means that no step
  // failed, not that there is something to record from.
  EXPECT_TRUE(reader->Switch2Soundflower());
  EXPECT_EQ(reader->SndFlwDevId(), c.wantLoop);
  EXPECT_EQ(devices_->Changes(), c.wantSwitch);
  // After the switch these hold the restore targets, not the devices now in use, so they are
  // compared with restoreIn and restoreOut.
  EXPECT_EQ(reader->DefaultIn(), c.restoreIn);
  EXPECT_EQ(reader->DefaultOut(), c.restoreOut);
  bool switchedOut = false;
  // A change with input false is one of the output. With the single entry {true, kLoop} the flag
  // stays false, so the log must hold no output line at all.
  for (const Change& change : c.wantSwitch) switchedOut |= !change.input;
  EXPECT_EQ(lines.Contains("Change audio output device to"), switchedOut);

  EXPECT_TRUE(reader->Restore2Default());
  // With empty text the restore must not set even the same defaults again, so the list of changes
  // has to be still empty. The other cases compare only where the defaults end up.
  if (c.text.empty()) {
    EXPECT_TRUE(devices_->Changes().empty());
  } else {
    EXPECT_EQ(devices_->DefaultInput(), c.restoreIn);
    EXPECT_EQ(devices_->DefaultOutput(), c.restoreOut);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SFAudioReaderSwitchTest,
    ::testing::Values(
        // The former defaults were the loopback device: the built-in one comes back.
        SwitchCase{"FormerDefaultWasTheLoopback", kLoop, kLoop, {}, "Soundflower (2ch)", kLoop,
                   {}, kBuiltIn, kBuiltIn},
        // Already the default output: only the input switches, no output line.
        SwitchCase{"OutputAlreadyTheLoopback", kBuiltIn, kLoop, {}, "Soundflower (2ch)", kLoop,
                   {{true, kLoop}}, kBuiltIn, kBuiltIn},
        // Several matches: the last one in the list, for input and output alone.
        SwitchCase{"LastMatchWins",
                   kBuiltIn,
                   kBuiltIn,
                   {{kLoop2, "Soundflower (2ch) #2", ""}, {kOther, "", "Soundflower (2ch) out"}},
                   "soundflower",
                   kOther,
                   {{true, kLoop2}, {false, kOther}},
                   kBuiltIn,
                   kBuiltIn},
        // Empty text: nothing changes, nothing is found to record from.
        SwitchCase{"EmptyTextChangesNothing", kBuiltIn, kBuiltIn, {}, "", kAudioNoDevice, {},
                   kBuiltIn, kBuiltIn}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

TEST_F(SFAudioReaderTest, EmptyTextFailsInitWithoutTouchingTheDevices) {
  // Configure is left out, so the configuration still has its default, the empty text.
  StandardDevices(kBuiltIn, kBuiltIn);
  LogCapture lines(talk_base::LS_INFO, true);
  auto reader = MakeReader();
  EXPECT_FALSE(reader->init());
  EXPECT_TRUE(lines.Contains("AudioReader - Cannot get system default input device."));
  EXPECT_TRUE(lines.Contains("AUDIO - Audio unit create fail"));
  EXPECT_TRUE(devices_->Changes().empty());
  EXPECT_EQ(devices_->CaptureDevice(), kAudioNoDevice);
}

TEST_F(SFAudioReaderTest, FailedSwitchesAndRestoresAreLoggedAndAnswered) {
  StandardDevices(kBuiltIn, kBuiltIn);
  Configure("Soundflower (2ch)");
  LogCapture lines(talk_base::LS_INFO, true);
  auto reader = MakeReader();
  devices_->FailSetInput(true);
  EXPECT_FALSE(reader->Switch2Soundflower());
  EXPECT_TRUE(lines.Contains("Change audio input device to Soundflower (2ch) failed!!!"));
  // The output is still tried.
  EXPECT_EQ(devices_->DefaultOutput(), kLoop);
  // The input failure set above is still in force, so both halves of the restore fail and each
  // must log its own line.
  devices_->FailSetOutput(true);
  EXPECT_FALSE(reader->Restore2Default());
  EXPECT_TRUE(lines.Contains("Change audio input device to default input device failed!!!"));
  EXPECT_TRUE(lines.Contains("Change audio output device to default output device failed!!!"));

  // The setters still fail too, so the false answer alone proves little; the log line shows that
  // it was the device list that failed.
  devices_->FailList(true);
  EXPECT_FALSE(reader->Switch2Soundflower());
  EXPECT_TRUE(
      lines.Contains("AudioObjectGetPropertyDataSize (kAudioHardwarePropertyDevices) failed:"));
}

struct FormatCase {
  const char* name;
  uint32_t rate;
  uint32_t channels;
  const char* refusal;  // null: accepted
};

class SFAudioReaderFormatTest : public SFAudioReaderTest,
                                public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SFAudioReaderFormatTest, TwoChannelsAt32To48kHzOnly) {
  const FormatCase& c = GetParam();
  StandardDevices(kBuiltIn, kBuiltIn);
  // Comes before init, which reads the format of the device and decides whether to take it.
  devices_->SetFormat(c.rate, c.channels);
  Configure("Soundflower (2ch)");
  LogCapture lines(talk_base::LS_INFO, true);
  auto reader = MakeReader();
  // The table holds no separate verdict: a null refusal means init must succeed, any text means it
  // must fail and log that text.
  EXPECT_EQ(reader->init(), c.refusal == nullptr);
  if (c.refusal != nullptr) {
    EXPECT_TRUE(lines.Contains(c.refusal));
    EXPECT_TRUE(lines.Contains("AUDIO - Audio unit create fail"));
    // A failed init puts the former defaults back at once.
    EXPECT_EQ(devices_->DefaultInput(), kBuiltIn);
    EXPECT_EQ(devices_->DefaultOutput(), kBuiltIn);
  } else {
    EXPECT_EQ(reader->GetAudioConfig()->SamplesPerSec, static_cast<int32_t>(c.rate));
  }
}

// The accepted rates include both ends, 32000 and 48000, and the refused ones lie on either side.
// One and six channels are tried at a good rate, so only the channel count can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Formats, SFAudioReaderFormatTest,
    ::testing::Values(FormatCase{"Stereo32000", 32000, 2, nullptr},
                      FormatCase{"Stereo44100", 44100, 2, nullptr},
                      FormatCase{"Stereo48000", 48000, 2, nullptr},
                      FormatCase{"Stereo96000", 96000, 2, "Sampling rate (96000) is not supported"},
                      FormatCase{"Stereo22050", 22050, 2, "Sampling rate (22050) is not supported"},
                      FormatCase{"Mono", 48000, 1, "Channels number 1 is not supported"},
                      FormatCase{"Surround", 48000, 6, "Channels number 6 is not supported"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(SFAudioReaderTest, TheFeatureBoardChoosesTheFrameSize) {
  StandardDevices(kBuiltIn, kBuiltIn);
  Configure("Soundflower (2ch)");
  LogCapture lines(talk_base::LS_INFO, true);
  {
    auto reader = MakeReader();
    ASSERT_TRUE(reader->init());
    const AudioConfig& config = *reader->GetAudioConfig();
    EXPECT_EQ(config.CodecID, 0);
    EXPECT_EQ(config.SamplesPerSec, 48000);
    EXPECT_EQ(config.BitsPerSample, 32);
    EXPECT_EQ(config.Channels, 2);
    // 2 channels of 32 bits make 64 bits, or 8 bytes a frame.
    EXPECT_EQ(config.BlockAlign, 8);
    EXPECT_EQ(config.PCMFormat, 0);
    // No board is published in this block, and the frame size is then the same 512 as with
    // LongAudioFrames off.
    EXPECT_EQ(config.FrameSize, 512);
    EXPECT_TRUE(lines.Contains("no feature bulletin board"));
    // Puts the built-in defaults back, so the next reader starts from the same scene.
    reader->Stop();
  }
  for (bool longFrames : {false, true}) {
    QVFeatureBulletinBoard board;
    board.LongAudioFrames = longFrames;
    // The board is registered for this thread, the one that calls init, and lives only for this
    // turn of the loop.
    ASSERT_TRUE(DefaultFacilityRegistry()->SetThreadObject(kQVFeatureBulletinBoardObjectName,
                                                           &board));
    auto reader = MakeReader();
    const bool ok = reader->init();
    // Removed before ok is asserted: a failed ASSERT_TRUE returns at once and would leave the
    // registry pointing to a board that no longer exists. It also shows that the frame size is
    // settled during init.
    DefaultFacilityRegistry()->RemoveThreadObject(kQVFeatureBulletinBoardObjectName);
    ASSERT_TRUE(ok);
    EXPECT_EQ(reader->GetAudioConfig()->FrameSize, longFrames ? 1024 : 512);
    reader->Stop();
  }
}

TEST_F(SFAudioReaderTest, BuffersBecomeTwoFloatPlanesOrSilentPackets) {
  StandardDevices(kBuiltIn, kBuiltIn);
  devices_->SetFormat(48000, 2, 8);
  Configure("Soundflower (2ch)");
  LogCapture lines(talk_base::LS_INFO, true);
  auto reader = MakeReader();
  ASSERT_TRUE(reader->init());
  reader->Start();

  // Left and right alternate, so the three frames must be split into 0.1, 0.2, 0.3 and -0.1, -0.2,
  // -0.3.
  const float interleaved[] = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
  AudioCaptureBuffer buffer;
  buffer.frames = 3;
  buffer.data = interleaved;
  ASSERT_TRUE(devices_->Feed(buffer));

  // Two left samples followed by two right ones: the second plane starts after frames samples,
  // here at index 2.
  const float planar[] = {0.5f, 0.6f, -0.5f, -0.6f};
  buffer.interleaved = false;
  buffer.frames = 2;
  buffer.data = planar;
  ASSERT_TRUE(devices_->Feed(buffer));

  AudioCaptureBuffer silence;
  silence.silence = true;
  silence.frames = 8;
  ASSERT_TRUE(devices_->Feed(silence));

  AudioCaptureBuffer failed;
  // A non-zero status stands for a failed read. Feed still answers true, but the reader only logs
  // the number and sends no packet.
  failed.status = 7;
  ASSERT_TRUE(devices_->Feed(failed));
  reader->Stop();

  // Four buffers were fed and the failed one gives nothing. Asserted, since the lines below index
  // the packets.
  ASSERT_EQ(log_.packets.size(), 3u);
  EXPECT_EQ(log_.packets[0].type, kVSPacketAudio);
  // Size is the bytes of one plane, 3 frames of 4 bytes, not the 24 bytes of both.
  EXPECT_EQ(log_.packets[0].size, 12u);
  EXPECT_EQ(log_.packets[0].left, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(log_.packets[0].right, (std::vector<float>{-0.1f, -0.2f, -0.3f}));
  EXPECT_EQ(log_.packets[1].size, 8u);
  EXPECT_EQ(log_.packets[1].left, (std::vector<float>{0.5f, 0.6f}));
  EXPECT_EQ(log_.packets[1].right, (std::vector<float>{-0.5f, -0.6f}));
  EXPECT_EQ(log_.packets[2].type, kVSPacketAudio);
  // The 8 silent frames are not turned into zero samples: the packet has size 0 and no buffer
  // list.
  EXPECT_EQ(log_.packets[2].size, 0u);
  EXPECT_FALSE(log_.packets[2].hasData);
  EXPECT_TRUE(lines.Contains("AudioReader - get audio data failed with error:7"));
}

TEST(SFAudioReaderFactoryTest, TheFactoryMakesAnUninitialisedReaderByItsNameOnly) {
  auto* made = static_cast<AudioReader*>(
      DefaultFacilityRegistry()->CreateFacility(kAudioReaderSoundFlowerName));
  ASSERT_NE(made, nullptr);
  // Checks the concrete type behind the AudioReader pointer; the object belongs to the caller, who
  // deletes it.
  EXPECT_NE(dynamic_cast<SFAudioReader*>(made), nullptr);
  delete made;
  EXPECT_EQ(DefaultFacilityRegistry()->CreateFacility("Audio_Reader"), nullptr);
}

TEST(SFAudioReaderConfigurationTest, TheKeyDefaultsToEmptyAndTakesPostedText) {
  // Outlives the inner block, so that a post can be made after the configuration is destroyed.
  NotificationManager manager;
  {
    SFAudioReaderConfiguration configuration(&manager);
    EXPECT_EQ(configuration.SystemSoundOutput(), "");
    EXPECT_STREQ(configuration.GetProperty(QV_VSP_System_Sound_Output).ToCString(), "");
    manager.PostNotification(QV_VSP_System_Sound_Output, Map{{"VALUE", QVObj("Soundflower")}});
    EXPECT_EQ(configuration.SystemSoundOutput(), "Soundflower");
    // A value that is not text does not leave the old one standing: "Soundflower" gives way to the
    // empty string.
    manager.PostNotification(QV_VSP_System_Sound_Output, Map{{"VALUE", QVObj(3)}});
    EXPECT_EQ(configuration.SystemSoundOutput(), "");
  }
  // Gone with the object: a later post reaches nobody.
  manager.PostNotification(QV_VSP_System_Sound_Output, Map{{"VALUE", QVObj("x")}});
}

}  // namespace
