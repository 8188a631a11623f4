// The audio encoder stages (Opus in CELT-only mode, AAC) fed by the synthetic audio
// reader on the test's thread, with a probe as next stage. What they produce is
// decoded with libavcodec: tones, sample counts and stamps are checked on the
// decoded audio and the packets' stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "media/AudioBufferList.h"
#include "media/VSAudioEncoder.h"
#include "media/VSAudioEncoderAAC.h"
#include "media/VSAudioEncoderCelt.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "support/media/AudioDecoding.h"
#include "support/media/AudioProbeStage.h"
#include "support/kit/LogCapture.h"
#include "support/media/SyntheticAudioReader.h"

namespace {

using qvtest::AudioDecoder;
using qvtest::AudioProbeStage;
using qvtest::LogCapture;
using qvtest::SyntheticAudioReader;

enum class Codec { kOpus, kAac };

const char* CodecName(Codec codec) { return codec == Codec::kOpus ? "Opus" : "AAC"; }

// A fixed first stamp close to the 32-bit wrap, so stamps wrap within a minute.
constexpr uint32_t kFirstStamp = 0xFFFFFFFFu - 20000;

SyntheticAudioReader::Options ReaderOptions(int rate, std::vector<int> sizes, bool int16 = false,
                                            int frameSize = 0) {
  SyntheticAudioReader::Options options;
  options.rate = rate;
  options.packetSizes = std::move(sizes);
  options.int16 = int16;
  options.frameSize = frameSize;
  options.firstStamp = kFirstStamp;
  return options;
}

// An encoder made by its facility name, given the synthetic reader's format and
// fed by it directly, with a probe on its output 1.
class EncoderRig {
 public:
  EncoderRig(Codec codec, SyntheticAudioReader::Options options)
      : codec_(codec), reader(std::move(options)) {}
  ~EncoderRig() {
    if (encoder != nullptr) encoder->Release();
  }

  bool Make() {
    reader.init();
    VSPipelineStage* stage = VSStageFactory::CreateStage(
        codec_ == Codec::kOpus ? kVSAudioEncoderCeltName : kVSAudioEncoderAACName);
    encoder = dynamic_cast<VSAudioEncoder*>(stage);
    if (encoder == nullptr) {
      delete stage;
      return false;
    }
    encoder->SetAudioConfig(*reader.GetAudioConfig());
    if (!encoder->Init()) return false;
    reader.SignalDataReady.connect(sigc::mem_fun(*encoder, &VSPipelineStage::OnDataReady));
    encoder->ConnectData(&probe);
    return true;
  }
  // Delivers packets until the reader's clock has gone |samples| on.
  void DeliverUntil(int64_t samples) {
    while (reader.ClockSamples() < samples) reader.Deliver(1);
  }
  int OutputRate() const { return encoder->GetOutputConfig().SamplesPerSec; }
  int OutputFrame() const { return encoder->GetOutputConfig().FrameSize; }

  Codec codec() const { return codec_; }

 private:
  const Codec codec_;

