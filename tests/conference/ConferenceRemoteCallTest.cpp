// The conference controller's own peer commands (each waits for its return in a
// slot of its own, bounded), the peer's and the GUI's "SetAttributes", the GUI
// commands, the transaction alarm and the client's authentication hooks.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Thread.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/CSTransactionAlarm.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "core/QVScheduleEventHandler.h"
#include "core/QVScheduler.h"
#include "core/SchedulerContext.h"
#include "domain/BelongingsRecord.h"
#include "player/QVFeatureTypes.h"
#include "services/QVSError.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ConferenceServiceProbe.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/ThreadTasks.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"

namespace conference_remote_call_test {

using qvtest::ConferenceObserverRecorder;
using qvtest::ConferenceRig;
using qvtest::ConferenceServiceProbe;
using qvtest::LogCapture;
using qvtest::ReturnRecorder;
using qvtest::ScriptedPeer;
using qvtest::ThreadTasks;

// The intake cases search the log for this text, so it has to stay a string that no ordinary log
// line contains.
constexpr char kSetPassword[] = "set-pw-4711";
// Other delays are derived from this bound: the late reply comes after twice its length (600 ms),
// the nested call may wait ten times as long (3000 ms) and the timer fires after a quarter (75
// ms). Changing it moves them all together.
constexpr int kShortBoundMs = 300;

// A missing code, or one that is not an integer, reads as 12345. None of the expected codes (0,
// -1, -2, -6) equals it, so a malformed answer fails the comparison and cannot pass for success.
int32_t CodeOf(const Map& values) {
  auto it = values.find(kQVSErrorCodeKey);
  return it != values.end() && it->second.IsInteger() ? it->second.ToInt32() : 12345;
}

// -1: absent; else the bool.
int FirstAuthOf(const Map& values) {
  auto it = values.find("FirstAuth");
  // 0 means present but false, which is not the same as absent: a granted claim replies with
  // false, while a refused one carries no such entry.
  return it == values.end() ? -1 : (it->second.ToBool() ? 1 : 0);
}

// Only the wait for a peer's return is shortened, to 300 ms; the other timings keep their
// defaults.
ConferenceTimings ShortTimings() {
  ConferenceTimings timings;
  timings.remote_call_ms = kShortBoundMs;
  return timings;
}

// Makes the rig build a ConferenceServiceProbe, whose Call the tests use directly. The timings are
// captured by value because the rig runs the factory later, when the default argument's temporary
// is long gone.
ConferenceRig::Options Probed(ConferenceRig::Options options,
                              const ConferenceTimings& timings = ShortTimings()) {
  options.make = [timings] { return new ConferenceServiceProbe(timings); };
  return options;
}

// Options for the side that is not the host: its controller enters no joiner in the host, which
// the intake test checks.
ConferenceRig::Options Outgoing() {
  ConferenceRig::Options options;
  options.host_mode = false;
  return options;
}

// The smallest valid return, an error code and nothing else. FirstAuthReply and the isolation
// tests add their own entries to it.
ScriptedPeer::Reply Answer(int32_t code) {
  ScriptedPeer::Reply reply;
  reply.values[kQVSErrorCodeKey] = QVObj(code);
  return reply;
}

// The host is a single object reached through GetInstance, so its administrator flag, password and
// joiners would carry over from one test to the next. It is reset on both sides of each test.
class RemoteCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What an earlier test left goes first; the role and password set below are then the host
    // settings this test starts from.
    host_->ResetForTesting();
    Map args;
    args["QV_PBC_CMD_Set_Host_RoleType"] = QVObj(int32_t{2});
    args["QV_PBC_CMD_Set_Host_Password"] = QVObj(kSetPassword);
    host_->HandleUICommand("QV_PBC_CMD_Set_Host_RoleInfo", args, nullptr);
  }
  void TearDown() override { host_->ResetForTesting(); }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
};

// ---- The peer's "SetAttributes" ----

struct IntakeCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and use only
  // characters that gtest accepts there.
  const char* name;
  bool host_mode;
  bool admin_present;  // another administrator holds the role
  // Sends the host role settings a second time with the first-authentication flag, which changes
  // the outcome of a claim made while another administrator is present.
  bool first_auth;
  Map prior;  // sent first, expected to pass
  Map args;
  // In these cases 0 is a granted request, -1 a value or password that was refused and -2 a claim
  // while another administrator holds the role.
  int32_t code;
  int first_auth_reply;  // -1: no "FirstAuth" expected
  // Stays 0 when the claim was refused: a request that fails must leave neither its role nor its
  // name behind.
  int32_t role_after;
  std::string name_after;
  bool admin_after;  // the host's administrator flag
};

// Builds a Map in one expression for the case tables. Entries are assigned one after another, so
// the last of two equal keys wins.
Map Args(std::initializer_list<std::pair<const std::string, QVObj>> entries) {
  Map map;
  for (const auto& [key, value] : entries) map[key] = value;
  return map;
}

class IntakeTest : public RemoteCallTest, public ::testing::WithParamInterface<IntakeCase> {};

// Sets up the host, starts one controller, lets its peer send the prior request and then the
// tested one, and compares three views of the result: the reply, the controller's own role and
// name, and the host's administrator flag.
TEST_P(IntakeTest, RepliesAndRecords) {
  const IntakeCase& c = GetParam();
  // Created before the controller starts, so the password search at the end covers the whole
  // exchange.
  LogCapture log;
  ConferenceObserverRecorder observer;
  if (c.admin_present) {
    // Takes the role on the host directly, with no joiner behind it. A successful check also
    // raises the administrator flag, so a later claim by the peer finds the role occupied.
    ASSERT_TRUE(host_->CheckAdminPassword(2, "Melvorith"));
  }
  if (c.first_auth) {
    Map args;
    args["QV_PBC_CMD_Set_Host_RoleType"] = QVObj(int32_t{2});
    args["QV_PBC_CMD_Set_Host_FirstAuth"] = QVObj(true);
    args["QV_PBC_CMD_Set_Host_Password"] = QVObj(kSetPassword);
    host_->HandleUICommand("QV_PBC_CMD_Set_Host_RoleInfo", args, nullptr);
  }
  ConferenceRig rig;
  ConferenceRig::Options options = c.host_mode ? ConferenceRig::Hosting("intake") : Outgoing();
  ASSERT_TRUE(rig.Launch(options));
  if (c.host_mode) {
    // The registration is finished before the peer sends anything, so the reply depends on the
    // request alone and not on how far the join has come.
    ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "intake"));
  }

  // The prior request must succeed, or the tested one would start from another role than the case
  // assumes.
  if (!c.prior.empty()) {
    ScriptedPeer::Result prior = rig.peer()->Issue("SetAttributes", c.prior);
    ASSERT_TRUE(prior.returned);
    ASSERT_EQ(CodeOf(prior.values), 0);
  }
  ScriptedPeer::Result result = rig.peer()->Issue("SetAttributes", c.args);
  ASSERT_TRUE(result.returned);
  EXPECT_EQ(CodeOf(result.values), c.code);
  EXPECT_EQ(FirstAuthOf(result.values), c.first_auth_reply);
  EXPECT_EQ(rig.controller()->GetRoleType(), c.role_after);
  EXPECT_EQ(rig.controller()->GetUserName(), c.name_after);
  EXPECT_EQ(host_->IsAdminExist(), c.admin_after);
  // The peer's attributes were recorded by the controller alone; nothing was registered with the
  // host under this id.
  if (!c.host_mode) {
    EXPECT_FALSE(host_->IsJoinerExist("intake"));
  }

  for (const Map* sent : {&c.prior, &c.args}) {
    auto it = sent->find("Password");
    // An empty password is skipped because an empty string is part of any text, and one of another
    // kind has no text to look for.
    if (it != sent->end() && it->second.GetType() == OT_STR && *it->second.ToCString() != '\0') {
      EXPECT_FALSE(log.Contains(it->second.ToCString())) << "a password reached the log";
    }
  }
  // Stop asks the controller to end, WaitForExit sees that it has, and only then is it disposed
  // of. Keep this order in every test that owns a rig.
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

