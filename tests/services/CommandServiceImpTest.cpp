#include "services/CommandServiceImp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/Event.h"
#include "services/CommandExecutor.h"
#include "services/QVSError.h"
#include "support/kit/ScriptedStream.h"
#include "services/CommandTestPeers.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketType.h"

namespace {

using cmdtest::Call;
using cmdtest::EndpointPair;
using cmdtest::ErrorCodeOf;
using cmdtest::RecordingHandler;

// Expects one return at |handler| and gives it back.
Call OnlyCall(RecordingHandler& handler) {
  EXPECT_TRUE(handler.WaitForCalls(1));
  auto calls = handler.Calls();
  EXPECT_EQ(calls.size(), 1u);
  return calls.empty() ? Call() : calls[0];
}

TEST(CommandServiceImpTest, AsynchronousCommandReturnsToTheIssuersHandler) {
  EndpointPair peers;
  RecordingHandler ping;
  ping.action = [](const std::string&, Map* args, Map* returns) {
    (*returns)["Sum"] = QVObj(static_cast<int32_t>((*args)["X"].ToInt32() + 1));
    (*returns)["Text"] = QVObj("pong");
  };
  ASSERT_TRUE(peers.b.service->AddCommandHandler("Ping", &ping, true));

  RecordingHandler result;
  Map args;
  args["X"] = QVObj(static_cast<int32_t>(41));
  CommandExecutor* executor = nullptr;
  ASSERT_TRUE(peers.a.service->IssueCommand("Ping", &args, &result, 0, &executor));
  EXPECT_NE(executor, nullptr);

  Call ret = OnlyCall(result);
  EXPECT_EQ(ret.name, "Ping");  // the issued name, not the event name
  EXPECT_FALSE(ret.had_returns);
  EXPECT_EQ(ret.arguments["Sum"].ToInt32(), 42);
  EXPECT_STREQ(ret.arguments["Text"].ToCString(), "pong");
  EXPECT_EQ(ErrorCodeOf(ret.arguments), 0);

  // The peer's local handler saw the event name; local handlers get no
  // "FromCMDService".
  Call seen = OnlyCall(ping);
  EXPECT_TRUE(seen.had_returns);
  EXPECT_EQ(seen.arguments.count("FromCMDService"), 0u);
  const std::string eventName = seen.arguments["EventCallName"].ToCString();
  EXPECT_EQ(eventName, args["EventCallName"].ToCString());
}

TEST(CommandServiceImpTest, EventCallNamesCountUpAndAreEmptyWithoutAReturnHandler) {
  EndpointPair peers;
  RecordingHandler ping;
  peers.b.service->AddCommandHandler("Ping", &ping, true);
  RecordingHandler result;
  Map first, second, third;
  ASSERT_TRUE(peers.a.service->IssueCommand("Ping", &first, &result, 0, nullptr));
  ASSERT_TRUE(peers.a.service->IssueCommand("Ping", &second, &result, 0, nullptr));
  CommandExecutor* none = reinterpret_cast<CommandExecutor*>(1);
  ASSERT_TRUE(peers.a.service->IssueCommand("Ping", &third, nullptr, 0, &none));
  EXPECT_EQ(none, nullptr);  // a finished executor is never handed out

  const std::string a = first["EventCallName"].ToCString();
  const std::string b = second["EventCallName"].ToCString();
  ASSERT_EQ(a.rfind("_", 0), 0u);
  ASSERT_NE(a.find("_E_Ping"), std::string::npos);
  const int n = std::stoi(a.substr(1));
  EXPECT_EQ(b, "_" + std::to_string(n + 1) + "_E_Ping");
  EXPECT_EQ(third["EventCallName"].GetType(), OT_STR);
  EXPECT_STREQ(third["EventCallName"].ToCString(), "");
  EXPECT_TRUE(result.WaitForCalls(2));
  EXPECT_TRUE(ping.WaitForCalls(3));
  auto calls = ping.Calls();
  EXPECT_EQ(calls[0].arguments["EventCallName"].ToString(), a);
  EXPECT_EQ(calls[2].arguments["EventCallName"].ToString(), "");
}

TEST(CommandServiceImpTest, CommandTooLongForAPacketIsRefused) {
  EndpointPair peers;
  RecordingHandler ping;
  peers.b.service->AddCommandHandler("Ping", &ping, true);
  RecordingHandler result;
  Map big;
  big["Blob"] = QVObj(std::string(QVPacketHeader::kMaxPayloadLength + 1, 'y'));
  CommandExecutor* executor = nullptr;
  EXPECT_FALSE(peers.a.service->IssueCommand("Ping", &big, &result, 0, &executor));
  EXPECT_EQ(executor, nullptr);
  // Nothing reached the stream: the next command arrives intact.
  Map small;
  ASSERT_TRUE(peers.a.service->IssueCommand("Ping", &small, &result, 0, nullptr));
  ASSERT_TRUE(result.WaitForCalls(1));
  EXPECT_EQ(ping.CallCount(), 1u);
}

TEST(CommandServiceImpTest, NoHandlerAnswersErrorCodeFive) {
  EndpointPair peers;
  RecordingHandler result;
  Map args;
  ASSERT_TRUE(peers.a.service->IssueCommand("Nobody", &args, &result, 0, nullptr));
  Call ret = OnlyCall(result);
  EXPECT_EQ(ret.name, "Nobody");
  EXPECT_EQ(ErrorCodeOf(ret.arguments), kQVSError_Command_HandlerNotFound);
}

TEST(CommandServiceImpTest, LocalHandlerAddedLastWinsAndGlobalHandlersSeeTheService) {
  EndpointPair peers;
  RecordingHandler first, second, global1, global2;
  peers.b.service->AddCommandHandler("Local", &first, true);
  peers.b.service->AddCommandHandler("Local", &second, true);
  peers.b.service->AddCommandHandler("Global", &global1, false);
  peers.b.manager.AddCommandHandler("Global", &global2);
  RecordingHandler result;
  Map args1, args2;
  ASSERT_TRUE(peers.a.service->IssueCommand("Local", &args1, &result, 0, nullptr));
  ASSERT_TRUE(peers.a.service->IssueCommand("Global", &args2, &result, 0, nullptr));
  ASSERT_TRUE(result.WaitForCalls(2));

  EXPECT_EQ(first.CallCount(), 0u);
  ASSERT_EQ(second.CallCount(), 1u);
  EXPECT_EQ(second.Calls()[0].arguments.count("FromCMDService"), 0u);
  EXPECT_EQ(global1.CallCount(), 0u);
  ASSERT_EQ(global2.CallCount(), 1u);
  Map seen = global2.Calls()[0].arguments;
  EXPECT_EQ(seen["FromCMDService"].ToPointer(), peers.b.service);

  // Removing the winner lets the earlier one answer.
  peers.b.service->RemoveCommandHandler("Local", &second, true);
  ASSERT_TRUE(peers.a.service->IssueCommand("Local", &args1, &result, 0, nullptr));
  EXPECT_TRUE(first.WaitForCalls(1));
  EXPECT_TRUE(result.WaitForCalls(3));
}

TEST(CommandServiceImpTest, ConcurrentWritersNeverInterleaveMessages) {
  EndpointPair peers;
  RecordingHandler sink;
  peers.b.manager.AddCommandHandler("Bulk", &sink);
  constexpr int kThreads = 6;
  constexpr int kPerThread = 20;
  const std::string blob(12000, 'x');  // each message spans many socket writes
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Map args;
        args["Blob"] = QVObj(blob);
        args["Id"] = QVObj(static_cast<int32_t>(t * 1000 + i));
        if (!peers.a.service->IssueCommand("Bulk", &args, nullptr, 0, nullptr)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(sink.WaitForCalls(kThreads * kPerThread));
  std::set<int32_t> ids;
  for (auto& call : sink.Calls()) {
    EXPECT_EQ(call.arguments["Blob"].ToString().size(), blob.size());
    ids.insert(call.arguments["Id"].ToInt32());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(CommandServiceImpTest, ClosedChannelReportsToErrorObservers) {
  EndpointPair peers;
  RecordingHandler observer;
  EXPECT_TRUE(peers.a.service->AddErrorObserver(&observer));
  EXPECT_FALSE(peers.a.service->AddErrorObserver(&observer));
  peers.b.send->Close();  // the far end of a's receive channel
  ASSERT_TRUE(observer.WaitForErrors(1));
  EXPECT_EQ(observer.Errors()[0], std::make_pair(std::string(), -1000));
}

// Raw messages into b's receive channel, written by a's send end.
class CommandReceiverInputTest : public ::testing::Test {
 protected:
  void SetUp() override { peers.b.manager.AddCommandHandler("Next", &next); }
  void SendNext(int32_t id) {
    Map values;
    values["Id"] = QVObj(id);
    ASSERT_TRUE(cmdtest::WriteRaw(
        peers.a.send, cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, "Next", values, false))));
  }
  EndpointPair peers;
  RecordingHandler next;
};

TEST_F(CommandReceiverInputTest, UnknownTypeHasItsPayloadDropped) {
  // Payloads that are whole "Next" commands: left in the stream, each would be read
  // as a header and run.
  Map values;
  values["Id"] = QVObj(static_cast<int32_t>(666));
  const std::string hidden =
      cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, "Next", values, false));
  ASSERT_TRUE(cmdtest::WriteRaw(peers.a.send, cmdtest::Frame(PT_DATA, hidden)));
  ASSERT_TRUE(cmdtest::WriteRaw(peers.a.send, cmdtest::Frame(PT_COMMAND_RETURN, hidden)));
  SendNext(7);
  // Messages run in order: once 7 is in, anything read from the payloads would be too.
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    for (auto& call : next.Calls()) {
      if (call.arguments["Id"].ToInt32() == 7) return true;
    }
    return false;
  }));
  auto calls = next.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments["Id"].ToInt32(), 7);
}

