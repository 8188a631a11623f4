// The exchange openings of a conference controller: the peer's "OpenExchange" and
// "OpenMsgDataExchange" with two host-mode controllers (joiners A and B) on the
// process's conference host, their refusals, the bound of their online waits, and
// the GUI's "QV_PBC_CMD_OpenExchange" and "QV_PBC_CMD_OpenMsgDataExchange", which
// ask the peer by a remote call.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Event.h"
#include "conference/CSExchangeEventHandler.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "core/QVObj.h"
#include "services/CommandService.h"
#include "services/CommandServiceImp.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVExchangeObserver.h"
#include "services/QVMessageExchangeManager.h"
#include "services/QVSError.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ConferenceServiceProbe.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/ScriptedPeer.h"
#include "support/conference/ThreadTasks.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"

namespace conference_exchanges_test {

using qvtest::ConferenceObserverRecorder;
using qvtest::ConferenceRig;
using qvtest::ConferenceServiceProbe;
using qvtest::ReturnRecorder;
using qvtest::ScriptedPeer;
using qvtest::ThreadTasks;

// A scripted answer carrying |values|.
ScriptedPeer::Reply ReplyWith(Map values) {
  ScriptedPeer::Reply reply;
  reply.values = std::move(values);
  return reply;
}

constexpr char kAdminPassword[] = "exchanges-pw-1";
constexpr char kJoinerA[] = "joiner-a";
constexpr char kJoinerB[] = "joiner-b";
constexpr int32_t kNoCode = 12345;

int32_t CodeOf(const Map& values) {
  auto it = values.find(kQVSErrorCodeKey);
  return it != values.end() && it->second.IsInteger() ? it->second.ToInt32() : kNoCode;
}

uint32_t IdOf(const Map& values, const char* key) {
  auto it = values.find(key);
  return it != values.end() && it->second.IsInteger() ? it->second.ToUInt32() : 0;
}

// Bounds short enough for a test that runs past them, long enough for a loaded
// machine to bring an exchange online well within them.
ConferenceTimings Short() {
  ConferenceTimings timings;
  timings.exchange_online_ms = 3000;
  timings.remote_call_ms = 3000;
  return timings;
}

class ExchangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->ResetForTesting();
    Map args;
    args["QV_PBC_CMD_Set_Host_RoleType"] = QVObj(int32_t{2});
    args["QV_PBC_CMD_Set_Host_Password"] = QVObj(kAdminPassword);
    host_->HandleUICommand("QV_PBC_CMD_Set_Host_RoleInfo", args, nullptr);
    observer_ = std::make_unique<ConferenceObserverRecorder>();
  }
  void TearDown() override {
    for (auto* rig : {&a_, &b_}) {
      if (rig->controller() == nullptr) continue;
      rig->Stop();
      EXPECT_TRUE(rig->WaitForExit());
      rig->Dispose();
    }
    // Every exchange opened was left by the end of its controllers.
    EXPECT_EQ(Exchanges(), 0u);
    observer_.reset();
    host_->ResetForTesting();
  }

  // Joiners A (role |roleA|) and B (role 1), both registered.
  void LaunchBoth(int roleA = 2) {
    Launch(a_, kJoinerA, roleA);
    Launch(b_, kJoinerB, 1);
  }
  void Launch(ConferenceRig& rig, const char* id, int role) {
    ConferenceRig::Options options = ConferenceRig::Hosting(id);
    const ConferenceTimings timings = Short();
    options.make = [timings] { return new ConferenceServiceProbe(timings); };
    ASSERT_TRUE(rig.Launch(options));
    ASSERT_TRUE(observer_->WaitFor(QVConferenceObserver::kJoinerJoined, id));
    Map attrs;
    attrs["RoleType"] = QVObj(int32_t{role});
    attrs["Password"] = QVObj(kAdminPassword);
    ScriptedPeer::Result set = rig.peer()->Issue("SetAttributes", attrs);
    ASSERT_TRUE(set.returned);
    ASSERT_EQ(CodeOf(set.values), 0);
  }
  static Map Open(std::vector<std::string> joiners, int count = -1) {
    Map args;
    args["ExchangeType"] = QVObj(uint32_t{0});
    args["JoinerCount"] = QVObj(uint32_t(count < 0 ? joiners.size() : count));
    for (size_t i = 0; i < joiners.size(); ++i) {
      args["JoinerID_" + std::to_string(i)] = QVObj(joiners[i]);
    }
    return args;
  }
  static ConferenceServiceProbe* Probe(ConferenceRig& rig) {
    return static_cast<ConferenceServiceProbe*>(rig.controller());
  }
  // Both managers' exchanges, counted on their worker.
  size_t Exchanges() {
    size_t count = 99;
    EXPECT_TRUE(tasks_.Run(host_->GetExchangeThread(), [&] {
      count = GetMessageExchangeManager()->ExchangeCount() +
              GetDataExchangeManager()->ExchangeCount();
    }));
    return count;
  }
  std::vector<uint32_t> JoinedOf(ConferenceRig& rig, bool data) {
    std::vector<uint32_t> ids;
    EXPECT_TRUE(tasks_.Run(rig.controller()->GetThread(), [&] {
      ids = data ? Probe(rig)->DataExchanges() : Probe(rig)->MessageExchanges();
    }));
    return ids;
  }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
  std::unique_ptr<ConferenceObserverRecorder> observer_;
  ThreadTasks tasks_;
  ConferenceRig a_;
  ConferenceRig b_;
};