// Built from int32_t, the kind in which a role is accepted. A RoleType that holds text is refused
// with -1, as RoleOfTheWrongKind shows.
const QVObj kRole1(int32_t{1});
const QVObj kRole2(int32_t{2});

// The same claim gets -2 in Role2AdministratorPresent but 0 with FirstAuth true in Role2FirstAuth;
// only the host's first-authentication flag differs. In Role2EqualToCurrentSkipsTheCheck the prior
// request has already made the role 2, so asking for 2 again changes nothing and the wrong
// password is not looked at. Without host mode the role and name are recorded as given, and the
// host's flag stays down.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeTest,
    ::testing::Values(
        IntakeCase{"NameOnly", true, false, false, {}, Args({{"UserName", QVObj("ann")}}), 0, 0,
                   0, "ann", false},
        IntakeCase{"NothingGiven", true, false, false, {}, {}, 0, 0, 0, "", false},
        IntakeCase{"Role1", true, false, false, {}, Args({{"RoleType", kRole1}}), 0, 0, 1, "",
                   false},
        IntakeCase{"Role2SetPassword", true, false, false, {},
                   Args({{"RoleType", kRole2}, {"Password", QVObj(kSetPassword)},
                         {"UserName", QVObj("boss")}}),
                   0, 0, 2, "boss", true},
        IntakeCase{"Role2SecondPassword", true, false, false, {},
                   Args({{"RoleType", kRole2}, {"Password", QVObj("Melvorith")}}), 0, 0, 2, "",
                   true},
        IntakeCase{"Role2WrongPassword", true, false, false, {},
                   Args({{"RoleType", kRole2}, {"Password", QVObj("guess")}}), -1, -1, 0, "",
                   false},
        IntakeCase{"Role2EmptyPassword", true, false, false, {},
                   Args({{"RoleType", kRole2}, {"Password", QVObj("")}}), -1, -1, 0, "", false},
        IntakeCase{"Role2NoPassword", true, false, false, {}, Args({{"RoleType", kRole2}}), -1,
                   -1, 0, "", false},
        IntakeCase{"Role2AdministratorPresent", true, true, false, {},
                   Args({{"RoleType", kRole2}, {"Password", QVObj(kSetPassword)}}), -2, -1, 0, "",
                   true},
        IntakeCase{"Role2FirstAuth", true, true, true, {},
                   Args({{"RoleType", kRole2}, {"Password", QVObj(kSetPassword)}}), 0, 1, 2, "",
                   true},
        IntakeCase{"Role2EqualToCurrentSkipsTheCheck", true, false, false,
                   Args({{"RoleType", kRole2}, {"Password", QVObj(kSetPassword)}}),
                   Args({{"RoleType", kRole2}, {"Password", QVObj("guess")}}), 0, 0, 2, "", true},
        IntakeCase{"BackToRole1ClearsTheAdministrator", true, false, false,
                   Args({{"RoleType", kRole2}, {"Password", QVObj(kSetPassword)}}),
                   Args({{"RoleType", kRole1}}), 0, 0, 1, "", false},
        IntakeCase{"Role3", true, false, false, {}, Args({{"RoleType", QVObj(int32_t{3})}}), -1,
                   -1, 0, "", false},
        IntakeCase{"RoleOfTheWrongKind", true, false, false, {},
                   Args({{"RoleType", QVObj("two")}}), -1, -1, 0, "", false},
        IntakeCase{"NameOfTheWrongKind", true, false, false, {},
                   Args({{"UserName", QVObj(int32_t{7})}}), -1, -1, 0, "", false},
        IntakeCase{"PasswordOfTheWrongKind", true, false, false, {},
                   Args({{"RoleType", kRole2}, {"Password", QVObj(int32_t{7})}}), -1, -1, 0, "",
                   false},
        IntakeCase{"NotHostModeLeavesTheHost", false, false, false, {},
                   Args({{"RoleType", kRole2}, {"Password", QVObj("guess")},
                         {"UserName", QVObj("far")}}),
                   0, 0, 2, "far", false}),
    [](const ::testing::TestParamInfo<IntakeCase>& info) { return info.param.name; });

TEST_F(RemoteCallTest, TheAdministratorRoleIsRecordedWithTheFlag) {
  ConferenceObserverRecorder observer;
  ConferenceRig first;
  ConferenceRig second;
  ASSERT_TRUE(first.Launch(ConferenceRig::Hosting("first")));
  ASSERT_TRUE(second.Launch(ConferenceRig::Hosting("second")));
  // Both registered: the second's refusal must come from the first's role.
  ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "first"));
  ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "second"));
  // One map serves all three claims, so the change from -2 to 0 for the second joiner can only
  // come from the first one's departure.
  Map claim = Args({{"RoleType", kRole2}, {"Password", QVObj(kSetPassword)}});
  EXPECT_EQ(CodeOf(first.peer()->Issue("SetAttributes", claim).values), 0);
  EXPECT_EQ(CodeOf(second.peer()->Issue("SetAttributes", claim).values), -2);
  ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerChanged, "first"));
  std::vector<ConferenceObserverRecorder::Heard> calls = observer.Calls();
  // back() is the first joiner's change only if nothing was heard after it: both joins came before
  // the claims, and the refused claim must not be reported as a change.
  EXPECT_EQ(calls.back().info["RoleType"].ToInt32(), 2);
  // The administrator leaves: the flag goes with its record; the next may claim.
  first.Stop();
  // The flag is read after the controller has really ended, because it is cleared together with
  // the joiner's record and not by the request to stop.
  ASSERT_TRUE(first.WaitForExit());
  first.Dispose();
  EXPECT_FALSE(host_->IsAdminExist());
  EXPECT_EQ(CodeOf(second.peer()->Issue("SetAttributes", claim).values), 0);
  EXPECT_TRUE(host_->IsAdminExist());
  second.Stop();
  ASSERT_TRUE(second.WaitForExit());
  second.Dispose();
}

// ---- Joiner ids claimed from elsewhere ----

struct ClaimCase {
  const char* name;
  std::string older_address;
  std::string newer_address;
  // True only where both addresses are given and equal. An address missing on either side counts
  // as a different one.
  bool replaced;
};

