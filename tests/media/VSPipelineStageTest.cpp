// The stage families: default forwarding, the encoder's filter insertion and its
// held-back FIFO, the filter's configuration rule, the frame reader's serialised
// emissions and the stage factory.
#include "media/VSPipelineStage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "media/AudioReader.h"
#include "media/QVVideoStreamer.h"
#include "media/VSAudioEncoder.h"
#include "media/VSAudioReader.h"
#include "media/VSMuxer.h"
#include "media/VSPFilter.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VSTransmitter.h"
#include "media/VSVideoEncoder.h"
#include "media/VSVideoReader.h"
#include "media/VSVideoReaderGeneric.h"
#include "media/VideoFrameReader.h"
#include "support/media/ProbeStage.h"

namespace {

using qvtest::ProbeStage;

// Keeps each code in arrival order so a test can compare the whole sequence. The protected
// destructor rules out a local object or a plain delete from a test, so an instance is made with
// new and ended through Destroy.
class TestVideoReader : public VSVideoReader {
 public:
  void OnReaderSignal(int code, void* data) override { codes.push_back(code); }
  std::vector<int> codes;

 protected:
  ~TestVideoReader() override = default;
};

class TestAudioReader : public VSAudioReader {
 public:
  // What the audio reader stage does with its source: listen, init, copy the format.
  bool Init(AudioReader* source) override {
    if (source == nullptr) return false;
    // Connected before init so that a packet the source emits while it starts up already has a
    // listener.
    source->SignalDataReady.connect(sigc::mem_fun(*this, &VSAudioReader::OnDataReady));
    if (!source->init()) return false;
    // Copied only after init has succeeded, because a source may fill in its format there, as
    // FakeAudioReader does; an earlier copy would hold the values from before.
    m_AudioConfig = *source->GetAudioConfig();
    return true;
  }

 protected:
  ~TestAudioReader() override = default;
};

class FakeAudioReader : public AudioReader {
 public:
  bool init() override {
    // The audio reader test reads two of these back through the stage's copy: 48000 as
    // SamplesPerSec and 512 as FrameSize.
    m_AudioConfig = {0, 48000, 32, 2, 8, 512, 0};
    return true;
  }
  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}
  // One captured buffer, as the platform's audio thread would deliver it.
  void Deliver(uint32_t size, uint32_t stamp) {
    // The one member packet is reused for each delivery and listeners get its address, so what a
    // listener keeps is overwritten by the next Deliver and is valid only while this reader lives.
    // The emission runs on the calling thread, so the listeners have finished when Deliver
    // returns.
    m_AudioPkg.Size = size;
    m_AudioPkg.TimeStemp = stamp;
    SignalDataReady.emit(kVSPacketAudio, &m_AudioPkg);
  }
};

class TestVideoEncoder : public VSVideoEncoder {
 public:
  void Configure(tVideoConfig* config) override {
    // Holds back row-pitch records and drops the others, which lets the FIFO test show that a
    // record of another type takes up no slot.
    if (config->Type == kVideoConfigRowPitch) HoldBackConfig(*config);
  }
  using VSVideoEncoder::HeldBackConfigCount;
  using VSVideoEncoder::TakeHeldBackConfig;

 protected:
  ~TestVideoEncoder() override = default;
};

class TestFilter : public VSPFilter {
 public:
  int Process(int bitsPerPixel, const void* source, void* planes) override { return 0; }
  int SetOutputBuffer(void* planes) override { return 0; }
  // Records only, so that what OnVideoConfig itself stores shows.
  bool Reconfigure(tVideoConfig* config) override {
    // Stores a copy, because the tests pass pointers to local records. Nothing is written to
    // m_VideoCfg here, so a change seen through Stored() comes from the base class.
    reconfigured.push_back(*config);
    return true;
  }
  const tVideoConfig& Stored() const { return m_VideoCfg; }
  std::vector<tVideoConfig> reconfigured;
};

class TestMuxer : public VSMuxer {
 public:
  bool Init(bool video, bool audio) override { return true; }
};

class TestTransmitter : public VSTransmitter {
 public:
  bool Init() override { return true; }
};

class TestStreamer : public QVVideoStreamer {
 public:
  bool Init(VideoFrameReader* video, AudioReader* audio) override { return true; }
  void AttachTransport(QVStreamHub* hub) override {}
  bool Start() override { return true; }
  void Stop() override {}
};

