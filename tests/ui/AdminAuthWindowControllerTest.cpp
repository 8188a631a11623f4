// The administrator login window over a real server object and the fake playback
// controller: the login's answers (the table), the controls disabled while the
// server waits, cancel, the automatic login with the configured and the built-in
// account (never written, never logged), the layout table with its borrowed
// sections, the texts, and the shipped skin keeping every control apart.
#include "ui/AdminAuthWindowController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

#include "app/OVCServer.h"
#include "app/UserDefaults.h"
#include "platform/ResourceFolder.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "platform/SecretStore.h"
#include "support/kit/LogCapture.h"
#include "ui/AdminAuthWindow.h"
#include "ui/ConferenceWindowsRig.h"

namespace conference_windows_test {
namespace {

using apptest::FakeShellAlerts;

constexpr char kPassword[] = "adm-typed-5531";

class AdminAuthTest : public ConferenceWindowsRig {
 protected:
  void ReleaseWindows() override { login_.reset(); }
  AdminAuthWindowController& Make() {
    login_ = std::make_unique<AdminAuthWindowController>(Seams());
    return *login_;
  }
  bool ControlsEnabled() {
    AdminAuthWindow* window = login_->AuthWindow();
    return window->PasswordText()->isEnabled() && window->ButtonOk()->isEnabled() &&
           window->ButtonCancel()->isEnabled();
  }
  std::unique_ptr<AdminAuthWindowController> login_;
};

struct LoginCase {
  const char* label;
  const char* name;
  Map setAttributes;
  bool asked;            // the server object was asked (Set_Attributes sent)
  const char* alert;     // the sheet's text; null: none
  bool clearsOnClose;    // closing the alert empties the password field
  bool stored;           // the password went to the settings
  const char* panel;     // the shell call; null: none
  bool windowStays;
  bool above = false;    // the alert stands in front of the panel, not on the window
  bool leaves = false;   // given up here: the leave (RoleType 1) follows the login
};

class AdminLoginTable : public AdminAuthTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(AdminLoginTable, AnswerDecidesAlertPanelAndStoredPassword) {
  const LoginCase& c = GetParam();
  Login(AdminScript(c.setAttributes));
  qvtest::LogCapture log(talk_base::LS_VERBOSE, true);
  alerts().HoldSheets(true);
  AdminAuthWindowController& login = Make();
  login.showWindow();
  login.AdminNameText()->setText(QLatin1String(c.name));
  login.PasswordText()->setText(QLatin1String(kPassword));

  login.btnOKClick();

  const auto asked = Issued("QV_PBC_CMD_Set_Attributes");
  ASSERT_EQ(asked.size(), (c.asked ? 1u : 0u) + (c.leaves ? 1u : 0u));
  if (c.leaves) {
    EXPECT_EQ(Int(asked[1].args, "RoleType"), 1);
  }
  if (c.asked) {
    EXPECT_EQ(Int(asked[0].args, "RoleType"), 2);
    EXPECT_EQ(Text(asked[0].args, "UserName"), c.name);
    EXPECT_EQ(Text(asked[0].args, "Password"), kPassword);
  }
  const auto sheets = c.above ? Aboves() : Sheets();
  EXPECT_TRUE((c.above ? Sheets() : Aboves()).empty());
  if (c.alert == nullptr) {
    EXPECT_TRUE(sheets.empty());
  } else {
    ASSERT_EQ(sheets.size(), 1u);
    if (!c.above) {
      EXPECT_EQ(sheets[0].owner, login.window());
    }
    EXPECT_EQ(sheets[0].alert.messageText.toStdString(), "Warning");
    EXPECT_EQ(sheets[0].alert.informativeText.toStdString(), c.alert);
    EXPECT_EQ(sheets[0].alert.buttons, QStringList{QStringLiteral("Yes")});
  }
  // Never left disabled, whatever the answer.
  EXPECT_TRUE(ControlsEnabled());
  EXPECT_EQ(login.window()->isVisible(), c.windowStays);
  EXPECT_EQ(setting_->ConferenceAdmPassword().toStdString(), c.stored ? kPassword : "");
  EXPECT_EQ(events_, c.panel != nullptr ? std::vector<std::string>{std::string(c.panel) + " after 0 modal"}
                                        : std::vector<std::string>{});

