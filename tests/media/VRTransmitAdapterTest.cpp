// The relay transmitter end to end: real H.264 pictures and ADTS AAC frames from the
// pipeline's encoders go in, the TS frames come out on a socketpair as the peer's
// first video-slice channel (or into a file), and what arrives is demuxed and
// decoded with libavformat/libavcodec (and read by ffprobe and ffmpeg). Also the
// pacing to the peer's bit rate, refused rates, a broken channel, the pumper ticks
// and the bounded wait of a packet that finds the queue full.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "core/QVObj.h"
#include "domain/ChannelType.h"
#include "media/AudioPacket.h"
#include "media/VRTransmitAdapter.h"
#include "media/StreamingGateConfiguration.h"
#include "media/VSPPaceControlThread.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VSStreamingGate.h"
#include "media/VideoPacket.h"
#include "player/VRAdapterController.h"
#include "player/VRStreamHub.h"
#include "player/VRVideoPumper.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/ScriptedStream.h"
#include "support/kit/SocketStream.h"
#include "support/media/MediaSamples.h"
#include "support/media/PipelineBoards.h"
#include "support/media/TsDemux.h"
#include "support/receiver/FramedReader.h"
#include "support/ReturnsWithin.h"

namespace vr_transmit_adapter_test {

using qvtest::FramedPacket;
using qvtest::FramedReader;
using qvtest::kLongWaitMs;
using qvtest::LogCapture;
using qvtest::Stopwatch;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPictures = 12;

const qvtest::EncodedAV& GetSamples() {
  return qvtest::SharedEncodedAV(kWidth, kHeight, kPictures);
}

class FakeController : public VRAdapterController {
 public:
  QVStreamHub* GetOuterStreamHub() override { return outer; }
  VRVideoPumper* GetVideoPumper() override { return pumper; }
  VRTransmitAdapterSettings GetTransmitAdapterSettings() override { return settings; }

  QVStreamHub* outer = nullptr;
  VRVideoPumper* pumper = nullptr;
  VRTransmitAdapterSettings settings;
};

// Reads the adapter's frames from the far end of the slice channel on a thread of
// its own until Finish.
class FrameCollector {
 public:
  explicit FrameCollector(QVStream* stream)
      : thread_([this, stream] {
          FramedReader reader(stream, qvtest::LengthWord::kWhole);
          while (!done_.load()) {
            FramedPacket packet;
            const FramedReader::Outcome outcome = reader.Next(&packet, 50);
            if (outcome == FramedReader::Outcome::kPacket) {
              std::lock_guard<std::mutex> lock(mutex_);
              // Bit 0 of the tick is always clear.
              if ((packet.tick & 1u) != 0) odd_ticks_ = true;
              bytes_.insert(bytes_.end(), packet.payload.begin(), packet.payload.end());
              ++frames_;
            } else if (outcome != FramedReader::Outcome::kTimeout) {
              break;
            }
          }
        }) {}
  ~FrameCollector() { Finish(); }

  void Finish() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  Bytes TakeBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  bool OddTicks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return odd_ticks_;
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  Bytes bytes_;
  int frames_ = 0;
  bool odd_ticks_ = false;
  std::thread thread_;
};

// A slice channel whose writes stall until EndStall (or, should a test forget it,
// a bound far past every test's own): the sender is stuck in its first write and
// takes nothing out of the queue meanwhile.
class StalledChannel : public qvtest::ScriptedStream {
 public:
  static constexpr int kStallBoundMs = 6 * kLongWaitMs;

  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds,
                                           int microseconds) override {
    entered_.Set();
    release_.Wait(kStallBoundMs);
    return ScriptedStream::WriteWithTimeout(data, length, written, error, seconds, microseconds);
  }
  bool WaitForWriter() { return entered_.Wait(kLongWaitMs); }
  void EndStall() { release_.Set(); }

 private:
  talk_base::Event entered_{true, false};
  talk_base::Event release_{true, false};
};

