// Media the player plays itself: a receiver of our own (a host-side broker) answers
// the handshake over a fake domain's socketpair, the player sets up the channels
// and plays the test feature directly, through the test controller, or to a group.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/FacilityRegistry.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomainGroup.h"
#include "support/player/PlayerTestDoubles.h"
#include "player/QVPlayer.h"
#include "support/player/QVPlayerTestSupport.h"
#include "services/QVBroker.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace {

using playertest::NotificationRecorder;
using playertest::PlayerHarness;
using qvtest::FakeDomain;
using qvtest::kLongWaitMs;
using qvtest::SocketStream;
using qvtest::TestController;
using qvtest::TestFeature;

// A group over the test's domain: its log-in and channels are the domain's.
class DomainGroup : public QVLiveDomainGroup {
 public:
  // The base class keeps the domain pointer as m_Domain without owning it here, so the domain must
  // outlive the group. The wanted code is what GetCommonProperties hands to the player.
  DomainGroup(FakeDomain* domain, uint32_t wanted) : QVLiveDomainGroup(domain), wanted_(wanted) {}
  bool Init() override { return true; }
  // The blank record and the 0 are placeholders for a call that needs a peer, which a group does
  // not have. The downcast holds because the constructor accepts nothing but a FakeDomain.
  QVStream* GetPeerAuthChannel() override {
    BelongingsRecord record;
    return static_cast<FakeDomain*>(m_Domain)->GetPeerAuthChannel(record, 0);
  }
  QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) override {
    return m_Domain->SetupChannels(channelMask, openedMask);
  }
  // Does nothing on purpose: the mixed run of plays and broadcasts further down expects the domain
  // to count one release per play, broadcasts included, so that count must not depend on this
  // call.
  void ReleaseStreamHub(QVStreamHub*) override {}
  bool AddMember(const BelongingsRecord&) override { return true; }
  bool RemoveMember(const BelongingsRecord&) override { return true; }
  // Sets m_WantedFeature alone and leaves the rest of the record as the caller passed it. That one
  // code decides whether BroadcastMedia plays or refuses.
  bool GetCommonProperties(BelongingsRecord& out) override {
    out.m_WantedFeature = wanted_;
    return true;
  }
  bool SetCommonProperties(const BelongingsRecord&) override { return true; }

 private:
  uint32_t wanted_;
};

