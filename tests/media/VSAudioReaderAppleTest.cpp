// The audio reader stage driven by the synthetic audio reader, with a probe as its
// encoder (raw packets) and a second probe watching its events. In kManual delivery
// the test's thread plays the platform's audio thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "media/AudioBufferList.h"
#include "media/VSAudioReaderApple.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "player/QVFeatureTypes.h"
#include "support/kit/KitTime.h"
#include "support/media/AudioProbeStage.h"
#include "support/kit/LogCapture.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/media/SyntheticAudioReader.h"

namespace {

using qvtest::AudioProbeStage;
using qvtest::kLongWaitMs;
using qvtest::LogCapture;
using qvtest::ProbeStage;
using qvtest::SyntheticAudioReader;
using qvtest::WaitUntil;

// How long a test waits for something that must not happen.
constexpr int kNothingMoreMs = 200;

SyntheticAudioReader::Options StageReaderOptions(
    std::vector<int> sizes, int rate = 48000,
    SyntheticAudioReader::Delivery delivery = SyntheticAudioReader::Delivery::kManual) {
  SyntheticAudioReader::Options options;
  options.rate = rate;
  options.packetSizes = std::move(sizes);
  options.delivery = delivery;
  options.firstStamp = 5000;
  return options;
}

// A stage made on this thread (its owner), initialised with the synthetic reader
// and wired to the probes.
class ReaderStageRig {
 public:
  explicit ReaderStageRig(SyntheticAudioReader::Options options) : source(std::move(options)) {}
  ~ReaderStageRig() { End(); }

  bool Make() {
    stage = new VSAudioReaderApple();
    if (!stage->Init(&source)) return false;
    stage->ConnectData(&encoder);
    owner.Watch(stage);
    return true;
  }
  // Starts the stage and waits until its worker has started the reader.
  bool Start() {
    return stage->Start() && WaitUntil([&] { return source.StartCount() == 1; });
  }
  void End() {
    if (stage == nullptr) return;
    stage->Destroy(true);
    stage = nullptr;
  }

  SyntheticAudioReader source;
  AudioProbeStage encoder{AudioProbeStage::Kind::kRaw};
  ProbeStage owner;
  VSAudioReaderApple* stage = nullptr;
};

// The bytes the synthetic reader delivers for |samples| of one channel from clock
// sample |start| (float).
std::vector<uint8_t> ExpectedChannel(SyntheticAudioReader& source, bool left, int64_t start,
                                     int samples) {
  std::vector<uint8_t> bytes(static_cast<size_t>(samples) * 4);
  for (int i = 0; i < samples; ++i) {
    const float v = left ? source.LeftAt(start + i) : source.RightAt(start + i);
    std::memcpy(&bytes[static_cast<size_t>(i) * 4], &v, 4);
  }
  return bytes;
}

TEST(VSAudioReaderAppleTest, TheFactoryMakesTheStageByNameAndId) {
  for (VSPipelineStage* made : {VSStageFactory::CreateStage(kVSAudioReaderName),
                                VSStageFactory::CreateStage(kVSAudioReaderId)}) {
    auto* stage = dynamic_cast<VSAudioReaderApple*>(made);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->GetState(), kQVFeatureState_Created);
    stage->Destroy(false);
  }
}

TEST(VSAudioReaderAppleTest, InitTakesTheReadersConfigAndFailsWithIt) {
  VSAudioReaderApple* stage = new VSAudioReaderApple();
  {
    LogCapture log(talk_base::LS_ERROR);
    EXPECT_FALSE(stage->Init(nullptr));
    EXPECT_EQ(log.Count("Init: no audio reader"), 1);
  }
  auto refusing = StageReaderOptions({512});
  refusing.initAnswer = false;
  SyntheticAudioReader refuser(refusing);
  EXPECT_FALSE(stage->Init(&refuser));
  stage->Destroy(false);

  ReaderStageRig rig(StageReaderOptions({441}, 44100));
  ASSERT_TRUE(rig.Make());
  EXPECT_EQ(rig.stage->GetState(), kQVFeatureState_Initialised);
  const AudioConfig& config = rig.stage->GetAudioConfig();
  EXPECT_EQ(config.SamplesPerSec, 44100);
  EXPECT_EQ(config.Channels, 2);
  EXPECT_EQ(config.FrameSize, 441);
  EXPECT_EQ(config.BitsPerSample, 32);
  EXPECT_EQ(config.PCMFormat, 0);
}

