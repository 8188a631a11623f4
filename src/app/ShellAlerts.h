// The shell's alerts and its orderly quit: the one road from the shell, the flows
// and the windows to the user's alert boxes. The windows' layer installs the
// implementation (message boxes); tests install a fake. Without one, alerts are
// logged (never their texts' secrets: callers pass no secret) and answer -1.
//
// Threading: Install and Installed from any thread; the alerts themselves on the
// GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ShellWindow;  // src/app/ShellParts.h

class ShellAlerts {
 public:
  struct Alert {
    QString messageText;      // the bold first line
    QString informativeText;  // the text below it; may be empty
    QStringList buttons;      // in order; the first is the default; none: one "OK"
    // What the alert states, for EndAlerts to take it back when a later event
    // says otherwise; empty: nothing takes it back.
    QString tag = QString();
  };

  // What a sheet's callback gets: the platform's sheet return codes.
  static constexpr int kDefaultReturn = 1;    // the first button
  static constexpr int kAlternateReturn = 0;  // the second
  static constexpr int kOtherReturn = -1;     // any other, or closed without a button

  virtual ~ShellAlerts() = default;

  // Shows the alert application-modal and waits for the answer: the pressed
  // button's index (0 the first), -1 when closed without a button.
  virtual int RunModal(const Alert& alert) = 0;
  // Shows the alert as a sheet on |owner| (window-modal; null: a free-standing,
  // non-blocking alert) and returns at once; |answer| later gets one of the return
  // codes above on the GUI thread. An alert still open when the application ends
  // never answers.
  virtual void BeginSheet(const Alert& alert, ShellWindow* owner,
                          std::function<void(int code)> answer) = 0;
  // Shows the alert not modal, in front of |window| and kept above it: transient
  // for it, so that a window manager keeps it there too (null: in front of every
  // window, belonging to none). Returns at once; |answer| as for a sheet. The
  // caller brings |window| to the front first: the alert is what comes last.
  virtual void BeginAbove(const Alert& alert, ShellWindow* window,
                          std::function<void(int code)> answer) = 0;
  // Brings the alerts above a window that are still open in front of every window
  // again, in the order they came, and gives the last of them the keyboard: for a
  // road that has put its windows over them since. False when none is open.
  virtual bool RaiseAlertsAbove() = 0;
  // An alert of the session (a control panel's): as RunModal, and closed without a
  // button (answer -1) by EndSessionAlerts, so that none is left under the window
  // the user returns to, holding the keyboard.
  virtual int RunSessionModal(const Alert& alert) { return RunModal(alert); }
  // Closes the session's alerts still open; each one's wait returns once the
  // handler that called this has returned. Also closes the sheets still open on a
  // window (the session's windows carry them) without answering them, so that no
  // question of the ended session acts; free-standing sheets and the alerts above
  // a window stay.
  virtual void EndSessionAlerts() {}
  // Closes the open alerts whose tag is |tag| (not empty), each as if closed
  // without a button: a modal one's wait answers -1 once the handler that called
  // this has returned; a sheet or an alert above a window answers kOtherReturn.
  virtual void EndAlerts(const QString& /*tag*/) {}
  // The program's Exit has begun: every window goes from the screen at once (the
  // open alerts and sheets closed without an answer), before the Exit's stop and
  // log-out, which may wait on the receiver.
  virtual void HideWindowsForExit() {}
  // Presents an error to the user: its domain ("Open config"), code and
  // description ("XML format error"). Application-modal.
  virtual void PresentError(const QString& domain, int code, const QString& description) = 0;
  // Ends the application's event loop in order (the delegate then goes and main
  // returns |status|).
  virtual void Quit(int status) = 0;

  // The process-wide implementation; null removes it.
  static void Install(std::shared_ptr<ShellAlerts> alerts);
  static std::shared_ptr<ShellAlerts> Installed();

  // The calls above on the installed implementation; without one they log a line
  // (no text of the alert) and answer -1, never answer a sheet, and quit nothing.
  static int ShowModal(const Alert& alert);
  static int ShowSessionModal(const Alert& alert);
  static void CloseSessionAlerts();
  static void CloseAlerts(const QString& tag);
  static void ShowSheet(const Alert& alert, ShellWindow* owner, std::function<void(int code)> answer);
  static void ShowAbove(const Alert& alert, ShellWindow* window, std::function<void(int code)> answer);
  static bool RaiseAbove();
  static void ShowError(const QString& domain, int code, const QString& description);
  static void QuitApplication(int status);
  static void HideWindowsAtExit();
};