class JoinerClaimTest : public RemoteCallTest, public ::testing::WithParamInterface<ClaimCase> {};

// Starts two controllers with one joiner id and looks at which of them survives. The observer's
// list of joins and leaves tells a replacement from a refusal.
TEST_P(JoinerClaimTest, OnlyTheJoinersOwnAddressReplacesIt) {
  const ClaimCase& c = GetParam();
  LogCapture log;
  ConferenceObserverRecorder observer;
  ConferenceRig older;
  ConferenceRig::Options olderOptions = ConferenceRig::Hosting("claimed");
  olderOptions.peer_address = c.older_address;
  ASSERT_TRUE(older.Launch(olderOptions));
  ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "claimed"));

  ConferenceRig newer;
  ConferenceRig::Options newerOptions = ConferenceRig::Hosting("claimed");
  newerOptions.peer_address = c.newer_address;
  ASSERT_TRUE(newer.Launch(newerOptions));
  if (c.replaced) {
    ASSERT_TRUE(older.WaitForExit());
    ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "claimed", 2));
    // The order matters as much as the content: the older record has to leave before the newcomer
    // joins, so the id never stands for two joiners at once.
    EXPECT_EQ(observer.StatusesOf("claimed"),
              (std::vector<int>{QVConferenceObserver::kJoinerJoined,
                                QVConferenceObserver::kJoinerLeft,
                                QVConferenceObserver::kJoinerJoined}));
  } else {
    // The newcomer ends; the member keeps its place and its session.
    ASSERT_TRUE(newer.WaitForExit());
    EXPECT_TRUE(log.Contains("Joiner,claimed exists from another address"));
    // A single join and no leave: the refused newcomer never touched the member's record.
    EXPECT_EQ(observer.StatusesOf("claimed"),
              (std::vector<int>{QVConferenceObserver::kJoinerJoined}));
    EXPECT_TRUE(host_->IsJoinerExist("claimed"));
    // Being listed is not enough, so a request is sent through the member's connection to show
    // that its controller still works and answers.
    ScriptedPeer::Result still = older.peer()->Issue("SetAttributes", Args({{"RoleType", kRole1}}));
    ASSERT_TRUE(still.returned);
    EXPECT_EQ(CodeOf(still.values), 0);
  }
  // One of the two has already ended by now, the older one after a replacement and the newer one
  // after a refusal. Stopping and waiting must therefore also work on a controller that is gone.
  for (ConferenceRig* rig : {&older, &newer}) {
    rig->Stop();
    ASSERT_TRUE(rig->WaitForExit());
    rig->Dispose();
  }
  EXPECT_FALSE(host_->IsJoinerExist("claimed"));
}

// The two cases with an empty address cover each side in turn: neither a newcomer nor a member
// without an address can be matched, so the member stays in both.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinerClaimTest,
    ::testing::Values(ClaimCase{"SameAddressReconnects", "127.0.0.1", "127.0.0.1", true},
                      ClaimCase{"OtherAddressIsRefused", "127.0.0.1", "127.0.0.2", false},
                      ClaimCase{"NewcomerWithoutAddress", "127.0.0.1", "", false},
                      ClaimCase{"MemberWithoutAddress", "", "127.0.0.1", false}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return info.param.name; });

// ---- "QV_PBC_CMD_Set_Attributes": the controller asks its peer ----

struct SetCase {
  const char* name;
  Map prior;  // what the peer set first with its own "SetAttributes"
  // 0 leaves RoleType out of the command altogether.
  int32_t role;
  std::string user;
  std::string password;
  ScriptedPeer::Reply reply;
  // False where nothing differs from what the controller already knows: the command is then
  // answered with 0 without asking the peer.
  bool sent;
  Map expected_args;  // exactly what the peer received
  int32_t code;
  int first_auth;  // -1 absent
  // The answer is marked as this side's failure ("NoReturn"): nothing came back.
  bool no_return = false;
};

// The answer's mark |key| ("NoReturn", "ControllerEnding"): true only when present
// and true.
bool MarkOf(const Map& values, const char* key) {
  auto it = values.find(key);
  return it != values.end() && it->second.ToBool();
}
// Tells a failure on this side from a refusal by the peer, which may carry the same code -6.
bool NoReturnOf(const Map& values) { return MarkOf(values, "NoReturn"); }

ScriptedPeer::Reply FirstAuthReply(bool value) {
  ScriptedPeer::Reply reply = Answer(0);
  reply.values["FirstAuth"] = QVObj(value);
  return reply;
}

// The peer takes the command but never returns it, so the call can end only by its time bound or
// by the end of the controller.
ScriptedPeer::Reply Silent() {
  ScriptedPeer::Reply reply;
  reply.silent = true;
  return reply;
}

// Carries another entry, so the return is not empty and its only defect is the missing code.
ScriptedPeer::Reply WithoutCode() {
  ScriptedPeer::Reply reply;
  reply.values["FirstAuth"] = QVObj(true);
  return reply;
}

// The text "0" looks like success but is not an integer, so it must not be converted into one; the
// answer becomes -6.
ScriptedPeer::Reply CodeOfTheWrongKind() {
  ScriptedPeer::Reply reply;
  reply.values[kQVSErrorCodeKey] = QVObj("0");
  return reply;
}

class SetAttributesTest : public RemoteCallTest, public ::testing::WithParamInterface<SetCase> {};

