// The player over the real LAN domain (made by name from the test factory).
// Connect: it authenticates with a host broker listening on another LAN domain's
// reception, the long set-up runs with the transporter on both sides, a command
// travels each way, and Disconnect gives the hub back, which ends the host's
// transporter. Hosting: after StartService a sender (a broker over a second LAN
// domain) authenticates through the player's reception and sets up its channels;
// the hosted feature's command service answers, and a foreign host is refused
// under the sender's channel id.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/MessageDigest.h"
#include "core/Map.h"
#include "domain/BelongingsRecord.h"
#include "domain/ChannelType.h"
#include "domain/QVStreamHub.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanPeerReception.h"
#include "lan/QVLanStreamHub.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerChannels.h"
#include "services/CommandServiceImp.h"
#include "services/QVBroker.h"
#include "services/QVCommandHandler.h"
#include "services/QVCommandManager.h"
#include "player/QVPlayerConfiguration.h"
#include "support/lan/LanTestListener.h"
#include "wire/QVLanChannelRequest.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestClock.h"
#include "support/lan/LanHostBroker.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/player/PlayerTestDoubles.h"
#include "support/player/QVPlayerTestSupport.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_player_end_to_end_test {

using qvtest::kLongWaitMs;
using qvtest::TestController;
using qvtest::TestFeature;

constexpr char kStatus[] = "LanPlayerTest_Domain_Status";

// Records commands and answers with a value.
class Answering : public QVCommandHandler {
 public:
  void OnCommand(const std::string&, Map* arguments, Map* returns) override {
    if (returns != nullptr) (*returns)["Answer"] = QVObj(static_cast<int32_t>(42));
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (arguments != nullptr) last_ = *arguments;
    changed_.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                             [&] { return count_ >= count; });
  }
  Map Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  Map last_;
};

// |from| issues "Hello" to |to|, whose handler answers 42.
void ExpectAnswered(CommandService* from, CommandService* to) {
  Answering handler;
  to->AddCommandHandler("Hello", &handler, true);
  Answering returns;
  Map hello;
  hello["From"] = QVObj("peer");
  ASSERT_TRUE(from->IssueCommand("Hello", &hello, &returns, 0, nullptr));
  EXPECT_TRUE(handler.WaitFor(1));
  EXPECT_EQ(handler.Last()["From"], QVObj("peer"));
  EXPECT_TRUE(returns.WaitFor(1));
  EXPECT_EQ(returns.Last()["Answer"], QVObj(static_cast<int32_t>(42)));
  to->RemoveCommandHandler("Hello", &handler, true);
}

TEST(LanPlayerEndToEndTest, ConnectCommandsAndDisconnect) {
  QVLanChannelCreator::ResetForTesting();
  qvtest::ScopedTestConfigs configs;
  // Made before the player's, so that the player's manager is the process-wide one.
  QVCommandManager hostCommands;
  hostCommands.Init();
  playertest::PlayerHarness harness;
  ASSERT_TRUE(harness.Start());
  QVPlayer* player = harness.player();
  player->LoginDomain(lantest::kLanTestDomainName, "user", "1234", kStatus);
  auto* domain = dynamic_cast<QVLanDomain*>(player->GetDomain(lantest::kLanTestDomainName, kStatus));
  ASSERT_NE(domain, nullptr);

  // ---- The host: a broker on its own LAN domain's reception ----
  QVLanDomain host(lantest::LanTestOptions());
  ASSERT_TRUE(host.Init());
  auto hostBroker = std::make_unique<lantest::LanHostBroker>(
      &host, "admin", "1234",
      QVPlayerChannels::ChannelMaskFor(kQVServiceChannel_Command | kQVServiceChannel_Data));
  ASSERT_NE(hostBroker->ReceptionPort(), 0);

  // ---- The player connects ----
  BelongingsRecord record;
  record.m_Name = "Receiver";
  record.m_Address = "127.0.0.1";
  record.m_Port = hostBroker->ReceptionPort();
  record.m_UserName = "admin";
  record.m_Password = "1234";
  record.m_WantedFeature = kQVFeature_Desktop;
  record.m_DiscoveringState = 1;
  record.DomainHandle = domain;
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(player->Connect(record, qvtest::kTestControllerName, &controller), 0);
  QVStreamHub* hosted = hostBroker->WaitHosted();
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(domain->GetRegisteredHubCount(), 1u);
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  ASSERT_NE(feature->command_service(), nullptr);

  // ---- The host's command service on its hub's transporter streams ----
  auto* hostHub = static_cast<QVLanStreamHub*>(hosted);
  CommandServiceImp* hostService = nullptr;
  ASSERT_TRUE(lantest::OnHubEventThread(
      hostHub, [&] { hostCommands.AddCommandService(hosted, &hostService); }));
  ASSERT_NE(hostService, nullptr);
  // The domain's transporter reports to the hub's user once it listens.
  hosted->StartDelivery();

  // Host -> player, with a return.
  ExpectAnswered(hostService, feature->command_service());
  // Player -> host.
  Answering hostSide;
  hostService->AddCommandHandler("Ping", &hostSide, true);
  Map ping;
  ping["Seq"] = QVObj(static_cast<int32_t>(7));
  ASSERT_TRUE(TestController::Last()->IssueCommand2Peer("Ping", ping, nullptr, 0));
  ASSERT_TRUE(hostSide.WaitFor(1));
  EXPECT_EQ(hostSide.Last()["Seq"], QVObj(static_cast<int32_t>(7)));

  // ---- Disconnect gives the hub back; the host's transporter ends ----
  std::atomic<bool> ended{false};
  sigc::connection heard;
  ASSERT_TRUE(lantest::OnHubEventThread(hostHub, [&] {
    heard = hosted->GetStream(CT_COMMAND_RECEIVE)
                ->SignalEvent.connect([&](talk_base::StreamInterface*, int events, int) {
                  if (events & talk_base::SE_CLOSE) ended = true;
                });
  }));
  player->Disconnect(controller);
  ASSERT_TRUE(TestController::WaitForDestroyed(controller));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return domain->GetRegisteredHubCount() == 0; }));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return ended.load(); }));
  lantest::OnHubEventThread(hostHub, [&] {
    heard.disconnect();
    hostCommands.RemoveCommandService(hosted);
  });
  hostBroker.reset();
  harness.Destroy();
  QVLanChannelCreator::ResetForTesting();
}

