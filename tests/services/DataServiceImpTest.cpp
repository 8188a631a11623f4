// The data service between two endpoints over socketpairs: tickets, packets on the
// wire, completions on the service thread, payload limits and hostile input.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/DataManager.h"
#include "services/DataServiceImp.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/ScriptedStream.h"
#include "DataTestSupport.h"

namespace {

using datatest::DataEvent;
using datatest::Endpoint;
using datatest::Recorder;
using datatest::TaskPoster;

TEST(DataServiceTicketTest, NumbersStartAtOneAndSkipOpenTickets) {
  DataServiceImp service;
  Recorder h;
  EXPECT_EQ(service.OpenReceiveTicket(5, &h), 5u);  // requested: the counter stays
  EXPECT_EQ(service.OpenReceiveTicket(0, &h), 1u);
  EXPECT_EQ(service.OpenSendTicket(&h), 2u);
  EXPECT_EQ(service.OpenSendTicket(&h), 3u);
  EXPECT_EQ(service.OpenSendTicket(&h), 4u);
  EXPECT_EQ(service.OpenSendTicket(&h), 6u);  // 5 is open
  // A requested number that is taken yields the next drawn one.
  EXPECT_EQ(service.OpenReceiveTicket(5, &h), 7u);
  EXPECT_TRUE(service.SetRemoteTicket(2, 9));
  EXPECT_FALSE(service.SetRemoteTicket(5, 9));  // a receive ticket, not a send ticket
}

TEST(DataServiceTicketTest, CounterWrapsWithinSixteenBits) {
  DataServiceImp service;
  Recorder h;
  ASSERT_EQ(service.OpenSendTicket(&h), 1u);  // stays open
  unsigned last = 0;
  for (unsigned i = 2; i <= DataService::kMaxTicket; ++i) {
    last = service.OpenSendTicket(&h);
    ASSERT_EQ(last, i);
    service.CloseSendTicket(last);
  }
  EXPECT_EQ(last, 65535u);
  // Wraps to 1, which is open, so 2.
  EXPECT_EQ(service.OpenReceiveTicket(0, &h), 2u);
  // Every number open: no ticket.
  for (unsigned i = 3; i <= DataService::kMaxTicket; ++i) {
    ASSERT_EQ(service.OpenSendTicket(&h), i);
  }
  EXPECT_EQ(service.OpenSendTicket(&h), 0u);
  EXPECT_EQ(service.OpenReceiveTicket(0, &h), 0u);
}

TEST(DataServiceTicketTest, NumbersBeyondSixteenBitsAreRefused) {
  DataServiceImp service;
  Recorder h;
  EXPECT_EQ(service.OpenSendTicket(70000, &h, 0), 0u);
  EXPECT_EQ(service.OpenSendTicket(0, &h, 70000), 0u);
  unsigned t = service.OpenSendTicket(&h);
  EXPECT_FALSE(service.SetRemoteTicket(t, 0x10000));
  unsigned r = service.OpenReceiveTicket(0x10005, &h);
  EXPECT_GE(r, 1u);
  EXPECT_LE(r, DataService::kMaxTicket);
  EXPECT_FALSE(service.SendDirect(0x10000, reinterpret_cast<const unsigned char*>("x"), 1, 0));
}

TEST(DataManagerTest, AddsOnlyServicesWithBothDataChannels) {
  DataManager manager;
  ASSERT_TRUE(manager.Init());
  EXPECT_FALSE(manager.AddDataService(nullptr));

  qvtest::MapStreamHub onlySend;
  auto pair = qvtest::SocketStream::CreateSocketPair();
  onlySend.Adopt(CT_DATA_SEND, std::move(pair.first));
  EXPECT_FALSE(manager.AddDataService(&onlySend));
  EXPECT_EQ(manager.GetDataService(&onlySend), nullptr);

  Endpoint a, b;
  datatest::Link(a, b);
  DataService* service = nullptr;
  ASSERT_TRUE(manager.AddDataService(&a.hub, &service));
  EXPECT_EQ(manager.GetDataService(nullptr), service);
  EXPECT_TRUE(service->CanSend());
  EXPECT_TRUE(service->CanReceive());
  ASSERT_TRUE(manager.AddDataService(&b.hub));
  EXPECT_EQ(manager.GetDataService(&a.hub), nullptr);  // two services: none
  manager.RemoveDataService(&a.hub);
  EXPECT_NE(manager.GetDataService(&a.hub), nullptr);
  manager.RemoveDataService(&b.hub);
  EXPECT_EQ(manager.GetDataService(&b.hub), nullptr);
}

class DataServicePairTest : public ::testing::TestWithParam<datatest::Transport> {
 protected:
  void SetUp() override {
    datatest::Link(a_, b_, GetParam());
    a_.Start();
    b_.Start();
  }
  void TearDown() override {
    a_.Stop();
    b_.Stop();
  }
  int SendText(DataService& service, unsigned ticket, const std::string& text) {
    return service.Send(ticket, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<unsigned>(text.size()));
  }