class TestAudioEncoder : public VSAudioEncoder {
 public:
  // The flag belongs to the caller and must outlive the encoder, since the destructor writes
  // through it.
  explicit TestAudioEncoder(bool* deleted) : deleted_(deleted) {}
  ~TestAudioEncoder() override { *deleted_ = true; }
  void OnDataReady(int type, void* packet) override {}
  void OnControlReady(int type, void* data) override {}

 private:
  bool* deleted_;
};

// Ends a stage as its family requires: threaded stages through Destroy.
void EndStage(VSPipelineStage* stage) {
  // The cast picks the way out at run time, so callers need not know the family. Either branch
  // ends the caller's ownership: the pointer must not be used afterwards.
  if (auto* thread = dynamic_cast<QVSignalThread*>(stage)) {
    thread->Destroy(false);
  } else {
    delete stage;
  }
}

using StagePtr = std::unique_ptr<VSPipelineStage, void (*)(VSPipelineStage*)>;

// One stage family: make returns a new stage that the caller must end with EndStage, and forwards
// tells whether its inputs are expected at its outputs.
struct FamilyRow {
  const char* name;
  std::function<VSPipelineStage*()> make;
  bool forwards;
};

class FamilyForwardingTest : public ::testing::TestWithParam<FamilyRow> {};

