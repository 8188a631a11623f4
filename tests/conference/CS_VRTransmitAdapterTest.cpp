// The conference relay transmitter: made by stage name on a thread whose
// controller slot names a conference controller in the video mode, it ticks that
// controller's pumper and sends TS frames on its outer hub's first slice channel,
// or records the file the conference configuration names.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conference/CS_VRTransmitAdapter.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "domain/ChannelType.h"
#include "media/AudioPacket.h"
#include "media/VSPacketType.h"
#include "media/VSStageFactory.h"
#include "media/VideoPacket.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/VRVideoPumper.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/ScopedSetting.h"
#include "support/conference/StubFeature.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/media/MediaSamples.h"
#include "support/media/PipelineBoards.h"
#include "support/media/TsDemux.h"

namespace conference_relay_test {

using qvtest::ConferenceRig;
using qvtest::ScriptedPeer;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPictures = 8;
// A transport stream packet is always 188 bytes, so the length of any run of whole packets divides
// by this.
constexpr size_t kTsPacket = 188;

const qvtest::EncodedAV& GetSamples() {
  return qvtest::SharedEncodedAV(kWidth, kHeight, kPictures);
}

// Stands in for the desktop feature. It carries the type that LaunchInVideoMode passes as
// FeatureID, and it answers true to Reinit and IsPublished, so the change of stream mode never
// hangs on a real desktop.
class RelayFeature : public qvtest::StubFeature {
 public:
  RelayFeature() {
    SetName(kQVFeatureName_Desktop);
    SetType(kQVFeature_Desktop);
  }
  bool Reinit(talk_base::Thread*, bool) override { return true; }
  bool IsPublished() override { return true; }
};

class RelayTest : public ::testing::Test {
 protected:
  // The conference host and the operation manager are process-wide, so the host is reset both here
  // and in TearDown to keep one test's state out of the next.
  void SetUp() override {
    QVConferenceHost::GetInstance()->ResetForTesting();
    // Feature operations run on the executor of this name and answer -1 when there is none, so it
    // has to be registered before a controller is launched.
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &worker_);
    // FeedPicture indexes the samples without a check, so a short sample set stops the test here.
    ASSERT_EQ(GetSamples().pictures.size(), static_cast<size_t>(kPictures));
    qvtest::PublishAacBoard(boards_);
  }
  void TearDown() override {
    // The rig goes first, while the worker is still registered, so that nothing of the controller
    // outlives the executor it posts to.
    rig_.Dispose();
    worker_.Release();
    DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &worker_);
    QVConferenceHost::GetInstance()->ResetForTesting();
  }

  // A controller in the video mode, with the first slice channel to the peer.
  void LaunchInVideoMode() {
    ConferenceTimings timings;
    timings.stream_done_pause_ms = 0;
    timings.stream_rebuild_pause_ms = 0;
    ConferenceRig::Options options = ConferenceRig::Hosting("relay");
    options.extra_channels = CT_VIDEO_SLICE_0;
    // The lambda holds its own copy of the timings and so does not depend on this method's local.
    options.make = [timings] { return new PBCConferenceService(timings); };
    ASSERT_TRUE(rig_.Launch(options));
    ASSERT_NE(rig_.controller()->InstallFeatureForTesting(kQVFeatureName_Desktop,
                                                          std::make_unique<RelayFeature>()),
              0u);
    // Both replies must be scripted before the command below, which runs the begin and done steps
    // against this peer.
    rig_.peer()->Script("SetStreamModeBegin", ScriptedPeer::Reply::Error(0));
    rig_.peer()->Script("SetStreamModeDone", ScriptedPeer::Reply::Error(0));
    qvtest::ReturnRecorder returns;
    Map args;
    args["Mode"] = QVObj(int32_t{2});
    args["FeatureID"] = QVObj(static_cast<uint32_t>(kQVFeature_Desktop));
    // A true return only says the command was taken. Its result arrives through the recorder,
    // hence the wait for one return before the error code is read.
    ASSERT_TRUE(rig_.controller()->Command("QV_PBC_CMD_Set_StreamMode", args, &returns));
    ASSERT_TRUE(returns.WaitFor(1));
    ASSERT_EQ(returns.Returns()[0].values.at(kQVSErrorCodeKey).ToInt32(), 0);
    ASSERT_NE(rig_.controller()->GetVideoPumper(), nullptr);
  }

  // Made by name with |controller| in this thread's slot, initialised, started.
  CS_VRTransmitAdapter* MakeRelay(PBCConferenceService* controller) {
    // The stage takes its controller from the slot while it is being made. The earlier value goes
    // back straight afterwards, so later stages on this thread don't bind to this controller by
    // accident.
    PBCConferenceService* previous = PBCConferenceServiceFactory::SetCurrentController(controller);
    VSPipelineStage* stage = VSStageFactory::CreateStage(kCSVRTransmitAdapterName);
    PBCConferenceServiceFactory::SetCurrentController(previous);
    // Null covers both no stage and a stage of another type; deleting a null pointer does nothing.
    auto* relay = dynamic_cast<CS_VRTransmitAdapter*>(stage);
    if (relay == nullptr) {
      delete stage;
      return nullptr;
    }
    // Held in a local until the method returns, so it spans both Init and Start.
    auto published = boards_.Publish();
    EXPECT_TRUE(relay->Init());
    relay->Start();
    return relay;
  }

  static void FeedPicture(CS_VRTransmitAdapter* relay, int index) {
    // The packet's data pointer is not const, hence the cast. The packet borrows the shared
    // sample's bytes and does not own them.
    Bytes& picture = const_cast<Bytes&>(GetSamples().pictures[static_cast<size_t>(index)]);
    VideoPacket video;
    video.Size = static_cast<uint32_t>(picture.size());
    video.Data = picture.data();
    // Only picture 0 is flagged as a key picture, so a feed has to begin there.
    video.KeyFlag = index == 0 ? 1 : 0;
    relay->OnDataReady(kVSPacketVideo, &video);
  }
  static void FeedAudio(CS_VRTransmitAdapter* relay, int index) {
    Bytes& frame = const_cast<Bytes&>(GetSamples().frames[static_cast<size_t>(index)]);
    AudioPacket audio;
    audio.Size = static_cast<uint32_t>(frame.size());
    // Stamps rise by 23 per frame: frames 0, 1 and 2 get 0, 23 and 46.
    audio.TimeStemp = static_cast<uint32_t>(index * 23);
    audio.Data = frame.data();
    relay->OnDataReady(kVSPacketAudio, &audio);
  }
  // Two audio frames go ahead of each picture. Eight pictures therefore make 24 packets, using
  // audio frames 0 to 15.
  static void Feed(CS_VRTransmitAdapter* relay, int pictures) {
    for (int i = 0; i < pictures; ++i) {
      FeedAudio(relay, 2 * i);
      FeedAudio(relay, 2 * i + 1);
      FeedPicture(relay, i);
    }
  }

  qvtest::WorkerExecutor worker_;
  qvtest::PipelineBoards boards_{kWidth, kHeight};
  // Declared last and so destroyed first, before the worker and the boards.
  ConferenceRig rig_;
};

