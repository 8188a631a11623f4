// The set-password window's controller ("SetAdmPwdWinController"): takes a new
// administrator password twice and asks the server object to change it on the
// receiver, with the password of the last successful login as the old one.
//
// OK refuses, with a sheet on the window ("Warning", one "Yes"), a new password
// equal to the stored one (exact comparison) and a repetition that differs;
// closing such an alert with its button empties both fields and puts the focus
// in the new-password field. Otherwise the change is sent (the wait turns the
// main run loop), the window hides and the admin panel comes; a refusal is then
// shown with the admin panel's error alert. While the change waits, both fields
// and OK are disabled, and a click that comes meanwhile sends nothing. The stored password is not changed
// here: it changes at the next successful login.
//
// The window is made on first need; its text pass runs once then (no layout pass).
// Passwords are never logged.
//
// Threading: the GUI thread only.
#pragma once

#include <QString>

#include <memory>

#include "app/LivenessToken.h"
#include "app/ShellParts.h"
#include "ui/AdminWindowSeams.h"

class QLineEdit;
class SetAdmPwdWin;

class SetAdmPwdWinController : public ShellWindowController,
                               public std::enable_shared_from_this<SetAdmPwdWinController> {
 public:
  struct Texts {
    QString Title = QStringLiteral("Set Admin Password");
    QString Warning = QStringLiteral("Warning");
    QString Yes = QStringLiteral("Yes");
    QString SamePasswordWarning = QStringLiteral("Please choose new password.");
    QString ReEnterPasswordWarning = QStringLiteral("Passwords do not match please re-enter.");
  };

  explicit SetAdmPwdWinController(AdminWindowSeams seams = AdminWindowSeams(),
                                  const QString& windowName = QStringLiteral("SetAdmPwdWinController"));
  ~SetAdmPwdWinController() override;
  SetAdmPwdWinController(const SetAdmPwdWinController&) = delete;
  SetAdmPwdWinController& operator=(const SetAdmPwdWinController&) = delete;

  ShellWindow* window() override;
  void showWindow() override;
  void close() override;

  SetAdmPwdWin* PasswordWindow();
  QLineEdit* NewPasswordText();
  QLineEdit* ConfirmText();

  void btnOKClick();
  // A change's wait is on the stack (it may be an ended session's, below a wait
  // the next session began in: its window is then no use to that session).
  bool Waiting() const { return m_Waiting; }
  // The end of an alert: the button (code 1) empties both fields and focuses the
  // new-password field.
  void clearInput(int code);

  void ResetLanguage();
  const Texts& texts() const { return m_Texts; }

 private:
  void windowDidLoad();
  void ShowAlert(const QString& text);
  void SetControlsEnabled(bool enabled);

  const AdminWindowSeams m_Seams;
  const QString m_WindowName;
  std::unique_ptr<SetAdmPwdWin> m_Window;
  Texts m_Texts;
  bool m_Waiting = false;  // the change is sent and its answer not yet here
  LivenessToken<SetAdmPwdWinController> m_Alive;
};