// Fixture with a started player, a fake domain and a broker in the receiver's part. A test adjusts
// record_, accept_credentials_ or the feature configs first, then plays; the handshake slots read
// those members only when the request arrives. A play that contacts the receiver has to go through
// WithReceiver, since nobody else answers the handshake.
class PlayerMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be ASSERT: a fatal failure in SetUp keeps the test body from running against a player
    // that never started.
    ASSERT_TRUE(harness_.Start());
    player()->GetBulletinBoard()->m_Name = "joiner-7";
    // The slot captures the fixture and reads the flag at handshake time, so a test may still
    // change it after SetUp, as long as it does so before the play starts the reception thread.
    receiver_.SignalCheckAuthRequest.connect(
        [this](QVBroker::AuthRequestType*, bool* ok) { *ok = accept_credentials_; });
    receiver_.SignalAuthRequest.connect([this](QVBroker::AuthRequestType* request,
                                               QVBroker::AuthResponseType* response, int* result) {
      {
        // The slot runs on the reception thread while the test reads through Seen on its own,
        // hence the lock around the copy.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_ = *request;
      }
      // Recognisable value: the controller test finds it again as the id under which the domain
      // set up its channels.
      response->Token = 42;
      // Width in the upper 16 bits, height in the lower: 1920 << 16 is 0x07800000, and with 1080
      // (0x438) the field becomes 0x07800438. The shift binds tighter than the bitwise or, so no
      // parentheses are needed.
      response->VideoSize = 1920u << 16 | 1080u;
      response->Options = 0x213;
      *result = 0;
    });
    record_.m_Name = "receiver";
    record_.m_Address = "10.1.2.3";
    record_.m_Port = 6618;
    record_.m_UserName = "user";
    record_.m_Password = "code";
    record_.m_WantedFeature = kQVFeature_Desktop;
    record_.DomainHandle = &domain_;
  }

  QVPlayer* player() { return harness_.player(); }

  // Runs |play| while the receiver serves the handshake it starts.
  int WithReceiver(const std::function<int()>& play) {
    // The handshake needs both ends at once: |play| blocks on the caller's thread until the
    // receiver answers, so the far end is served from a second thread. TakeAuthPeer hands over the
    // far socket, or null if none appeared within the wait, and then the thread simply ends. Tests
    // that expect no contact call the player directly, as the join would otherwise sit out that
    // whole wait.
    std::thread reception([this] {
      std::unique_ptr<SocketStream> far = domain_.TakeAuthPeer(kLongWaitMs);
      if (far) receiver_.OnReceipt(nullptr, far.get());
    });
    const int result = play();
    // Joined before returning, so the broker has finished with the socket and the fixture's
    // members before the test goes on. A std::thread destroyed while still joinable would end the
    // process.
    reception.join();
    return result;
  }
  int Play() {
    return WithReceiver([this] { return player()->PlayMedia(record_); });
  }
  // Returns a copy taken under the lock, so the caller can inspect it without holding mutex_.
  QVBroker::AuthRequestType Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // StopMedia only starts the end of a play. Waiting for idle and then flushing the exec thread
  // lets work queued there finish, so callers can check counts right afterwards. A failed ASSERT
  // in here leaves this helper only; the calling test carries on.
  void StopAndWaitIdle() {
    player()->StopMedia();
    ASSERT_TRUE(qvtest::WaitUntil([this] { return !player()->IsMediaPlaying(); }));
    ASSERT_TRUE(harness_.Flush());
  }

  // Members are destroyed in reverse order, so the configs go last, after the player and the
  // features that may still use them.
  qvtest::ScopedTestConfigs configs_;
  NotificationRecorder recorder_{{kNotificationCheckPoints}};
  FakeDomain domain_{"LiveDomain_MediaTest"};
  QVBroker receiver_;
  bool accept_credentials_ = true;
  BelongingsRecord record_;
  // Declared after the domain, the receiver and the recorder, so the player is torn down while all
  // three still exist. Moving it above them would leave it with dangling pointers during its
  // teardown.
  PlayerHarness harness_;
  std::mutex mutex_;
  QVBroker::AuthRequestType seen_{};  // guarded by mutex_
};

