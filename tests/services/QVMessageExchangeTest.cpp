// Message exchanges: joints and their events on the shared worker thread, commands
// and returns relayed between two peers through a host over socketpairs, and the
// host's and joints' handling of deliveries that are wrong.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/Thread.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "services/CommandServiceImp.h"
#include "services/QVExchangeObserver.h"
#include "services/QVMessageDeliverer.h"
#include "services/QVMessageExchangeManager.h"
#include "services/QVSError.h"
#include "support/kit/ScopedPlayerBulletinBoard.h"
#include "support/kit/ScriptedStream.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketType.h"
#include "CommandTestPeers.h"
#include "DataTestSupport.h"
#include "ExchangeTestSupport.h"

namespace {

using cmdtest::Call;
using cmdtest::EndpointPair;
using cmdtest::ErrorCodeOf;
using cmdtest::RecordingHandler;

using exchangetest::ExchangeEvent;
using exchangetest::ObserverRecorder;

std::vector<int> Kinds(const std::vector<ExchangeEvent>& events) {
  std::vector<int> kinds;
  for (const ExchangeEvent& e : events) kinds.push_back(e.event);
  return kinds;
}

// A "DeliverMessage" frame as a peer would write it.
std::string DeliverFrame(const Map& arguments, bool returnWanted) {
  return cmdtest::Frame(PT_DELIVER,
                        cmdtest::CommandXml(CommandMsgTranslator::kCommand, "DeliverMessage",
                                            arguments, returnWanted));
}

// Two peers, A and B, each connected to the host (pairA.b and pairB.b are the
// host's services), and the host's exchange manager on its worker thread.
class MessageExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.board().m_HostName = "relayhost";
    ASSERT_TRUE(worker_.Start());
    manager_ = std::make_unique<QVMessageExchangeManager>();
    manager_->SetThread(&worker_);
    ASSERT_EQ(GetMessageExchangeManager(), manager_.get());
  }
  void TearDown() override {
    pairA_.reset();
    pairB_.reset();
    worker_.Stop();
    manager_.reset();
    EXPECT_EQ(GetMessageExchangeManager(), nullptr);
  }
  CommandServiceImp* PeerA() { return pairA_->a.service; }
  CommandServiceImp* HostA() { return pairA_->b.service; }
  CommandServiceImp* PeerB() { return pairB_->a.service; }
  CommandServiceImp* HostB() { return pairB_->b.service; }
  // An exchange of the host's two services.
  unsigned Connect() {
    unsigned id = manager_->CreateExchange(0, HostA(), "A", &obsA_);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(manager_->JoinExchange(id, HostB(), "B", &obsB_));
    return id;
  }
  bool HasExchange(unsigned id) {
    bool has = false;
    EXPECT_TRUE(tasks_.Run(&worker_, [&] { has = manager_->HasExchange(id); }));
    return has;
  }

  qvtest::ScopedPlayerBulletinBoard board_;
  talk_base::Thread worker_;
  std::unique_ptr<QVMessageExchangeManager> manager_;
  datatest::TaskPoster tasks_;
  ObserverRecorder obsA_, obsB_;
  // Handlers outlive the services that refer to them.
  RecordingHandler atA_, atB_, returnsA_, returnsA2_, returnsB_;
  std::unique_ptr<EndpointPair> pairA_ = std::make_unique<EndpointPair>();
  std::unique_ptr<EndpointPair> pairB_ = std::make_unique<EndpointPair>();
};

