// The control panels' conference menus over a real server object and the fake
// playback controller: the conference toggle (login window, the host dongle's
// automatic login, leaving conference control with its refusal shown), the
// password questions ("No" does nothing), the set-password window opened empty,
// the reset command sent and waited with its refusal shown, and the buttons that
// use the toggle; a leave that the session's end cuts short (its answer ahead of the
// end, or the end during its refusal's alert) shows nothing more.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/RunLoopWaitUntil.h"

#include "ui/AdminAuthWindow.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/AdminControlPanelController.h"
#include "ui/BasicPanel.h"
#include "ui/BasicPanelController.h"
#include "ui/SetAdmPwdWin.h"
#include "ui/SetAdmPwdWinController.h"
#include "ui/ConferenceWindowsRig.h"

namespace conference_windows_test {
namespace {

using apptest::FakeShellAlerts;

// Fixture shared by the tables and single tests below. The panels are built on request by Panel(),
// not in the constructor, so a test can first set the mode, the role or the command wait and log
// in.
class MenusTest : public ConferenceWindowsRig {
 protected:
  // A default for tests that name no role; EnableTable overwrites it from its row before Login().
  MenusTest() { role_ = QStringLiteral("None"); }
  // A test that built one kind of panel leaves the other pointer null, and reset() on a null
  // pointer does nothing.
  void ReleaseWindows() override {
    basic_.reset();
    admin_.reset();
  }

  // The panels' seams with the rig's admin windows; the orderly quit does nothing.
  qvui::ControlPanelSeams MenuPanelSeams() {
    qvui::ControlPanelSeams seams = PanelSeams();
    shell_.quit = [](int) {};
    seams.adminWindows = Seams();
    return seams;
  }
  // The panel of the kind asked for, its window shown.
  qvui::ControlPanelCore& Panel(bool admin) {
    // The fixture keeps ownership and the caller gets a reference. Asking for the same kind again
    // destroys the earlier panel, so a reference from the first call must not be used after a
    // second.
    if (admin) {
      admin_ = std::make_unique<qvui::AdminControlPanelController>(MenuPanelSeams());
      admin_->showWindow();
      return *admin_;
    }
    basic_ = std::make_unique<qvui::BasicPanelController>(MenuPanelSeams());
    basic_->showWindow();
    return *basic_;
  }
  // Takes the administrator role through the server, as a login would.
  void TakeRole() {
    // Puts one QV_PBC_CMD_Set_Attributes into the issued calls, so tests that leave control
    // afterwards expect two of them and look at asked[1]. The ASSERTs return from this helper, not
    // from the test that called it.
    ASSERT_GE(server_->EnableConferenceControl(QStringLiteral("tovir"), QStringLiteral("adm-pw")), 0);
    ASSERT_EQ(server_->CurrentControlMode(), 1);
  }

  // Held under their concrete types, so tests can call imConference_Click() or imClose_Click()
  // directly besides using the ControlPanelCore& that Panel() returns.
  std::unique_ptr<qvui::BasicPanelController> basic_;
  std::unique_ptr<qvui::AdminControlPanelController> admin_;
};

// One row for the toggle in normal control. mode and role are copied into the rig, admin picks the
// panel, and automatic chooses which set of expectations applies.
struct EnableCase {
  const char* label;
  bool admin;
  const char* mode;
  const char* role;
  bool automatic;  // the login runs by itself, out of sight
};

class EnableTable : public MenusTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableTable, OpensTheLoginWindowOrLogsInByItself) {
  const EnableCase& c = GetParam();
  // Mode and role go in before the session and the panel exist, replacing the fixture's "None".
  mode_ = QLatin1String(c.mode);
  role_ = QLatin1String(c.role);
  Login(AdminScript());
  qvui::ControlPanelCore& panel = Panel(c.admin);
  // The login controller does not exist until the toggle first needs it, so the non-null check
  // below shows that this call made it.
  ASSERT_EQ(panel.m_pAdminAuthWindowController(), nullptr);

  panel.menuEnableConfCtrl();