TEST_F(PlayerMediaTest, DirectPlayRunsUntilStopped) {
  TestFeature::Config config;
  config.supported_options = 0x213;
  TestFeature::SetConfig(kQVFeatureName_Desktop, config);
  // The low half asks for more than the feature supports, the high half is a marker. The request
  // must carry 0x0FFF & 0x0213 = 0x0213 below and 0xABCD untouched above, which gives the
  // 0xABCD0213 checked below.
  record_.m_FeatureOptions = 0xABCD0FFF;

  ASSERT_EQ(Play(), kQVPlayer_OK);
  EXPECT_TRUE(player()->IsMediaPlaying());
  const QVBroker::AuthRequestType seen = Seen();
  EXPECT_EQ(seen.RequestFeature, kQVFeature_Desktop);
  EXPECT_EQ(seen.Options, 0xABCD0213u);
  EXPECT_EQ(seen.DeviceID, 0xFFFF);
  EXPECT_STREQ(seen.PeerName, "joiner-7");
  EXPECT_EQ(seen.VideoWidth, 1280);

  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(feature->calls().Count("Play"), 1);
  // Play was called on the test's thread, yet the feature belongs to the exec thread; its exit is
  // therefore handled there.
  EXPECT_EQ(feature->owner(), harness_.exec());
  EXPECT_FALSE(feature->owner_side());
  EXPECT_EQ(feature->hub_given(), domain_.LastHub());
  EXPECT_NE(feature->command_service(), nullptr);
  EXPECT_NE(feature->data_service(), nullptr);
  // The receiver's answer was applied.
  EXPECT_EQ(feature->GetOptions(), 0x213u);
  int width = 0;
  int height = 0;
  feature->GetVideoSize(&width, &height);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);

  // A second play of any kind while playing answers 0 and starts nothing.
  const int created = TestFeature::CreatedCount();
  const int controllers = TestController::CreatedCount();
  // Called without WithReceiver because no handshake may start. kQVPlayer_OK alone would not tell
  // a refused start from a real one, so the creation and channel counts are compared as well.
  EXPECT_EQ(player()->PlayMedia(record_), kQVPlayer_OK);
  EXPECT_EQ(player()->PlayMediaWithPlayback(record_, qvtest::kTestControllerName), kQVPlayer_OK);
  EXPECT_EQ(TestFeature::CreatedCount(), created);
  EXPECT_EQ(TestController::CreatedCount(), controllers);
  EXPECT_EQ(domain_.AuthChannelCalls(), 1);

  player()->SuspendMedia();
  player()->ResumeMedia();
  // Read without waiting: both calls reach the feature before they return to the caller.
  EXPECT_EQ(feature->calls().Count("Suspend"), 1);
  EXPECT_EQ(feature->calls().Count("Resume"), 1);

  StopAndWaitIdle();
  // The feature may be gone already at this point. From here on the pointer only serves to
  // identify it and must not be dereferenced.
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  EXPECT_EQ(domain_.ReleasedHubCount(), 1);
  // Idle: suspend and a new stop do nothing.
  player()->SuspendMedia();
  player()->StopMedia();
}

// Pairs the code in the receiver's record with the code the player puts in its request.
struct RequestedCase {
  uint32_t wanted;
  uint32_t requested;
};

class PlayerRequestedFeatureTest : public PlayerMediaTest,
                                   public ::testing::WithParamInterface<RequestedCase> {};

TEST_P(PlayerRequestedFeatureTest, DirectPlayAsksForTheReceiversFeature) {
  record_.m_WantedFeature = GetParam().wanted;
  ASSERT_EQ(Play(), kQVPlayer_OK);
  EXPECT_EQ(Seen().RequestFeature, GetParam().requested);
  StopAndWaitIdle();
  EXPECT_EQ(TestFeature::LiveCount(), 0);
}

// Four codes are sent as they are; 8 is the exception and goes out as 4.
INSTANTIATE_TEST_SUITE_P(Codes, PlayerRequestedFeatureTest,
                         ::testing::Values(RequestedCase{1, 1}, RequestedCase{2, 2},
                                           RequestedCase{4, 4}, RequestedCase{8, 4},
                                           RequestedCase{64, 64}));

TEST_F(PlayerMediaTest, FeatureThatExitsEndsThePlay) {
  ASSERT_EQ(Play(), kQVPlayer_OK);
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  // Init has already posted a checkpoint, so the test waits for one entry more than this count
  // instead of a fixed number.
  const size_t before = recorder_.Entries(kNotificationCheckPoints).size();

  ASSERT_TRUE(feature->ExitOnOwnerThread());
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  ASSERT_TRUE(recorder_.WaitFor(kNotificationCheckPoints, before + 1));
  EXPECT_EQ(recorder_.Ints(kNotificationCheckPoints, "CHECKPOINT").back(),
            kQVCheckPoint_FeatureExiting);
  // No polling here: once the exit checkpoint has been seen, the player must already count as idle
  // and the hub must be back with the domain.
  EXPECT_FALSE(player()->IsMediaPlaying());
  EXPECT_EQ(domain_.ReleasedHubCount(), 1);

  // Idle again: the next play runs.
  EXPECT_EQ(Play(), kQVPlayer_OK);
  StopAndWaitIdle();
}

// One row breaks one stage of a play: credentials, channels, Init or Play. A channel_failure of 0
// means the channels succeed, and the stages a row does not test are left working, so |expected|
// can only come from the broken one.
struct MediaFailureCase {
  const char* name;
  bool accept_credentials;
  int channel_failure;
  bool init_result;
  bool play_result;
  int expected;
};

