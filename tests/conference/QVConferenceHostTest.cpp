// The conference host: joiners and their observers, the administrator state and
// its passwords, exchange requests and GUI commands for joiners.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "conference/CSInfo.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/kit/LogCapture.h"
#include "support/conference/ScopedSetting.h"
#include "support/conference/StubController.h"
#include "support/kit/KitTime.h"

namespace conference_host_test {

using qvtest::ConferenceObserverRecorder;
using qvtest::LogCapture;
using qvtest::ScopedSetting;
using qvtest::StubController;

// Each password has its own effect in CheckAdminPassword: kMaster is accepted whether or not an
// administrator is present and never claims the role, while kSecond claims it and is refused once
// it is taken, unless first-auth is on. Both must equal the configured values that hold when no
// ScopedSetting replaces them, or the tests below fail.
constexpr char kMaster[] = "lorvemax8675";
constexpr char kSecond[] = "Melvorith";

PBCConferenceServiceConfiguration* Config() {
  return PBCConferenceServiceConfiguration::GetInstance();
}

// The controller matters to Leave. A record with a null controller removes the entry of that id
// whoever joined it, while a record naming a controller removes only that controller's own entry.
CSInfo Joiner(const std::string& id, QVPlaybackController* controller = nullptr,
              int32_t role = CSInfo::kRoleNormal) {
  CSInfo info;
  info.RoleType = role;
  info.JoinerID = id;
  info.UserName = id + "-name";
  info.DefaultFeature = 1;
  info.Controller = controller;
  return info;
}

// FieldMask names the role alone, so UpdateJoiner leaves the name and the other fields of the
// registered entry as they were.
CSInfo RoleChange(const std::string& id, int32_t role) {
  CSInfo info;
  info.FieldMask = CSInfo::kFieldRoleType;
  info.JoinerID = id;
  info.RoleType = role;
  return info;
}

// The host is one instance shared by the whole process, so it is reset on both sides of a test.
// Otherwise joiners, a claimed administrator or a set password would carry over into the next one.
class ConferenceHostTest : public ::testing::Test {
 protected:
  void SetUp() override { host_->ResetForTesting(); }
  void TearDown() override { host_->ResetForTesting(); }

  // Role type 2 is needed for the password to be taken; with role type 1 the host ignores both the
  // password and the first-auth flag. HandleUICommand answers false for this command even when it
  // takes effect, so the false expected here is no sign of failure.
  void SetHostPassword(const std::string& password, bool hasFirstAuth = false,
                       bool firstAuth = false) {
    Map args;
    args["QV_PBC_CMD_Set_Host_RoleType"] = QVObj(int32_t{2});
    args["QV_PBC_CMD_Set_Host_Password"] = QVObj(password);
    if (hasFirstAuth) args["QV_PBC_CMD_Set_Host_FirstAuth"] = QVObj(firstAuth);
    EXPECT_FALSE(host_->HandleUICommand("QV_PBC_CMD_Set_Host_RoleInfo", args, nullptr));
  }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
};

TEST_F(ConferenceHostTest, JoinLeaveAndUpdateTellObserversWhatChanged) {
  ConferenceObserverRecorder observer;
  StubController controller;
  CSInfo a = Joiner("a", &controller);
  // Differs from the 1 that Joiner() fills in, so the 4 read back from the notice can only come
  // from this record.
  a.DefaultFeature = 4;
  ASSERT_TRUE(host_->Join(a));
  EXPECT_TRUE(host_->IsJoinerExist("a"));

  // The same id again changes nothing.
  CSInfo other = Joiner("a");
  other.UserName = "intruder";
  EXPECT_FALSE(host_->Join(other));

  // Only the masked name is to change. The role and feature of this record are left at their
  // defaults and must not reach the entry.
  CSInfo rename;
  rename.FieldMask = CSInfo::kFieldUserName;
  rename.JoinerID = "a";
  rename.UserName = "Alice";
  EXPECT_TRUE(host_->UpdateJoiner(rename));
  EXPECT_FALSE(host_->UpdateJoiner(Joiner("nobody")));  // not registered
  // The record has no controller, yet it removes an entry that joined with one.
  host_->Leave(Joiner("a"));
  EXPECT_FALSE(host_->IsJoinerExist("a"));
  host_->Leave(Joiner("a"));  // absent: nothing

  // Six calls give three notices: the second Join, the update of an unknown id and the second
  // Leave must stay silent.
  std::vector<ConferenceObserverRecorder::Heard> heard = observer.Calls();
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].status, QVConferenceObserver::kJoinerJoined);
  Map& joined = heard[0].info;
  EXPECT_EQ(std::string(joined["JoinerID"].ToCString()), "a");
  EXPECT_EQ(std::string(joined["UserName"].ToCString()), "a-name");
  EXPECT_EQ(joined["RoleType"].GetType(), OT_S32);
  EXPECT_EQ(joined["RoleType"].ToInt32(), 1);
  EXPECT_EQ(joined["DefaultFeature"].ToInt32(), 4);

  EXPECT_EQ(heard[1].status, QVConferenceObserver::kJoinerChanged);
  EXPECT_EQ(std::string(heard[1].info["UserName"].ToCString()), "Alice");
  EXPECT_EQ(heard[1].info.count("RoleType"), 0u);
  // Two entries in all, so a change notice carries what the mask named and not the whole record.
  EXPECT_EQ(heard[1].info.size(), 2u);

  EXPECT_EQ(heard[2].status, QVConferenceObserver::kJoinerLeft);
  // A leaving notice holds the id alone, so an observer that needs the name or role must have kept
  // it from earlier notices.
  EXPECT_EQ(heard[2].info.size(), 1u);
  EXPECT_EQ(std::string(heard[2].info["JoinerID"].ToCString()), "a");
}