  EXPECT_EQ(setting_->m_AdmControlPanelScheme, 1);
  EXPECT_FALSE(panel.Window()->isVisible());
  AdminAuthWindowController* login = panel.m_pAdminAuthWindowController();
  ASSERT_NE(login, nullptr);
  ASSERT_NE(login->window(), nullptr);
  // The automatic login still creates the controller and its window, but the window stays hidden.
  EXPECT_EQ(login->window()->isVisible(), !c.automatic);
  const auto asked = Issued("QV_PBC_CMD_Set_Attributes");
  if (c.automatic) {
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(Text(asked[0].args, "UserName"), "tovir");
    EXPECT_EQ(Text(asked[0].args, "Password"), "truvelos");
    EXPECT_EQ(server_->CurrentControlMode(), 1);
    // The number in each entry is how many modal alerts had been shown when the event came, so
    // "after 0 modal" also proves that no alert preceded the panel change. The vector comparison
    // fixes the order of the two events as well.
    EXPECT_EQ(events_, (std::vector<std::string>{"admin-panel after 0 modal", "preparation-away after 0 modal"}));
  } else {
    // With a visible window nothing is sent yet and no panel change is reported: the login waits
    // for the user's input.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(events_.empty());
  }
  EXPECT_TRUE(Sheets().empty());
}

// Of the two host rows, the basic panel's logs in by itself while the admin panel's shows the
// window; a client role on the basic panel shows it too. The labels become test names, so they
// must be unique and hold letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, EnableTable,
    ::testing::Values(EnableCase{"basic", false, "Normal", "None", false},
                      EnableCase{"admin", true, "Normal", "None", false},
                      EnableCase{"basic_brisola_client", false, "Brisola", "ClientA", false},
                      EnableCase{"basic_brisola_host", false, "brisola", "host", true},
                      EnableCase{"admin_brisola_host", true, "Brisola", "Host", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MenusTest, BothEnableEntriesLeaveTheAdminScheme) {
  Login(AdminScript());
  qvui::ControlPanelCore& panel = Panel(false);
  panel.menuEnableConfCtrl_BasicPanel();
  EXPECT_EQ(setting_->m_AdmControlPanelScheme, 1);
  // Put back to 0 so that the second entry has to set the scheme itself, not inherit the 1 left by
  // the first.
  setting_->m_AdmControlPanelScheme = 0;
  panel.menuEnableConfCtrl_AdminPanel();
  EXPECT_EQ(setting_->m_AdmControlPanelScheme, 1);
}

// One row for leaving control. A refused leave keeps modeAfter at 1, an accepted one brings it to
// 0.
struct DisableCase {
  const char* label;
  bool admin;
  int32_t answer;          // to leaving conference control
  const char* alert;       // the modal error's text; null: none
  int32_t modeAfter;
};

class DisableTable : public MenusTest, public ::testing::WithParamInterface<DisableCase> {};

TEST_P(DisableTable, LeavesConferenceControlShowsARefusalThenTheMainPanel) {
  const DisableCase& c = GetParam();
  Login(AdminScript());
  qvui::ControlPanelCore& panel = Panel(c.admin);
  // The first toggle runs in normal control and so opens the login window, whose fields are then
  // filled to give the clearing checks at the end something to clear.
  panel.menuEnableConfCtrl();
  AdminAuthWindowController* login = panel.m_pAdminAuthWindowController();
  ASSERT_NE(login, nullptr);
  login->AdminNameText()->setText(QStringLiteral("tovir"));
  login->PasswordText()->setText(QStringLiteral("typed"));
  login->PasswordText()->setFocus();
  // Takes the role straight through the server, leaving the typed text in the login window. The
  // control mode is now 1, which makes the next toggle a leave instead of a login.
  TakeRole();
  // The first toggle hid the panel; without showing it again, the later check that it is hidden
  // would pass whatever the leave did.
  panel.Window()->show();
  apptest::FakeControllerScript script = AdminScript(ErrorAnswer(c.answer));
  // Installed after TakeRole(), so the row's answer meets the leave and not the login.
  controller_->SetScript(script);
  events_.clear();

  panel.menuEnableConfCtrl();

  const auto asked = Issued("QV_PBC_CMD_Set_Attributes");
  // The first call is TakeRole()'s and the second is the leave, recognised by RoleType 1.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(Int(asked[1].args, "RoleType"), 1);
  EXPECT_EQ(server_->CurrentControlMode(), c.modeAfter);
  EXPECT_FALSE(panel.Window()->isVisible());
  const auto modals = Modals();
  ASSERT_EQ(modals.size(), c.alert != nullptr ? 1u : 0u);
  if (c.alert != nullptr) {
    EXPECT_EQ(modals[0].alert.informativeText.toStdString(), c.alert);
  }
  // The main panel comes after the alert was closed.
  EXPECT_EQ(events_, std::vector<std::string>{"main-panel after " + std::to_string(modals.size()) + " modal"});
  // Name and password are emptied and the focus returns to the name field, although it was left in
  // the password field above; this holds for refused leaves too.
  EXPECT_TRUE(login->AdminNameText()->text().isEmpty());
  EXPECT_TRUE(login->PasswordText()->text().isEmpty());
  EXPECT_EQ(login->AuthWindow()->focusWidget(), login->AdminNameText());
}

// Worked row: basic_refused answers -5, so one modal reads "Error Code :-5-Feature not support",
// the mode stays 1, and the event is "main-panel after 1 modal". With answer 0 there is no modal
// and the mode becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DisableTable,
    ::testing::Values(DisableCase{"basic_accepted", false, 0, nullptr, 0},
                      DisableCase{"admin_accepted", true, 0, nullptr, 0},
                      DisableCase{"basic_refused", false, -5, "Error Code :-5-Feature not support", 1},
                      DisableCase{"admin_refused", true, -7, "Error Code :-7-Other task in progress", 1}),
    [](const auto& info) { return std::string(info.param.label); });

// One row for a question answered with "No"; reset picks the menu item, and both panels must ask
// in the same words.
struct QuestionCase {
  const char* label;
  bool admin;
  bool reset;  // the reset question, else the change question
  const char* question;
};

class NoTable : public MenusTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(NoTable, NoInEitherQuestionDoesNothing) {
  const QuestionCase& c = GetParam();
  Login(AdminScript());
  TakeRole();
  qvui::ControlPanelCore& panel = Panel(c.admin);
  // The alternate return stands for the second button, "No", so the sheet is answered without a
  // user.
  alerts().SetSheetDefault(ShellAlerts::kAlternateReturn);
  // Taken after the login and TakeRole(), whose own calls must not count as sent by the menu item.
  const size_t issuedBefore = controller_->IssuedCalls().size();
  QAction* item = c.reset ? panel.Window()->menuResetPwd() : panel.Window()->menuChangePwd();
  // A QAction that was explicitly disabled ignores trigger(), so the item is enabled by hand
  // first.
  item->setEnabled(true);
  item->trigger();