TEST_F(CommandReceiverInputTest, UnparsableCommandIsDroppedAndTheNextIsRead) {
  ASSERT_TRUE(cmdtest::WriteRaw(peers.a.send, cmdtest::Frame(PT_COMMAND, "<QVMsg><Command")));
  ASSERT_TRUE(cmdtest::WriteRaw(peers.a.send, cmdtest::Frame(PT_COMMAND, "")));
  SendNext(8);
  ASSERT_TRUE(next.WaitForCalls(1));
  EXPECT_EQ(next.Calls()[0].arguments["Id"].ToInt32(), 8);
}

TEST_F(CommandReceiverInputTest, WrongKindArgumentsNeverThrowOutOfTheReceiver) {
  // An asynchronous command wanting a return whose EventCallName is a number.
  Map values;
  values["EventCallName"] = QVObj(static_cast<int32_t>(3));
  ASSERT_TRUE(cmdtest::WriteRaw(
      peers.a.send,
      cmdtest::Frame(PT_COMMAND_ASYNC, cmdtest::CommandXml(0, "Next", values, true))));
  // A handler that reads a number as text throws NumBaseException.
  RecordingHandler picky;
  picky.action = [](const std::string&, Map* args, Map*) { (void)(*args)["Id"].ToCString(); };
  peers.b.manager.AddCommandHandler("Picky", &picky);
  Map id;
  id["Id"] = QVObj(static_cast<int32_t>(1));
  ASSERT_TRUE(cmdtest::WriteRaw(
      peers.a.send, cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, "Picky", id, true))));
  SendNext(9);
  ASSERT_TRUE(next.WaitForCalls(2));
  EXPECT_EQ(next.Calls()[1].arguments["Id"].ToInt32(), 9);
  // Neither dropped message was answered.
  QVPacketHeader header;
  std::string body;
  // The receiver runs messages in order, so any answer would be there already.
  EXPECT_FALSE(cmdtest::ReadFrame(peers.a.receive, &header, &body, 1));
}

