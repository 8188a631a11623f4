// The video path end to end: frames through the filter and the H.264 encoder (the
// real bridge) into the streaming gate, over socketpairs or loopback TCP to the test
// receiver, which decodes every slice with libavcodec. The test plays the producer:
// it reads the pace word before each frame and relays the gate's records to the
// encoder.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "domain/ChannelType.h"
#include "media/StreamingGateConfiguration.h"
#include "media/VSPVideoFilterIpp.h"
#include "media/VSPacketType.h"
#include "media/VSStreamingGate.h"
#include "media/VSVideoEncoderx264.h"
#include "support/BoundedCall.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/media/FramePattern.h"
#include "support/media/H264SliceDecoder.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/receiver/TestReceiver.h"

namespace streaming_path_test {

using qvtest::BoundedCall;
using qvtest::DecodedLuma;
using qvtest::kLongWaitMs;
using qvtest::LengthWord;
using qvtest::MapStreamHub;
using qvtest::PipelineBoards;
using qvtest::ProbeStage;
using qvtest::SocketStream;
using qvtest::Stopwatch;
using qvtest::TestReceiver;

enum class Layout { kOnePerType, kLan };

struct PathOptions {
  int width = 640;
  int height = 480;
  int slices = 1;
  Layout layout = Layout::kOnePerType;
  bool tcp = false;
  uint32_t paceMode = 0;
  bool rateChannel = false;
  bool audio = false;
};

class PathRig {
 public:
  explicit PathRig(const PathOptions& o) : options_(o), boards(o.width, o.height) {
    boards.feature.SliceCount = o.slices;
    boards.pipeline.SliceCount = static_cast<uint32_t>(o.slices);
    if (o.paceMode != 0) boards.sheet.SetProperty(QV_VS_PaceControl_Mode, QVObj(o.paceMode));
  }
  ~PathRig() { End(); }

  // Makes the channels, the stages and the receiver; |receiverOptions| as the test
  // wants them (the length word follows the pace mode).
  bool Make(TestReceiver::Options receiverOptions) {
    TestReceiver::Streams far;
    for (int i = 0; i < options_.slices; ++i) {
      QVStream* mine = Pair(CT_VIDEO_SLICE_0 << i, &far.slices[static_cast<size_t>(i)]);
      if (mine == nullptr) return false;
      if (i == 0 && options_.layout == Layout::kLan) {
        hub.AddStream(CT_PACE_CONTROL, mine);
        far.pace = far.slices[0];
      }
    }
    if (options_.layout == Layout::kOnePerType && Pair(CT_PACE_CONTROL, &far.pace) == nullptr) {
      return false;
    }
    if (options_.audio) {
      QVStream* audio = Pair(CT_AUDIO, &far.audio);
      if (audio == nullptr) return false;
      if (options_.layout == Layout::kLan) {
        hub.AddStream(CT_AUDIO_CONFIG, audio);
        far.setting = far.audio;
      } else if (Pair(CT_AUDIO_CONFIG, &far.setting) == nullptr) {
        return false;
      }
    }
    if (options_.rateChannel && Pair(CT_BITRATE, &far.rate) == nullptr) return false;
    if (options_.paceMode == 1 || options_.paceMode == 2) {
      receiverOptions.videoLength = LengthWord::kLow24;
    }
    receiver = std::make_unique<TestReceiver>(far, receiverOptions);

    auto published = boards.Publish();
    encoder = new VSVideoEncoderx264();
    encoder->SetFilter(&filter);
    encoder->ConnectData(&gate);
    encoder->ConnectControl(&reader);
    gate.SignalVideoConfig.connect(sigc::mem_fun(*encoder, &VSVideoEncoderx264::Configure));
    reader.Watch(&gate);
    if (!encoder->Init() || !gate.Init(true, true)) return false;
    gate.AttachTransport(&hub);
    if (!encoder->Start()) return false;
    receiver->Start();
    return true;
  }

  // One frame as the producer sends it: the pace word first, then the frame; waits
  // until every slice of it reached the receiver.
  bool Frame(int number) {
    if (!Hand(number)) return false;
    for (int s = 0; s < options_.slices; ++s) {
      if (!receiver->WaitForPackets(s, numbers_.size(), kLongWaitMs)) return false;
    }
    return true;
  }
  // The pace word and the frame, up to the encoder's frame-done token.
  bool Hand(int number) {
    if (!gate.ReadPaceControl()) return false;
    numbers_.push_back(number);
    frame_.assign(static_cast<size_t>(options_.width) * options_.height * 4, 0);
    qvtest::DrawFramePattern(frame_.data(), options_.width, options_.height, options_.width * 4,
                             {0, 0, options_.width, options_.height}, number);
    const size_t tokens = reader.Tokens().size();
    encoder->OnDataReady(kVSPacketVideo, frame_.data());
    return reader.WaitForTokens(tokens + 1, kLongWaitMs);
  }