// Packets leave in order on the stage's worker "VSAudioReader", as copies of what
// the reader delivered, with the reader's stamps.
TEST(VSAudioReaderAppleTest, PacketsGoOnInOrderFromTheWorkerAsCopies) {
  ReaderStageRig rig(StageReaderOptions({441, 97}, 44100));
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(rig.stage->GetState(), kQVFeatureState_Running);
  rig.source.Deliver(12);
  ASSERT_TRUE(rig.encoder.WaitForPackets(12, kLongWaitMs));

  const auto packets = rig.encoder.Packets();
  int64_t clock = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    const int samples = i % 2 == 0 ? 441 : 97;
    EXPECT_EQ(p.type, kVSPacketAudio);
    EXPECT_NE(p.thread, std::this_thread::get_id());
    EXPECT_EQ(p.thread, packets[0].thread);
    EXPECT_EQ(p.threadName, "VSAudioReader");
    EXPECT_EQ(p.size, static_cast<uint32_t>(samples * 4));
    EXPECT_EQ(p.stamp, rig.source.StampOf(clock));
    EXPECT_EQ(p.bufferCount, 2u);
    EXPECT_EQ(p.left, ExpectedChannel(rig.source, true, clock, samples)) << "packet " << i;
    EXPECT_EQ(p.right, ExpectedChannel(rig.source, false, clock, samples)) << "packet " << i;
    clock += samples;
  }
}

// Suspended, the stage passes nothing on (and no silence stands for what it did
// not pass); after Resume the next packet goes on.
TEST(VSAudioReaderAppleTest, SuspendGatesThePacketsOnly) {
  ReaderStageRig rig(StageReaderOptions({480}));
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  rig.source.Deliver(3);
  ASSERT_TRUE(rig.encoder.WaitForPackets(3, kLongWaitMs));
  rig.stage->Suspend();
  rig.source.Deliver(5);
  EXPECT_FALSE(rig.encoder.WaitForPackets(4, kNothingMoreMs));
  rig.stage->Resume();
  rig.source.Deliver(1);
  ASSERT_TRUE(rig.encoder.WaitForPackets(4, kLongWaitMs));
  const auto packets = rig.encoder.Packets();
  EXPECT_EQ(packets[3].size, 480u * 4);
  EXPECT_EQ(packets[3].stamp, rig.source.StampOf(8 * 480));
  EXPECT_EQ(rig.source.StartCount(), 1);
  EXPECT_EQ(rig.source.StopCount(), 0);
}

// An encoder that stalls does not stall the reader's thread: the queue keeps the
// newest 16 packets, and the dropped ones reach the encoder as silence in their
// place, one Size-0 packet each, stamped a FrameSize apart from the first dropped.
TEST(VSAudioReaderAppleTest, AStalledEncoderNeverBlocksTheReaderAndDropsBecomeSilence) {
  LogCapture log(talk_base::LS_WARNING);
  ReaderStageRig rig(StageReaderOptions({480}));
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  rig.encoder.Block();
  rig.source.Deliver(1);
  ASSERT_TRUE(rig.encoder.WaitUntilBlocked(kLongWaitMs));
  // The encoder holds packet 0; these return at once.
  rig.source.Deliver(99);
  EXPECT_EQ(rig.encoder.PacketCount(), 1u);
  rig.encoder.Unblock();

  constexpr size_t kDropped = 99 - VSAudioReaderApple::kQueuePackets;
  ASSERT_TRUE(rig.encoder.WaitForPackets(100, kLongWaitMs));
  EXPECT_EQ(rig.encoder.BlockTimeouts(), 0);
  const auto packets = rig.encoder.Packets();
  ASSERT_EQ(packets.size(), 100u);
  EXPECT_EQ(packets[0].stamp, rig.source.StampOf(0));
  for (size_t i = 1; i <= kDropped; ++i) {
    EXPECT_EQ(packets[i].size, 0u) << i;
    EXPECT_FALSE(packets[i].hasData);
    EXPECT_EQ(packets[i].stamp, rig.source.StampOf(static_cast<int64_t>(i) * 480)) << i;
  }
  for (size_t i = kDropped + 1; i < 100; ++i) {
    EXPECT_EQ(packets[i].size, 480u * 4) << i;
    EXPECT_EQ(packets[i].stamp, rig.source.StampOf(static_cast<int64_t>(i) * 480)) << i;
  }
  EXPECT_EQ(log.Count("fell behind"), 1);
}

