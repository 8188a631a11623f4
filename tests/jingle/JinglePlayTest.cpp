// The player over the Jingle domain, on a real Prosody on 127.0.0.1: it plays to a
// second player of its account, whose host side is a broker of the test, and it
// hosts a sender that is a broker over a Jingle domain of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JingleTestUtil.h"
#include "RelayTestSupport.h"
#include "StreamIo.h"
#include "base/MessageDigest.h"
#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVStream.h"
#include "domain/QVStreamHub.h"
#include "jingle/JingleTestSupport.h"
#include "jingle/QVJingleDomain.h"
#include "jingle/QVJinglePeerService.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerConfiguration.h"
#include "services/QVBroker.h"
#include "support/jingle/JingleTestOptions.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/kit/KitTime.h"
#include "support/player/PlayerTestDoubles.h"
#include "support/player/QVPlayerTestSupport.h"

namespace jingleplaytest {
namespace {

using jingletest::Alice;
using jingletest::ExpectFramesBothWays;
using jingletest::ReceiveText;
using jingletest::SendText;
using jingletest::StateRecorder;
using qvtest::kLongWaitMs;
using qvtest::TestFeature;

constexpr char kPlayDomainName[] = "LiveDomain_JinglePlayTest";
constexpr char kPlayDomainStatus[] = "Jingle_Play_Test_Domain_Status";
constexpr char kUser[] = "alice";
constexpr char kCode[] = "2468";

// Makes Jingle domains with the test server's options under the test's own name.
class PlayDomainFactory : public FacilityFactory {
 public:
  explicit PlayDomainFactory(const QVJingleXmppOptions& options) : options_(options) {
    DefaultFacilityRegistry()->RegisterFactory(kPlayDomainName, this);
  }
  ~PlayDomainFactory() override { DefaultFacilityRegistry()->UnregisterFactory(kPlayDomainName); }
  void* Create(const std::string& name) override {
    if (name != kPlayDomainName) return nullptr;
    return static_cast<QVLiveDomain*>(new QVJingleDomain(qvtest::JingleTestOptions(options_), kPlayDomainName));
  }

 private:
  const QVJingleXmppOptions options_;
};

// A Jingle domain of the account, logged in, outside any player.
struct PeerDomain {
  explicit PeerDomain(const QVJingleXmppOptions& options) : domain(qvtest::JingleTestOptions(options)) {
    states.Listen(&domain);
  }
  ~PeerDomain() { domain.Logout(); }
  bool LogIn() {
    return domain.Login(Alice().Jid(), Alice().password) && states.WaitForCount(2, kLongWaitMs) &&
           states.States().back() == kQVDomainLoggedIn;
  }
  StateRecorder states;
  QVJingleDomain domain;
};



// Bytes both ways between two streams.
void ExpectBytesBothWays(QVStream* one, QVStream* other, const std::string& what) {
  for (auto [from, to] : {std::make_pair(one, other), std::make_pair(other, one)}) {
    const std::vector<char> pattern = qvtest::PatternBytes(what.size(), 2000);
    const std::string bytes(pattern.begin(), pattern.end());
    ASSERT_TRUE(SendText(from, bytes)) << what;
    EXPECT_EQ(ReceiveText(to, bytes.size()), bytes) << what;
  }
}


// Sound frames from |from| (a sending hub's stream) until |to| hears one.
void ExpectSoundArrives(QVStream* from, QVStream* to) {
  bool heard = false;
  for (int i = 0; i < 20 && !heard; ++i) {
    for (const char* frame : {"abc", "de"}) {
      const std::vector<char> packet = qvtest::SoundPacket(frame);
      size_t moved = 0;
      int error = 0;
      from->WriteWithTimeout(packet.data(), packet.size(), &moved, &error, 0, 0);
    }
    char header[8] = {};
    size_t moved = 0;
    int error = 0;
    heard = to->ReadWithTimeout(header, 8, &moved, &error, 0, 500000) == talk_base::SR_SUCCESS;
  }
  EXPECT_TRUE(heard);
}

// The host side of a player of the account: a broker on the second domain that
// accepts every request with the scripted answer; the test opens the channels.
class ScriptedHost {
 public:
  explicit ScriptedHost(QVJingleDomain* domain) : domain_(domain) {
    broker_.SignalCheckAuthRequest.connect([this](QVBroker::AuthRequestType* request, bool* accept) {
      std::lock_guard<std::mutex> lock(mutex_);
      users_.push_back(request->UserName);
      // The password crosses as its digest.
      *accept = std::string(request->Password) == talk_base::MD5Hex(password_);
    });
    broker_.SignalAuthRequest.connect(
        [](QVBroker::AuthRequestType*, QVBroker::AuthResponseType* response, int* result) {
          response->Token = 0;
          response->VideoSize = 1280u << 16 | 720u;
          *result = 0;
        });
    broker_.AddDomain(domain);
    broker_.StartListen();
  }
  ~ScriptedHost() {
    broker_.StopListen();
    broker_.RemoveDomain(domain_);
  }
  QVStreamHub* OpenChannels(unsigned mask) { return broker_.OpenStream(domain_, mask, 0); }
  std::vector<std::string> users() {
    std::lock_guard<std::mutex> lock(mutex_);
    return users_;
  }
  void set_password(const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    password_ = password;
  }

