// The set-password window over a real server object and the fake playback
// controller: the checks before anything is sent (same password, mismatch), the
// change sent with the last login's password, a refusal shown with the admin
// panel's alert after the window hid, no second change for an OK during the wait,
// the texts ("BUTTTON_OK" as spelled), and passwords kept out of the log.
#include "ui/SetAdmPwdWinController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "support/kit/LogCapture.h"
#include "ui/SetAdmPwdWin.h"
#include "ui/ConferenceWindowsRig.h"

namespace conference_windows_test {
namespace {

constexpr char kStored[] = "adm-stored-2210";

class SetAdmPwdTest : public ConferenceWindowsRig {
 protected:
  void ReleaseWindows() override { window_.reset(); }
  SetAdmPwdWinController& Make() {
    window_ = std::make_unique<SetAdmPwdWinController>(Seams());
    return *window_;
  }
  std::unique_ptr<SetAdmPwdWinController> window_;
};

struct ChangeCase {
  const char* label;
  const char* stored;  // the last login's password; null: none yet
  const char* newPassword;
  const char* confirm;
  Map answer;          // the receiver's answer to "SetAdminPassword"
  const char* alert;   // the sheet's text; null: none, the change is sent
  std::vector<std::string> events;
};

class SetPasswordTable : public SetAdmPwdTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SetPasswordTable, ChecksThenSendsAndReportsARefusalAfterHiding) {
  const ChangeCase& c = GetParam();
  apptest::FakeControllerScript script;
  script.answersByName["SetAdminPassword"] = c.answer;
  Login(script);
  if (c.stored != nullptr) setting_->setConferenceAdmPassword(QLatin1String(c.stored));
  qvtest::LogCapture log(talk_base::LS_VERBOSE, true);
  alerts().HoldSheets(true);
  SetAdmPwdWinController& change = Make();
  change.showWindow();
  change.NewPasswordText()->setText(QLatin1String(c.newPassword));
  change.ConfirmText()->setText(QLatin1String(c.confirm));
  bool hiddenAtError = false;
  onAdminError_ = [&] { hiddenAtError = !change.window()->isVisible(); };

  change.PasswordWindow()->ButtonOk()->click();

  const auto sent = Issued("SetAdminPassword");
  const auto sheets = Sheets();
  if (c.alert != nullptr) {
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].owner, change.window());
    EXPECT_EQ(sheets[0].alert.messageText.toStdString(), "Warning");
    EXPECT_EQ(sheets[0].alert.informativeText.toStdString(), c.alert);
    EXPECT_EQ(sheets[0].alert.buttons, QStringList{QStringLiteral("Yes")});
    EXPECT_TRUE(change.window()->isVisible());
    // The fields stay while the alert is up; its button empties them and puts
    // the focus back into the new password.
    EXPECT_EQ(change.NewPasswordText()->text().toStdString(), c.newPassword);
    change.ConfirmText()->setFocus();
    ASSERT_EQ(change.PasswordWindow()->focusWidget(), change.ConfirmText());
    ASSERT_TRUE(alerts().Answer(ShellAlerts::kDefaultReturn));
    EXPECT_TRUE(change.NewPasswordText()->text().isEmpty());
    EXPECT_TRUE(change.ConfirmText()->text().isEmpty());
    EXPECT_EQ(change.PasswordWindow()->focusWidget(), change.NewPasswordText());
  } else {
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Text(sent[0].args, "OldPassword"), c.stored != nullptr ? c.stored : "(absent)");
    EXPECT_EQ(Text(sent[0].args, "NewPassword"), c.newPassword);
    EXPECT_EQ(Text(sent[0].args, "Password"), c.newPassword);
    EXPECT_TRUE(sheets.empty());
    EXPECT_FALSE(change.window()->isVisible());
    EXPECT_EQ(hiddenAtError, c.events.size() == 2);
  }
  EXPECT_EQ(events_, c.events);
  // The stored password changes only at the next login.
  EXPECT_EQ(setting_->ConferenceAdmPassword().toStdString(), c.stored != nullptr ? c.stored : "");
  EXPECT_FALSE(log.Contains(c.newPassword));
  EXPECT_FALSE(log.Contains(kStored));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetPasswordTable,
    ::testing::Values(
        ChangeCase{"same_password", kStored, kStored, kStored, ErrorAnswer(0), "Please choose new password.", {}},
        ChangeCase{"case_differs_is_new", kStored, "ADM-STORED-2210", "ADM-STORED-2210", ErrorAnswer(0), nullptr,
                   {"admin-panel after 0 modal"}},
        ChangeCase{"mismatch", kStored, "new-pw-8812", "new-pw-8813", ErrorAnswer(0),
                   "Passwords do not match please re-enter.", {}},
        ChangeCase{"accepted", kStored, "new-pw-8812", "new-pw-8812", ErrorAnswer(0), nullptr,
                   {"admin-panel after 0 modal"}},
        ChangeCase{"no_stored_password", nullptr, "new-pw-8812", "new-pw-8812", ErrorAnswer(0), nullptr,
                   {"admin-panel after 0 modal"}},
        ChangeCase{"refused", kStored, "new-pw-8812", "new-pw-8812", ErrorAnswer(-4), nullptr,
                   {"admin-panel after 0 modal", "admin-error -1 after 0 modal"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SetAdmPwdTest, ASecondChangeComparesWithTheLastLoginsPassword) {
  apptest::FakeControllerScript script;
  script.answersByName["SetAdminPassword"] = ErrorAnswer(0);
  Login(script);
  setting_->setConferenceAdmPassword(QLatin1String(kStored));
  SetAdmPwdWinController& change = Make();
  for (int round = 0; round < 2; ++round) {
    change.showWindow();
    change.NewPasswordText()->setText(QStringLiteral("new-pw-8812"));
    change.ConfirmText()->setText(QStringLiteral("new-pw-8812"));
    change.btnOKClick();
  }
  const auto sent = Issued("SetAdminPassword");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Text(sent[1].args, "OldPassword"), kStored);
  EXPECT_TRUE(Sheets().empty());
}

// OK disabled during the wait keeps a click from coming; the controller itself
// also sends no second change for an OK that reaches it meanwhile (a click queued
// before the button was disabled).
TEST_F(SetAdmPwdTest, ASecondOkDuringTheWaitSendsNoSecondChange) {
  apptest::FakeControllerScript script;
  script.answersByName["SetAdminPassword"] = ErrorAnswer(0);
  script.answerDelayMs = -1;  // held until released below
  Login(script);
  setting_->setConferenceAdmPassword(QLatin1String(kStored));
  SetAdmPwdWinController& change = Make();
  change.showWindow();
  change.NewPasswordText()->setText(QStringLiteral("new-pw-8812"));
  change.ConfirmText()->setText(QStringLiteral("new-pw-8812"));
  // Runs inside the server's wait (it turns the run loop): once the change is
  // held, OK a second time, then the answers go.
  bool secondOk = false;
  bool okEnabled = true;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (controller_->Held() == 0) return;
    if (!secondOk) {
      secondOk = true;
      okEnabled = change.PasswordWindow()->ButtonOk()->isEnabled();
      change.btnOKClick();
    }
    controller_->ReleaseAnswers();
  });
  probe.start(0);
  change.btnOKClick();
  probe.stop();
  ASSERT_TRUE(secondOk) << "the change was not held";
  EXPECT_FALSE(okEnabled) << "OK stays enabled during the wait";
  EXPECT_EQ(Issued("SetAdminPassword").size(), 1u);
  EXPECT_EQ(events_, std::vector<std::string>{"admin-panel after 0 modal"});
  EXPECT_FALSE(change.window()->isVisible());
  EXPECT_TRUE(change.PasswordWindow()->ButtonOk()->isEnabled());
}

