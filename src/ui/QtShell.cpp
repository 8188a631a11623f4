#include "ui/QtShell.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/GuiThread.h"
#include "app/ShellAlerts.h"
#include "base/Logging.h"
#include "platform/DisplayPlatform.h"
#include "platform/DisplayServices.h"
#include "ui/QtGuiThread.h"
#include "ui/AlertPresenter.h"

namespace {

// The write end of the quit pipe while the loop runs; -1 otherwise.
std::atomic<int> g_QuitPipeWrite{-1};

void OnUserSignal(int) {}

void OnQuitSignal(int signo) {
  const int saved = errno;
  // From now on SIGINT and SIGTERM end the process at once: the orderly end may be
  // waiting on a receiver that never answers.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGINT, &fallback, nullptr);
  ::sigaction(SIGTERM, &fallback, nullptr);
  const int fd = g_QuitPipeWrite.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// The platform Qt is asked for: the command line's "-platform" (or "--platform")
// before QT_QPA_PLATFORM; empty when neither names one.
std::string ChosenQtPlatform(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == nullptr || argv[i + 1] == nullptr) break;
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return argv[i + 1];
    }
  }
  const char* env = std::getenv("QT_QPA_PLATFORM");
  return env != nullptr ? env : "";
}

// Whether |platform| leaves Qt only xcb: empty (we choose xcb), or every entry of
// its fallback list ("xcb;offscreen") is xcb, options (":name=value") aside.
bool OnlyXcb(const std::string& platform) {
  if (platform.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = platform.find(';', start);
    const std::string entry =
        platform.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.substr(0, entry.find(':')) != "xcb") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

void PrepareProcessSignals() {
  struct sigaction action {};
  action.sa_handler = OnUserSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  ::sigaction(SIGUSR1, &action, nullptr);

  struct sigaction pipeAction {};
  if (::sigaction(SIGPIPE, nullptr, &pipeAction) == 0 && pipeAction.sa_handler != SIG_IGN) {
    pipeAction = {};
    pipeAction.sa_handler = SIG_IGN;
    sigemptyset(&pipeAction.sa_mask);
    ::sigaction(SIGPIPE, &pipeAction, nullptr);
  }
}

// Ends the process with |status| unless Disarm comes within |boundMs| of Arm: the
// bound of the orderly end after a quit signal, kept on a thread of its own so that
// a GUI thread stuck in a wait cannot hold it up.
class QuitSignalBound {
 public:
  QuitSignalBound() = default;
  ~QuitSignalBound() { Disarm(); }
  QuitSignalBound(const QuitSignalBound&) = delete;
  QuitSignalBound& operator=(const QuitSignalBound&) = delete;

  void Arm(int boundMs, int status) {
    if (m_Thread.joinable()) return;
    m_Thread = std::thread([this, boundMs, status] {
      ::pthread_setname_np(::pthread_self(), "QuitSignalBound");
      std::unique_lock<std::mutex> lock(m_Lock);
      if (m_Wake.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return m_Disarmed; })) {
        return;
      }
      LOG(LS_WARNING) << "RunQtShell: the orderly end did not finish within " << boundMs
                      << " ms; exiting with " << status;
      std::fflush(stderr);
      ::_exit(status);
    });
  }

  void Disarm() {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Disarmed = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Wake;
  bool m_Disarmed = false;  // guarded by m_Lock
  std::thread m_Thread;
};

