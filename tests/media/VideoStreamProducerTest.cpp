// The video stream producer: Init's choices of stages, and whole runs of the real
// pipeline (synthetic frame reader, generic video reader, filter, H.264 encoder,
// streaming gate) to the test receiver over socketpairs; Stop never waits on the
// receiver, and a run reports 1007 once.
#include "media/VideoStreamProducer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/FacilityRegistry.h"
#include "core/QVPropertySheet.h"
#include "domain/ChannelType.h"
#include "media/AudioReader.h"
#include "media/StreamingGateConfiguration.h"
#include "media/VSStageFactory.h"
#include "media/VSTransmitter.h"
#include "media/VSAudioEncoderAAC.h"
#include "media/VSAudioEncoderCelt.h"
#include "media/VSPPaceControlThread.h"
#include "media/VSStreamingGate.h"
#include "media/VideoStreamProducerConfiguration.h"
#include "player/QVFeatureTypes.h"
#include "support/BoundedCall.h"
#include "support/kit/KitTime.h"
#include "support/kit/LineLog.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/media/FramePattern.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/media/SyntheticAudioReader.h"
#include "support/media/SyntheticFrameReader.h"
#include "support/receiver/TestReceiver.h"

namespace video_stream_producer_test {

using qvtest::BoundedCall;
using qvtest::kLongWaitMs;
using qvtest::LogCapture;
using qvtest::MapStreamHub;
using qvtest::PipelineBoards;
using qvtest::ProbeStage;
using qvtest::SocketStream;
using qvtest::Stopwatch;
using qvtest::SyntheticFrameReader;
using qvtest::TestReceiver;

// An audio source that is never asked for anything: no audio reader stage is
// registered in this binary.
class UnusedAudioSource : public AudioReader {
 public:
  bool init() override { return false; }
  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}
};

// What the test transmitters did, in order: "<name> <step>".
using TransmitterLog = qvtest::LineLog;

TransmitterLog& Transmissions() {
  static TransmitterLog* log = new TransmitterLog();
  return *log;
}

// A transmitter that logs its life and counts the packets it is given.
class RecordingTransmitter : public VSTransmitter {
 public:
  explicit RecordingTransmitter(std::string name) : name_(std::move(name)) {}
  ~RecordingTransmitter() override { Transmissions().Add(name_ + " delete"); }
  bool Init() override {
    Transmissions().Add(name_ + " init");
    return true;
  }
  void Start() override { Transmissions().Add(name_ + " start"); }
  void Stop(bool release) override {
    Transmissions().Add(name_ + (release ? " stop-release" : " stop"));
    if (release) delete this;
  }
  void OnDataReady(int type, void* packet) override {
    if (packets_.fetch_add(1) == 2) Transmissions().Add(name_ + " 3 packets");
  }

 private:
  const std::string name_;
  std::atomic<int> packets_{0};
};

class RecordingTransmitterFactory : public VSStageFactory {
 public:
  RecordingTransmitterFactory()
      : VSStageFactory({{"Test_Tx_Main", kNoId}, {"Test_Tx_Extra1", kNoId}, {"Test_Tx_Extra2", kNoId}}) {}

 protected:
  VSPipelineStage* NewStage(const std::string& name) override {
    return new RecordingTransmitter(name);
  }
};

RecordingTransmitterFactory g_recording_transmitter_factory;

// Publishes only the feature board, as a feature does before it builds its producer
// (the producer publishes its own pipeline board).
class FeatureBoardScope {
 public:
  explicit FeatureBoardScope(QVFeatureBulletinBoard* board) {
    DefaultFacilityRegistry()->SetThreadObject(kQVFeatureBulletinBoardObjectName, board);
  }
  ~FeatureBoardScope() {
    DefaultFacilityRegistry()->RemoveThreadObject(kQVFeatureBulletinBoardObjectName);
  }
};

struct InitCase {
  const char* name;
  const char* key;
  const char* value;
  // Put into the property sheet instead of the configuration.
  bool inSheet;
  bool audio;
  bool ok;
};

class ProducerInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(ProducerInitTest, InitBuildsOrRefuses) {
  const InitCase& c = GetParam();
  PipelineBoards boards(320, 240);
  VideoStreamProducerConfiguration configuration;
  if (c.key != nullptr && c.inSheet) {
    boards.sheet.SetProperty(c.key, QVObj(std::string(c.value)));
  } else if (c.key != nullptr) {
    configuration.SetName(c.key, c.value);
  }
  SyntheticFrameReader source(320, 240);
  UnusedAudioSource audio;
  auto* producer = new VideoStreamProducer(&configuration);
  bool ok = false;
  {
    FeatureBoardScope scope(&boards.feature);
    ok = producer->Init(&source, c.audio ? &audio : nullptr);
    // The pipeline board is withdrawn either way.
    EXPECT_EQ(DefaultFacilityRegistry()->GetThreadObject(kVSBulletinBoardObjectName), nullptr);
  }
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(producer->GetState(), ok ? kQVFeatureState_Initialised : kQVFeatureState_Created);
  if (ok) {
    EXPECT_TRUE(producer->HasNoAudio());
  }
  // Stop before Start deletes the producer (and every stage it built).
  producer->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProducerInitTest,
    ::testing::Values(
        InitCase{"Defaults", nullptr, nullptr, false, false, true},
        InitCase{"UnknownVideoReader", QV_VSP_VSVideoReader_Name, "No_Such_Reader", false, false, false},
        InitCase{"NoVideoReader", QV_VSP_VSVideoReader_Name, "", false, false, false},
        InitCase{"UnknownVideoEncoder", QV_VSP_VSVideoEncoder_Name, "No_Such_Encoder", false, false, false},
        // The H.264 encoder refuses to run without a filter.
        InitCase{"NoFilter", QV_VSP_VSPFilter_Name, "", false, false, false},
        InitCase{"SheetEmptyFilterIgnored", QV_VSP_VSPFilter_Name, "", true, false, true},
        InitCase{"SheetOverridesReader", QV_VSP_VSVideoReader_Name, "No_Such_Reader", true, false, false},
        InitCase{"MuxerDefaultIsNone", QV_VSP_VSMUXER_Name, "Default", false, false, true},
        InitCase{"UnknownMainTransmitterIsNone", QV_VSP_VSMainTransmitter_Name, "No_Such_Tx", false, false, true},
        InitCase{"UnknownAudioReaderGivesVideoOnly", QV_VSP_VSAudioReader_Name, "No_Such_Audio", false, true, true},
        InitCase{"DefaultAudioReaderUnregistered", nullptr, nullptr, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoStreamProducerTest, InitWithoutAFeatureBoardFails) {
  VideoStreamProducerConfiguration configuration;
  SyntheticFrameReader source(320, 240);
  auto* producer = new VideoStreamProducer(&configuration);
  EXPECT_FALSE(producer->Init(&source, nullptr));
  producer->Stop();
}

TEST(VideoStreamProducerTest, TheFactoryMakesAProducerForItsNameOnly) {
  void* made = DefaultFacilityRegistry()->CreateFacility(kVideoStreamProducerName);
  ASSERT_NE(made, nullptr);
  auto* streamer = static_cast<QVVideoStreamer*>(made);
  ASSERT_NE(dynamic_cast<VideoStreamProducer*>(streamer), nullptr);
  streamer->Stop();
  EXPECT_EQ(DefaultFacilityRegistry()->CreateFacility("VideoStreamer_Producer2"), nullptr);
}

// A producer with its channels on socketpairs and the test receiver at the far
// ends.
class ProducerRig {
 public:
  ProducerRig(int width, int height, int slices, int fps = 100)
      : boards(width, height, fps), source(width, height), slices_(slices) {
    boards.feature.SliceCount = slices;
  }
  ~ProducerRig() {
    if (producer != nullptr) producer->Stop();
    if (receiver) receiver->Stop();
  }

  // |audioSource|: null for a video-only producer; with |audioSetting| an unused
  // source (no audio path) when none is given.
  bool Make(TestReceiver::Options options, bool rate = false, bool audioSetting = false,
            AudioReader* audioSource = nullptr) {
    TestReceiver::Streams far;
    for (int i = 0; i < slices_; ++i) Pair(CT_VIDEO_SLICE_0 << i, &far.slices[static_cast<size_t>(i)]);
    Pair(CT_PACE_CONTROL, &far.pace);
    if (rate) Pair(CT_BITRATE, &far.rate);
    if (audioSetting) Pair(CT_AUDIO_CONFIG, &far.setting);
    if (audioSource != nullptr) Pair(CT_AUDIO, &far.audio);
    receiver = std::make_unique<TestReceiver>(far, options);
    producer = new VideoStreamProducer(&configuration);
    producer->SignalEvent.connect(sigc::mem_fun(events, &ProbeStage::OnStageEvent));
    {
      FeatureBoardScope scope(&boards.feature);
      AudioReader* audio = audioSource != nullptr ? audioSource : audioSetting ? &audio_ : nullptr;
      if (!producer->Init(&source, audio)) return false;
    }
    producer->AttachTransport(&hub);
    receiver->Start();
    return producer->Start();
  }
  // Stops (and so deletes) the producer; the time it took.
  int64_t Stop() {
    Stopwatch watch;
    BoundedCall<bool> stop([this] {
      producer->Stop();
      return true;
    });
    stop.Get();
    producer = nullptr;
    return watch.ElapsedMs();
  }
  SocketStream* Near(unsigned type) { return static_cast<SocketStream*>(hub.GetStream(type)); }

  // The frame numbers read from the decoded, stacked pictures.
  std::vector<int> DecodedNumbers(std::string* problems) {
    std::vector<int> numbers;
    for (const auto& p : receiver->Decode(slices_, problems)) {
      const qvtest::PictureView view{p.y.data(), p.width, p.height, p.width, 1};
      numbers.push_back(qvtest::ReadFrameNumberInBands(view, {0, 0, p.width, p.height}, slices_));
    }
    return numbers;
  }

  PipelineBoards boards;
  VideoStreamProducerConfiguration configuration;
  SyntheticFrameReader source;
  MapStreamHub hub;
  ProbeStage events;
  VideoStreamProducer* producer = nullptr;
  std::unique_ptr<TestReceiver> receiver;

 private:
  void Pair(unsigned type, QVStream** farOut) {
    SocketStream::Pair pair = SocketStream::CreateSocketPair();
    *farOut = pair.second.get();
    far_.push_back(std::move(pair.second));
    hub.Adopt(type, std::move(pair.first));
  }

  const int slices_;
  UnusedAudioSource audio_;
  std::vector<std::unique_ptr<SocketStream>> far_;
};

TestReceiver::Options PerFrameCredits() {
  TestReceiver::Options options;
  options.initialCredits = 1;
  options.creditPerFrame = true;
  return options;
}

class ProducerRunTest : public ::testing::TestWithParam<int> {};

// A whole run: every slice decodes, the frames come in capture order, and an audio
// source without an audio path gives the setting {0, 0, 0}.
TEST_P(ProducerRunTest, FramesReachTheReceiverInOrder) {
  const int slices = GetParam();
  ProducerRig rig(320, 240, slices);
  ASSERT_TRUE(rig.Make(PerFrameCredits(), false, true));
  for (int s = 0; s < slices; ++s) ASSERT_TRUE(rig.receiver->WaitForPackets(s, 8, kLongWaitMs));
  EXPECT_EQ(rig.producer->GetState(), kQVFeatureState_Running);
  ASSERT_TRUE(rig.receiver->WaitForSetting(kLongWaitMs));
  EXPECT_LT(rig.Stop(), kLongWaitMs);
  rig.receiver->Stop();
  const tAudioClientSetting setting = *rig.receiver->Setting();
  EXPECT_EQ(setting.SampleRate, 0u);
  EXPECT_EQ(setting.BitsPerSample, 0u);
  EXPECT_EQ(setting.FrameSize, 0u);
  std::string problems;
  const std::vector<int> numbers = rig.DecodedNumbers(&problems);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(rig.receiver->Failure(), "");
  ASSERT_GE(numbers.size(), 8u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    ASSERT_GE(numbers[i], 0) << "frame " << i;
    if (i > 0) {
      EXPECT_GT(numbers[i], numbers[i - 1]) << "frame " << i;
    }
  }
  EXPECT_TRUE(rig.events.Events().empty());
}

INSTANTIATE_TEST_SUITE_P(Slices, ProducerRunTest, ::testing::Values(1, 2));

// The audio path end to end: the synthetic reader paced at 44100 Hz in packets of
// 512, the audio reader stage, one encoder, the gate and the receiver.
struct AudioCodecCase {
  const char* name;
  const char* encoder;
  qvtest::AudioDecoder::Codec codec;
  int decodedRate;
  std::vector<uint8_t> setting;
};

class ProducerAudioTest : public ::testing::TestWithParam<AudioCodecCase> {};

qvtest::SyntheticAudioReader::Options Paced44100() {
  qvtest::SyntheticAudioReader::Options options;
  options.rate = 44100;
  options.packetSizes = {512};
  options.delivery = qvtest::SyntheticAudioReader::Delivery::kPaced;
  return options;
}

// What ffprobe makes of |bytes| as a file: "codec_name=...", "profile=...",
// "channels=..." lines.
std::string ProbeStream(const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/qv-audio-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string out;
  if (written) {
    const std::string command = std::string("ffprobe -v error -show_entries "
                                            "stream=codec_name,profile,channels -of default=nw=1 ") +
                                path + " 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
      pclose(pipe);
    }
  }
  unlink(path);
  return out;
}

// The setting's bytes, every frame decodes to the two tones on their channels, a
// silent stretch puts no empty frame on the wire and the first frame after it
// carries its own packet's time; AAC frames read back as an LC stereo stream.
TEST_P(ProducerAudioTest, FramesDecodeToTheTonesAndTheSettingDescribesThem) {
  const AudioCodecCase& c = GetParam();
  qvtest::SyntheticAudioReader audio(Paced44100());
  ProducerRig rig(320, 240, 1);
  rig.configuration.SetName(QV_VSP_VSAudioEncoder_Name, c.encoder);
  ASSERT_TRUE(rig.Make(PerFrameCredits(), false, true, &audio));
  ASSERT_FALSE(rig.producer->HasNoAudio());
  ASSERT_TRUE(rig.receiver->WaitForAudio(30, kLongWaitMs));
  // 40 silent packets: about 464 ms of the reader's clock.
  const int silentPackets = 40;
  audio.SilenceNext(silentPackets);
  const int64_t resumeAt = audio.PacketsDelivered() + silentPackets + 40;
  ASSERT_TRUE(audio.WaitForPackets(resumeAt, kLongWaitMs));
  ASSERT_TRUE(rig.receiver->WaitForPackets(0, 3, kLongWaitMs));
  ASSERT_TRUE(rig.receiver->WaitForSetting(kLongWaitMs));
  EXPECT_LT(rig.Stop(), kLongWaitMs);
  rig.receiver->Stop();
  EXPECT_EQ(rig.receiver->SettingBytes(), c.setting);

  const std::vector<qvtest::FramedPacket> frames = rig.receiver->Audio();
  ASSERT_GE(frames.size(), 50u);
  int64_t widestGap = 0;
  size_t gapAt = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_FALSE(frames[i].payload.empty()) << "frame " << i;
    if (i > 0) {
      const auto step = static_cast<int32_t>(frames[i].tick - frames[i - 1].tick);
      EXPECT_GE(step, 0) << "frame " << i;
      if (step > widestGap) {
        widestGap = step;
        gapAt = i;
      }
    }
  }
  // The stretch's time shows as one step of its length (less a frame at most).
  const int64_t stretchMs = int64_t{silentPackets} * 512 * 1000 / 44100;
  EXPECT_GE(widestGap, stretchMs - 30);
  EXPECT_LE(widestGap, stretchMs + 60);