  // The password stays while the alert is up; closing it with its button decides.
  if (c.alert != nullptr && !c.above) {
    EXPECT_EQ(login.PasswordText()->text().toStdString(), kPassword);
    ASSERT_TRUE(alerts().Answer(ShellAlerts::kDefaultReturn));
    EXPECT_EQ(login.PasswordText()->text().isEmpty(), c.clearsOnClose);
  }
  EXPECT_FALSE(log.Contains(kPassword));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdminLoginTable,
    ::testing::Values(
        LoginCase{"accepted", "tovir", ErrorAnswer(0), true, nullptr, false, true, "admin-panel", false},
        LoginCase{"first_login", "tovir", Entries({{"ErrorCode", QVObj(int32_t(0))}, {"FirstAuth", QVObj(true)}}),
                  true, nullptr, false, true, "admin-panel", false},
        LoginCase{"wrong_password", "tovir", ErrorAnswer(-1), true, "Password is incorrect.", true, false, nullptr,
                  true},
        LoginCase{"another_admin", "tovir", ErrorAnswer(-2), true,
                  "This conference already has an Admin! You are logged in as basic mode.", false, false,
                  "main-panel", false, true},
        // The receiver's own -6 is its refusal; the controller's -6 for a request
        // not sent or not answered is marked, and no refusal: another try.
        LoginCase{"receiver_minus_six", "tovir", ErrorAnswer(-6), true,
                  "This conference already has an Admin! You are logged in as basic mode.", false, false,
                  "main-panel", false, true},
        LoginCase{"unanswered", "tovir", Entries({{"ErrorCode", QVObj(int32_t(-6))}, {"NoReturn", QVObj(true)}}),
                  true, "Error Code : Send command failed!!!", false, false, nullptr, true, false, true},
        LoginCase{"above_one", "tovir", ErrorAnswer(2), true, "Password is incorrect.", true, false, nullptr, true},
        LoginCase{"name_case", "Tovir", ErrorAnswer(0), false, "User name is incorrect.", true, false, nullptr,
                  true},
        LoginCase{"name_padded", "tovir ", ErrorAnswer(0), false, "User name is incorrect.", true, false, nullptr,
                  true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AdminAuthTest, ControlsStayDisabledWhileTheServerWaitsNameFieldAndCancelExcepted) {
  apptest::FakeControllerScript script = AdminScript();
  script.answerDelayMs = -1;  // held until released below
  Login(script);
  AdminAuthWindowController& login = Make();
  login.showWindow();
  login.PasswordText()->setText(QLatin1String(kPassword));
  // Runs inside the server's wait (it turns the run loop): looks at the controls
  // once the request is held, then lets the answers go.
  std::vector<bool> seen;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (controller_->Held() == 0) return;
    AdminAuthWindow* window = login.AuthWindow();
    seen = {window->PasswordText()->isEnabled(), window->ButtonOk()->isEnabled(),
            window->ButtonCancel()->isEnabled(), window->AdminNameText()->isEnabled()};
    controller_->ReleaseAnswers();
  });
  probe.start(0);
  login.btnOKClick();
  probe.stop();
  // Cancel stays enabled: the user may give up the wait.
  EXPECT_EQ(seen, (std::vector<bool>{false, false, true, true}));
  EXPECT_TRUE(ControlsEnabled());
  EXPECT_EQ(events_, std::vector<std::string>{"admin-panel after 0 modal"});
}

TEST_F(AdminAuthTest, CancelAfterARefusalShowsTheMainPanelWithThePasswordEmptied) {
  Login(AdminScript(ErrorAnswer(-1)));
  AdminAuthWindowController& login = Make();
  login.showWindow();
  login.PasswordText()->setText(QLatin1String(kPassword));
  alerts().SetSheetDefault(ShellAlerts::kOtherReturn);  // closed without the button: keeps the text
  login.btnOKClick();
  ASSERT_EQ(login.PasswordText()->text().toStdString(), kPassword);
  login.AuthWindow()->ButtonCancel()->click();
  EXPECT_TRUE(login.PasswordText()->text().isEmpty());
  EXPECT_FALSE(login.window()->isVisible());
  EXPECT_EQ(events_, std::vector<std::string>{"main-panel after 0 modal"});
  EXPECT_TRUE(setting_->ConferenceAdmPassword().isEmpty());
}

TEST_F(AdminAuthTest, OkButtonRunsTheLoginWithAnEmptyPasswordToo) {
  Login(AdminScript(ErrorAnswer(-1)));
  AdminAuthWindowController& login = Make();
  login.showWindow();
  login.AuthWindow()->ButtonOk()->click();
  const auto asked = Issued("QV_PBC_CMD_Set_Attributes");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Text(asked[0].args, "Password"), "");
}

struct AutoCase {
  const char* label;
  const char* configuredName;      // the user setting; null: none
  const char* configuredPassword;  // the secret; null: none
  const char* typedName;           // put over the window's name; null: keep
  const char* sentName;            // null: nothing sent
  const char* sentPassword;
};

class AutoLoginTable : public AdminAuthTest, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(AutoLoginTable, LogsInWithTheAccountAndPutsThePreparationAway) {
  const AutoCase& c = GetParam();
  if (c.configuredName != nullptr) {
    UserDefaults::standardUserDefaults()->setString(QLatin1String(c.configuredName),
                                                    QStringLiteral("ConferenceAdminName"));
  }
  if (c.configuredPassword != nullptr) {
    ASSERT_TRUE(DefaultSecretStore()->Store("ConferenceAutoLoginPassword", c.configuredPassword));
  }
  Login(AdminScript());
  qvtest::LogCapture log(talk_base::LS_VERBOSE, true);
  AdminAuthWindowController& login = Make();
  login.showWindow();
  login.AuthWindow()->orderOut();
  if (c.typedName != nullptr) login.AdminNameText()->setText(QLatin1String(c.typedName));

