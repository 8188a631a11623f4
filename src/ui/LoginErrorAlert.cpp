/*
 * Turns a login result code into an alert and shows it. LoginErrorTextRows describes where each
 * text comes from and where it is stored; a text pass run by the caller applies the rows and fills
 * a LoginErrorTexts. LoginErrorAlert later picks from those texts without showing anything, and
 * ShowQVSErrorMessage displays its choice. The pass therefore has to run before the alert for the
 * texts to appear.
 */
#include "ui/LoginErrorAlert.h"

#include <functional>

namespace {

// Builds one row whose apply step overwrites |target|. Only the raw pointer is captured, and
// nothing is written until the pass calls apply.
TextRow Row(const char* controlKey, const char* languageKey, const char* english, QString* target) {
  TextRow row;
  row.controlKey = QString::fromLatin1(controlKey);
  row.languageKey = QString::fromLatin1(languageKey);
  row.english = QString::fromLatin1(english);
  row.apply = [target](const QString& text) { *target = text; };
  return row;
}

}  // namespace

// Each row is tied to a field, not to a code: the switch in LoginErrorAlert makes that link. For
// instance, the row for maxClient has the default "Unable to login! Over max clients.", and code 8
// later shows what that row stored. A new text needs a field, a row here and a case there.
std::vector<TextRow> LoginErrorTextRows(LoginErrorTexts* texts) {
  return {
      Row("MessageBox_kQVSError_FeatureNotSupport_Warning",
          "KQVSERRORMESSAGE_FEATURENOTSUPPORT_WARNING", "FeatureNotSupport",
          &texts->featureNotSupport),
      Row("MESSAGEBOX_KQVSERRORMESSAGE_PEERUNREACHABLE_WARNING",
          "KQVSERRORMESSAGE_PEERUNREACHABLE_WARNING",
          "WiFi signal is unstable, Try moving closer please.", &texts->peerUnreachable),
      Row("MESSAGEBOX_KQVSERRORMESSAGE_PEERNOTACCEPT_WARNING",
          "KQVSERRORMESSAGE_PEERNOTACCEPT_WARNING", "Limitation of login persons.",
          &texts->peerNotAccept),
      Row("MESSAGEBOX_KQVSERRORMESSAGE_AUTHENTICATIONFAILED_WARNING",
          "KQVSERRORMESSAGE_AUTHENTICATIONFAILED_WARNING",
          "Login Fail! Please check login code again.", &texts->authenticationFailed),
      Row("MESSAGEBOX_KQVSERRORMESSAGE_LOGIN_REFUSED_WARNING", "KQVSERRORMESSAGE_LOGIN_REFUSED_WARNING",
          "The receiver refused the login.", &texts->loginRefused),
      Row("MessageBox_kQVSError_Command_HandlerNotFound_Warning",
          "KQVSERRORMESSAGE_COMMAND_HANDLERNOTFOUND_WARNING", "Command_HandlerNotFound",
          &texts->handlerNotFound),
      Row("MessageBox_kQVSError_Command_ParseError_Warning",
          "KQVSERRORMESSAGE_COMMAND_PARSEERROR_WARNING", "Command_ParseError", &texts->parseError),
      Row("MESSAGEBOX_KQVSERRORMESSAGE_OTHER_ERROR_WARNING", "KQVSERRORMESSAGE_OTHER_ERROR_WARNING",
          "Other error.", &texts->otherError),
      Row("MESSAGEBOX_KQVSERRORMESSAGE_PEERNOTACCEPT_MAXCLIENT_WARNING",
          "KQVSERRORMESSAGE_PEERNOTACCEPT_MAXCLIENT_WARNING", "Unable to login! Over max clients.",
          &texts->maxClient),
      Row("MESSAGEBOX_KQVSERRORMESSAGE_PEERNOTACCEPT_JOINEREXIST_WARNING",
          "KQVSERRORMESSAGE_PEERNOTACCEPT_JOINEREXIST_WARNING", "Unable to login! Joiner ID exist.",
          &texts->joinerExist),
      Row("MessageBox_kQVSError_Default_Warning", "KQVSERRORMESSAGE_DEFAULT_WARNING",
          "System error!", &texts->defaultWarning),
      Row("MessageBox_Warning_Title", "KQVSERRORMESSAGE_WARNING_TITLE", "Connection Error",
          &texts->title),
  };
}

// Has no side effects, so the choice of texts can be checked without opening a window. The alert
// holds its own copies of the strings, so a later text pass does not change one already built.
std::optional<ShellAlerts::Alert> LoginErrorAlert(int32_t code, const LoginErrorTexts& texts,
                                                  bool codeSent) {
  if (code == 0) return std::nullopt;
  ShellAlerts::Alert alert;
  // Handled before the title is read, so this alert is complete even when no text pass has run.
  if (code == 12) {
    alert.messageText = QStringLiteral("Version Incompatible");
    alert.informativeText = QStringLiteral(
        "New version of firmware is avalible. Please update to the newest version or connect "
        "to another server.");
    return alert;
  }
  // Set once for the whole switch; each case below adds only the informative text.
  alert.messageText = texts.title;
  switch (code) {
    case 1: alert.informativeText = texts.featureNotSupport; break;
    case 2: alert.informativeText = texts.peerUnreachable; break;
    case 3: alert.informativeText = texts.peerNotAccept; break;
    // One code, two meanings: with |codeSent| true the user is told to check the code, with false
    // that the receiver refused.
    case 4: alert.informativeText = codeSent ? texts.authenticationFailed : texts.loginRefused; break;
    case 5: alert.informativeText = texts.handlerNotFound; break;
    case 6: alert.informativeText = texts.parseError; break;
    case 7: alert.informativeText = texts.otherError; break;
    case 8: alert.informativeText = texts.maxClient; break;
    case 11: alert.informativeText = texts.joinerExist; break;
    // Codes without a case, such as 9, 10 or -1, land here, so an unknown failure still produces
    // an alert rather than silence.
    default: alert.informativeText = texts.defaultWarning; break;
  }
  return alert;
}

bool ShowQVSErrorMessage(int32_t code, const LoginErrorTexts& texts, bool codeSent) {
  const std::optional<ShellAlerts::Alert> alert = LoginErrorAlert(code, texts, codeSent);
  // Only code 0 gives no alert, so false means the login succeeded, not that showing failed.
  if (!alert) return false;
  ShellAlerts::ShowModal(*alert);
  return true;
}
