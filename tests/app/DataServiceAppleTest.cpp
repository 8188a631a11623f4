// The data-service wrapper: the "Result" mapping of its events, refused tickets,
// and no event of a ticket once UnregisterDataReceiver has returned (a real data
// service reading a socketpair), also while the event is being handled; a wrapper
// that goes closes its tickets before its handlers go.
#include "app/DataServiceApple.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "AppTestFixtures.h"
#include "app/NotificationInfo.h"
#include "base/Event.h"
#include "base/Thread.h"
#include "domain/ChannelType.h"
#include "services/DataServiceImp.h"
#include "services/QVDataHandler.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace data_wrapper_test {

using apptest::FakeControllerScript;
using qvtest::kLongWaitMs;

TEST(DataHandlerAppleTest, EveryEventBecomesADictionaryWithTheResultMapped) {
  struct Case {
    int result;
    int mapped;
  } cases[] = {{1, 0}, {0, -1}, {2, -2}, {3, -3}, {7, 0}};
  for (const Case& c : cases) {
    QVariantMap seen;
    DataHandlerApple handler([&](const QVariantMap& event) { seen = event; });
    unsigned char bytes[3] = {1, 2, 3};
    handler.OnDataEvent(9, 2, bytes, 3, c.result);
    EXPECT_EQ(seen.value("Result"), QVariant(c.mapped)) << c.result;
    EXPECT_EQ(seen.value("Ticket"), QVariant(9u));
    EXPECT_EQ(seen.value("Event"), QVariant(2u));
    EXPECT_EQ(seen.value("DataLen"), QVariant(3u));
    EXPECT_EQ(seen.value("Data").value<NotificationInfo>().Data(), static_cast<void*>(bytes));
  }
}

// A data service reading the receive channel of a socketpair whose far end the test
// writes; run by the fake controller of a real player.
class DataServiceAppleTest : public apptest::FakeLoginTest {
 protected:
  void SetUp() override {
    FakeLoginTest::SetUp();
    auto out = qvtest::SocketStream::CreateSocketPair();
    auto in = qvtest::SocketStream::CreateSocketPair();
    ASSERT_TRUE(out.first && out.second && in.first && in.second);
    receive_ = in.second.get();
    hub_.Adopt(CT_DATA_SEND, std::move(out.first));
    hub_.Adopt(CT_DATA_RECEIVE, std::move(in.second));
    peerReads_ = std::move(out.second);
    peerWrites_ = std::move(in.first);
    ASSERT_TRUE(service_->Bind(&hub_));
    receive_->StartReadEvents();
    FakeControllerScript script;
    script.dataService = service_.get();
    Connect(script);
    ASSERT_TRUE(pbc_->GetServiceProvider(kPlayerServiceDataServiceName, &wrapper_));
  }
  void TearDown() override {
    receive_->StopReadEvents();
    FakeLoginTest::TearDown();
    service_.reset();
  }
  void Write(unsigned ticket, const std::string& payload) {
    std::string packet;
    const unsigned length = static_cast<unsigned>(payload.size() + 4);
    for (unsigned byte : {0u, 8u, 0u, 0u, length >> 8, length & 0xFF, ticket >> 8, ticket & 0xFF,
                          0u, 0u}) {
      packet.push_back(static_cast<char>(byte));
    }
    packet += payload;
    size_t written = 0;
    int error = 0;
    ASSERT_EQ(peerWrites_->WriteAll(packet.data(), packet.size(), &written, &error),
              talk_base::SR_SUCCESS);
  }

  std::unique_ptr<DataServiceImp> service_ = std::make_unique<DataServiceImp>();
  qvtest::MapStreamHub hub_;
  qvtest::SocketStream* receive_ = nullptr;
  std::unique_ptr<qvtest::SocketStream> peerReads_;
  std::unique_ptr<qvtest::SocketStream> peerWrites_;
  DataServiceApple* wrapper_ = nullptr;
};