  login.AutoLogin();

  const auto asked = Issued("QV_PBC_CMD_Set_Attributes");
  if (c.sentName == nullptr) {
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(Sheets().size(), 1u);
    EXPECT_EQ(Sheets()[0].alert.informativeText.toStdString(), "User name is incorrect.");
    EXPECT_EQ(events_, std::vector<std::string>{"preparation-away after 0 modal"});
  } else {
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(Text(asked[0].args, "UserName"), c.sentName);
    EXPECT_EQ(Text(asked[0].args, "Password"), c.sentPassword);
    EXPECT_EQ(setting_->ConferenceAdmPassword().toStdString(), c.sentPassword);
    EXPECT_EQ(events_, (std::vector<std::string>{"admin-panel after 0 modal", "preparation-away after 0 modal"}));
  }
  EXPECT_FALSE(log.Contains(c.configuredPassword != nullptr ? c.configuredPassword : "truvelos"));
  // The account is read, never written.
  EXPECT_EQ(UserDefaults::standardUserDefaults()->contains(QStringLiteral("ConferenceAdminName")),
            c.configuredName != nullptr);
  std::string secret;
  EXPECT_EQ(DefaultSecretStore()->Lookup("ConferenceAutoLoginPassword", &secret), c.configuredPassword != nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutoLoginTable,
    ::testing::Values(AutoCase{"built_in", nullptr, nullptr, nullptr, "tovir", "truvelos"},
                      AutoCase{"configured", "chief-3", "auto-9931", nullptr, "chief-3", "auto-9931"},
                      AutoCase{"built_in_name_only", "chief-3", nullptr, nullptr, "chief-3", "truvelos"},
                      AutoCase{"field_emptied", nullptr, nullptr, "", nullptr, nullptr},
                      AutoCase{"other_name", nullptr, nullptr, "TOVIR", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// The layout table: which section each control's visibility and geometry come from.
TEST_F(AdminAuthTest, LayoutReadsTheBorrowedSections) {
  WritePacked("UI/Default/Positions.dat",
              "<AdminAuthWindow_Background Width=\"400\" Height=\"200\"/>"
              "<AdminAuthWindow_UserName Visible=\"false\" Left=\"5\" Top=\"99\" Width=\"50\" Height=\"10\"/>"
              "<AdminAuthWindow_AdminName Top=\"7\"/>"
              "<AdminAuthWindow_UserNameText Visible=\"false\" Left=\"200\" Top=\"30\" Width=\"80\" Height=\"20\"/>"
              "<AdminAuthWindow_Password Left=\"1\" Top=\"2\" Width=\"3\" Height=\"4\"/>"
              "<AdminAuthWindow_PasswordText Visible=\"false\" Left=\"300\" Top=\"300\" Width=\"9\" Height=\"9\"/>"
              "<AdminAuthWindow_ButtonCancel Left=\"10\" Top=\"150\" Width=\"60\" Height=\"30\"/>");
  AdminAuthWindow* window = Make().AuthWindow();
  EXPECT_EQ(window->size(), QSize(400, 200));
  // The caption: shown by the name field's section, placed by its own, Top borrowed.
  EXPECT_TRUE(window->User()->isHidden());
  EXPECT_EQ(window->User()->geometry(), QRect(5, 7, 50, 10));
  EXPECT_TRUE(window->AdminNameText()->isHidden());
  EXPECT_EQ(window->AdminNameText()->geometry(), QRect(200, 30, 80, 20));
  EXPECT_FALSE(window->Password()->isHidden());
  EXPECT_EQ(window->Password()->geometry(), QRect(1, 2, 3, 4));
  // The password field: hidden by its own section, placed by the caption's.
  EXPECT_TRUE(window->PasswordText()->isHidden());
  EXPECT_EQ(window->PasswordText()->geometry(), QRect(1, 2, 3, 4));
  EXPECT_EQ(window->ButtonOk()->geometry(), QRect(33, 110, 93, 32));
  EXPECT_EQ(window->ButtonCancel()->geometry(), QRect(10, 150, 60, 30));
}

TEST_F(AdminAuthTest, TextsComeFromTheWindowsSections) {
  WritePacked("UI/Default/FeatureSet.dat",
              "<AdmAuthWinInSettings WINDOW_TITLE=\"T_KEY\" LABEL_PASSWORD=\"P_KEY\" "
              "MESSAGEBOX_PASSWORD_WARNING=\"PW_KEY\"/>");
  WritePacked("Language/Lang.dat", "<Language English=\"en\" German=\"de\"/>");
  WritePacked("Language/German.dat",
              "<AdmAuthWinInSettings T_KEY=\"Anmeldung\" P_KEY=\"Kennwort:\" PW_KEY=\"Falsch.\" "
              "USERNAME=\"Name:\" CANCEL=\"Abbrechen\" YES=\"Ja\" WARNING=\"Warnung\"/>"
              "<DiscoveryForm OK=\"nicht hier\"/>");
  SetLanguageDefault(QStringLiteral("de"));
  Login(AdminScript(ErrorAnswer(-1)));
  AdminAuthWindowController& login = Make();
  AdminAuthWindow* window = login.AuthWindow();
  EXPECT_EQ(window->windowTitle().toStdString(), "Anmeldung");
  EXPECT_EQ(window->User()->text().toStdString(), "Name:");
  EXPECT_EQ(window->Password()->text().toStdString(), "Kennwort:");
  EXPECT_EQ(window->ButtonOk()->text().toStdString(), "Ok");
  EXPECT_EQ(window->ButtonCancel()->text().toStdString(), "Abbrechen");
  login.btnOKClick();
  ASSERT_EQ(Sheets().size(), 1u);
  EXPECT_EQ(Sheets()[0].alert.messageText.toStdString(), "Warnung");
  EXPECT_EQ(Sheets()[0].alert.informativeText.toStdString(), "Falsch.");
  EXPECT_EQ(Sheets()[0].alert.buttons, QStringList{QStringLiteral("Ja")});
}

// The skin, feature set and texts the build ships.
TEST_F(AdminAuthTest, ShippedResourcesKeepEveryControlInsideAndApart) {
  SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  AdminAuthWindowController& login = Make();
  AdminAuthWindow* window = login.AuthWindow();
  EXPECT_EQ(window->size(), QSize(301, 155));
  const std::vector<QWidget*> controls = {window->User(),         window->AdminNameText(), window->Password(),
                                          window->PasswordText(), window->ButtonOk(),      window->ButtonCancel()};
  for (size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(controls[i]->objectName().toStdString());
    EXPECT_FALSE(controls[i]->isHidden());
    EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(controls[i]->geometry()));
    for (size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry())) << controls[j]->objectName().toStdString();
    }
  }
  EXPECT_EQ(window->windowTitle().toStdString(), "Login Administrator");
  EXPECT_EQ(window->User()->text().toStdString(), "User Name:");
  EXPECT_EQ(window->Password()->text().toStdString(), "Password:");
  EXPECT_EQ(window->PasswordText()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(login.texts().AdminExistWarning.toStdString(),
            "This conference already has an Admin! You are logged in as basic mode.");
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(AdminAuthTest, ALoginThatOutlivesItsWindowDoesNothingMore) {
  apptest::FakeControllerScript script = AdminScript();
  script.answerDelayMs = -1;
  Login(script);
  Make().showWindow();
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (controller_->Held() == 0) return;
    login_.reset();  // the owner goes during the wait
    controller_->ReleaseAnswers();
  });
  probe.start(0);
  AdminAuthWindowController* login = login_.get();
  login->btnOKClick();
  probe.stop();
  EXPECT_EQ(login_, nullptr);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(setting_->ConferenceAdmPassword().isEmpty());
}

// The session ends while the login waits for the receiver (the controller reports
// its end): the cut-short login (-10) is no other administrator. No alert, no
// panel; the window goes with the session, its controls enabled again.
TEST_F(AdminAuthTest, ALoginTheSessionsEndCutsShortShowsNothing) {
  apptest::FakeControllerScript script = AdminScript();
  script.answerDelayMs = -1;
  Login(script);
  alerts().HoldSheets(true);
  AdminAuthWindowController& login = Make();
  login.showWindow();
  login.PasswordText()->setText(QLatin1String(kPassword));
  QTimer probe;
  bool ended = false;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (ended || controller_->Held() == 0) return;
    ended = true;
    apptest::FakePlaybackController* controller = controller_;
    controller->WithDelegate([controller](QVPBCGUIDelegate* delegate) {
      Map info;
      if (delegate != nullptr) delegate->OnPBCStatusChanged(controller, kQVFeatureState_Stopped, info);
    });
  });
  probe.start(0);
  login.btnOKClick();
  probe.stop();
  ASSERT_TRUE(ended);
  EXPECT_EQ(server_->ConnectStatus(), 1);
  EXPECT_TRUE(Sheets().empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(ControlsEnabled());
  EXPECT_FALSE(login.window()->isVisible());
  EXPECT_TRUE(setting_->ConferenceAdmPassword().isEmpty());
}

// The same end, its race made certain: the controller's cut-short answer comes to
// the login before its end report does. The login leaves the outcome to the end:
// no "send failed" alert for the ended session.
TEST_F(AdminAuthTest, ALoginWhoseCutShortAnswerComesBeforeTheEndShowsNothing) {
  Login(AdminScript(CutShortByTheEnd()));
  alerts().HoldSheets(true);
  AdminAuthWindowController& login = Make();
  login.showWindow();
  login.PasswordText()->setText(QLatin1String(kPassword));
  WatchedLog& log = Log();

  ASSERT_NO_FATAL_FAILURE(RunWithTheEndBehindItsAnswer([&] { login.btnOKClick(); }, log));

  for (const auto& sheet : Sheets()) {
    ADD_FAILURE() << "an alert for the ended session: " << sheet.alert.informativeText.toStdString();
  }
  EXPECT_TRUE(Aboves().empty());
  EXPECT_TRUE(events_.empty()) << events_.front();
  EXPECT_TRUE(log.Contains("AdminAuth: the session ended meanwhile"));
  EXPECT_TRUE(ControlsEnabled());
  EXPECT_FALSE(login.window()->isVisible());
  EXPECT_TRUE(setting_->ConferenceAdmPassword().isEmpty());
}

}  // namespace
}  // namespace conference_windows_test