 private:
  QVJingleDomain* const domain_;
  QVBroker broker_;
  std::mutex mutex_;
  std::string password_ = kCode;
  std::vector<std::string> users_;
};

constexpr unsigned kHostMask = 0x2 | 0x4 | 0x80 | 0x800 | 0x1000;

// Player A logged in to a Jingle domain of the test; the account's second player
// is a domain of the test with the scripted host; |record_| names it for A.
class PlayToPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_PROSODY(server);
    factory_ = std::make_unique<PlayDomainFactory>(server->Options());
    ASSERT_TRUE(harness_.Start());
    player_ = harness_.player();
    player_->LoginDomain(kPlayDomainName, Alice().Jid(), Alice().password, kPlayDomainStatus);
    ASSERT_TRUE(notifications_.WaitFor(kPlayDomainStatus, 2));
    domain_ = dynamic_cast<QVJingleDomain*>(player_->GetDomain(kPlayDomainName, kPlayDomainStatus));
    ASSERT_NE(domain_, nullptr);
    peer_ = std::make_unique<PeerDomain>(server->Options());
    ASSERT_TRUE(peer_->LogIn());
    host_ = std::make_unique<ScriptedHost>(&peer_->domain);
    record_.jid = Alice().Jid() + "/brastovel#1";
    record_.m_Name = "desk";
    record_.m_UserName = kUser;
    record_.m_Password = kCode;
    record_.m_WantedFeature = kQVFeature_Desktop;
    record_.m_CommWay = 2;
    record_.DomainHandle = domain_;
  }

  std::unique_ptr<PlayDomainFactory> factory_;
  qvtest::ScopedTestConfigs configs_;
  playertest::PlayerHarness harness_;
  playertest::NotificationRecorder notifications_{{kPlayDomainStatus}};
  std::unique_ptr<PeerDomain> peer_;
  std::unique_ptr<ScriptedHost> host_;
  QVPlayer* player_ = nullptr;
  QVJingleDomain* domain_ = nullptr;
  BelongingsRecord record_;
};

