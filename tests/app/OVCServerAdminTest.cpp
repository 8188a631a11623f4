// The server object's conference administration and its joiners over the fake
// controller: taking and giving up the role, the joiner list and the receiver's
// joiner commands (delivered from another thread, every change on the main thread),
// joiner features, releasing a joiner during its own wait, malformed receiver
// arguments and the administrator's secrets kept out of the log.
#include "app/OVCServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OVCServerRig.h"
#include "app/GuiThread.h"
#include "app/NotificationInfo.h"
#include "app/OVCFeature.h"
#include "app/OVCJoiner.h"
#include "base/Logging.h"
#include "support/kit/LogCapture.h"

namespace server_test {
namespace {

constexpr char kAdminName[] = "admin-naming-7731";
constexpr char kAdminPassword[] = "adm-secret-4471";

Map One(const char* key, QVObj value) {
  Map map;
  map[key] = value;
  return map;
}

Map Two(const char* key1, QVObj value1, const char* key2, QVObj value2) {
  Map map;
  map[key1] = value1;
  map[key2] = value2;
  return map;
}

Map JoinerList(std::vector<std::string> ids) {
  Map map;
  for (size_t i = 0; i < ids.size(); ++i) map["j" + std::to_string(i)] = QVObj(ids[i]);
  return map;
}

class AdminTest : public ServerTestBase {
 protected:
  // Logs in (no administrator on the receiver) and takes the role with |list|.
  void TakeRole(Map list, Map setAttributes = Map()) {
    FakeControllerScript script;
    script.answersByName["GetJoinerList"] = std::move(list);
    script.answersByName["QV_PBC_CMD_Set_Attributes"] = std::move(setAttributes);
    ASSERT_EQ(Login(script), 0);
    ASSERT_GE(server_->EnableConferenceControl(kAdminName, kAdminPassword), 0);
    ASSERT_TRUE(server_->isAdm());
  }
  std::shared_ptr<OVCJoiner> JoinerOf(const char* id) {
    auto it = server_->Joiners().find(QLatin1String(id));
    return it != server_->Joiners().end() ? it->second : nullptr;
  }
  std::shared_ptr<OVCFeature> desktop_ = std::make_shared<OVCFeature>(1);
};

struct EnableCase {
  const char* label;
  uint32_t version;
  Map properties;
  Map setAttributes;
  int32_t result;
  bool sent;  // Set_Attributes and GetJoinerList sent
  int modeAfter;
  bool admAfter;
};

class AdminEnableTest : public AdminTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(AdminEnableTest, TakingTheRoleFollowsModeAndAnswer) {
  const EnableCase& c = GetParam();
  FakeControllerScript script;
  script.properties = c.properties;
  script.answersByName["QV_PBC_CMD_Set_Attributes"] = c.setAttributes;
  script.answersByName["GetJoinerList"] = JoinerList({"J1"});
  ASSERT_EQ(Login(script, c.version), 0);
  EXPECT_EQ(server_->EnableConferenceControl(kAdminName, kAdminPassword), c.result);
  EXPECT_EQ(Issued("QV_PBC_CMD_Set_Attributes").empty(), !c.sent);
  EXPECT_EQ(Issued("GetJoinerList").size(), c.sent && c.result >= 0 ? 1u : 0u);
  EXPECT_EQ(server_->CurrentControlMode(), c.modeAfter);
  EXPECT_EQ(server_->isAdm(), c.admAfter);
  EXPECT_EQ(server_->Joiners().size(), c.admAfter ? 1u : 0u);
  if (c.sent) {
    Map args = Issued("QV_PBC_CMD_Set_Attributes")[0].args;
    EXPECT_EQ(args["RoleType"].ToInt32(), 2);
    EXPECT_EQ(args["UserName"].ToString(), kAdminName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdminEnableTest,
    ::testing::Values(
        EnableCase{"taken", 0x10001, Map(), Map(), 0, true, 1, true},
        EnableCase{"first_auth", 0x10001, Map(),
                   Two("ErrorCode", QVObj(int32_t(0)), "FirstAuth", QVObj(true)), 1, true, 1,
                   true},
        EnableCase{"other_admin", 0x10001, Map(), One("ErrorCode", QVObj(int32_t(-2))), -2, true,
                   0, false},
        EnableCase{"in_conference_not_admin", 0x10001, One("IsAdminExist", QVObj(true)), Map(),
                   -1, false, 1, false},
        EnableCase{"disabled", 0x10002, One("IsConferenceControlDisable", QVObj(true)), Map(), -1,
                   false, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AdminTest, TheJoinerListKeepsSelfAndGivingUpEmptiesIt) {
  TakeRole(JoinerList({"J1", kSelfId, "J2"}));
  EXPECT_EQ(server_->Joiners().size(), 3u);
  ASSERT_NE(server_->Self(), nullptr);
  EXPECT_EQ(server_->Self()->JoinerID().toStdString(), kSelfId);
  // Already administrator: 0, nothing sent.
  EXPECT_EQ(server_->EnableConferenceControl(kAdminName, kAdminPassword), 0);
  EXPECT_EQ(Issued("QV_PBC_CMD_Set_Attributes").size(), 1u);

  EXPECT_EQ(server_->DisableConferenceControl(), 0);
  auto giveUp = Issued("QV_PBC_CMD_Set_Attributes");
  ASSERT_EQ(giveUp.size(), 2u);
  EXPECT_EQ(giveUp[1].args["RoleType"].ToInt32(), 1);
  EXPECT_EQ(giveUp[1].args.count("UserName"), 0u);
  EXPECT_TRUE(server_->Joiners().empty());
  EXPECT_EQ(server_->Self(), nullptr);
  EXPECT_FALSE(server_->isAdm());
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_EQ(server_->DisableConferenceControl(), -1);
  // The administrator's commands are no longer handled.
  Map args = One("JoinerID", QVObj("J9"));
  Map returns;
  EXPECT_FALSE(player_->GetCommandManager()->m_pManager()->HandleCommand("AddJoiner", &args,
                                                                         &returns));
}

TEST_F(AdminTest, AFailedJoinerListGivesTheRoleBack) {
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  FakeControllerScript script;
  script.answersByName["GetJoinerList"] = One("ErrorCode", QVObj(int32_t(-6)));
  ASSERT_EQ(Login(script), 0);
  EXPECT_EQ(server_->EnableConferenceControl(kAdminName, kAdminPassword), -1);
  EXPECT_TRUE(log.Contains("Issue command failed!!!"));
  auto sent = Issued("QV_PBC_CMD_Set_Attributes");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].args["RoleType"].ToInt32(), 1);
  EXPECT_FALSE(server_->isAdm());
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_TRUE(server_->Joiners().empty());
  EXPECT_FALSE(log.Contains(kAdminName));
  EXPECT_FALSE(log.Contains(kAdminPassword));
}

TEST_F(AdminTest, ReceiverJoinerCommandsChangeTheListOnTheMainThread) {
  TakeRole(JoinerList({"J1", kSelfId}));
  EventRecorder changes;
  std::vector<QVariantMap> changed;
  changes.on_raise_ = [&](const QVariantList& list) { changed.push_back(list[2].toMap()); };
  changes.Attach(server_->JoinersChanged());
  const std::shared_ptr<OVCJoiner> first = JoinerOf("J1");

  Deliver("AddJoiner", One("JoinerID", QVObj("J1")));  // known: replaced
  Deliver("AddJoiner", One("JoinerID", QVObj("J3")));
  Deliver("RemoveJoiner", One("JoinerID", QVObj("J7")));  // unknown: nothing
  Deliver("RemoveJoiner", One("JoinerID", QVObj("J3")));
  EXPECT_EQ(changes.Raises().size(), 3u);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changes.Raises()[0][0], 0);
  EXPECT_TRUE(changed[0].contains("J1"));
  EXPECT_EQ(changes.Raises()[2][0], 1);
  EXPECT_TRUE(changed[2].contains("J3"));
  EXPECT_NE(JoinerOf("J1"), first);
  EXPECT_EQ(JoinerOf("J3"), nullptr);
  EXPECT_EQ(changes.OffMain(), 0);

  // Presenter updates: this client itself changes nothing; another joiner plays.
  EventRecorder incoming;
  incoming.Attach(server_->JoinerFeatureIncomingEvent());
  Deliver("UpdateAdmUIPlay",
          Two("Presenter", QVObj(kSelfId), "FeatureName", QVObj("QV_Feature_Desktop")));
  EXPECT_EQ(server_->Self()->FeatureStatus(), 5);
  Deliver("UpdateAdmUIPlay",
          Two("Presenter", QVObj("J1"), "FeatureName", QVObj("QV_Feature_Desktop")));
  const std::shared_ptr<OVCJoiner> j1 = JoinerOf("J1");
  EXPECT_EQ(j1->FeatureStatus(), 2);
  ASSERT_NE(j1->CurrentFeature(), nullptr);
  EXPECT_EQ(j1->CurrentFeature()->FeatureID(), 1);
  EXPECT_EQ(incoming.Raises(), (std::vector<std::vector<int>>{{1, 0}}));
  // Another feature's stop changes nothing; the current one's stops it.
  Deliver("UpdateAdmUIStop", Two("Presenter", QVObj("J1"), "FeatureName", QVObj("QV_Feature_Cam")));
  EXPECT_EQ(j1->FeatureStatus(), 2);
  Deliver("UpdateAdmUIStop",
          Two("Presenter", QVObj("J1"), "FeatureName", QVObj("QV_Feature_Desktop")));
  EXPECT_EQ(j1->FeatureStatus(), 5);
  EXPECT_EQ(j1->CurrentFeature(), nullptr);
  EXPECT_EQ(incoming.OffMain(), 0);
}

TEST_F(AdminTest, JoinerFeaturesOnlyForTheAdministrator) {
  ASSERT_EQ(Login(), 0);
  auto stranger = std::make_shared<OVCJoiner>("J1", std::weak_ptr<QVPBCAppleTranslator>(),
                                              server_, 1, PBCCommandAssistant::Options());
  EXPECT_EQ(server_->StartJoinerFeature(stranger, desktop_), -1);
  EXPECT_EQ(server_->StopJoinerFeature(stranger, desktop_), -1);
  EXPECT_TRUE(Issued("KZ_CMD_Transfer").empty());
  server_->Logout();
  server_.reset();

  TakeRole(JoinerList({"J1"}));
  EXPECT_EQ(server_->StartJoinerFeature(stranger, desktop_, QVariantMap()), 0)
      << "found by its id in the list";
  const std::shared_ptr<OVCJoiner> j1 = JoinerOf("J1");
  EXPECT_EQ(j1->FeatureStatus(), 1);
  auto jobs = Issued("KZ_CMD_Transfer");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].args["NextName"].ToString(), "J1");
  // Started by the receiver's report; a stop answered 0 is idle at once.
  Deliver("UpdateAdmUIPlay",
          Two("Presenter", QVObj("J1"), "FeatureName", QVObj("QV_Feature_Desktop")));
  ASSERT_EQ(j1->FeatureStatus(), 2);
  EventRecorder status;
  status.AttachStatus(j1);
  EXPECT_EQ(server_->StopJoinerFeature(j1, desktop_), 0);
  EXPECT_EQ(status.NewValues(), (std::vector<int>{4, 5}));
  auto stops = Issued("OVC_CMD_StopFeature");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].args["JoinerID"].ToString(), "J1");
  EXPECT_EQ(stops[0].args["Requester"].ToString(), kSelfId);
  // The veto reaches the working joiner through the server.
  status.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() == 1) server_->CancelOperation(-7);
  };
  EXPECT_EQ(server_->StartJoinerFeature(j1, desktop_), -7);
  EXPECT_EQ(j1->FeatureStatus(), 5);
  EXPECT_EQ(Issued("KZ_CMD_Transfer").size(), 1u);
}

