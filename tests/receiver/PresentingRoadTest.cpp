// The presenting road as the shell drives it: a player on the LAN domain connects
// with "PBC_ConferenceService" to the receiver stand-in on 127.0.0.1, issues the
// job "KZ_CMD_Transfer", and the stand-in starts the desktop on either road
// ("HostStartFeature": the player opens the channels; "StartFeature": the stand-in
// connects them to the player's channel port). The desktop is the test's Xvfb at
// 800x600, white with a black top-left quadrant; the stand-in decodes it and moves
// the pointer with an HID record.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Map.h"
#include "core/QVOperationManager.h"
#include "domain/BelongingsRecord.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanPeerReception.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "services/QVBroker.h"
#include "services/QVJob.h"
#include "services/QVJobEventHandler.h"
#include "support/WorkerExecutor.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/player/QVPlayerTestSupport.h"
#include "support/platform/XvfbFixture.h"
#include "support/receiver/ReceiverStandIn.h"

namespace presenting_road_test {

using qvtest::kLongWaitMs;
using qvtest::ReceiverStandIn;

constexpr char kStatus[] = "PresentingRoadTest_Domain_Status";
constexpr char kCode[] = "2468";
// A start sets up channels (a 1 s pause on the host road) and rebuilds the
// pipeline on the GUI executor: bounds for a slow, sanitized machine.
constexpr int kStartMs = 30000;
constexpr int kPicturesMs = 30000;
// Remote input; the desktop adds one video slice and its audio.
constexpr uint32_t kVideoOptions = kQVFeatureOption_PeerHIDControl;

enum class Road { kHostStart, kPeerStart };

std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::kHostStart ? "HostStartFeature" : "StartFeature";
}

// The first event of an issued job.
class JobEvents : public QVJobEventHandler {
 public:
  void OnJobEvent(const std::string&, Map& args, Map&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(args.count("ErrorCode") ? args["ErrorCode"].ToInt32() : -1000);
    changed_.notify_all();
  }
  bool WaitFirst(int32_t* code, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !codes_.empty(); })) {
      return false;
    }
    *code = codes_.front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> codes_;
};

std::string HidMove(int32_t x, int32_t y) {
  const int32_t fields[5] = {1, 0, 0, x, y};
  std::string out;
  for (int32_t field : fields) {
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<char>((static_cast<uint32_t>(field) >> (8 * i)) & 0xFF));
    }
  }
  return out;
}

int MeanLumaOf(const qvtest::DecodedLuma& p, int x, int y, int w, int h) {
  int64_t sum = 0;
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) sum += p.y[static_cast<size_t>(j) * p.width + i];
  }
  return static_cast<int>(sum / (static_cast<int64_t>(w) * h));
}