class PlayerMediaFailureTest : public PlayerMediaTest,
                               public ::testing::WithParamInterface<MediaFailureCase> {};

TEST_P(PlayerMediaFailureTest, FailedPlayLeavesThePlayerIdle) {
  const MediaFailureCase& c = GetParam();
  accept_credentials_ = c.accept_credentials;
  domain_.SetChannelFailure(c.channel_failure);
  TestFeature::Config config;
  config.init_result = c.init_result;
  config.play_result = c.play_result;
  TestFeature::SetConfig(kQVFeatureName_Desktop, config);

  EXPECT_EQ(Play(), c.expected);
  EXPECT_FALSE(player()->IsMediaPlaying());
  // Checked twice: here to show that the failing call cleaned up before it returned, and again
  // after the flush to catch anything that queued work might still bring to life.
  EXPECT_EQ(TestFeature::LiveCount(), 0);
  EXPECT_EQ(domain_.LastHub(), nullptr);  // none made, or given back
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(TestFeature::LiveCount(), 0);
}

// A refusal comes back as the broker's own code, unchanged. A failed Init and a failed Play share
// kQVPlayer_InitFailed, so a caller cannot tell them apart by the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerMediaFailureTest,
    ::testing::Values(
        MediaFailureCase{"Refused", false, 0, true, true, kQVBroker_AuthenticationFailed},
        MediaFailureCase{"NoChannels", true, -1, true, true, kQVPlayer_ChannelFailed},
        MediaFailureCase{"InitFails", true, 0, false, true, kQVPlayer_InitFailed},
        MediaFailureCase{"PlayFails", true, 0, true, false, kQVPlayer_InitFailed}),
    [](const ::testing::TestParamInfo<MediaFailureCase>& info) { return info.param.name; });

TEST_F(PlayerMediaTest, CodesWithoutAFeatureAnswerOneWithoutContactingTheReceiver) {
  // 3 is 1 and 2 together: each of them plays alone, but a combination names no single feature.
  for (uint32_t code : {0u, 3u, 128u, 256u}) {
    record_.m_WantedFeature = code;
    EXPECT_EQ(player()->PlayMedia(record_), kQVPlayer_NotSupported) << code;
  }
  EXPECT_EQ(domain_.AuthChannelCalls(), 0);
  EXPECT_EQ(TestFeature::LiveCount(), 0);
  EXPECT_FALSE(player()->IsMediaPlaying());
}

TEST_F(PlayerMediaTest, PlayThroughAControllerEndsWhenTheControllerEnds) {
  ASSERT_EQ(WithReceiver([this] {
              return player()->PlayMediaWithPlayback(record_, qvtest::kTestControllerName);
            }),
            kQVPlayer_OK);
  EXPECT_TRUE(player()->IsMediaPlaying());
  TestController* controller = TestController::Last();
  ASSERT_NE(controller, nullptr);
  EXPECT_STREQ(Seen().PBCName, qvtest::kTestControllerName);
  // The long set-up under the receiver's token.
  EXPECT_EQ(domain_.LastChannelId(), 42u);
  // The controller is listed while it plays and must have left the list once it is destroyed,
  // which the end of the test checks.
  ASSERT_EQ(player()->GetPlaybackControllers().size(), 1u);
  EXPECT_FALSE(controller->IsHostMode());

  // Another play while the controller plays starts nothing.
  const int controllers = TestController::CreatedCount();
  EXPECT_EQ(player()->PlayMediaWithPlayback(record_, qvtest::kTestControllerName), kQVPlayer_OK);
  EXPECT_EQ(TestController::CreatedCount(), controllers);
  EXPECT_EQ(domain_.AuthChannelCalls(), 1);

  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  player()->SuspendMedia();
  // The player was started through the controller, yet its suspend still reaches the feature,
  // exactly once.
  EXPECT_EQ(feature->calls().Count("Suspend"), 1);

  StopAndWaitIdle();
  EXPECT_TRUE(TestController::WaitForDestroyed(controller));
  EXPECT_TRUE(player()->GetPlaybackControllers().empty());
  // Polled, unlike in the direct play, because the controller's end may give the hub back after
  // the player already reports idle.
  EXPECT_TRUE(qvtest::WaitUntil([this] { return domain_.ReleasedHubCount() == 1; }));
}