TEST_F(MessageExchangeTest, JointsEventsAndRefusals) {
  EXPECT_EQ(manager_->CreateExchange(1, HostA(), "A", &obsA_), 0u);  // unknown kind
  unsigned id = manager_->CreateExchange(0, HostA(), "A", &obsA_);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(obsA_.Take().empty());  // no news of its own join

  ASSERT_TRUE(manager_->JoinExchange(id, HostB(), "B", &obsB_));
  std::vector<ExchangeEvent> a = obsA_.Take();
  EXPECT_EQ(Kinds(a), (std::vector<int>{1, 3}));
  EXPECT_EQ(a[0].jointName, "B");
  EXPECT_EQ(a[0].count, 2u);
  EXPECT_TRUE(obsB_.Take().empty());

  // A third joint is refused and changes nothing; so is a leave by a non-joint.
  EXPECT_FALSE(manager_->JoinExchange(id, PeerA(), "C", nullptr));
  manager_->LeaveExchange(id, PeerA(), "C", nullptr);
  EXPECT_TRUE(obsA_.Take().empty());
  EXPECT_FALSE(manager_->JoinExchange(id + 1000, PeerA(), "C", nullptr));  // no such id

  manager_->LeaveExchange(id, HostB(), "B", &obsB_);
  EXPECT_EQ(Kinds(obsA_.Take()), (std::vector<int>{2, 4}));
  EXPECT_EQ(Kinds(obsB_.Take()), (std::vector<int>{2, 4}));
  EXPECT_TRUE(HasExchange(id));
  manager_->LeaveExchange(id, HostA(), "A", &obsA_);
  EXPECT_EQ(Kinds(obsA_.Take()), (std::vector<int>{2}));
  EXPECT_FALSE(HasExchange(id));
}

TEST_F(MessageExchangeTest, OperationsAreBoundedWhenTheWorkerIsStuck) {
  unsigned id = manager_->CreateExchange(0, HostA(), "A", nullptr);
  manager_->SetOperationTimeout(200);
  auto gate = tasks_.Block(&worker_);
  qvtest::Stopwatch watch;
  EXPECT_FALSE(manager_->JoinExchange(id, HostB(), "B", nullptr));
  EXPECT_GE(watch.ElapsedMs(), 200 - 20);
  EXPECT_LT(watch.ElapsedMs(), qvtest::kLongWaitMs);
  gate->Set();
  manager_->SetOperationTimeout(QVMessageExchangeManager::kDefaultOperationTimeoutMs);
  // The abandoned join did not happen behind the caller's back.
  EXPECT_TRUE(manager_->JoinExchange(id, HostB(), "B", nullptr));
}

TEST_F(MessageExchangeTest, CommandsAndReturnsCrossTheExchangeBothWays) {
  unsigned id = Connect();
  atB_.action = [](const std::string&, Map* args, Map* returns) {
    (*returns)["Echo"] = QVObj((*args)["Text"].ToCString());
  };
  atA_.action = [](const std::string&, Map* args, Map* returns) {
    (*returns)["Twice"] = QVObj(static_cast<int32_t>((*args)["N"].ToInt32() * 2));
  };
  ASSERT_TRUE(PeerB()->AddCommandHandler("Echo", &atB_, true));
  ASSERT_TRUE(PeerA()->AddCommandHandler("Double", &atA_, true));

  Map args;
  args["Text"] = QVObj("through the host <&>");
  ASSERT_TRUE(PeerA()->IssueCommand("Echo", &args, &returnsA_, id, nullptr));
  ASSERT_TRUE(returnsA_.WaitForCalls(1));
  Call ret = returnsA_.Calls()[0];
  EXPECT_EQ(ret.name, "Echo");
  EXPECT_FALSE(ret.had_returns);
  EXPECT_STREQ(ret.arguments["Echo"].ToCString(), "through the host <&>");
  Call seen = atB_.Calls()[0];
  EXPECT_STREQ(seen.arguments["Text"].ToCString(), "through the host <&>");
  EXPECT_EQ(PeerA()->GetPendingDeliveryCount(), 0u);

  Map n;
  n["N"] = QVObj(static_cast<int32_t>(21));
  ASSERT_TRUE(PeerB()->IssueCommand("Double", &n, &returnsB_, id, nullptr));
  ASSERT_TRUE(returnsB_.WaitForCalls(1));
  EXPECT_EQ(returnsB_.Calls()[0].arguments["Twice"].ToInt32(), 42);

  // Without a return handler: delivered, nothing pending, no answer.
  Map quiet;
  quiet["Text"] = QVObj("fire and forget");
  ASSERT_TRUE(PeerA()->IssueCommand("Echo", &quiet, nullptr, id, nullptr));
  ASSERT_TRUE(atB_.WaitForCalls(2));
  EXPECT_EQ(PeerA()->GetPendingDeliveryCount(), 0u);

  // No handler at the far joint: the return carries ErrorCode 5.
  ASSERT_TRUE(PeerA()->IssueCommand("Nobody", nullptr, &returnsA2_, id, nullptr));
  ASSERT_TRUE(returnsA2_.WaitForCalls(1));
  Call none = returnsA2_.Calls()[0];
  EXPECT_EQ(ErrorCodeOf(none.arguments), kQVSError_Command_HandlerNotFound);
  EXPECT_EQ(returnsA_.CallCount(), 1u);
}

