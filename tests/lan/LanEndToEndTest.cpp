// A player logs in to a real LAN domain, its broker authenticates to a host broker
// over a LAN stream and learns the host's channel port and token, and a channel
// created to that port carries bytes both ways, across a hold and a wake-up.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/MessageDigest.h"
#include "base/Thread.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/QVSocketManager.h"
#include "domain/BelongingsRecord.h"
#include "domain/ChannelType.h"
#include "lan/QVLanChannelCreator.h"
#include "wire/QVLanChannelRequest.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanStream.h"
#include "player/QVPlayer.h"
#include "services/QVBroker.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "support/lan/RecordingAcceptor.h"
#include "support/lan/ScopedLanChannelCreator.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_end_to_end_test {

using qvtest::kLongWaitMs;
using talk_base::SR_BLOCK;
using talk_base::SR_SUCCESS;

constexpr char kStatusNotification[] = "LanTest_Domain_Status";

// Keeps the "STATE" of every domain-status notification.
class StateRecorder : public QVNotification {
 public:
  StateRecorder() { DefaultNotificationManager()->AddObserver(kStatusNotification, this); }
  ~StateRecorder() override {
    DefaultNotificationManager()->RemoveObserver(kStatusNotification, this);
  }
  void OnNotification(const std::string&, Map& info) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_.push_back(info["STATE"].ToInt32());
    }
    changed_.notify_all();
  }
  std::vector<int> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                      [&] { return states_.size() >= count; });
    return states_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> states_;
};

bool Exchange(QVLanStream* from, QVLanStream* to, const std::string& text) {
  if (from->WriteWithTimeout(text.data(), text.size(), nullptr, nullptr, 2, 0) != SR_SUCCESS) {
    return false;
  }
  std::string got(text.size(), '\0');
  return to->ReadWithTimeout(got.data(), got.size(), nullptr, nullptr, 2, 0) == SR_SUCCESS &&
         got == text;
}