TEST_F(PlayerMediaTest, ReceiveOnlyPlayCopiesTheReceiverIntoTheBoard) {
  record_.m_SupportedFeatures = kQVFeature_OnlyRX;
  record_.m_WantedFeature = kQVFeature_OnlyRX;
  record_.m_DeviceType = 9;
  record_.m_Address = "192.168.1.20";
  // Distinct values, so the order in which they land on the board shows where each one came from.
  for (int i = 0; i < BelongingsRecord::kExtValueCount; ++i) record_.m_ExtValues[i] = 100 + i;
  record_.m_ExtStrings[2] = "stream";
  record_.m_ExtFlag = true;

  ASSERT_EQ(player()->PlayMedia(record_), kQVPlayer_OK);
  EXPECT_TRUE(player()->IsMediaPlaying());
  EXPECT_EQ(domain_.AuthChannelCalls(), 0);
  const QVPlayerBulletinBoard* board = player()->GetBulletinBoard();
  EXPECT_EQ(board->m_WantedFeature, kQVFeature_OnlyRX);
  EXPECT_EQ(board->m_ReceiverDeviceType, 9);
  const uint32_t expected[] = {0xC0A80114u, 103, 104, 105, 106, 107, 100, 101, 108};
  for (int i = 0; i < QVPlayerBulletinBoard::kExtValueCount; ++i) {
    EXPECT_EQ(board->m_ExtValues[i], expected[i]) << i;
  }
  EXPECT_EQ(board->m_ExtStrings[2], "stream");
  EXPECT_TRUE(board->m_ExtFlag);
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(feature->GetName(), kQVFeatureName_OnlyRX);
  EXPECT_EQ(feature->calls().Count("Play"), 1);

  StopAndWaitIdle();
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
}

TEST_F(PlayerMediaTest, FeatureThatExitsInsideItsPlayIsRetiredAfterThePlay) {
  // The exec thread handles the end while the caller is still inside Play: the
  // feature must outlive the call and be retired after it.
  bool alive_after_exec_ran = false;
  TestFeature::Config config;
  // Runs inside Play on the caller's thread. The flush makes the exec thread work through the exit
  // just emitted, so the liveness check comes after the earliest moment at which the feature could
  // have been retired.
  config.during_play = [&](TestFeature* feature) {
    feature->EmitState(kQVFeatureState_Exit);
    ASSERT_TRUE(harness_.Flush());
    alive_after_exec_ran = TestFeature::IsAlive(feature);
  };
  TestFeature::SetConfig(kQVFeatureName_OnlyRX, config);
  record_.m_SupportedFeatures = kQVFeature_OnlyRX;
  record_.m_WantedFeature = kQVFeature_OnlyRX;

  ASSERT_EQ(player()->PlayMedia(record_), kQVPlayer_OK);
  TestFeature* feature = TestFeature::Last();
  EXPECT_TRUE(alive_after_exec_ran);
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return !player()->IsMediaPlaying(); }));
}