// Ends the stall when the test leaves its scope, before the rig stops the
// adapter (declared after the rig).
class EndStallOnExit {
 public:
  explicit EndStallOnExit(StalledChannel* channel) : channel_(channel) {}
  ~EndStallOnExit() { channel_->EndStall(); }
  EndStallOnExit(const EndStallOnExit&) = delete;
  EndStallOnExit& operator=(const EndStallOnExit&) = delete;

 private:
  StalledChannel* const channel_;
};

// The boards, the peer's hub with a socketpair as its slice channel (or |slice|
// when given; |far| is null then), a started pumper, and the adapter made by
// facility name for a controller stored for this thread, initialised and started.
// |aac| false: the pipeline board names no audio (a pipeline without sound).
class AdapterRig {
 public:
  explicit AdapterRig(const VRTransmitAdapterSettings& settings = {},
                      std::unique_ptr<QVStream> slice = nullptr, bool aac = true) {
    if (aac) qvtest::PublishAacBoard(boards);
    if (slice == nullptr) {
      auto pair = qvtest::SocketStream::CreateSocketPair();
      far = std::move(pair.second);
      slice = std::move(pair.first);
    }
    peer.Adopt(CT_VIDEO_SLICE_0, std::move(slice));
    pumper.Init();
    pumper.Start();
    controller.outer = &peer;
    controller.pumper = &pumper;
    controller.settings = settings;
    VRAdapterController::SetForCurrentThread(&controller);
    VSPipelineStage* stage = VSStageFactory::CreateStage(kVRTransmitAdapterName);
    VRAdapterController::SetForCurrentThread(nullptr);
    adapter = dynamic_cast<VRTransmitAdapter*>(stage);
    if (adapter == nullptr) {
      delete stage;
      return;
    }
    adapter->SignalEvent.connect([this](VSPipelineStage*, int code) {
      if (code == VSPipelineStage::kEventExit) exits.fetch_add(1);
    });
    auto published = boards.Publish();
    initialised = adapter->Init();
    adapter->Start();
  }
  ~AdapterRig() { StopAdapter(); }

  void StopAdapter() {
    if (adapter != nullptr) adapter->Stop(true);
    adapter = nullptr;
  }

  // |pictures| pictures, each after two audio frames (audio comes first).
  void Feed(int pictures) {
    for (int i = 0; i < pictures; ++i) {
      FeedAudio(2 * i);
      FeedAudio(2 * i + 1);
      FeedPicture(i);
    }
  }
  // Sample |index| (of 2 * kPictures) as an audio packet.
  void FeedAudio(int index) {
    Bytes& frame = const_cast<Bytes&>(GetSamples().frames[static_cast<size_t>(index)]);
    AudioPacket audio;
    audio.Size = static_cast<uint32_t>(frame.size());
    audio.TimeStemp = static_cast<uint32_t>(index * 23);
    audio.Data = frame.data();
    adapter->OnDataReady(kVSPacketAudio, &audio);
  }
  // Picture |index| modulo kPictures; picture 0 carries the parameter sets.
  void FeedPicture(int index) {
    const int i = index % kPictures;
    Bytes& picture = const_cast<Bytes&>(GetSamples().pictures[static_cast<size_t>(i)]);
    VideoPacket video;
    video.Size = static_cast<uint32_t>(picture.size());
    video.Data = picture.data();
    video.KeyFlag = i == 0 ? 1 : 0;
    adapter->OnDataReady(kVSPacketVideo, &video);
  }

  // After Feed(kPictures): no byte reached the peer, and the pumper holds its start
  // word and one word per picture.
  void ExpectNothingSentAndEveryPictureTicked() {
    uint8_t byte = 0;
    size_t read = 0;
    int error = 0;
    EXPECT_NE(far->ReadWithTimeout(&byte, 1, &read, &error, 0, 20000), talk_base::SR_SUCCESS);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(pumper.QueuedWords(), static_cast<size_t>(kPictures) + 1);
  }

  qvtest::PipelineBoards boards{kWidth, kHeight};
  qvtest::MapStreamHub peer;
  std::unique_ptr<qvtest::SocketStream> far;
  VRVideoPumper pumper;
  FakeController controller;
  VRTransmitAdapter* adapter = nullptr;
  bool initialised = false;
  std::atomic<int> exits{0};
};

