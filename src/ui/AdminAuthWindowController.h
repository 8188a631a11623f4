// The administrator login window's controller ("AdminAuthWindowController"): takes
// a user name and a password, checks the name against the administrator's name
// (exactly, case included) without asking anyone, then asks the server object to
// enable conference control with the password, keeps an accepted password in the
// settings (memory only) and brings up the admin or the main control panel.
//
// Results of EnableConferenceControl: 0 and 1 accepted; -1 the password (or the
// state of the conference) refused, the window stays; -10 this side's failure
// (not sent, not answered, cancelled): "Error Code : Send command failed!!!" and
// the window stays for another try; any other code below -1 the receiver's
// refusal, taken as another administrator: the main panel comes with that alert
// in front of it, holding the keyboard. Above 1 (not expected) is taken as a
// refusal, so the window never stays disabled. The other alerts are sheets on the
// window ("Warning", one "Yes"); closing the password and name alerts with their
// button empties the password field.
//
// From OK until the server has answered and the alert is up, the password field
// and OK are disabled (the name field stays enabled); Cancel stays enabled during
// the server's wait and gives the login up (the main panel comes at once; a role
// the receiver grants afterwards is left again: the server sends the leave). The server's wait
// turns the main run loop: a shared-owned controller holds itself for it (its
// last owner's going is carried out at the GUI thread's next turn); another may go
// meanwhile, and then does nothing more.
//
// The window is made on first need, with the configured administrator name in its
// name field; its text pass and layout pass (the skin's "AdminAuthWindow_*"
// sections, read as the layout table lays down, borrowed sections included) run
// once then.
//
// Secrets: the password is never logged; the accepted one goes to
// AppSetting::setConferenceAdmPassword only.
//
// Threading: the GUI thread only.
#pragma once

#include <QString>

#include <memory>

#include "app/LivenessToken.h"
#include "app/ShellParts.h"
#include "ui/AdminWindowSeams.h"

class AdminAuthWindow;
class QLineEdit;

class AdminAuthWindowController : public ShellWindowController,
                                  public std::enable_shared_from_this<AdminAuthWindowController> {
 public:
  // The texts of the window and its alerts (English until the text pass).
  struct Texts {
    QString Title = QStringLiteral("Login Administrator");
    QString Warning = QStringLiteral("Warning");
    QString Yes = QStringLiteral("Yes");
    QString UserNameWarning = QStringLiteral("User name is incorrect.");
    QString PasswordWarning = QStringLiteral("Password is incorrect.");
    QString AdminExistWarning =
        QStringLiteral("This conference already has an Admin! You are logged in as basic mode.");
    // The control panels' text for a command not sent or not answered.
    QString SendFailedWarning = QStringLiteral("Error Code : Send command failed!!!");
  };

  // |windowName| is the window definition's name; kept for the log only.
  explicit AdminAuthWindowController(AdminWindowSeams seams = AdminWindowSeams(),
                                     const QString& windowName = QStringLiteral("AdminAuthWindowController"));
  ~AdminAuthWindowController() override;
  AdminAuthWindowController(const AdminAuthWindowController&) = delete;
  AdminAuthWindowController& operator=(const AdminAuthWindowController&) = delete;

  // ShellWindowController: window() is null before the window is made; close()
  // releases it.
  ShellWindow* window() override;
  void showWindow() override;
  void close() override;

  // The window, made when needed.
  AdminAuthWindow* AuthWindow();
  QLineEdit* AdminNameText();
  QLineEdit* PasswordText();

  void btnOKClick();
  // A login's wait is on the stack (it may be an ended session's, below a wait
  // the next session began in: its window is then no use to that session).
  bool Waiting() const { return m_Waiting; }
  // Shows the main panel, empties the password field and hides the window.
  void btnCancelClick();
  // The end of a login alert: the button (code 1) empties the password field.
  void clearInput(int code);
  void disableUI();
  void enableUI();
  // Logs in with the auto-login password (the name field keeps its text), then
  // puts the preparation windows away.
  void AutoLogin();

  void InitLayout();
  void ResetLanguage();
  const Texts& texts() const { return m_Texts; }

 private:
  void windowDidLoad();
  void ShowAlert(const QString& text, bool clearOnClose);
  void ShowAboveMainPanel(const QString& text);

  const AdminWindowSeams m_Seams;
  const QString m_WindowName;
  std::unique_ptr<AdminAuthWindow> m_Window;
  Texts m_Texts;
  // The server's wait for the login is open; Cancel was pressed during it.
  bool m_Waiting = false;
  bool m_Cancelled = false;
  // Lives as long as the controller: a wait or a sheet that ends later finds it gone.
  LivenessToken<AdminAuthWindowController> m_Alive;
};