 public:
  SyntheticAudioReader reader;
  AudioProbeStage probe;
  VSAudioEncoder* encoder = nullptr;
};

AudioDecoder::Codec DecoderFor(Codec codec) {
  return codec == Codec::kOpus ? AudioDecoder::Codec::kOpus : AudioDecoder::Codec::kAdtsAac;
}

// Signed distance between two wrapping stamps.
int32_t StampDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

// The stamps frames 0, 1, ... must carry when the reader sends packets of |sizes| in
// turn: the stamp of the packet holding the frame's first sample plus that sample's
// offset in it × 1000 / the encoder's rate (floored). A resampled packet holds the
// encoder samples its input count places it at.
std::vector<uint32_t> ExpectedFrameStamps(SyntheticAudioReader& reader,
                                          const std::vector<int>& sizes, int rate, int outRate,
                                          int frameSamples, size_t frames) {
  struct Placed {
    int64_t inputStart;
    int64_t encoderStart;
  };
  std::vector<Placed> placed;
  int64_t input = 0;
  const int64_t end = static_cast<int64_t>(frames + 1) * frameSamples;
  for (size_t i = 0; input * outRate / rate <= end; ++i) {
    placed.push_back({input, input * outRate / rate});
    input += sizes[i % sizes.size()];
  }
  std::vector<uint32_t> stamps;
  for (size_t k = 0; k < frames; ++k) {
    const int64_t pos = static_cast<int64_t>(k) * frameSamples;
    size_t p = 0;
    while (p + 1 < placed.size() && placed[p + 1].encoderStart <= pos) ++p;
    const int64_t offset_ms = (pos - placed[p].encoderStart) * 1000 / outRate;
    stamps.push_back(reader.StampOf(placed[p].inputStart) + static_cast<uint32_t>(offset_ms));
  }
  return stamps;
}

struct TableCase {
  Codec codec;
  int rate;
  std::vector<int> sizes;
  bool int16;
};

std::string CaseName(const testing::TestParamInfo<TableCase>& info) {
  const TableCase& c = info.param;
  std::string name = std::string(CodecName(c.codec)) + "_" + std::to_string(c.rate);
  for (int size : c.sizes) name += "_" + std::to_string(size);
  if (c.int16) name += "_16bit";
  return name;
}

class AudioEncoderTableTest : public testing::TestWithParam<TableCase> {};

// One second of the two tones: every packet decodes, the decoded tones stay on
// their channels and frequencies, and each frame carries the stamp of its first
// sample (so stamps step by one encoder frame, give or take the packets' rounding).
TEST_P(AudioEncoderTableTest, EveryPacketDecodesToTheTonesWithSteadyStamps) {
  const TableCase& c = GetParam();
  EncoderRig rig(c.codec, ReaderOptions(c.rate, c.sizes, c.int16));
  ASSERT_TRUE(rig.Make());
  rig.DeliverUntil(c.rate);

  const auto packets = rig.probe.Packets();
  ASSERT_GT(packets.size(), 20u);
  AudioDecoder decoder(DecoderFor(c.codec));
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].type, kVSPacketAudio);
    ASSERT_GT(packets[i].size, 0u) << "packet " << i;
    ASSERT_GT(decoder.Decode(packets[i].payload.data(), packets[i].payload.size()), 0)
        << "packet " << i << " does not decode";
  }
  EXPECT_EQ(decoder.Channels(), 2);
  EXPECT_EQ(decoder.SampleRate(), rig.OutputRate());
  const size_t skip = static_cast<size_t>(decoder.SampleRate() / 10);
  EXPECT_NEAR(qvtest::ToneFrequency(decoder.Left(), decoder.SampleRate(), skip),
              qvtest::kLeftToneHz, qvtest::kLeftToneHz * 0.02);
  EXPECT_NEAR(qvtest::ToneFrequency(decoder.Right(), decoder.SampleRate(), skip),
              qvtest::kRightToneHz, qvtest::kRightToneHz * 0.02);

  size_t first_real = 0;
  if (c.codec == Codec::kAac) {
    // The priming packet stands one frame before the first input.
    const double frame_ms = 1000.0 * rig.OutputFrame() / rig.OutputRate();
    EXPECT_NEAR(StampDiff(packets[0].stamp, kFirstStamp), -frame_ms, 1.0);
    first_real = 1;
  }
  const std::vector<uint32_t> expected =
      ExpectedFrameStamps(rig.reader, c.sizes, c.rate, rig.OutputRate(), rig.OutputFrame(),
                          packets.size() - first_real);
  for (size_t k = 0; k + first_real < packets.size(); ++k) {
    EXPECT_EQ(packets[k + first_real].stamp, expected[k]) << "frame " << k;
  }
}