void ExpectBothStreamsDecode(const std::string& path, int minPictures, int minAudio) {
  const qvtest::Demuxed demuxed = qvtest::Demux(path, kWidth, kHeight);
  ASSERT_TRUE(demuxed.opened);
  ASSERT_EQ(demuxed.streams.size(), 2u);
  EXPECT_EQ(demuxed.streams[0].codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(demuxed.streams[0].sampleRate, 44100);
  EXPECT_EQ(demuxed.streams[1].codec, AV_CODEC_ID_H264);
  EXPECT_EQ(demuxed.streams[1].width, kWidth);
  EXPECT_EQ(demuxed.problems, "");
  EXPECT_GE(demuxed.streams[1].packets, minPictures);
  EXPECT_EQ(demuxed.streams[1].decoded, demuxed.streams[1].packets);
  EXPECT_GE(demuxed.streams[0].packets, minAudio);
  EXPECT_EQ(demuxed.streams[0].decoded, demuxed.streams[0].packets);
}

class VRTransmitAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const qvtest::EncodedAV& samples = GetSamples();
    ASSERT_EQ(samples.pictures.size(), static_cast<size_t>(kPictures));
    ASSERT_GE(samples.frames.size(), static_cast<size_t>(2 * kPictures));
  }
};

// Sent over the slice channel: every frame reaches the peer, and the bytes demux
// into an AAC and an H.264 stream whose packets all decode. A first video packet
// without parameter sets is dropped (and ticks nobody); every queued picture ticks
// the pumper once.
TEST_F(VRTransmitAdapterTest, SentStreamDemuxesAndDecodes) {
  LogCapture log(talk_base::LS_INFO, true);
  AdapterRig rig;
  ASSERT_NE(rig.adapter, nullptr);
  ASSERT_TRUE(rig.initialised);
  EXPECT_FALSE(rig.adapter->RecordToFile());
  FrameCollector collector(rig.far.get());

  Bytes junk = {0, 0, 0, 1, 0x09, 0xF0};
  VideoPacket bad;
  bad.Size = static_cast<uint32_t>(junk.size());
  bad.Data = junk.data();
  rig.adapter->OnDataReady(kVSPacketVideo, &bad);
  EXPECT_EQ(log.Count("Get H264 info error!!!"), 1);

  rig.Feed(kPictures);
  // One frame per packet (audio and video).
  ASSERT_TRUE(qvtest::WaitUntil([&] { return collector.Frames() >= 3 * kPictures; }));
  EXPECT_EQ(rig.pumper.QueuedWords(), static_cast<size_t>(kPictures) + 1);
  EXPECT_EQ(rig.adapter->FeatureState(), 1002);
  rig.StopAdapter();
  collector.Finish();
  EXPECT_FALSE(collector.OddTicks());
  EXPECT_EQ(log.Count("Start Recording"), 1);
  EXPECT_TRUE(log.Contains("VR Transmitter Stop"));
  EXPECT_EQ(rig.exits.load(), 0);

  qvtest::TempFolder folder;
  const std::string path = folder.File("sent.ts");
  qvtest::WriteFile(path, collector.TakeBytes());
  ExpectBothStreamsDecode(path, kPictures - 1, 2 * kPictures - 3);
}

