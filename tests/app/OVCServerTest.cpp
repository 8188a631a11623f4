// The server object over the fake controller: login roads by receiver version, the
// logout and the controller's own end, this client's feature (start, stop, suspend,
// resume, the veto, reports from the controller's thread), the receiver's requests,
// the bounds of waits on a silent controller, and the login whose connect runs off
// the main thread (StartLogin).
#include "app/OVCServer.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OVCServerRig.h"
#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/NotificationInfo.h"
#include "app/OVCFeature.h"
#include "base/Logging.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/ProgramExit.h"
#include "player/QVPlayer.h"
#include "support/kit/LogCapture.h"

namespace server_test {
namespace {

int g_FeatureHandle = 0;
int g_OtherHandle = 0;
void* const kHandle = &g_FeatureHandle;
void* const kOtherHandle = &g_OtherHandle;

// Holds a connect inside the fake controller's set-up until opened (bounded).
class Gate {
 public:
  // On the connecting thread.
  void EnterAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    enteredOn_ = std::this_thread::get_id();
    changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs), [this] { return open_; });
  }
  bool Entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }
  std::thread::id EnteredOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    return enteredOn_;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;  // guarded by mutex_
  bool open_ = false;     // guarded by mutex_
  std::thread::id enteredOn_;  // guarded by mutex_
};

// A login record of the fake controller's receiver (no peer: discovering state 2).
std::unique_ptr<BelongingsRecordApple> MakeLoginRecord(uint32_t version) {
  auto record = std::make_unique<BelongingsRecordApple>();
  record->setM_Name(QStringLiteral("fake receiver"));
  record->setM_Address(QStringLiteral("127.0.0.1"));
  record->setM_DiscoveringState(2);
  record->setM_OwnerID(QLatin1String(kSelfId));
  record->setM_Version(version);
  return record;
}

class ServerTest : public ServerTestBase {
 protected:
  // Starts the desktop and lets the controller report it running.
  void RunDesktop() {
    ASSERT_EQ(server_->StartFeature(desktop_), 0);
    ReportFeature("QV_Feature_Desktop", kHandle, 1002);
    ASSERT_EQ(server_->FeatureStatus(), 2);
  }
  std::shared_ptr<OVCFeature> desktop_ = std::make_shared<OVCFeature>(1);
};

// The server's words that the receiver did not carry out a pause or a resume:
// |told| is the one a job of the case's kind raises, |other| the one it must not.
struct PauseWords {
  PauseWords(OVCServer& server, bool resume)
      : told(resume ? notResumed : notSuspended), other(resume ? notSuspended : notResumed) {
    notSuspended.Attach(server.FeatureNotSuspendedEvent());
    notResumed.Attach(server.FeatureNotResumedEvent());
  }
  EventRecorder notSuspended;
  EventRecorder notResumed;
  EventRecorder& told;
  EventRecorder& other;
};

// The pause and resume roads: the desktop running, and for a resume paused first
// (the controller's report of it carried out).
class ServerPauseRoadTest : public ServerTest {
 protected:
  void RunDesktopToPauseOrResume(bool resume) {
    ASSERT_NO_FATAL_FAILURE(RunDesktop());
    if (resume) {
      ASSERT_EQ(server_->SuspendFeature(desktop_), 0);
      ReportFeature("QV_Feature_Desktop", kHandle, 1005);
      ASSERT_EQ(server_->FeatureStatus(), 3);
    }
  }
  int32_t PauseOrResume(bool resume) {
    return resume ? server_->ResumeFeature(desktop_) : server_->SuspendFeature(desktop_);
  }
};

struct LoginCase {
  const char* label;
  uint32_t version;
  Map properties;
  Map checkAdminAnswer;
  int controlMode;
  bool checkAdminSent;
  const char* logLine;  // null: no "conference control" line
};

class ServerLoginTest : public ServerTestBase, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(ServerLoginTest, TheReceiversVersionPicksTheAdminExistRoad) {
  const LoginCase& c = GetParam();
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  FakeControllerScript script;
  script.properties = c.properties;
  script.answersByName["CheckAdminExist"] = c.checkAdminAnswer;
  server_ = OVCServer::Create(player_.get(), options_);
  EventRecorder connect;
  connect.Attach(server_->ConnectStatusChanged());
  ASSERT_EQ(Login(script, c.version), 0);
  EXPECT_EQ(connect.NewValues(), (std::vector<int>{2, 0}));
  EXPECT_EQ(server_->CurrentControlMode(), c.controlMode);
  EXPECT_FALSE(server_->isAdm());
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(Issued("CheckAdminExist").size(), c.checkAdminSent ? 1u : 0u);
  if (c.logLine != nullptr) {
    EXPECT_TRUE(log.Contains(c.logLine));
  } else {
    EXPECT_FALSE(log.Contains("conference control is"));
  }
  EXPECT_EQ(server_->GetCurrentLoginRecord()->m_Port(), 4321);
  EXPECT_EQ(server_->GetCurrentLoginRecord()->m_WantedFeature(), 128u);
  EXPECT_EQ(server_->OwnJoinerID().toStdString(), kSelfId);
  // A second login while connected answers 3 and changes nothing.
  BelongingsRecordApple again;
  EXPECT_EQ(server_->Login(&again), 3);
  EXPECT_EQ(connect.NewValues(), (std::vector<int>{2, 0}));
}

Map Entry(const char* key, QVObj value) {
  Map map;
  map[key] = value;
  return map;
}