  // Handlers outlive the endpoints' threads (members are destroyed after TearDown).
  Recorder received, sent, h;
  Endpoint a_;
  Endpoint b_;
  TaskPoster tasks_;
};

TEST_P(DataServicePairTest, DataReachesTheReceiveTicketAndClosedTicketsDropIt) {
  ASSERT_EQ(b_.service->OpenReceiveTicket(4, &received), 4u);
  unsigned other = b_.service->OpenReceiveTicket(0, &received);
  unsigned toFour = a_.service->OpenSendTicket(4, &sent, 0);
  unsigned toOther = a_.service->OpenSendTicket(other, &sent, 0);

  EXPECT_EQ(SendText(*a_.service, toFour, "hello"), 5);
  ASSERT_TRUE(received.WaitForCount(1));
  std::vector<DataEvent> events = received.Events();
  EXPECT_EQ(events[0].ticket, 4u);
  EXPECT_EQ(events[0].event, QVDataHandler::kEventDataReceived);
  EXPECT_EQ(events[0].data, "hello");
  EXPECT_EQ(events[0].result, 1);

  b_.service->CloseReceiveTicket(4);
  EXPECT_EQ(SendText(*a_.service, toFour, "dropped"), 7);
  EXPECT_EQ(SendText(*a_.service, toOther, "after"), 5);
  ASSERT_TRUE(received.WaitForCount(2));
  events = received.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].ticket, other);
  EXPECT_EQ(events[1].data, "after");
  EXPECT_EQ(b_.failures.load(), 0);
}

TEST_P(DataServicePairTest, SendRefusalsWriteNothing) {
  unsigned t = a_.service->OpenSendTicket(&h);
  EXPECT_EQ(SendText(*a_.service, t + 100, "x"), -1);  // not a send ticket
  EXPECT_EQ(a_.service->Send(t, nullptr, 0), 0);
  EXPECT_EQ(h.Count(), 0u);
}

TEST_P(DataServicePairTest, CompletionsArriveInOrderOnTheServiceThread) {
  unsigned t1 = a_.service->OpenSendTicket(&sent);
  unsigned t2 = a_.service->OpenSendTicket(&sent);
  std::thread::id serviceThread;
  ASSERT_TRUE(tasks_.Run(&a_.thread, [&] { serviceThread = std::this_thread::get_id(); }));

  // Completions come later than Send returns: hold the service thread meanwhile.
  auto gate = tasks_.Block(&a_.thread);
  std::vector<unsigned> order;
  for (int i = 0; i < 40; ++i) {
    unsigned t = (i % 3 == 0) ? t2 : t1;
    order.push_back(t);
    ASSERT_EQ(SendText(*a_.service, t, "piece" + std::to_string(i)),
              static_cast<int>(5 + std::to_string(i).size()));
  }
  EXPECT_EQ(sent.Count(), 0u);
  gate->Set();
  ASSERT_TRUE(sent.WaitForCount(order.size()));
  std::vector<DataEvent> events = sent.Events();
  ASSERT_EQ(events.size(), order.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].ticket, order[i]) << i;
    EXPECT_EQ(events[i].event, QVDataHandler::kEventSent);
    EXPECT_EQ(events[i].result, 1);
    EXPECT_EQ(events[i].thread, serviceThread);
  }
}

TEST_P(DataServicePairTest, ClosingATicketCancelsItsWaitingCompletions) {
  unsigned t1 = a_.service->OpenSendTicket(&sent);
  unsigned t2 = a_.service->OpenSendTicket(&sent);
  auto gate = tasks_.Block(&a_.thread);
  EXPECT_EQ(SendText(*a_.service, t1, "one"), 3);
  EXPECT_EQ(SendText(*a_.service, t2, "two"), 3);
  EXPECT_EQ(SendText(*a_.service, t1, "three"), 5);
  a_.service->CloseSendTicket(t1);
  gate->Set();
  // Every completion message has run once this task runs.
  ASSERT_TRUE(tasks_.Run(&a_.thread, [] {}));
  std::vector<DataEvent> events = sent.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ticket, t2);
  EXPECT_EQ(SendText(*a_.service, t1, "closed"), -1);
}