class PresentingRoadTest : public qvtest::XvfbFixture, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    qvtest::XvfbFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The player's desktop captures the default display.
    setenv("DISPLAY", name().c_str(), 1);
    client().AddModes();
    ASSERT_TRUE(client().SetOutputSize(800, 600));
    client().Fill({0, 0, 800, 600}, 0xFFFFFF);
    client().Fill({0, 0, 400, 300}, 0x000000);
    client().Sync();

    QVLanChannelCreator::ResetForTesting();
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &gui_);
    ASSERT_TRUE(harness_.Start());
    player_ = harness_.player();
    player_->LoginDomain(lantest::kLanTestDomainName, "user", "1234", kStatus);
    domain_ = dynamic_cast<QVLanDomain*>(player_->GetDomain(lantest::kLanTestDomainName, kStatus));
    ASSERT_NE(domain_, nullptr);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !player_->GetBroker()->GetDomains().empty(); }));
    // The player's reception and channel port, where a peer connects the channels.
    player_->StartService();
    auto* reception = static_cast<QVLanPeerReception*>(domain_->GetPeerReception());
    ASSERT_TRUE(qvtest::WaitUntil([&] { return reception->IsRunning(); }));

    ReceiverStandIn::Options options;
    options.loginCode = kCode;
    standIn_ = std::make_unique<ReceiverStandIn>(options);
    ASSERT_TRUE(standIn_->Start());
  }

  void TearDown() override {
    if (HasFailure() && standIn_ != nullptr) {
      for (const std::string& note : standIn_->Notes()) std::fprintf(stderr, "stand-in: %s\n", note.c_str());
    }
    if (player_ != nullptr) {
      for (QVPlaybackController* controller : player_->GetPlaybackControllers()) {
        player_->Disconnect(controller);
      }
      EXPECT_TRUE(qvtest::WaitUntil([&] { return player_->GetPlaybackControllers().empty(); },
                                    kStartMs));
      player_->StopService();
    }
    if (standIn_ != nullptr) standIn_->Stop();
    harness_.Destroy();
    DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &gui_);
    gui_.Stop();
    QVLanChannelCreator::ResetForTesting();
    qvtest::XvfbFixture::TearDown();
  }

  BelongingsRecord Record(const std::string& code) {
    BelongingsRecord record;
    record.m_Name = "StandIn";
    record.m_Address = "127.0.0.1";
    record.m_Port = standIn_->ReceptionPort();
    record.m_UserName = "user";
    record.m_Password = code;
    record.m_WantedFeature = kQVFeature_ConferenceInfo;
    record.m_DiscoveringState = 1;
    record.DomainHandle = domain_;
    return record;
  }

  // Connects and plays: log-in, the job answered, the stand-in's start on the
  // test's road. The start's ErrorCode.
  int32_t ConnectAndPlay(QVPlaybackController** controller) {
    EXPECT_EQ(player_->Connect(Record(kCode), "PBC_ConferenceService", controller), 0);
    if (*controller == nullptr) return ReceiverStandIn::kNoAnswer;
    EXPECT_TRUE(standIn_->WaitMessageChannel(kLongWaitMs));
    Map args;
    args["JobName"] = QVObj("KZ_CMD_Transfer");
    args["NextName"] = QVObj("presenter");
    args["FeatureID"] = QVObj(static_cast<uint32_t>(kQVFeature_Desktop));
    JobEvents events;
    std::unique_ptr<QVJob> job((*controller)->IssueJob2Peer("KZ_CMD_Transfer", args, &events));
    EXPECT_NE(job, nullptr);
    int32_t code = -1000;
    EXPECT_TRUE(events.WaitFirst(&code, kLongWaitMs));
    EXPECT_EQ(code, 0);
    job.reset();
    const auto start = ReceiverStandIn::StartArgs("QV_Feature_Desktop", kVideoOptions);
    return GetParam() == Road::kHostStart
               ? standIn_->StartByHost(start, kStartMs)
               : standIn_->StartByPeer(start, QVLanChannelCreator::CurrentChannelPort(), kStartMs);
  }

  qvtest::WorkerExecutor gui_;
  playertest::PlayerHarness harness_;
  QVPlayer* player_ = nullptr;
  QVLanDomain* domain_ = nullptr;
  std::unique_ptr<ReceiverStandIn> standIn_;
};

TEST_P(PresentingRoadTest, TheDesktopReachesTheReceiverAndItsInputComesBack) {
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(ConnectAndPlay(&controller), 0);
  ASSERT_TRUE(standIn_->WaitMedia(1, kStartMs));
  qvtest::TestReceiver* media = standIn_->Media();
  ASSERT_TRUE(media->WaitForPackets(0, 6, kPicturesMs));
  std::string problems;
  std::vector<qvtest::DecodedLuma> pictures = media->Decode(1, &problems);
  EXPECT_EQ(problems, "");
  ASSERT_FALSE(pictures.empty());
  const qvtest::DecodedLuma& last = pictures.back();
  ASSERT_EQ(last.width, 800);
  ASSERT_EQ(last.height, 600);
  EXPECT_LT(MeanLumaOf(last, 40, 40, 320, 220), 40);
  EXPECT_GT(MeanLumaOf(last, 440, 40, 320, 220), 200);
  EXPECT_GT(MeanLumaOf(last, 40, 340, 320, 220), 200);

  // The receiver's pointer lands on the shared display.
  ASSERT_TRUE(standIn_->SendHid(HidMove(123, 77)));
  int32_t x = -1;
  int32_t y = -1;
  EXPECT_TRUE(qvtest::WaitUntil(
      [&] { return client().QueryPointer(&x, &y) && x == 123 && y == 77; }, kLongWaitMs))
      << x << "," << y;

  // A scale word makes the pictures smaller; 1.0 brings the full size back.
  struct ScaleCase {
    uint32_t word;
    int width;
    int height;
  };
  const ScaleCase scales[] = {{0x66180012, 532, 400}, {0x66180011, 800, 600}};
  for (const ScaleCase& scale : scales) {
    SCOPED_TRACE(scale.word);
    media->QueuePaceWord(scale.word);
    EXPECT_TRUE(qvtest::WaitUntil(
        [&] {
          std::string ignored;
          const std::vector<qvtest::DecodedLuma> now = media->Decode(1, &ignored);
          return !now.empty() && now.back().width == scale.width &&
                 now.back().height == scale.height;
        },
        kPicturesMs));
  }
  EXPECT_EQ(media->Failure(), "");
}

INSTANTIATE_TEST_SUITE_P(BothRoads, PresentingRoadTest,
                         ::testing::Values(Road::kHostStart, Road::kPeerStart), RoadName);

}  // namespace presenting_road_test