Map Entries(std::vector<std::pair<const char*, QVObj>> values) {
  Map map;
  for (auto& value : values) map[value.first] = value.second;
  return map;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerLoginTest,
    ::testing::Values(
        LoginCase{"v0FFFF_admin", 0x0FFFF, Entry("IsAdminExist", QVObj(false)),
                  Entry("AdminExist", QVObj(true)), 1, true, nullptr},
        LoginCase{"v0FFFF_none", 0x0FFFF, Map(), Entry("AdminExist", QVObj(false)), 0, true,
                  nullptr},
        LoginCase{"v10001_admin", 0x10001, Entry("IsAdminExist", QVObj(true)),
                  Entry("AdminExist", QVObj(false)), 1, false, nullptr},
        LoginCase{"v10002_disabled", 0x10002,
                  Entries({{"IsAdminExist", QVObj(false)},
                           {"IsConferenceControlDisable", QVObj(true)}}),
                  Map(), 0, false, "conference control is disabled"},
        LoginCase{"v10002_enabled", 0x10002, Entry("IsAdminExist", QVObj(true)), Map(), 1, false,
                  "conference control is enabled"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServerTest, LogoutWaitsForTheControllersEndAndOnlyWhenIdle) {
  ASSERT_EQ(Login(), 0);
  RunDesktop();
  server_->Logout();  // the feature runs: nothing
  EXPECT_EQ(server_->ConnectStatus(), 0);
  ReportFeature("QV_Feature_Desktop", kHandle, 1004);
  ASSERT_EQ(server_->FeatureStatus(), 5);

  EventRecorder connect;
  connect.Attach(server_->ConnectStatusChanged());
  void* controller = controller_;
  server_->Logout();
  EXPECT_EQ(connect.NewValues(), (std::vector<int>{3, 1}));
  EXPECT_EQ(connect.OffMain(), 0);
  EXPECT_EQ(server_->PlaybackController(), nullptr);
  EXPECT_EQ(server_->GetCurrentLoginRecord(), nullptr);
  EXPECT_TRUE(FakePlaybackController::WaitForDeleted(controller, kLongWaitMs));
  // The login handlers are gone with the login.
  Map args;
  args["FeatureID"] = QVObj(int32_t(1));
  Map returns;
  EXPECT_FALSE(player_->GetCommandManager()->m_pManager()->HandleCommand("KZ_CMD_Replay", &args,
                                                                         &returns));
}

TEST_F(ServerTest, ControllerEndingByItselfLogsOutOnTheMainThread) {
  ASSERT_EQ(Login(), 0);
  EventRecorder connect;
  connect.Attach(server_->ConnectStatusChanged());
  controller_->Stop();
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server_->ConnectStatus() == 1; }, kLongWaitMs));
  EXPECT_EQ(connect.NewValues(), (std::vector<int>{1}));
  EXPECT_EQ(connect.OffMain(), 0);
  EXPECT_EQ(server_->PlaybackController(), nullptr);
}

TEST_F(ServerTest, ControllerGoneBeforeTheDelegateWasSetEndsTheLogin) {
  // The translator refuses the delegate once the player has taken the controller
  // down: its end reached nobody, so the login must not stay connected.
  FakeControllerScript script;
  script.acceptDelegate = false;
  server_ = OVCServer::Create(player_.get(), options_);
  EventRecorder connect;
  connect.Attach(server_->ConnectStatusChanged());
  EXPECT_EQ(Login(script), PBCCommandAssistant::kNoAnswer);
  EXPECT_EQ(connect.NewValues(), (std::vector<int>{2, 1}));
  EXPECT_EQ(server_->PlaybackController(), nullptr);
}

TEST_F(ServerTest, ControllerEndingDuringTheLoginsWaitLeavesItLoggedOut) {
  // A receiver below 0x10000 is asked "CheckAdminExist"; while the login waits for
  // the answer, the controller ends.
  FakeControllerScript script;
  script.answerDelayMs = kHold;
  server_ = OVCServer::Create(player_.get(), options_);
  GuiThread::Post([] { FakePlaybackController::Last()->Stop(); });
  const int32_t result = Login(script, 0x0FFFF);
  EXPECT_NE(result, 3);
  gui_.gui().PumpUntil([&] { return server_->ConnectStatus() == 1; }, kLongWaitMs);
  gui_.gui().Pump(0);
  EXPECT_EQ(server_->ConnectStatus(), 1) << "login answered " << result;
  EXPECT_EQ(server_->PlaybackController(), nullptr);
  Map args;
  Map returns;
  EXPECT_FALSE(player_->GetCommandManager()->m_pManager()->HandleCommand("ChangeToNormal", &args,
                                                                         &returns));
}

TEST_F(ServerTest, ConferenceControlDisabledIsForgottenByALaterOlderReceiver) {
  FakeControllerScript script;
  script.properties["IsConferenceControlDisable"] = QVObj(true);
  ASSERT_EQ(Login(script, 0x10002), 0);
  EXPECT_TRUE(server_->isConferenceControlDisable());
  server_->Logout();
  ASSERT_EQ(server_->ConnectStatus(), 1);
  ASSERT_EQ(Login(script, 0x10001), 0);
  EXPECT_FALSE(server_->isConferenceControlDisable());
  EXPECT_EQ(server_->EnableConferenceControl("admin", "pw"), 0);
}

struct StartCase {
  const char* label;
  int veto;         // set by the observer when the status becomes 1
  Map jobAnswer;
  int32_t result;
  std::vector<int> statuses;
  bool jobIssued;
  bool failureLogged;
};

class ServerStartTest : public ServerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ServerStartTest, StartIssuesTheJobOrFailsBackToIdle) {
  const StartCase& c = GetParam();
  FakeControllerScript script;
  script.answersByName["KZ_CMD_Transfer"] = c.jobAnswer;
  ASSERT_EQ(Login(script), 0);
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  EventRecorder status;
  status.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() == 1 && c.veto != 0) server_->CancelOperation(c.veto);
  };
  status.Attach(server_->FeatureStatusChanged());
  QVariantMap options;
  options.insert("FeatureID", 7u);
  options.insert("Extra", "x");
  EXPECT_EQ(server_->StartFeature(desktop_, options), c.result);
  EXPECT_EQ(status.NewValues(), c.statuses);
  EXPECT_EQ(status.OffMain(), 0);
  const auto jobs = Issued("KZ_CMD_Transfer");
  ASSERT_EQ(jobs.size(), c.jobIssued ? 1u : 0u);
  if (c.jobIssued) {
    Map args = jobs[0].args;
    EXPECT_EQ(args["JobName"].ToString(), "KZ_CMD_Transfer");
    EXPECT_EQ(args["NextName"].ToString(), kSelfId);
    EXPECT_EQ(args["FeatureID"].ToUInt32(), 7u);  // the option replaced the entry
    EXPECT_EQ(args["Extra"].ToString(), "x");
  }
  const bool running = c.result == 0;
  EXPECT_EQ(server_->CurrentFeature(), running ? desktop_ : nullptr);
  EXPECT_EQ(desktop_->oVCServer(), running ? server_.get() : nullptr);
  EXPECT_EQ(log.Contains("Issue command faile!!!"), c.failureLogged);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerStartTest,
    ::testing::Values(StartCase{"accepted", 0, Map(), 0, {1}, true, false},
                      StartCase{"vetoed", -7, Map(), -7, {1, 5}, false, false},
                      StartCase{"failed", 0, Entry("ErrorCode", QVObj(int32_t(-5))), -5,
                                {1, 5}, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServerTest, RunningReportFromTheControllersThreadMakesTheStartRun) {
  ASSERT_EQ(Login(), 0);
  EventRecorder status;
  status.Attach(server_->FeatureStatusChanged());
  ASSERT_EQ(server_->StartFeature(desktop_), 0);
  EXPECT_EQ(server_->FeatureStatus(), 1);
  ReportFeature("QV_Feature_Desktop", kHandle, 1002);
  EXPECT_EQ(server_->FeatureStatus(), 2);
  // Reports of other handles are ignored; a second running report changes nothing.
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1002);
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1005);
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1004);
  EXPECT_EQ(server_->FeatureStatus(), 2);
  ReportFeature("QV_Feature_Desktop", kHandle, 1005);
  EXPECT_EQ(server_->FeatureStatus(), 3);
  ReportFeature("QV_Feature_Desktop", kHandle, 1004);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(server_->CurrentFeature(), nullptr);
  EXPECT_EQ(desktop_->oVCServer(), nullptr);
  EXPECT_EQ(status.NewValues(), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(status.OffMain(), 0);
}