// A pipeline without sound: its board names no AAC and no audio header ever comes.
// The parameter sets alone start the recording: every picture reaches the peer and
// the bytes demux into one H.264 stream whose packets all decode; a stray audio
// packet is dropped.
TEST_F(VRTransmitAdapterTest, WithoutAudioOnTheBoardThePicturesAloneAreSent) {
  AdapterRig rig({}, nullptr, /*aac=*/false);
  ASSERT_NE(rig.adapter, nullptr);
  ASSERT_TRUE(rig.initialised);
  FrameCollector collector(rig.far.get());
  for (int i = 0; i < kPictures; ++i) rig.FeedPicture(i);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return collector.Frames() >= kPictures; }))
      << collector.Frames() << " frames";
  rig.FeedAudio(0);
  rig.StopAdapter();
  collector.Finish();

  qvtest::TempFolder folder;
  const std::string path = folder.File("video-only.ts");
  qvtest::WriteFile(path, collector.TakeBytes());
  const qvtest::Demuxed demuxed = qvtest::Demux(path, kWidth, kHeight);
  ASSERT_TRUE(demuxed.opened);
  ASSERT_EQ(demuxed.streams.size(), 1u);
  EXPECT_EQ(demuxed.streams[0].codec, AV_CODEC_ID_H264);
  EXPECT_EQ(demuxed.problems, "");
  EXPECT_GE(demuxed.streams[0].packets, kPictures - 1);
  EXPECT_EQ(demuxed.streams[0].decoded, demuxed.streams[0].packets);
}

// With a reported rate the sender pauses once a window's video bytes reach it: a
// rate of a sixth of the stream takes several windows, where the unpaced run does
// not pause at all. Rates that are not whole numbers in range are refused.
TEST_F(VRTransmitAdapterTest, PacesToTheReportedRateAndRefusesMalformedRates) {
  size_t total = 0;
  {
    LogCapture log(talk_base::LS_VERBOSE, true);
    AdapterRig rig;
    ASSERT_NE(rig.adapter, nullptr);
    FrameCollector collector(rig.far.get());
    rig.Feed(kPictures);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return collector.Frames() >= 3 * kPictures; }));
    rig.StopAdapter();
    collector.Finish();
    total = collector.TakeBytes().size();
    EXPECT_EQ(log.Count("BPS control - sleep:"), 0);
  }
  ASSERT_GT(total, 6u);

  LogCapture log(talk_base::LS_VERBOSE, true);
  AdapterRig rig;
  ASSERT_NE(rig.adapter, nullptr);
  const auto rate = static_cast<uint32_t>(total / 6);
  rig.boards.sheet.SetProperty(QV_VS_Current_BPS, QVObj(rate));
  EXPECT_EQ(rig.adapter->CurrentBitRate(), rate);
  for (const QVObj& bad : {QVObj("fast"), QVObj(int32_t{-1}), QVObj(2.5), QVObj(int64_t{1} << 33)}) {
    rig.boards.sheet.SetProperty(QV_VS_Current_BPS, bad);
  }
  EXPECT_EQ(log.Count("bit rate that is not a whole number"), 4);
  EXPECT_EQ(rig.adapter->CurrentBitRate(), rate);

  FrameCollector collector(rig.far.get());
  Stopwatch watch;
  rig.Feed(kPictures);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return collector.Frames() >= 3 * kPictures; }, 3 * kLongWaitMs));
  const int64_t elapsed = watch.ElapsedMs();
  // About two windows or more (at least 2 x 1000 ms less what sending took); a
  // third of that at least, whatever the machine.
  EXPECT_GE(elapsed, 600);
  EXPECT_GE(log.Count("BPS control - sleep:"), 1);
  rig.StopAdapter();
}

// A peer that closed its channel: the first failed write ends the transmitter
// once (1007), with its log lines; later packets are muxed but not sent.
TEST_F(VRTransmitAdapterTest, ABrokenChannelEndsTheTransmitterOnce) {
  LogCapture log(talk_base::LS_INFO, true);
  AdapterRig rig;
  ASSERT_NE(rig.adapter, nullptr);
  rig.far->Close();
  rig.Feed(kPictures);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return rig.exits.load() >= 1; }));
  rig.StopAdapter();
  EXPECT_EQ(rig.exits.load(), 1);
  EXPECT_EQ(log.Count("send video frame error"), 1);
  EXPECT_EQ(log.Count("Transmitter exiting"), 1);
}

