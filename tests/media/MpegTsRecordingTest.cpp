// MPEG-TS recording: the stamps, the debug-dump pieces and the silent frame; the
// muxer stage's file names, memory mode and stream announcer (a fake registered
// under "QV_StreamAnnouncer"); the A/V writer into a file and into memory; and the
// producer recording end to end through the mux transmitter, checked by demuxing and
// decoding with libavformat/libavcodec and by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "core/Map.h"
#include "domain/ChannelType.h"
#include "domain/QVStreamAnnouncer.h"
#include "media/AudioPacket.h"
#include "media/MpegTsOutput.h"
#include "media/MpegTsStampClock.h"
#include "media/QVAVStreamWritter.h"
#include "media/TsDebugDump.h"
#include "media/VSAudioEncoder.h"
#include "media/VSAudioEncoderAAC.h"
#include "media/VSMuxTransmitterffmpeg.h"
#include "media/VSMuxTransmitterffmpegConfiguration.h"
#include "media/VSMuxerffmpeg.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VideoPacket.h"
#include "media/VideoStreamProducer.h"
#include "media/VideoStreamProducerConfiguration.h"
#include "player/QVFeatureTypes.h"
#include "support/kit/KitTime.h"
#include "support/kit/LineLog.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/media/AudioDecoding.h"
#include "support/media/MediaSamples.h"
#include "support/media/PipelineBoards.h"
#include "support/media/SyntheticAudioReader.h"
#include "support/media/SyntheticFrameReader.h"
#include "support/media/TsDemux.h"
#include "support/receiver/TestReceiver.h"