TEST_F(SetAdmPwdTest, TextsComeFromTheWindowsSectionWithItsOwnSpelling) {
  WritePacked("UI/Default/FeatureSet.dat",
              "<SetAdmPwd BUTTTON_OK=\"GO_KEY\" BUTTON_OK=\"WRONG_KEY\" LABEL_RE_CONFIRM=\"AGAIN_KEY\"/>");
  WritePacked("Language/Lang.dat", "<Language English=\"en\" German=\"de\"/>");
  WritePacked("Language/German.dat",
              "<SetAdmPwd GO_KEY=\"Weiter\" WRONG_KEY=\"Falsch\" AGAIN_KEY=\"Wiederholen:\" TITLE=\"Passwort\" "
              "NEW_PASSWORD=\"Neues Passwort:\" RE_ENTER_PASSWORD_WARNING=\"Ungleich.\" YES=\"Ja\"/>");
  SetLanguageDefault(QStringLiteral("de"));
  Login(apptest::FakeControllerScript());
  SetAdmPwdWinController& change = Make();
  SetAdmPwdWin* window = change.PasswordWindow();
  EXPECT_EQ(window->windowTitle().toStdString(), "Passwort");
  EXPECT_EQ(window->ButtonOk()->text().toStdString(), "Weiter");
  EXPECT_EQ(window->NewPassword()->text().toStdString(), "Neues Passwort:");
  EXPECT_EQ(window->Confirm()->text().toStdString(), "Wiederholen:");
  EXPECT_EQ(window->NewPasswordText()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(window->ConfirmText()->echoMode(), QLineEdit::Password);
  change.NewPasswordText()->setText(QStringLiteral("a"));
  change.ConfirmText()->setText(QStringLiteral("b"));
  change.btnOKClick();
  ASSERT_EQ(Sheets().size(), 1u);
  EXPECT_EQ(Sheets()[0].alert.messageText.toStdString(), "Warning");
  EXPECT_EQ(Sheets()[0].alert.informativeText.toStdString(), "Ungleich.");
  EXPECT_EQ(Sheets()[0].alert.buttons, QStringList{QStringLiteral("Ja")});
}

}  // namespace
}  // namespace conference_windows_test
