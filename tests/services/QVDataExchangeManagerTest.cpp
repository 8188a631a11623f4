// Data exchanges on the shared worker thread: joints and their events, the relay of
// packets between connections over socketpairs, and bounds when the worker is stuck.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Map.h"
#include "core/QVObj.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVExchangeObserver.h"
#include "DataTestSupport.h"
#include "ExchangeTestSupport.h"

namespace {

using datatest::DataEvent;
using datatest::Endpoint;
using datatest::Recorder;
using datatest::TaskPoster;

using exchangetest::ExchangeEvent;
using exchangetest::ObserverRecorder;

class DataExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(worker_.Start());
    manager_ = std::make_unique<QVDataExchangeManager>();
    manager_->SetThread(&worker_);
    ASSERT_EQ(GetDataExchangeManager(), manager_.get());
    ASSERT_TRUE(tasks_.Run(&worker_, [&] { workerId_ = std::this_thread::get_id(); }));
  }
  void TearDown() override {
    worker_.Stop();
    manager_.reset();
    EXPECT_EQ(GetDataExchangeManager(), nullptr);
  }
  bool HasExchange(unsigned id) {
    bool has = false;
    EXPECT_TRUE(tasks_.Run(&worker_, [&] { has = manager_->HasExchange(id); }));
    return has;
  }

  talk_base::Thread worker_;
  std::unique_ptr<QVDataExchangeManager> manager_;
  TaskPoster tasks_;
  std::thread::id workerId_;
  // Outlive the exchanges that still hold them when a test ends.
  ObserverRecorder obsA, obsB, obsC, obs;
  // Stand-ins for the joints' services where no traffic flows.
  DataServiceImp serviceA_, serviceB_, serviceC_;
};

TEST_F(DataExchangeTest, JointsAndTheirEvents) {
  EXPECT_EQ(manager_->CreateExchange(1, &serviceA_, "A", &obsA), 0u);  // unknown kind
  unsigned id = manager_->CreateExchange(0, &serviceA_, "A", &obsA);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(obsA.Take().empty());  // no news of its own join
  unsigned second = manager_->CreateExchange(0, &serviceC_, "C", nullptr);
  EXPECT_EQ(second, id % 0xFFFF + 1);  // the unknown kind drew no id
  manager_->LeaveExchange(second, &serviceC_, "C", nullptr);
  EXPECT_FALSE(HasExchange(second));

  ASSERT_TRUE(manager_->JoinExchange(id, &serviceB_, "B", &obsB));
  std::vector<ExchangeEvent> a = obsA.Take();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].event, QVExchangeObserver::kEventJointJoined);
  EXPECT_EQ(a[0].jointName, "B");
  EXPECT_EQ(a[0].count, 2u);
  EXPECT_EQ(a[0].id, id);
  EXPECT_EQ(a[0].thread, workerId_);
  EXPECT_EQ(a[1].event, QVExchangeObserver::kEventComplete);
  EXPECT_FALSE(a[1].hasInfo);
  EXPECT_TRUE(obsB.Take().empty());

  // One-to-one: a third joint and a second join of a joint are refused, silently.
  EXPECT_FALSE(manager_->JoinExchange(id, &serviceC_, "C", nullptr));
  EXPECT_FALSE(manager_->JoinExchange(id, &serviceA_, "A2", nullptr));
  EXPECT_TRUE(obsA.Take().empty());
  // A leave by a non-joint changes nothing.
  manager_->LeaveExchange(id, &serviceC_, "C", nullptr);
  EXPECT_TRUE(obsA.Take().empty());

  manager_->LeaveExchange(id, &serviceB_, "B", &obsB);
  for (ObserverRecorder* obs : {&obsA, &obsB}) {
    std::vector<ExchangeEvent> e = obs->Take();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].event, QVExchangeObserver::kEventJointLeft);
    EXPECT_EQ(e[0].jointName, "B");
    EXPECT_EQ(e[0].count, 1u);
    EXPECT_EQ(e[1].event, QVExchangeObserver::kEventIncomplete);
  }
  manager_->LeaveExchange(id, &serviceA_, "A", &obsA);
  a = obsA.Take();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].event, QVExchangeObserver::kEventJointLeft);
  EXPECT_EQ(a[0].count, 0u);
  EXPECT_TRUE(obsB.Take().empty());  // removed after its own leave
  EXPECT_FALSE(manager_->JoinExchange(id, &serviceB_, "B", nullptr));
}