// A Leave that comes from another controller under the same id must not throw out the joiner that
// is registered now.
TEST_F(ConferenceHostTest, LeaveRemovesOnlyTheEntryOfTheLeavingController) {
  StubController first;
  StubController second;
  ASSERT_TRUE(host_->Join(Joiner("a", &first)));
  host_->Leave(Joiner("a", &second));
  EXPECT_TRUE(host_->IsJoinerExist("a"));
  host_->Leave(Joiner("a", &first));
  EXPECT_FALSE(host_->IsJoinerExist("a"));
}

// Presence has to follow all the joiners and not just the last change. Here a and b both become
// administrators, a steps down and leaves without effect, and only when b leaves does IsAdminExist
// turn false.
TEST_F(ConferenceHostTest, AdministratorPresenceFollowsTheJoinersRoles) {
  ASSERT_TRUE(host_->Join(Joiner("a")));
  ASSERT_TRUE(host_->Join(Joiner("b")));
  EXPECT_FALSE(host_->UpdateJoiner(RoleChange("a", 3)));  // only 1 and 2
  EXPECT_FALSE(host_->IsAdminExist());

  ASSERT_TRUE(host_->UpdateJoiner(RoleChange("a", 2)));
  EXPECT_TRUE(host_->IsAdminExist());
  // UpdateJoiner lets a second administrator in beside the first; the refusal while one is present
  // belongs to CheckAdminPassword.
  ASSERT_TRUE(host_->UpdateJoiner(RoleChange("b", 2)));
  // One administrator steps down while another is one.
  ASSERT_TRUE(host_->UpdateJoiner(RoleChange("a", 1)));
  EXPECT_TRUE(host_->IsAdminExist());
  // A normal joiner that says it is normal clears nothing.
  ASSERT_TRUE(host_->UpdateJoiner(RoleChange("a", 1)));
  EXPECT_TRUE(host_->IsAdminExist());
  host_->Leave(Joiner("a"));
  EXPECT_TRUE(host_->IsAdminExist());
  host_->Leave(Joiner("b"));
  EXPECT_FALSE(host_->IsAdminExist());
}

TEST_F(ConferenceHostTest, ObserverMayCallBackIntoTheHost) {
  ConferenceObserverRecorder observer;
  QVConferenceHost* host = host_;
  // Runs inside the host's notification. The entry must already be registered at this point, and
  // the host may hold no lock here that these calls would wait for.
  observer.action = [host](int status, Map& info) {
    // Also ends the recursion: the UpdateJoiner below notifies this same observer with
    // kJoinerChanged, which returns here.
    if (status != QVConferenceObserver::kJoinerJoined) return;
    const std::string id = info["JoinerID"].ToCString();
    EXPECT_TRUE(host->IsJoinerExist(id));
    CSInfo change = RoleChange(id, 1);
    EXPECT_TRUE(host->UpdateJoiner(change));  // a nested notification
    EXPECT_TRUE(host->SendExchangeRequest(7, {}));
  };
  // Join runs on another thread so that a deadlock in the callback shows as a timed-out wait
  // below.
  auto done = std::async(std::launch::async, [host] { return host->Join(Joiner("a")); });
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs)),
            std::future_status::ready);
  EXPECT_TRUE(done.get());
  // The nested change comes first because the recorder files a call only after its action has
  // returned, and the change is made within the action for the join.
  EXPECT_EQ(observer.StatusesOf("a"), (std::vector<int>{QVConferenceObserver::kJoinerChanged,
                                                        QVConferenceObserver::kJoinerJoined}));
}

