// A session that ends while a user's action waits for the receiver, through the
// program's shell on the loopback network (the road rig, the receiver stand-in
// program on 127.0.0.1): the receiver hears the request, leaves it unanswered and
// ends the session while the action's wait turns the loop. The session's end
// brings its one alert and the receivers' list; the action, once its wait is cut
// short, shows nothing of its own: no error alert, no panel, no answer. Each row is
// one action the user takes: Play, Pause, Resume and Stop on the basic panel, the
// administrator's login, and on the admin panel resetting and changing the
// administrator's password and leaving conference control (whose wait is the
// controller's own call: its failure, cut short by the session's end, reaches the
// main thread on another way than that end).
//
// Under the thread sanitizer Qt stays offscreen and the clicks are Qt events.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/GuiThread.h"
#include "app/OVCServer.h"
#include "app/QVSystemOptions.h"
#include "base/Logging.h"
#include "support/ScopedJoin.h"
#include "support/app/FakeShellAlerts.h"
#include "support/kit/LogCapture.h"
#include "support/receiver/StandInProgram.h"
#include "support/ui/WidgetClick.h"
#include "ui/AdminAuthWindow.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/AdminControlPanel.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/CustomShapeButton.h"
#include "ui/DiscoveryPanelController.h"
#include "ui/SetAdmPwdWin.h"
#include "ui/ShellRoadRig.h"

namespace session_end_during_wait_road_test {

constexpr char kCode[] = "4417";
constexpr char kAdminName[] = "tovir";
constexpr char kAdminPassword[] = "road-adm-5120";
constexpr char kNewAdminPassword[] = "road-adm-5121";
// The server's bounds on a receiver that leaves a job unanswered: far longer than
// the session's end takes to come, so that it comes inside the wait.
constexpr double kRoadJobWaitSeconds = 60.0;
// The session's end, and the road's return after it, on a loaded machine.
constexpr double kEndSeconds = 90.0;

// The end of an action's own log line when it drops its result.
constexpr char kDropped[] = ": the session ended meanwhile; nothing is shown";

using uitest::kEndedMessage;
using uitest::kProgramCallMs;
using uitest::kStartMs;

// Where the session stands when the action begins.
enum class Before { kIdle, kPresenting, kPaused, kAdmin };
// What the user does.
enum class Act { kPlay, kStop, kAdminLogin, kResetPassword, kChangePassword, kLeaveConference };

struct WaitCase {
  const char* name;
  Before before;
  // The action's request, a job (its first in the session) or a command, which the
  // stand-in leaves unanswered.
  bool job;
  const char* request;
  Act act;
  // What the action's own log line names when it drops its result; null where the
  // server itself answers success (a stop whose feature the end made idle).
  const char* road;
};

class SessionEndDuringWaitRoadTest : public uitest::ShellRoad, public ::testing::WithParamInterface<WaitCase> {
 protected:
  void SetUp() override {
    uitest::ShellRoadStart start = uitest::RoadStart("QV_UI_SESSION_END_WAIT_ROAD", "ui.session_end_wait_road", kCode);
    start.system = [](QVSystemOptions* system) {
      system->startRunWaitSeconds = kRoadJobWaitSeconds;
      system->stopEndWaitSeconds = kRoadJobWaitSeconds;
      system->stopAnswerWaitSeconds = kRoadJobWaitSeconds;
      system->suspendFollowWaitSeconds = kRoadJobWaitSeconds;
    };
    StartRoad(std::move(start));
    if (IsSkipped() || HasFatalFailure()) return;
    admin_ = std::dynamic_pointer_cast<qvui::AdminControlPanelController>(delegate_->GetAdminControlPanelController());
    ASSERT_NE(admin_, nullptr);
  }

  void ReleaseWindows() override { admin_.reset(); }

  bool CapturesDesktop() const override { return true; }