// Blocks inside its first event until released; notes whether a call is inside.
class DataCloseBlockingHandler : public QVDataHandler {
 public:
  void OnDataEvent(unsigned, int, unsigned char*, unsigned, int) override {
    inside = true;
    events.fetch_add(1);
    entered.Set();
    release.Wait(qvtest::kLongWaitMs);
    inside = false;
  }
  std::atomic<bool> inside{false};
  std::atomic<int> events{0};
  talk_base::Event entered{true, false};
  talk_base::Event release{true, false};
};

TEST_P(DataServicePairTest, ClosingATicketWaitsForItsHandlerCallInFlight) {
  // A received packet being handed over, then a sent event being reported.
  DataCloseBlockingHandler receiving;
  const unsigned receiveTicket = b_.service->OpenReceiveTicket(0, &receiving);
  const unsigned toIt = a_.service->OpenSendTicket(receiveTicket, &sent, 0);
  DataCloseBlockingHandler sending;
  const unsigned sendTicket = a_.service->OpenSendTicket(&sending);
  struct Case {
    DataCloseBlockingHandler* handler;
    std::function<void()> send;
    std::function<void()> close;
  } cases[] = {
      {&receiving, [&] { EXPECT_EQ(SendText(*a_.service, toIt, "abcd"), 4); },
       [&] { b_.service->CloseReceiveTicket(receiveTicket); }},
      {&sending, [&] { EXPECT_EQ(SendText(*a_.service, sendTicket, "abcd"), 4); },
       [&] { a_.service->CloseSendTicket(sendTicket); }},
  };
  for (Case& c : cases) {
    c.send();
    ASSERT_TRUE(c.handler->entered.Wait(qvtest::kLongWaitMs));
    std::thread releaser([&c] {
      talk_base::Thread::SleepMs(50);
      c.handler->release.Set();
    });
    c.close();
    EXPECT_FALSE(c.handler->inside.load()) << "closing returned while the handler ran";
    releaser.join();
    EXPECT_EQ(c.handler->events.load(), 1);
  }
}

// Unbinding on another thread while the service thread reports a sent event: the
// report ends before the unbinding does (the sender is freed only then), and the
// sent event queued behind it is never reported.
TEST_P(DataServicePairTest, UnbindingWaitsForASentEventBeingReportedAndDropsTheQueuedOnes) {
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  DataCloseBlockingHandler sending;
  const unsigned ticket = a_.service->OpenSendTicket(&sending);
  ASSERT_EQ(SendText(*a_.service, ticket, "first"), 5);
  ASSERT_TRUE(sending.entered.Wait(qvtest::kLongWaitMs));
  ASSERT_EQ(SendText(*a_.service, ticket, "second"), 6);
  std::atomic<bool> unbound{false};
  std::atomic<bool> handlerInside{false};
  std::thread unbinding([&] {
    a_.service->Bind(nullptr);
    handlerInside = sending.inside.load();
    unbound = true;
  });
  // Released once the unbinding waits for it (or, were it not to wait, has ended).
  EXPECT_TRUE(qvtest::WaitUntil(
      [&] { return unbound.load() || log.Contains("waits for a sent event being reported"); }));
  sending.release.Set();
  unbinding.join();
  EXPECT_FALSE(handlerInside.load()) << "the unbinding ended while a sent event was reported";
  // Every message posted to the service thread has run once this task runs.
  ASSERT_TRUE(tasks_.Run(&a_.thread, [] {}));
  EXPECT_EQ(sending.events.load(), 1);
}

TEST_P(DataServicePairTest, AHandlerClosingItsOwnTicketDoesNotWaitForItself) {
  talk_base::Event done(true, false);
  unsigned ticket = 0;
  struct Closer : QVDataHandler {
    std::function<void()> on_event;
    void OnDataEvent(unsigned, int, unsigned char*, unsigned, int) override { on_event(); }
  } closer;
  closer.on_event = [&] {
    b_.service->CloseReceiveTicket(ticket);
    done.Set();
  };
  ticket = b_.service->OpenReceiveTicket(0, &closer);
  const unsigned toIt = a_.service->OpenSendTicket(ticket, &sent, 0);
  qvtest::Stopwatch watch;
  ASSERT_EQ(SendText(*a_.service, toIt, "abcd"), 4);
  ASSERT_TRUE(done.Wait(qvtest::kLongWaitMs));
  EXPECT_LT(watch.ElapsedMs(), DataServiceImp::kDefaultHandlerWaitMs / 2);
}