  const auto sheets = Sheets();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].owner, panel.Window());
  EXPECT_EQ(sheets[0].alert.messageText.toStdString(), "Warning");
  EXPECT_EQ(sheets[0].alert.informativeText.toStdString(), c.question);
  EXPECT_EQ(sheets[0].alert.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
  EXPECT_EQ(controller_->IssuedCalls().size(), issuedBefore);
  // The set-password controller is created on demand, so a null pointer shows that the "No"
  // stopped the change before any window was made.
  EXPECT_EQ(panel.m_pSetAdmPwdWinController(), nullptr);
  EXPECT_TRUE(panel.Window()->isVisible());
  EXPECT_TRUE(Modals().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoTable,
    ::testing::Values(QuestionCase{"basic_change", false, false, "Do you like to change the Admin password?"},
                      QuestionCase{"admin_change", true, false, "Do you like to change the Admin password?"},
                      QuestionCase{"basic_reset", false, true, "Do you want to reset admin password?"},
                      QuestionCase{"admin_reset", true, true, "Do you want to reset admin password?"}),
    [](const auto& info) { return std::string(info.param.label); });

// Opens the window twice. Both uses must give the same controller, so the second pass proves that
// opening clears the old text and focus, and not merely that a new window starts empty.
TEST_F(MenusTest, ChangePasswordOpensTheWindowEmptyWithTheFocusEveryTime) {
  Login(AdminScript());
  TakeRole();
  qvui::ControlPanelCore& panel = Panel(true);
  panel.Window()->menuChangePwd()->setEnabled(true);
  SetAdmPwdWinController* first = nullptr;
  for (int use = 0; use < 2; ++use) {
    SCOPED_TRACE(use);
    // The first use hides the panel, so it is shown again before the second; otherwise the check
    // that opening hides it would prove nothing on that pass.
    panel.Window()->show();
    panel.Window()->menuChangePwd()->trigger();
    SetAdmPwdWinController* change = panel.m_pSetAdmPwdWinController();
    ASSERT_NE(change, nullptr);
    if (first == nullptr) first = change;
    EXPECT_EQ(change, first);
    EXPECT_TRUE(change->window()->isVisible());
    EXPECT_FALSE(panel.Window()->isVisible());
    EXPECT_TRUE(change->NewPasswordText()->text().isEmpty());
    EXPECT_TRUE(change->ConfirmText()->text().isEmpty());
    EXPECT_EQ(change->PasswordWindow()->focusWidget(), change->NewPasswordText());
    // Left half typed, for the next use.
    change->NewPasswordText()->setText(QStringLiteral("half"));
    change->ConfirmText()->setText(QStringLiteral("typed"));
    change->ConfirmText()->setFocus();
    // Hides the window without confirming, which is why no SetAdminPassword may have been issued
    // by the end.
    change->window()->orderOut();
  }
  EXPECT_TRUE(Issued("SetAdminPassword").empty());
}

// One row for the reset command. In the silent rows the answer value plays no part, because it is
// never delivered.
struct ResetCase {
  const char* label;
  bool admin;
  int answerDelayMs;  // -2: never answered
  int32_t answer;
  const char* alert;  // the modal error's text; null: none
};

class ResetTable : public MenusTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTable, SendsTheCommandWaitsAndShowsARefusal) {
  const ResetCase& c = GetParam();
  if (c.answerDelayMs == -2) commandWait_ = 1.0;  // the silent receiver's bound, reached on purpose
  Login(AdminScript());
  TakeRole();
  apptest::FakeControllerScript script = AdminScript();
  // Keyed by command name, so the error applies to the reset alone.
  script.answersByName["ResetAdminPassword"] = ErrorAnswer(c.answer);
  script.answerDelayMs = c.answerDelayMs;
  // Installed after TakeRole(), which needs its own command answered; a script that never answers
  // would make that step fail.
  controller_->SetScript(script);
  qvui::ControlPanelCore& panel = Panel(c.admin);
  panel.Window()->menuResetPwd()->setEnabled(true);