TEST_F(AdminTest, AJoinerLetGoDuringItsOwnStartWaitEndsItWithNoAnswer) {
  TakeRole(JoinerList({"J1"}));
  FakeControllerScript holding;
  holding.answerDelayMs = kHold;
  holding.reportEndToDelegate = true;
  controller_->SetScript(holding);
  std::shared_ptr<OVCJoiner> j1 = JoinerOf("J1");
  EventRecorder status;
  // Once the job waits, the receiver removes the joiner.
  std::thread remover;
  status.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() != 1) return;
    QVCommandManager* manager = player_->GetCommandManager()->m_pManager();
    remover = std::thread([manager] {
      Map args = One("JoinerID", QVObj("J1"));
      Map returns;
      manager->HandleCommand("RemoveJoiner", &args, &returns);
    });
  };
  status.AttachStatus(j1);
  // Once it is removed, the job's success arrives: too late for a let-go joiner.
  EventRecorder changes;
  changes.on_raise_ = [&](const QVariantList&) { controller_->ReleaseAnswers(); };
  changes.Attach(server_->JoinersChanged());
  std::weak_ptr<OVCJoiner> weak = j1;
  j1.reset();  // only the list and then the waiting call keep the joiner
  EXPECT_EQ(server_->StartJoinerFeature(server_->Joiners().at("J1"), desktop_),
            PBCCommandAssistant::kNoAnswer);
  ASSERT_TRUE(remover.joinable());
  remover.join();
  EXPECT_EQ(changes.Raises().size(), 1u);
  EXPECT_TRUE(weak.expired()) << "released after its wait";
  EXPECT_TRUE(server_->Joiners().empty());
}

