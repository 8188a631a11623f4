#include "ui/QtShell.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/GuiThread.h"
#include "app/ShellAlerts.h"
#include "core/RunLoopWaitUntil.h"
#include "support/kit/KitTime.h"

namespace {

// What the launched object found when it went.
struct Release {
  bool released = false;
  bool onGuiThread = false;
  bool alertsInstalled = false;
  bool applicationAlive = false;
};

std::shared_ptr<void> TrackedObject(Release* release) {
  return std::shared_ptr<void>(new int(0), [release](void* object) {
    release->released = true;
    release->onGuiThread = GuiThread::IsGuiThread();
    release->alertsInstalled = ShellAlerts::Installed() != nullptr;
    release->applicationAlive = QCoreApplication::instance() != nullptr;
    delete static_cast<int*>(object);
  });
}

// Ends a RunQtShell that would otherwise run on, so a failing test still returns.
uint64_t ArmGuard() {
  return GuiThread::StartTimer(qvtest::kLongWaitMs, [] { ShellAlerts::QuitApplication(-100); });
}

struct Argv {
  explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

TEST(QtShellTest, LaunchGetsTheArgumentsAndItsObjectGoesBeforeTheSeams) {
  Argv args({"qvpresenter", "one", "Multi"});
  Release release;
  QStringList seen;
  bool launchedOnGui = false;
  uint64_t guard = 0;
  std::thread worker;
  const int status = RunQtShell(args.argc(), args.argv(), [&](const QStringList& arguments) {
    seen = arguments;
    launchedOnGui = GuiThread::IsGuiThread();
    guard = ArmGuard();
    // A worker asks for the quit, as the shell's flows do.
    worker = std::thread([] { GuiThread::Post([] { ShellAlerts::QuitApplication(5); }); });
    return TrackedObject(&release);
  });
  GuiThread::CancelTimer(guard);
  if (worker.joinable()) worker.join();
  EXPECT_EQ(status, 5);
  EXPECT_EQ(seen, (QStringList{"qvpresenter", "one", "Multi"}));
  EXPECT_TRUE(launchedOnGui);
  EXPECT_TRUE(release.released);
  EXPECT_TRUE(release.onGuiThread);
  EXPECT_TRUE(release.alertsInstalled);
  EXPECT_TRUE(release.applicationAlive);
  // Nothing of the run is left installed.
  EXPECT_EQ(GuiThread::Installed(), nullptr);
  EXPECT_EQ(ShellAlerts::Installed(), nullptr);
  EXPECT_FALSE(GuiThread::Post([] {}));
}

TEST(QtShellTest, ProcessSignalsArePrepared) {
  struct sigaction usr1 {}, pipe {};
  Argv args({"qvpresenter"});
  RunQtShell(args.argc(), args.argv(), [&](const QStringList&) {
    ::sigaction(SIGUSR1, nullptr, &usr1);
    ::sigaction(SIGPIPE, nullptr, &pipe);
    ShellAlerts::QuitApplication(0);
    return std::shared_ptr<void>();
  });
  EXPECT_NE(usr1.sa_handler, SIG_DFL);
  EXPECT_NE(usr1.sa_handler, SIG_IGN);
  EXPECT_EQ(usr1.sa_flags & (SA_RESETHAND | SA_NODEFER), SA_RESETHAND | SA_NODEFER);
  EXPECT_EQ(pipe.sa_handler, SIG_IGN);
}

// SIGINT (Ctrl+C) and SIGTERM end the loop in order: the launched object is
// released, and the signals have their former action again afterwards.
TEST(QtShellTest, QuitSignalsEndTheLoopInOrder) {
  for (const int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    struct sigaction before {}, after {};
    ::sigaction(signo, nullptr, &before);
    Argv args({"qvpresenter"});
    Release release;
    uint64_t guard = 0;
    const int status = RunQtShell(args.argc(), args.argv(), [&](const QStringList&) {
      guard = ArmGuard();
      ::kill(::getpid(), signo);
      return TrackedObject(&release);
    });
    GuiThread::CancelTimer(guard);
    EXPECT_EQ(status, 128 + signo);
    EXPECT_TRUE(release.released);
    EXPECT_TRUE(release.onGuiThread);
    ::sigaction(signo, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// A quit signal runs the application's orderly end (the menu's Exit) on the GUI
// thread while the launched object still lives; the end's own quit status gives way
// to 128 + the signal's number; while the end runs, both quit signals have their
// default action (a second one ends the process).
TEST(QtShellTest, QuitSignalsRunTheOrderlyEndBeforeTheRelease) {
  for (const int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    struct sigaction before {};
    ::sigaction(signo, nullptr, &before);
    Argv args({"qvpresenter"});
    Release release;
    uint64_t guard = 0;
    int ends = 0;
    bool endOnGui = false;
    bool releasedBeforeEnd = true;
    struct sigaction intDuringEnd {}, termDuringEnd {};
    QuitSignalEnd end;
    end.endInOrder = [&] {
      ++ends;
      endOnGui = GuiThread::IsGuiThread();
      releasedBeforeEnd = release.released;
      ::sigaction(SIGINT, nullptr, &intDuringEnd);
      ::sigaction(SIGTERM, nullptr, &termDuringEnd);
      ShellAlerts::QuitApplication(0);
    };
    const int status = RunQtShell(
        args.argc(), args.argv(),
        [&](const QStringList&) {
          guard = ArmGuard();
          ::kill(::getpid(), signo);
          return TrackedObject(&release);
        },
        end);
    GuiThread::CancelTimer(guard);
    EXPECT_EQ(status, 128 + signo);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(endOnGui);
    EXPECT_FALSE(releasedBeforeEnd);
    EXPECT_TRUE(release.released);
    EXPECT_EQ(intDuringEnd.sa_handler, SIG_DFL);
    EXPECT_EQ(termDuringEnd.sa_handler, SIG_DFL);
    struct sigaction after {};
    ::sigaction(signo, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// An orderly end that waits on a receiver that never answers: a second signal ends
// the process at once, and without one the bound ends it with 128 + the first
// signal's number.
TEST(QtShellTest, AStuckOrderlyEndIsCutShortBySecondSignalOrByItsBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stuckShell = [](int boundMs, bool secondSignal) {
    Argv args({"qvpresenter"});
    QuitSignalEnd end;
    end.boundMs = boundMs;
    end.endInOrder = [secondSignal] {
      if (secondSignal) ::kill(::getpid(), SIGINT);
      RunLoopWaitUntil(false, [] { return false; }, 120.0);
    };
    RunQtShell(
        args.argc(), args.argv(),
        [](const QStringList&) {
          ::kill(::getpid(), SIGTERM);
          return std::shared_ptr<void>();
        },
        end);
    std::_Exit(3);
  };
  EXPECT_EXIT(stuckShell(kQuitSignalEndBoundMs, true), testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(stuckShell(300, false), testing::ExitedWithCode(128 + SIGTERM), "did not finish within 300 ms");
}

// A teardown that never ends (the launched object's release waits on something
// that never comes) after the loop ended by an ordinary quit: the bound ends the
// process with the loop's status.
TEST(QtShellTest, AStuckTeardownAfterTheLoopIsCutShortByTheBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stuckRelease = [] {
    Argv args({"qvpresenter"});
    QuitSignalEnd end;
    end.boundMs = 300;
    RunQtShell(
        args.argc(), args.argv(),
        [](const QStringList&) {
          ShellAlerts::QuitApplication(7);
          return std::shared_ptr<void>(nullptr, [](void*) { std::this_thread::sleep_for(std::chrono::minutes(2)); });
        },
        end);
    std::_Exit(3);
  };
  EXPECT_EXIT(stuckRelease(), testing::ExitedWithCode(7), "did not finish within 300 ms");
}

TEST(QtShellTest, WithoutADisplayItAnswersUnavailableBeforeQtStarts) {
  const std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("DISPLAY");
  Argv args({"qvpresenter"});
  bool launched = false;
  testing::internal::CaptureStderr();
  const int status = RunQtShell(args.argc(), args.argv(), [&](const QStringList&) {
    launched = true;
    ShellAlerts::QuitApplication(0);
    return std::shared_ptr<void>();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  if (!platform.empty()) ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  EXPECT_EQ(status, kExitUnavailable);
  EXPECT_FALSE(launched);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
}

}  // namespace