TEST_F(MessageExchangeTest, TwoPendingCommandsGetTheirOwnReturns) {
  unsigned id = Connect();
  auto release = std::make_shared<talk_base::Event>(true, false);
  atB_.action = [release](const std::string&, Map* args, Map* returns) {
    release->Wait(qvtest::kLongWaitMs);
    (*returns)["Echo"] = QVObj((*args)["Text"].ToCString());
  };
  ASSERT_TRUE(PeerB()->AddCommandHandler("Echo", &atB_, true));
  Map first, second;
  first["Text"] = QVObj("first");
  second["Text"] = QVObj("second");
  ASSERT_TRUE(PeerA()->IssueCommand("Echo", &first, &returnsA_, id, nullptr));
  ASSERT_TRUE(PeerA()->IssueCommand("Echo", &second, &returnsA2_, id, nullptr));
  EXPECT_EQ(PeerA()->GetPendingDeliveryCount(), 2u);  // two MsgIDs, both waiting
  release->Set();
  ASSERT_TRUE(returnsA_.WaitForCalls(1));
  ASSERT_TRUE(returnsA2_.WaitForCalls(1));
  EXPECT_STREQ(returnsA_.Calls()[0].arguments["Echo"].ToCString(), "first");
  EXPECT_STREQ(returnsA2_.Calls()[0].arguments["Echo"].ToCString(), "second");
  EXPECT_EQ(PeerA()->GetPendingDeliveryCount(), 0u);
}

TEST(MessageDelivererTest, MsgIdsAreTheHostNameAndAProcessSerial) {
  qvtest::ScopedPlayerBulletinBoard board;
  board.board().m_HostName = "studio";
  const std::string one = QVMessageDeliverer::NextMsgId();
  const std::string two = QVMessageDeliverer::NextMsgId();
  EXPECT_EQ(one.rfind("studio", 0), 0u);
  EXPECT_EQ(two.rfind("studio", 0), 0u);
  EXPECT_NE(one, two);
  EXPECT_EQ(std::stoull(two.substr(6)), std::stoull(one.substr(6)) + 1);
}