  panel.Window()->menuResetPwd()->trigger();

  const auto sent = Issued("ResetAdminPassword");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].args.empty());
  EXPECT_TRUE(sent[0].withHandler);  // its return is waited for
  const auto modals = Modals();
  // A receiver that stays silent counts as a failure as well: once the wait runs out, one modal is
  // expected, just as for a refusal.
  ASSERT_EQ(modals.size(), c.alert != nullptr ? 1u : 0u);
  if (c.alert != nullptr) {
    EXPECT_EQ(modals[0].alert.informativeText.toStdString(), c.alert);
  }
  EXPECT_TRUE(panel.Window()->isVisible());
}

// The refusal text has the same form on both panels, for example -4 gives "Error Code
// :-4-Presenter not exist". The text for an unanswered command differs: the basic panel says that
// sending failed, the admin panel just "Error".
INSTANTIATE_TEST_SUITE_P(
    Table, ResetTable,
    ::testing::Values(ResetCase{"basic_accepted", false, 0, 0, nullptr},
                      ResetCase{"admin_accepted", true, 0, 0, nullptr},
                      ResetCase{"basic_refused", false, 0, -4, "Error Code :-4-Presenter not exist"},
                      ResetCase{"admin_refused", true, 0, -2, "Error Code :-2-Argument error"},
                      ResetCase{"basic_silent", false, -2, 0, "Error Code : Send command failed!!!"},
                      ResetCase{"admin_silent", true, -2, 0, "Error"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MenusTest, TheConferenceButtonOpensTheLoginInNormalControl) {
  Login(AdminScript());
  Panel(false);
  BasicPanel* window = basic_->Panel();
  // In normal control the button takes the same path as the menu toggle: the login window appears
  // and the panel is hidden.
  basic_->imConference_Click();
  AdminAuthWindowController* login = basic_->m_pAdminAuthWindowController();
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->window()->isVisible());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MenusTest, TheAdminPanelsCloseLeavesConferenceControl) {
  Login(AdminScript());
  TakeRole();
  Panel(true);
  // With the role held, closing the admin panel acts as a leave: a second Set_Attributes with
  // RoleType 1 goes out, the mode falls to 0 and the main panel follows without an alert.
  admin_->imClose_Click();
  const auto asked = Issued("QV_PBC_CMD_Set_Attributes");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(Int(asked[1].args, "RoleType"), 1);
  EXPECT_EQ(server_->CurrentControlMode(), 0);
  EXPECT_EQ(events_, std::vector<std::string>{"main-panel after 0 modal"});
  EXPECT_FALSE(admin_->Window()->isVisible());
}

// The parameter picks the panel: true for admin, false for basic.
class LeaveCutShortTable : public MenusTest, public ::testing::WithParamInterface<bool> {};

// The race of a session's end: the controller's cut-short answer reaches the main
// thread straight away, its end report through the main thread's queue; here the
// end report comes only after the leave has had the answer.
TEST_P(LeaveCutShortTable, TheAnswerAheadOfTheEndShowsNothing) {
  Login(AdminScript());
  qvui::ControlPanelCore& panel = Panel(GetParam());
  TakeRole();
  controller_->SetScript(AdminScript(CutShortByTheEnd()));
  events_.clear();
  WatchedLog& log = Log();

  // The lambda performs the leave while the helper controls when the end report arrives. The
  // wrapper stops the test here if the helper fails fatally, since the checks below would then
  // mean nothing.
  ASSERT_NO_FATAL_FAILURE(RunWithTheEndBehindItsAnswer([&] { panel.menuEnableConfCtrl(); }, log));

  // Looping instead of comparing a count prints the text of each unexpected alert.
  for (const auto& modal : Modals()) {
    ADD_FAILURE() << "an alert for the ended session: " << modal.alert.informativeText.toStdString();
  }
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(events_.empty()) << events_.front();
  // Silence alone could also mean that the leave never ran; the log line shows that it ran and
  // recognised the ended session.
  EXPECT_TRUE(log.Contains("leaving conference control: the session ended meanwhile"));
  EXPECT_FALSE(panel.Window()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Panels, LeaveCutShortTable, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "admin" : "basic"); });