// The administrator A opens a message and a data exchange with B: both ids come
// back, both controllers hold both, and a command A's peer issues in the message
// exchange reaches B's peer.
TEST_F(ExchangesTest, TheAdministratorOpensExchangesWithAnotherJoiner) {
  ASSERT_NO_FATAL_FAILURE(LaunchBoth());
  b_.peer()->Script("QV_Test_Relayed", ScriptedPeer::Reply{});

  ScriptedPeer::Result opened = a_.peer()->Issue("OpenMsgDataExchange", Open({kJoinerB}));
  ASSERT_TRUE(opened.returned);
  ASSERT_EQ(CodeOf(opened.values), 0);
  const uint32_t msgId = IdOf(opened.values, "MsgExchangeID");
  const uint32_t dataId = IdOf(opened.values, "DataExchangeID");
  ASSERT_NE(msgId, 0u);
  ASSERT_NE(dataId, 0u);
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    return JoinedOf(a_, false) == std::vector<uint32_t>{msgId} &&
           JoinedOf(a_, true) == std::vector<uint32_t>{dataId};
  }));
  EXPECT_EQ(JoinedOf(b_, false), std::vector<uint32_t>{msgId});
  EXPECT_EQ(JoinedOf(b_, true), std::vector<uint32_t>{dataId});

  Map ping;
  ping["Note"] = QVObj("through the exchange");
  ASSERT_TRUE(a_.peer()->commands()->IssueCommand("QV_Test_Relayed", &ping, nullptr, msgId,
                                                  nullptr));
  ASSERT_TRUE(b_.peer()->WaitFor("QV_Test_Relayed"));
  EXPECT_EQ(b_.peer()->ReceivedOf("QV_Test_Relayed")[0].arguments["Note"].ToString(),
            "through the exchange");

  // A message exchange alone.
  ScriptedPeer::Result single = a_.peer()->Issue("OpenExchange", Open({kJoinerB}));
  ASSERT_TRUE(single.returned);
  EXPECT_EQ(CodeOf(single.values), 0);
  const uint32_t singleId = IdOf(single.values, "ExchangeID");
  EXPECT_NE(singleId, 0u);
  EXPECT_NE(singleId, msgId);
  ASSERT_TRUE(qvtest::WaitUntil(
      [&] { return JoinedOf(a_, false) == std::vector<uint32_t>{msgId, singleId}; }));
  EXPECT_EQ(Exchanges(), 3u);
}

struct RefusalCase {
  const char* label;
  const char* command;
  Map args;
  bool fromB;  // asked by B's peer (role 1)
  // Refused only once the exchange was asked for; every other case is refused
  // before that, at once, without waiting for the online bound.
  bool asked = false;
};

