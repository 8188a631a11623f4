// The microphone reader on a PulseAudio server of the test's own: with a mono sine
// source (1000 Hz) both planes carry the tone in the two-channel 48000 Hz format;
// a 96000 Hz source, or a server with only its two null sinks (whose monitors are
// no microphones), gives no reader.
#include "features/CamMacAudioReader.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/NotificationManager.h"
#include "features/CamMacAudioReaderConfig.h"
#include "media/AudioBufferList.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/platform/PulseAudioFixture.h"
#include "support/platform/PulseTonePlayer.h"

namespace cam_mac_audio_reader_pulse_test {

using qvtest::PulseAudioServer;

constexpr unsigned kToneHz = 1000;
// A quarter of a second for each plane, which holds 250 whole periods of the 1000 Hz tone.
constexpr size_t kWanted = PulseAudioServer::kRate / 4;

// Gathers the first kWanted samples of both planes. OnData may append while the test polls Full,
// so the mutex covers both vectors, and Left and Right hand out copies that stay valid without the
// lock.
class MicrophoneCollector : public sigslot::has_slots<> {
 public:
  void OnData(int type, void* data) {
    const auto* packet = static_cast<const AudioPacket*>(data);
    // Skips packets that carry no samples, whose Data would be dereferenced below.
    if (type != 1 || packet->Data == nullptr) return;
    const auto* list = static_cast<const AudioBufferList*>(packet->Data);
    const auto* l = static_cast<const float*>(list->Buffers[0].Data);
    const auto* r = static_cast<const float*>(list->Buffers[1].Data);
    std::lock_guard<std::mutex> lock(mutex_);
    // Size counts the bytes of one plane and a float takes 4, so 2048 bytes are 512 samples. The
    // planes grow in step, so checking left_ bounds both.
    for (uint32_t i = 0; i < packet->Size / 4 && left_.size() < kWanted; ++i) {
      left_.push_back(l[i]);
      right_.push_back(r[i]);
    }
  }
  bool Full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return left_.size() >= kWanted;
  }
  std::vector<float> Left() {
    std::lock_guard<std::mutex> lock(mutex_);
    return left_;
  }
  std::vector<float> Right() {
    std::lock_guard<std::mutex> lock(mutex_);
    return right_;
  }

 private:
  std::mutex mutex_;
  std::vector<float> left_;   // guarded by mutex_
  std::vector<float> right_;  // guarded by mutex_
};

class MicrophonePulseTest : public qvtest::PulseAudioFixture {
 protected:
  qvtest::LogCapture lines_{talk_base::LS_INFO, true};
  NotificationManager manager_;
  // Holds a pointer to manager_, so it must be declared after it: members are built in this order
  // and destroyed in reverse.
  CamMacAudioReaderConfig config_{&manager_};
};

class SineMicrophonePulseTest : public MicrophonePulseTest {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp, so the option is in place by
  // then.
  SineMicrophonePulseTest() { server_options_.sineRate = PulseAudioServer::kRate; }
};

TEST_F(SineMicrophonePulseTest, BothPlanesCarryTheMonoSource) {
  CamMacAudioReader reader(devices_, &config_);
  MicrophoneCollector collector;
  reader.SignalDataReady.connect(sigc::mem_fun(collector, &MicrophoneCollector::OnData));
  ASSERT_TRUE(reader.init());
  const AudioConfig& config = *reader.GetAudioConfig();
  EXPECT_EQ(config.SamplesPerSec, 48000);
  EXPECT_EQ(config.BitsPerSample, 32);
  EXPECT_EQ(config.Channels, 2);
  // Two channels of 4-byte floats: 2 × 32 / 8 = 8.
  EXPECT_EQ(config.BlockAlign, 8);
  EXPECT_EQ(config.FrameSize, 512);
  reader.Start();
  EXPECT_TRUE(qvtest::WaitUntil([&] { return collector.Full(); }));
  reader.Stop();
  const double rate = PulseAudioServer::kRate;
  const std::vector<float> left = collector.Left();
  const std::vector<float> right = collector.Right();
  ASSERT_GE(left.size(), kWanted);
  EXPECT_GT(qvtest::TonePower(left, kToneHz, rate), 0.01);
  EXPECT_GT(qvtest::TonePower(right, kToneHz, rate), 0.01);
  // A frequency the source doesn't play: low power here shows that the sound is the tone and not
  // noise that would pass the checks above.
  EXPECT_LT(qvtest::TonePower(left, 1500, rate), 0.001);
  // The mono source goes to both planes alike, so the samples match exactly, not just in power.
  EXPECT_EQ(left, right);
}

class FastMicrophonePulseTest : public MicrophonePulseTest {
 protected:
  FastMicrophonePulseTest() { server_options_.sineRate = 96000; }
};

TEST_F(FastMicrophonePulseTest, A96000HzSourceIsRefused) {
  CamMacAudioReader reader(devices_, &config_);
  EXPECT_FALSE(reader.init());
  EXPECT_TRUE(lines_.Contains("Sampling rate (96000) is not supported"));
  EXPECT_EQ(lines_.Count("AudioReader - hd create fail"), 1);
}

// The default source is the speakers' monitor: what the computer plays is no
// microphone.
TEST_F(MicrophonePulseTest, NullSinksOnlyGiveNoMicrophone) {
  CamMacAudioReader reader(devices_, &config_);
  // With just monitors to choose from, the search ends with no device, and init fails instead of
  // recording the playback.
  EXPECT_FALSE(reader.init());
  EXPECT_TRUE(lines_.Contains("AudioReader - Cannot get system default input device."));
  EXPECT_EQ(lines_.Count("AudioReader - hd create fail"), 1);
}

}  // namespace cam_mac_audio_reader_pulse_test