// A packet over the largest channel buffer the queue takes is refused, logged once,
// and stands as one silent packet.
TEST(VSAudioReaderAppleTest, AnOversizedPacketStandsAsSilence) {
  LogCapture log(talk_base::LS_WARNING);
  ReaderStageRig rig(StageReaderOptions({5000, 480}));
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  rig.source.Deliver(4);
  ASSERT_TRUE(rig.encoder.WaitForPackets(4, kLongWaitMs));
  const auto packets = rig.encoder.Packets();
  EXPECT_EQ(packets[0].size, 0u);
  EXPECT_FALSE(packets[0].hasData);
  EXPECT_EQ(packets[0].stamp, rig.source.StampOf(0));
  EXPECT_EQ(packets[1].size, 480u * 4);
  EXPECT_EQ(packets[2].size, 0u);
  EXPECT_EQ(log.Count("over the largest"), 2);
}

// The reader's 1007 ends the work: the reader is stopped and the owner thread gets
// the stage's exit line and one 1007. Other codes change nothing.
TEST(VSAudioReaderAppleTest, TheReadersExitEndsTheWorkAndIsReportedOnce) {
  LogCapture log(talk_base::LS_INFO);
  ReaderStageRig rig(StageReaderOptions({480}));
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  rig.source.ReportState(kQVFeatureState_Suspended);
  rig.source.Deliver(1);
  ASSERT_TRUE(rig.encoder.WaitForPackets(1, kLongWaitMs));
  EXPECT_EQ(rig.source.StopCount(), 0);

  rig.source.ReportState(VSPipelineStage::kEventExit);
  ASSERT_TRUE(qvtest::PumpMessagesUntil([&] { return !rig.owner.Events().empty(); }, kLongWaitMs));
  rig.source.ReportState(VSPipelineStage::kEventExit);
  qvtest::PumpMessagesUntil([] { return false; }, kNothingMoreMs);
  const auto events = rig.owner.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].stage, rig.stage);
  EXPECT_EQ(events[0].code, VSPipelineStage::kEventExit);
  EXPECT_EQ(log.Count("OnWorkDone: Audio stage request exit"), 1);
  EXPECT_EQ(rig.source.StopCount(), 1);
  EXPECT_EQ(rig.stage->GetState(), kQVFeatureState_Stopped);
  // The stage has ended by itself: Destroy deletes it at once.
  rig.End();
  EXPECT_EQ(rig.source.StopCount(), 1);
}

// Destroy stops the reader (paced, on its own thread) before it returns; nothing
// arrives afterwards, and no exit is reported for a stop the owner asked for.
TEST(VSAudioReaderAppleTest, DestroyStopsTheReaderAndNothingArrivesAfter) {
  ReaderStageRig rig(StageReaderOptions({480}, 48000, SyntheticAudioReader::Delivery::kPaced));
  ASSERT_TRUE(rig.Make());
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.encoder.WaitForPackets(5, kLongWaitMs));
  rig.End();
  EXPECT_EQ(rig.source.StopCount(), 1);
  const int64_t delivered = rig.source.PacketsDelivered();
  const size_t received = rig.encoder.PacketCount();
  EXPECT_LE(received, static_cast<size_t>(delivered));
  qvtest::PumpMessagesUntil([] { return false; }, kNothingMoreMs);
  EXPECT_EQ(rig.source.PacketsDelivered(), delivered);
  EXPECT_EQ(rig.encoder.PacketCount(), received);
  EXPECT_TRUE(rig.owner.Events().empty());
}

}  // namespace