TEST_F(RelayTest, ItIsBoundToTheSlotsControllerAndNoneIsMadeWithout) {
  LaunchInVideoMode();
  PBCConferenceService* controller = rig_.controller();
  // A stage name is not a controller name.
  EXPECT_EQ(QVPlaybackControllerFactory::CreateController(kCSVRTransmitAdapterName), nullptr);
  {
    qvtest::LogCapture log;
    EXPECT_EQ(VSStageFactory::CreateStage(kCSVRTransmitAdapterName), nullptr);
    EXPECT_TRUE(log.Contains("no conference controller on this thread"));
  }

  VRVideoPumper* pumper = controller->GetVideoPumper();
  // The transaction started the pumper: its start word is queued.
  ASSERT_EQ(pumper->QueuedWords(), 1u);
  CS_VRTransmitAdapter* relay = MakeRelay(controller);
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->Controller(), controller);
  EXPECT_FALSE(relay->RecordToFile());
  // One picture adds exactly one word to the pumper's queue, behind the start word.
  FeedPicture(relay, 0);
  ASSERT_EQ(pumper->QueuedWords(), 2u);
  uint32_t words[2] = {0, 0};
  // Words come out oldest first: the start word, then the tick caused by the picture.
  for (uint32_t& word : words) {
    size_t read = 0;
    int error = 0;
    ASSERT_EQ(pumper->ReadWithTimeout(&word, sizeof(word), &read, &error, 5, 0),
              talk_base::SR_SUCCESS);
  }
  EXPECT_EQ(words[0], VRVideoPumper::kPaceSourceStarted);
  EXPECT_EQ(words[1], VRVideoPumper::kPaceNoChange);
  relay->Stop(true);
}