TEST_P(DataServicePairTest, PayloadsUpToTheLengthFieldLimitPassLargerAreRefused) {
  unsigned r = b_.service->OpenReceiveTicket(0, &received);
  unsigned t = a_.service->OpenSendTicket(r, &sent, 0);

  std::string largest(DataService::kMaxPayload, '\0');
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 7 + 3);
  std::string tooLarge(DataService::kMaxPayload + 1, 'z');
  EXPECT_EQ(SendText(*a_.service, t, tooLarge), -1);
  EXPECT_FALSE(a_.service->SendDirect(r, reinterpret_cast<const unsigned char*>(tooLarge.data()),
                                      static_cast<unsigned>(tooLarge.size()), 0));
  EXPECT_EQ(SendText(*a_.service, t, largest), static_cast<int>(largest.size()));
  ASSERT_TRUE(received.WaitForCount(1));
  std::vector<DataEvent> events = received.Events();
  ASSERT_EQ(events.size(), 1u);  // the refused ones never reached the wire
  EXPECT_EQ(events[0].length, DataService::kMaxPayload);
  EXPECT_TRUE(events[0].data == largest);
  ASSERT_TRUE(sent.WaitForCount(1));
  EXPECT_EQ(b_.failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, DataServicePairTest,
                         ::testing::Values(datatest::Transport::kSocketPair,
                                           datatest::Transport::kLoopbackTcp),
                         [](const ::testing::TestParamInfo<datatest::Transport>& info) {
                           return info.param == datatest::Transport::kSocketPair
                                      ? std::string("SocketPair")
                                      : std::string("LoopbackTcp");
                         });

TEST(DataServiceWireTest, PacketLayoutAndRemoteTickets) {
  datatest::RawLinkedEndpoint raw;
  raw.Link();
  raw.endpoint.Start();
  DataService& service = *raw.endpoint.service;
  Recorder h;
  const unsigned char payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};

  unsigned own = service.OpenSendTicket(&h);
  EXPECT_EQ(service.Send(own, payload, 2), 2);
  EXPECT_EQ(raw.ReadFromService(12),
            datatest::DataPacketBytes(own, 0, std::string("\x01\x02", 2)));
  ASSERT_TRUE(service.SetRemoteTicket(own, 9));
  EXPECT_EQ(service.Send(own, payload, 1), 1);
  EXPECT_EQ(raw.ReadFromService(11), datatest::DataPacketBytes(9, 0, std::string("\x01", 1)));

  unsigned viaExchange = service.OpenSendTicket(0x1234, &h, 3);
  EXPECT_EQ(service.Send(viaExchange, payload, 8), 8);
  const std::string expected("\x00\x08\x00\x00\x00\x0C\x12\x34\x00\x03\x01\x02\x03\x04\x05\x06"
                             "\x07\x08",
                             18);
  EXPECT_EQ(raw.ReadFromService(18), expected);

  // The relay path: exchange id 0 on the wire whatever it is given.
  EXPECT_TRUE(service.SendDirect(7, payload, 3, 42));
  EXPECT_EQ(raw.ReadFromService(13),
            datatest::DataPacketBytes(7, 0, std::string("\x01\x02\x03", 3)));
  raw.endpoint.Stop();
}

TEST(DataServiceThreadTest, SendsBeforeTheServiceThreadAreRefusedNotPostedToNoThread) {
  datatest::RawLinkedEndpoint raw;
  raw.Link();
  DataServiceImp& service = *raw.endpoint.service;
  ASSERT_TRUE(service.Bind(&raw.endpoint.hub));
  Recorder h;
  unsigned withHandler = service.OpenSendTicket(&h);
  unsigned withoutHandler = service.OpenSendTicket(nullptr);
  const unsigned char payload[3] = {9, 8, 7};
  EXPECT_EQ(service.Send(withHandler, payload, 3), -1);
  // Nothing to report: written without a thread.
  EXPECT_EQ(service.Send(withoutHandler, payload, 3), 3);
  EXPECT_TRUE(service.SendDirect(5, payload, 3, 0));
  EXPECT_EQ(raw.ReadFromService(13),
            datatest::DataPacketBytes(withoutHandler, 0, std::string("\x09\x08\x07", 3)));
  EXPECT_EQ(raw.ReadFromService(13),
            datatest::DataPacketBytes(5, 0, std::string("\x09\x08\x07", 3)));
  EXPECT_EQ(h.Count(), 0u);

  ASSERT_TRUE(raw.endpoint.thread.Start());
  service.SetThread(&raw.endpoint.thread);
  EXPECT_EQ(service.Send(withHandler, payload, 3), 3);
  ASSERT_TRUE(h.WaitForCount(1));
  EXPECT_EQ(h.Events()[0].event, QVDataHandler::kEventSent);
  raw.endpoint.Stop();
}

