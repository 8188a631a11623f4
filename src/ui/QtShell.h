// The program's entry on Qt (the shell's main): prepares the process's signals,
// checks that there is a display, then runs the Qt application with the shell's
// GUI thread and alerts installed.
//
// In order: SIGUSR1 gets an empty action (reset after one delivery, not blocked
// while handled); SIGPIPE is ignored unless it already is; SIGINT and SIGTERM end
// the event loop in order (once; a second one has its default action). Unless
// "-platform" or QT_QPA_PLATFORM names one, the platform is xcb; when xcb is the
// only platform left to Qt and there is no X display, the call writes one line
// naming DISPLAY to stderr and answers kExitUnavailable before Qt starts. Then: the QApplication, QtGuiThread (and the main thread's run-loop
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

int RunQtShell(int argc, char** argv,
               std::function<std::shared_ptr<void>(const QStringList& args)> launch);