TEST(LanPlayerEndToEndTest, HostingASenderOverTheLanDomain) {
  QVLanChannelCreator::ResetForTesting();
  qvtest::ScopedTestConfigs configs;
  playertest::ScopedConfigValue user(kQVDesktopUserName, QVObj("alice"));
  playertest::ScopedConfigValue code(kQVDesktopPassword, QVObj("1234"));
  // Made before the player's, so that the player's manager is the process-wide one.
  QVCommandManager senderCommands;
  senderCommands.Init();
  playertest::PlayerHarness harness;
  ASSERT_TRUE(harness.Start());
  QVPlayer* player = harness.player();
  player->LoginDomain(lantest::kLanTestDomainName, "user", "1234", kStatus);
  auto* domain = dynamic_cast<QVLanDomain*>(player->GetDomain(lantest::kLanTestDomainName, kStatus));
  ASSERT_NE(domain, nullptr);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return !player->GetBroker()->GetDomains().empty(); }));
  player->StartService();
  auto* reception = static_cast<QVLanPeerReception*>(domain->GetPeerReception());
  ASSERT_TRUE(qvtest::WaitUntil([&] { return reception->IsRunning(); }));

  // ---- The sender authenticates through the player's reception ----
  QVLanDomain sender(lantest::LanTestOptions());
  ASSERT_TRUE(sender.Init());
  QVBroker senderBroker;
  senderBroker.Init();
  // Bounds for a slow machine: the player answers once its exec thread has prepared.
  senderBroker.SetTimeouts(kLongWaitMs, kLongWaitMs);
  BelongingsRecord target;
  target.m_Name = "player";
  target.m_Address = "127.0.0.1";
  target.m_Port = reception->GetPort();
  target.m_UserName = "alice";
  target.m_Password = "1234";
  target.DomainHandle = &sender;
  senderBroker.SetTarget(target);
  senderBroker.SignalPrepareAuthRequest.connect(
      [](BelongingsRecord*, QVBroker::AuthRequestType* request) {
        request->RequestFeature = kQVFeature_Desktop;
        request->DeviceID = 5;
        request->Options = 0x13;
      });
  QVBroker::AuthResponseType response{};
  senderBroker.SignalAuthResponse.connect(
      [&](BelongingsRecord*, QVBroker::AuthResponseType* r) { response = *r; });
  ASSERT_EQ(senderBroker.Authenticate(), kQVBroker_Accepted);
  ASSERT_NE(response.Token, 0u);
  EXPECT_EQ(response.VideoPort, static_cast<uint32_t>(QVLanChannelCreator::CurrentChannelPort()));

  // ---- Its channels: the long set-up against the player's hosting ----
  const unsigned mask =
      QVPlayerChannels::ChannelMaskFor(kQVServiceChannel_Command | kQVServiceChannel_Data);
  int error = -7;
  QVStreamHub* hub = senderBroker.SetupChannels(static_cast<int>(response.VideoPort), mask,
                                                response.Token, &error);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(qvtest::WaitUntil([] { return TestFeature::Last() != nullptr; }));
  TestFeature* feature = TestFeature::Last();
  ASSERT_TRUE(feature->calls().WaitFor("Start"));
  ASSERT_NE(feature->command_service(), nullptr);
  EXPECT_EQ(domain->GetRegisteredHubCount(), 1u);

  // A foreign host is refused under the sender's id.
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.5", static_cast<int>(response.VideoPort),
                                        static_cast<int32_t>(response.Token), CT_AUDIO,
                                        kQVChannelRequestNew, 2000),
            0xFFFF);

  // ---- The hosted feature's command service answers ----
  auto* senderHub = static_cast<QVLanStreamHub*>(hub);
  CommandServiceImp* senderService = nullptr;
  ASSERT_TRUE(lantest::OnHubEventThread(
      senderHub, [&] { senderCommands.AddCommandService(hub, &senderService); }));
  ASSERT_NE(senderService, nullptr);
  hub->StartDelivery();
  ExpectAnswered(senderService, feature->command_service());

  lantest::OnHubEventThread(senderHub, [&] { senderCommands.RemoveCommandService(hub); });
  senderBroker.ReleaseStream(hub);
  player->StopService();
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return domain->GetRegisteredHubCount() == 0; }));
  harness.Destroy();
  QVLanChannelCreator::ResetForTesting();
}

}  // namespace lan_player_end_to_end_test