// Refused: -1, and nothing is left in the managers or the controllers.
TEST_F(ExchangesTest, RefusedOpeningsLeaveNothing) {
  Map noType = Open({kJoinerB});
  noType.erase("ExchangeType");
  Map textCount = Open({kJoinerB});
  textCount["JoinerCount"] = QVObj("1");
  std::vector<std::string> many(65, kJoinerB);
  const RefusalCase cases[] = {
      {"JoinerCount 0", "OpenMsgDataExchange", Open({}), false},
      {"JoinerCount 65", "OpenMsgDataExchange", Open(many), false},
      {"JoinerCount 1<<31", "OpenExchange", Open({kJoinerB}, 1 << 30), false},
      {"a missing key", "OpenExchange", Open({kJoinerB}, 2), false},
      {"an unregistered id", "OpenMsgDataExchange", Open({kJoinerB, "ghost"}), false, true},
      {"the requester's own id", "OpenExchange", Open({kJoinerA}), false},
      {"an empty id", "OpenExchange", Open({""}), false},
      {"no ExchangeType", "OpenExchange", noType, false},
      {"JoinerCount as text", "OpenExchange", textCount, false},
      {"a requester of role 1", "OpenMsgDataExchange", Open({kJoinerA}), true},
      {"a requester of role 1, message only", "OpenExchange", Open({kJoinerA}), true},
  };
  ASSERT_NO_FATAL_FAILURE(LaunchBoth());
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    ConferenceRig& from = c.fromB ? b_ : a_;
    qvtest::LogCapture log(talk_base::LS_INFO, true);
    qvtest::Stopwatch watch;
    ScriptedPeer::Result result = from.peer()->Issue(c.command, c.args);
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(CodeOf(result.values), -1);
    EXPECT_EQ(Exchanges(), 0u);
    if (!c.asked) {
      EXPECT_FALSE(log.Contains("not online within"));
      EXPECT_LT(watch.ElapsedMs(), Short().exchange_online_ms);
    }
  }
  for (ConferenceRig* rig : {&a_, &b_}) {
    EXPECT_TRUE(JoinedOf(*rig, false).empty());
    EXPECT_TRUE(JoinedOf(*rig, true).empty());
  }
}

// B's controller held busy past the bound: A's opening answers -1 at the bound (the
// delivery thread is free again: a later command is answered) and leaves its
// exchange; B's late join finds nothing.
TEST_F(ExchangesTest, AJoinerThatDoesNotJoinInTimeIsABoundedRefusal) {
  ASSERT_NO_FATAL_FAILURE(LaunchBoth());
  talk_base::Event release(true, false);
  tasks_.Post(b_.controller()->GetThread(), [&] { release.Wait(4 * qvtest::kLongWaitMs); });
  ScriptedPeer::Result result = a_.peer()->Issue("OpenMsgDataExchange", Open({kJoinerB}));
  ASSERT_TRUE(result.returned);
  EXPECT_EQ(CodeOf(result.values), -1);
  EXPECT_EQ(Exchanges(), 0u);
  release.Set();
  ASSERT_TRUE(tasks_.Flush(b_.controller()->GetThread()));
  EXPECT_TRUE(JoinedOf(b_, false).empty());
  EXPECT_TRUE(JoinedOf(a_, false).empty());
  EXPECT_EQ(Exchanges(), 0u);
  // And the next opening, B joining in time, succeeds.
  ScriptedPeer::Result next = a_.peer()->Issue("OpenExchange", Open({kJoinerB}));
  ASSERT_TRUE(next.returned);
  EXPECT_EQ(CodeOf(next.values), 0);
}