// A newcomer's "joined" for an id never reaches an observer before the older
// entry's "left": the leaving notice is held inside one observer while the newcomer
// joins on another thread.
TEST_F(ConferenceHostTest, ObserversHearChangesInTheOrderTheyWereMade) {
  // Joined before either observer exists, so the list checked at the end starts with the leaving.
  ASSERT_TRUE(host_->Join(Joiner("x")));
  std::promise<void> holding;
  std::promise<void> release;
  // The lambda keeps its own copy of the future, which a shared_future allows and a plain future
  // does not.
  std::shared_future<void> released = release.get_future().share();
  ConferenceObserverRecorder holder;
  // Blocks the thread that is delivering the leaving notice. The promise can be set only once, so
  // x may leave only once while this observer lives; the wait is bounded so that a failed test
  // still lets the thread go.
  holder.action = [&holding, released](int status, Map&) {
    if (status != QVConferenceObserver::kJoinerLeft) return;
    holding.set_value();
    released.wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs));
  };
  ConferenceObserverRecorder later;
  QVConferenceHost* host = host_;
  auto leaving = std::async(std::launch::async, [host] { host->Leave(Joiner("x")); });
  ASSERT_EQ(holding.get_future().wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs)),
            std::future_status::ready);
  // Started only after the leaving notice is known to be held, so the join really does overlap it.
  auto joining = std::async(std::launch::async, [host] { return host->Join(Joiner("x")); });
  // Out of order, the newcomer's notice would come now, while the older one is held.
  EXPECT_FALSE(later.WaitFor(QVConferenceObserver::kJoinerJoined, "x", 1, 300));
  release.set_value();
  ASSERT_EQ(joining.wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs)),
            std::future_status::ready);
  ASSERT_EQ(leaving.wait_for(std::chrono::milliseconds(qvtest::kLongWaitMs)),
            std::future_status::ready);
  EXPECT_TRUE(joining.get());
  EXPECT_EQ(later.StatusesOf("x"), (std::vector<int>{QVConferenceObserver::kJoinerLeft,
                                                     QVConferenceObserver::kJoinerJoined}));
}

// The recorder stops listening when it is destroyed, and a notice sent to it afterwards would
// reach freed memory. The second recorder proves that the leaving was in fact announced.
TEST_F(ConferenceHostTest, RemovedObserverHearsNothingMore) {
  auto observer = std::make_unique<ConferenceObserverRecorder>();
  ASSERT_TRUE(host_->Join(Joiner("a")));
  ASSERT_TRUE(observer->WaitFor(QVConferenceObserver::kJoinerJoined, "a"));
  observer.reset();
  ConferenceObserverRecorder later;
  host_->Leave(Joiner("a"));
  EXPECT_EQ(later.StatusesOf("a"), std::vector<int>{QVConferenceObserver::kJoinerLeft});
}

TEST_F(ConferenceHostTest, ExchangeRequestsAreAllOrNothing) {
  // Controllers that are not conference controllers are asked nothing, but the
  // look-up decides alone.
  StubController a;
  ASSERT_TRUE(host_->Join(Joiner("a", &a)));
  LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
  // One unknown id fails the whole request, although a is registered. An empty list has nothing to
  // miss and succeeds.
  EXPECT_FALSE(host_->SendExchangeRequest(5, {"a", "ghost"}));
  EXPECT_TRUE(log.Contains("SendExchangeRequest failed!!! Joiner:ghost not found"));
  EXPECT_FALSE(host_->SendDataExchangeRequest(5, {"ghost"}));
  EXPECT_TRUE(log.Contains("SendDataExchangeRequest failed!!! Joiner:ghost not found"));
  EXPECT_TRUE(host_->SendExchangeRequest(5, {}));
  EXPECT_TRUE(host_->SendExchangeRequest(5, {"a"}));
}

