// The MJPEG encoder stage: every packet is decoded by libavcodec and its planes are
// checked against the JFIF values of the source colours; row pitches, re-creation,
// frames before the first configuration and the stage's life.
#include "media/VSVideoEncoderMJPEG.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FacilityRegistry.h"
#include "domain/ChannelType.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VSVideoEncoderMJPEGConfiguration.h"
#include "media/VSVideoReaderGeneric.h"
#include "media/VideoStreamProducer.h"
#include "media/VideoStreamProducerConfiguration.h"
#include "player/QVFeatureBulletinBoard.h"
#include "player/QVFeatureTypes.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/media/EncodedSliceRecorder.h"
#include "support/media/FramePattern.h"
#include "support/media/JpegPictureDecoder.h"
#include "support/media/PipelineBoards.h"
#include "support/media/ProbeStage.h"
#include "support/media/QuadrantPicture.h"
#include "support/media/SyntheticFrameReader.h"
#include "support/media/VideoConfigs.h"
#include "support/receiver/TestReceiver.h"

namespace {

using qvtest::DecodedJpeg;
using qvtest::EncodedSliceRecorder;
using qvtest::kLongWaitMs;
using qvtest::ProbeStage;

// How long a test waits for a packet that must not come.
constexpr int kNoPacketWaitMs = 200;

// Decodes a packet and checks its size and colours against QuadrantPicture.
void ExpectQuadrants(const std::vector<uint8_t>& jpeg, int w, int h) {
  DecodedJpeg picture;
  ASSERT_TRUE(qvtest::DecodeJpeg(jpeg, &picture));
  ASSERT_EQ(picture.width, w);
  ASSERT_EQ(picture.height, h);
  qvtest::ExpectJpegQuadrants(picture);
}

// Decodes JPEGs of the frame pattern (a whole w × h picture each): each at that
// size, the frame numbers rising.
void ExpectPatternFramesInOrder(const std::vector<std::vector<uint8_t>>& jpegs, int w, int h) {
  int last = -1;
  for (const std::vector<uint8_t>& jpeg : jpegs) {
    DecodedJpeg picture;
    ASSERT_TRUE(qvtest::DecodeJpeg(jpeg, &picture));
    ASSERT_EQ(picture.width, w);
    ASSERT_EQ(picture.height, h);
    const qvtest::PictureView luma{picture.y.data(), w, h, w, 1};
    const int number = qvtest::ReadFrameNumberInBands(luma, {0, 0, w, h}, 3);
    EXPECT_GT(number, last);
    last = number;
  }
}

// A started stage with a recorder of its packets (output 1) and a probe as the
// reader (output 2, events, re-emitted configurations).
class MJPEGRig {
 public:
  MJPEGRig() {
    encoder = new VSVideoEncoderMJPEG();
    encoder->ConnectData(&packets);
    encoder->ConnectControl(&reader);
    encoder->SignalVideoConfig.connect(sigc::mem_fun(reader, &ProbeStage::OnVideoConfig));
    reader.Watch(encoder);
  }
  ~MJPEGRig() { End(); }

  bool Start() { return encoder->Init() && encoder->Start(); }
  void Configure(tVideoConfig config) { encoder->Configure(&config); }
  void Create(int srcW, int srcH, int outW, int outH, uint32_t type = kVideoConfigCreate) {
    Configure(qvtest::MakeVideoConfig(static_cast<uint32_t>(srcW), static_cast<uint32_t>(srcH),
                                      static_cast<uint32_t>(outW), static_cast<uint32_t>(outH),
                                      32, 1.0f, type));
  }
  void Pitch(uint32_t pitch) {
    tVideoConfig notice;
    notice.Type = kVideoConfigRowPitch;
    notice.RowPitch = pitch;
    Configure(notice);
  }
  // Hands |frame| over and waits for its token; true when it came back.
  bool Frame(const std::vector<uint8_t>& frame, int type = kVSPacketVideo) {
    const size_t tokens = reader.Tokens().size();
    encoder->OnDataReady(type, const_cast<uint8_t*>(frame.data()));
    return reader.WaitForTokens(tokens + 1, kLongWaitMs);
  }
  // The payload of the last packet.
  std::vector<uint8_t> Last() {
    const auto all = packets.Slices();
    return all.empty() ? std::vector<uint8_t>() : all.back().bytes;
  }
  void End() {
    if (encoder == nullptr) return;
    encoder->Stop();
    encoder->Destroy(true);
    encoder = nullptr;
  }

