#include "ui/QtShell.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/GuiThread.h"
#include "app/ShellAlerts.h"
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