TEST_F(PlayToPeerTest, ThePlayerPlaysToAPeerOfItsAccountAndStopsTheSessionOnBothSides) {
  QVPlayer* player = player_;
  QVJingleDomain* domain = domain_;
  ScriptedHost& host = *host_;
  const BelongingsRecord& record = record_;
  playertest::NotificationRecorder& notifications = notifications_;
  ASSERT_EQ(player->PlayMedia(record), kQVPlayer_OK);
  EXPECT_TRUE(player->IsMediaPlaying());
  EXPECT_EQ(host.users(), std::vector<std::string>{kUser});
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  QVStreamHub* client = feature->hub_given();
  ASSERT_NE(client, nullptr);
  // No command or data channel: the player binds no services.
  EXPECT_EQ(feature->command_service(), nullptr);
  EXPECT_EQ(feature->data_service(), nullptr);

  QVStreamHub* hosted = host.OpenChannels(kHostMask);
  ASSERT_NE(hosted, nullptr);
  ExpectBytesBothWays(client->GetStream(0x4), hosted->GetStream(0x800), "control");
  ExpectFramesBothWays(client->GetStream(0x80), hosted->GetStream(0x80));
  // The host's relays send, the player's receive.
  ExpectSoundArrives(hosted->GetStream(0x2), client->GetStream(0x2));

  QVStream* hosted_control = hosted->GetStream(0x4);
  player->StopMedia();
  ASSERT_TRUE(qvtest::WaitUntil([&] { return !player->IsMediaPlaying(); }));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return hosted_control->GetState() == talk_base::SS_CLOSED; }));
  hosted->Release();
  EXPECT_TRUE(qvtest::WaitUntil([&] { return domain->CurrentMediaSessionId() == 0; }));
  player->StopMedia();  // harmless once stopped

  // A connection's long set-up is not served here: 2, and nothing stays occupied.
  QVPlaybackController* controller = nullptr;
  EXPECT_EQ(player->Connect(record, qvtest::kTestControllerName, &controller), kQVPlayer_ChannelFailed);
  EXPECT_EQ(controller, nullptr);
  EXPECT_EQ(domain->CurrentMediaSessionId(), 0u);
  EXPECT_EQ(host.users(), (std::vector<std::string>{kUser, kUser}));
  auto* service = static_cast<QVJinglePeerService*>(peer_->domain.GetPeerReception());
  EXPECT_TRUE(qvtest::WaitUntil([&] { return service->CurrentSessionId() == 0; }));

  player->LogoutDomain(kPlayDomainName);
  EXPECT_TRUE(notifications.WaitFor(kPlayDomainStatus, 4));
}

TEST_F(PlayToPeerTest, ALogOutInMidPlayEndsTheSessionAndTheLaterStopIsHarmless) {
  QVPlayer* player = player_;
  ScriptedHost& host = *host_;
  const BelongingsRecord& record = record_;
  playertest::NotificationRecorder& notifications = notifications_;
  ASSERT_EQ(player->PlayMedia(record), kQVPlayer_OK);
  QVStreamHub* hosted = host.OpenChannels(kHostMask);
  ASSERT_NE(hosted, nullptr);
  QVStream* hosted_control = hosted->GetStream(0x4);
  QVStream* played_control = TestFeature::Last()->hub_given()->GetStream(0x4);

  player->LogoutDomain(kPlayDomainName);
  ASSERT_TRUE(notifications.WaitFor(kPlayDomainStatus, 4));
  EXPECT_EQ(notifications.Ints(kPlayDomainStatus, "STATE"), (std::vector<int32_t>{2, 1, 3, 0}));
  // Both sides' channels are gone; the player's hub is a closed object it still holds.
  EXPECT_EQ(played_control->GetState(), talk_base::SS_CLOSED);
  EXPECT_TRUE(qvtest::WaitUntil([&] { return hosted_control->GetState() == talk_base::SS_CLOSED; }));
  player->StopMedia();
  EXPECT_TRUE(qvtest::WaitUntil([&] { return !player->IsMediaPlaying(); }));
  ASSERT_TRUE(harness_.Flush());
  hosted->Release();
}