  EncodedSliceRecorder packets;
  ProbeStage reader;
  VSVideoEncoderMJPEG* encoder = nullptr;
};

TEST(VSVideoEncoderMJPEGTest, PacketsDecodeAtTheSourceSizeWithTheSourceColours) {
  MJPEGRig rig;
  ASSERT_TRUE(rig.Start());
  // The output size has no effect: pictures keep the source size.
  rig.Create(320, 240, 160, 120);
  const std::vector<uint8_t> frame = qvtest::QuadrantPicture(320, 240, 320 * 4);
  constexpr int kFrames = 3;
  for (int i = 1; i <= kFrames; ++i) {
    ASSERT_TRUE(rig.Frame(frame));
    ASSERT_EQ(rig.packets.Count(), static_cast<size_t>(i));
    // The n-th picture after a creation is stamped n × 3600.
    EXPECT_EQ(rig.encoder->GetLastPts(), i * VSVideoEncoderMJPEG::kPtsStep);
  }
  for (const auto& packet : rig.packets.Slices()) {
    EXPECT_EQ(packet.index, 0u);
    EXPECT_FALSE(packet.key);
    ExpectQuadrants(packet.bytes, 320, 240);
  }
  // One frame-done token per frame, without data.
  for (const auto& token : rig.reader.Tokens()) {
    EXPECT_EQ(token.type, kVSControlFrameToken);
    EXPECT_FALSE(token.hasData);
  }
  EXPECT_GT(rig.encoder->GetTotalBytes(), 0);
  // The record was re-emitted as it came.
  ASSERT_EQ(rig.reader.Configs().size(), 1u);
  EXPECT_EQ(rig.reader.Configs()[0].OutWidth, 160u);
}

// A padded frame is read at the pitch of the last notice its marked frame takes;
// until then rows of width × 4 are read, and a pitch too short for a row is ignored.
TEST(VSVideoEncoderMJPEGTest, PaddedFramesAreReadAtTheLastNoticesPitch) {
  constexpr int kW = 320;
  constexpr int kH = 240;
  MJPEGRig rig;
  ASSERT_TRUE(rig.Start());
  rig.Create(kW, kH, kW, kH);
  const std::vector<uint8_t> packed = qvtest::QuadrantPicture(kW, kH, kW * 4);
  // A marked frame with nothing held changes nothing.
  ASSERT_TRUE(rig.Frame(packed, kVSPacketRowPitchChanged));
  ExpectQuadrants(rig.Last(), kW, kH);

  const int pitch = kW * 4 + 64;
  const std::vector<uint8_t> padded = qvtest::QuadrantPicture(kW, kH, pitch);
  rig.Pitch(kW * 4 + 128);
  rig.Pitch(static_cast<uint32_t>(pitch));
  // Held back: the unmarked packed frame is still read as packed.
  ASSERT_TRUE(rig.Frame(packed));
  ExpectQuadrants(rig.Last(), kW, kH);
  ASSERT_TRUE(rig.Frame(padded, kVSPacketRowPitchChanged));
  ExpectQuadrants(rig.Last(), kW, kH);
  // The pitch stays for later frames.
  ASSERT_TRUE(rig.Frame(padded));
  ExpectQuadrants(rig.Last(), kW, kH);

  qvtest::LogCapture log(talk_base::LS_WARNING, true);
  rig.Pitch(kW * 4 - 4);
  ASSERT_TRUE(rig.Frame(packed, kVSPacketRowPitchChanged));
  ExpectQuadrants(rig.Last(), kW, kH);
  ASSERT_TRUE(rig.Frame(packed));
  EXPECT_EQ(log.Count("does not fit a row"), 1);
  EXPECT_EQ(rig.packets.Count(), 6u);
}

// Type 3 releases the codec and makes it again at the new source size, odd sides
// too (the output size still has no effect, the stamps start over); type 4 changes
// nothing.
TEST(VSVideoEncoderMJPEGTest, ReleaseAndCreateRemakesTheCodecAtTheNewSize) {
  MJPEGRig rig;
  ASSERT_TRUE(rig.Start());
  rig.Create(320, 240, 320, 240);
  ASSERT_TRUE(rig.Frame(qvtest::QuadrantPicture(320, 240, 1280)));
  ASSERT_TRUE(rig.Frame(qvtest::QuadrantPicture(320, 240, 1280)));
  EXPECT_EQ(rig.encoder->GetLastPts(), 2 * VSVideoEncoderMJPEG::kPtsStep);

  rig.Create(175, 143, 640, 480, kVideoConfigRelease | kVideoConfigCreate);
  const std::vector<uint8_t> small = qvtest::QuadrantPicture(175, 143, 175 * 4);
  ASSERT_TRUE(rig.Frame(small));
  ExpectQuadrants(rig.Last(), 175, 143);
  EXPECT_EQ(rig.encoder->GetLastPts(), VSVideoEncoderMJPEG::kPtsStep);
  EXPECT_EQ(rig.encoder->GetSourceWidth(), 175);

  rig.Create(0, 0, 0, 0, kVideoConfigKeyFrame);
  ASSERT_TRUE(rig.Frame(small));
  ExpectQuadrants(rig.Last(), 175, 143);
  EXPECT_EQ(rig.encoder->GetLastPts(), 2 * VSVideoEncoderMJPEG::kPtsStep);

  // Type 2 alone releases: frames then pass only their token.
  rig.Create(0, 0, 0, 0, kVideoConfigRelease);
  ASSERT_TRUE(rig.Frame(small));
  EXPECT_FALSE(rig.encoder->HasCodec());
  EXPECT_EQ(rig.packets.Count(), 4u);
}

// Frames before the first creation, or after one the codec refused (a size out of
// range), are neither converted nor encoded: only their token goes back.
TEST(VSVideoEncoderMJPEGTest, FramesWithoutACodecPassOnlyTheirToken) {
  MJPEGRig rig;
  ASSERT_TRUE(rig.Start());
  const std::vector<uint8_t> frame = qvtest::QuadrantPicture(64, 48, 256);
  ASSERT_TRUE(rig.Frame(frame));
  ASSERT_TRUE(rig.Frame(frame, kVSPacketRowPitchChanged));
  {
    qvtest::LogCapture log(talk_base::LS_ERROR, true);
    rig.Create(9000, 48, 9000, 48);
    ASSERT_TRUE(rig.Frame(frame));
    EXPECT_EQ(log.Count("Create codec context failed!!!"), 1);
  }
  EXPECT_FALSE(rig.encoder->HasCodec());
  EXPECT_FALSE(rig.packets.WaitForCount(1, kNoPacketWaitMs));
  EXPECT_EQ(rig.reader.Tokens().size(), 3u);
  rig.Create(64, 48, 64, 48);
  ASSERT_TRUE(rig.Frame(frame));
  ASSERT_EQ(rig.packets.Count(), 1u);
  ExpectQuadrants(rig.Last(), 64, 48);
}

TEST(VSVideoEncoderMJPEGTest, StopAndDestroyEndTheStageOnce) {
  {
    MJPEGRig rig;
    // Never ran: Stop returns at once.
    rig.encoder->Stop();
    EXPECT_EQ(rig.encoder->GetState(), kQVFeatureState_Created);
    ASSERT_TRUE(rig.encoder->Init());
    rig.encoder->Stop();
    EXPECT_EQ(rig.encoder->GetState(), kQVFeatureState_Initialised);
  }
  {
    MJPEGRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Create(64, 48, 64, 48);
    ASSERT_TRUE(rig.Frame(qvtest::QuadrantPicture(64, 48, 256)));
    rig.encoder->Stop();
    EXPECT_EQ(rig.encoder->GetState(), kQVFeatureState_Stopped);
    rig.encoder->Stop();
  }
  {
    // Destroy without a Stop ends the loop too.
    MJPEGRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Create(64, 48, 64, 48);
    ASSERT_TRUE(rig.Frame(qvtest::QuadrantPicture(64, 48, 256)));
    rig.encoder->Destroy(true);
    rig.encoder = nullptr;
  }
}

TEST(VSVideoEncoderMJPEGTest, FactoryMakesTheStageByNameOnly) {
  VSPipelineStage* stage = VSStageFactory::CreateStage(kVSVideoEncoderMJPEGName);
  auto* encoder = dynamic_cast<VSVideoEncoderMJPEG*>(stage);
  ASSERT_NE(encoder, nullptr);
  encoder->Destroy(true);
  EXPECT_EQ(VSStageFactory::CreateStage("VideoStream_Encoder_Video_mjpeg"), nullptr);
  EXPECT_NE(VSVideoEncoderMJPEGConfiguration::Instance(), nullptr);
}

// The generic reader with padded rows (as a screen reader's buffers may be) in
// front of the stage: the reader's row-pitch notice reaches the stage through
// Configure and its marked frame, and every picture decodes to the pattern.
TEST(VSVideoEncoderMJPEGTest, FramesOfAReaderWithPaddedRowsDecode) {
  constexpr int kW = 300;
  constexpr int kH = 180;
  qvtest::PipelineBoards boards(kW, kH, 0);
  qvtest::SyntheticFrameReader source(kW, kH, 256);
  source.SetReportRowPitch(true);
  MJPEGRig rig;
  ProbeStage pace;
  ASSERT_TRUE(rig.Start());
  rig.Create(kW, kH, kW, kH);
  VSVideoReaderGeneric* reader = nullptr;
  {
    auto published = boards.Publish();
    reader = new VSVideoReaderGeneric();
    ASSERT_TRUE(reader->Init(&source));
  }
  // The rig's probe keeps seeing the tokens; the reader takes them too.
  reader->ConnectData(rig.encoder);
  rig.encoder->ConnectControl(reader);
  reader->ConnectControl(&pace);
  reader->SignalVideoConfig.connect(sigc::mem_fun(*rig.encoder, &VSVideoEncoderMJPEG::Configure));
  ASSERT_TRUE(reader->Start());
  const bool enough = rig.packets.WaitForCount(4, kLongWaitMs);
  reader->Stop();
  rig.End();
  reader->Destroy(true);
  ASSERT_TRUE(enough);

  std::vector<std::vector<uint8_t>> jpegs;
  for (const auto& packet : rig.packets.Slices()) jpegs.push_back(packet.bytes);
  ExpectPatternFramesInOrder(jpegs, kW, kH);
}

// The stage as a feature that asks for MJPEG selects it (the encoder named in the
// controller's sheet; the producer's own filter setting left as it is): the
// producer, the gate and a receiver over socket pairs; every packet that arrives
// on slice 0 is a JPEG of the source size carrying the frames in order.
TEST(VSVideoEncoderMJPEGTest, AProducerSendsDecodableJpegsToTheReceiver) {
  constexpr int kW = 320;
  constexpr int kH = 240;
  qvtest::PipelineBoards boards(kW, kH, 100);
  boards.sheet.SetProperty(QV_VSP_VSVideoEncoder_Name, QVObj(kVSVideoEncoderMJPEGName));
  qvtest::SyntheticFrameReader source(kW, kH);
  VideoStreamProducerConfiguration configuration;
  qvtest::MapStreamHub hub;
  std::vector<std::unique_ptr<qvtest::SocketStream>> far;
  qvtest::TestReceiver::Streams streams;
  for (const unsigned type : {unsigned{CT_VIDEO_SLICE_0}, unsigned{CT_PACE_CONTROL}}) {
    qvtest::SocketStream::Pair pair = qvtest::SocketStream::CreateSocketPair();
    (type == CT_PACE_CONTROL ? streams.pace : streams.slices[0]) = pair.second.get();
    far.push_back(std::move(pair.second));
    hub.Adopt(type, std::move(pair.first));
  }
  qvtest::TestReceiver::Options options;
  options.initialCredits = 1;
  options.creditPerFrame = true;
  qvtest::TestReceiver receiver(streams, options);
  auto* producer = new VideoStreamProducer(&configuration);
  DefaultFacilityRegistry()->SetThreadObject(kQVFeatureBulletinBoardObjectName, &boards.feature);
  const bool made = producer->Init(&source, nullptr);
  DefaultFacilityRegistry()->RemoveThreadObject(kQVFeatureBulletinBoardObjectName);
  if (!made) producer->Stop();
  ASSERT_TRUE(made);
  producer->AttachTransport(&hub);
  receiver.Start();
  ASSERT_TRUE(producer->Start());
  const bool arrived = receiver.WaitForPackets(0, 6, kLongWaitMs);
  producer->Stop();
  receiver.Stop();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(receiver.Failure(), "");

  std::vector<std::vector<uint8_t>> jpegs;
  for (const qvtest::FramedPacket& packet : receiver.Packets(0)) jpegs.push_back(packet.payload);
  ExpectPatternFramesInOrder(jpegs, kW, kH);
}

}  // namespace