TEST(DataServiceThreadTest, AFailedWriteIsReportedAtOnceOnTheSendingThread) {
  qvtest::MapStreamHub hub;
  auto* send = static_cast<qvtest::ScriptedStream*>(
      hub.Adopt(CT_DATA_SEND, std::make_unique<qvtest::ScriptedStream>()));
  hub.Adopt(CT_DATA_RECEIVE, std::make_unique<qvtest::ScriptedStream>());
  DataServiceImp service;
  ASSERT_TRUE(service.Bind(&hub));
  talk_base::Thread thread;
  ASSERT_TRUE(thread.Start());
  service.SetThread(&thread);
  send->SetWriteError(32);
  Recorder h;
  unsigned t = service.OpenSendTicket(&h);
  const unsigned char payload[4] = {1, 2, 3, 4};
  EXPECT_EQ(service.Send(t, payload, 4), 0);
  std::vector<DataEvent> events = h.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, QVDataHandler::kEventError);
  EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[0].result, talk_base::SR_ERROR);
  thread.Stop();
}

TEST(DataServiceThreadTest, ASendChannelCloseRaisesTheFailureSignalOnly) {
  qvtest::MapStreamHub hub;
  auto* send = static_cast<qvtest::ScriptedStream*>(
      hub.Adopt(CT_DATA_SEND, std::make_unique<qvtest::ScriptedStream>()));
  hub.Adopt(CT_DATA_RECEIVE, std::make_unique<qvtest::ScriptedStream>());
  DataServiceImp service;
  ASSERT_TRUE(service.Bind(&hub));
  Recorder observer;
  ASSERT_TRUE(service.AddErrorObserver(&observer));
  EXPECT_FALSE(service.AddErrorObserver(&observer));
  int failures = 0;
  service.SignalServiceError.connect([&](void* s) {
    EXPECT_EQ(s, &service);
    ++failures;
  });
  send->EmitEvent(talk_base::SE_CLOSE);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(observer.Count(), 0u);
}

// Hostile or broken input on the data-receive channel: written raw by the peer.
constexpr int kNoTicketError = -1;

struct MalformedCase {
  const char* name;
  std::string bytes;
  bool closeAfter;
  // A payload that must still reach ticket 4 after the bytes (empty: none).
  std::string deliveredAfter;
  bool failure;
  // Expected error event on ticket 4: its result, or kNoTicketError.
  int ticketErrorResult;
};

class DataServiceMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(DataServiceMalformedTest, NeverCrashesNorHangs) {
  const MalformedCase& c = GetParam();
  datatest::RawLinkedEndpoint raw;
  raw.Link();
  raw.endpoint.service->SetReadTimeout(0, 300000);
  Recorder ticket, observer;
  ASSERT_EQ(raw.endpoint.service->OpenReceiveTicket(4, &ticket), 4u);
  ASSERT_TRUE(raw.endpoint.service->AddErrorObserver(&observer));
  raw.endpoint.Start();

  qvtest::Stopwatch watch;
  ASSERT_TRUE(raw.WriteToService(c.bytes));
  if (!c.deliveredAfter.empty()) {
    ASSERT_TRUE(raw.WriteToService(datatest::DataPacketBytes(4, 0, c.deliveredAfter)));
  }
  if (c.closeAfter) raw.peerWrites->Close();