  // Logged in, then as far as |before| says.
  void Reach(Before before) {
    ASSERT_NO_FATAL_FAILURE(LogInByTypedAddress(kCode));
    if (before == Before::kAdmin) {
      ASSERT_NO_FATAL_FAILURE(OpenAdminLogin());
      ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), loginWindow_->ButtonOk()));
      ASSERT_TRUE(Wait([&] { return server_->CurrentControlMode() == 1; })) << "no conference control";
      ASSERT_TRUE(Wait([&] { return Drawn(admin_->Panel()); })) << "no admin panel";
      return;
    }
    if (before == Before::kIdle) return;
    CustomShapeButton* play = Button("imPlay");
    ASSERT_NO_FATAL_FAILURE(PlayCarriedOut(play));
    ASSERT_TRUE(Wait([&] { return play->isEnabled() && basic_->m_CurrentFeatureState() == 2; }));
    if (before == Before::kPresenting) return;
    ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), play));
    ASSERT_TRUE(Wait([&] { return server_->FeatureStatus() == 3; })) << "the pause was not carried out";
    ASSERT_TRUE(Wait([&] { return play->isEnabled() && basic_->m_CurrentFeatureState() == 3; }));
  }

  // The basic panel's menu entry opens the administrator's login, filled in.
  void OpenAdminLogin() {
    QAction* enable = basic_->Panel()->menuEnableConfCtrl();
    ASSERT_NE(enable, nullptr);
    ASSERT_TRUE(enable->isVisible() && enable->isEnabled());
    loginWindow_ = OpenAdminLoginWindow(kAdminName, kAdminPassword);
    ASSERT_TRUE(Drawn(loginWindow_)) << "no login window";
  }

  static SetAdmPwdWin* PasswordWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* found = dynamic_cast<SetAdmPwdWin*>(window)) return found;
    }
    return nullptr;
  }

  // Readies what |act| needs that takes no wait (a window to fill in).
  void Prepare(Act act) {
    if (act == Act::kAdminLogin) {
      ASSERT_NO_FATAL_FAILURE(OpenAdminLogin());
    } else if (act == Act::kChangePassword) {
      // The question is answered Yes by the shell's stand-in.
      QAction* change = admin_->Panel()->menuChangePwd();
      ASSERT_NE(change, nullptr);
      ASSERT_TRUE(change->isEnabled());
      change->trigger();
      SetAdmPwdWin* window = PasswordWindow();
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(Wait([&] { return Drawn(window); })) << "no password window";
      window->NewPasswordText()->setText(QLatin1String(kNewAdminPassword));
      window->ConfirmText()->setText(QLatin1String(kNewAdminPassword));
    }
  }

  // The user's action; a wait that turns the loop may run inside.
  void Do(Act act) {
    switch (act) {
      case Act::kPlay:
        ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), Button("imPlay")));
        break;
      case Act::kStop:
        ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), Button("imStop")));
        break;
      case Act::kAdminLogin:
        ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), loginWindow_->ButtonOk()));
        break;
      case Act::kResetPassword: {
        // The question is answered Yes by the shell's stand-in.
        QAction* reset = admin_->Panel()->menuResetPwd();
        ASSERT_NE(reset, nullptr);
        ASSERT_TRUE(reset->isEnabled());
        reset->trigger();
        break;
      }
      case Act::kChangePassword: {
        SetAdmPwdWin* window = PasswordWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), window->ButtonOk()));
        break;
      }
      case Act::kLeaveConference: {
        QAction* leave = admin_->Panel()->menuDisableConfCtrl();
        ASSERT_NE(leave, nullptr);
        ASSERT_TRUE(leave->isVisible() && leave->isEnabled());
        leave->trigger();
        break;
      }
    }
  }

  // Alerts shown from |from| on other than the session's own and the action's
  // question (Yes, No) before its wait, described.
  std::vector<std::string> OtherAlerts(size_t from) {
    std::vector<std::string> other;
    const std::vector<apptest::FakeShellAlerts::Shown> shown = alerts_.alerts().Alerts();
    for (size_t i = from; i < shown.size(); ++i) {
      if (shown[i].alert.messageText == QLatin1String(kEndedMessage)) continue;
      if (shown[i].kind == apptest::FakeShellAlerts::Shown::kSheet && shown[i].alert.buttons.size() == 2) continue;
      other.push_back((shown[i].alert.messageText + QStringLiteral(" / ") + shown[i].alert.informativeText)
                          .toStdString());
    }
    return other;
  }
  size_t SessionAlerts(size_t from) {
    const std::vector<apptest::FakeShellAlerts::Shown> shown = alerts_.alerts().Alerts();
    size_t count = 0;
    for (size_t i = from; i < shown.size(); ++i) {
      if (shown[i].alert.messageText == QLatin1String(kEndedMessage)) ++count;
    }
    return count;
  }

  // The windows of the ended session that show, named.
  std::vector<std::string> SessionWindowsShown() const {
    std::vector<std::string> shown;
    if (basic_->Panel() != nullptr && basic_->Panel()->isVisible()) shown.push_back("the basic panel");
    if (admin_->Panel() != nullptr && admin_->Panel()->isVisible()) shown.push_back("the admin panel");
    if (loginWindow_ != nullptr && loginWindow_->isVisible()) shown.push_back("the administrator's login");
    SetAdmPwdWin* password = PasswordWindow();
    if (password != nullptr && password->isVisible()) shown.push_back("the password window");
    return shown;
  }

  std::shared_ptr<qvui::AdminControlPanelController> admin_;
  AdminAuthWindow* loginWindow_ = nullptr;
};

