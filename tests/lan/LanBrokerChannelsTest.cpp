// Brokers over two real LAN domains: the client authenticates through the host
// domain's reception, then both long set-ups meet under the token the host drew
// while serving it; a command travels both ways on the transporter streams, a
// foreign host is refused under that token, and releasing the client's hub ends
// the host's transporter.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "domain/BelongingsRecord.h"
#include "domain/ChannelType.h"
#include "domain/QVStreamHub.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanPeerReception.h"
#include "lan/QVLanStreamHub.h"
#include "services/QVBroker.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestClock.h"
#include "support/lan/LanHostBroker.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "wire/QVLanChannelRequest.h"
#include "wire/QVPacketHeader.h"

// Named apart from the other test files' helpers (unity builds).
namespace lan_broker_channels_test {

using qvtest::kLongWaitMs;

constexpr unsigned kMask = CT_COMMAND_RECEIVE | CT_COMMAND_SEND | CT_DATA_RECEIVE | CT_DATA_SEND |
                           CT_VIDEO | CT_VIDEO_SLICE_0 | CT_AUDIO;

bool SendCommand(QVStreamHub* hub, const std::string& text) {
  std::vector<uint8_t> message;
  QVPacketHeader::Compose(2, QVPacketHeader::kRequestVersion, text.data(), text.size(), &message);
  QVStream* stream = hub->GetStream(CT_COMMAND_SEND);
  return stream != nullptr &&
         stream->WriteWithTimeout(message.data(), message.size(), nullptr, nullptr, 2, 0) ==
             talk_base::SR_SUCCESS;
}

std::string ReceiveCommand(QVStreamHub* hub) {
  std::string got;
  qvtest::WaitUntil([&] {
    char buffer[64];
    size_t read = 0;
    QVStream* stream = hub->GetStream(CT_COMMAND_RECEIVE);
    if (stream == nullptr ||
        stream->ReadWithTimeout(buffer, sizeof(buffer), &read, nullptr, 0, 0) !=
            talk_base::SR_SUCCESS ||
        read < QVPacketHeader::kSize) {
      return false;
    }
    got.assign(buffer + QVPacketHeader::kSize, read - QVPacketHeader::kSize);
    return true;
  });
  return got;
}

TEST(LanBrokerChannelsTest, AuthenticateSetUpAndRelease) {
  QVLanChannelCreator::ResetForTesting();
  QVLanDomain host(lantest::LanTestOptions());
  QVLanDomain client(lantest::LanTestOptions());
  ASSERT_TRUE(host.Init());
  ASSERT_TRUE(client.Init());

  // ---- The host broker listens on its domain's reception ----
  auto hostBroker = std::make_unique<lantest::LanHostBroker>(&host, "user", "1234", kMask);
  ASSERT_NE(hostBroker->ReceptionPort(), 0);

  // ---- The client authenticates and sets up its channels ----
  QVBroker clientBroker;
  clientBroker.Init();
  // Bounds for a slow machine.
  clientBroker.SetTimeouts(kLongWaitMs, kLongWaitMs);
  BelongingsRecord target;
  target.m_Name = "host";
  target.m_Address = "127.0.0.1";
  target.m_Port = hostBroker->ReceptionPort();
  target.m_UserName = "user";
  target.m_Password = "1234";
  target.DomainHandle = &client;
  uint32_t videoPort = 0;
  uint32_t token = 0;
  clientBroker.SignalAuthResponse.connect(
      [&](BelongingsRecord*, QVBroker::AuthResponseType* response) {
        videoPort = response->VideoPort;
        token = response->Token;
      });
  clientBroker.SetTarget(target);
  ASSERT_EQ(clientBroker.Authenticate(), kQVBroker_Accepted);
  EXPECT_EQ(videoPort, static_cast<uint32_t>(QVLanChannelCreator::CurrentChannelPort()));
  int error = -7;
  QVStreamHub* requested =
      clientBroker.SetupChannels(static_cast<int>(videoPort), kMask, token, &error);
  EXPECT_EQ(token, hostBroker->Token());
  QVStreamHub* hosted = hostBroker->WaitHosted();
  ASSERT_NE(requested, nullptr);
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_NE(requested->GetStream(CT_VIDEO_SLICE_0), nullptr);
  EXPECT_NE(hosted->GetStream(CT_VIDEO_SLICE_0), nullptr);
  EXPECT_NE(hosted->GetStream(CT_AUDIO), nullptr);

  // ---- A command both ways on the transporter ----
  ASSERT_TRUE(SendCommand(requested, "hello host"));
  EXPECT_EQ(ReceiveCommand(hosted), "hello host");
  ASSERT_TRUE(SendCommand(hosted, "hello client"));
  EXPECT_EQ(ReceiveCommand(requested), "hello client");

  // ---- A foreign host is refused under the token ----
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.5", static_cast<int>(videoPort),
                                        static_cast<int32_t>(token), CT_AUDIO,
                                        kQVChannelRequestNew, 2000),
            0xFFFF);
  EXPECT_EQ(lantest::RequestChannelFrom("127.0.0.5", static_cast<int>(videoPort),
                                        static_cast<int32_t>(token), CT_MESSAGE_TRANSPORTER,
                                        kQVChannelRequestRecovery, 2000),
            0xFFFF);

  // ---- Released: the client's hub goes and the host's transporter ends ----
  // The host's command stream hears the end on the hub's event thread.
  std::atomic<bool> ended{false};
  sigc::connection heard;
  auto* hostHub = static_cast<QVLanStreamHub*>(hosted);
  ASSERT_TRUE(lantest::OnHubEventThread(hostHub, [&] {
    heard = hosted->GetStream(CT_COMMAND_RECEIVE)
                ->SignalEvent.connect([&](talk_base::StreamInterface*, int events, int) {
                  if (events & talk_base::SE_CLOSE) ended = true;
                });
  }));
  // The domain's transporter reports to the hub's user once it listens.
  hosted->StartDelivery();
  clientBroker.ReleaseStream(requested);
  EXPECT_EQ(client.GetRegisteredHubCount(), 0u);
  EXPECT_TRUE(qvtest::WaitUntil([&] { return ended.load(); }));
  lantest::OnHubEventThread(hostHub, [&] { heard.disconnect(); });
  hostBroker.reset();
  EXPECT_EQ(host.GetRegisteredHubCount(), 0u);
  QVLanChannelCreator::ResetForTesting();
}

}  // namespace lan_broker_channels_test