// An exchange that came online after its wait gave up does not end the next wait:
// arming clears the online event.
TEST(ExchangeEventHandlerTest, ALateOnlineDoesNotEndTheNextWait) {
  PBCConferenceService controller;
  CSExchangeEventHandler handler(&controller, false);
  handler.Arm(5);
  EXPECT_FALSE(handler.WaitOnline(0));
  // Another exchange's online sets nothing.
  handler.OnExchangeEvent(6, QVExchangeObserver::kEventComplete, nullptr);
  EXPECT_FALSE(handler.WaitOnline(0));
  // Exchange 5 comes online after its wait gave up ...
  handler.OnExchangeEvent(5, QVExchangeObserver::kEventComplete, nullptr);
  // ... and the next wait, for 7, must not take it for its own.
  handler.Arm(7);
  EXPECT_FALSE(handler.WaitOnline(0));
  handler.OnExchangeEvent(7, QVExchangeObserver::kEventComplete, nullptr);
  EXPECT_TRUE(handler.WaitOnline(0));
}

struct GuiCase {
  const char* label;
  const char* command;
  const char* peerCommand;
  ScriptedPeer::Reply reply;
  Map expected;
};

Map Values(std::initializer_list<std::pair<const char*, QVObj>> values) {
  Map out;
  for (const auto& [key, value] : values) out[key] = value;
  return out;
}

// The GUI's openings ask the peer and answer what it said: "OpenExchange" its
// code, "OpenMsgDataExchange" its whole return; a silent peer -6 at the bound.
TEST_F(ExchangesTest, GuiOpeningsAnswerThePeersReturn) {
  ScriptedPeer::Reply silent;
  silent.silent = true;
  const GuiCase cases[] = {
      {"message exchange", "QV_PBC_CMD_OpenExchange", "OpenExchange",
       ReplyWith(Values({{"ErrorCode", QVObj(int32_t{0})}, {"ExchangeID", QVObj(uint32_t{7})}})),
       Values({{"ErrorCode", QVObj(int32_t{0})}})},
      {"both exchanges", "QV_PBC_CMD_OpenMsgDataExchange", "OpenMsgDataExchange",
       ReplyWith(Values({{"ErrorCode", QVObj(int32_t{0})},
                                   {"MsgExchangeID", QVObj(uint32_t{3})},
                                   {"DataExchangeID", QVObj(uint32_t{4})}})),
       Values({{"ErrorCode", QVObj(int32_t{0})},
               {"MsgExchangeID", QVObj(uint32_t{3})},
               {"DataExchangeID", QVObj(uint32_t{4})}})},
      {"refused", "QV_PBC_CMD_OpenMsgDataExchange", "OpenMsgDataExchange",
       ScriptedPeer::Reply::Error(-1), Values({{"ErrorCode", QVObj(int32_t{-1})}})},
      {"silent", "QV_PBC_CMD_OpenExchange", "OpenExchange", silent,
       Values({{"ErrorCode", QVObj(int32_t{-6})}})},
  };
  for (const GuiCase& c : cases) {
    SCOPED_TRACE(c.label);
    ConferenceRig rig;
    ConferenceRig::Options options;
    options.host_mode = false;
    const ConferenceTimings timings = Short();
    options.make = [timings] { return new ConferenceServiceProbe(timings); };
    ASSERT_TRUE(rig.Launch(options));
    rig.peer()->Script(c.peerCommand, c.reply);
    ReturnRecorder returns;
    Map args = Open({kJoinerB});
    ASSERT_TRUE(rig.controller()->Command(c.command, args, &returns));
    ASSERT_TRUE(returns.WaitFor(1, 3 * qvtest::kLongWaitMs));
    const auto answered = returns.Returns();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].name, std::string(c.command) + "Return");
    EXPECT_EQ(answered[0].values.size(), c.expected.size());
    for (const auto& [key, value] : c.expected) {
      auto it = answered[0].values.find(key);
      ASSERT_NE(it, answered[0].values.end()) << key;
      EXPECT_EQ(it->second.ToInt64(), value.ToInt64()) << key;
    }
    // The peer got the joiner list as given.
    ASSERT_TRUE(rig.peer()->WaitFor(c.peerCommand));
    EXPECT_EQ(rig.peer()->ReceivedOf(c.peerCommand)[0].arguments["JoinerID_0"].ToString(), kJoinerB);
    rig.Stop();
    ASSERT_TRUE(rig.WaitForExit());
    rig.Dispose();
  }
}

}  // namespace conference_exchanges_test