  // The teardown in the producer's order: the gate first, so that nothing waits on
  // the receiver, then the encoder, then the receiver.
  void End() {
    gate.MarkStopping();
    if (encoder != nullptr) {
      encoder->Stop();
      encoder->Destroy(true);
      encoder = nullptr;
    }
    if (receiver) receiver->Stop();
  }

  // Checks that every frame decoded on every slice, in order, at the sizes given.
  void ExpectFrames(const std::vector<std::pair<int, int>>& sizes) {
    std::string problems;
    const std::vector<DecodedLuma> pictures = receiver->Decode(options_.slices, &problems);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(receiver->Failure(), "");
    ASSERT_EQ(pictures.size(), numbers_.size());
    ASSERT_EQ(sizes.size(), numbers_.size());
    for (size_t f = 0; f < pictures.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      const DecodedLuma& p = pictures[f];
      EXPECT_EQ(p.width, sizes[f].first);
      EXPECT_EQ(p.height, sizes[f].second);
      const qvtest::PictureView view{p.y.data(), p.width, p.height, p.width, 1};
      EXPECT_EQ(qvtest::ReadFrameNumberInBands(view, {0, 0, p.width, p.height}, options_.slices),
                numbers_[f]);
    }
  }

  // Whether frame |f| of slice |s| carries NAL unit |type|.
  bool Has(int s, size_t f, int type) {
    const auto packets = receiver->Packets(s);
    if (f >= packets.size()) return false;
    const auto types = qvtest::AnnexBNalTypes(packets[f].payload);
    return std::find(types.begin(), types.end(), type) != types.end();
  }

  std::vector<std::unique_ptr<SocketStream>>& FarEnds() { return far_; }
  SocketStream* Near(unsigned type) { return static_cast<SocketStream*>(hub.GetStream(type)); }

 private:
  // A connected pair: the near end listed in the hub under |type|, the far end kept
  // for the receiver.
  QVStream* Pair(unsigned type, QVStream** farOut) {
    SocketStream::Pair pair =
        options_.tcp ? SocketStream::CreateTcpPair() : SocketStream::CreateSocketPair();
    if (!pair.first || !pair.second) return nullptr;
    *farOut = pair.second.get();
    far_.push_back(std::move(pair.second));
    return hub.Adopt(type, std::move(pair.first));
  }

  const PathOptions options_;
  std::vector<std::unique_ptr<SocketStream>> far_;
  std::vector<uint8_t> frame_;
  std::vector<int> numbers_;

 public:
  PipelineBoards boards;
  StreamingGateConfiguration configuration;
  MapStreamHub hub;
  VSPVideoFilterIpp filter;
  ProbeStage reader;
  VSStreamingGate gate{&configuration};
  VSVideoEncoderx264* encoder = nullptr;
  std::unique_ptr<TestReceiver> receiver;
};

TestReceiver::Options Credits(int initial) {
  TestReceiver::Options options;
  options.initialCredits = initial;
  options.creditPerFrame = true;
  return options;
}

class PathSlicesTest : public ::testing::TestWithParam<int> {};

// Every slice decodes, frame numbers exact and in order; a scale word gives new
// sizes (with an SPS) on every slice; a key word gives an IDR on every slice.
TEST_P(PathSlicesTest, EverySliceDecodesAndFollowsScaleAndKeyWords) {
  PathOptions o;
  o.slices = GetParam();
  PathRig rig(o);
  ASSERT_TRUE(rig.Make(Credits(1)));
  ASSERT_TRUE(rig.Frame(10));
  ASSERT_TRUE(rig.Frame(11));
  rig.receiver->QueuePaceWord(kPaceScale15);  // answers frame 12: frame 13 is scaled
  ASSERT_TRUE(rig.Frame(12));
  ASSERT_TRUE(rig.Frame(13));
  rig.receiver->QueuePaceWord(kPaceKeyFrame);  // answers frame 14: frame 15 is a key
  ASSERT_TRUE(rig.Frame(14));
  ASSERT_TRUE(rig.Frame(15));
  rig.End();
  rig.ExpectFrames({{640, 480}, {640, 480}, {640, 480}, {426, 320}, {426, 320}, {426, 320}});
  for (int s = 0; s < o.slices; ++s) {
    SCOPED_TRACE("slice " + std::to_string(s));
    EXPECT_TRUE(rig.Has(s, 3, qvtest::kNalSps));
    EXPECT_FALSE(rig.Has(s, 4, qvtest::kNalIdr));
    EXPECT_TRUE(rig.Has(s, 5, qvtest::kNalIdr));
  }
  EXPECT_TRUE(rig.reader.Events().empty());
}

INSTANTIATE_TEST_SUITE_P(Slices, PathSlicesTest, ::testing::Values(1, 2, 4));

// The LAN layout over loopback TCP: pace words come back on the slice-0 stream and
// the audio setting precedes the audio frames on the audio stream.
TEST(VSStreamingGatePathTest, LanLayoutOverLoopbackTcp) {
  PathOptions o;
  o.slices = 2;
  o.layout = Layout::kLan;
  o.tcp = true;
  o.audio = true;
  PathRig rig(o);
  ASSERT_TRUE(rig.Make(Credits(1)));
  tAudioClientSetting setting{48000, 16, 1024};
  rig.gate.SendAudioConfig(&setting);
  for (int n = 0; n < 4; ++n) ASSERT_TRUE(rig.Frame(200 + n));
  uint8_t samples[40] = {1, 2, 3};
  AudioPacket audio;
  audio.Size = sizeof(samples);
  audio.TimeStemp = 777;
  audio.Data = samples;
  rig.gate.OnDataReady(kVSPacketAudio, &audio);
  ASSERT_TRUE(rig.receiver->WaitForAudio(1, kLongWaitMs));
  rig.End();
  ASSERT_TRUE(rig.receiver->Setting().has_value());
  EXPECT_EQ(rig.receiver->Setting()->SampleRate, 48000u);
  EXPECT_EQ(rig.receiver->Setting()->FrameSize, 1024u);
  const auto frames = rig.receiver->Audio();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, std::vector<uint8_t>(samples, samples + sizeof(samples)));
  rig.ExpectFrames({{640, 480}, {640, 480}, {640, 480}, {640, 480}});
}