// Each frame on the slice channel: the TS length (little-endian on this machine,
// whole TS packets), a tick with bit 0 clear, then that many TS bytes; together
// they demux into both streams.
TEST_F(RelayTest, SentFramesCarryTheMuxLengthAndAnEvenTick) {
  LaunchInVideoMode();
  QVStream* far = rig_.far_hub()->GetStream(CT_VIDEO_SLICE_0);
  ASSERT_NE(far, nullptr);
  CS_VRTransmitAdapter* relay = MakeRelay(rig_.controller());
  ASSERT_NE(relay, nullptr);
  // Everything is fed before the first read on this same thread, so sending must not wait for a
  // reader.
  Feed(relay, kPictures);

  Bytes ts;
  int frames = 0;
  int empty = 0;
  // One frame per packet (audio and video); a mux that gave nothing yet sends the
  // header alone.
  while (frames < 3 * kPictures) {
    uint8_t header[8];
    size_t read = 0;
    int error = 0;
    ASSERT_EQ(far->ReadAll(header, sizeof(header), &read, &error, 50, 0, 100000),
              talk_base::SR_SUCCESS)
        << "frame " << frames;
    // Least significant byte first: 78 01 00 00 in hex gives 0x178, which is 376 bytes or two TS
    // packets.
    const uint32_t length = static_cast<uint32_t>(header[0]) |
                            (static_cast<uint32_t>(header[1]) << 8) |
                            (static_cast<uint32_t>(header[2]) << 16) |
                            (static_cast<uint32_t>(header[3]) << 24);
    uint32_t tick = 0;
    std::memcpy(&tick, header + 4, sizeof(tick));
    EXPECT_EQ(tick & 1u, 0u);
    // Checked before the buffer is allocated: if the reader lost its place in the stream, payload
    // bytes would be taken for a huge length.
    ASSERT_LT(length, 1u << 20);
    ++frames;
    // No payload follows a zero length, so the next bytes are already another header.
    if (length == 0) {
      ++empty;
      continue;
    }
    EXPECT_EQ(length % kTsPacket, 0u);
    Bytes payload(length);
    ASSERT_EQ(far->ReadAll(payload.data(), length, &read, &error, 50, 0, 100000),
              talk_base::SR_SUCCESS);
    // 0x47 is the sync byte that opens every TS packet, so each payload starts on a packet
    // boundary.
    EXPECT_EQ(payload[0], 0x47);
    ts.insert(ts.end(), payload.begin(), payload.end());
  }
  // At least one frame must have carried TS data; otherwise the loop would pass on bare headers.
  EXPECT_LT(empty, frames);
  relay->Stop(true);

  qvtest::TempFolder folder;
  const std::string path = folder.File("sent.ts");
  qvtest::WriteFile(path, ts);
  const qvtest::Demuxed demuxed = qvtest::Demux(path, kWidth, kHeight);
  ASSERT_TRUE(demuxed.opened);
  EXPECT_EQ(demuxed.streams.size(), 2u);
}

TEST_F(RelayTest, WithTheFileKeySetItRecordsAFileFfprobeReadsAsH264AndAac) {
  LaunchInVideoMode();
  qvtest::TempFolder folder;
  const std::string path = folder.File("relay.ts");
  // Set after the controller was launched but before the relay is made, which shows that the
  // controller looks the name up afresh.
  qvtest::ScopedSetting file(PBCConferenceServiceConfiguration::GetInstance(),
                             kVSTransmitterVRAdapterOutputFileName, QVObj(path));
  // Read at each making, never from the controller's earlier state.
  EXPECT_EQ(rig_.controller()->GetTransmitAdapterSettings().OutputFileName, path);
  EXPECT_FALSE(rig_.controller()->GetTransmitAdapterSettings().Broadcast);
  CS_VRTransmitAdapter* relay = MakeRelay(rig_.controller());
  ASSERT_NE(relay, nullptr);
  ASSERT_TRUE(relay->RecordToFile());
  Feed(relay, kPictures);
  // The relay is stopped before the file is opened, so the demuxer reads a finished recording.
  relay->Stop(true);

  const qvtest::Demuxed demuxed = qvtest::Demux(path, kWidth, kHeight);
  ASSERT_TRUE(demuxed.opened);
  ASSERT_EQ(demuxed.streams.size(), 2u);
  EXPECT_EQ(demuxed.streams[0].codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(demuxed.streams[1].codec, AV_CODEC_ID_H264);
  EXPECT_EQ(demuxed.streams[1].width, kWidth);
  EXPECT_GE(demuxed.streams[1].packets, kPictures);
  // Every video packet found must also decode, so a damaged or cut picture fails here even when
  // the packet count is right.
  EXPECT_EQ(demuxed.streams[1].decoded, demuxed.streams[1].packets);
  qvtest::ExpectToolsFindNoError(path);
}

}  // namespace conference_relay_test