  if (c.failure) {
    ASSERT_TRUE(observer.WaitForCount(1));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return raw.endpoint.failures.load() >= 1; }));
    std::vector<DataEvent> events = observer.Events();
    EXPECT_EQ(events[0].ticket, 0u);
    EXPECT_EQ(events[0].event, QVDataHandler::kEventError);
  }
  if (!c.deliveredAfter.empty()) {
    ASSERT_TRUE(ticket.WaitForCount(1));
    EXPECT_EQ(ticket.Events()[0].data, c.deliveredAfter);
  }
  if (c.ticketErrorResult != kNoTicketError) {
    ASSERT_TRUE(ticket.WaitForCount(1));
    EXPECT_EQ(ticket.Events()[0].event, QVDataHandler::kEventError);
    EXPECT_EQ(ticket.Events()[0].result, c.ticketErrorResult);
  }
  EXPECT_LT(watch.ElapsedMs(), qvtest::kLongWaitMs);
  // Remembered, for an observer that comes too late to hear it.
  EXPECT_EQ(raw.endpoint.service->ErrorReported(), c.failure);
  raw.endpoint.Stop();
  // One failure per failure: the events after it are ignored.
  EXPECT_EQ(observer.Count(), c.failure ? 1u : 0u);
}

std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

INSTANTIATE_TEST_SUITE_P(
    Frames, DataServiceMalformedTest,
    ::testing::Values(
        // A frame of another type is skipped whole; the next packet is read.
        MalformedCase{"OtherTypeSkipped", datatest::Packet(2, 4 + 6, 1, 1, "abcdef"), false,
                      "next", false, kNoTicketError},
        MalformedCase{"OtherTypeNoBody", datatest::Packet(15, 4, 0, 0, ""), false, "next",
                      false, kNoTicketError},
        MalformedCase{"LengthBelowFour", datatest::Packet(8, 2, 4, 0, ""), false, "", true, 0},
        MalformedCase{"OtherTypeLengthZero", datatest::Packet(16, 0, 0, 0, ""), false, "",
                      true, kNoTicketError},
        MalformedCase{"TruncatedPayloadThenClose", datatest::Packet(8, 4 + 100, 4, 0, "short"),
                      true, "", true, talk_base::SR_EOS},
        MalformedCase{"StalledPayload", datatest::Packet(8, 4 + 100, 4, 0, "short"), false, "",
                      true, talk_base::SR_BLOCK},
        MalformedCase{"CloseMidHeader", Bytes("\x00\x08\x00\x00\x00", 5), true, "", true, kNoTicketError},
        MalformedCase{"StalledHeader", Bytes("\x00\x08\x00\x00\x00", 5), false, "", true, kNoTicketError},
        MalformedCase{"CleanClose", "", true, "", true, kNoTicketError}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// ---- Sent events behind a hand-over whose write ends later ----

// A data-send stream whose hand-overs are held on request: a held hand-over is in
// line at once, and its Wait ends when the test ends the write (at most after
// kLongWaitMs, as a given-up write). A written one reaches the capture then.
class DataHeldHandOverStream : public qvtest::ScriptedStream {
 public:
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool ended = false;
    talk_base::StreamResult result = talk_base::SR_SUCCESS;
    int error = 0;

    bool WaitWaiting() {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs),
                              [&] { return waiting; });
    }
    void End(talk_base::StreamResult outcome, int code) {
      std::lock_guard<std::mutex> lock(mutex);
      result = outcome;
      error = code;
      ended = true;
      changed.notify_all();
    }
  };

  // The next hand-over is held.
  std::shared_ptr<Hold> HoldNext() {
    std::lock_guard<std::mutex> lock(holds_mutex_);
    next_ = std::make_shared<Hold>();
    return next_;
  }

  std::unique_ptr<PendingWrite> HandOverWriteAll(const void* data, size_t length) override {
    std::shared_ptr<Hold> hold;
    {
      std::lock_guard<std::mutex> lock(holds_mutex_);
      hold.swap(next_);
    }
    if (hold == nullptr) return ScriptedStream::HandOverWriteAll(data, length);
    const auto* bytes = static_cast<const char*>(data);
    return std::make_unique<HeldWrite>(this, std::move(hold), std::string(bytes, length));
  }

 private:
  class HeldWrite : public PendingWrite {
   public:
    HeldWrite(DataHeldHandOverStream* stream, std::shared_ptr<Hold> hold, std::string bytes)
        : stream_(stream), hold_(std::move(hold)), bytes_(std::move(bytes)) {}
    talk_base::StreamResult Wait(size_t* written, int* error) override {
      talk_base::StreamResult result = talk_base::SR_BLOCK;
      int code = kQVStreamErrorHeld;
      {
        std::unique_lock<std::mutex> lock(hold_->mutex);
        hold_->waiting = true;
        hold_->changed.notify_all();
        if (hold_->changed.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs),
                                    [&] { return hold_->ended; })) {
          result = hold_->result;
          code = hold_->error;
        }
      }
      if (result == talk_base::SR_SUCCESS) {
        return stream_->WriteAll(bytes_.data(), bytes_.size(), written, error);
      }
      if (written != nullptr) *written = 0;
      if (error != nullptr) *error = code;
      return result;
    }

   private:
    DataHeldHandOverStream* stream_;
    std::shared_ptr<Hold> hold_;
    std::string bytes_;
  };

  std::mutex holds_mutex_;
  std::shared_ptr<Hold> next_;
};