namespace mpegts_recording_test {

using qvtest::kLongWaitMs;
using qvtest::LogCapture;
using qvtest::PipelineBoards;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// libavformat's own warnings stay off the test output; errors still show.
[[maybe_unused]] const bool g_quiet_ffmpeg = [] {
  av_log_set_level(AV_LOG_ERROR);
  return true;
}();

using qvtest::Demuxed;
using qvtest::DemuxedStream;
using qvtest::ExpectStampOrder;
using qvtest::ExpectToolsFindNoError;
using qvtest::PublishAacBoard;
using qvtest::TempFolder;
using qvtest::WriteFile;

Demuxed Demux(const std::string& path) { return qvtest::Demux(path, kWidth, kHeight); }

// -- Stamps, dump pieces, silent frame -------------------------------------------

TEST(MpegTsStampClockTest, AudioLeadsAndVideoFollowsStrictly) {
  MpegTsStampClock clock;
  clock.Reset(2089, 0);
  EXPECT_EQ(clock.VideoStamp(), 0);
  EXPECT_EQ(clock.VideoStamp(), 0);
  EXPECT_EQ(clock.AudioStamp(), 0);
  EXPECT_EQ(clock.AudioStamp(), 2089);
  const int64_t first = clock.VideoStamp();
  const int64_t second = clock.VideoStamp();
  EXPECT_GE(first, 2089);
  EXPECT_LE(first, 4178);
  EXPECT_GE(second - first, MpegTsStampClock::kMinVideoStep);
  EXPECT_EQ(clock.AudioStamp(), 4178);
}

TEST(MpegTsStampClockTest, WithoutAudioVideoCountsFromItsFirstPacket) {
  MpegTsStampClock clock;
  clock.Reset(0, 0);
  int64_t last = clock.VideoStamp();
  EXPECT_EQ(last, 0);
  for (int i = 0; i < 20; ++i) {
    const int64_t next = clock.VideoStamp();
    EXPECT_GT(next, last);
    last = next;
  }
  usleep(20000);
  // 20 ms at least: 1800 ticks.
  EXPECT_GE(clock.VideoStamp(), 1800);
}

// With a frame duration, video stamps sit on its grid, one frame apart at least.
TEST(MpegTsStampClockTest, VideoStampsFallOnTheFrameGrid) {
  for (int32_t audio : {0, 2089}) {
    MpegTsStampClock clock;
    clock.Reset(audio, 3000);
    if (audio != 0) clock.AudioStamp();
    int64_t last = clock.VideoStamp();
    for (int i = 0; i < 10; ++i) {
      if (i == 5) usleep(50000);
      const int64_t next = clock.VideoStamp();
      EXPECT_EQ(next % 3000, 0) << next;
      EXPECT_GE(next - last, 3000);
      last = next;
    }
  }
}

TEST(TsDebugDumpTest, BytesGoInPiecesOfThirtyThousand) {
  struct Case {
    size_t length;
    std::vector<uint32_t> pieces;
  };
  const Case cases[] = {{0, {}}, {1, {1}}, {30000, {30000}}, {60000, {30000, 30000}},
                        {60001, {30000, 30000, 1}}};
  EXPECT_EQ(OpenDebugDump(), -1);
  for (const Case& c : cases) {
    Bytes data(c.length);
    std::vector<uint32_t> pieces;
    size_t offset = 0;
    const int failures = SendDebugDumpPieces(data.data(), data.size(), [&](const uint8_t* p, uint32_t n) {
      EXPECT_EQ(p, data.data() + offset);
      offset += n;
      pieces.push_back(n);
      return SendDebugDump(p, n, -1) - (n == 1 ? 1 : 0);
    });
    EXPECT_EQ(pieces, c.pieces) << c.length;
    EXPECT_EQ(failures, c.length % 30000 == 1 ? 1 : 0) << c.length;
  }
}

// A packet of size 0 becomes a silent AAC frame that decodes to zeros at the
// stream's rate; video packets last 90000 / FrameRate, 2571 at rate 0.
TEST(MpegTsOutputTest, SilenceIsARealFrameAndDurationsFollowTheFrameRate) {
  PipelineBoards boards(kWidth, kHeight, 0);
  PublishAacBoard(boards, 48000);
  MpegTsOutput output;
  ASSERT_TRUE(output.Open(&boards.pipeline, "", true, true, "Test"));
  ASSERT_TRUE(output.HasAudio());
  AVPacket* silent = output.MakeAudioPacket(nullptr, 0);
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(Bytes(silent->data, silent->data + silent->size), output.SilentFrame());
  EXPECT_NE(silent->flags & AV_PKT_FLAG_KEY, 0);
  qvtest::AudioDecoder decoder(qvtest::AudioDecoder::Codec::kAdtsAac);
  for (int i = 0; i < 3; ++i) decoder.Decode(silent->data, static_cast<size_t>(silent->size));
  av_packet_free(&silent);
  EXPECT_EQ(decoder.SampleRate(), 48000);
  EXPECT_EQ(decoder.Channels(), 2);
  ASSERT_FALSE(decoder.Left().empty());
  for (float v : decoder.Left()) ASSERT_EQ(v, 0.0f);

  const uint8_t picture[] = {0, 0, 0, 1, 0x09, 0xF0};
  AVPacket* video = output.MakeVideoPacket(picture, sizeof(picture), true);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->duration, MpegTsOutput::kDefaultVideoTicks);
  EXPECT_EQ(video->pts, video->dts);
  av_packet_free(&video);

  boards.feature.FrameRate = 30;
  ASSERT_TRUE(output.Open(&boards.pipeline, "", true, false, "Test"));
  EXPECT_FALSE(output.HasAudio());
  video = output.MakeVideoPacket(picture, sizeof(picture), false);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->duration, 3000);
  av_packet_free(&video);
}

// Sets the mux transmitter's file name for a scope.
class MuxFileName {
 public:
  explicit MuxFileName(const std::string& name) { Set(name); }
  ~MuxFileName() { Set(kVSMuxDefaultFileName); }

 private:
  static void Set(const std::string& name) {
    Map info;
    info["VALUE"] = QVObj(name);
    VSMuxTransmitterffmpegConfiguration::Instance()->OnNotification(VS_Transmitter_Mux_FileName, info);
  }
};

// -- The muxer stage ---------------------------------------------------------------

// What the fake announcers were asked, in order, and the last parameter source.
class AnnouncerLog : public qvtest::LineLog {
 public:
  void SetSource(QVStreamAnnouncer::ParameterSource source) {
    std::lock_guard<std::mutex> lock(source_mutex_);
    source_ = std::move(source);
  }
  std::optional<QVStreamParameters> Ask() {
    std::lock_guard<std::mutex> lock(source_mutex_);
    if (!source_) return std::nullopt;
    return source_();
  }