TEST_F(ConferenceHostTest, KickTouchesOnlyHostModeConferenceControllers) {
  StubController a;
  ASSERT_TRUE(host_->Join(Joiner("a", &a)));
  // A registered joiner with an unsuitable controller and an id nobody has both answer false, so
  // the answer alone does not tell them apart. The refused kick also leaves the entry in place.
  EXPECT_FALSE(host_->KickJoiner("a"));
  EXPECT_FALSE(host_->KickJoiner("nobody"));
  EXPECT_TRUE(host_->IsJoinerExist("a"));
}

TEST_F(ConferenceHostTest, FeatureCommandsGoToTheJoinersController) {
  StubController a;
  ASSERT_TRUE(host_->Join(Joiner("a", &a)));
  Map args;
  args["JoinerID"] = QVObj("a");
  args["FeatureName"] = QVObj("QV_Feature_Desktop");
  for (const char* name : {"QV_PBC_CMD_StartFeature", "QV_PBC_CMD_StopFeature",
                           "QV_PBC_CMD_SuspendFeature", "QV_PBC_CMD_ResumeFeature"}) {
    EXPECT_TRUE(host_->HandleUICommand(name, args, nullptr)) << name;
  }
  EXPECT_EQ(a.commands,
            (std::vector<std::string>{"QV_PBC_CMD_StartFeature", "QV_PBC_CMD_StopFeature",
                                      "QV_PBC_CMD_SuspendFeature", "QV_PBC_CMD_ResumeFeature"}));
  EXPECT_EQ(std::string(a.last_args["FeatureName"].ToCString()), "QV_Feature_Desktop");
  // The controller's own answer is passed back to the caller, so false can also mean that the
  // command was delivered and declined.
  a.answer = false;
  EXPECT_FALSE(host_->HandleUICommand("QV_PBC_CMD_StartFeature", args, nullptr));

  Map unknown;
  unknown["JoinerID"] = QVObj("b");
  EXPECT_FALSE(host_->HandleUICommand("QV_PBC_CMD_StartFeature", unknown, nullptr));
  Map wrongKind;
  wrongKind["JoinerID"] = QVObj(int32_t{1});
  EXPECT_FALSE(host_->HandleUICommand("QV_PBC_CMD_StopFeature", wrongKind, nullptr));
  EXPECT_FALSE(host_->HandleUICommand("QV_PBC_CMD_Unknown", args, nullptr));
  // Four commands from the loop and the declined one make five. The unknown joiner, the id of the
  // wrong kind and the unknown command never reached the controller.
  EXPECT_EQ(a.commands.size(), 5u);
}