// A sender of our own: a client broker over a Jingle domain of the account, asking
// for the desktop feature under the test controller.
class Sender {
 public:
  Sender(QVJingleDomain* domain, const std::string& jid, const std::string& password) {
    BelongingsRecord record;
    record.jid = jid;
    record.m_UserName = kUser;
    record.m_Password = password;
    record.m_WantedFeature = kQVFeature_Desktop;
    record.DomainHandle = domain;
    broker_.SetTarget(record);
    broker_.SignalPrepareAuthRequest.connect([](BelongingsRecord*, QVBroker::AuthRequestType* request) {
      request->RequestFeature = kQVFeature_Desktop;
      request->DeviceID = 5;
      std::strncpy(request->PBCName, qvtest::kTestControllerName, sizeof(request->PBCName) - 1);
    });
  }
  int Authenticate() { return broker_.Authenticate(); }
  QVStreamHub* SetupChannels(unsigned mask) { return broker_.SetupChannels(mask); }

 private:
  QVBroker broker_;
};

TEST(JinglePlayTest, ThePlayerHostsASenderOfItsAccountAfterRefusingAWrongPassword) {
  QV_REQUIRE_PROSODY(server);
  PlayDomainFactory factory(server->Options());
  qvtest::ScopedTestConfigs configs;
  playertest::ScopedConfigValue user(kQVDesktopUserName, QVObj(kUser));
  playertest::ScopedConfigValue password(kQVDesktopPassword, QVObj(kCode));
  playertest::PlayerHarness harness;
  ASSERT_TRUE(harness.Start());
  QVPlayer* player = harness.player();
  playertest::NotificationRecorder notifications({kPlayDomainStatus, kNotificationCheckPoints});
  player->LoginDomain(kPlayDomainName, Alice().Jid(), Alice().password, kPlayDomainStatus);
  ASSERT_TRUE(notifications.WaitFor(kPlayDomainStatus, 2));
  player->StartService();
  ASSERT_TRUE(qvtest::WaitUntil([&] { return player->GetBroker()->IsListening(); }));

  PeerDomain sender_domain(server->Options());
  ASSERT_TRUE(sender_domain.LogIn());
  const std::string host_jid = Alice().Jid() + "/brastovel";

  // A wrong password is refused, and occupies nothing: the next log-in is taken.
  Sender wrong(&sender_domain.domain, host_jid, "1357");
  EXPECT_EQ(wrong.Authenticate(), kQVBroker_AuthenticationFailed);
  EXPECT_EQ(TestFeature::LiveCount(), 0);
  Sender sender(&sender_domain.domain, host_jid, kCode);
  ASSERT_EQ(sender.Authenticate(), kQVBroker_Accepted);
  QVStreamHub* hub = sender.SetupChannels(kHostMask);
  ASSERT_NE(hub, nullptr);

  qvtest::TestController* controller = qvtest::TestController::Last();
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(controller->calls().WaitFor("Start"));
  EXPECT_TRUE(controller->IsHostMode());
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return feature->hub_given() != nullptr; }));
  QVStreamHub* hosted = feature->hub_given();
  // The hosted feature's streams: bytes both ways, frames both ways, its sound to
  // the sender.
  ExpectBytesBothWays(hub->GetStream(0x4), hosted->GetStream(0x800), "control");
  ExpectFramesBothWays(hub->GetStream(0x80), hosted->GetStream(0x80));
  ExpectSoundArrives(hosted->GetStream(0x2), hub->GetStream(0x2));

  // The service's end ends the hosting, its hub and the session on both sides.
  QVStream* control = hub->GetStream(0x4);
  player->StopService();
  EXPECT_TRUE(qvtest::TestController::WaitForDestroyed(controller));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return control->GetState() == talk_base::SS_CLOSED; }));
  hub->Release();
  player->LogoutDomain(kPlayDomainName);
  EXPECT_TRUE(notifications.WaitFor(kPlayDomainStatus, 4));
}

}  // namespace
}  // namespace jingleplaytest