TEST_F(MessageExchangeTest, AServiceThatIsNoJointCannotDeliver) {
  unsigned id = Connect();
  ASSERT_TRUE(PeerB()->AddCommandHandler("Echo", &atB_, true));
  ASSERT_TRUE(PeerA()->AddCommandHandler("Echo", &atA_, true));
  // The peer of a third connection to the host (PeerA's pair is reused as the
  // outsider: its peer side writes into the host over a connection that is no
  // joint of a second exchange).
  unsigned other = manager_->CreateExchange(0, HostA(), "A2", nullptr);
  ASSERT_NE(other, 0u);
  Map injected;
  injected["Text"] = QVObj("injected");
  // HostB's connection is no joint of |other|: its peer's delivery is dropped.
  ASSERT_TRUE(PeerB()->IssueCommand("Echo", &injected, nullptr, other, nullptr));
  // In step on the same connections, a legitimate message follows and arrives.
  Map fine;
  fine["Text"] = QVObj("fine");
  ASSERT_TRUE(PeerB()->IssueCommand("Echo", &fine, nullptr, id, nullptr));
  ASSERT_TRUE(atA_.WaitForCalls(1));
  ASSERT_TRUE(tasks_.Run(&worker_, [] {}));
  std::vector<Call> calls = atA_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_STREQ(calls[0].arguments["Text"].ToCString(), "fine");
  EXPECT_EQ(atB_.CallCount(), 0u);
  manager_->LeaveExchange(other, HostA(), "A2", nullptr);
}

TEST_F(MessageExchangeTest, ADeletedServiceLeavesItsExchanges) {
  unsigned id = Connect();
  obsA_.Take();
  pairB_->b.Unbind();  // the host's service for B is deleted
  ASSERT_TRUE(tasks_.Run(&worker_, [] {}));
  std::vector<ExchangeEvent> e = obsA_.Take();
  EXPECT_EQ(Kinds(e), (std::vector<int>{2, 4}));
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e[0].jointName, "B");

  // A's command finds no partner: it stays pending until A's service ends, and
  // its handler is never called (ASan sees the deliverer freed).
  ASSERT_TRUE(PeerA()->IssueCommand("Echo", nullptr, &returnsA_, id, nullptr));
  EXPECT_EQ(PeerA()->GetPendingDeliveryCount(), 1u);
  ASSERT_TRUE(tasks_.Run(&worker_, [] {}));
  pairA_->a.Unbind();
  EXPECT_EQ(returnsA_.CallCount(), 0u);
  manager_->LeaveExchange(id, HostA(), "A", nullptr);
  EXPECT_FALSE(HasExchange(id));
}

TEST(MessageDelivererTest, AFailedWriteLeavesNothingPending) {
  QVCommandManager manager;
  manager.Init();
  qvtest::MapStreamHub hub;
  auto send = std::make_unique<qvtest::ScriptedStream>();
  send->SetWriteError(EPIPE);
  hub.Adopt(CT_COMMAND_SEND, std::move(send));
  hub.Adopt(CT_COMMAND_RECEIVE, std::make_unique<qvtest::ScriptedStream>());
  CommandServiceImp* service = nullptr;
  ASSERT_TRUE(manager.AddCommandService(&hub, &service));
  RecordingHandler returns;
  EXPECT_FALSE(service->IssueCommand("Echo", nullptr, &returns, 3, nullptr));
  EXPECT_FALSE(service->IssueCommand("Echo", nullptr, nullptr, 3, nullptr));
  EXPECT_EQ(service->GetPendingDeliveryCount(), 0u);
  EXPECT_EQ(returns.CallCount(), 0u);
  manager.RemoveCommandService(&hub);
}

TEST(MessageDelivererTest, PayloadsAreDecodedLenientlyButBounded) {
  QVCommandManager manager;
  manager.Init();
  CommandServiceImp service(&manager);
  const std::string text =
      cmdtest::CommandXml(CommandMsgTranslator::kCommand, "Ping", Map(), false);
  std::string encoded = talk_base::Base64::Encode(text);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  encoded.insert(4, " \n*");  // stray characters are skipped
  QVMessageDeliverer::Unwrapped out;
  ASSERT_TRUE(QVMessageDeliverer::Unwrap(&service, encoded, &out));
  EXPECT_EQ(out.name, "Ping");

  QVMessageDeliverer::Unwrapped none;
  EXPECT_FALSE(QVMessageDeliverer::Unwrap(&service, "!!!", &none));
  EXPECT_FALSE(QVMessageDeliverer::Unwrap(&service, talk_base::Base64::Encode("<no/>"), &none));
  std::string huge = encoded + std::string(QVMessageDeliverer::kMaxEncodedPayload, ' ');
  EXPECT_FALSE(QVMessageDeliverer::Unwrap(&service, huge, &none));
}