TEST_F(AdminTest, LogoutDuringAJoinersStartWaitReleasesIt) {
  TakeRole(JoinerList({"J1"}));
  FakeControllerScript holding;
  holding.answerDelayMs = kHold;
  holding.reportEndToDelegate = true;
  controller_->SetScript(holding);
  std::weak_ptr<OVCJoiner> weak = JoinerOf("J1");
  EventRecorder status;
  status.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() == 1) GuiThread::Post([this] { server_->Logout(); });
  };
  status.AttachStatus(JoinerOf("J1"));
  const int32_t result = server_->StartJoinerFeature(JoinerOf("J1"), desktop_);
  // Cancelled by the logged-out context, or the controller's held answer dropped
  // as it went: never a success.
  EXPECT_TRUE(result == PBCCommandAssistant::kNoAnswer || result == -6) << result;
  EXPECT_EQ(server_->ConnectStatus(), 1);
  EXPECT_TRUE(server_->Joiners().empty());
  EXPECT_TRUE(weak.expired());
}

// The transporter's own return for a request sent while the message channel is
// restored (ErrorCode 10) is no answer of the receiver's: the role is not taken,
// and giving it up keeps it here (the receiver may hold it still).
TEST_F(AdminTest, TheChannelsRestoringAnswerIsNoAnswerToARoleRequest) {
  FakeControllerScript script;
  script.answersByName["QV_PBC_CMD_Set_Attributes"] = One("ErrorCode", QVObj(int32_t(10)));
  script.answersByName["GetJoinerList"] = JoinerList({"J1"});
  ASSERT_EQ(Login(script), 0);
  EXPECT_EQ(server_->EnableConferenceControl(kAdminName, kAdminPassword), PBCCommandAssistant::kNoAnswer);
  EXPECT_FALSE(server_->isAdm());
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_TRUE(Issued("GetJoinerList").empty());

  FakeControllerScript answered = script;
  answered.answersByName["QV_PBC_CMD_Set_Attributes"] = Map();
  answered.reportEndToDelegate = true;
  controller_->SetScript(answered);
  ASSERT_EQ(server_->EnableConferenceControl(kAdminName, kAdminPassword), 0);
  script.reportEndToDelegate = true;
  controller_->SetScript(script);
  EXPECT_EQ(server_->DisableConferenceControl(), PBCCommandAssistant::kNoAnswer);
  EXPECT_TRUE(server_->isAdm());
  EXPECT_EQ(server_->CurrentControlMode(), 1);
  EXPECT_EQ(server_->Joiners().size(), 1u);
}