TEST(LanEndToEndTest, PlayerLogsInAuthenticatesAndOpensAChannel) {
  lantest::ScopedLanChannelCreator creator;
  ASSERT_TRUE(creator.ok());

  // ---- The player logs in to a LAN domain made by name ----
  StateRecorder states;
  talk_base::Thread exec;
  auto player = std::make_unique<QVPlayer>();
  ASSERT_TRUE(player->InitAndStart(&exec));
  player->LoginDomain(lantest::kLanTestDomainName, "user", "1234", kStatusNotification);
  EXPECT_EQ(states.WaitFor(2), (std::vector<int>{kQVDomainLoggingIn, kQVDomainLoggedIn}));
  auto* domain = dynamic_cast<QVLanDomain*>(
      player->GetDomain(lantest::kLanTestDomainName, kStatusNotification));
  ASSERT_NE(domain, nullptr);

  // ---- A host broker answers on its own LAN domain ----
  QVLanDomain host(lantest::LanTestOptions());
  ASSERT_TRUE(host.Init());
  QVBroker host_broker;
  host_broker.Init();
  host_broker.SetTimeouts(2000, 2000);
  host_broker.SignalCheckAuthRequest.connect([](QVBroker::AuthRequestType* request, bool* accept) {
    *accept = std::string(request->UserName) == "user" &&
              std::string(request->Password) == talk_base::MD5Hex(std::string("1234"));
  });
  std::atomic<uint32_t> drawn{0};
  host_broker.SignalDomainAuthRequest.connect(
      [&](QVLiveDomain* d, QVBroker::AuthRequestType*, QVBroker::AuthResponseType* response,
          int* result) {
        drawn = d->NextSerial();
        response->Token = drawn;
        *result = 0;
      });
  lantest::LanTestListener reception;
  ASSERT_TRUE(reception.IsListening());
  std::thread host_thread([&] {
    std::unique_ptr<QVLanStream> incoming = reception.Accept(kLongWaitMs);
    if (incoming) host_broker.OnReceipt(&host, incoming.get());
  });

  // ---- The player's broker authenticates through its domain ----
  BelongingsRecord target;
  target.m_Name = "host";
  target.m_Address = "127.0.0.1";
  target.m_Port = reception.Port();
  target.m_UserName = "user";
  target.m_Password = "1234";
  target.DomainHandle = domain;
  uint32_t video_port = 0;
  uint32_t token = 0;
  QVBroker* broker = player->GetBroker();
  sigc::connection heard = broker->SignalAuthResponse.connect(
      [&](BelongingsRecord*, QVBroker::AuthResponseType* response) {
        video_port = response->VideoPort;
        token = response->Token;
      });
  broker->SetTarget(target);
  EXPECT_EQ(broker->Authenticate(), kQVBroker_Accepted);
  heard.disconnect();
  host_thread.join();
  EXPECT_EQ(video_port, static_cast<uint32_t>(creator.Port()));
  EXPECT_NE(token, 0u);
  EXPECT_EQ(token, drawn.load());
  BelongingsRecord current;
  ASSERT_TRUE(domain->GetCurrentPeer(&current));
  EXPECT_EQ(current.m_Port, reception.Port());

  // ---- A channel to the announced port under the host's token ----
  QVSocketManager host_manager;  // serves the host's end of the channel
  lantest::RecordingAcceptor acceptor(&host_manager, lantest::LanTestOptions().stream);
  ASSERT_TRUE(QVLanChannelCreator::RegisterCurrentAcceptor(static_cast<int32_t>(token), &acceptor,
                                                           0x7F000001));
  QVSocketManager client_manager;
  std::unique_ptr<QVLanStream> channel(QVLanChannelCreator::CreateChannel(
      &client_manager, talk_base::SocketAddress("127.0.0.1", static_cast<int>(video_port)),
      static_cast<int32_t>(token), CT_AUDIO, kQVChannelRequestNew, lantest::LanTestOptions()));
  ASSERT_TRUE(channel);
  lantest::RecordingAcceptor::Accepted accepted = acceptor.Take(kLongWaitMs);
  ASSERT_TRUE(accepted.stream);
  EXPECT_EQ(accepted.channelType, static_cast<uint32_t>(CT_AUDIO));
  QVLanStream* far = accepted.stream.get();

  EXPECT_TRUE(Exchange(channel.get(), far, "to the host"));
  EXPECT_TRUE(Exchange(far, channel.get(), "to the player"));

  // Held: what the player sends meanwhile is dropped by the thread serving the
  // host's end.
  ASSERT_TRUE(far->HoldOn());
  char byte;
  int error = 0;
  EXPECT_EQ(far->ReadWithTimeout(&byte, 1, nullptr, &error, -1, 0), SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  talk_base::AsyncSocket* held[] = {far->GetSocket()};
  std::thread holder([&] { host_manager.HoldOnSockets(held, 1); });
  const std::string dropped = "sent during the hold";
  EXPECT_EQ(channel->WriteAll(dropped.data(), dropped.size(), nullptr, nullptr), SR_SUCCESS);
  // The hold-on wait drains it (Continue drops what it has not reached).
  EXPECT_TRUE(qvtest::WaitUntil([&] { return lantest::PendingBytes(far) == 0; }));
  host_manager.StopHoldOn();
  holder.join();
  far->Continue();

  // A waiting reader is woken (its time-out is far beyond the long wait that the
  // wake must end it within).
  std::thread waker([&, before = lantest::WaitsBegun(far)] {
    lantest::WaitUntilWaiting(far, before);
    far->WakeUp();
  });
  error = 0;
  qvtest::Stopwatch watch;
  EXPECT_EQ(far->ReadWithTimeout(&byte, 1, nullptr, &error, 3 * qvtest::kLongWaitSeconds, 0),
            SR_BLOCK);
  EXPECT_EQ(error, kQVStreamErrorHeld);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  waker.join();

  EXPECT_TRUE(Exchange(channel.get(), far, "after"));
  EXPECT_TRUE(Exchange(far, channel.get(), "both ways"));

  QVLanChannelCreator::UnregisterCurrentAcceptor(static_cast<int32_t>(token), &acceptor);
  exec.Stop();
  player.reset();
}

}  // namespace lan_end_to_end_test