TEST_F(DataServiceAppleTest, ARefusedTicketAnswersZeroAndKeepsNoHandler) {
  EXPECT_EQ(wrapper_->GetTransportAdmission(0x10000, [](const QVariantMap&) {}, 0), 0u);
  EXPECT_EQ(wrapper_->HandlerCount(), 0u);
  const uint32_t send = wrapper_->GetTransportAdmission([](const QVariantMap&) {});
  EXPECT_NE(send, 0u);
  EXPECT_TRUE(wrapper_->SetReceiverTicket(send, 40));
  // Closing a receive ticket by the send road, or one never opened, keeps the rest.
  wrapper_->UnregisterDataReceiver(send);
  wrapper_->ReturnTransportAdmission(999);
  EXPECT_EQ(wrapper_->HandlerCount(), 1u);
  wrapper_->ReturnTransportAdmission(send);
  EXPECT_EQ(wrapper_->HandlerCount(), 0u);
  EXPECT_TRUE(wrapper_->CanSendData());
  EXPECT_TRUE(wrapper_->CanReceiveData());
}

TEST_F(DataServiceAppleTest, NoEventOnceUnregisterDataReceiverReturned) {
  talk_base::Event entered(true, false);
  talk_base::Event release(true, false);
  std::atomic<int> events{0};
  std::atomic<bool> inside{false};
  const uint32_t ticket = wrapper_->RegisterDataReceiver(0, [&](const QVariantMap& event) {
    inside = true;
    events.fetch_add(1);
    entered.Set();
    release.Wait(kLongWaitMs);
    EXPECT_EQ(event.value("DataLen"), QVariant(4u));
    inside = false;
  });
  ASSERT_NE(ticket, 0u);
  talk_base::Event sentinel(true, false);
  const uint32_t marker =
      wrapper_->RegisterDataReceiver(0, [&](const QVariantMap&) { sentinel.Set(); });
  Write(ticket, "abcd");
  ASSERT_TRUE(entered.Wait(kLongWaitMs));
  std::thread releaser([&] {
    talk_base::Thread::SleepMs(50);
    release.Set();
  });
  wrapper_->UnregisterDataReceiver(ticket);
  EXPECT_FALSE(inside.load()) << "unregistering returned while the ticket's event ran";
  releaser.join();
  // Later packets of the ticket reach nothing; the marker's packet comes after them.
  Write(ticket, "efgh");
  Write(marker, "done");
  ASSERT_TRUE(sentinel.Wait(kLongWaitMs));
  EXPECT_EQ(events.load(), 1);
}

TEST_F(DataServiceAppleTest, AWrapperThatGoesClosesItsTicketsBeforeItsHandlers) {
  std::atomic<int> events{0};
  const uint32_t ticket =
      wrapper_->RegisterDataReceiver(0, [&](const QVariantMap&) { events.fetch_add(1); });
  ASSERT_NE(ticket, 0u);
  // The translator takes its data-service wrapper, and the wrapper its handlers, along.
  pbc_.reset();
  wrapper_ = nullptr;
  // A ticket of the service itself, whose packet follows the wrapper's: once it is
  // handled, the wrapper's packet has been dropped (or has reached a freed handler).
  class Marker : public QVDataHandler {
   public:
    void OnDataEvent(unsigned, int, unsigned char*, unsigned, int) override { seen.Set(); }
    talk_base::Event seen{true, false};
  } marker;
  const unsigned markerTicket = service_->OpenReceiveTicket(0, &marker);
  ASSERT_NE(markerTicket, 0u);
  Write(ticket, "efgh");
  Write(markerTicket, "done");
  EXPECT_TRUE(marker.seen.Wait(kLongWaitMs));
  service_->CloseReceiveTicket(markerTicket);
  EXPECT_EQ(events.load(), 0);
}

}  // namespace data_wrapper_test