// Sends one GUI command and checks both ends of it: the single answer that reaches the handler and
// the exact arguments that reach the peer.
TEST_P(SetAttributesTest, AnswersOnceWithThePeersVerdict) {
  const SetCase& c = GetParam();
  LogCapture log;
  ConferenceRig rig;
  // The bound runs out only where no valid return comes; a return that does come
  // may take long on a loaded machine.
  ConferenceTimings timings;
  timings.remote_call_ms = qvtest::kLongWaitMs;
  // Only the silent peer gets the 300 ms bound, since that case has to sit the wait out. The
  // others would fail on a loaded machine if a real return were cut off.
  ASSERT_TRUE(rig.Prepare(Probed(Outgoing(), c.no_return ? ShortTimings() : timings)));
  // The reply is scripted between Prepare and Start, so it is in place before any command can
  // arrive.
  rig.peer()->Script("SetAttributes", c.reply);
  ASSERT_TRUE(rig.Start());
  if (!c.prior.empty()) {
    // Sent by the peer to the controller, which thereby learns the current role and name. Later
    // values equal to these count as unchanged and are not sent back.
    ASSERT_EQ(CodeOf(rig.peer()->Issue("SetAttributes", c.prior).values), 0);
  }
  ReturnRecorder returns;
  Map args;
  if (c.role != 0) args["RoleType"] = QVObj(c.role);
  // Name and password are given even when empty. An empty name does not reach the peer, while an
  // empty password goes along with whatever else is sent. A password alone is no reason to send:
  // NothingToSend gives one and the peer hears nothing.
  args["UserName"] = QVObj(c.user);
  args["Password"] = QVObj(c.password);
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_Set_Attributes", args, &returns));
  ASSERT_TRUE(returns.WaitFor(1));
  std::vector<ReturnRecorder::Return> answered = returns.Returns();
  EXPECT_EQ(answered[0].name, "QV_PBC_CMD_Set_AttributesReturn");
  EXPECT_EQ(CodeOf(answered[0].values), c.code);
  EXPECT_EQ(FirstAuthOf(answered[0].values), c.first_auth);
  EXPECT_EQ(NoReturnOf(answered[0].values), c.no_return);
  // A controller that goes on running is no session's end: the caller tells it.
  EXPECT_FALSE(MarkOf(answered[0].values, "ControllerEnding"));

  std::vector<ScriptedPeer::Received> received = rig.peer()->ReceivedOf("SetAttributes");
  // Also catches a command that was sent twice, not only one that was missing.
  ASSERT_EQ(received.size(), c.sent ? 1u : 0u);
  if (c.sent) {
    Map got = received[0].arguments;
    // This entry belongs to the call itself and is not one of its arguments; it is taken out so
    // that the sizes can be compared exactly.
    got.erase("EventCallName");
    EXPECT_EQ(got.size(), c.expected_args.size());
    for (const auto& [key, value] : c.expected_args) {
      ASSERT_EQ(got.count(key), 1u) << key;
      // The values are compared as text, so this check says nothing about their kind.
      EXPECT_EQ(got[key].ToString(), value.ToString()) << key;
    }
  }
  // Passwords of one or two letters would turn up in unrelated log lines by chance. In this table
  // only the one in RoleAndName is long enough to be searched for.
  if (c.password.size() > 2) {
    EXPECT_FALSE(log.Contains(c.password)) << "a password reached the log";
  }
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  // Counted again after the controller has ended: its end must not answer a command that already
  // has its answer.
  EXPECT_EQ(returns.Returns().size(), 1u);
}