// Every reader format for both codecs: 32000, 44100 and 48000 Hz in packets of
// 512, 256 and odd sizes, and 16-bit samples.
std::vector<TableCase> TableCases() {
  const std::vector<TableCase> inputs = {
      {Codec::kOpus, 32000, {512}, false},       {Codec::kOpus, 32000, {256}, false},
      {Codec::kOpus, 32000, {333}, false},       {Codec::kOpus, 44100, {512}, false},
      {Codec::kOpus, 44100, {256}, false},       {Codec::kOpus, 44100, {441, 97}, false},
      {Codec::kOpus, 48000, {512}, false},       {Codec::kOpus, 48000, {256}, false},
      {Codec::kOpus, 48000, {479, 1031}, false}, {Codec::kOpus, 44100, {512}, true},
      {Codec::kOpus, 48000, {480}, true}};
  std::vector<TableCase> cases;
  for (Codec codec : {Codec::kOpus, Codec::kAac}) {
    for (TableCase c : inputs) {
      c.codec = codec;
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioEncoderTableTest, testing::ValuesIn(TableCases()), CaseName);

class AudioEncoderMinuteTest : public testing::TestWithParam<Codec> {};

// A minute of audio in mixed packet sizes at full speed: nothing is refused and
// every input sample comes out, but for less than one frame.
TEST_P(AudioEncoderMinuteTest, AMinuteOfMixedPacketsComesOutWhole) {
  const Codec codec = GetParam();
  constexpr int kRate = 44100;
  EncoderRig rig(codec, ReaderOptions(kRate, {512, 256, 1024, 441, 127, 2000, 1}));
  LogCapture log(talk_base::LS_WARNING);
  ASSERT_TRUE(rig.Make());
  rig.DeliverUntil(int64_t{60} * kRate);

  EXPECT_EQ(log.Count("fail to add buffer"), 0);
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
  const int64_t input = rig.reader.RealSamplesDelivered();
  const auto packets = rig.probe.Packets();
  if (codec == Codec::kOpus) {
    // Held back: the partial frame and the resampler's few samples of delay.
    const double expected = static_cast<double>(input) * 48000 / kRate;
    const double out = static_cast<double>(packets.size()) * 480;
    EXPECT_LE(out, expected);
    EXPECT_GT(out, expected - 480 - 32);
  } else {
    // Every whole frame went in; the encoder gives one packet less (its priming
    // packet first, its last frame still inside).
    EXPECT_EQ(static_cast<int64_t>(packets.size()), input / 1024 - 1);
  }
  for (size_t i = 1; i < packets.size(); ++i) {
    ASSERT_GT(StampDiff(packets[i].stamp, packets[i - 1].stamp), 0) << "packet " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioEncoderMinuteTest, testing::Values(Codec::kOpus, Codec::kAac),
                         [](const testing::TestParamInfo<Codec>& info) {
                           return std::string(CodecName(info.param));
                         });

// Opus at 44100 Hz (resampled): a silent stretch drops the partial frame, gives one
// Size-0 packet per encoder frame it covers, stamped with that frame's time, and
// the first frame after it is stamped from its own packet.
TEST(AudioEncoderSilenceTest, OpusSilenceGivesOneEmptyPacketPerFrameAndRestartsStamps) {
  EncoderRig rig(Codec::kOpus, ReaderOptions(44100, {512}));
  ASSERT_TRUE(rig.Make());
  rig.reader.Deliver(10);
  const size_t before = rig.probe.PacketCount();
  rig.reader.SilenceNext(5);
  rig.reader.Deliver(5);
  rig.reader.Deliver(10);

  const auto packets = rig.probe.Packets();
  ASSERT_GT(packets.size(), before + 5);
  for (size_t i = 0; i < before; ++i) ASSERT_GT(packets[i].size, 0u);
  // 5 × 512 samples at 44100 Hz are 2786 at 48000 Hz: five frames of 480.
  for (size_t i = 0; i < 5; ++i) {
    const auto& p = packets[before + i];
    EXPECT_EQ(p.size, 0u);
    EXPECT_FALSE(p.hasData);
    EXPECT_NEAR(StampDiff(p.stamp, rig.reader.StampOf(5120)), 10.0 * i, 1.0);
  }
  const auto& resumed = packets[before + 5];
  EXPECT_GT(resumed.size, 0u);
  EXPECT_EQ(resumed.stamp, rig.reader.StampOf(5120 + 5 * 512));
  AudioDecoder decoder(AudioDecoder::Codec::kOpus);
  for (size_t i = before + 5; i < packets.size(); ++i) {
    ASSERT_GT(packets[i].size, 0u);
    ASSERT_GT(decoder.Decode(packets[i].payload.data(), packets[i].payload.size()), 0);
    if (i > before + 5) {
      EXPECT_NEAR(StampDiff(packets[i].stamp, packets[i - 1].stamp), 10, 1);
    }
  }
}

// AAC at 48000 Hz in whole frames: the stretch's start feeds one frame of zeros,
// which brings out the delayed real frame, and counts as the stretch's first frame;
// the rest go out as Size-0 packets. Frames and Size-0 packets cover the audio time
// but for the one frame the encoder still holds.
TEST(AudioEncoderSilenceTest, AacSilenceFeedsOneFrameOfZerosAndAccountsForTheRest) {
  EncoderRig rig(Codec::kAac, ReaderOptions(48000, {512}));
  ASSERT_TRUE(rig.Make());
  rig.reader.Deliver(10);  // five frames: the priming packet and three frames out
  ASSERT_EQ(rig.probe.PacketCount(), 4u);
  rig.reader.SilenceNext(6);  // three frames of silence
  rig.reader.Deliver(1);
  // The zeros frame brought out the fourth real frame.
  ASSERT_EQ(rig.probe.PacketCount(), 5u);
  rig.reader.Deliver(5);
  rig.reader.Deliver(10);  // five frames after the stretch

  const auto packets = rig.probe.Packets();
  const uint32_t stretch = rig.reader.StampOf(5120);
  const uint32_t after = rig.reader.StampOf(5120 + 3072);
  std::vector<uint32_t> empty_stamps;
  std::vector<uint32_t> frame_stamps;
  AudioDecoder decoder(AudioDecoder::Codec::kAdtsAac);
  for (const auto& p : packets) {
    if (p.size == 0) {
      empty_stamps.push_back(p.stamp);
      continue;
    }
    frame_stamps.push_back(p.stamp);
    ASSERT_GT(decoder.Decode(p.payload.data(), p.payload.size()), 0);
  }
  // Stretch frames 1 and 2, each stamped from the silent packet it starts in.
  ASSERT_EQ(empty_stamps.size(), 2u);
  EXPECT_EQ(empty_stamps[0], rig.reader.StampOf(5120 + 1024));
  EXPECT_EQ(empty_stamps[1], rig.reader.StampOf(5120 + 2048));
  // Real frames 1-5, the zeros frame, then the frames after the stretch.
  ASSERT_GE(frame_stamps.size(), 8u);
  EXPECT_EQ(frame_stamps[5], rig.reader.StampOf(4 * 1024));
  EXPECT_EQ(frame_stamps[6], stretch);
  EXPECT_EQ(frame_stamps[7], after);
  const int64_t audio = rig.reader.ClockSamples();
  const int64_t covered = static_cast<int64_t>(packets.size()) * 1024;
  EXPECT_EQ(audio - covered, 1024);
}

// Stretches and real audio in turn: each stretch and each return to real audio
// starts afresh, and every frame, silent or real, carries its packet's own stamp.
TEST(AudioEncoderSilenceTest, EachStretchStartsAfreshAfterRealAudio) {
  EncoderRig rig(Codec::kOpus, ReaderOptions(48000, {480}));
  ASSERT_TRUE(rig.Make());
  for (int round = 0; round < 3; ++round) {
    rig.reader.Deliver(2);
    rig.reader.SilenceNext(2);
    rig.reader.Deliver(2);
  }
  const auto packets = rig.probe.Packets();
  ASSERT_EQ(packets.size(), 12u);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].size == 0, i % 4 >= 2) << "packet " << i;
    EXPECT_EQ(packets[i].stamp, rig.reader.StampOf(static_cast<int64_t>(i) * 480));
  }
}