 private:
  std::mutex source_mutex_;
  QVStreamAnnouncer::ParameterSource source_;
};

class FakeAnnouncer : public QVStreamAnnouncer {
 public:
  FakeAnnouncer(AnnouncerLog* log, bool initAnswer) : log_(log), init_answer_(initAnswer) {}
  ~FakeAnnouncer() override { log_->Add("delete"); }
  bool Init(int port) override {
    log_->Add("init " + std::to_string(port));
    return init_answer_;
  }
  void SetEnabled(bool enabled) override { log_->Add(enabled ? "enable" : "disable"); }
  void SetParameterSource(ParameterSource source) override {
    log_->Add("source");
    log_->SetSource(std::move(source));
  }
  void Start() override { log_->Add("start"); }
  void Stop() override { log_->Add("stop"); }

 private:
  AnnouncerLog* const log_;
  const bool init_answer_;
};

// Registered under "QV_StreamAnnouncer" while it lives.
class FakeAnnouncerFactory : public FacilityFactory {
 public:
  explicit FakeAnnouncerFactory(bool initAnswer = true) : init_answer_(initAnswer) {
    DefaultFacilityRegistry()->RegisterFactory(QVStreamAnnouncer::kFacilityName, this);
  }
  ~FakeAnnouncerFactory() override {
    DefaultFacilityRegistry()->UnregisterFactory(QVStreamAnnouncer::kFacilityName);
  }
  void* Create(const std::string& name) override {
    if (name != QVStreamAnnouncer::kFacilityName) return nullptr;
    return static_cast<QVStreamAnnouncer*>(new FakeAnnouncer(&log, init_answer_));
  }
  AnnouncerLog log;

 private:
  const bool init_answer_;
};

VSMuxer* MakeMemoryMuxer() {
  return dynamic_cast<VSMuxer*>(VSStageFactory::CreateStage(kVSMuxerffmpegName));
}

void FeedSamples(VSPipelineStage* stage, const std::vector<Bytes>& pictures,
                 const std::vector<Bytes>& frames, int silentEvery) {
  size_t audio = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (int a = 0; a < 2 && audio < frames.size(); ++a, ++audio) {
      AudioPacket packet;
      if (silentEvery == 0 || audio % static_cast<size_t>(silentEvery) != 1) {
        packet.Size = static_cast<uint32_t>(frames[audio].size());
        packet.Data = const_cast<uint8_t*>(frames[audio].data());
      }
      stage->OnDataReady(kVSPacketAudio, &packet);
    }
    VideoPacket video;
    video.Size = static_cast<uint32_t>(pictures[i].size());
    video.Data = const_cast<uint8_t*>(pictures[i].data());
    video.KeyFlag = i == 0 ? 1 : 0;
    stage->OnDataReady(kVSPacketVideo, &video);
  }
}

struct AnnouncerCase {
  const char* name;
  bool audio;
  QVStreamParameters expected;
};

class MuxerAnnouncerTest : public ::testing::TestWithParam<AnnouncerCase> {};