// The code -6 comes about in three ways here. In PeerRefusesWithMinusSix the peer sent it, in
// SilentPeer nothing came back within the bound, and in the last two cases a return came without a
// usable code. Only SilentPeer is marked NoReturn, so a caller must read the mark and not the
// code. UnchangedRoleIsNotSent starts from role 2, so asking for 2 and a new name sends only the
// name and the password.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetAttributesTest,
    ::testing::Values(
        SetCase{"NothingToSend", {}, 0, "", "pw", Answer(0), false, {}, 0, -1},
        SetCase{"RoleAndName", {}, 2, "adm", "Sesame-5150", FirstAuthReply(false), true,
                Args({{"RoleType", kRole2},
                      {"UserName", QVObj("adm")},
                      {"Password", QVObj("Sesame-5150")}}),
                0, 0},
        SetCase{"FirstAuthPassedOn", {}, 2, "", "pw", FirstAuthReply(true), true,
                Args({{"RoleType", kRole2}, {"Password", QVObj("pw")}}), 0, 1},
        SetCase{"UnchangedRoleIsNotSent", Args({{"RoleType", kRole2}}), 2, "adm", "",
                Answer(0), true, Args({{"UserName", QVObj("adm")}, {"Password", QVObj("")}}), 0,
                -1},
        SetCase{"UnchangedEverythingSendsNothing",
                Args({{"RoleType", kRole2}, {"UserName", QVObj("adm")}}), 2, "adm", "pw",
                Answer(0), false, {}, 0, -1},
        SetCase{"WrongPassword", {}, 2, "", "x", Answer(-1), true,
                Args({{"RoleType", kRole2}, {"Password", QVObj("x")}}), -1, -1},
        SetCase{"AdministratorPresent", {}, 2, "", "x", Answer(-2), true,
                Args({{"RoleType", kRole2}, {"Password", QVObj("x")}}), -2, -1},
        SetCase{"PeerRefusesWithMinusSix", {}, 2, "", "x", Answer(-6), true,
                Args({{"RoleType", kRole2}, {"Password", QVObj("x")}}), -6, -1},
        SetCase{"SilentPeer", {}, 1, "", "", Silent(), true,
                Args({{"RoleType", kRole1}, {"Password", QVObj("")}}), -6, -1, true},
        SetCase{"ReturnWithoutErrorCode", {}, 1, "", "", WithoutCode(), true,
                Args({{"RoleType", kRole1}, {"Password", QVObj("")}}), -6, -1},
        SetCase{"ErrorCodeOfTheWrongKind", {}, 1, "", "", CodeOfTheWrongKind(), true,
                Args({{"RoleType", kRole1}, {"Password", QVObj("")}}), -6, -1}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

TEST_F(RemoteCallTest, AControllerEndingDuringTheWaitAnswersOnce) {
  ConferenceTimings timings;
  // A minute is far more than the test waits for anything, so an answer that arrives cannot come
  // from the bound running out.
  timings.remote_call_ms = 60000;
  ConferenceRig rig;
  ASSERT_TRUE(rig.Prepare(Probed(Outgoing(), timings)));
  rig.peer()->Script("SetAttributes", Silent());
  ASSERT_TRUE(rig.Start());
  ReturnRecorder returns;
  Map args = Args({{"RoleType", kRole1}});
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_Set_Attributes", args, &returns));
  // Once the peer has the command, the controller is waiting for its return, so the stop below
  // falls into that wait.
  ASSERT_TRUE(rig.peer()->WaitFor("SetAttributes"));
  const auto begin = std::chrono::steady_clock::now();
  rig.Stop();
  // Ten seconds against a bound of sixty: stopping has to break off the wait and not sit through
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  ASSERT_TRUE(returns.WaitFor(1));
  EXPECT_EQ(CodeOf(returns.Returns()[0].values), -6);
  EXPECT_TRUE(NoReturnOf(returns.Returns()[0].values)) << "the unanswered call reads as the peer's refusal";
  EXPECT_TRUE(MarkOf(returns.Returns()[0].values, "ControllerEnding"))
      << "the call cut short by the end reads as a failure to tell";
  ASSERT_TRUE(rig.WaitForExit());
  // Once ended, a command is refused at once and its handler never hears of it.
  EXPECT_FALSE(rig.controller()->Command("QV_PBC_CMD_Set_Attributes", args, &returns));
  rig.Dispose();
  // The refused command was given the same handler, so a count of one shows both that the first
  // call was answered once and that the second never reached the handler.
  EXPECT_EQ(returns.Returns().size(), 1u);
}

// ---- Isolation of remote calls ----

class RemoteCallIsolationTest : public RemoteCallTest {
 protected:
  // Scripts three kinds of peer behaviour under three command names: a late return, a quick one
  // and none at all. The two that return carry a tag with their own name, since their codes are
  // both 0 and could not be told apart.
  void Launch(const ConferenceTimings& timings = ShortTimings()) {
    ASSERT_TRUE(rig_.Prepare(Probed(Outgoing(), timings)));
    ScriptedPeer::Reply late = Answer(0);
    late.values["Tag"] = QVObj("SetAttributes");
    // With the default bound of 300 ms this return comes after 600 ms, when its call has already
    // given up. Tests that want it in time pass a longer bound.
    late.delay_ms = 2 * kShortBoundMs;
    rig_.peer()->Script("SetAttributes", late);
    ScriptedPeer::Reply quick = Answer(0);
    quick.values["Tag"] = QVObj("OpenExchange");
    rig_.peer()->Script("OpenExchange", quick);
    ScriptedPeer::Reply silent = Silent();
    rig_.peer()->Script("StartFeature", silent);
    ASSERT_TRUE(rig_.Start());
    // The cast holds because Probed makes the rig build exactly this class.
    probe_ = static_cast<ConferenceServiceProbe*>(rig_.controller());
  }
  // EXPECT and not ASSERT, so that the rig is still disposed of and the host still reset when the
  // controller fails to end in time. The host is reset last, after the controller is done with it.
  void TearDown() override {
    rig_.Stop();
    EXPECT_TRUE(rig_.WaitForExit());
    rig_.Dispose();
    RemoteCallTest::TearDown();
  }
  // Runs a remote call on the controller's thread; the tag of its return.
  struct Outcome {
    // Not a code any call here returns; it remains if the task never ran, and the test then fails
    // on it.
    int32_t code = 99;
    std::string tag;
  };
  // For calls from the test's thread. Run has to wait for the task to finish, since the task
  // writes into this function's local variable.
  Outcome CallOnThread(const std::string& name) {
    Outcome outcome;
    EXPECT_TRUE(tasks_.Run(probe_->GetThread(), [&] { outcome = CallHere(name); }));
    return outcome;
  }
  // Must already run on the controller's thread; the nested test uses it for both of its calls.
  // The -6 is the caller's own choice of failure code, handed back when no valid return comes.
  Outcome CallHere(const std::string& name) {
    Outcome outcome;
    Map args;
    Map returned;
    outcome.code = probe_->Call(name, args, -6, &returned);
    auto it = returned.find("Tag");
    if (it != returned.end()) outcome.tag = it->second.ToString();
    return outcome;
  }

  ConferenceRig rig_;
  ConferenceServiceProbe* probe_ = nullptr;
  ThreadTasks tasks_;
};

TEST_F(RemoteCallIsolationTest, AReturnAfterTheBoundEndsNothingLater) {
  Launch();
  EXPECT_EQ(CallOnThread("SetAttributes").code, -6);
  // The first return arrives during this second call's wait: it is not this call's.
  EXPECT_EQ(CallOnThread("SetAttributes").code, -6);
  // The peer reads one message at a time: the return of its own command comes
  // after both late returns have gone out.
  ASSERT_TRUE(rig_.peer()->Issue("SetAttributes", Map()).returned);
  // The late returns have code 0 as well, so the code alone would not show a mix-up. The tag does:
  // it must be the one scripted for this command.
  Outcome quick = CallOnThread("OpenExchange");
  EXPECT_EQ(quick.code, 0);
  EXPECT_EQ(quick.tag, "OpenExchange");
}

TEST_F(RemoteCallIsolationTest, ANestedCallGetsItsOwnReturn) {
  ConferenceTimings timings;
  // 3000 ms leaves room for the outer call's return, which comes after 600 ms; with the usual 300
  // ms the outer call would fail before its return came.
  timings.remote_call_ms = 10 * kShortBoundMs;
  Launch(timings);
  Outcome outer;
  Outcome inner;
  std::atomic<bool> innerRan{false};
  ASSERT_TRUE(tasks_.Run(probe_->GetThread(), [&] {
    // Runs inside the outer call's wait.
    tasks_.Post(probe_->GetThread(), [&] {
      inner = CallHere("OpenExchange");
      innerRan = true;
    });
    // The task posted above cannot start before this call waits, because this thread is busy until
    // then. Two calls are therefore open at once, and each has to pick out its own return.
    outer = CallHere("SetAttributes");
  }));
  EXPECT_TRUE(innerRan);
  EXPECT_EQ(outer.code, 0);
  // If the two calls shared one place for their return, one of them would show the other's tag
  // here.
  EXPECT_EQ(outer.tag, "SetAttributes");
  EXPECT_EQ(inner.code, 0);
  EXPECT_EQ(inner.tag, "OpenExchange");
}

TEST_F(RemoteCallIsolationTest, ImmediateReturnsAreNeverLost) {
  ConferenceTimings timings;
  // Long enough that a slow machine does not run into the bound. A return that arrived before its
  // call began to wait and was then lost would show up as -6.
  timings.remote_call_ms = 5000;
  Launch(timings);
  for (int i = 0; i < 30; ++i) {
    Outcome quick = CallOnThread("OpenExchange");
    ASSERT_EQ(quick.code, 0) << i;
  }
}

class CountingTimer : public QVScheduleEventHandler {
 public:
  int OnSchedule(int, void*) override {
    ++fired;
    // The timer must not fire again after this: the test expects exactly one firing in a wait of
    // 300 ms, although its delay is only 75 ms.
    return 0;
  }
  std::atomic<int> fired{0};
};

TEST_F(RemoteCallIsolationTest, TimersRunDuringTheWait) {
  Launch();
  CountingTimer timer;
  int32_t code = 0;
  ASSERT_TRUE(tasks_.Run(probe_->GetThread(), [&] {
    SchedulerContext* context = GetSchedulerContext(GetSchedulerContextKey());
    // An ASSERT inside the lambda leaves only the task, not the test. The code then stays 0 and
    // the last check fails too.
    ASSERT_NE(context, nullptr);
    // 75 ms falls well inside the 300 ms that the unanswered call below spends waiting. If the
    // wait blocked the thread without running its scheduler, the count would still be 0
    // afterwards.
    context->scheduler->Schedule(kShortBoundMs / 4, &timer, nullptr);
    Map args;
    code = probe_->Call("StartFeature", args, -6, nullptr);
    EXPECT_EQ(timer.fired.load(), 1);
  }));
  EXPECT_EQ(code, -6);
}

TEST_F(RemoteCallIsolationTest, NamesOutsideTheListAndUnsentCommandsFail) {
  Launch();
  // A return of a name a transaction never waits for does not end the wait.
  EXPECT_EQ(CallOnThread("GetJoinerList").code, -6);
  // No service: the failure code at once.
  rig_.controller()->SetServiceProvider(kPlayerService_CommandService, nullptr);
  // Starts at 0 so that -1 can only have come from the call.
  int32_t code = 0;
  ASSERT_TRUE(tasks_.Run(probe_->GetThread(), [&] {
    Map args;
    // The failure code given here is -1 and not the -6 used elsewhere, which shows that Call hands
    // back what its caller chose.
    code = probe_->Call("OpenExchange", args, -1, nullptr);
  }));
  EXPECT_EQ(code, -1);
}

// ---- GUI commands ----

// Records what each posted message carries before the controller handles it.
class RecordingController : public ConferenceServiceProbe {
 public:
  struct Posted {
    uint32_t id;
    Map fields;
  };
  using ConferenceServiceProbe::ConferenceServiceProbe;

  // Copies the fields by payload type and only then passes the message on. A message without
  // payload matches no type and is recorded with no fields. A dynamic_cast also accepts derived
  // types, so a payload type derived from another one in this chain has to be tried before its
  // base.
  void OnMessage(talk_base::Message* msg) override {
    Posted posted{msg->message_id, Map()};
    Map& f = posted.fields;
    if (auto* p = dynamic_cast<CSAttributesRequest*>(msg->pdata)) {
      f["role"] = QVObj(p->roleType);
      f["user"] = QVObj(p->userName);
    } else if (auto* p = dynamic_cast<CSStartRequest*>(msg->pdata)) {
      f["feature"] = QVObj(p->featureName);
      f["displayMode"] = QVObj(p->displayMode);
      f["displayId"] = QVObj(p->displayId);
      f["useHost"] = QVObj(p->useHostResolution);
      f["width"] = QVObj(p->width);
      f["resIndex"] = QVObj(p->resolutionIndex);
    } else if (auto* p = dynamic_cast<CSStreamModeRequest*>(msg->pdata)) {
      f["feature"] = QVObj(p->featureName);
      f["args"] = QVObj(*p->arguments);
    } else if (auto* p = dynamic_cast<CSCommandRequest*>(msg->pdata)) {
      f["args"] = QVObj(*p->arguments);
    } else if (auto* p = dynamic_cast<CSNamedRequest*>(msg->pdata)) {
      f["feature"] = QVObj(p->featureName);
    } else if (auto* p = dynamic_cast<CSNumber*>(msg->pdata)) {
      f["value"] = QVObj(p->value);
    } else if (auto* p = dynamic_cast<CSFlag*>(msg->pdata)) {
      f["value"] = QVObj(p->value);
    }
    // The notice that a command has returned is no command itself. Recorded, it would be a second
    // entry and break the test's count of one message for each command.
    if (msg->message_id != kCSMsg_CommandReturned) {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(posted);
    }
    ConferenceServiceProbe::OnMessage(msg);
  }
  std::vector<Posted> Take() {
    // Messages are recorded on the controller's thread and collected on the test's, so both sides
    // take the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Posted> out;
    // The swap also empties the record, so each call gets only what was posted since the one
    // before.
    out.swap(posted_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Posted> posted_;
};

struct CommandCase {
  const char* name;
  // Also decides which message a start becomes: kCSMsg_HostStartFeature in host mode,
  // kCSMsg_StartFeature otherwise.
  bool host_mode;
  std::string command;
  Map args;
  // What Command returns. When it is false, nothing may have been posted.
  bool accepted;
  uint32_t id;   // the message posted
  Map expected;  // fields of its payload that must match
};

class CommandTest : public RemoteCallTest, public ::testing::WithParamInterface<CommandCase> {};

// Gives one command to a recording controller and compares its verdict, the id of the message it
// posted and the listed payload fields.
TEST_P(CommandTest, PostsTheMessageWithCopies) {
  const CommandCase& c = GetParam();
  ConferenceRig rig;
  ConferenceRig::Options options = c.host_mode ? ConferenceRig::Hosting("gui") : Outgoing();
  options.make = [] { return new RecordingController(); };
  ASSERT_TRUE(rig.Launch(options));
  auto* controller = static_cast<RecordingController*>(rig.controller());
  // A copy, because the parameter is const and the map is changed below.
  Map args = c.args;
  EXPECT_EQ(controller->Command(c.command, args, nullptr), c.accepted);
  // The caller's map is its own: changing it now changes nothing posted.
  args["Mode"] = QVObj(int32_t{999});
  ThreadTasks tasks;
  // Command returns before its message is handled. The flush waits until the controller's thread
  // has worked through what was queued, so the record is complete when it is taken.
  ASSERT_TRUE(tasks.Flush(controller->GetThread()));
  std::vector<RecordingController::Posted> posted = controller->Take();
  if (!c.accepted) {
    EXPECT_TRUE(posted.empty());
  } else {
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, c.id);
    // Only the listed fields are compared; the payload may hold more.
    for (const auto& [key, value] : c.expected) {
      ASSERT_EQ(posted[0].fields.count(key), 1u) << key;
      EXPECT_TRUE(posted[0].fields[key] == value) << key << ": " << posted[0].fields[key].ToString();
    }
  }
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

// The ids are built as uint32_t; an id that holds text is refused.
Map FeatureId(uint32_t id) { return Args({{"FeatureID", QVObj(id)}}); }
// For expected values: "feature" is the key under which RecordingController stores the name, not
// the command's own "FeatureName".
Map Feature(const char* name) { return Args({{"feature", QVObj(name)}}); }

// Id 2 becomes QV_Feature_Cam, while 16 belongs to no feature and is refused. A start prefers a
// given name over the id (NameBeforeId), but the stream mode goes by the id: in StreamModeById id
// 2 selects Cam although the name says Desktop, only Mode is left in its arguments, and a name
// alone is refused. An absent or nil resolution index becomes -1. A value of the wrong kind
// refuses the whole command, even where the value is optional.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTest,
    ::testing::Values(
        CommandCase{"Desktop", true, "QV_PBC_CMD_StartFeature", FeatureId(1), true,
                    kCSMsg_HostStartFeature, Feature("QV_Feature_Desktop")},
        CommandCase{"Cam", true, "QV_PBC_CMD_StartFeature", FeatureId(2), true,
                    kCSMsg_HostStartFeature, Feature("QV_Feature_Cam")},
        CommandCase{"PushDesktop", true, "QV_PBC_CMD_StartFeature", FeatureId(4), true,
                    kCSMsg_HostStartFeature, Feature("QV_Feature_PushDesktop")},
        CommandCase{"PushCam", false, "QV_PBC_CMD_StartFeature", FeatureId(8), true,
                    kCSMsg_StartFeature, Feature("QV_Feature_PushCam")},
        CommandCase{"ImageCast", false, "QV_PBC_CMD_StartFeature", FeatureId(64), true,
                    kCSMsg_StartFeature, Feature("QV_Feature_ImageCast")},
        CommandCase{"UnknownId", true, "QV_PBC_CMD_StartFeature", FeatureId(16), false, 0, {}},
        CommandCase{"NoFeature", true, "QV_PBC_CMD_StopFeature", {}, false, 0, {}},
        CommandCase{"NameBeforeId", true, "QV_PBC_CMD_StartFeature",
                    Args({{"FeatureID", QVObj(uint32_t{1})}, {"FeatureName", QVObj("QV_Other")}}),
                    true, kCSMsg_HostStartFeature, Feature("QV_Other")},
        CommandCase{"Defaults", true, "QV_PBC_CMD_StartFeature", FeatureId(1), true,
                    kCSMsg_HostStartFeature,
                    Args({{"resIndex", QVObj(int32_t{-1})},
                          {"displayMode", QVObj(uint32_t{0})},
                          {"useHost", QVObj(false)}})},
        CommandCase{"Values", true, "QV_PBC_CMD_StartFeature",
                    Args({{"FeatureID", QVObj(uint32_t{1})},
                          {"DisplayMode", QVObj(uint32_t{3})},
                          {"DisplayID", QVObj(uint32_t{5})},
                          {"UseHostResolution", QVObj(true)},
                          {"Width", QVObj(uint32_t{1280})},
                          {"RTD1185_ResIndex", QVObj(int32_t{4})}}),
                    true, kCSMsg_HostStartFeature,
                    Args({{"displayMode", QVObj(uint32_t{3})},
                          {"displayId", QVObj(uint32_t{5})},
                          {"useHost", QVObj(true)},
                          {"width", QVObj(uint32_t{1280})},
                          {"resIndex", QVObj(int32_t{4})}})},
        CommandCase{"NilCountsAsAbsent", true, "QV_PBC_CMD_StartFeature",
                    Args({{"FeatureID", QVObj(uint32_t{1})}, {"RTD1185_ResIndex", QVObj()}}), true,
                    kCSMsg_HostStartFeature, Args({{"resIndex", QVObj(int32_t{-1})}})},
        CommandCase{"Stop", true, "QV_PBC_CMD_StopFeature", FeatureId(2), true,
                    kCSMsg_StopFeature, Feature("QV_Feature_Cam")},
        CommandCase{"Suspend", true, "QV_PBC_CMD_SuspendFeature", FeatureId(1), true,
                    kCSMsg_HostSuspendFeature, Feature("QV_Feature_Desktop")},
        CommandCase{"Resume", true, "QV_PBC_CMD_ResumeFeature", FeatureId(1), true,
                    kCSMsg_HostResumeFeature, Feature("QV_Feature_Desktop")},
        CommandCase{"StreamModeById", true, "QV_PBC_CMD_Set_StreamMode",
                    Args({{"FeatureID", QVObj(uint32_t{2})},
                          {"FeatureName", QVObj("QV_Feature_Desktop")},
                          {"Mode", QVObj(int32_t{1})}}),
                    true, kCSMsg_SetStreamMode,
                    Args({{"feature", QVObj("QV_Feature_Cam")},
                          {"args", QVObj(Args({{"Mode", QVObj(int32_t{1})}}))}})},
        CommandCase{"StreamModeByNameOnly", true, "QV_PBC_CMD_Set_StreamMode",
                    Args({{"FeatureName", QVObj("QV_Feature_Desktop")}}), false, 0, {}},
        CommandCase{"OpenExchange", true, "QV_PBC_CMD_OpenExchange",
                    Args({{"JoinerCount", QVObj(uint32_t{0})}}), true, kCSMsg_OpenExchange,
                    Args({{"args", QVObj(Args({{"JoinerCount", QVObj(uint32_t{0})}}))}})},
        CommandCase{"OpenMsgDataExchange", true, "QV_PBC_CMD_OpenMsgDataExchange", {}, true,
                    kCSMsg_OpenMsgDataExchange, {}},
        CommandCase{"Attributes", true, "QV_PBC_CMD_Set_Attributes", {}, true,
                    kCSMsg_SetAttributes,
                    Args({{"role", QVObj(int32_t{0})}, {"user", QVObj("")}})},
        CommandCase{"Bitrate", true, "QV_PBC_CMD_SetBitrate",
                    Args({{"QV_PBC_CMD_SetBitrate", QVObj(int32_t{900})}}), true,
                    kCSMsg_SetBitrate, Args({{"value", QVObj(int32_t{900})}})},
        CommandCase{"Unknown", true, "QV_PBC_CMD_Nothing", {}, false, 0, {}},
        CommandCase{"FeatureIdOfTheWrongKind", true, "QV_PBC_CMD_StartFeature",
                    Args({{"FeatureID", QVObj("one")}}), false, 0, {}},
        CommandCase{"FeatureNameOfTheWrongKind", true, "QV_PBC_CMD_StopFeature",
                    Args({{"FeatureName", QVObj(int32_t{1})}}), false, 0, {}},
        CommandCase{"OptionalOfTheWrongKind", true, "QV_PBC_CMD_StartFeature",
                    Args({{"FeatureID", QVObj(uint32_t{1})}, {"Width", QVObj("wide")}}), false, 0,
                    {}},
        CommandCase{"RoleOfTheWrongKind", true, "QV_PBC_CMD_Set_Attributes",
                    Args({{"RoleType", QVObj("admin")}}), false, 0, {}},
        CommandCase{"BlankWithoutFlag", true, "QV_PBC_CMD_EnableBlankDesktop", {}, false, 0, {}},
        CommandCase{"FpsOfTheWrongKind", true, "QV_PBC_CMD_SetFPS",
                    Args({{"QV_PBC_CMD_SetFPS", QVObj("fast")}}), false, 0, {}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(RemoteCallTest, BlankDesktopAndFrameRateGoToThePropertySheet) {
  ConferenceRig rig;
  ASSERT_TRUE(rig.Launch(ConferenceRig::Hosting("sheet")));
  QVPropertySheet* sheet = rig.controller()->GetBulletinBoard()->m_PropertySheet;
  ASSERT_NE(sheet, nullptr);
  Map blank = Args({{"Enable", QVObj(true)}});
  // Frame rate and bitrate travel under the command's own name, whereas the blank desktop flag has
  // the key "Enable".
  Map fps = Args({{"QV_PBC_CMD_SetFPS", QVObj(int32_t{12})}});
  Map bitrate = Args({{"QV_PBC_CMD_SetBitrate", QVObj(int32_t{5})}});
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_EnableBlankDesktop", blank, nullptr));
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_SetFPS", fps, nullptr));
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_SetBitrate", bitrate, nullptr));
  ThreadTasks tasks;
  // The commands only post their work, so the property sheet may be read only after the
  // controller's thread has handled them.
  ASSERT_TRUE(tasks.Flush(rig.controller()->GetThread()));
  QVObj value;
  ASSERT_TRUE(sheet->GetProperty("QV_DESKTOP_CONFIG_BlankDesktop", value));
  EXPECT_TRUE(value.ToBool());
  ASSERT_TRUE(sheet->GetProperty("QV_Feature_Video_FPS", value));
  EXPECT_EQ(value.ToInt32(), 12);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

// ---- The transaction alarm ----

class AlarmListener : public sigslot::has_slots<> {
 public:
  // May run on another thread while the test polls the list, hence the lock. Only the serial is
  // kept, and it tells the alarms apart.
  void OnTimeout(CSTransactionAlarm*, uint64_t serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    serials_.push_back(serial);
  }
  std::vector<uint64_t> Serials() {
    std::lock_guard<std::mutex> lock(mutex_);
    return serials_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint64_t> serials_;
};

TEST(TransactionAlarmTest, ExpiresOnceWithItsSerial) {
  // Declared before the alarms and so destroyed after them: an alarm never outlives the object its
  // signal is connected to.
  AlarmListener listener;
  CSTransactionAlarm first(20, "f");
  CSTransactionAlarm second(20, "g");
  EXPECT_NE(first.serial(), second.serial());
  // Connected before the start, since an alarm of 20 ms could otherwise expire with no one
  // listening.
  talk_base::Connect(first.SignalTimeout, &listener, &AlarmListener::OnTimeout);
  talk_base::Connect(second.SignalTimeout, &listener, &AlarmListener::OnTimeout);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(qvtest::WaitUntil([&] { return listener.Serials().size() == 2; }));
  // Stopped after it expired: safe, and nothing more comes.
  first.Stop();
  second.Stop();
  std::vector<uint64_t> serials = listener.Serials();
  // Counted again after both stops, which must not add another expiry.
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_NE(serials[0], serials[1]);
  // Both alarms have the same length, so either may be heard first.
  EXPECT_TRUE((serials[0] == first.serial() || serials[0] == second.serial()));
  EXPECT_EQ(first.name(), "f");
}

TEST(TransactionAlarmTest, StoppedEarlyEmitsNothing) {
  AlarmListener listener;
  for (int i = 0; i < 20; ++i) {
    // Even rounds use a minute, which cannot run out during the test, and odd rounds 1 ms, which
    // races the stop. Ten of each.
    CSTransactionAlarm alarm(i % 2 == 0 ? 60000 : 1, "f");
    talk_base::Connect(alarm.SignalTimeout, &listener, &AlarmListener::OnTimeout);
    ASSERT_TRUE(alarm.Start());
    const auto begin = std::chrono::steady_clock::now();
    alarm.Stop();
    // For the one-minute alarm this shows that Stop wakes the wait and does not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    // A 1 ms alarm may or may not have expired before the stop (an earlier one's
    // serial may be there already); a 60 s one never has.
    if (i % 2 == 0) {
      const std::vector<uint64_t> serials = listener.Serials();
      EXPECT_EQ(std::count(serials.begin(), serials.end(), alarm.serial()), 0) << "alarm " << i;
    }
  }
  // None twice.
  std::vector<uint64_t> serials = listener.Serials();
  // At most the ten alarms of 1 ms can have expired.
  EXPECT_LE(serials.size(), 10u);
  // adjacent_find sees only neighbours, so the list is sorted to bring equal serials together.
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end());
}

// ---- Client hooks of authentication ----

struct PrepareCase {
  const char* name;
  std::string owner_id;
  std::string expected_peer_name;
};

class PrepareAuthTest : public RemoteCallTest, public ::testing::WithParamInterface<PrepareCase> {};

// Follows one request from the client, which fills it in, to a host-mode controller, which reads
// it. Both must end up with the same joiner id, or the host would register the joiner under a name
// its client does not use.
TEST_P(PrepareAuthTest, FillsTheRequestAndTakesTheJoinerId) {
  const PrepareCase& c = GetParam();
  std::unique_ptr<PBCConferenceService> client(new PBCConferenceService());
  QVPlayerBulletinBoard board;
  // Wider than 16 bits: only the lower part, 0x0203, is expected in the request.
  board.m_DeviceType = 0x10203;
  board.m_HostName = "host-name";
  ASSERT_TRUE(client->Init(nullptr, nullptr, 0, &board, false));
  client->SetName(kPBCConferenceServiceName);
  BelongingsRecord record;
  record.m_OwnerID = c.owner_id;
  record.m_DefaultFeature = 4;
  QVPlaybackController::AuthRequestType request{};
  // The fields are given values beforehand to show which of them the call overwrites:
  // Requirements, Options and Default go to 0, while VideoWidth keeps its 640.
  request.VideoWidth = 640;
  request.Requirements = 7;
  request.Options = 9;
  request.Default = 1;
  client->PrepareAuthRequest(record, request);
  EXPECT_EQ(request.Requirements, 0u);
  EXPECT_EQ(request.Options, 0u);
  EXPECT_EQ(request.RequestFeature, 128u);
  EXPECT_EQ(request.DeviceID, 0x0203);
  EXPECT_EQ(request.Default, 0);
  EXPECT_EQ(request.VideoWidth, 640);
  EXPECT_EQ(request.FeatureFlag, 4u);
  EXPECT_STREQ(request.PBCName, kPBCConferenceServiceName);
  // The length is bounded by the field's size, so the read stays inside the field even if a name
  // filled it without a final zero.
  EXPECT_EQ(std::string(request.PeerName, strnlen(request.PeerName, sizeof(request.PeerName))),
            c.expected_peer_name);
  // The client takes the name as it was cut for the request, not the full owner id, so a long id
  // still matches on both sides.
  EXPECT_EQ(client->GetJoinerID(), c.expected_peer_name);

  // A host-mode controller reads the same id from the field.
  std::unique_ptr<PBCConferenceService> server(new PBCConferenceService());
  QVPlayerBulletinBoard serverBoard;
  ASSERT_TRUE(server->Init(nullptr, nullptr, 0, &serverBoard, true));
  QVPlaybackController::AuthResponseType response{};
  bool accepted = false;
  server->OnAuthRequest(request, response, &accepted);
  EXPECT_EQ(server->GetJoinerID(), c.expected_peer_name);
}

// 43 three-byte characters are 129 bytes: the cut keeps 42 of them (126 bytes).
std::string LongUtf8() {
  std::string text;
  for (int i = 0; i < 43; ++i) text += "\xE6\x97\xA5";
  return text;
}

// A cut by bytes alone at 127 or 128 would keep one or two bytes of the 43rd character and leave
// invalid UTF-8; the expected 126 bytes end exactly after the 42nd. The second case shows the
// fallback to the host name when the record has no owner id.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareAuthTest,
    ::testing::Values(PrepareCase{"OwnerId", "joiner-7", "joiner-7"},
                      PrepareCase{"HostNameWithoutOwnerId", "", "host-name"},
                      PrepareCase{"CutAtACharacterBoundary", LongUtf8(), LongUtf8().substr(0, 126)}),
    [](const ::testing::TestParamInfo<PrepareCase>& info) { return info.param.name; });

TEST_F(RemoteCallTest, OnAuthDoneSetsTheAdministratorProperties) {
  struct Step {
    // 1 sets the administrator property and leaves conference control enabled, 255 sets it and
    // disables control, and 0 clears it and disables control.
    uint8_t admin_exist;
    bool is_admin;
    bool disabled;
  };
  PBCConferenceService client;
  QVPlayerBulletinBoard board;
  ASSERT_TRUE(client.Init(nullptr, nullptr, 0, &board, false));
  BelongingsRecord record;
  // One client goes through all three answers, so each property has to be written every time. In
  // the last step IsAdminExist must fall back to false after having been true.
  for (const Step& step : {Step{1, true, false}, Step{255, true, true}, Step{0, false, true}}) {
    QVPlaybackController::AuthResponseType response{};
    response.DeviceID = 0x77;
    response.AdminExist = step.admin_exist;
    client.OnAuthDone(record, response);
    QVObj value;
    ASSERT_TRUE(client.GetProperty("IsAdminExist", value));
    // Printed as int because a stream would show a uint8_t as a character.
    EXPECT_EQ(value.ToBool(), step.is_admin) << int{step.admin_exist};
    ASSERT_TRUE(client.GetProperty("IsConferenceControlDisable", value));
    EXPECT_EQ(value.ToBool(), step.disabled) << int{step.admin_exist};
    EXPECT_EQ(client.GetBulletinBoard()->m_PeerDeviceType, 0x77);
  }
}

}  // namespace conference_remote_call_test