// Into a file: nothing goes to the peer, packets still queued at Stop are written,
// and the file demuxes, decodes and reads cleanly with ffprobe and ffmpeg.
TEST_F(VRTransmitAdapterTest, FileModeRecordsAFileThatFfprobeReads) {
  qvtest::TempFolder folder;
  VRTransmitAdapterSettings settings;
  settings.OutputFileName = folder.File("relay.ts");
  {
    AdapterRig rig(settings);
    ASSERT_NE(rig.adapter, nullptr);
    ASSERT_TRUE(rig.adapter->RecordToFile());
    rig.Feed(kPictures);
    rig.StopAdapter();
    rig.ExpectNothingSentAndEveryPictureTicked();
  }
  ExpectBothStreamsDecode(settings.OutputFileName, kPictures, 2 * kPictures);
  qvtest::ExpectToolsFindNoError(settings.OutputFileName);
}

// The broadcast mode hands the TS bytes to the (switched-off) debug dump and an
// announcer instead of the peer: nothing arrives on the slice channel, the pumper
// is ticked all the same.
TEST_F(VRTransmitAdapterTest, BroadcastModeSendsNothingToThePeer) {
  LogCapture log(talk_base::LS_INFO, true);
  VRTransmitAdapterSettings settings;
  settings.Broadcast = true;
  AdapterRig rig(settings);
  ASSERT_NE(rig.adapter, nullptr);
  rig.Feed(kPictures);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return log.Contains("Start Recording"); }));
  rig.StopAdapter();
  rig.ExpectNothingSentAndEveryPictureTicked();
  EXPECT_EQ(rig.exits.load(), 0);
}

// The sender is stuck in a write to the peer, so nothing leaves the queue: a
// packet that finds it full waits kSpaceWaitMs for room, no longer, and is dropped
// (no pumper tick, one log line). A wait without bound fails here when the call
// does not return within the long wait; releasing the stall then lets it end.
TEST_F(VRTransmitAdapterTest, APacketFindingTheQueueFullWaitsItsBoundAndIsDropped) {
  LogCapture log(talk_base::LS_INFO, true);
  auto owned = std::make_unique<StalledChannel>();
  StalledChannel* channel = owned.get();
  AdapterRig rig({}, std::move(owned));
  const EndStallOnExit endStall(channel);
  ASSERT_NE(rig.adapter, nullptr);
  // Both headers seen: recording starts and the sender stalls in its first write.
  rig.FeedAudio(0);
  rig.FeedPicture(0);
  ASSERT_TRUE(channel->WaitForWriter());
  EXPECT_EQ(log.Count("Start Recording"), 1);

  // The sender may have taken one packet before it stalled: the packet that finds
  // the queue full is the first one that ticks nobody.
  size_t ticks = rig.pumper.QueuedWords();
  bool dropped = false;
  int64_t waited = -1;
  int fed = 0;
  for (int i = 1; i <= static_cast<int>(VRTransmitAdapter::kMaxQueuedPackets) && !dropped; ++i) {
    Stopwatch watch;
    ASSERT_TRUE(qvtest::ReturnsWithin(
        kLongWaitMs,
        [&] {
          rig.FeedPicture(i);
          waited = watch.ElapsedMs();
        },
        [channel] { channel->EndStall(); }))
        << "a packet that finds the queue full waits without bound (packet " << i << ")";
    dropped = rig.pumper.QueuedWords() == ticks;
    ticks = rig.pumper.QueuedWords();
    fed = i;
  }
  ASSERT_TRUE(dropped);
  // Audio and picture 0, then the pictures up to the one dropped, less one.
  EXPECT_GE(fed + 1, static_cast<int>(VRTransmitAdapter::kMaxQueuedPackets));
  EXPECT_GE(waited, VRTransmitAdapter::kSpaceWaitMs);
  EXPECT_EQ(log.Count("the queue stays full; packets are dropped"), 1);
}