TEST_F(ServerTest, AFailedJobAnsweredAfterTheFeatureRanStillStarts) {
  FakeControllerScript script;
  script.answerDelayMs = kHold;
  script.answersByName["KZ_CMD_Transfer"] = Entry("ErrorCode", QVObj(int32_t(-6)));
  ASSERT_EQ(Login(script), 0);
  EventRecorder status;
  status.on_raise_ = [&](const QVariantList& list) {
    // Once starting, the controller reports the feature running; once running, the
    // job's late failure arrives.
    if (list[2].toInt() == 1) {
      controller_->WithDelegate([](QVPBCGUIDelegate* delegate) {
        Map info;
        delegate->OnFeatureStatusChanged("QV_Feature_Desktop", kHandle, 1002, info);
      });
    }
    if (list[2].toInt() == 2) controller_->ReleaseAnswers();
  };
  status.Attach(server_->FeatureStatusChanged());
  EXPECT_EQ(server_->StartFeature(desktop_), 0);
  EXPECT_EQ(server_->FeatureStatus(), 2);
  EXPECT_EQ(server_->CurrentFeature(), desktop_);
}

// A start job the receiver answers after its bound, and then the start it was
// asked for: the user was told the start failed, so the controller is told to stop
// that feature and nothing here shows it running.
TEST_F(ServerTest, AStartAnsweredAfterItsBoundIsStoppedNotShown) {
  options_.jobLimitSeconds = 1;
  FakeControllerScript script;
  script.answerDelayMs = kHold;
  ASSERT_EQ(Login(script), 0);
  EventRecorder status;
  status.Attach(server_->FeatureStatusChanged());
  EventRecorder incoming;
  incoming.Attach(server_->FeatureIncomingEvent());
  EXPECT_EQ(server_->StartFeature(desktop_), PBCCommandAssistant::kNoAnswer);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  controller_->ReleaseAnswers();
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1002);
  EXPECT_EQ(status.NewValues(), (std::vector<int>{1, 5})) << "shown running behind the failure";
  EXPECT_TRUE(incoming.Raises().empty());
  const auto stops = Issued("QV_PBC_CMD_StopFeature");
  ASSERT_EQ(stops.size(), 1u) << "the late start was not stopped";
  EXPECT_EQ(stops[0].args.at("FeatureName").ToString(), "QV_Feature_Desktop");
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1004);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  controller_->ReleaseAnswers();
}

// The refusal of a given-up start's late start ends one job bound after the
// give-up: a start the conference's administrator orders then is shown.
TEST_F(ServerTest, AStartReportedAfterTheRefusalsBoundIsShown) {
  options_.startRunWaitSeconds = 0.2;
  options_.jobLimitSeconds = 1;
  ASSERT_EQ(Login(), 0);
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  ASSERT_EQ(server_->StartFeature(desktop_), 0);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server_->FeatureStatus() == 5; }, kLongWaitMs)) << "still starting";
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return log.Contains("is no longer refused"); }, kLongWaitMs));
  EventRecorder incoming;
  incoming.Attach(server_->FeatureIncomingEvent());
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1002);
  EXPECT_EQ(server_->FeatureStatus(), 2);
  EXPECT_EQ(incoming.Raises().size(), 1u);
  EXPECT_TRUE(Issued("QV_PBC_CMD_StopFeature").empty());
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1004);
  EXPECT_EQ(server_->FeatureStatus(), 5);
}

// A receiver that accepts the start job and never starts: the start is given up at
// its bound, told once, and a start reported later is stopped, not shown.
TEST_F(ServerTest, AStartTheReceiverAcceptedButNeverRanIsGivenUpAtItsBound) {
  options_.startRunWaitSeconds = 0.2;
  ASSERT_EQ(Login(), 0);
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  EventRecorder status;
  status.Attach(server_->FeatureStatusChanged());
  EventRecorder notStarted;
  notStarted.Attach(server_->FeatureNotStartedEvent());
  ASSERT_EQ(server_->StartFeature(desktop_), 0);
  EXPECT_EQ(server_->FeatureStatus(), 1);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server_->FeatureStatus() == 5; }, kLongWaitMs))
      << "still starting";
  EXPECT_EQ(status.NewValues(), (std::vector<int>{1, 5}));
  EXPECT_EQ(notStarted.Raises().size(), 1u);
  EXPECT_EQ(notStarted.OffMain(), 0);
  EXPECT_EQ(server_->CurrentFeature(), nullptr);
  EXPECT_EQ(desktop_->oVCServer(), nullptr);
  EXPECT_TRUE(log.Contains("did not start the feature"));

  // The receiver starts after all: the controller is told to stop that feature,
  // and nothing runs on this side.
  EventRecorder incoming;
  incoming.Attach(server_->FeatureIncomingEvent());
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1002);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_TRUE(incoming.Raises().empty());
  const auto stops = Issued("QV_PBC_CMD_StopFeature");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].kind, "Command");
  Map args = stops[0].args;
  EXPECT_EQ(args["FeatureName"].ToString(), "QV_Feature_Desktop");
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1004);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(notStarted.Raises().size(), 1u);

  // Play works again: a start the receiver runs (reported while the job waits).
  status.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() != 1) return;
    controller_->WithDelegate([](QVPBCGUIDelegate* delegate) {
      Map info;
      delegate->OnFeatureStatusChanged("QV_Feature_Desktop", kHandle, 1002, info);
    });
  };
  EXPECT_EQ(server_->StartFeature(desktop_), 0);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server_->FeatureStatus() == 2; }, kLongWaitMs));
  EXPECT_EQ(server_->CurrentFeature(), desktop_);
  EXPECT_EQ(status.NewValues(), (std::vector<int>{1, 5, 1, 2}));
}

// A receiver that accepts the stop job and keeps the feature's channels: at the
// bound this side closes them through the controller, whose report ends the
// feature; a controller that does not report it either is not waited for.
struct KeptCase {
  const char* label;
  bool controllerReports;
};