TEST_F(DataExchangeTest, OperationsAreBoundedWhenTheWorkerIsStuck) {
  unsigned id = manager_->CreateExchange(0, &serviceA_, "A", &obsA);
  ASSERT_NE(id, 0u);
  manager_->SetOperationTimeout(200);

  auto gate = tasks_.Block(&worker_);
  qvtest::Stopwatch watch;
  EXPECT_FALSE(manager_->JoinExchange(id, &serviceB_, "B", nullptr));
  EXPECT_EQ(manager_->CreateExchange(0, &serviceB_, "B", nullptr), 0u);
  EXPECT_GE(watch.ElapsedMs(), 2 * 200 - 20);
  EXPECT_LT(watch.ElapsedMs(), qvtest::kLongWaitMs);
  gate->Set();
  manager_->SetOperationTimeout(QVDataExchangeManager::kDefaultOperationTimeoutMs);

  // The abandoned join did not happen behind the caller's back: C is the second.
  EXPECT_TRUE(manager_->JoinExchange(id, &serviceC_, "C", &obsC));
  std::vector<ExchangeEvent> a = obsA.Take();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].jointName, "C");

  // A leave that times out still takes place, and its observer hears nothing more.
  // Relayed packets wait in a bounded queue while the worker is stuck.
  gate = tasks_.Block(&worker_);
  const unsigned char byte = 0;
  for (int i = 0; i < QVDataExchangeManager::kMaxPendingDeliveries; ++i) {
    ASSERT_TRUE(manager_->Deliver(&serviceA_, 0xFFFF, 1, &byte, 1)) << i;
  }
  EXPECT_FALSE(manager_->Deliver(&serviceA_, 0xFFFF, 1, &byte, 1));
  gate->Set();
  ASSERT_TRUE(tasks_.Run(&worker_, [] {}));
  EXPECT_TRUE(manager_->Deliver(&serviceA_, 0xFFFF, 1, &byte, 1));

  manager_->SetOperationTimeout(200);
  gate = tasks_.Block(&worker_);
  manager_->LeaveExchange(id, &serviceC_, "C", &obsC);
  gate->Set();
  manager_->SetOperationTimeout(QVDataExchangeManager::kDefaultOperationTimeoutMs);
  EXPECT_TRUE(manager_->JoinExchange(id, &serviceB_, "B", nullptr));
  EXPECT_TRUE(obsC.Take().empty());
  manager_->LeaveExchange(id, &serviceA_, "A", nullptr);
  manager_->LeaveExchange(id, &serviceB_, "B", nullptr);
  EXPECT_FALSE(HasExchange(id));
}

TEST(DataExchangeNoThreadTest, OperationsWithoutAWorkerAreRefused) {
  QVDataExchangeManager manager;
  DataServiceImp service;
  EXPECT_EQ(manager.CreateExchange(0, &service, "A", nullptr), 0u);
  EXPECT_FALSE(manager.JoinExchange(1, &service, "A", nullptr));
  manager.LeaveExchange(1, &service, "A", nullptr);
  const unsigned char byte = 1;
  EXPECT_FALSE(manager.Deliver(&service, 1, 1, &byte, 1));
}

// Three endpoints: peer A and peer B each connected to the host, whose two data
// services joined one exchange; A's packets for the exchange reach B with exchange
// id 0, and B's reach A.
class DataRelayTest : public DataExchangeTest {
 protected:
  void SetUp() override {
    DataExchangeTest::SetUp();
    datatest::Link(peerA_, hostA_);
    datatest::Link(peerB_, hostB_);
    for (Endpoint* e : {&peerA_, &hostA_, &peerB_, &hostB_}) e->Start();
  }
  void TearDown() override {
    for (Endpoint* e : {&peerA_, &hostA_, &peerB_, &hostB_}) e->Stop();
    DataExchangeTest::TearDown();
  }
  int Send(DataService& service, unsigned ticket, const std::string& text) {
    return service.Send(ticket, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<unsigned>(text.size()));
  }