// An odd board size still gives video, at the even size below it.
TEST(VSStreamingGatePathTest, OddBoardSizeStillGivesVideo) {
  PathOptions o;
  o.width = 321;
  o.height = 241;
  o.slices = 2;
  PathRig rig(o);
  ASSERT_TRUE(rig.Make(Credits(1)));
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(rig.Frame(40 + n));
  rig.End();
  rig.ExpectFrames({{320, 240}, {320, 240}, {320, 240}});
}

// Pace mode 2: frames carry the encoder's size word, and a pace thread reads the
// bit-rate reports beside the reader until the teardown ends it.
TEST(VSStreamingGatePathTest, PaceModeTwoWithARateChannel) {
  PathOptions o;
  o.slices = 2;
  o.paceMode = 2;
  o.rateChannel = true;
  PathRig rig(o);
  ASSERT_TRUE(rig.Make(Credits(1)));
  ASSERT_EQ(rig.gate.PaceMode(), 2u);
  std::atomic<uint32_t> lastRate{0};
  BoundedCall<int> paceThread([&] {
    int result = 0;
    uint32_t rate = 0;
    while ((result = rig.gate.ReadBitRate(&rate)) >= 0) {
      if (result == 0) lastRate.store(rate);
    }
    return result;
  });
  for (int n = 0; n < 4; ++n) {
    ASSERT_TRUE(rig.receiver->SendBitRate(1000000 + static_cast<uint32_t>(n)));
    ASSERT_TRUE(rig.Frame(300 + n));
  }
  EXPECT_TRUE(qvtest::WaitUntil([&] { return lastRate.load() == 1000003u; }));
  rig.End();
  EXPECT_EQ(paceThread.Get(), -1);
  rig.ExpectFrames({{640, 480}, {640, 480}, {640, 480}, {640, 480}});
  for (const auto& packet : rig.receiver->Packets(0)) EXPECT_EQ(packet.tick & 1u, 0u);
}

// A receiver that stops reading: writes end by the stream's own bound and packets
// are dropped whole (a started one is finished first), so once the receiver reads
// again every packet arrives whole; and the teardown never waits on the receiver.
TEST(VSStreamingGatePathTest, AReceiverThatStopsReadingNeverCutsAPacketNorHoldsTheTeardown) {
  PathOptions o;
  o.width = 1280;
  o.height = 720;
  PathRig rig(o);
  TestReceiver::Options options;
  ASSERT_TRUE(rig.Make(options));
  SocketStream* near = rig.Near(CT_VIDEO_SLICE_0);
  const int small = 4096;
  ASSERT_EQ(setsockopt(near->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  near->SetDefaultTimeoutMs(200);
  int number = 500;
  auto paced = [&] { return rig.receiver->SendPaceWord(TestReceiver::kGoWord) && rig.Hand(number++); };
  rig.receiver->StopReading();
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(paced());
  rig.receiver->ResumeReading();
  for (int n = 0; n < 3; ++n) {
    const size_t before = rig.receiver->Packets(0).size();
    ASSERT_TRUE(paced());
    ASSERT_TRUE(rig.receiver->WaitForPackets(0, before + 1, kLongWaitMs));
  }
  EXPECT_EQ(rig.receiver->Failure(), "");
  rig.receiver->StopReading();
  for (int n = 0; n < 2; ++n) ASSERT_TRUE(paced());
  Stopwatch watch;
  rig.End();
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  EXPECT_EQ(rig.receiver->Failure(), "");
  EXPECT_TRUE(rig.reader.Events().empty());
}

}  // namespace streaming_path_test