  qvtest::AudioDecoder decoder(c.codec);
  std::string problems;
  rig.receiver->DecodeAudio(&decoder, &problems);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(decoder.SampleRate(), c.decodedRate);
  EXPECT_EQ(decoder.Channels(), 2);

  // The tones, measured on the frames before the stretch (its edges are no tone);
  // the first 4096 samples hold the codec's start-up.
  qvtest::AudioDecoder before(c.codec);
  for (size_t i = 0; i + 2 < gapAt; ++i) before.Decode(frames[i].payload.data(), frames[i].payload.size());
  ASSERT_GT(before.Left().size(), 8192u);
  const double left = qvtest::ToneFrequency(before.Left(), c.decodedRate, 4096);
  const double right = qvtest::ToneFrequency(before.Right(), c.decodedRate, 4096);
  EXPECT_NEAR(left, qvtest::kLeftToneHz, qvtest::kLeftToneHz * 0.02);
  EXPECT_NEAR(right, qvtest::kRightToneHz, qvtest::kRightToneHz * 0.02);

  if (c.codec == qvtest::AudioDecoder::Codec::kAdtsAac) {
    std::vector<uint8_t> stream;
    for (const auto& frame : frames) stream.insert(stream.end(), frame.payload.begin(), frame.payload.end());
    const std::string probed = ProbeStream(stream);
    EXPECT_NE(probed.find("codec_name=aac"), std::string::npos) << probed;
    EXPECT_NE(probed.find("profile=LC"), std::string::npos) << probed;
    EXPECT_NE(probed.find("channels=2"), std::string::npos) << probed;
  }
  EXPECT_EQ(rig.receiver->Failure(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ProducerAudioTest,
    ::testing::Values(
        // Opus plays at the encoder's 48000 Hz in frames of 480: {48000, 32, 480}.
        AudioCodecCase{"Opus", kVSAudioEncoderCeltName, qvtest::AudioDecoder::Codec::kOpus, 48000,
                       {0x00, 0x00, 0xBB, 0x80, 0x00, 0x20, 0x01, 0xE0}},
        // AAC keeps the reader's values: {44100, 32, 512}.
        AudioCodecCase{"Aac", kVSAudioEncoderAACName, qvtest::AudioDecoder::Codec::kAdtsAac, 44100,
                       {0x00, 0x00, 0xAC, 0x44, 0x00, 0x20, 0x02, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader's 1007 ends the run: the producer's owner hears it once.
TEST(VideoStreamProducerAudioTest, TheReadersExitReachesTheOwnerOnce) {
  qvtest::SyntheticAudioReader audio(Paced44100());
  ProducerRig rig(320, 240, 1);
  ASSERT_TRUE(rig.Make(PerFrameCredits(), false, true, &audio));
  ASSERT_TRUE(rig.receiver->WaitForAudio(3, kLongWaitMs));
  audio.ReportState(VSPipelineStage::kEventExit);
  ASSERT_TRUE(rig.events.WaitForEvents(1, kLongWaitMs));
  audio.ReportState(VSPipelineStage::kEventExit);
  EXPECT_FALSE(rig.events.WaitForEvents(2, 300));
  EXPECT_EQ(rig.events.Events()[0].code, VSPipelineStage::kEventExit);
  EXPECT_LT(rig.Stop(), kLongWaitMs);
  EXPECT_EQ(rig.events.Events().size(), 1u);
}

// Suspended, the producer puts no audio on the wire while the reader goes on
// delivering; after Resume frames come again.
TEST(VideoStreamProducerAudioTest, SuspendHoldsTheAudioAndResumeLetsItGo) {
  qvtest::SyntheticAudioReader audio(Paced44100());
  ProducerRig rig(320, 240, 1);
  ASSERT_TRUE(rig.Make(PerFrameCredits(), false, true, &audio));
  ASSERT_TRUE(rig.receiver->WaitForAudio(5, kLongWaitMs));
  // The stages run before the producer counts as running, and Suspend acts only
  // then: audio on the wire does not prove the producer would take it.
  ASSERT_TRUE(qvtest::WaitUntil(
      [&] { return rig.producer->GetState() == kQVFeatureState_Running; }));
  rig.producer->Suspend();
  // Frames already on their way may still land (a slow machine builds a backlog in
  // the encoder): wait until a stretch of delivered packets brings none.
  size_t held = 0;
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    const size_t before = rig.receiver->Audio().size();
    if (!audio.WaitForPackets(audio.PacketsDelivered() + 20, kLongWaitMs)) return false;
    held = rig.receiver->Audio().size();
    return held == before;
  }));
  ASSERT_TRUE(audio.WaitForPackets(audio.PacketsDelivered() + 30, kLongWaitMs));
  EXPECT_EQ(rig.receiver->Audio().size(), held);
  rig.producer->Resume();
  EXPECT_TRUE(rig.receiver->WaitForAudio(held + 5, kLongWaitMs));
  EXPECT_LT(rig.Stop(), kLongWaitMs);
  EXPECT_EQ(rig.receiver->Failure(), "");
}

// A receiver that stops reading the audio channel blocks neither the reader's
// delivering thread nor Stop: the gate drops the frames it cannot write and the
// stage the packets its queue cannot hold (both logged); when the receiver reads
// again frames flow again.
TEST(VideoStreamProducerAudioTest, AReceiverThatStopsReadingBlocksNeitherTheReaderNorStop) {
  LogCapture log(talk_base::LS_WARNING);
  qvtest::SyntheticAudioReader audio(Paced44100());
  ProducerRig rig(320, 240, 1);
  ASSERT_TRUE(rig.Make(PerFrameCredits(), false, true, &audio));
  const int small = 4096;
  ASSERT_EQ(setsockopt(rig.Near(CT_AUDIO)->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  // A write waits this long for room, then the gate drops the frame; meanwhile the
  // stage's queue overflows.
  rig.Near(CT_AUDIO)->SetDefaultTimeoutMs(500);
  ASSERT_TRUE(rig.receiver->WaitForAudio(3, kLongWaitMs));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "reading again" : "stopped while blocked");
    rig.receiver->StopReading();
    // About 2.3 s of packets: far more than the socket and the stage's queue hold.
    ASSERT_TRUE(audio.WaitForPackets(audio.PacketsDelivered() + 200, kLongWaitMs));
    EXPECT_TRUE(qvtest::WaitUntil([&] {
      return log.Contains("send audio frame error") && log.Contains("the audio path fell behind");
    }));
    if (round == 0) {
      rig.receiver->ResumeReading();
      const size_t before = rig.receiver->Audio().size();
      ASSERT_TRUE(rig.receiver->WaitForAudio(before + 20, kLongWaitMs));
      // One line for the whole run of failures, a count once frames pass again.
      EXPECT_EQ(log.Count("send audio frame error"), 1);
      EXPECT_TRUE(log.Contains("audio frames sent again after"));
    }
  }
  EXPECT_LT(rig.Stop(), kLongWaitMs);
  EXPECT_EQ(rig.receiver->Failure(), "");
}

// Encoder refusals fail the producer's Init with the encoder's own lines.
struct AudioInitCase {
  const char* name;
  const char* encoder;
  int32_t rate;
  int32_t channels;
  std::vector<const char*> lines;
};

class ProducerAudioInitTest : public ::testing::TestWithParam<AudioInitCase> {};

TEST_P(ProducerAudioInitTest, AnEncoderThatCannotStartFailsInit) {
  const AudioInitCase& c = GetParam();
  LogCapture log(talk_base::LS_ERROR);
  PipelineBoards boards(320, 240);
  VideoStreamProducerConfiguration configuration;
  configuration.SetName(QV_VSP_VSAudioEncoder_Name, c.encoder);
  qvtest::SyntheticAudioReader::Options options;
  options.rate = c.rate;
  options.channels = c.channels;
  qvtest::SyntheticAudioReader audio(options);
  SyntheticFrameReader source(320, 240);
  auto* producer = new VideoStreamProducer(&configuration);
  {
    FeatureBoardScope scope(&boards.feature);
    EXPECT_FALSE(producer->Init(&source, &audio));
  }
  EXPECT_EQ(producer->GetState(), kQVFeatureState_Created);
  for (const char* line : c.lines) EXPECT_TRUE(log.Contains(line)) << line;
  EXPECT_TRUE(log.Contains("Init: the audio encoder is missing or failed"));
  producer->Stop();
  EXPECT_EQ(audio.StartCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProducerAudioInitTest,
    ::testing::Values(
        AudioInitCase{"OpusRate", kVSAudioEncoderCeltName, 4000, 2,
                      {"CeltLoad: celt_mode_create() fail", "Init: can not init celt"}},
        AudioInitCase{"AacRate", kVSAudioEncoderAACName, 22222, 2, {"Init: AAC open fail"}},
        AudioInitCase{"OpusMono", kVSAudioEncoderCeltName, 48000, 1,
                      {"Init: Channels number 1 is not supported"}},
        AudioInitCase{"AacMono", kVSAudioEncoderAACName, 48000, 1,
                      {"Init: Channels number 1 is not supported"}},
        AudioInitCase{"NoSuchCodec", "No_Such_Encoder", 48000, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver that falls silent holds the stream, never Stop; nor does one that
// stops reading, nor a suspended pipeline.
TEST(VideoStreamProducerTest, StopReturnsWithASilentReceiver) {
  ProducerRig rig(320, 240, 1);
  TestReceiver::Options options;
  options.initialCredits = 2;
  ASSERT_TRUE(rig.Make(options));
  ASSERT_TRUE(rig.receiver->WaitForPackets(0, 2, kLongWaitMs));
  EXPECT_LT(rig.Stop(), kLongWaitMs);
}

TEST(VideoStreamProducerTest, StopReturnsWhenTheReceiverStoppedReading) {
  ProducerRig rig(1280, 720, 1, 200);
  TestReceiver::Options options = PerFrameCredits();
  ASSERT_TRUE(rig.Make(options));
  const int small = 4096;
  ASSERT_EQ(setsockopt(rig.Near(CT_VIDEO_SLICE_0)->fd(), SOL_SOCKET, SO_SNDBUF, &small,
                       sizeof(small)),
            0);
  ASSERT_TRUE(rig.receiver->WaitForPackets(0, 1, kLongWaitMs));
  rig.receiver->StopReading();
  // Credits keep coming by hand so that the reader keeps sending into the full socket.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(rig.receiver->SendPaceWord(TestReceiver::kGoWord));
  ASSERT_TRUE(rig.source.WaitForCaptures(3, kLongWaitMs));
  EXPECT_LT(rig.Stop(), kLongWaitMs);
  EXPECT_EQ(rig.receiver->Failure(), "");
}

TEST(VideoStreamProducerTest, StopReturnsWhileSuspended) {
  ProducerRig rig(320, 240, 2);
  ASSERT_TRUE(rig.Make(PerFrameCredits()));
  ASSERT_TRUE(rig.receiver->WaitForPackets(0, 2, kLongWaitMs));
  ASSERT_TRUE(qvtest::WaitUntil(
      [&] { return rig.producer->GetState() == kQVFeatureState_Running; }));
  rig.producer->Suspend();
  const size_t before = rig.receiver->Packets(0).size();
  ASSERT_TRUE(rig.receiver->WaitForPackets(0, before + 1, kLongWaitMs));
  EXPECT_LT(rig.Stop(), kLongWaitMs);
}

// A pace read that fails (the receiver closed the pace channel) reports 1007 once,
// and further failures of the same run give no second event.
TEST(VideoStreamProducerTest, AFailedRunReports1007Once) {
  ProducerRig rig(320, 240, 1);
  ASSERT_TRUE(rig.Make(PerFrameCredits()));
  ASSERT_TRUE(rig.receiver->WaitForPackets(0, 1, kLongWaitMs));
  rig.Near(CT_PACE_CONTROL)->Close();
  ASSERT_TRUE(rig.events.WaitForEvents(1, kLongWaitMs));
  rig.producer->OnStageEvent(nullptr, VSPipelineStage::kEventExit);
  rig.producer->OnStageEvent(rig.producer->GetGate(), VSPipelineStage::kEventExit);
  EXPECT_FALSE(rig.events.WaitForEvents(2, 200));
  EXPECT_EQ(rig.events.Events()[0].code, VSPipelineStage::kEventExit);
  EXPECT_LT(rig.Stop(), kLongWaitMs);
  EXPECT_EQ(rig.events.Events().size(), 1u);
}

// With a main transmitter the packets go to it and to the extras, not to the gate;
// the main one is released by the teardown, or by the destructor of a producer
// stopped before Start; extras start after the main one and stop before deletion.
TEST(VideoStreamProducerTest, TransmittersStartAfterTheMainOneAndAreAlwaysReleased) {
  for (bool run : {false, true}) {
    SCOPED_TRACE(run ? "a run" : "stopped before Start");
    Transmissions().Clear();
    ProducerRig rig(320, 240, 1);
    rig.configuration.SetName(QV_VSP_VSMainTransmitter_Name, "Test_Tx_Main");
    rig.configuration.SetName(QV_VSP_VSExtransmitter_Name1, "Test_Tx_Extra1");
    rig.configuration.SetName(QV_VSP_VSExtransmitter_Name2, "Test_Tx_Extra2");
    if (run) {
      // The receiver sees no frames (the gate does not send them): credits up front.
      TestReceiver::Options options;
      options.initialCredits = 5;
      ASSERT_TRUE(rig.Make(options));
      ASSERT_TRUE(qvtest::WaitUntil([] {
        return Transmissions().IndexOf("Test_Tx_Extra2 3 packets") >= 0 &&
               Transmissions().IndexOf("Test_Tx_Main 3 packets") >= 0;
      }));
      EXPECT_TRUE(rig.receiver->Packets(0).empty());
    } else {
      rig.producer = new VideoStreamProducer(&rig.configuration);
      FeatureBoardScope scope(&rig.boards.feature);
      ASSERT_TRUE(rig.producer->Init(&rig.source, nullptr));
    }
    EXPECT_LT(rig.Stop(), kLongWaitMs);
    EXPECT_GE(Transmissions().IndexOf("Test_Tx_Main stop-release"), 0);
    EXPECT_GE(Transmissions().IndexOf("Test_Tx_Main delete"), 0);
    for (const char* extra : {"Test_Tx_Extra1", "Test_Tx_Extra2"}) {
      const std::string name(extra);
      EXPECT_GE(Transmissions().IndexOf(name + " delete"), 0);
      if (run) {
        EXPECT_LT(Transmissions().IndexOf("Test_Tx_Main start"), Transmissions().IndexOf(name + " start"));
        EXPECT_GE(Transmissions().IndexOf(name + " stop"), 0);
        EXPECT_LT(Transmissions().IndexOf(name + " stop"), Transmissions().IndexOf(name + " delete"));
      } else {
        EXPECT_EQ(Transmissions().IndexOf(name + " start"), -1);
      }
    }
  }
}

// Pace mode 2: the pace thread publishes the receiver's bit rate in the sheet, and
// Stop ends it.
TEST(VideoStreamProducerTest, PaceModeTwoPublishesTheBitRate) {
  ProducerRig rig(320, 240, 1);
  rig.boards.sheet.SetProperty(QV_VS_PaceControl_Mode, QVObj(uint32_t{2}));
  TestReceiver::Options options = PerFrameCredits();
  options.videoLength = qvtest::LengthWord::kLow24;
  ASSERT_TRUE(rig.Make(options, true));
  EXPECT_TRUE(rig.producer->HasPaceThread());
  ASSERT_TRUE(rig.receiver->SendBitRate(123456));
  EXPECT_TRUE(qvtest::WaitUntil([&] {
    QVObj value;
    return rig.boards.sheet.GetProperty(QV_VS_Current_BPS, value) && value.ToUInt32() == 123456u;
  }));
  ASSERT_TRUE(rig.receiver->WaitForPackets(0, 3, kLongWaitMs));
  EXPECT_LT(rig.Stop(), kLongWaitMs);
  EXPECT_EQ(rig.receiver->Failure(), "");
}

}  // namespace video_stream_producer_test
