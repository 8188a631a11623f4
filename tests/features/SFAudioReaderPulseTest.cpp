// The system-sound reader on a PulseAudio server of the test's own: a tone played
// into the loopback sink ("Soundflower (2ch)") reaches the reader's packets as two
// float planes, and Stop puts the former default sink and source back; then the
// same through the audio reader stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <thread>
#include <mutex>
#include <vector>

#include "core/NotificationManager.h"
#include "features/SFAudioReader.h"
#include "features/SFAudioReaderConfiguration.h"
#include "media/AudioBufferList.h"
#include "media/VSAudioReaderApple.h"
#include "platform/linux/PulseAudioDevices.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/media/AudioProbeStage.h"
#include "support/media/PipelineBoards.h"
#include "support/platform/PulseAudioFixture.h"
#include "support/platform/PulseTonePlayer.h"

namespace {

using qvtest::PulseAudioServer;

constexpr double kLeftHz = 1000.0;
constexpr double kRightHz = 1500.0;
// Samples per channel collected for the check: a quarter second.
constexpr size_t kWanted = PulseAudioServer::kRate / 4;

// Keeps the planes' samples, up to kWanted, but not the server's silence: before
// the player starts, and wherever it underran on a loaded machine, the server plays
// exact zeros on both planes. A short run of such zeros is the tones' own (both
// cross zero together every 96 samples, exactly so in 16-bit samples) and is kept.
class ToneCollector {
 public:
  static constexpr size_t kSilentRun = 16;

  void Add(const float* left, const float* right, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count && left_.size() < kWanted; ++i) {
      if (left[i] == 0.0f && right[i] == 0.0f) {
        ++zeros_;
        continue;
      }
      if (!left_.empty() && zeros_ < kSilentRun) {
        left_.insert(left_.end(), zeros_, 0.0f);
        right_.insert(right_.end(), zeros_, 0.0f);
      }
      zeros_ = 0;
      left_.push_back(left[i]);
      right_.push_back(right[i]);
    }
  }
  bool Full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return left_.size() >= kWanted;
  }
  // The tone on the left only, the other on the right only (after the fade-in).
  void ExpectTones() {
    std::lock_guard<std::mutex> lock(mutex_);
    ASSERT_GE(left_.size(), kWanted);
    const size_t skip = PulseAudioServer::kRate / 20;
    std::vector<float> l(left_.begin() + skip, left_.end());
    std::vector<float> r(right_.begin() + skip, right_.end());
    EXPECT_GT(TypicalPower(l, kLeftHz), 0.03);
    EXPECT_LT(TypicalPower(l, kRightHz), 0.001);
    EXPECT_GT(TypicalPower(r, kRightHz), 0.03);
    EXPECT_LT(TypicalPower(r, kLeftHz), 0.001);
  }

 private:
  // The median of the tone's power over blocks of 1024 samples. On a loaded
  // machine the way from the player to the reader may underrun or drop a packet;
  // each seam breaks the phase that one measure over the whole stretch sums, so the
  // tone is judged on the typical block.
  static double TypicalPower(const std::vector<float>& samples, double hz) {
    constexpr size_t kBlock = 1024;
    std::vector<double> powers;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
      const std::vector<float> block(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                     samples.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
      powers.push_back(qvtest::TonePower(block, hz, PulseAudioServer::kRate));
    }
    if (powers.empty()) return 0.0;
    const auto middle = powers.begin() + static_cast<std::ptrdiff_t>(powers.size() / 2);
    std::nth_element(powers.begin(), middle, powers.end());
    return *middle;
  }

  std::mutex mutex_;
  std::vector<float> left_;   // guarded by mutex_
  std::vector<float> right_;  // guarded by mutex_
  size_t zeros_ = 0;          // guarded by mutex_; silent samples not kept yet
};

class SFAudioReaderPulseTest : public qvtest::PulseAudioFixture, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    qvtest::PulseAudioFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<AudioDeviceInfo> list;
    ASSERT_EQ(devices_->ListDevices(&list), AudioOutcome::kOk);
    ASSERT_EQ(list.size(), 2u);
    speakers_ = list[0].id;
    loop_ = list[1].id;
    manager_.PostNotification(QV_VSP_System_Sound_Output,
                              Map{{"VALUE", QVObj(kSoundflowerDeviceText)}});
  }
  void ExpectDefaults(uint32_t device) {
    uint32_t in = kAudioNoDevice;
    uint32_t out = kAudioNoDevice;
    EXPECT_EQ(devices_->GetDefaultInput(&in), AudioOutcome::kOk);
    EXPECT_EQ(devices_->GetDefaultOutput(&out), AudioOutcome::kOk);
    EXPECT_EQ(in, device);
    EXPECT_EQ(out, device);
  }

  void ConnectTo(SFAudioReader* reader) {
    reader->SignalDataReady.connect(sigc::mem_fun(*this, &SFAudioReaderPulseTest::OnReaderData));
  }
  void OnReaderData(int type, void* data) {
    ++packets_;
    const auto* packet = static_cast<const AudioPacket*>(data);
    if (type != 1 || packet->Data == nullptr) return;
    const auto* list = static_cast<const AudioBufferList*>(packet->Data);
    collector_.Add(static_cast<const float*>(list->Buffers[0].Data),
                   static_cast<const float*>(list->Buffers[1].Data), packet->Size / 4);
  }

  uint32_t speakers_ = kAudioNoDevice;
  uint32_t loop_ = kAudioNoDevice;
  NotificationManager manager_;
  SFAudioReaderConfiguration configuration_{&manager_};
  ToneCollector collector_;
  std::atomic<int> packets_{0};
};