// How the first send's held write ends.
struct HeldOutcome {
  const char* name;
  talk_base::StreamResult result;
  int error;
};
// When the second send is handed over and written, against the first one's end.
enum class SecondSend { kWrittenBeforeTheFirstEnds, kWrittenAfterTheFirstEnds, kAfterTheFirstEnds };
struct HeldHandOverCase {
  HeldOutcome first;
  SecondSend second;
};

class DataHeldHandOverTest : public ::testing::TestWithParam<HeldHandOverCase> {
 protected:
  void SetUp() override {
    send_ = static_cast<DataHeldHandOverStream*>(
        hub_.Adopt(CT_DATA_SEND, std::make_unique<DataHeldHandOverStream>()));
    hub_.Adopt(CT_DATA_RECEIVE, std::make_unique<qvtest::ScriptedStream>());
    ASSERT_TRUE(service_.Bind(&hub_));
    ASSERT_TRUE(thread_.Start());
    service_.SetThread(&thread_);
  }
  void TearDown() override {
    // A case that stopped early leaves no sender waiting out its hold.
    for (const auto& hold : {holdA_, holdB_}) {
      if (hold != nullptr) hold->End(talk_base::SR_BLOCK, kQVStreamErrorHeld);
    }
    for (std::thread* sender : {&first_, &second_}) {
      if (sender->joinable()) sender->join();
    }
    thread_.Stop();
    service_.Bind(nullptr);
  }
  // Sends |text| on |ticket| from a thread of its own, held at its hand-over until
  // the returned hold is ended.
  std::shared_ptr<DataHeldHandOverStream::Hold> SendHeld(std::thread* sender, unsigned ticket,
                                                         const std::string& text,
                                                         std::atomic<int>* answer) {
    auto hold = send_->HoldNext();
    *sender = std::thread([this, ticket, text, answer] { *answer = Send(ticket, text); });
    EXPECT_TRUE(hold->WaitWaiting());
    return hold;
  }
  int Send(unsigned ticket, const std::string& text) {
    return service_.Send(ticket, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<unsigned>(text.size()));
  }
  // The tickets of the events of |kind| so far, in order.
  std::vector<unsigned> Tickets(int kind) {
    std::vector<unsigned> tickets;
    for (const DataEvent& event : events_.Events()) {
      if (event.event == kind) tickets.push_back(event.ticket);
    }
    return tickets;
  }
  size_t SentCount() { return Tickets(QVDataHandler::kEventSent).size(); }
  bool WaitSent(size_t count) {
    return qvtest::WaitUntil([&] { return SentCount() >= count; });
  }

  Recorder events_;
  qvtest::MapStreamHub hub_;
  DataHeldHandOverStream* send_ = nullptr;
  DataServiceImp service_;
  talk_base::Thread thread_;
  TaskPoster tasks_;
  // What the held sends answer; written by their threads.
  std::atomic<int> answerA_{-2};
  std::atomic<int> answerB_{-2};
  std::shared_ptr<DataHeldHandOverStream::Hold> holdA_;
  std::shared_ptr<DataHeldHandOverStream::Hold> holdB_;
  std::thread first_;
  std::thread second_;
};