TEST_F(CommandReceiverInputTest, CommandReturnGoesBackOnTheChannelItCameFrom) {
  RecordingHandler echo;
  echo.action = [](const std::string&, Map*, Map* returns) {
    (*returns)["Ok"] = QVObj(true);
  };
  peers.b.manager.AddCommandHandler("Echo", &echo);
  Map job;
  job["EventCallName"] = QVObj("");  // a job without it is dropped
  ASSERT_TRUE(cmdtest::WriteRaw(
      peers.a.send, cmdtest::Frame(PT_JOB, cmdtest::CommandXml(0, "Echo", job, true))));
  // PT_COMMAND_RETURN comes back on b's receive stream, i.e. to a's send end.
  QVPacketHeader header;
  std::string body;
  ASSERT_TRUE(cmdtest::ReadFrame(peers.a.send, &header, &body));
  EXPECT_EQ(header.Type, PT_COMMAND_RETURN);
  EXPECT_EQ(header.Version, QVPacketHeader::kAnswerVersion);
  XMLCommandMsgTranslator translator;
  std::string name;
  Map values;
  bool wanted = true;
  ASSERT_TRUE(translator.Parse(CommandMsgTranslator::kReturn, body.data(),
                               static_cast<int>(body.size()), name, values, wanted));
  EXPECT_EQ(name, "Echo");
  EXPECT_TRUE(values["Ok"].ToBool());
}