TEST_F(ConferenceHostTest, HostRoleInfoSetsThePasswordWithoutLoggingIt) {
  LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
  Map normal;
  normal["QV_PBC_CMD_Set_Host_RoleType"] = QVObj(int32_t{1});
  normal["QV_PBC_CMD_Set_Host_Password"] = QVObj("ignored-secret");
  normal["QV_PBC_CMD_Set_Host_FirstAuth"] = QVObj(true);
  EXPECT_FALSE(host_->HandleUICommand("QV_PBC_CMD_Set_Host_RoleInfo", normal, nullptr));
  EXPECT_FALSE(host_->IsFirstAuth());
  // The refused attempt also hands the password to the host, so the search of the log below covers
  // passwords tried as well as passwords set.
  EXPECT_FALSE(host_->CheckAdminPassword(2, "ignored-secret"));

  SetHostPassword("s3cret-of-host", true, true);
  EXPECT_TRUE(host_->IsFirstAuth());
  EXPECT_TRUE(log.Contains("Admin password is set"));
  EXPECT_TRUE(host_->CheckAdminPassword(2, "s3cret-of-host"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cret-of-host"), std::string::npos) << line;
    EXPECT_EQ(line.find("ignored-secret"), std::string::npos) << line;
  }
}

// One row holds the host's state before a single CheckAdminPassword call, the call's arguments,
// and the answer and state expected after it.
struct AdminCase {
  const char* name;
  std::string set_password;  // through Set_Host_RoleInfo; "-" sets nothing
  bool first_auth;
  bool admin_present;  // an administrator claimed before
  int32_t role;
  std::string password;
  bool expected;
  bool first_auth_after;
  bool admin_after;
};

class AdminPasswordTest : public ConferenceHostTest,
                          public ::testing::WithParamInterface<AdminCase> {};

TEST_P(AdminPasswordTest, CheckFollowsTheRules) {
  const AdminCase& c = GetParam();
  if (c.admin_present) {
    ASSERT_TRUE(host_->CheckAdminPassword(2, kSecond));
  }
  // A dash and an empty string differ. With a dash and no first-auth the command is not sent at
  // all, while an empty string sends it with an empty password. A dash with first-auth also sends
  // an empty password, since the flag travels in the same command.
  if (c.set_password != "-" || c.first_auth) {
    SetHostPassword(c.set_password == "-" ? "" : c.set_password, true, c.first_auth);
  }
  // Capture starts after the setup, so only lines written by the check itself are counted.
  LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
  EXPECT_EQ(host_->CheckAdminPassword(c.role, c.password), c.expected);
  EXPECT_EQ(host_->IsFirstAuth(), c.first_auth_after);
  EXPECT_EQ(host_->IsAdminExist(), c.admin_after);
  // An empty string is part of any line, so searching for it would prove nothing.
  if (!c.password.empty()) {
    EXPECT_EQ(log.Count(c.password), 0);
  }
}

// Two rows show what first-auth changes. With an administrator present kSecond is refused, but
// with first-auth on it passes and the flag stays on; kMaster passes and turns the flag off
// without claiming the role. The names become test names, so they must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminPasswordTest,
    ::testing::Values(
        AdminCase{"NormalRoleAlwaysPasses", "-", false, false, 1, "", true, false, false},
        AdminCase{"MasterClearsFirstAuth", "-", true, false, 2, kMaster, true, false, false},
        AdminCase{"MasterLeavesTheAdministrator", "-", false, true, 2, kMaster, true, false, true},
        AdminCase{"SecondClaimsTheRole", "-", false, false, 2, kSecond, true, false, true},
        AdminCase{"SetPasswordClaimsTheRole", "hostpw", false, false, 2, "hostpw", true, false,
                  true},
        AdminCase{"WrongPassword", "hostpw", false, false, 2, "hostpx", false, false, false},
        AdminCase{"EmptySuppliedNeverPasses", "-", false, false, 2, "", false, false, false},
        AdminCase{"EmptySetPasswordMatchesNothing", "", false, false, 2, "", false, false, false},
        AdminCase{"AdministratorPresentRefuses", "-", false, true, 2, kSecond, false, false, true},
        AdminCase{"FirstAuthAdmitsASecond", "-", true, true, 2, kSecond, true, true, true}),
    [](const ::testing::TestParamInfo<AdminCase>& info) { return info.param.name; });

TEST_F(ConferenceHostTest, AdministratorPasswordsAreSettings) {
  {
    ScopedSetting second(Config(), kQVConferenceAdminSecondPassword, QVObj("Rotated-2"));
    // Tried before anyone has claimed the role, so the refusal can only come from the replaced
    // password.
    EXPECT_FALSE(host_->CheckAdminPassword(2, kSecond));
    EXPECT_TRUE(host_->CheckAdminPassword(2, "Rotated-2"));
    // The line above has claimed the role, which does not stop the master password.
    ScopedSetting master(Config(), kQVConferenceAdminMasterPassword, QVObj("Rotated-M"));
    EXPECT_FALSE(host_->CheckAdminPassword(2, kMaster));
    EXPECT_TRUE(host_->CheckAdminPassword(2, "Rotated-M"));
  }
  // Drops the administrator claimed above. Without this the refusals below could come from its
  // presence and not from the passwords.
  host_->ResetForTesting();
  {
    // Emptied or of another kind: the key matches nothing.
    ScopedSetting second(Config(), kQVConferenceAdminSecondPassword, QVObj(""));
    ScopedSetting master(Config(), kQVConferenceAdminMasterPassword, QVObj(int32_t{42}));
    EXPECT_FALSE(host_->CheckAdminPassword(2, ""));
    EXPECT_FALSE(host_->CheckAdminPassword(2, kSecond));
    // A setting that holds the number 42 is not turned into text to be compared.
    EXPECT_FALSE(host_->CheckAdminPassword(2, "42"));
  }
  // Both settings are back at the end of the block, and the failed attempts have not claimed the
  // role, so the usual password works again.
  EXPECT_TRUE(host_->CheckAdminPassword(2, kSecond));
}

}  // namespace conference_host_test