// Before recording starts (no audio header yet) nothing takes packets out of the
// queue, so a wait for room would not end: packets that find the queue full are
// dropped at once. Five of them take far less than the long wait, where waiting
// kSpaceWaitMs each would take longer; past the bound, Stop ends the waits.
TEST_F(VRTransmitAdapterTest, BeforeRecordingPacketsFindingTheQueueFullAreDroppedAtOnce) {
  LogCapture log(talk_base::LS_INFO, true);
  AdapterRig rig;
  ASSERT_NE(rig.adapter, nullptr);
  for (size_t i = 0; i < VRTransmitAdapter::kMaxQueuedPackets; ++i) {
    rig.FeedPicture(static_cast<int>(i));
  }
  const size_t ticks = rig.pumper.QueuedWords();
  EXPECT_EQ(ticks, VRTransmitAdapter::kMaxQueuedPackets + 1);
  constexpr int kExtra = 5;
  static_assert(kExtra * VRTransmitAdapter::kSpaceWaitMs > kLongWaitMs);
  ASSERT_TRUE(qvtest::ReturnsWithin(
      kLongWaitMs,
      [&] {
        for (int i = 0; i < kExtra; ++i) rig.FeedPicture(i + 1);
      },
      [&] { rig.adapter->Stop(false); }))
      << "packets that find the queue full before recording starts wait for room";
  EXPECT_EQ(rig.pumper.QueuedWords(), ticks);
  EXPECT_EQ(log.Count("the queue stays full; packets are dropped"), 1);
  EXPECT_EQ(log.Count("Start Recording"), 0);
}

// Without a controller (made on a thread where none is stored) the adapter still
// records into memory but has nowhere to send; Stop before Start is safe.
TEST_F(VRTransmitAdapterTest, WithoutAControllerNothingIsSentAndStopBeforeStartIsSafe) {
  qvtest::PipelineBoards boards(kWidth, kHeight);
  qvtest::PublishAacBoard(boards);
  VSPipelineStage* stage = VSStageFactory::CreateStage(kVRTransmitAdapterName);
  auto* adapter = dynamic_cast<VRTransmitAdapter*>(stage);
  ASSERT_NE(adapter, nullptr);
  {
    auto published = boards.Publish();
    EXPECT_TRUE(adapter->Init());
  }
  EXPECT_EQ(adapter->FeatureState(), 1001);
  adapter->Stop(true);
}

// The pipeline's gate on the relay hub: its pace words come from the pumper and its
// bit-rate reports from the peer's pace channel; a report cut short by the peer's
// close is refused with the gate's log line and no rate.
TEST(VRStreamHubGateTest, TheGateReadsPaceWordsFromThePumperAndRatesFromThePeer) {
  LogCapture log(talk_base::LS_INFO, true);
  qvtest::PipelineBoards boards(kWidth, kHeight);
  StreamingGateConfiguration configuration;
  qvtest::MapStreamHub peer;
  auto pace = qvtest::SocketStream::CreateSocketPair();
  peer.Adopt(CT_PACE_CONTROL, std::move(pace.first));
  VRVideoPumper pumper;
  pumper.Init();
  pumper.Start();
  VRStreamHub hub(&pumper, &peer, nullptr);
  VSStreamingGate gate(&configuration);
  {
    auto published = boards.Publish();
    ASSERT_TRUE(gate.Init(true, true));
  }
  gate.AttachTransport(&hub);
  // The pumper's start word and one per picture, as the pace control reads them.
  pumper.OnPacket(kVSPacketVideo, nullptr);
  pumper.OnPacket(kVSPacketAudio, nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(gate.ReadPaceControl()) << i;
  EXPECT_EQ(pumper.QueuedWords(), 0u);

  const uint8_t report[] = {0x40, 0x42, 0x0F, 0x00, 0x12, 0x34};
  size_t written = 0;
  int error = 0;
  ASSERT_EQ(pace.second->WriteAll(report, sizeof(report), &written, &error), talk_base::SR_SUCCESS);
  uint32_t rate = 0;
  EXPECT_EQ(gate.ReadBitRate(&rate), 0);
  EXPECT_EQ(rate, 1000000u);
  pace.second->Close();
  EXPECT_EQ(gate.ReadBitRate(&rate), -1);
  EXPECT_EQ(rate, 0u);
  EXPECT_TRUE(log.Contains("Read pacecontrol msg error"));
  gate.MarkStopping();
  pumper.Stop();
}

}  // namespace vr_transmit_adapter_test