// Cut-off input through a scripted receive stream: no crash, no dispatch, and
// later read events are still served.
TEST(CommandReceiverScriptedTest, TruncatedMessagesAreDropped) {
  QVCommandManager manager;
  manager.Init();
  qvtest::MapStreamHub hub;
  auto* receive = static_cast<qvtest::ScriptedStream*>(
      hub.Adopt(CT_COMMAND_RECEIVE, std::make_unique<qvtest::ScriptedStream>()));
  hub.Adopt(CT_COMMAND_SEND, std::make_unique<qvtest::ScriptedStream>());
  CommandServiceImp* service = nullptr;
  ASSERT_TRUE(manager.AddCommandService(&hub, &service));
  RecordingHandler handler;
  manager.AddCommandHandler("Next", &handler);

  const std::string good = cmdtest::Frame(PT_COMMAND, cmdtest::CommandXml(0, "Next", Map(), false));
  // A header cut short, then a payload cut short.
  receive->PushData(good.substr(0, 3));
  receive->PushBlock();
  receive->EmitEvent(talk_base::SE_READ);
  receive->PushData(good.substr(0, good.size() - 5));
  receive->PushBlock();
  receive->EmitEvent(talk_base::SE_READ);
  // An event with nothing to read, and a read error.
  receive->PushBlock();
  receive->EmitEvent(talk_base::SE_READ);
  EXPECT_EQ(handler.CallCount(), 0u);
  receive->PushData(good, 2);  // short reads
  receive->EmitEvent(talk_base::SE_READ);
  EXPECT_EQ(handler.CallCount(), 1u);
  manager.RemoveCommandService(&hub);
}

TEST(CommandServiceImpFailureTest, FailedSendWithReturnHandlerFreesTheExecutor) {
  QVCommandManager manager;
  manager.Init();
  qvtest::MapStreamHub hub;
  auto* receive = static_cast<qvtest::ScriptedStream*>(
      hub.Adopt(CT_COMMAND_RECEIVE, std::make_unique<qvtest::ScriptedStream>()));
  auto* send = static_cast<qvtest::ScriptedStream*>(
      hub.Adopt(CT_COMMAND_SEND, std::make_unique<qvtest::ScriptedStream>()));
  CommandServiceImp* service = nullptr;
  ASSERT_TRUE(manager.AddCommandService(&hub, &service));
  send->SetWriteError(32);

  RecordingHandler result;
  Map args;
  CommandExecutor* executor = reinterpret_cast<CommandExecutor*>(1);
  EXPECT_FALSE(service->IssueCommand("Ping", &args, &result, 0, &executor));
  EXPECT_EQ(executor, nullptr);
  const std::string eventName = args["EventCallName"].ToCString();
  ASSERT_FALSE(eventName.empty());

  // A return under that event name finds no waiting executor: it reaches the
  // global handlers, and the issuer's handler is never called.
  RecordingHandler global;
  manager.AddCommandHandler(eventName, &global);
  receive->PushData(
      cmdtest::Frame(PT_ASYNC_RETURN, cmdtest::CommandXml(0, eventName, Map(), false)));
  receive->EmitEvent(talk_base::SE_READ);
  EXPECT_EQ(global.CallCount(), 1u);
  EXPECT_EQ(result.CallCount(), 0u);
  manager.RemoveCommandService(&hub);
}

TEST(CommandServiceImpLifeTest, ReleaseExecutorWaitsForARunningReturnHandler) {
  EndpointPair peers;
  RecordingHandler ping;
  peers.b.service->AddCommandHandler("Ping", &ping, true);
  talk_base::Event entered(true, false), go(true, false);
  std::atomic<bool> handlerDone{false};
  RecordingHandler result;
  result.action = [&](const std::string&, Map*, Map*) {
    entered.Set();
    go.Wait(qvtest::kLongWaitMs);
    handlerDone = true;
  };
  Map args;
  CommandExecutor* executor = nullptr;
  ASSERT_TRUE(peers.a.service->IssueCommand("Ping", &args, &result, 0, &executor));
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  std::atomic<bool> sawDone{false};
  std::thread releaser([&] {
    peers.a.service->ReleaseExecutor(executor);
    sawDone = handlerDone.load();
  });
  go.Set();
  releaser.join();
  EXPECT_TRUE(sawDone.load());
  EXPECT_EQ(result.CallCount(), 1u);
}