class ServerKeptFeatureTest : public ServerTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(ServerKeptFeatureTest, AStopTheReceiverDoesNotFollowEndsTheFeatureHere) {
  options_.stopEndWaitSeconds = 0.2;
  ASSERT_EQ(Login(), 0);
  RunDesktop();
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  EventRecorder status;
  status.Attach(server_->FeatureStatusChanged());
  EXPECT_EQ(server_->StopFeature(desktop_), 0);
  EXPECT_EQ(server_->FeatureStatus(), 4);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return !Issued("QV_PBC_CMD_StopFeature").empty(); }, kLongWaitMs))
      << "the channels were not closed here";
  const auto stops = Issued("QV_PBC_CMD_StopFeature");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].kind, "Command");
  Map args = stops[0].args;
  EXPECT_EQ(args["FeatureName"].ToString(), "QV_Feature_Desktop");
  EXPECT_TRUE(log.Contains("did not end QV_Feature_Desktop"));
  if (GetParam().controllerReports) ReportFeature("QV_Feature_Desktop", kHandle, 1004);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server_->FeatureStatus() == 5; }, kLongWaitMs));
  if (!GetParam().controllerReports) {
    EXPECT_TRUE(log.Contains("ended here"));
  }
  EXPECT_EQ(status.NewValues(), (std::vector<int>{4, 5}));
  EXPECT_EQ(server_->CurrentFeature(), nullptr);
  EXPECT_EQ(desktop_->oVCServer(), nullptr);
  // Play works again.
  RunDesktop();
}

INSTANTIATE_TEST_SUITE_P(Table, ServerKeptFeatureTest,
                         ::testing::Values(KeptCase{"controller_reports", true},
                                           KeptCase{"controller_silent", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The program's Exit: a stop the receiver accepts is not left to its bound; the
// feature's channels are closed here at once, the feature ends and the session
// logs out.
TEST_F(ServerTest, AStopAcceptedDuringTheExitEndsTheFeatureHereAtOnce) {
  options_.stopEndWaitSeconds = 60.0;
  ASSERT_EQ(Login(), 0);
  RunDesktop();
  struct ExitEnd {
    ~ExitEnd() { EndProgramExit(); }
  } exitEnd;
  // What the controller was issued, read as the log-out begins: the log-out lets
  // the controller go.
  std::vector<apptest::FakePlaybackController::Issued> stops;
  EventRecorder connect;
  connect.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() == 3) stops = Issued("QV_PBC_CMD_StopFeature");
  };
  connect.Attach(server_->ConnectStatusChanged());
  BeginProgramExit(1000);
  server_->EndSessionForExit(nullptr);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(connect.NewValues(), (std::vector<int>{3, 1}));
  EXPECT_EQ(server_->CurrentFeature(), nullptr);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].args["FeatureName"].ToString(), "QV_Feature_Desktop");
}

// The Exit's stop vetoed by the feature's own stop hook: the presentation is
// ended here all the same and the session logs out, so that the receiver hears it.
TEST_F(ServerTest, AStopVetoedDuringTheExitStillEndsTheFeatureAndLogsOut) {
  ASSERT_EQ(Login(), 0);
  RunDesktop();
  EventRecorder status;
  status.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() == 4) server_->CancelOperation(-1);
  };
  status.Attach(server_->FeatureStatusChanged());
  // The jobs issued, read as the log-out begins: the log-out lets the controller go.
  size_t stopJobs = 1;
  EventRecorder connect;
  connect.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() == 3) stopJobs = Issued("OVC_CMD_StopFeature").size();
  };
  connect.Attach(server_->ConnectStatusChanged());
  struct ExitEnd {
    ~ExitEnd() { EndProgramExit(); }
  } exitEnd;
  BeginProgramExit(1000);
  server_->EndSessionForExit(nullptr);
  // The hook's veto: no stop job went to the receiver.
  EXPECT_EQ(stopJobs, 0u);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(connect.NewValues(), (std::vector<int>{3, 1}));
}

struct StopCase {
  const char* label;
  int from;  // 5 idle, 2 running, 3 suspended
  int veto;
  Map jobAnswer;
  int32_t result;
  int statusAfter;
  bool jobIssued;
};

class ServerStopTest : public ServerTest, public ::testing::WithParamInterface<StopCase> {};

// The player's halt commands of this computer's own sending, with the stop jobs
// issued by the time each came.
class ServerHaltRecorder : public QVNotification {
 public:
  explicit ServerHaltRecorder(std::function<size_t()> jobsIssued) : jobsIssued_(std::move(jobsIssued)) {
    DefaultNotificationManager()->AddObserver(kNotificationCommand, this);
  }
  ~ServerHaltRecorder() override { DefaultNotificationManager()->RemoveObserver(kNotificationCommand, this); }
  void OnNotification(const std::string& name, Map& info) override {
    if (info["CMD"].IsInteger() && info["CMD"].ToInt32() == kPlayerCmd_HaltOwnStream) {
      halts.push_back({info["VALUE"].ToUInt32(), jobsIssued_()});
    }
  }
  struct Halt {
    uint32_t featureBit;
    size_t jobsBefore;
  };
  // The test's thread alone posts them.
  std::vector<Halt> halts;

 private:
  std::function<size_t()> jobsIssued_;
};