// How this side gave the administrator login up before the receiver's answer.
enum class GivenUp { kCancel, kServersBound, kControllersBound };

struct GivenUpCase {
  const char* label;
  GivenUp how;
};

class AdminGivenUpTest : public AdminTest, public ::testing::WithParamInterface<GivenUpCase> {};

// Whatever the receiver answers later (here: the role granted), the login given up
// is followed by the leave ("RoleType" 1) once the controller answered the
// request; nothing here takes the role.
TEST_P(AdminGivenUpTest, ALoginGivenUpIsLeftOnTheReceiver) {
  const GivenUpCase& c = GetParam();
  options_.setAttributesWaitSeconds = c.how == GivenUp::kServersBound ? 0.3 : 30.0;
  FakeControllerScript script;
  script.answersByName["GetJoinerList"] = JoinerList({"J1"});
  if (c.how == GivenUp::kControllersBound) {
    // The controller's bound passed: it answers that nobody answered, and drops a
    // grant that comes after.
    script.answersByName["QV_PBC_CMD_Set_Attributes"] =
        Two("ErrorCode", QVObj(int32_t(-6)), "NoReturn", QVObj(true));
  } else {
    script.answerDelayMs = kHold;
  }
  ASSERT_EQ(Login(script), 0);
  uint64_t cancel = 0;
  if (c.how == GivenUp::kCancel) {
    cancel = GuiThread::StartTimer(100, [this] { server_->CancelConferenceControlLogin(); });
  }
  EXPECT_EQ(server_->EnableConferenceControl(kAdminName, kAdminPassword), PBCCommandAssistant::kNoAnswer);
  if (cancel != 0) GuiThread::CancelTimer(cancel);
  EXPECT_FALSE(server_->isAdm());
  if (c.how != GivenUp::kControllersBound) {
    // The request is still the controller's: nothing goes before its answer.
    gui_.gui().Pump(0);
    EXPECT_EQ(Issued("QV_PBC_CMD_Set_Attributes").size(), 1u);
    controller_->ReleaseAnswers();  // the grant (ErrorCode 0)
  }
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return Issued("QV_PBC_CMD_Set_Attributes").size() >= 2; }, kLongWaitMs))
      << "no leave";
  gui_.gui().Pump(0);
  const auto sent = Issued("QV_PBC_CMD_Set_Attributes");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].args.at("RoleType").ToInt32(), 1);
  EXPECT_EQ(sent[1].args.count("Password"), 0u);
  EXPECT_FALSE(server_->isAdm());
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_TRUE(Issued("GetJoinerList").empty());
  controller_->ReleaseAnswers();
}