TEST(CommandServiceImpLifeTest, ReleasedExecutorNeverCallsItsHandler) {
  EndpointPair peers;
  talk_base::Event entered(true, false), go(true, false);
  RecordingHandler slow;
  slow.action = [&](const std::string&, Map*, Map*) {
    entered.Set();
    go.Wait(qvtest::kLongWaitMs);
  };
  peers.b.service->AddCommandHandler("Slow", &slow, true);
  RecordingHandler result;
  Map args;
  CommandExecutor* executor = nullptr;
  ASSERT_TRUE(peers.a.service->IssueCommand("Slow", &args, &result, 0, &executor));
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  peers.a.service->ReleaseExecutor(executor);
  go.Set();
  // The return arrives and finds no executor; a second command proves it was read.
  RecordingHandler second;
  peers.b.service->AddCommandHandler("Quick", &second, true);
  ASSERT_TRUE(peers.a.service->IssueCommand("Quick", &args, &second, 0, nullptr));
  ASSERT_TRUE(second.WaitForCalls(2));
  EXPECT_EQ(result.CallCount(), 0u);
}

// Unbinding a side while its receiver runs a handler: within the wait limit the
// unbind waits; past it, the service (with its executors) is deleted once the
// handler ends.
class UnbindWhileHandlerRunsTest : public ::testing::TestWithParam<int> {};

// The issuing side: the receiver is handing a return to the executor's handler. The
// receiver stops before the executors go, so the executor is never deleted under
// its own running handler.
TEST_P(UnbindWhileHandlerRunsTest, IssuingSideNeverDeletesAnExecutorUnderItsReturn) {
  EndpointPair peers(GetParam());
  RecordingHandler ping;
  peers.b.service->AddCommandHandler("Ping", &ping, true);
  talk_base::Event entered(true, false), go(true, false);
  RecordingHandler result;
  result.action = [&](const std::string&, Map*, Map*) {
    entered.Set();
    go.Wait(qvtest::kLongWaitMs);
  };
  Map args;
  ASSERT_TRUE(peers.a.service->IssueCommand("Ping", &args, &result, 0, nullptr));
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  talk_base::Event unbound(true, false);
  std::thread remover([&] {
    peers.a.Unbind();
    unbound.Set();
  });
  if (GetParam() < 1000) {
    // Past the short limit the unbind returns while the return is handed over.
    EXPECT_TRUE(unbound.Wait(qvtest::kLongWaitMs));
  } else {
    // Within the limit it waits for the handler.
    EXPECT_FALSE(unbound.Wait(200));
  }
  go.Set();
  remover.join();
  EXPECT_TRUE(result.WaitForCalls(1));
}

// The answering side: the receiver runs the peer's command; the service stays
// usable inside the handler.
TEST_P(UnbindWhileHandlerRunsTest, AnsweringSideNeverDeletesUnderARunningHandler) {
  EndpointPair peers(GetParam());
  talk_base::Event entered(true, false), go(true, false);
  RecordingHandler slow;
  CommandServiceImp* serviceB = peers.b.service;
  slow.action = [&](const std::string&, Map* args, Map* returns) {
    entered.Set();
    go.Wait(qvtest::kLongWaitMs);
    // The service is still alive here: its tables can be used.
    serviceB->AddCommandHandler("Late", nullptr, true);
    (*returns)["Done"] = QVObj(true);
    (void)args;
  };
  peers.b.manager.AddCommandHandler("Slow", &slow);
  // The issuer's executor waits on a's service; b's global handler blocks.
  RecordingHandler result;
  Map args;
  ASSERT_TRUE(peers.a.service->IssueCommand("Slow", &args, &result, 0, nullptr));
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  std::thread remover([&] { peers.b.Unbind(); });
  if (GetParam() < 1000) {
    remover.join();  // past the short limit: returns while the handler runs
    go.Set();
  } else {
    go.Set();
    remover.join();
  }
  EXPECT_TRUE(slow.WaitForCalls(1));
  // Unbinding a's side deletes its waiting executor without calling the handler,
  // or the return arrived first; either way nothing crashes.
  peers.a.Unbind();
  EXPECT_LE(result.CallCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(WaitLimits, UnbindWhileHandlerRunsTest, ::testing::Values(50, 10000));

}  // namespace