  // Handlers outlive the endpoints' threads (members are destroyed after TearDown).
  Recorder atB, atA, sent, atHostA;
  Endpoint peerA_, hostA_, peerB_, hostB_;
};

TEST_F(DataRelayTest, PacketsCrossTheExchangeWithExchangeIdZero) {
  unsigned id = manager_->CreateExchange(0, hostA_.service.get(), "A", &obs);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(manager_->JoinExchange(id, hostB_.service.get(), "B", nullptr));

  ASSERT_EQ(peerB_.service->OpenReceiveTicket(7, &atB), 7u);
  ASSERT_EQ(peerA_.service->OpenReceiveTicket(9, &atA), 9u);
  unsigned fromA = peerA_.service->OpenSendTicket(7, &sent, id);
  unsigned fromB = peerB_.service->OpenSendTicket(9, &sent, id);

  EXPECT_EQ(Send(*peerA_.service, fromA, "preview piece"), 13);
  ASSERT_TRUE(atB.WaitForCount(1));
  std::vector<DataEvent> b = atB.Events();
  EXPECT_EQ(b[0].ticket, 7u);
  EXPECT_EQ(b[0].data, "preview piece");
  EXPECT_EQ(Send(*peerB_.service, fromB, "back"), 4);
  ASSERT_TRUE(atA.WaitForCount(1));
  EXPECT_EQ(atA.Events()[0].data, "back");

  // A connection that is not a joint cannot write into the exchange.
  const unsigned char injected[3] = {'b', 'a', 'd'};
  EXPECT_TRUE(manager_->Deliver(&serviceC_, id, 9, injected, 3));
  const unsigned char fine[2] = {'o', 'k'};
  EXPECT_TRUE(manager_->Deliver(hostB_.service.get(), id, 9, fine, 2));
  ASSERT_TRUE(atA.WaitForCount(2));
  ASSERT_TRUE(tasks_.Run(&worker_, [] {}));
  std::vector<DataEvent> a = atA.Events();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].data, "ok");

  // After B's host side leaves, A's packets are dropped; B hears nothing more.
  manager_->LeaveExchange(id, hostB_.service.get(), "B", nullptr);
  EXPECT_EQ(Send(*peerA_.service, fromA, "lost"), 4);
  // The host reads A's packets in order: once a marker for its own ticket arrived,
  // "lost" went to the manager; the worker has relayed it once a task ran after.
  unsigned marker = hostA_.service->OpenReceiveTicket(0, &atHostA);
  unsigned toHost = peerA_.service->OpenSendTicket(marker, &sent, 0);
  EXPECT_EQ(Send(*peerA_.service, toHost, "marker"), 6);
  ASSERT_TRUE(atHostA.WaitForCount(1));
  ASSERT_TRUE(tasks_.Run(&worker_, [] {}));
  EXPECT_EQ(atB.Count(), 1u);
  for (Endpoint* e : {&peerA_, &hostA_, &peerB_, &hostB_}) EXPECT_EQ(e->failures.load(), 0);
}

TEST_F(DataRelayTest, AServiceLeavesItsExchangesWhenDeleted) {
  unsigned id = manager_->CreateExchange(0, hostA_.service.get(), "A", &obs);
  ASSERT_TRUE(manager_->JoinExchange(id, hostB_.service.get(), "B", nullptr));
  obs.Take();

  hostB_.receive->StopReadEvents();
  hostB_.service.reset();
  ASSERT_TRUE(tasks_.Run(&worker_, [] {}));
  std::vector<ExchangeEvent> e = obs.Take();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].event, QVExchangeObserver::kEventJointLeft);
  EXPECT_EQ(e[0].jointName, "B");
  EXPECT_EQ(e[0].count, 1u);
  EXPECT_EQ(e[1].event, QVExchangeObserver::kEventIncomplete);

  // A's packets find no partner and are dropped (no write into the deleted service).
  unsigned fromA = peerA_.service->OpenSendTicket(7, &sent, id);
  EXPECT_EQ(Send(*peerA_.service, fromA, "nobody"), 6);
  ASSERT_TRUE(sent.WaitForCount(1));
  manager_->LeaveExchange(id, hostA_.service.get(), "A", nullptr);
  EXPECT_FALSE(HasExchange(id));
}

}  // namespace