INSTANTIATE_TEST_SUITE_P(Table, AdminGivenUpTest,
                         ::testing::Values(GivenUpCase{"cancel", GivenUp::kCancel},
                                           GivenUpCase{"servers_bound", GivenUp::kServersBound},
                                           GivenUpCase{"controllers_bound", GivenUp::kControllersBound}),
                         [](const auto& info) { return std::string(info.param.label); });

// The administrator's start of a joiner that the receiver answers after the job's
// bound and then carries out: the administrator was told it failed, so the joiner
// is not shown presenting and the receiver is asked to stop it. Once the refusal
// has ended (one job bound later), a start the receiver reports is shown again.
TEST_F(AdminTest, AJoinersStartAnsweredAfterItsBoundIsStoppedAndNotShown) {
  options_.jobLimitSeconds = 1;
  TakeRole(JoinerList({"J1"}));
  FakeControllerScript holding;
  holding.answerDelayMs = kHold;
  holding.reportEndToDelegate = true;
  controller_->SetScript(holding);
  const std::shared_ptr<OVCJoiner> j1 = JoinerOf("J1");
  EventRecorder status;
  status.AttachStatus(j1);
  EXPECT_EQ(server_->StartJoinerFeature(j1, desktop_), PBCCommandAssistant::kNoAnswer);
  EXPECT_EQ(j1->FeatureStatus(), 5);
  controller_->ReleaseAnswers();  // the late answer, 0
  Deliver("UpdateAdmUIPlay", Two("Presenter", QVObj("J1"), "FeatureName", QVObj("QV_Feature_Desktop")));
  EXPECT_EQ(j1->FeatureStatus(), 5);
  EXPECT_EQ(j1->CurrentFeature(), nullptr);
  EXPECT_EQ(status.NewValues(), (std::vector<int>{1, 5})) << "shown presenting behind the failure";
  const auto stops = Issued("OVC_CMD_StopFeature");
  ASSERT_EQ(stops.size(), 1u) << "the receiver was not asked to stop the late start";
  EXPECT_EQ(stops[0].args.at("JoinerID").ToString(), "J1");
  EXPECT_EQ(stops[0].args.at("FeatureID").ToInt32(), 1);
  controller_->ReleaseAnswers();

  // Given up once more; its refusal ends unused, and the receiver's start after
  // it is shown.
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  EXPECT_EQ(server_->StartJoinerFeature(j1, desktop_), PBCCommandAssistant::kNoAnswer);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return log.Contains("is no longer refused"); }, kLongWaitMs));
  Deliver("UpdateAdmUIPlay", Two("Presenter", QVObj("J1"), "FeatureName", QVObj("QV_Feature_Desktop")));
  EXPECT_EQ(j1->FeatureStatus(), 2);
  EXPECT_EQ(Issued("OVC_CMD_StopFeature").size(), 1u);
  controller_->ReleaseAnswers();
}