struct InitCase {
  const char* name;
  Codec codec;
  AudioConfig config;
  std::vector<const char*> lines;
};

class AudioEncoderInitTest : public testing::TestWithParam<InitCase> {};

TEST_P(AudioEncoderInitTest, RefusesWithTheLines) {
  const InitCase& c = GetParam();
  LogCapture log(talk_base::LS_ERROR);
  VSPipelineStage* stage = VSStageFactory::CreateStage(
      c.codec == Codec::kOpus ? kVSAudioEncoderCeltName : kVSAudioEncoderAACName);
  auto* encoder = dynamic_cast<VSAudioEncoder*>(stage);
  ASSERT_NE(encoder, nullptr);
  encoder->SetAudioConfig(c.config);
  EXPECT_FALSE(encoder->Init());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), c.lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
  }
  // A refused encoder takes packets without harm.
  AudioPacket silent;
  encoder->OnDataReady(kVSPacketAudio, &silent);
  encoder->Release();
}

AudioConfig Config(int rate, int channels, int frameSize, int pcmFormat = 0) {
  AudioConfig config;
  config.SamplesPerSec = rate;
  config.BitsPerSample = pcmFormat == 0 ? 32 : 16;
  config.Channels = channels;
  config.BlockAlign = channels * (pcmFormat == 0 ? 4 : 2);
  config.FrameSize = frameSize;
  config.PCMFormat = pcmFormat;
  return config;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioEncoderInitTest,
    testing::Values(InitCase{"OpusMono",
                             Codec::kOpus,
                             Config(44100, 1, 512),
                             {"Init: Channels number 1 is not supported"}},
                    InitCase{"OpusNoFrameSize",
                             Codec::kOpus,
                             Config(44100, 2, 0),
                             {"Init: frame size 0 is not supported"}},
                    InitCase{"OpusRate",
                             Codec::kOpus,
                             Config(4000, 2, 512),
                             {"CeltLoad: celt_mode_create() fail", "Init: can not init celt"}},
                    InitCase{"AacMono",
                             Codec::kAac,
                             Config(48000, 1, 512),
                             {"Init: Channels number 1 is not supported"}},
                    InitCase{"AacNegativeFrameSize",
                             Codec::kAac,
                             Config(48000, 2, -512),
                             {"Init: frame size -512 is not supported"}},
                    InitCase{
                        "AacRate", Codec::kAac, Config(22222, 2, 512), {"Init: AAC open fail"}}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

// Under load the audio reader drops packets it cannot pass on in time: the decoded
// tone then has a seam (a phase jump, the codec's ringing) every few packets. The
// measure still finds the tone, where a crossing count over the whole span would
// drift by several per cent.
TEST(AudioToneMeasureTest, SeamsOfDroppedPacketsDoNotMoveTheTone) {
  constexpr int kRate = 44100;
  constexpr int kPacket = 512;
  for (const double tone : {qvtest::kLeftToneHz, qvtest::kRightToneHz}) {
    for (const int dropEvery : {2, 3, 8}) {
      SCOPED_TRACE(std::to_string(tone) + " Hz, one packet in " + std::to_string(dropEvery) +
                   " dropped");
      std::vector<float> samples;
      int64_t at = 0;
      for (int packet = 0; samples.size() < 40000; ++packet) {
        const bool dropped = packet % dropEvery == dropEvery - 1;
        for (int k = 0; k < kPacket; ++k, ++at) {
          if (dropped) continue;
          // A few samples of ringing after each seam.
          const bool ringing = packet % dropEvery == 0 && k < 8;
          const double phase = 2.0 * std::numbers::pi * tone * static_cast<double>(at) / kRate;
          samples.push_back(static_cast<float>(0.5 * std::sin(phase)) +
                            (ringing ? (k % 2 == 0 ? -0.2f : 0.2f) : 0.0f));
        }
      }
      EXPECT_NEAR(qvtest::ToneFrequency(samples, kRate, 4096), tone, tone * 0.005);
    }
  }
}

TEST(AudioEncoderStagesTest, FactoriesAndOutputConfigurations) {
  VSPipelineStage* by_id = VSStageFactory::CreateStage(kVSAudioEncoderCeltId);
  ASSERT_NE(dynamic_cast<VSAudioEncoderCelt*>(by_id), nullptr);
  delete by_id;

  EncoderRig opus(Codec::kOpus, ReaderOptions(44100, {512}));
  ASSERT_TRUE(opus.Make());
  const VSAudioOutputConfig o = opus.encoder->GetOutputConfig();
  EXPECT_EQ(o.CodecID, kVSAudioCodecOpus);
  EXPECT_EQ(o.SamplesPerSec, 48000);
  EXPECT_EQ(o.FrameSize, 480);

  EncoderRig aac(Codec::kAac, ReaderOptions(44100, {512}));
  ASSERT_TRUE(aac.Make());
  const VSAudioOutputConfig a = aac.encoder->GetOutputConfig();
  EXPECT_EQ(a.CodecID, kVSAudioCodecAAC);
  EXPECT_EQ(a.SamplesPerSec, 44100);
  EXPECT_EQ(a.FrameSize, 1024);
}

// A packet whose list lacks a channel is dropped and logged once; channels of
// different sizes give the shorter one's samples, logged once.
TEST(AudioEncoderStagesTest, FaultyBufferListsAreDroppedOrBoundedAndLoggedOnce) {
  LogCapture log(talk_base::LS_WARNING);
  VSAudioEncoderCelt* encoder = new VSAudioEncoderCelt();
  encoder->SetAudioConfig(Config(48000, 2, 480));
  ASSERT_TRUE(encoder->Init());
  AudioProbeStage probe;
  encoder->ConnectData(&probe);

  std::vector<float> left(480, 0.25f);
  std::vector<float> right(480, -0.25f);
  AudioBufferList list;
  list.BufferCount = 1;
  list.Buffers[0] = {1, 480 * 4, left.data()};
  AudioPacket packet{480 * 4, 1000, &list};
  encoder->OnDataReady(kVSPacketAudio, &packet);
  encoder->OnDataReady(kVSPacketAudio, &packet);
  EXPECT_EQ(probe.PacketCount(), 0u);
  EXPECT_EQ(log.Count("without two channel buffers"), 1);

  // Right has 240 samples: each packet adds 240, so two make one frame.
  list.BufferCount = 2;
  list.Buffers[1] = {1, 240 * 4, right.data()};
  encoder->OnDataReady(kVSPacketAudio, &packet);
  EXPECT_EQ(probe.PacketCount(), 0u);
  packet.TimeStemp = 1005;
  encoder->OnDataReady(kVSPacketAudio, &packet);
  ASSERT_EQ(probe.PacketCount(), 1u);
  EXPECT_EQ(probe.Packets()[0].stamp, 1000u);
  EXPECT_EQ(log.Count("the shorter bounds"), 1);
  encoder->Release();
}

// An encode call that fails drops its frame, once logged; nothing is emitted with
// the error as its size.
TEST(AudioEncoderStagesTest, AFailedEncodeDropsTheFrameAndLogsOnce) {
  LogCapture log(talk_base::LS_ERROR);
  SyntheticAudioReader reader(ReaderOptions(48000, {480}));
  reader.init();
  VSAudioEncoderCelt* encoder = new VSAudioEncoderCelt(0);
  encoder->SetAudioConfig(*reader.GetAudioConfig());
  ASSERT_TRUE(encoder->Init());
  AudioProbeStage probe;
  encoder->ConnectData(&probe);
  reader.SignalDataReady.connect(sigc::mem_fun(*encoder, &VSPipelineStage::OnDataReady));
  reader.Deliver(5);
  EXPECT_EQ(probe.PacketCount(), 0u);
  EXPECT_EQ(log.Count("HandleDoEncode: encoding failed"), 1);
  encoder->Release();
}

}  // namespace
