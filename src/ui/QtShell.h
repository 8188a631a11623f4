// The program's entry on Qt (the shell's main): prepares the process's signals,
// checks that there is a display, then runs the Qt application with the shell's
// GUI thread and alerts installed.
//
// In order: SIGUSR1 gets an empty action (reset after one delivery, not blocked
// while handled); SIGPIPE is ignored unless it already is; SIGINT and SIGTERM end
// the application in order (QuitSignalEnd below; once: from the first of them on
// both have their default action, so a second one ends the process at once). Unless
// "-platform" or QT_QPA_PLATFORM names one, the platform is xcb; when xcb is the
// only platform left to Qt and there is no X display, the call writes one line
// naming DISPLAY to stderr and answers kExitUnavailable before Qt starts. Then: the
// QApplication, QtGuiThread (and the main thread's run-loop
// hook), AlertPresenter; |launch| runs queued once the loop turns, with the
// application's arguments (Qt's own taken out), and what it answers (the
// application's delegate; may be null) is kept until the loop ends and destroyed
// on the main thread, GUI thread and alerts still installed, before anything else
// goes.
//
// Answers the loop's status: the one given to ShellAlerts::QuitApplication, or
// 128 + the signal's number after SIGINT or SIGTERM.
//
// Threading: the process's main thread, once at a time.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>

// EX_UNAVAILABLE of <sysexits.h>: no display to show windows on.
inline constexpr int kExitUnavailable = 69;

// How long the orderly end after SIGINT or SIGTERM may take, the launched object's
// release included: long enough for a stop job and a log-out with a receiver that
// answers, short of a desktop log-out's patience.
inline constexpr int kQuitSignalEndBoundMs = 15000;

// What SIGINT and SIGTERM run: |endInOrder| (may be empty), posted to the GUI
// thread, is the application's own Exit (stop, log out, save, then
// ShellAlerts::QuitApplication); the loop is ended after it returns in any case.
// When the loop has not ended and the launched object gone within |boundMs| of the
// signal, the process exits at once with 128 + the signal's number (one log line).
// Whatever ended the loop, the teardown after it (the launched object's release,
// the application's) has |boundMs| too; past it the process exits with the loop's
// status.
struct QuitSignalEnd {
  std::function<void()> endInOrder;
  int boundMs = kQuitSignalEndBoundMs;
};

int RunQtShell(int argc, char** argv,
               std::function<std::shared_ptr<void>(const QStringList& args)> launch,
               QuitSignalEnd quitSignalEnd = QuitSignalEnd());
