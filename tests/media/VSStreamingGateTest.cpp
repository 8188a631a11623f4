// The streaming gate on scripted and socketpair streams: pace words to scale
// records, read results, the framing of every channel, small-packet pieces, held
// writes that never split a packet, the audio setting, and teardown that never waits
// on a silent receiver.
#include "media/VSStreamingGate.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domain/ChannelType.h"
#include "media/StreamingGateConfiguration.h"
#include "media/VSPacketType.h"
#include "support/BoundedCall.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/ScriptedStream.h"
#include "support/kit/SocketStream.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/receiver/FramedReader.h"

namespace streaming_gate_test {

using qvtest::BoundedCall;
using qvtest::kLongWaitMs;
using qvtest::MapStreamHub;
using qvtest::PipelineBoards;
using qvtest::ProbeStage;
using qvtest::ScriptedStream;
using qvtest::SocketStream;
using qvtest::Stopwatch;

std::string LE32(uint32_t v) {
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                         static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  return std::string(bytes, 4);
}

uint32_t WordAt(const std::string& s, size_t at) {
  return qvtest::ReadLE32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

// Splits captured bytes into framed packets (whole-word lengths); fails the test on
// a cut packet.
std::vector<std::string> SplitPackets(const std::string& bytes, bool low24 = false) {
  std::vector<std::string> packets;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) {
      ADD_FAILURE() << "a cut header at " << at;
      break;
    }
    uint32_t length = WordAt(bytes, at);
    if (low24) length &= 0x00FFFFFF;
    if (bytes.size() - at - 8 < length) {
      ADD_FAILURE() << "a cut payload at " << at << " of length " << length;
      break;
    }
    packets.push_back(bytes.substr(at + 8, length));
    at += 8 + length;
  }
  return packets;
}

// A scripted stream that records the length of every write call; its first
// |wakes| writes end at once as a wake left latched on the stream would end them.
class PieceRecordingStream : public ScriptedStream {
 public:
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override {
    if (wakes > 0) {
      --wakes;
      SetCount(written, 0);
      SetError(error, kQVStreamErrorHeld);
      return talk_base::SR_BLOCK;
    }
    pieces.push_back(length);
    return ScriptedStream::WriteWithTimeout(data, length, written, error, seconds, microseconds);
  }
  std::vector<size_t> pieces;
  int wakes = 0;
};

// A gate over a MapStreamHub of scripted streams, with its boards published for
// Init and a probe watching its events and configuration records.
class GateRig {
 public:
  GateRig(uint32_t width, uint32_t height, int slices = 1) : boards(width, height) {
    boards.feature.SliceCount = slices;
    boards.pipeline.SliceCount = static_cast<uint32_t>(slices);
  }
  ~GateRig() {
    if (gate) gate->MarkStopping();
  }

  // Lists a scripted stream under each type of |types| (bits of ChannelType).
  void AddScripted(unsigned types) {
    for (unsigned bit = 1; bit <= CT_BITRATE; bit <<= 1) {
      if ((types & bit) == 0) continue;
      auto stream = std::make_unique<PieceRecordingStream>();
      streams[bit] = stream.get();
      hub.Adopt(bit, std::move(stream));
    }
  }
  bool Make(bool data = true) {
    auto published = boards.Publish();
    gate = std::make_unique<VSStreamingGate>(&configuration);
    gate->SignalVideoConfig.connect(sigc::mem_fun(probe, &ProbeStage::OnVideoConfig));
    probe.Watch(gate.get());
    if (!gate->Init(true, data)) return false;
    gate->AttachTransport(&hub);
    return true;
  }
  PieceRecordingStream* At(unsigned type) { return streams[type]; }
  void SendSlice(uint32_t index, const std::string& payload, uint32_t sizeWord = 0) {
    VideoPacket packet;
    packet.SliceIndex = index;
    packet.Size = sizeWord != 0 ? sizeWord : static_cast<uint32_t>(payload.size());
    packet.Data = const_cast<char*>(payload.data());
    gate->OnDataReady(kVSPacketVideo, &packet);
  }

  PipelineBoards boards;
  StreamingGateConfiguration configuration;
  MapStreamHub hub;
  ProbeStage probe;
  std::map<unsigned, PieceRecordingStream*> streams;
  std::unique_ptr<VSStreamingGate> gate;
};

struct PaceCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  std::vector<uint32_t> words;
  // (type, out width, out height) of every record emitted.
  std::vector<std::array<uint32_t, 3>> records;
};

class PaceWordTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PaceWordTest, WordsGiveTheseRecords) {
  const PaceCase& c = GetParam();
  GateRig rig(c.width, c.height);
  rig.AddScripted(CT_VIDEO_SLICE_0 | CT_PACE_CONTROL);
  ASSERT_TRUE(rig.Make());
  for (uint32_t word : c.words) rig.At(CT_PACE_CONTROL)->PushData(LE32(word));
  for (size_t i = 0; i < c.words.size(); ++i) ASSERT_TRUE(rig.gate->ReadPaceControl());
  const std::vector<tVideoConfig> got = rig.probe.Configs();
  ASSERT_EQ(got.size(), c.records.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Type, c.records[i][0]);
    EXPECT_EQ(got[i].OutWidth, c.records[i][1]);
    EXPECT_EQ(got[i].OutHeight, c.records[i][2]);
    EXPECT_EQ(got[i].SrcWidth, c.width);
    EXPECT_EQ(got[i].SrcBitsPerPixel, 32u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PaceWordTest,
    ::testing::Values(
        PaceCase{"FirstGoIsType1", 1920, 1080, {0x66180000, 0x66180001}, {{1, 1920, 1080}}},
        PaceCase{"FirstScaleIsType3", 1920, 1080, {0x66180012}, {{3, 1280, 720}}},
        PaceCase{"HalfOf1366", 1366, 768, {0x66180000, 0x66180013}, {{1, 1366, 768}, {3, 682, 384}}},
        PaceCase{"DeadBeafNothing", 1920, 1080, {0x66180000, 0xDEADBEAF, 0x66180005}, {{1, 1920, 1080}}},
        PaceCase{"OtherHighWordResends", 1920, 1080, {0x66180012, 0x66180020, 0xFFFFFFFF},
                 {{3, 1280, 720}, {3, 1280, 720}, {3, 1280, 720}}},
        PaceCase{"BackToFull", 1280, 720, {0x66180013, 0x66180011}, {{3, 640, 360}, {3, 1280, 720}}},
        PaceCase{"KeyFrames", 640, 480, {0x66180002, 0x66180000, 0x66180002},
                 {{1, 640, 480}, {4, 640, 480}, {4, 640, 480}}},
        PaceCase{"OddSizeRoundsDownToEven", 1367, 769, {0x66180000, 0x66180012},
                 {{1, 1366, 768}, {3, 910, 512}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  // 0 word, 1 block, 2 error, 3 end of stream, 4 no channel.
  int step;
  bool pace;
  int rate;
};

class ReadResultTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadResultTest, BothReadsMapTheResult) {
  const ReadCase& c = GetParam();
  GateRig rig(640, 480);
  rig.AddScripted(CT_VIDEO_SLICE_0 | (c.step == 4 ? 0u : CT_PACE_CONTROL | CT_BITRATE));
  ASSERT_TRUE(rig.Make());
  for (unsigned type : {CT_PACE_CONTROL, CT_BITRATE}) {
    ScriptedStream* s = rig.At(type);
    if (s == nullptr) continue;
    switch (c.step) {
      case 0: s->PushData(LE32(123456)); break;
      case 1: s->PushBlock(); break;
      case 2: s->PushError(104); break;
      case 3: s->PushEndOfStream(); break;
    }
  }
  EXPECT_EQ(rig.gate->ReadPaceControl(), c.pace);
  uint32_t rate = 99;
  EXPECT_EQ(rig.gate->ReadBitRate(&rate), c.rate);
  EXPECT_EQ(rate, c.rate == 0 ? 123456u : 0u);
  // The first read, whichever it was, sent the one type-1 record.
  ASSERT_GE(rig.probe.Configs().size(), 1u);
  EXPECT_EQ(rig.probe.Configs()[0].Type, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadResultTest,
                         ::testing::Values(ReadCase{"Word", 0, true, 0},
                                           ReadCase{"WokenOrHeld", 1, true, 1},
                                           ReadCase{"Error", 2, false, -1},
                                           ReadCase{"EndOfStream", 3, false, -1},
                                           ReadCase{"NoChannel", 4, true, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VSStreamingGateTest, HeadingFlagLetsTwoFramesGoUnread) {
  GateRig rig(640, 480);
  rig.boards.feature.HeadingVideoFrame = true;
  rig.AddScripted(CT_VIDEO_SLICE_0 | CT_PACE_CONTROL);
  ASSERT_TRUE(rig.Make());
  ScriptedStream* pace = rig.At(CT_PACE_CONTROL);
  pace->PushData(LE32(0x66180012));
  ASSERT_TRUE(rig.gate->ReadPaceControl());
  ASSERT_TRUE(rig.gate->ReadPaceControl());
  EXPECT_EQ(pace->PendingBytes(), 4u);
  ASSERT_TRUE(rig.gate->ReadPaceControl());
  EXPECT_EQ(pace->PendingBytes(), 0u);
  const auto configs = rig.probe.Configs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[1].OutWidth, 426u);  // 640 / 1.5, even
}

TEST(VSStreamingGateTest, AWordCutByAWakeIsCompletedByTheNextRead) {
  GateRig rig(640, 480);
  rig.AddScripted(CT_VIDEO_SLICE_0 | CT_PACE_CONTROL);
  ASSERT_TRUE(rig.Make());
  ScriptedStream* pace = rig.At(CT_PACE_CONTROL);
  const std::string word = LE32(0x66180013);
  pace->PushData(word.substr(0, 3));
  pace->PushBlock();
  pace->PushData(word.substr(3));
  ASSERT_TRUE(rig.gate->ReadPaceControl());  // woken: goes on as 0x66180000
  ASSERT_TRUE(rig.gate->ReadPaceControl());
  const auto configs = rig.probe.Configs();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[1].OutWidth, 320u);
}

TEST(VSStreamingGateTest, FramesSlicesWithLengthAndTick) {
  GateRig rig(640, 480, 2);
  rig.AddScripted(CT_VIDEO_SLICE_0 | CT_VIDEO_SLICE_1);
  ASSERT_TRUE(rig.Make());
  rig.SendSlice(0, "abcdef");
  rig.SendSlice(1, std::string(300, 'x'));
  rig.SendSlice(0, "");
  const std::string s0 = rig.At(CT_VIDEO_SLICE_0)->Written();
  ASSERT_EQ(s0.size(), 8u + 6u + 8u);
  EXPECT_EQ(WordAt(s0, 0), 6u);
  EXPECT_EQ(s0.substr(8, 6), "abcdef");
  EXPECT_EQ(WordAt(s0, 14), 0u);
  EXPECT_EQ(SplitPackets(rig.At(CT_VIDEO_SLICE_1)->Written()),
            std::vector<std::string>{std::string(300, 'x')});
}

TEST(VSStreamingGateTest, PaceModeFromTheSheetSendsTheSizeWordAndAnEvenTick) {
  GateRig rig(640, 480);
  QVObj mode(uint32_t{1});
  rig.boards.sheet.SetProperty(QV_VS_PaceControl_Mode, mode);
  rig.AddScripted(CT_VIDEO_SLICE_0);
  ASSERT_TRUE(rig.Make());
  EXPECT_EQ(rig.gate->PaceMode(), 1u);
  const std::string payload(1000, 'p');
  rig.SendSlice(0, payload, 0x07000000u | 1000u);
  rig.SendSlice(0, "", 0x05000000u);
  const std::string out = rig.At(CT_VIDEO_SLICE_0)->Written();
  ASSERT_EQ(out.size(), 8u + 1000u + 8u);
  EXPECT_EQ(WordAt(out, 0), 0x07000000u | 1000u);
  EXPECT_EQ(WordAt(out, 4) & 1u, 0u);
  EXPECT_EQ(out.substr(8, 1000), payload);
  EXPECT_EQ(WordAt(out, 1008), 0x05000000u);
  EXPECT_EQ(WordAt(out, 1012) & 1u, 0u);
}

TEST(VSStreamingGateTest, SmallPacketModeWritesPiecesOfAtMost1024) {
  GateRig rig(640, 480);
  rig.AddScripted(CT_VIDEO_SLICE_0);
  ASSERT_TRUE(rig.Make());
  rig.hub.SignalOverAliveResponeDelayThreshold.emit(true);
  rig.SendSlice(0, std::string(3000, 'a'));
  rig.SendSlice(0, std::string(1016, 'b'));
  EXPECT_EQ(rig.At(CT_VIDEO_SLICE_0)->pieces, (std::vector<size_t>{1024, 1024, 960, 1024}));
  rig.hub.SignalOverAliveResponeDelayThreshold.emit(false);
  rig.SendSlice(0, std::string(3000, 'c'));
  EXPECT_EQ(rig.At(CT_VIDEO_SLICE_0)->pieces.back(), 3008u);
  EXPECT_EQ(SplitPackets(rig.At(CT_VIDEO_SLICE_0)->Written()).size(), 3u);
}

// The hub raises its delay signal on a thread of its own, under its signal lock,
// while the gate attaches on the building thread (ThreadSanitizer watches both).
TEST(VSStreamingGateTest, AttachesWhileTheHubSignalsFromItsOwnThread) {
  GateRig rig(640, 480);
  rig.AddScripted(CT_VIDEO_SLICE_0);
  std::atomic<int> emitted{0};
  std::atomic<bool> attached{false};
  std::thread signaller([&] {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(qvtest::kLongWaitMs);
    // Before and after the attach, a bounded number of times.
    for (int after = 0; after < 20 && std::chrono::steady_clock::now() < deadline;) {
      {
        std::lock_guard<std::recursive_mutex> hold(*rig.hub.GetSignalLock());
        rig.hub.SignalOverAliveResponeDelayThreshold.emit(false);
      }
      emitted.fetch_add(1);
      if (attached.load()) ++after;
      std::this_thread::yield();
    }
  });
  while (emitted.load() == 0) std::this_thread::yield();
  const bool made = rig.Make();
  attached.store(true);
  signaller.join();
  ASSERT_TRUE(made);
}

// A write held after part of a packet went out: the remainder goes first once
// writes pass; a packet of which nothing went is dropped whole, and so is a new one
// while the remainder is still held. The channel never carries a cut packet.
TEST(VSStreamingGateTest, AHeldWriteNeverCutsAPacket) {
  GateRig rig(640, 480);
  rig.AddScripted(CT_VIDEO_SLICE_0);
  ASSERT_TRUE(rig.Make());
  PieceRecordingStream* s = rig.At(CT_VIDEO_SLICE_0);
  s->SetWriteCapacity(1000);
  rig.SendSlice(0, std::string(3000, '1'));  // 1000 bytes out, held
  s->SetWriteCapacity(0);
  rig.SendSlice(0, std::string(50, '2'));    // remainder still held: dropped
  s->SetWriteCapacity(SIZE_MAX);
  rig.SendSlice(0, std::string(70, '3'));    // remainder, then this one
  s->SetWriteCapacity(0);
  rig.SendSlice(0, std::string(20, '4'));    // nothing went: dropped whole
  s->SetWriteCapacity(SIZE_MAX);
  rig.SendSlice(0, std::string(10, '5'));
  EXPECT_EQ(SplitPackets(s->Written()),
            (std::vector<std::string>{std::string(3000, '1'), std::string(70, '3'),
                                      std::string(10, '5')}));
  EXPECT_TRUE(rig.probe.Events().empty());
}

TEST(VSStreamingGateTest, ASendErrorStopsAudioAndReports1007Once) {
  GateRig rig(640, 480, 2);
  rig.AddScripted(CT_VIDEO_SLICE_0 | CT_VIDEO_SLICE_1 | CT_AUDIO | CT_AUDIO_CONFIG);
  ASSERT_TRUE(rig.Make());
  rig.At(CT_VIDEO_SLICE_0)->SetWriteError(32);
  rig.At(CT_AUDIO_CONFIG)->SetWriteError(32);
  rig.SendSlice(0, "x");
  rig.SendSlice(0, "y");
  tAudioClientSetting setting{48000, 16, 1024};
  rig.gate->SendAudioConfig(&setting);
  ASSERT_EQ(rig.probe.Events().size(), 1u);
  EXPECT_EQ(rig.probe.Events()[0].code, VSPipelineStage::kEventExit);
  // Video is still attempted on the other slice; audio no longer.
  rig.SendSlice(1, "z");
  EXPECT_EQ(SplitPackets(rig.At(CT_VIDEO_SLICE_1)->Written()), std::vector<std::string>{"z"});
  AudioPacket audio;
  char bytes[4] = {1, 2, 3, 4};
  audio.Size = 4;
  audio.Data = bytes;
  rig.gate->OnDataReady(kVSPacketAudio, &audio);
  EXPECT_TRUE(rig.At(CT_AUDIO)->Written().empty());
}

TEST(VSStreamingGateTest, AudioSettingIsBigEndianAndTheCallersRecordStays) {
  GateRig rig(640, 480);
  rig.AddScripted(CT_VIDEO_SLICE_0 | CT_AUDIO_CONFIG);
  ASSERT_TRUE(rig.Make());
  tAudioClientSetting setting{48000, 16, 1024};
  rig.gate->SendAudioConfig(&setting);
  EXPECT_EQ(rig.At(CT_AUDIO_CONFIG)->Written(),
            std::string("\x00\x00\xBB\x80\x00\x10\x04\x00", 8));
  EXPECT_EQ(setting.SampleRate, 48000u);
  EXPECT_EQ(setting.BitsPerSample, 16u);
  EXPECT_EQ(setting.FrameSize, 1024u);
  EXPECT_TRUE(rig.probe.Events().empty());
}

TEST(VSStreamingGateTest, AudioFramesCarryStampsAndOversizeFramesAreDropped) {
  for (bool lipSync : {false, true}) {
    SCOPED_TRACE(lipSync);
    GateRig rig(640, 480);
    rig.boards.feature.LipSync = lipSync;
    rig.AddScripted(CT_VIDEO_SLICE_0 | CT_AUDIO);
    ASSERT_TRUE(rig.Make());
    std::vector<char> big(VSStreamingGate::kAudioFrameCapacity + 1, 'b');
    const uint32_t sizes[] = {100, 0, 10005, 10004};
    const uint32_t stamps[] = {5000, 5010, 5020, 5030};
    for (int i = 0; i < 4; ++i) {
      AudioPacket audio;
      audio.Size = sizes[i];
      audio.TimeStemp = stamps[i];
      audio.Data = big.data();
      rig.gate->OnDataReady(kVSPacketAudio, &audio);
    }
    const std::string out = rig.At(CT_AUDIO)->Written();
    const auto frames = SplitPackets(out);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].size(), 100u);
    EXPECT_EQ(frames[1].size(), 10004u);
    EXPECT_EQ(WordAt(out, 4), lipSync ? 5000u : 0u);
    EXPECT_EQ(WordAt(out, 8 + 100 + 4), lipSync ? 5030u : 30u);
  }
}

TEST(VSStreamingGateTest, SlicesFollowTheFeatureBoardCappedAtFourAndMissingOnesDrop) {
  {
    GateRig rig(640, 480, 6);
    rig.AddScripted(CT_VIDEO_SLICE_0 | CT_VIDEO_SLICE_1 | CT_VIDEO_SLICE_2 | CT_VIDEO_SLICE_3);
    ASSERT_TRUE(rig.Make());
    EXPECT_EQ(rig.gate->SliceChannelCount(), 4);
    rig.SendSlice(5, "lost");
    rig.SendSlice(3, "kept");
    EXPECT_EQ(SplitPackets(rig.At(CT_VIDEO_SLICE_3)->Written()), std::vector<std::string>{"kept"});
  }
  {
    // Two slices, but the hub opened only the first channel.
    GateRig rig(640, 480, 2);
    rig.AddScripted(CT_VIDEO_SLICE_0);
    ASSERT_TRUE(rig.Make());
    rig.SendSlice(1, "nowhere");
    rig.SendSlice(1, "nowhere");
    rig.SendSlice(0, "here");
    EXPECT_EQ(SplitPackets(rig.At(CT_VIDEO_SLICE_0)->Written()), std::vector<std::string>{"here"});
    EXPECT_TRUE(rig.probe.Events().empty());
  }
}

TEST(VSStreamingGateTest, DataFlagClearSendsNothing) {
  GateRig rig(640, 480);
  rig.AddScripted(CT_VIDEO_SLICE_0);
  ASSERT_TRUE(rig.Make(false));
  rig.SendSlice(0, "abc");
  EXPECT_TRUE(rig.At(CT_VIDEO_SLICE_0)->Written().empty());
}

TEST(VSStreamingGateTest, InitWithoutBoardsFails) {
  StreamingGateConfiguration configuration;
  VSStreamingGate gate(&configuration);
  EXPECT_FALSE(gate.Init(true, true));
}

TEST(VSStreamingGateTest, HiDPISourceIsCappedWhenConfigured) {
  GateRig rig(2880, 1800);
  QVObj on(true);
  rig.configuration.OnConfigChanged(QV_VS_Scale_Down_HiDPI, on);
  rig.AddScripted(CT_VIDEO_SLICE_0);
  ASSERT_TRUE(rig.Make());
  const tVideoConfig record = rig.gate->ScaleRecord();
  EXPECT_EQ(record.SrcWidth, 1920u);
  EXPECT_EQ(record.OutHeight, 1080u);
}

// Over socketpairs with a receiver that never answers: a pace read, a rate read and
// a write into a full socket all end once the gate is marked stopping, and a
// stopping gate neither reads nor writes.
TEST(VSStreamingGateTest, MarkStoppingEndsEveryWaitOnASilentReceiver) {
  PipelineBoards boards(640, 480);
  StreamingGateConfiguration configuration;
  MapStreamHub hub;
  std::vector<std::unique_ptr<SocketStream>> far;
  for (unsigned type : {CT_VIDEO_SLICE_0, CT_PACE_CONTROL, CT_BITRATE}) {
    auto pair = SocketStream::CreateSocketPair();
    hub.Adopt(type, std::move(pair.first));
    far.push_back(std::move(pair.second));
  }
  VSStreamingGate gate(&configuration);
  {
    auto published = boards.Publish();
    ASSERT_TRUE(gate.Init(true, true));
  }
  gate.AttachTransport(&hub);
  BoundedCall<bool> pace([&] { return gate.ReadPaceControl(); });
  BoundedCall<int> rate([&] {
    uint32_t r = 0;
    return gate.ReadBitRate(&r);
  });
  // Fills the socket until the write waits on the receiver.
  std::string big(8u << 20, 'v');
  BoundedCall<bool> write([&] {
    VideoPacket packet;
    packet.Size = static_cast<uint32_t>(big.size());
    packet.Data = big.data();
    gate.OnDataReady(kVSPacketVideo, &packet);
    return true;
  });
  EXPECT_FALSE(pace.WaitFor(100));
  EXPECT_FALSE(write.WaitFor(10));
  Stopwatch watch;
  gate.MarkStopping();
  EXPECT_FALSE(pace.Get());
  EXPECT_EQ(rate.Get(), -1);
  EXPECT_TRUE(write.Get());
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_FALSE(gate.ReadPaceControl());
  uint32_t r = 0;
  EXPECT_EQ(gate.ReadBitRate(&r), -1);
}

// A pipeline rebuilt on a hub whose setting stream still holds a wake from the last
// teardown: the setting goes all the same. A second wake is a held stream: 1007.
TEST(VSStreamingGateTest, TheSettingWritePassesOneLatchedWake) {
  for (int wakes : {1, 2}) {
    SCOPED_TRACE(wakes);
    GateRig rig(640, 480);
    rig.AddScripted(CT_VIDEO_SLICE_0 | CT_AUDIO_CONFIG);
    ASSERT_TRUE(rig.Make());
    rig.At(CT_AUDIO_CONFIG)->wakes = wakes;
    tAudioClientSetting setting{44100, 16, 512};
    rig.gate->SendAudioConfig(&setting);
    if (wakes == 1) {
      EXPECT_EQ(rig.At(CT_AUDIO_CONFIG)->Written(),
                std::string("\x00\x00\xAC\x44\x00\x10\x02\x00", 8));
      EXPECT_TRUE(rig.probe.Events().empty());
    } else {
      EXPECT_EQ(rig.At(CT_AUDIO_CONFIG)->Written(), "");
      EXPECT_EQ(rig.probe.Events().size(), 1u);
    }
  }
}

// A held rate channel answers at once; the read pauses before it answers, so that
// the pace thread does not spin, and stopping ends the pause.
TEST(VSStreamingGateTest, HeldRateReadsPauseAndStoppingEndsThePause) {
  GateRig rig(640, 480);
  rig.AddScripted(CT_VIDEO_SLICE_0 | CT_BITRATE);
  ASSERT_TRUE(rig.Make());
  rig.At(CT_BITRATE)->HoldOn();
  Stopwatch watch;
  uint32_t r = 7;
  EXPECT_EQ(rig.gate->ReadBitRate(&r), 1);
  EXPECT_EQ(r, 0u);
  EXPECT_GE(watch.ElapsedMs(), VSStreamingGate::kRatePauseMs - 1);
  BoundedCall<int> loop([&] {
    int result = 0;
    uint32_t rate = 0;
    while ((result = rig.gate->ReadBitRate(&rate)) == 1) {
    }
    return result;
  });
  EXPECT_FALSE(loop.WaitFor(3 * VSStreamingGate::kRatePauseMs));
  rig.gate->MarkStopping();
  EXPECT_EQ(loop.Get(), -1);
}

}  // namespace streaming_gate_test