TEST_P(ServerStopTest, StopIssuesTheJobAndAFailedOneEndsTheFeatureHere) {
  const StopCase& c = GetParam();
  FakeControllerScript script;
  script.answersByName["OVC_CMD_StopFeature"] = c.jobAnswer;
  ASSERT_EQ(Login(script), 0);
  if (c.from != 5) RunDesktop();
  if (c.from == 3) ReportFeature("QV_Feature_Desktop", kHandle, 1005);
  ASSERT_EQ(server_->FeatureStatus(), c.from);
  EventRecorder status;
  status.on_raise_ = [&](const QVariantList& list) {
    if (list[2].toInt() == 4 && c.veto != 0) server_->CancelOperation(c.veto);
  };
  status.Attach(server_->FeatureStatusChanged());
  EventRecorder notStopped;
  notStopped.Attach(server_->FeatureNotStoppedEvent());
  ServerHaltRecorder halts([this] { return Issued("OVC_CMD_StopFeature").size(); });
  EXPECT_EQ(server_->StopFeature(desktop_), c.result);
  EXPECT_EQ(server_->FeatureStatus(), c.statusAfter);
  // What leaves this computer stopped before the job went, whatever its answer; a
  // stop that issued no job halted nothing.
  ASSERT_EQ(halts.halts.size(), c.jobIssued ? 1u : 0u);
  if (c.jobIssued) {
    EXPECT_EQ(halts.halts[0].featureBit, 1u);
    EXPECT_EQ(halts.halts[0].jobsBefore, 0u);
  }
  // A job that failed ended the feature here: its channels closed, told once.
  const bool failed = c.jobIssued && c.result != 0;
  EXPECT_EQ(notStopped.Raises().size(), failed ? 1u : 0u);
  EXPECT_EQ(Issued("QV_PBC_CMD_StopFeature").size(), failed ? 1u : 0u);
  if (failed) {
    EXPECT_EQ(server_->CurrentFeature(), nullptr);
  }
  const auto jobs = Issued("OVC_CMD_StopFeature");
  ASSERT_EQ(jobs.size(), c.jobIssued ? 1u : 0u);
  if (c.jobIssued) {
    Map args = jobs[0].args;
    EXPECT_EQ(args["JoinerID"].ToString(), kSelfId);
    EXPECT_EQ(args["Requester"].ToString(), kSelfId);
    EXPECT_EQ(args["FeatureID"].ToUInt32(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerStopTest,
    ::testing::Values(StopCase{"idle", 5, 0, Map(), 0, 5, false},
                      StopCase{"running", 2, 0, Map(), 0, 4, true},
                      StopCase{"suspended", 3, 0, Map(), 0, 4, true},
                      StopCase{"vetoed", 2, -7, Map(), -7, 2, false},
                      StopCase{"failed", 3, 0, Entry("ErrorCode", QVObj(int32_t(-5))), -5, 5,
                               true},
                      StopCase{"refused_1", 2, 0, Entry("ErrorCode", QVObj(int32_t(1))), 1, 5, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServerTest, SuspendAndResumeCheckTheFeatureAndItsStatus) {
  FakeControllerScript script;
  script.answersByName["OVC_CMD_ResumeFeature"] = Entry("ErrorCode", QVObj(int32_t(-3)));
  ASSERT_EQ(Login(script), 0);
  RunDesktop();
  auto camera = std::make_shared<OVCFeature>(2);
  EXPECT_EQ(server_->SuspendFeature(camera), -1);
  EXPECT_EQ(server_->ResumeFeature(desktop_), 0);  // running: nothing to do
  EXPECT_TRUE(Issued("OVC_CMD_ResumeFeature").empty());
  EXPECT_EQ(server_->SuspendFeature(desktop_), 0);
  EXPECT_EQ(Issued("OVC_CMD_SuspendFeature").size(), 1u);
  EXPECT_EQ(server_->FeatureStatus(), 2);  // the controller's report changes it
  ReportFeature("QV_Feature_Desktop", kHandle, 1005);
  EXPECT_EQ(server_->SuspendFeature(desktop_), 0);
  EXPECT_EQ(Issued("OVC_CMD_SuspendFeature").size(), 1u);
  EXPECT_EQ(server_->ResumeFeature(desktop_), -3);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(server_->CurrentFeature(), nullptr);
}

// A pause (resume) job the receiver accepts: only its own order changes the status.
// Carried out within the bound, nothing more is said; not carried out, the server
// says so once at the bound, the status stays, and the button's next press asks
// again.
struct PauseCase {
  const char* label;
  bool resume;
  bool follows;
};

class ServerPauseFollowTest : public ServerPauseRoadTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(ServerPauseFollowTest, AnUnfollowedPauseOrResumeIsToldOnceAtItsBound) {
  const PauseCase& c = GetParam();
  options_.suspendFollowWaitSeconds = 0.2;
  ASSERT_EQ(Login(), 0);
  ASSERT_NO_FATAL_FAILURE(RunDesktopToPauseOrResume(c.resume));
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  PauseWords words(*server_, c.resume);
  EventRecorder& told = words.told;
  EventRecorder& other = words.other;
  const char* job = c.resume ? "OVC_CMD_ResumeFeature" : "OVC_CMD_SuspendFeature";
  const int kept = c.resume ? 3 : 2;

  EXPECT_EQ(PauseOrResume(c.resume), 0);
  EXPECT_EQ(server_->FeatureStatus(), kept);
  if (c.follows) {
    ReportFeature("QV_Feature_Desktop", kHandle, c.resume ? 1002 : 1005);
    EXPECT_EQ(server_->FeatureStatus(), c.resume ? 2 : 3);
    // Timers fire in the order of their deadlines: one armed now for twice the
    // bound has passed only after the pause's bound would have.
    bool past = false;
    GuiThread::StartTimer(400, [&past] { past = true; });
    ASSERT_TRUE(gui_.gui().PumpUntil([&] { return past; }, kLongWaitMs));
    EXPECT_TRUE(told.Raises().empty());
    EXPECT_FALSE(log.Contains("did not"));
  } else {
    ASSERT_TRUE(gui_.gui().PumpUntil([&] { return !told.Raises().empty(); }, kLongWaitMs)) << "nothing told";
    EXPECT_EQ(told.Raises().size(), 1u);
    // No second value: the presentation goes on.
    EXPECT_TRUE(told.Raises()[0].empty());
    EXPECT_EQ(told.OffMain(), 0);
    EXPECT_EQ(server_->FeatureStatus(), kept);
    EXPECT_EQ(server_->CurrentFeature(), desktop_);
    EXPECT_TRUE(log.Contains(c.resume ? "did not resume QV_Feature_Desktop" : "did not suspend QV_Feature_Desktop"));
    // The next press asks the receiver again.
    EXPECT_EQ(PauseOrResume(c.resume), 0);
    EXPECT_EQ(Issued(job).size(), 2u);
  }
  EXPECT_TRUE(other.Raises().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ServerPauseFollowTest,
                         ::testing::Values(PauseCase{"suspend_followed", false, true},
                                           PauseCase{"suspend_not_followed", false, false},
                                           PauseCase{"resume_followed", true, true},
                                           PauseCase{"resume_not_followed", true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A pause (resume) job the receiver leaves unanswered past the bound, or a resume
// it refuses: a failed pause changes nothing, a failed resume ends the feature
// here (its channels closed, status 5); an unanswered one is told once, a refusal
// is left to its caller. One carried out meanwhile counts as done.
struct FailedPauseCase {
  const char* label;
  bool resume;
  int32_t refusal;       // 0: left unanswered
  bool carriedOut;       // the controller reports it done during the wait
  int32_t result;
  int statusAfter;
};

class ServerFailedPauseTest : public ServerPauseRoadTest, public ::testing::WithParamInterface<FailedPauseCase> {};

TEST_P(ServerFailedPauseTest, AFailedPauseChangesNothingAndAFailedResumeEndsTheFeatureHere) {
  const FailedPauseCase& c = GetParam();
  options_.suspendFollowWaitSeconds = 0.3;
  ASSERT_EQ(Login(), 0);
  ASSERT_NO_FATAL_FAILURE(RunDesktopToPauseOrResume(c.resume));
  const char* job = c.resume ? "OVC_CMD_ResumeFeature" : "OVC_CMD_SuspendFeature";
  FakeControllerScript script;
  script.reportEndToDelegate = true;
  if (c.refusal != 0) {
    script.answersByName[job] = Entry("ErrorCode", QVObj(c.refusal));
  } else {
    script.answerDelayMs = kNever;
  }
  controller_->SetScript(script);
  qvtest::LogCapture log(talk_base::LS_INFO, true);
  PauseWords words(*server_, c.resume);
  EventRecorder& told = words.told;
  EventRecorder& other = words.other;
  // The controller's report, on the main thread inside the job's wait.
  if (c.carriedOut) {
    const uint32_t done = c.resume ? 1002 : 1005;
    GuiThread::Post([this, done] {
      server_->OnFeatureStatusChanged(QStringLiteral("QV_Feature_Desktop"), kHandle, done, QVariantMap());
    });
  }

  EXPECT_EQ(PauseOrResume(c.resume), c.result);
  EXPECT_EQ(server_->FeatureStatus(), c.statusAfter);
  const bool ended = c.statusAfter == 5;
  EXPECT_EQ(server_->CurrentFeature(), ended ? nullptr : desktop_);
  EXPECT_EQ(desktop_->oVCServer(), ended ? nullptr : server_.get());
  const auto stops = Issued("QV_PBC_CMD_StopFeature");
  ASSERT_EQ(stops.size(), ended ? 1u : 0u) << "the feature's channels";
  if (ended) {
    Map args = stops[0].args;
    EXPECT_EQ(args["FeatureName"].ToString(), "QV_Feature_Desktop");
  }
  const bool unanswered = c.refusal == 0 && !c.carriedOut;
  EXPECT_EQ(told.Raises().size(), unanswered ? 1u : 0u);
  // A resume's second value, true: the presentation ends with it.
  if (unanswered && told.Raises().size() == 1u) {
    EXPECT_EQ(told.Raises()[0], c.resume ? std::vector<int>{1} : std::vector<int>{});
  }
  EXPECT_EQ(told.OffMain(), 0);
  EXPECT_TRUE(other.Raises().empty());
  EXPECT_EQ(log.Contains(c.resume ? "did not answer the resume of QV_Feature_Desktop"
                                  : "did not answer the suspend of QV_Feature_Desktop"),
            unanswered);
  // A later report of the ended feature changes nothing.
  if (ended) {
    ReportFeature("QV_Feature_Desktop", kHandle, 1004);
    EXPECT_EQ(server_->FeatureStatus(), 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerFailedPauseTest,
    ::testing::Values(FailedPauseCase{"suspend_unanswered", false, 0, false, PBCCommandAssistant::kNoAnswer, 2},
                      FailedPauseCase{"suspend_unanswered_carried_out", false, 0, true, 0, 3},
                      FailedPauseCase{"suspend_refused_1", false, 1, false, 1, 2},
                      FailedPauseCase{"resume_refused_1", true, 1, false, 1, 5},
                      FailedPauseCase{"resume_refused_minus_1", true, -1, false, -1, 5},
                      FailedPauseCase{"resume_unanswered", true, 0, false, PBCCommandAssistant::kNoAnswer, 5},
                      FailedPauseCase{"resume_unanswered_carried_out", true, 0, true, 0, 2}),
    [](const auto& info) { return std::string(info.param.label); });

// A start, resume or stop left unanswered while, inside its wait, the session ends
// and its handler logs in again and starts a second feature that runs (as the
// Wi-Fi reconnect does): when the road returns it answers its own failure, the
// second feature is still current and running, and nothing of it was stopped.
struct ReconnectInsideWaitCase {
  const char* label;
  const char* road;  // "start", "resume" or "stop"
  bool sameObject;   // the second start is of the same feature object (the panel's screen mirror)
};

class ServerReconnectInsideWaitTest : public ServerTest,
                                      public ::testing::WithParamInterface<ReconnectInsideWaitCase> {};

TEST_P(ServerReconnectInsideWaitTest, TheRoadLeavesTheNextSessionsFeatureAlone) {
  const ReconnectInsideWaitCase& c = GetParam();
  const std::string road = c.road;
  options_.suspendFollowWaitSeconds = 30;
  options_.jobLimitSeconds = 30;
  options_.stopAnswerWaitSeconds = 30;
  ASSERT_EQ(Login(), 0);
  if (road != "start") RunDesktop();
  if (road == "resume") {
    ASSERT_EQ(server_->SuspendFeature(desktop_), 0);
    ReportFeature("QV_Feature_Desktop", kHandle, 1005);
    ASSERT_EQ(server_->FeatureStatus(), 3);
  }
  FakeControllerScript silent;
  silent.reportEndToDelegate = true;
  silent.answerDelayMs = kNever;
  controller_->SetScript(silent);

  const std::shared_ptr<OVCFeature> second = c.sameObject ? desktop_ : std::make_shared<OVCFeature>(2);
  const char* secondName = c.sameObject ? "QV_Feature_Desktop" : "QV_Feature_Cam";
  bool reconnected = false;
  EventRecorder connect;
  connect.Attach(server_->ConnectStatusChanged());
  connect.on_raise_ = [&](const QVariantList& raise) {
    if (reconnected || raise.isEmpty() || raise.back().toInt() != 1) return;
    reconnected = true;
    // The session's end, inside the road's wait: log in again and present.
    ASSERT_EQ(Login(), 0);
    ASSERT_EQ(server_->StartFeature(second), 0);
    ReportFeature(secondName, kOtherHandle, 1002);
    ASSERT_EQ(server_->FeatureStatus(), 2);
  };
  EventRecorder notResumed;
  notResumed.Attach(server_->FeatureNotResumedEvent());
  EventRecorder notStopped;
  notStopped.Attach(server_->FeatureNotStoppedEvent());
  FakePlaybackController* const first = controller_;
  // By its serial: the first controller may be freed by now and the new one made
  // at its address.
  const uint64_t firstSerial = first->Serial();
  GuiThread::Post([first] { first->Stop(); });

  const int32_t result = road == "start"    ? server_->StartFeature(desktop_)
                         : road == "resume" ? server_->ResumeFeature(desktop_)
                                            : server_->StopFeature(desktop_);
  EXPECT_NE(result, 0);
  ASSERT_TRUE(reconnected);
  ASSERT_NE(controller_, nullptr);
  ASSERT_NE(controller_->Serial(), firstSerial) << "no new session's controller";
  gui_.gui().Pump(0);
  EXPECT_EQ(server_->ConnectStatus(), 0);
  EXPECT_EQ(server_->FeatureStatus(), 2);
  EXPECT_EQ(server_->CurrentFeature(), second);
  EXPECT_EQ(second->oVCServer(), server_.get());
  EXPECT_TRUE(Issued("QV_PBC_CMD_StopFeature").empty());
  EXPECT_TRUE(Issued("OVC_CMD_StopFeature").empty());
  EXPECT_TRUE(notResumed.Raises().empty());
  EXPECT_TRUE(notStopped.Raises().empty());
  // The second feature's end is still its own to report.
  ReportFeature(secondName, kOtherHandle, 1004);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(server_->CurrentFeature(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerReconnectInsideWaitTest,
    ::testing::Values(ReconnectInsideWaitCase{"start_other", "start", false},
                      ReconnectInsideWaitCase{"start_same", "start", true},
                      ReconnectInsideWaitCase{"resume_other", "resume", false},
                      ReconnectInsideWaitCase{"resume_same", "resume", true},
                      ReconnectInsideWaitCase{"stop_other", "stop", false},
                      ReconnectInsideWaitCase{"stop_same", "stop", true}),
    [](const auto& info) { return std::string(info.param.label); });

// The same without a new session: the road forgets its own feature, which ended
// with its session.
class ServerSessionEndInsideWaitTest : public ServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerSessionEndInsideWaitTest, WithoutANewSessionTheRoadForgetsItsFeature) {
  options_.suspendFollowWaitSeconds = 30;
  options_.jobLimitSeconds = 30;
  options_.stopAnswerWaitSeconds = 30;
  ASSERT_EQ(Login(), 0);
  const std::string road = GetParam();
  if (road != "start") RunDesktop();
  if (road == "resume") {
    ASSERT_EQ(server_->SuspendFeature(desktop_), 0);
    ReportFeature("QV_Feature_Desktop", kHandle, 1005);
  }
  FakeControllerScript silent;
  silent.reportEndToDelegate = true;
  silent.answerDelayMs = kNever;
  controller_->SetScript(silent);
  FakePlaybackController* const first = controller_;
  GuiThread::Post([first] { first->Stop(); });

  if (road == "start") {
    EXPECT_NE(server_->StartFeature(desktop_), 0);
  } else if (road == "resume") {
    EXPECT_NE(server_->ResumeFeature(desktop_), 0);
  } else {
    EXPECT_NE(server_->StopFeature(desktop_), 0);
  }
  EXPECT_EQ(server_->ConnectStatus(), 1);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  EXPECT_EQ(server_->CurrentFeature(), nullptr);
  EXPECT_EQ(desktop_->oVCServer(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, ServerSessionEndInsideWaitTest, ::testing::Values("start", "resume", "stop"),
                         [](const auto& info) { return std::string(info.param); });

// A pause the receiver accepts after, inside its wait, it ended the feature and
// started one of its own: the pause's bound is not armed for that one, so nothing
// says that it was not paused.
TEST_F(ServerTest, APauseWhoseFeatureWasReplacedInsideItsWaitArmsNoBound) {
  // Also the job's limit: long enough for the held answer to come after release.
  options_.suspendFollowWaitSeconds = 2;
  ASSERT_EQ(Login(), 0);
  RunDesktop();
  FakeControllerScript held;
  held.reportEndToDelegate = true;
  held.answerDelayMs = kHold;
  controller_->SetScript(held);
  EventRecorder notSuspended;
  notSuspended.Attach(server_->FeatureNotSuspendedEvent());
  GuiThread::Post([this] {
    ASSERT_TRUE(gui_.gui().PumpUntil([&] { return controller_->Held() > 0; }, kLongWaitMs));
    server_->OnFeatureStatusChanged(QStringLiteral("QV_Feature_Desktop"), kHandle, 1004, QVariantMap());
    server_->OnFeatureStatusChanged(QStringLiteral("QV_Feature_Cam"), kOtherHandle, 1002, QVariantMap());
    controller_->ReleaseAnswers();
  });

  EXPECT_EQ(server_->SuspendFeature(desktop_), 0);
  ASSERT_NE(server_->CurrentFeature(), nullptr);
  EXPECT_NE(server_->CurrentFeature(), desktop_);
  EXPECT_EQ(server_->FeatureStatus(), 2);
  // Timers fire in the order of their deadlines: one armed now for longer than
  // the bound has passed only after the pause's bound would have.
  bool past = false;
  GuiThread::StartTimer(2100, [&past] { past = true; });
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return past; }, kLongWaitMs));
  EXPECT_TRUE(notSuspended.Raises().empty());
  EXPECT_EQ(server_->FeatureStatus(), 2);
}

TEST_F(ServerTest, StreamModeAndVideoSizeOnlyForTheRunningFeature) {
  ASSERT_EQ(Login(), 0);
  EXPECT_EQ(server_->ChangeStreamMode(desktop_, 2), -1);
  RunDesktop();
  EXPECT_EQ(server_->ChangeStreamMode(std::make_shared<OVCFeature>(1), 2), -1);
  EXPECT_EQ(server_->ChangeStreamMode(desktop_, 2), 0);
  EXPECT_EQ(server_->ChangeVideoDimension(desktop_, 1280, 720), 0);
  const auto sent = Issued("QV_PBC_CMD_Set_StreamMode");
  ASSERT_EQ(sent.size(), 2u);
  Map mode = sent[0].args;
  EXPECT_EQ(mode["Mode"].ToInt32(), 2);
  EXPECT_EQ(mode["FeatureID"].ToUInt32(), 1u);
  Map size = sent[1].args;
  EXPECT_EQ(size["Mode"].ToInt32(), 3);
  EXPECT_EQ(size["Width"].ToInt32(), 1280);
  EXPECT_EQ(size["Height"].ToInt32(), 720);
}

TEST_F(ServerTest, FeatureStartedByTheReceiverIsOfferedToTheHandlers) {
  ASSERT_EQ(Login(), 0);
  // Without a handler: a new feature with the name's id.
  ReportFeature("QV_Feature_Cam", kHandle, 1002);
  ASSERT_NE(server_->CurrentFeature(), nullptr);
  EXPECT_EQ(server_->CurrentFeature()->FeatureID(), 2);
  EXPECT_EQ(server_->CurrentFeature()->oVCServer(), server_.get());
  ReportFeature("QV_Feature_Cam", kHandle, 1004);
  ASSERT_EQ(server_->CurrentFeature(), nullptr);

  // With one: the handler's feature, offered once.
  auto mine = std::make_shared<OVCFeature>(1);
  int offers = 0;
  OVCEvent::Subscription filling = server_->FeatureIncomingEvent().AddHandler(this, "fill", [&](const QVariant& argument) {
    EXPECT_TRUE(GuiThread::IsGuiThread());
    const QVariantList list = argument.toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].toInt(), 1);
    auto* slot = static_cast<FeatureSlot*>(list[2].value<NotificationInfo>().Data());
    ASSERT_NE(slot, nullptr);
    slot->feature = mine;
    ++offers;
  });
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1002);
  ReportFeature("QV_Feature_Desktop", kOtherHandle, 1002);
  EXPECT_EQ(offers, 1);
  EXPECT_EQ(server_->CurrentFeature(), mine);
  EXPECT_EQ(server_->FeatureStatus(), 2);
  filling.Reset();
}

TEST_F(ServerTest, ReceiverRequestsReachTheMainThread) {
  ASSERT_EQ(Login(), 0);
  EventRecorder requests;
  requests.Attach(server_->StartFeatureRequestEvent());
  EventRecorder mode;
  mode.Attach(server_->CurrentControlModeChanged());
  Deliver("KZ_CMD_Replay", Map());                                // no FeatureID
  Deliver("KZ_CMD_Replay", Entry("FeatureID", QVObj("2")));       // not a number
  Deliver("KZ_CMD_Replay", Entry("FeatureID", QVObj(uint32_t(2))));
  Deliver("ChangeToConfCtrl", Map());
  Deliver("ChangeToNormal", Map());
  EXPECT_EQ(requests.Raises(), (std::vector<std::vector<int>>{{2}}));
  EXPECT_EQ(mode.NewValues(), (std::vector<int>{1, 0}));
  EXPECT_EQ(requests.OffMain() + mode.OffMain(), 0);
}

struct SilentCase {
  const char* label;
  const char* action;
};

class ServerSilentTest : public ServerTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(ServerSilentTest, ASilentControllerEndsTheWaitAtItsBound) {
  options_.logoutWaitSeconds = 1;
  options_.setAttributesWaitSeconds = 1;
  options_.assistant.noLimitWaitSeconds = 1;
  options_.suspendFollowWaitSeconds = 1;
  FakeControllerScript script;
  script.answerDelayMs = kNever;
  const std::string action = GetParam().action;
  ASSERT_EQ(Login(script), 0);
  if (action == "logout") {
    controller_->SetScript([&] {
      FakeControllerScript silent = script;
      silent.reportEndToDelegate = false;
      return silent;
    }());
    server_->Logout();
    EXPECT_EQ(server_->ConnectStatus(), 1);
    EXPECT_EQ(server_->PlaybackController(), nullptr);
  } else if (action == "set_attributes") {
    EXPECT_EQ(server_->EnableConferenceControl("admin", "pw"), PBCCommandAssistant::kNoAnswer);
    EXPECT_FALSE(server_->isAdm());
    EXPECT_EQ(server_->CurrentControlMode(), 0);
    EXPECT_TRUE(Issued("GetJoinerList").empty());
  } else {
    FakeControllerScript answering = script;
    answering.answerDelayMs = 0;
    controller_->SetScript(answering);
    RunDesktop();
    controller_->SetScript(script);
    EXPECT_EQ(server_->SuspendFeature(desktop_), PBCCommandAssistant::kNoAnswer);
    EXPECT_EQ(server_->FeatureStatus(), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ServerSilentTest,
                         ::testing::Values(SilentCase{"logout", "logout"},
                                           SilentCase{"set_attributes", "set_attributes"},
                                           SilentCase{"suspend", "suspend"}),
                         [](const auto& info) { return std::string(info.param.label); });

// StartLogin's connect runs on a thread of its own while the main thread goes
// on: the status is 2 meanwhile and a second login is refused with 3; the answer
// comes on the main thread once the connect ended, logged in as Login does.
TEST_F(ServerTest, StartLoginConnectsOffTheMainThreadAndAnswersOnIt) {
  Gate gate;
  FakeControllerScript script;
  script.reportEndToDelegate = true;
  script.duringSetup = [&gate] { gate.EnterAndWait(); };
  FakePlaybackController::SetDefaultScript(script);
  server_ = OVCServer::Create(player_.get(), options_);
  EventRecorder connect;
  connect.Attach(server_->ConnectStatusChanged());
  std::vector<int32_t> answers;
  bool answeredOnMain = false;
  server_->StartLogin(MakeLoginRecord(0x10001), [&](int32_t result) {
    answers.push_back(result);
    answeredOnMain = GuiThread::IsGuiThread();
  });
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return gate.Entered(); }, kLongWaitMs)) << "no connect";
  EXPECT_NE(gate.EnteredOn(), std::this_thread::get_id()) << "the connect ran on the main thread";
  EXPECT_EQ(server_->ConnectStatus(), 2);
  EXPECT_TRUE(answers.empty());
  BelongingsRecordApple again;
  EXPECT_EQ(server_->Login(&again), 3);
  std::vector<int32_t> refused;
  server_->StartLogin(MakeLoginRecord(0x10001), [&](int32_t result) { refused.push_back(result); });
  EXPECT_EQ(refused, (std::vector<int32_t>{3})) << "a refusal answers at once";

  gate.Open();
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return !answers.empty(); }, kLongWaitMs));
  EXPECT_EQ(answers, (std::vector<int32_t>{0}));
  EXPECT_TRUE(answeredOnMain);
  EXPECT_EQ(connect.NewValues(), (std::vector<int>{2, 0}));
  EXPECT_EQ(connect.OffMain(), 0);
  EXPECT_EQ(server_->FeatureStatus(), 5);
  ASSERT_NE(server_->GetCurrentLoginRecord(), nullptr);
  EXPECT_EQ(server_->GetCurrentLoginRecord()->m_Port(), 4321);
  controller_ = FakePlaybackController::Last();
}

// The server goes while its login still connects: its destructor waits for the
// connect and ends the controller it made; the answer, posted later, reaches
// nothing.
TEST_F(ServerTest, AServerGoingDuringStartLoginEndsTheConnectItMade) {
  Gate gate;
  FakeControllerScript script;
  script.duringSetup = [&gate] { gate.EnterAndWait(); };
  FakePlaybackController::SetDefaultScript(script);
  server_ = OVCServer::Create(player_.get(), options_);
  bool answered = false;
  server_->StartLogin(MakeLoginRecord(0x10001), [&answered](int32_t) { answered = true; });
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return gate.Entered(); }, kLongWaitMs)) << "no connect";
  void* made = FakePlaybackController::Last();
  gate.Open();
  server_.reset();
  EXPECT_TRUE(FakePlaybackController::WaitForDeleted(made, kLongWaitMs)) << "the connect made stays";
  gui_.gui().Pump(0);
  EXPECT_FALSE(answered);
}

// ---- The joiner-list argument

TEST(OVCJoinersChangeTest, DecodesTheKindAndTheIdsOfAWellFormedChangeOnly) {
  const QVariant sender = QVariant::fromValue(static_cast<void*>(nullptr));
  const QVariantMap joiners{{QStringLiteral("Anna"), QVariant()}, {QStringLiteral("Ben"), QVariant()}};
  struct Case {
    const char* name;
    QVariant argument;
    std::optional<int32_t> kind;
  };
  const Case cases[] = {
      {"came", QVariantList{sender, 0, joiners}, 0},
      {"went", QVariantList{sender, 1, joiners}, 1},
      {"null", QVariant(), std::nullopt},
      {"short", QVariantList{sender, 0}, std::nullopt},
      {"text kind", QVariantList{sender, QStringLiteral("0"), joiners}, std::nullopt},
      {"no map", QVariantList{sender, 0, QStringLiteral("Anna")}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OVCJoinersChange> change = DecodeJoinersChange(c.argument);
    ASSERT_EQ(change.has_value(), c.kind.has_value());
    if (!change) continue;
    EXPECT_EQ(change->kind, *c.kind);
    EXPECT_EQ(change->joinerIds, (QStringList{QStringLiteral("Anna"), QStringLiteral("Ben")}));
  }
}

}  // namespace
}  // namespace server_test