// The administrator's stop of an attendee that the receiver answers after the
// wait's bound: the stop fails and the attendee shows running again (the panel's
// alert says so); a stop the receiver then carries out is followed, as a late
// pause or resume is: the attendee stops, as the administrator asked, and
// nothing goes out behind the alert.
TEST_F(AdminTest, AJoinersStopCarriedOutAfterItsBoundIsFollowed) {
  options_.assistant.noLimitWaitSeconds = 0.3;
  TakeRole(JoinerList({"J1"}));
  const std::shared_ptr<OVCJoiner> j1 = JoinerOf("J1");
  Deliver("UpdateAdmUIPlay", Two("Presenter", QVObj("J1"), "FeatureName", QVObj("QV_Feature_Desktop")));
  ASSERT_EQ(j1->FeatureStatus(), 2);
  FakeControllerScript holding;
  holding.answerDelayMs = kHold;
  holding.reportEndToDelegate = true;
  controller_->SetScript(holding);
  EXPECT_EQ(server_->StopJoinerFeature(j1, desktop_), PBCCommandAssistant::kNoAnswer);
  EXPECT_EQ(j1->FeatureStatus(), 2);
  controller_->ReleaseAnswers();  // the late answer, 0: dropped
  gui_.gui().Pump(0);
  EXPECT_EQ(j1->FeatureStatus(), 2);
  Deliver("UpdateAdmUIStop", Two("Presenter", QVObj("J1"), "FeatureName", QVObj("QV_Feature_Desktop")));
  EXPECT_EQ(j1->FeatureStatus(), 5);
  EXPECT_EQ(Issued("OVC_CMD_StopFeature").size(), 1u);
  EXPECT_TRUE(Issued("KZ_CMD_Transfer").empty());
}

// A password change or reset that the receiver answers after the wait's bound:
// the administrator was told it failed. Nothing here takes the new password
// (nothing is stored, nothing claims it), and nothing is sent to undo it: the
// wire's change needs the current password, which a reset leaves unknown and a
// late change may or may not have replaced, so an undo could set a password
// nobody chose.
TEST_F(AdminTest, APasswordCommandAnsweredAfterItsBoundStaysFailedAndIsNotUndone) {
  options_.assistant.noLimitWaitSeconds = 0.3;
  TakeRole(JoinerList({"J1"}));
  FakeControllerScript holding;
  holding.answerDelayMs = kHold;
  holding.reportEndToDelegate = true;
  controller_->SetScript(holding);
  EXPECT_EQ(server_->ChangeAdminPassword("old-secret-1", "new-secret-2"), -1);
  EXPECT_EQ(server_->ResetAdminPassword(), -1);
  const size_t answered = controller_->Answered();
  controller_->ReleaseAnswers();  // both late, 0
  ASSERT_TRUE(controller_->WaitAnswered(answered + 2, kLongWaitMs));
  gui_.gui().Pump(0);
  EXPECT_EQ(Issued("SetAdminPassword").size(), 1u);
  EXPECT_EQ(Issued("ResetAdminPassword").size(), 1u);
  EXPECT_TRUE(server_->isAdm());
  EXPECT_EQ(server_->CurrentControlMode(), 1);
}

struct MalformedCase {
  const char* label;
  const char* command;
  Map args;
};