// |value| as the server carries it: in 16-bit steps.
float Sample16(double value) { return static_cast<float>(std::round(value * 32767.0) / 32767.0); }

// On a loaded machine the sound reaches the reader with seams: packets lost on the
// way (the tone jumps on), or a player that underran (the server plays silence,
// then the tone goes on where it stopped). The tones are still found on their
// channels, and the samples where both tones are zero together stay in place.
TEST(ToneCollectorTest, LostPacketsAndUnderrunsDoNotHideTheTones) {
  constexpr int kPacket = 1000;
  for (const bool underruns : {false, true}) {
    SCOPED_TRACE(underruns ? "two packets of silence after each" : "one packet in four lost");
    ToneCollector collector;
    const std::vector<float> silence(kPacket, 0.0f);
    int64_t at = 0;
    for (int packet = 0; !collector.Full(); ++packet) {
      std::vector<float> left(kPacket);
      std::vector<float> right(kPacket);
      for (int k = 0; k < kPacket; ++k, ++at) {
        const double turns =
            2 * std::numbers::pi * static_cast<double>(at) / PulseAudioServer::kRate;
        left[static_cast<size_t>(k)] = Sample16(0.5 * std::sin(kLeftHz * turns));
        right[static_cast<size_t>(k)] = Sample16(0.5 * std::sin(kRightHz * turns));
      }
      if (!underruns && packet % 4 == 3) continue;
      collector.Add(left.data(), right.data(), left.size());
      if (underruns) {
        for (int i = 0; i < 2; ++i) collector.Add(silence.data(), silence.data(), silence.size());
      }
    }
    collector.ExpectTones();
  }
}

TEST_F(SFAudioReaderPulseTest, TheReaderCapturesWhatTheLoopbackSinkPlays) {
  qvtest::LogCapture lines(talk_base::LS_INFO, true);
  SFAudioReader reader(devices_, &configuration_);
  ConnectTo(&reader);
  ASSERT_TRUE(reader.init());
  ExpectDefaults(loop_);
  EXPECT_EQ(reader.GetAudioConfig()->SamplesPerSec, static_cast<int32_t>(PulseAudioServer::kRate));
  EXPECT_EQ(reader.GetAudioConfig()->Channels, 2);

  reader.Start();
  {
    // Played to the default sink, as any program would.
    qvtest::PulseTonePlayer tone(server_->server(), "", PulseAudioServer::kRate, kLeftHz,
                                 kRightHz);
    ASSERT_TRUE(tone.ok());
    EXPECT_TRUE(qvtest::WaitUntil([&] { return collector_.Full(); }));
  }
  reader.Stop();
  collector_.ExpectTones();
  ExpectDefaults(speakers_);
  const int after_stop = packets_.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(packets_.load(), after_stop);
}

TEST_F(SFAudioReaderPulseTest, TheAudioReaderStageCarriesTheSystemSound) {
  qvtest::LogCapture lines(talk_base::LS_INFO, true);
  qvtest::PipelineBoards boards(640, 480);
  boards.feature.LongAudioFrames = true;
  SFAudioReader reader(devices_, &configuration_);
  qvtest::AudioProbeStage encoder(qvtest::AudioProbeStage::Kind::kRaw);
  auto* stage = new VSAudioReaderApple();
  // The stage goes before the reader, whatever fails.
  struct StageEnd {
    VSAudioReaderApple* stage;
    ~StageEnd() {
      if (stage != nullptr) stage->Destroy(true);
    }
  } end{stage};
  {
    auto published = boards.Publish();
    ASSERT_TRUE(stage->Init(&reader));
  }
  EXPECT_EQ(stage->GetAudioConfig().FrameSize, 1024);
  EXPECT_EQ(stage->GetAudioConfig().SamplesPerSec, static_cast<int32_t>(PulseAudioServer::kRate));
  stage->ConnectData(&encoder);
  ASSERT_TRUE(stage->Start());
  {
    qvtest::PulseTonePlayer tone(server_->server(), "", PulseAudioServer::kRate, kLeftHz,
                                 kRightHz);
    ASSERT_TRUE(tone.ok());
    size_t taken = 0;
    EXPECT_TRUE(qvtest::WaitUntil([&] {
      const std::vector<qvtest::AudioProbeStage::Packet> packets = encoder.Packets();
      for (; taken < packets.size(); ++taken) {
        const auto& packet = packets[taken];
        if (packet.left.size() != packet.right.size()) continue;
        collector_.Add(reinterpret_cast<const float*>(packet.left.data()),
                       reinterpret_cast<const float*>(packet.right.data()), packet.left.size() / 4);
      }
      return collector_.Full();
    }));
  }
  end.stage = nullptr;
  stage->Destroy(true);
  ExpectDefaults(speakers_);
  // Every packet went through the stage's worker.
  for (const auto& packet : encoder.Packets()) EXPECT_EQ(packet.threadName, "VSAudioReader");
  collector_.ExpectTones();
}

}  // namespace