// A malformed "DeliverMessage" read from a real socket is answered with
// ErrorCode 5 (the peer asked for a return) and the connection stays usable.
struct Malformed {
  const char* what;
  Map arguments;
};

Map Args(std::initializer_list<std::pair<const char*, QVObj>> entries) {
  Map map;
  for (const auto& entry : entries) map[entry.first] = entry.second;
  return map;
}

class MalformedDeliveryTest : public ::testing::TestWithParam<int> {};

std::vector<Malformed> MalformedCases() {
  const QVObj id("peer1");
  const QVObj toService(static_cast<int32_t>(0));
  const QVObj toExchange(static_cast<int32_t>(1));
  return {
      {"no MsgID", Args({{"ReceiverType", toService}})},
      {"no ReceiverType", Args({{"MsgID", id}})},
      {"MsgID a number", Args({{"MsgID", QVObj(static_cast<int32_t>(7))},
                               {"ReceiverType", toService}})},
      {"ReceiverType text", Args({{"MsgID", id}, {"ReceiverType", QVObj("one")}})},
      {"ReceiverType a double", Args({{"MsgID", id}, {"ReceiverType", QVObj(1.5)}})},
      {"Payload a number",
       Args({{"MsgID", id}, {"ReceiverType", toService}, {"Payload", QVObj(1u)}})},
      {"ReceiverID text",
       Args({{"MsgID", id}, {"ReceiverType", toExchange}, {"ReceiverID", QVObj("x")}})},
      {"SenderID a float", Args({{"MsgID", id}, {"ReceiverType", toService},
                                 {"SenderID", QVObj(2.5f)}})},
      {"Payload not Base64 of a message",
       Args({{"MsgID", id}, {"ReceiverType", toService}, {"Payload", QVObj("%%%%")}})},
      {"Payload missing", Args({{"MsgID", id}, {"ReceiverType", toService}})},
  };
}

TEST_P(MalformedDeliveryTest, IsRefusedAndTheConnectionLives) {
  const Malformed bad = MalformedCases()[GetParam()];
  SCOPED_TRACE(bad.what);
  talk_base::Thread worker;
  ASSERT_TRUE(worker.Start());
  QVMessageExchangeManager exchanges;
  exchanges.SetThread(&worker);
  {
    EndpointPair peers;
    RecordingHandler ping;
    ASSERT_TRUE(peers.b.service->AddCommandHandler("Ping", &ping, true));
    // a's send socket carries raw frames to b; b answers on the same socket.
    ASSERT_TRUE(cmdtest::WriteRaw(peers.a.send, DeliverFrame(bad.arguments, true)));
    QVPacketHeader header;
    std::string body;
    ASSERT_TRUE(cmdtest::ReadFrame(peers.a.send, &header, &body));
    EXPECT_EQ(header.Type, PT_COMMAND_RETURN);
    std::string name;
    Map values;
    bool wanted = false;
    ASSERT_TRUE(peers.a.manager.GetTranslator()->Parse(CommandMsgTranslator::kReturn,
                                                       body.data(), static_cast<int>(body.size()),
                                                       name, values, wanted));
    EXPECT_EQ(ErrorCodeOf(values), kQVSError_Command_HandlerNotFound);
    // Still in step: an ordinary command gets through.
    ASSERT_TRUE(peers.a.service->IssueCommand("Ping", nullptr, nullptr, 0, nullptr));
    EXPECT_TRUE(ping.WaitForCalls(1));
  }
  worker.Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedDeliveryTest,
                         ::testing::Range(0, static_cast<int>(MalformedCases().size())));

}  // namespace
