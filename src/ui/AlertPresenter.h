// The windows' one road to alert boxes: the shell's ShellAlerts with message
// boxes, for the shell, the flows and the windows alike (the resource passes'
// "Open config" alert goes through PresentError). Texts are shown as plain text
// (never as markup): names, addresses and ids come from peers.
// Modal alerts run application-modal and answer the pressed button's index; the
// session's ones are closed (answering -1) by EndSessionAlerts. A
// sheet returns at once and answers 1 (first button), 0 (second) or -1 (another,
// or closed without one) later; it is window-modal on its owner when the owner is
// a QWidget too (the windows' layer's windows are), else a free, non-blocking box.
// EndSessionAlerts also closes the sheets on windows, unanswered: only the
// session's windows (the panels and what they open) carry sheets.
// An alert above a window is a non-modal box transient for that window, shown
// last and given the keyboard; RaiseAlertsAbove does both again for the open ones.
// Escape and the window's close button press the second button (the only one of
// a one-button alert), as a Cancel would. An alert that closes with the keyboard
// gives it back to the window it stood on (a modal one: the window that had it
// before), which focuses its own control again. Sheets still open when the application
// ends never answer. An error is a
// critical box with the description and, below it, the domain and code. Quit ends
// the application's event loop with the status.
//
// Threading: the GUI thread only (Install from anywhere).
#pragma once

#include <QPointer>

#include <vector>

#include "app/ShellAlerts.h"

class QMessageBox;
class QWidget;

class AlertPresenter : public ShellAlerts {
 public:
  AlertPresenter();
  ~AlertPresenter() override;
  AlertPresenter(const AlertPresenter&) = delete;
  AlertPresenter& operator=(const AlertPresenter&) = delete;

  int RunModal(const Alert& alert) override;
  int RunSessionModal(const Alert& alert) override;
  void EndSessionAlerts() override;
  void EndAlerts(const QString& tag) override;
  void BeginSheet(const Alert& alert, ShellWindow* owner,
                  std::function<void(int code)> answer) override;
  void BeginAbove(const Alert& alert, ShellWindow* window,
                  std::function<void(int code)> answer) override;
  bool RaiseAlertsAbove() override;
  void PresentError(const QString& domain, int code, const QString& description) override;
  void Quit(int status) override;
  // Closes the open sheets without answering them (hidden now, deleted by
  // CloseOpenSheets), then takes every top-level window off the screen (a modal
  // alert's wait returns -1; the program's own windows are closed without
  // deletion, dialogs hidden), waiting on nothing from the X server. Once the
  // program's Exit has begun (ProgramExitBegun) no alert shows: a modal one
  // answers -1 at once, a sheet never answers.
  void HideWindowsForExit() override;

  // Closes the sheets still open without answering them, and deletes those the
  // Exit closed; before the application goes (its top-level boxes are not deleted
  // by it).
  void CloseOpenSheets();

 private:
  // The window's widget (its top-level window); null for none or another kind.
  static QWidget* WidgetOf(ShellWindow* window);
  // Takes the top-level |window| off the screen (a dialog hidden, another window
  // closed), without the round trips to the X server that hiding makes for a modal
  // window or for one whose control the pointer was last on.
  static void TakeOffScreenWithoutRoundTrip(QWidget* window);
  // A new box of |alert| on |parent| (may be null), deleted when closed, its
  // answer wired and kept among the open ones; not shown yet.
  QMessageBox* Track(const Alert& alert, QWidget* parent, std::function<void(int code)> answer);
  // The modal box of RunModal and RunSessionModal alike; |ofSession|: one of the
  // session's, closed by EndSessionAlerts.
  int RunModalBox(const Alert& alert, bool ofSession);

  // Sheets and alerts above a window alike.
  std::vector<QPointer<QMessageBox>> m_Sheets;
  // The alerts above a window, in the order they came (also among m_Sheets).
  std::vector<QPointer<QMessageBox>> m_Above;
  // The session's modal boxes open now (their exec() on the stack).
  std::vector<QPointer<QMessageBox>> m_SessionModals;
  // The modal boxes with a tag open now.
  std::vector<QPointer<QMessageBox>> m_TaggedModals;
  // The sheets the Exit closed, deleted by CloseOpenSheets.
  std::vector<QPointer<QMessageBox>> m_ClosedAtExit;
};