// The receiver refuses the leave; the session ends while its alert is up: the main
// panel does not come for the ended session.
TEST_F(MenusTest, ASessionEndingDuringTheLeavesAlertBringsNoPanel) {
  Login(AdminScript());
  qvui::ControlPanelCore& panel = Panel(false);
  TakeRole();
  controller_->SetScript(AdminScript(ErrorAnswer(-5)));
  events_.clear();
  apptest::FakePlaybackController* const controller = controller_;
  bool ended = false;
  alerts().SetListener([&](const apptest::FakeShellAlerts::Shown& shown) {
    // Sheets are passed over; the session is to end during the modal that reports the refusal.
    if (shown.kind != apptest::FakeShellAlerts::Shown::kModal) return;
    // As a modal alert does, the loop turns while the session ends.
    controller->Stop();
    // The result is stored and asserted after the toggle returns, because an ASSERT in here would
    // leave just the listener. The wait is bounded, so a session that fails to end gives a
    // failure, not a hang.
    ended = RunLoopWaitUntil(false, [&] { return server_->ConnectStatus() == 1; }, uitest::kWaitSeconds);
  });

  panel.menuEnableConfCtrl();
  // The listener captures locals of this test by reference, so it is removed before they go out of
  // scope.
  alerts().SetListener(nullptr);
  controller_ = nullptr;  // ended

  ASSERT_TRUE(ended) << "the session did not end during the alert";
  const auto modals = Modals();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].alert.informativeText.toStdString(), "Error Code :-5-Feature not support");
  // The same -5 refusal in DisableTable is followed by "main-panel after 1 modal"; here the list
  // must stay empty because the session ended before the alert closed.
  EXPECT_TRUE(events_.empty()) << events_.front();
  EXPECT_FALSE(panel.Window()->isVisible());
}

}  // namespace
}  // namespace conference_windows_test