// Memory mode: the announcer is made, bound to 8086, given a source that reads the
// board at each question (audio 0 without an audio stream), enabled and started;
// the muxer's end disables, stops and deletes it.
TEST_P(MuxerAnnouncerTest, MemoryModeRunsTheAnnouncer) {
  const AnnouncerCase& c = GetParam();
  FakeAnnouncerFactory factory;
  PipelineBoards boards(kWidth, kHeight);
  PublishAacBoard(boards);
  VSMuxer* muxer = MakeMemoryMuxer();
  ASSERT_NE(muxer, nullptr);
  {
    auto published = boards.Publish();
    ASSERT_TRUE(muxer->Init(true, c.audio));
  }
  EXPECT_EQ(factory.log.Lines(), (std::vector<std::string>{"init 8086", "source", "enable", "start"}));
  std::optional<QVStreamParameters> asked = factory.log.Ask();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->width, c.expected.width);
  EXPECT_EQ(asked->height, c.expected.height);
  EXPECT_EQ(asked->bitsPerSample, c.expected.bitsPerSample);
  EXPECT_EQ(asked->channels, c.expected.channels);
  EXPECT_EQ(asked->samplesPerSec, c.expected.samplesPerSec);
  // Read at each question: a later size is what the next answer carries.
  boards.pipeline.VideoWidth = 640;
  EXPECT_EQ(factory.log.Ask()->width, 640);

  FeedSamples(muxer, qvtest::EncodeH264Pictures(kWidth, kHeight, 3), qvtest::EncodeAdtsFrames(44100, 6), 3);
  delete muxer;
  const std::vector<std::string> calls = factory.log.Lines();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
            (std::vector<std::string>{"disable", "stop", "delete"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MuxerAnnouncerTest,
    ::testing::Values(AnnouncerCase{"WithAudio", true, {kWidth, kHeight, 32, 2, 44100}},
                      AnnouncerCase{"VideoOnly", false, {kWidth, kHeight, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// An announcer that cannot bind is deleted; the muxer goes on without one, as it
// does when none is registered (the registry's one log line).
TEST(MuxerAnnouncerEdgeTest, WithoutAnAnnouncerTheMuxerRunsOn) {
  LogCapture log(talk_base::LS_INFO, true);
  PipelineBoards boards(kWidth, kHeight);
  PublishAacBoard(boards);
  const auto pictures = qvtest::EncodeH264Pictures(kWidth, kHeight, 2);
  const auto frames = qvtest::EncodeAdtsFrames(44100, 4);
  {
    FakeAnnouncerFactory failing(false);
    VSMuxer* muxer = MakeMemoryMuxer();
    {
      auto published = boards.Publish();
      ASSERT_TRUE(muxer->Init(true, true));
    }
    EXPECT_FALSE(static_cast<VSMuxerffmpeg*>(muxer)->HasAnnouncer());
    EXPECT_EQ(failing.log.Lines(), (std::vector<std::string>{"init 8086", "delete"}));
    delete muxer;
  }
  for (int round = 0; round < 2; ++round) {
    VSMuxer* muxer = MakeMemoryMuxer();
    {
      auto published = boards.Publish();
      ASSERT_TRUE(muxer->Init(true, true));
    }
    EXPECT_FALSE(static_cast<VSMuxerffmpeg*>(muxer)->HasAnnouncer());
    FeedSamples(muxer, pictures, frames, 0);
    delete muxer;
  }
  EXPECT_LE(log.Count("No stream announcer registered"), 1);
}

// File names are local paths: a name with a colon makes a file of that name in the
// working folder, never a network or pipe output; 1024 bytes and more are refused.
TEST(MuxerFileNameTest, NamesAreLocalFilesAndLongOnesAreRefused) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const fs::path previous = fs::current_path();
  fs::current_path(folder.Path());
  PipelineBoards boards(kWidth, kHeight);
  const auto pictures = qvtest::EncodeH264Pictures(kWidth, kHeight, 2);
  for (const std::string name : {"tcp:127.0.0.1:9", "pipe:1", "file:x.ts"}) {
    auto* muxer = new VSMuxerffmpeg(true, name);
    {
      auto published = boards.Publish();
      EXPECT_TRUE(muxer->Init(true, false)) << name;
    }
    FeedSamples(muxer, pictures, {}, 0);
    delete muxer;
    EXPECT_GT(fs::file_size(folder.File(name)), 0u) << name;
  }
  fs::current_path(previous);

  LogCapture log(talk_base::LS_INFO, true);
  auto* muxer = new VSMuxerffmpeg(true, folder.Path() + "/" + std::string(1024, 'a'));
  {
    auto published = boards.Publish();
    EXPECT_FALSE(muxer->Init(true, false));
  }
  delete muxer;
  EXPECT_TRUE(log.Contains("is refused"));
}

// The mux transmitter with an empty file name records into memory, which starts
// the announcer; Stop(true) ends the recording and deletes the transmitter.
TEST(MuxTransmitterTest, AnEmptyFileNameRecordsIntoMemoryWithTheAnnouncer) {
  FakeAnnouncerFactory factory;
  MuxFileName name("");
  PipelineBoards boards(kWidth, kHeight);
  PublishAacBoard(boards);
  auto* transmitter = dynamic_cast<VSTransmitter*>(VSStageFactory::CreateStage(kVSMuxTransmitterffmpegName));
  ASSERT_NE(transmitter, nullptr);
  {
    auto published = boards.Publish();
    ASSERT_TRUE(transmitter->Init());
  }
  auto* muxer = static_cast<VSMuxTransmitterffmpeg*>(transmitter)->Muxer();
  ASSERT_NE(muxer, nullptr);
  EXPECT_TRUE(muxer->HasAudioStream());
  EXPECT_EQ(factory.log.Lines(), (std::vector<std::string>{"init 8086", "source", "enable", "start"}));
  FeedSamples(transmitter, qvtest::EncodeH264Pictures(kWidth, kHeight, 2), qvtest::EncodeAdtsFrames(44100, 4), 2);
  transmitter->Stop(true);
  EXPECT_EQ(factory.log.Lines().back(), "delete");
}

// -- The A/V writer ----------------------------------------------------------------

class WriterTest : public ::testing::TestWithParam<bool> {};

// Into a file, or into memory (the header and every packet's bytes concatenated):
// stream 0 AAC, stream 1 H.264 at full size, every packet decodes, silence included.
TEST_P(WriterTest, TheRecordingDemuxesAndDecodes) {
  const bool toFile = GetParam();
  TempFolder folder;
  const std::string path = folder.File("writer.ts");
  PipelineBoards boards(kWidth, kHeight);
  PublishAacBoard(boards);
  const auto pictures = qvtest::EncodeH264Pictures(kWidth, kHeight, 8);
  const auto frames = qvtest::EncodeAdtsFrames(44100, 16);
  ASSERT_EQ(pictures.size(), 8u);
  ASSERT_GE(frames.size(), 16u);

  std::unique_ptr<QVAVStreamWritter> writer(static_cast<QVAVStreamWritter*>(
      DefaultFacilityRegistry()->CreateFacility(kQVAVStreamWritterName)));
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->SetOutput(&boards.pipeline, toFile ? path.c_str() : ""));
  {
    auto published = boards.Publish();
    ASSERT_TRUE(writer->StartRecording(true, true));
  }
  // A packet written before the header fails, and its library packet is freed.
  AVWriterPacket* early = writer->NewVideoPacket(pictures[0].data(), static_cast<uint32_t>(pictures[0].size()), nullptr);
  ASSERT_NE(early, nullptr);
  writer->WriteVideoPacket(early);
  EXPECT_EQ(early->Packet, nullptr);
  delete early;

  EXPECT_TRUE(writer->SetVideoInfo(pictures[0].data(), static_cast<uint32_t>(pictures[0].size())));
  EXPECT_TRUE(writer->SetAudioInfo(frames[0].data(), static_cast<uint32_t>(frames[0].size())));
  Bytes memory;
  auto take = [&](uint8_t* bytes, uint32_t size) {
    if (bytes != nullptr) memory.insert(memory.end(), bytes, bytes + size);
    writer->FreeBuffer(bytes);
  };
  if (toFile) {
    ASSERT_TRUE(writer->WriteHeader());
  } else {
    uint8_t* header = nullptr;
    // The muxer's tables may come with the first packet instead.
    const uint32_t size = writer->GenerateHeaderPacket(&header);
    take(header, size);
  }
  auto send = [&](AVWriterPacket* packet, bool video) {
    ASSERT_NE(packet, nullptr);
    if (toFile) {
      video ? writer->WriteVideoPacket(packet) : writer->WriteAudioPacket(packet);
    } else {
      uint8_t* bytes = nullptr;
      const uint32_t size = video ? writer->MuxVideoPacket(packet, &bytes) : writer->MuxAudioPacket(packet, &bytes);
      take(bytes, size);
    }
    EXPECT_EQ(packet->Packet, nullptr);
    delete packet;
  };
  size_t audio = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (int a = 0; a < 2; ++a, ++audio) {
      // Every fifth audio packet is a silent one (size 0).
      const bool silent = audio % 5 == 4;
      send(writer->NewAudioPacket(silent ? nullptr : frames[audio].data(),
                                  silent ? 0 : static_cast<uint32_t>(frames[audio].size()), nullptr),
           false);
    }
    const uint8_t key = i == 0 ? 1 : 0;
    send(writer->NewVideoPacket(pictures[i].data(), static_cast<uint32_t>(pictures[i].size()), &key), true);
  }
  EXPECT_TRUE(writer->StopRecording());
  writer.reset();
  if (!toFile) WriteFile(path, memory);

  const Demuxed demuxed = Demux(path);
  ASSERT_TRUE(demuxed.opened);
  ASSERT_EQ(demuxed.streams.size(), 2u);
  EXPECT_EQ(demuxed.streams[0].codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(demuxed.streams[0].sampleRate, 44100);
  EXPECT_EQ(demuxed.streams[1].codec, AV_CODEC_ID_H264);
  EXPECT_EQ(demuxed.streams[1].height, kHeight);
  EXPECT_EQ(demuxed.problems, "");
  // Memory output has no trailer: the last packets may stay in the interleaving
  // queue (it holds little: at most a packet or two of a stream).
  EXPECT_GE(demuxed.streams[1].packets, toFile ? 8 : 7);
  EXPECT_EQ(demuxed.streams[1].decoded, demuxed.streams[1].packets);
  EXPECT_GE(demuxed.streams[0].packets, toFile ? 16 : 13);
  EXPECT_EQ(demuxed.streams[0].decoded, demuxed.streams[0].packets);
  ExpectStampOrder(demuxed.streams[0], true, "audio");
  ExpectStampOrder(demuxed.streams[1], false, "video");
  ExpectToolsFindNoError(path);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriterTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// -- The producer recording end to end ----------------------------------------------

// Publishes the feature board only, as a feature does before it builds its producer.
class FeatureBoardOnly {
 public:
  explicit FeatureBoardOnly(QVFeatureBulletinBoard* board) {
    DefaultFacilityRegistry()->SetThreadObject(kQVFeatureBulletinBoardObjectName, board);
  }
  ~FeatureBoardOnly() { DefaultFacilityRegistry()->RemoveThreadObject(kQVFeatureBulletinBoardObjectName); }
};

qvtest::SyntheticAudioReader::Options Paced44100() {
  qvtest::SyntheticAudioReader::Options options;
  options.rate = 44100;
  options.packetSizes = {512};
  options.delivery = qvtest::SyntheticAudioReader::Delivery::kPaced;
  return options;
}

struct RecordingCase {
  const char* name;
  // The audio encoder's facility name; "" for the default (Opus).
  const char* encoder;
  bool audioStream;
};

class ProducerRecordingTest : public ::testing::TestWithParam<RecordingCase> {};

// Two slices asked, the mux transmitter as main transmitter: the file has one
// H.264 stream at full height (and AAC as stream 0 with the AAC encoder, none with
// Opus), stamps in order, every packet decodes, silences included.
TEST_P(ProducerRecordingTest, TheMuxTransmitterRecordsAFile) {
  const RecordingCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.File("recording.ts");
  MuxFileName name(path);
  PipelineBoards boards(kWidth, kHeight, 30);
  boards.feature.SliceCount = 2;
  VideoStreamProducerConfiguration configuration;
  configuration.SetName(QV_VSP_VSMainTransmitter_Name, kVSMuxTransmitterffmpegName);
  if (*c.encoder != 0) configuration.SetName(QV_VSP_VSAudioEncoder_Name, c.encoder);
  qvtest::SyntheticFrameReader source(kWidth, kHeight);
  qvtest::SyntheticAudioReader audio(Paced44100());
  LogCapture log(talk_base::LS_INFO, true);
  auto* producer = new VideoStreamProducer(&configuration);
  {
    FeatureBoardOnly scope(&boards.feature);
    ASSERT_TRUE(producer->Init(&source, &audio));
  }
  EXPECT_TRUE(log.Contains("one slice instead of 2"));
  ASSERT_TRUE(producer->Start());
  ASSERT_TRUE(source.WaitForCaptures(15, kLongWaitMs));
  // A silent stretch of 20 packets (about 232 ms).
  audio.SilenceNext(20);
  ASSERT_TRUE(audio.WaitForPackets(audio.PacketsDelivered() + 40, kLongWaitMs));
  ASSERT_TRUE(source.WaitForCaptures(source.CaptureCount() + 10, kLongWaitMs));
  producer->Stop();

  const Demuxed demuxed = Demux(path);
  ASSERT_TRUE(demuxed.opened);
  ASSERT_EQ(demuxed.streams.size(), c.audioStream ? 2u : 1u);
  const DemuxedStream& video = demuxed.streams.back();
  EXPECT_EQ(video.codec, AV_CODEC_ID_H264);
  EXPECT_EQ(video.width, kWidth);
  EXPECT_EQ(video.height, kHeight);
  EXPECT_GE(video.packets, 20);
  EXPECT_EQ(video.decoded, video.packets);
  EXPECT_EQ(demuxed.problems, "");
  if (c.audioStream) {
    const DemuxedStream& sound = demuxed.streams[0];
    EXPECT_EQ(sound.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(sound.sampleRate, 44100);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_GE(sound.packets, 30);
    EXPECT_EQ(sound.decoded, sound.packets);
    // The tones and the stretch of silence both decode.
    EXPECT_GT(sound.loudSamples, sound.samples / 2);
    EXPECT_LT(sound.loudSamples, sound.samples);
    ExpectStampOrder(sound, true, "audio");
    ExpectStampOrder(video, false, "video");
  } else {
    ExpectStampOrder(video, true, "video");
  }
  ExpectToolsFindNoError(path);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, ProducerRecordingTest,
    ::testing::Values(RecordingCase{"Aac", kVSAudioEncoderAACName, true},
                      RecordingCase{"DefaultOpus", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Beside a gate that sends two slices no mux transmitter is built: the receiver
// gets both slices and no file appears.
TEST(ProducerRecordingEdgeTest, NoExtraMuxTransmitterBesideAMultiSliceGate) {
  TempFolder folder;
  const std::string path = folder.File("extra.ts");
  MuxFileName name(path);
  PipelineBoards boards(kWidth, kHeight, 100);
  boards.feature.SliceCount = 2;
  VideoStreamProducerConfiguration configuration;
  configuration.SetName(QV_VSP_VSExtransmitter_Name1, kVSMuxTransmitterffmpegName);
  qvtest::SyntheticFrameReader source(kWidth, kHeight);

  qvtest::MapStreamHub hub;
  qvtest::TestReceiver::Streams far;
  std::vector<std::unique_ptr<qvtest::SocketStream>> keep;
  auto pair = [&](unsigned type, QVStream** farOut) {
    qvtest::SocketStream::Pair p = qvtest::SocketStream::CreateSocketPair();
    *farOut = p.second.get();
    keep.push_back(std::move(p.second));
    hub.Adopt(type, std::move(p.first));
  };
  pair(CT_VIDEO_SLICE_0, &far.slices[0]);
  pair(CT_VIDEO_SLICE_0 << 1, &far.slices[1]);
  pair(CT_PACE_CONTROL, &far.pace);
  qvtest::TestReceiver::Options options;
  options.initialCredits = 1;
  options.creditPerFrame = true;
  qvtest::TestReceiver receiver(far, options);

  LogCapture log(talk_base::LS_INFO, true);
  auto* producer = new VideoStreamProducer(&configuration);
  {
    FeatureBoardOnly scope(&boards.feature);
    ASSERT_TRUE(producer->Init(&source, nullptr));
  }
  EXPECT_TRUE(log.Contains("no extra transmitter"));
  producer->AttachTransport(&hub);
  receiver.Start();
  ASSERT_TRUE(producer->Start());
  EXPECT_TRUE(receiver.WaitForPackets(0, 4, kLongWaitMs));
  EXPECT_TRUE(receiver.WaitForPackets(1, 4, kLongWaitMs));
  producer->Stop();
  receiver.Stop();
  EXPECT_EQ(receiver.Failure(), "");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace mpegts_recording_test