// Plays whose feature ends inside its Play: the exec thread retires it while the
// play is still finishing on the caller's thread.
TEST_F(PlayerMediaTest, PlaysThatEndAsTheyStartLeaveNothingBehind) {
  TestFeature::Config config;
  config.during_play = [](TestFeature* feature) { feature->ExitOnOwnerThread(); };
  TestFeature::SetConfig(kQVFeatureName_Desktop, config);
  // Both names need the config, since the loop alternates between desktop plays and push desktop
  // broadcasts.
  TestFeature::SetConfig(kQVFeatureName_PushDesktop, config);
  DomainGroup group(&domain_, kQVFeature_PushDesktop);
  constexpr int kPlays = 20;
  for (int i = 0; i < kPlays; ++i) {
    const bool broadcast = i % 2 == 1;
    ASSERT_EQ(WithReceiver([&] {
                return broadcast ? player()->BroadcastMedia(&group) : player()->PlayMedia(record_);
              }),
              kQVPlayer_OK)
        << i;
    // Each round has to be fully over before the next. A play started while another runs answers
    // OK without a handshake, and the receiver would then wait for a peer that never comes.
    ASSERT_TRUE(qvtest::WaitUntil([this] {
      return TestFeature::LiveCount() == 0 && !player()->IsMediaPlaying();
    })) << i;
  }
  EXPECT_TRUE(qvtest::WaitUntil([this] { return domain_.ReleasedHubCount() == kPlays; }));
}

TEST_F(PlayerMediaTest, SuspendThatWaitsForTheExecThreadDoesNotDeadlock) {
  // A feature whose Suspend needs the exec thread, which meanwhile stops the play.
  bool exec_ran = false;
  TestFeature::Config config;
  // Runs while SuspendMedia is still on the stack. If the player held a lock across the feature's
  // Suspend that the exec thread needs for the stop, the flush could not complete and exec_ran
  // would stay false.
  config.during_suspend = [&](TestFeature*) {
    player()->StopMedia();
    exec_ran = harness_.Flush();
  };
  TestFeature::SetConfig(kQVFeatureName_Desktop, config);
  ASSERT_EQ(Play(), kQVPlayer_OK);
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);

  player()->SuspendMedia();
  EXPECT_TRUE(exec_ran);
  // The stop that came during the call takes effect once the call has returned.
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return !player()->IsMediaPlaying(); }));
}

TEST_F(PlayerMediaTest, ComputerNameThatFillsThePeerNameFieldIsCutWholeCharacters) {
  // 128 bytes of two-byte characters: the field keeps 127 bytes, so a byte cut
  // would leave half a character and the request could not be written.
  std::string name;
  for (int i = 0; i < 64; ++i) name += "\xC3\xA9";
  player()->GetBulletinBoard()->m_Name = name;
  ASSERT_EQ(Play(), kQVPlayer_OK);
  // 126 bytes are 63 whole characters; byte 127 would be the first half of the next one. The
  // string is built in the same expression because PeerName lives in the temporary that Seen
  // returns.
  EXPECT_EQ(std::string(Seen().PeerName), name.substr(0, 126));
  StopAndWaitIdle();
}

TEST_F(PlayerMediaTest, BroadcastPlaysThePushFeatureToTheGroup) {
  DomainGroup group(&domain_, kQVFeature_PushDesktop);
  ASSERT_EQ(WithReceiver([&] { return player()->BroadcastMedia(&group); }), kQVPlayer_OK);
  EXPECT_TRUE(player()->IsMediaPlaying());
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(feature->GetName(), kQVFeatureName_PushDesktop);
  EXPECT_EQ(feature->hub_given(), domain_.LastHub());
  EXPECT_EQ(feature->calls().Count("Play"), 1);
  EXPECT_EQ(player()->BroadcastMedia(&group), kQVPlayer_OK);  // already playing
  EXPECT_EQ(domain_.AuthChannelCalls(), 1);
  StopAndWaitIdle();
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
}

TEST_F(PlayerMediaTest, BroadcastRefusesDesktopAndCamera) {
  // 1 and 2 can be played directly but not to a group; 0 and 512 name no feature to broadcast. The
  // domain must not be asked for a channel in any of these cases.
  for (uint32_t code : {1u, 2u, 0u, 512u}) {
    DomainGroup group(&domain_, code);
    EXPECT_EQ(player()->BroadcastMedia(&group), kQVPlayer_NotSupported) << code;
  }
  EXPECT_EQ(player()->BroadcastMedia(nullptr), kQVPlayer_NotSupported);
  EXPECT_EQ(domain_.AuthChannelCalls(), 0);
  EXPECT_EQ(TestFeature::LiveCount(), 0);
}

}  // namespace