class AdminMalformedTest : public AdminTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(AdminMalformedTest, MalformedReceiverArgumentsChangeNothing) {
  TakeRole(JoinerList({"J1"}));
  EventRecorder changes;
  changes.Attach(server_->JoinersChanged());
  EventRecorder requests;
  requests.Attach(server_->StartFeatureRequestEvent());
  Deliver(GetParam().command, GetParam().args);
  EXPECT_TRUE(changes.Raises().empty());
  EXPECT_TRUE(requests.Raises().empty());
  EXPECT_EQ(server_->Joiners().size(), 1u);
  EXPECT_EQ(JoinerOf("J1")->FeatureStatus(), 5);
}

const std::string kLongId(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, AdminMalformedTest,
    ::testing::Values(
        MalformedCase{"add_number", "AddJoiner", One("JoinerID", QVObj(int32_t(5)))},
        MalformedCase{"add_empty", "AddJoiner", One("JoinerID", QVObj(""))},
        MalformedCase{"add_300_bytes", "AddJoiner", One("JoinerID", QVObj(kLongId))},
        MalformedCase{"add_map", "AddJoiner", One("JoinerID", QVObj(One("a", QVObj("J2"))))},
        MalformedCase{"add_other_name", "AddJoiner", One("joinerid", QVObj("J2"))},
        MalformedCase{"remove_number", "RemoveJoiner", One("JoinerID", QVObj(int32_t(1)))},
        MalformedCase{"play_presenter_number", "UpdateAdmUIPlay",
                      Two("Presenter", QVObj(int32_t(1)), "FeatureName",
                          QVObj("QV_Feature_Desktop"))},
        MalformedCase{"play_presenter_long", "UpdateAdmUIPlay",
                      Two("Presenter", QVObj(kLongId), "FeatureName", QVObj("QV_Feature_Desktop"))},
        MalformedCase{"replay_bool", "KZ_CMD_Replay", One("FeatureID", QVObj(true))},
        MalformedCase{"replay_map", "KZ_CMD_Replay", One("FeatureID", QVObj(Map()))}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AdminTest, TheJoinerListTakesOnlyShortTextsAndAtMostTheBound) {
  Map list;
  for (int i = 0; i < 300; ++i) list["k" + std::to_string(i)] = QVObj("J" + std::to_string(i));
  list["n"] = QVObj(int32_t(7));
  list["m"] = QVObj(One("a", QVObj("J-nested")));
  list["l"] = QVObj(kLongId);
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  TakeRole(list);
  EXPECT_EQ(server_->Joiners().size(), 256u);
  EXPECT_EQ(log.Count("joiners refused"), 1);
  EXPECT_EQ(log.Count("skipped"), 1);
  // Full: another joiner is refused too.
  Deliver("AddJoiner", One("JoinerID", QVObj("J-late")));
  EXPECT_EQ(server_->Joiners().size(), 256u);
  EXPECT_EQ(JoinerOf("J-late"), nullptr);
}

TEST_F(AdminTest, AdministratorSecretsStayOutOfTheLog) {
  qvtest::LogCapture log(talk_base::LS_VERBOSE, true);
  FakeControllerScript script;
  script.answer = One("ErrorCode", QVObj(int32_t(-4)));
  script.answersByName["QV_PBC_CMD_Set_Attributes"] = Map();
  script.answersByName["GetJoinerList"] = JoinerList({"J1"});
  ASSERT_EQ(Login(script), 0);
  ASSERT_EQ(server_->EnableConferenceControl(kAdminName, kAdminPassword), 0);
  EXPECT_EQ(server_->ChangeAdminPassword("old-secret-1", "new-secret-2"), -1);
  EXPECT_EQ(server_->ResetAdminPassword(), -1);
  EXPECT_TRUE(log.Contains("Issue command faile!!!"));
  auto sent = Issued("SetAdminPassword");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args["OldPassword"].ToString(), "old-secret-1");
  EXPECT_EQ(sent[0].args["NewPassword"].ToString(), "new-secret-2");
  EXPECT_EQ(sent[0].args["Password"].ToString(), "new-secret-2");
  for (const char* secret : {kAdminName, kAdminPassword, "old-secret-1", "new-secret-2"}) {
    EXPECT_FALSE(log.Contains(secret)) << secret;
  }
}

}  // namespace
}  // namespace server_test
