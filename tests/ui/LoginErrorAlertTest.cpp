/*
 * Turns login error codes into alerts, first as the value LoginErrorAlert() returns and then as
 * what ShowQVSErrorMessage() puts up. Both take their wording from a LoginErrorTexts copy, which
 * Load() fills through a language reset. The order matters: the packed files are written, the
 * language is chosen, the copy is loaded, and only then is a code shown. The fake shell alerts
 * record what would have appeared.
 */
#include "ui/LoginErrorAlert.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <vector>

#include "support/app/FakeShellAlerts.h"
#include "ui/SkinTestRig.h"
#include "ui/WindowTexts.h"

namespace {

using apptest::FakeShellAlerts;

class LoginErrorAlertTest : public uitest::SkinTestRig {
 protected:
  // The rows are made from the address of the local copy, so the reset has to fill it before it is
  // returned. Each call starts from a new copy, so no text of an earlier language carries over.
  LoginErrorTexts Load() {
    LoginErrorTexts texts;
    TextWindow table;
    table.section = QStringLiteral("DiscoveryForm");
    table.rows = LoginErrorTextRows(&texts);
    ResetLanguage(table);
    return texts;
  }
};

// Before a window's text pass its copy has no texts but code 12's fixed ones; 0
// shows nothing.
TEST_F(LoginErrorAlertTest, EmptyCopyKeepsOnlyTheFixedTexts) {
  const LoginErrorTexts empty;
  EXPECT_FALSE(LoginErrorAlert(0, empty).has_value());
  const std::optional<ShellAlerts::Alert> old = LoginErrorAlert(12, empty);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->messageText, "Version Incompatible");
  EXPECT_EQ(old->informativeText,
            "New version of firmware is avalible. Please update to the newest version or connect "
            "to another server.");
  // Code 4 still yields an alert, with both texts empty: an unfilled copy costs the wording, not
  // the alert.
  const std::optional<ShellAlerts::Alert> failed = LoginErrorAlert(4, empty);
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->messageText.isEmpty());
  EXPECT_TRUE(failed->informativeText.isEmpty());
}

// The pass fills the copy from the language files (a key mapped to another in
// the feature-set file, English defaults for what a file lacks); the alert goes
// modal through the shell's alerts, once per non-zero code, whatever the
// language files say for code 12.
TEST_F(LoginErrorAlertTest, ShownModalWithTheLoadedTexts) {
  WritePacked("UI/Default/FeatureSet.dat",
              "<DiscoveryForm MESSAGEBOX_KQVSERRORMESSAGE_OTHER_ERROR_WARNING=\"ODD\"/>");
  WritePacked("Language/Lang.dat", "<Language English=\"en\" German=\"de\"/>");
  WritePacked("Language/German.dat",
              "<DiscoveryForm KQVSERRORMESSAGE_WARNING_TITLE=\"Verbindungsfehler\" ODD=\"Seltsam\" "
              "KQVSERRORMESSAGE_PEERNOTACCEPT_WARNING=\"Zu viele Teilnehmer.\"/>");
  struct Case {
    const char* language;
    int code;
    const char* title;
    const char* text;
  };
  // Code 7 follows the mapped key ODD: German defines it as "Seltsam", while English has no entry
  // and falls back to "Other error.". Code 2 has no German entry, so its text stays English under
  // a German title.
  const std::vector<Case> cases = {
      {"en", 3, "Connection Error", "Limitation of login persons."},
      {"en", 7, "Connection Error", "Other error."},
      {"en", 12, "Version Incompatible",
       "New version of firmware is avalible. Please update to the newest version or connect to "
       "another server."},
      {"de", 3, "Verbindungsfehler", "Zu viele Teilnehmer."},
      {"de", 7, "Verbindungsfehler", "Seltsam"},
      {"de", 2, "Verbindungsfehler", "WiFi signal is unstable, Try moving closer please."},
      {"de", 12, "Version Incompatible",
       "New version of firmware is avalible. Please update to the newest version or connect to "
       "another server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.language << " " << c.code);
    SetLanguageDefault(QString::fromLatin1(c.language));
    const LoginErrorTexts texts = Load();
    // The count grows over the cases, so it is taken before both calls: exactly one more also
    // proves that code 0 added nothing.
    const size_t before = alerts().Count(FakeShellAlerts::Shown::kModal);
    EXPECT_FALSE(ShowQVSErrorMessage(0, texts));
    EXPECT_TRUE(ShowQVSErrorMessage(c.code, texts));
    ASSERT_EQ(alerts().Count(FakeShellAlerts::Shown::kModal), before + 1);
    const FakeShellAlerts::Shown shown = alerts().Alerts().back();
    EXPECT_EQ(shown.alert.messageText, QString::fromUtf8(c.title));
    EXPECT_EQ(shown.alert.informativeText, QString::fromUtf8(c.text));
    EXPECT_TRUE(shown.alert.buttons.isEmpty());
  }
}

}  // namespace