TEST_P(FamilyForwardingTest, InputsReachTheMatchingOutputsUnchanged) {
  StagePtr stage(GetParam().make(), EndStage);
  ProbeStage sink;
  stage->ConnectData(&sink);
  stage->ConnectControl(&sink);
  int packet = 7;
  int token = 3;
  // Two type bits are combined so that a stage which masks or rebuilds the type is caught: the
  // sink must see both.
  stage->OnDataReady(kVSPacketAudio | kVSPacketRowPitchChanged, &packet);
  stage->OnControlReady(kVSControlFrameToken, &token);
  if (!GetParam().forwards) {
    EXPECT_TRUE(sink.Packets().empty());
    EXPECT_TRUE(sink.Tokens().empty());
    return;
  }
  ASSERT_EQ(sink.Packets().size(), 1u);
  EXPECT_EQ(sink.Packets()[0].type, kVSPacketAudio | kVSPacketRowPitchChanged);
  // The address is compared, not the value 7, so a stage that passed on a copy of the packet would
  // fail.
  EXPECT_EQ(sink.Packets()[0].data, &packet);
  ASSERT_EQ(sink.Tokens().size(), 1u);
  EXPECT_EQ(sink.Tokens()[0].type, kVSControlFrameToken);
  EXPECT_EQ(sink.Tokens()[0].value, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyForwardingTest,
    ::testing::Values(FamilyRow{"VideoReader", [] { return new TestVideoReader(); }, true},
                      FamilyRow{"AudioReader", [] { return new TestAudioReader(); }, true},
                      FamilyRow{"VideoEncoder", [] { return new TestVideoEncoder(); }, true},
                      FamilyRow{"Filter", [] { return new TestFilter(); }, true},
                      FamilyRow{"Muxer", [] { return new TestMuxer(); }, true},
                      FamilyRow{"Transmitter", [] { return new TestTransmitter(); }, true},
                      FamilyRow{"Streamer", [] { return new TestStreamer(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VSAudioReaderTest, TheSourcesFormatIsCopiedAndItsPacketsGoOut) {
  FakeAudioReader source;
  StagePtr owner(new TestAudioReader(), EndStage);
  auto* stage = static_cast<TestAudioReader*>(owner.get());
  ProbeStage sink;
  stage->ConnectData(&sink);
  ASSERT_TRUE(stage->Init(&source));
  EXPECT_EQ(stage->GetAudioConfig().SamplesPerSec, 48000);
  EXPECT_EQ(stage->GetAudioConfig().FrameSize, 512);
  source.Deliver(4096, 1234);
  ASSERT_EQ(sink.Packets().size(), 1u);
  EXPECT_EQ(sink.Packets()[0].type, kVSPacketAudio);
  const auto* packet = static_cast<const AudioPacket*>(sink.Packets()[0].data);
  EXPECT_EQ(packet->Size, 4096u);
  EXPECT_EQ(packet->TimeStemp, 1234u);
}

TEST(VSVideoEncoderTest, SetFilterWithNullConnectsNothing) {
  StagePtr owner(new TestVideoEncoder(), EndStage);
  auto* encoder = static_cast<TestVideoEncoder*>(owner.get());
  encoder->SetFilter(nullptr);
  EXPECT_EQ(encoder->GetFilter(), nullptr);
  EXPECT_TRUE(encoder->SignalVideoConfig.empty());
}

TEST(VSVideoEncoderTest, SetFilterPutsTheFilterInFrontOnBothPathsAndTheConfigRelay) {
  StagePtr owner(new TestVideoEncoder(), EndStage);
  auto* encoder = static_cast<TestVideoEncoder*>(owner.get());
  TestFilter filter;
  ProbeStage sink;
  encoder->ConnectData(&sink);
  encoder->ConnectControl(&sink);
  encoder->SetFilter(&filter);
  EXPECT_EQ(encoder->GetFilter(), &filter);

  int frame = 0;
  filter.SignalData.emit(kVSPacketVideo, &frame);
  filter.SignalControl.emit(kVSControlFrameToken, nullptr);
  tVideoConfig config;
  config.Type = kVideoConfigKeyFrame;
  encoder->SignalVideoConfig.emit(&config);
  ASSERT_EQ(sink.Packets().size(), 1u);
  EXPECT_EQ(sink.Packets()[0].data, &frame);
  // The token was sent with a null pointer, and the sink must see it arrive without data.
  ASSERT_EQ(sink.Tokens().size(), 1u);
  EXPECT_FALSE(sink.Tokens()[0].hasData);
  ASSERT_EQ(filter.reconfigured.size(), 1u);
  EXPECT_EQ(filter.reconfigured[0].Type, kVideoConfigKeyFrame);

  // A null filter afterwards removes every connection to the earlier one.
  encoder->SetFilter(nullptr);
  filter.SignalData.emit(kVSPacketVideo, &frame);
  encoder->SignalVideoConfig.emit(&config);
  // Both counts stay at the 1 reached above; a connection left over from the first SetFilter would
  // make either of them 2.
  EXPECT_EQ(sink.Packets().size(), 1u);
  EXPECT_EQ(filter.reconfigured.size(), 1u);
}

TEST(VSVideoEncoderTest, HeldBackFifoKeepsTheNewestSixteenOldestFirst) {
  StagePtr owner(new TestVideoEncoder(), EndStage);
  auto* encoder = static_cast<TestVideoEncoder*>(owner.get());
  // Four more than fit. With a limit of 16 that is 20 notices with pitches 4000 to 4019; the first
  // four are pushed out, so the first one taken below is 4004.
  const uint32_t pushed = VSVideoEncoder::kMaxHeldBackConfigs + 4;
  for (uint32_t i = 0; i < pushed; ++i) {
    tVideoConfig notice;
    notice.Type = kVideoConfigRowPitch;
    notice.RowPitch = 4000 + i;
    encoder->Configure(&notice);
  }
  tVideoConfig other;
  other.Type = kVideoConfigCreate;
  // If this record were held too, it would push out pitch 4004 and the first comparison below
  // would fail.
  encoder->Configure(&other);
  EXPECT_EQ(encoder->HeldBackConfigCount(), VSVideoEncoder::kMaxHeldBackConfigs);
  for (uint32_t i = pushed - VSVideoEncoder::kMaxHeldBackConfigs; i < pushed; ++i) {
    tVideoConfig taken;
    ASSERT_TRUE(encoder->TakeHeldBackConfig(&taken));
    EXPECT_EQ(taken.RowPitch, 4000 + i);
  }
  // An empty FIFO must return false and leave the caller's record as it was; the pitch of 1 is
  // there to show a stray write.
  tVideoConfig untouched;
  untouched.RowPitch = 1;
  EXPECT_FALSE(encoder->TakeHeldBackConfig(&untouched));
  EXPECT_EQ(untouched.RowPitch, 1u);
}

struct FilterConfigRow {
  uint32_t type;
  bool replaces;
};

class FilterConfigTest : public ::testing::TestWithParam<FilterConfigRow> {};

TEST_P(FilterConfigTest, OnlyTypeOneReplacesTheStoredConfigReconfigureAlwaysRuns) {
  TestFilter filter;
  tVideoConfig first;
  first.OutWidth = 640;
  EXPECT_TRUE(filter.SetConfig(&first));
  tVideoConfig later;
  later.Type = GetParam().type;
  later.OutWidth = 1280;
  filter.OnVideoConfig(&later);
  EXPECT_EQ(filter.Stored().OutWidth, GetParam().replaces ? 1280u : 640u);
  // One entry, not two: SetConfig stores its record without calling Reconfigure, and OnVideoConfig
  // calls it once whatever the type.
  ASSERT_EQ(filter.reconfigured.size(), 1u);
  EXPECT_EQ(filter.reconfigured[0].Type, GetParam().type);
  EXPECT_EQ(filter.reconfigured[0].OutWidth, 1280u);
}

// Type 3 contains the bit of type 1 and still must not replace the stored record, so the rule is
// equality with 1 and not a bit test.
INSTANTIATE_TEST_SUITE_P(Types, FilterConfigTest,
                         ::testing::Values(FilterConfigRow{0, false}, FilterConfigRow{1, true},
                                           FilterConfigRow{2, false}, FilterConfigRow{3, false},
                                           FilterConfigRow{4, false}, FilterConfigRow{8, false}));

TEST(VSAudioEncoderTest, ReleaseDeletesTheStage) {
  bool deleted = false;
  // A raw pointer, because Release itself deletes the encoder; an owner such as StagePtr would
  // delete it a second time.
  VSAudioEncoder* encoder = new TestAudioEncoder(&deleted);
  encoder->Start();
  encoder->Release();
  EXPECT_TRUE(deleted);
}

class EmittingFrameReader : public VideoFrameReader {
 public:
  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}
  QVSRect GetFrameSize() override { return {}; }
  using VideoFrameReader::Reconfigure;
  void OnReconfigure(uint32_t displayId, uint32_t flags) override {}
  void Reconfigure() override {}
  void Emit(int code) { EmitReconfig(code, nullptr); }
};

TEST(VideoFrameReaderTest, EmissionsFromTwoThreadsNeverOverlapWhileListenersComeAndGo) {
  EmittingFrameReader reader;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> calls{0};
  reader.ConnectReconfig([&](int, void*) {
    // A previous value other than 0 means the other thread is still in the listener. The yield
    // keeps each call inside longer, which makes an overlap more likely to show.
    if (inside.fetch_add(1) != 0) ++overlaps;
    std::this_thread::yield();
    inside.fetch_sub(1);
    ++calls;
  });
  constexpr int kRounds = 2000;
  std::thread capture([&] {
    for (int i = 0; i < kRounds; ++i) reader.Emit(VideoFrameReader::kReconfigRowPitch);
  });
  std::thread display([&] {
    for (int i = 0; i < kRounds; ++i) reader.Emit(VideoFrameReader::kReconfigEnd);
  });
  // Changes the listener list while both threads emit. The extra listeners count nothing, so the
  // expected total stays at 2 × 2000 = 4000 calls.
  for (int i = 0; i < 200; ++i) {
    sigc::connection extra = reader.ConnectReconfig([](int, void*) {});
    reader.DisconnectReconfig(extra);
  }
  // Both joins come before the counters are read and before the locals the threads use by
  // reference go away.
  capture.join();
  display.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(calls.load(), 2 * kRounds);
}

TEST(VSVideoReaderTest, InitListensToTheFrameReaderUntilTheStageIsDestroyed) {
  EmittingFrameReader source;
  auto* reader = new TestVideoReader();
  EXPECT_FALSE(reader->Init(static_cast<VideoFrameReader*>(nullptr)));
  ASSERT_TRUE(reader->Init(&source));
  source.Emit(VideoFrameReader::kReconfigBegin);
  source.Emit(VideoFrameReader::kReconfigEnd);
  // Compared with plain numbers, so renumbering kReconfigBegin or kReconfigEnd fails here.
  EXPECT_EQ(reader->codes, (std::vector<int>{100, 104}));
  reader->Destroy(false);
  EXPECT_TRUE(source.SignalReconfig.empty());
  // No listener may be left at this point: a surviving connection would call into the destroyed
  // stage.
  source.Emit(VideoFrameReader::kReconfigBegin);
}

TEST(VSStageFactoryTest, TheGenericReaderIsMadeByNameAndById) {
  // Both stages exist before the first pass of the loop, and each pass ends its own.
  for (VSPipelineStage* stage : {VSStageFactory::CreateStage(kVSVideoReaderGenericName),
                                 VSStageFactory::CreateStage(kVSVideoReaderGenericId)}) {
    ASSERT_NE(stage, nullptr);
    EXPECT_NE(dynamic_cast<VSVideoReaderGeneric*>(stage), nullptr);
    EndStage(stage);
  }
  // A name that merely starts with a known one gives null, so the lookup does not match by prefix.
  EXPECT_EQ(VSStageFactory::CreateStage("VS_Video_Reader_Generic2"), nullptr);
}

}  // namespace