// The first send's write is still waited for when a second one is handed over; the
// second one's sent event comes once both writes have ended, however the first one
// ends, with no further send: a handler that sends its next piece on the sent event
// goes on. Each send is reported once, in the order of the sends.
TEST_P(DataHeldHandOverTest, TheSecondSendsSentEventComesWithoutAFurtherSend) {
  const HeldHandOverCase& c = GetParam();
  const unsigned a = service_.OpenSendTicket(&events_);
  const unsigned b = service_.OpenSendTicket(&events_);
  holdA_ = SendHeld(&first_, a, "first", &answerA_);
  switch (c.second) {
    case SecondSend::kWrittenBeforeTheFirstEnds:
      answerB_ = Send(b, "second");
      // Its completion message has run (and found the first send still waited for).
      ASSERT_TRUE(tasks_.Run(&thread_, [] {}));
      break;
    case SecondSend::kWrittenAfterTheFirstEnds:
      holdB_ = SendHeld(&second_, b, "second", &answerB_);
      ASSERT_TRUE(tasks_.Run(&thread_, [] {}));
      break;
    case SecondSend::kAfterTheFirstEnds:
      break;
  }
  EXPECT_EQ(SentCount(), 0u);

  holdA_->End(c.first.result, c.first.error);
  first_.join();
  const bool firstWritten = c.first.result == talk_base::SR_SUCCESS;
  EXPECT_EQ(answerA_.load(), firstWritten ? 5 : 0);
  if (holdB_ != nullptr) {
    holdB_->End(talk_base::SR_SUCCESS, 0);
    second_.join();
  }
  if (c.second == SecondSend::kAfterTheFirstEnds) answerB_ = Send(b, "second");
  EXPECT_EQ(answerB_.load(), 6);

  ASSERT_TRUE(WaitSent(firstWritten ? 2 : 1)) << "the second send's sent event did not come";
  // A later send is reported after everything before it: nothing came twice.
  EXPECT_EQ(Send(b, "third"), 5);
  ASSERT_TRUE(WaitSent(firstWritten ? 3 : 2));
  ASSERT_TRUE(tasks_.Run(&thread_, [] {}));
  const std::vector<unsigned> sentExpected =
      firstWritten ? std::vector<unsigned>{a, b, b} : std::vector<unsigned>{b, b};
  const std::vector<unsigned> errorsExpected =
      firstWritten ? std::vector<unsigned>() : std::vector<unsigned>(1, a);
  EXPECT_EQ(Tickets(QVDataHandler::kEventSent), sentExpected);
  EXPECT_EQ(Tickets(QVDataHandler::kEventError), errorsExpected);
  // The packets on the channel: the first one only when written (this stream
  // writes a held packet when its hold ends), the others in order.
  const std::string written = send_->Written();
  const std::string first = datatest::DataPacketBytes(a, 0, "first");
  const std::string second = datatest::DataPacketBytes(b, 0, "second");
  const std::string third = datatest::DataPacketBytes(b, 0, "third");
  EXPECT_EQ(written.find(first) != std::string::npos, firstWritten);
  const size_t secondAt = written.find(second);
  ASSERT_NE(secondAt, std::string::npos);
  EXPECT_NE(written.find(third, secondAt + second.size()), std::string::npos);
  EXPECT_EQ(written.size(), (firstWritten ? first.size() : 0) + second.size() + third.size());
}

const HeldOutcome kHeldOutcomes[] = {
    {"Written", talk_base::SR_SUCCESS, 0},
    // The socket broke under it.
    {"Failed", talk_base::SR_ERROR, EPIPE},
    // Its wait gave up, as on a stalled transporter channel: never sent.
    {"GivenUp", talk_base::SR_BLOCK, kQVStreamErrorHeld},
    // The stream ended (a transporter that stops fails what is pending).
    {"Cancelled", talk_base::SR_ERROR, kQVStreamErrorClosed},
};

std::vector<HeldHandOverCase> HeldHandOverCases() {
  std::vector<HeldHandOverCase> cases;
  for (const HeldOutcome& outcome : kHeldOutcomes) {
    for (SecondSend second : {SecondSend::kWrittenBeforeTheFirstEnds,
                              SecondSend::kWrittenAfterTheFirstEnds,
                              SecondSend::kAfterTheFirstEnds}) {
      cases.push_back({outcome, second});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    FirstEnds, DataHeldHandOverTest, ::testing::ValuesIn(HeldHandOverCases()),
    [](const ::testing::TestParamInfo<HeldHandOverCase>& info) {
      const char* second = "";
      switch (info.param.second) {
        case SecondSend::kWrittenBeforeTheFirstEnds: second = "SecondWrittenBefore"; break;
        case SecondSend::kWrittenAfterTheFirstEnds: second = "SecondWrittenAfter"; break;
        case SecondSend::kAfterTheFirstEnds: second = "SecondHandedOverAfter"; break;
      }
      return std::string(info.param.first.name) + "_" + second;
    });

}  // namespace