// SIGINT and SIGTERM reach the main thread through a self-pipe that it watches;
// the first one runs the application's orderly end there (the menu's Exit), then
// ends the loop, so the delegate is released in order. One delivery: from the first
// on both have their default action again (a stuck end is cut short by a second
// signal, or by the bound).
class QuitSignals {
 public:
  explicit QuitSignals(QuitSignalEnd end) : m_End(std::move(end)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      LOG(LS_ERROR) << "RunQtShell: pipe2 failed: " << std::strerror(errno)
                    << "; SIGINT and SIGTERM keep their default action";
      return;
    }
    m_Read = fds[0];
    m_Write = fds[1];
    m_Notifier = new QSocketNotifier(m_Read, QSocketNotifier::Read);
    QObject::connect(m_Notifier, &QSocketNotifier::activated, m_Notifier, [this] { OnReadable(); });
    g_QuitPipeWrite.store(m_Write);
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // The other quit signal is blocked while one is handled: the handler resets both.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(SIGINT, &action, &m_FormerInt);
    ::sigaction(SIGTERM, &action, &m_FormerTerm);
    m_Installed = true;
  }

  ~QuitSignals() {
    if (m_Installed) {
      ::sigaction(SIGINT, &m_FormerInt, nullptr);
      ::sigaction(SIGTERM, &m_FormerTerm, nullptr);
    }
    g_QuitPipeWrite.store(-1);
    delete m_Notifier;
    if (m_Read >= 0) ::close(m_Read);
    if (m_Write >= 0) ::close(m_Write);
  }

  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The quit signal taken; 0 when none came.
  int Signal() const { return m_Signal; }
  // The launched object is gone: the orderly end is over.
  void Ended() { m_Bound.Disarm(); }

 private:
  void OnReadable() {
    unsigned char byte = 0;
    int signo = 0;
    while (::read(m_Read, &byte, 1) == 1) signo = byte;
    if (signo == 0 || m_Signal != 0) return;
    m_Signal = signo;
    m_Notifier->setEnabled(false);
    LOG(LS_INFO) << "RunQtShell: signal " << signo << "; ending in order";
    m_Bound.Arm(m_End.boundMs, 128 + signo);
    // Posted: the orderly end waits on the network with the loop turning, which it
    // must not do inside the notifier's activation.
    QTimer::singleShot(0, m_Notifier, [this, signo] {
      if (m_End.endInOrder) m_End.endInOrder();
      QCoreApplication::exit(128 + signo);
    });
  }

  const QuitSignalEnd m_End;
  int m_Read = -1;
  int m_Write = -1;
  QSocketNotifier* m_Notifier = nullptr;
  bool m_Installed = false;
  int m_Signal = 0;
  QuitSignalBound m_Bound;
  struct sigaction m_FormerInt {};
  struct sigaction m_FormerTerm {};
};

}  // namespace

int RunQtShell(int argc, char** argv,
               std::function<std::shared_ptr<void>(const QStringList& args)> launch,
               QuitSignalEnd quitSignalEnd) {
  PrepareProcessSignals();

  // Qt's xcb platform aborts the process without a display: look first, whether
  // xcb is ours or the user's choice.
  std::vector<char*> args(argv, argv + argc);
  static char platformOption[] = "-platform";
  static char platformXcb[] = "xcb";
  const std::string chosen = ChosenQtPlatform(argc, argv);
  if (OnlyXcb(chosen) && !DefaultDisplayPlatform()->Displays()->IsAvailable()) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "%s: no X display to show windows on (DISPLAY=%s)\n",
                 argc > 0 && argv[0] != nullptr ? argv[0] : "qvpresenter",
                 display == nullptr ? "unset" : display);
    return kExitUnavailable;
  }
  if (chosen.empty()) args.insert(args.begin() + (args.empty() ? 0 : 1), {platformOption, platformXcb});
  args.push_back(nullptr);
  int qtArgc = static_cast<int>(args.size() - 1);

  int status;
  // Once the loop has ended the process ends within the bound, whatever holds its
  // teardown (a release that waits on a thread, an X server that stopped
  // answering); declared first, it outlives the application.
  const int endBoundMs = quitSignalEnd.boundMs;
  QuitSignalBound endBound;
  {
    QApplication app(qtArgc, args.data());
    auto gui = std::make_shared<QtGuiThread>();
    gui->Install();
    auto alerts = std::make_shared<AlertPresenter>();
    ShellAlerts::Install(alerts);
    std::shared_ptr<void> launched;
    {
      QuitSignals quitSignals(std::move(quitSignalEnd));
      const QStringList arguments = QCoreApplication::arguments();
      QTimer::singleShot(0, &app, [&launched, &launch, &arguments] {
        if (launch) launched = launch(arguments);
      });
      status = QApplication::exec();
      endBound.Arm(endBoundMs, status);
      // The delegate goes first, with the GUI thread, the alerts and the application
      // still there for its releases.
      launched.reset();
      if (quitSignals.Signal() != 0) status = 128 + quitSignals.Signal();
      quitSignals.Ended();
    }
    gui->RunQueued();
    alerts->CloseOpenSheets();
    if (ShellAlerts::Installed() == alerts) ShellAlerts::Install(nullptr);
    gui->Uninstall();
    gui->Shutdown();
  }
  return status;
}