TEST_P(SessionEndDuringWaitRoadTest, TheActionShowsNothingOfItsOwnAfterTheEnd) {
  const WaitCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Reach(c.before));
  ASSERT_NO_FATAL_FAILURE(Prepare(c.act));
  std::string heard = std::string(c.job ? "wait-job " : "wait-command ") + c.request + " ";
  if (c.job) {
    ASSERT_EQ(Ask(std::string("job-unanswered ") + c.request + " 1", kProgramCallMs), "ok");
    heard += "1";
  } else {
    const std::string count = Ask(std::string("commands ") + c.request, kProgramCallMs);
    ASSERT_EQ(count.rfind("commands ", 0), 0u) << count;
    ASSERT_EQ(Ask(std::string("mute ") + c.request, kProgramCallMs), "ok");
    heard += std::to_string(std::stoi(count.substr(9)) + 1);
  }
  const size_t alertsBefore = alerts_.alerts().Alerts().size();
  qvtest::LogCapture log(talk_base::LS_INFO, true);

  // From a thread of its own: the action's wait turns the loop under this one.
  std::atomic<bool> ended{false};
  std::string heardAnswer;
  std::string endAnswer;
  std::thread ender([&] {
    heardAnswer = standIn_->Ask(heard + " " + std::to_string(kStartMs), kStartMs);
    if (heardAnswer.size() > 4 && heardAnswer.compare(heardAnswer.size() - 4, 4, " yes") == 0) {
      endAnswer = standIn_->Ask("end-session", kProgramCallMs);
    }
    ended = true;
  });
  const qvtest::ScopedJoin join(ender);
  ASSERT_NO_FATAL_FAILURE(Do(c.act));
  ASSERT_TRUE(Wait([&] { return ended.load(); }, (kStartMs + kProgramCallMs) / 1000.0 + kEndSeconds));
  ender.join();
  ASSERT_EQ(endAnswer, "ok") << "the request was not heard: " << heardAnswer;

  // The action ran inside the loop that Wait turned: it has returned.
  ASSERT_TRUE(Wait([&] { return server_->ConnectStatus() == 1; }, kEndSeconds)) << "still connected";
  // What the action posted before it returned has run.
  std::atomic<bool> drained{false};
  ASSERT_TRUE(GuiThread::Post([&drained] { drained = true; }));
  ASSERT_TRUE(Wait([&] { return drained.load(); }));

  for (const std::string& other : OtherAlerts(alertsBefore)) ADD_FAILURE() << "an alert after the end: " << other;
  for (const std::string& window : SessionWindowsShown()) ADD_FAILURE() << window << " shows after the end";
  EXPECT_EQ(SessionAlerts(alertsBefore), 1u);
  if (c.road != nullptr) {
    EXPECT_TRUE(log.Contains(std::string(c.road) + kDropped))
        << "the session's end did not come inside the action's wait";
  }
  EXPECT_TRUE(Wait([&] { return Drawn(discovery_->Panel()); })) << "the receivers' list is not back";
  if (HasFailure()) {
    std::string lines;
    for (const std::string& line : log.Lines()) lines += line + "\n";
    ADD_FAILURE() << "logged since the action began:\n" << lines;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, SessionEndDuringWaitRoadTest,
    ::testing::Values(
        WaitCase{"Play", Before::kIdle, true, "KZ_CMD_Transfer", Act::kPlay, "the start's result"},
        WaitCase{"Pause", Before::kPresenting, true, "OVC_CMD_SuspendFeature", Act::kPlay, "the pause's result"},
        WaitCase{"Resume", Before::kPaused, true, "OVC_CMD_ResumeFeature", Act::kPlay, "the pause's result"},
        WaitCase{"Stop", Before::kPresenting, true, "OVC_CMD_StopFeature", Act::kStop, nullptr},
        // The login's second wait: the role taken, the list of joiners asked for.
        WaitCase{"AdminLogin", Before::kIdle, false, "GetJoinerList", Act::kAdminLogin, "AdminAuth"},
        WaitCase{"ResetAdminPassword", Before::kAdmin, false, "ResetAdminPassword", Act::kResetPassword,
                 "ResetAdminPassword"},
        WaitCase{"ChangeAdminPassword", Before::kAdmin, false, "SetAdminPassword", Act::kChangePassword,
                 "SetAdmPwd"},
        // The controller's own call: the role given back.
        WaitCase{"LeaveConferenceControl", Before::kAdmin, false, "SetAttributes", Act::kLeaveConference,
                 "leaving conference control"}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace session_end_during_wait_road_test
