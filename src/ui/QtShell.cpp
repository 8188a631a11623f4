#include "ui/QtShell.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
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

// SIGINT and SIGTERM end the event loop through a self-pipe that the main thread
// watches, so the delegate is released in order. One delivery each: a second
// signal (a stuck shutdown) has the default action.
class QuitSignals {
 public:
  QuitSignals() {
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

 private:
  void OnReadable() {
    unsigned char byte = 0;
    int signo = 0;
    while (::read(m_Read, &byte, 1) == 1) signo = byte;
    if (signo == 0) return;
    LOG(LS_INFO) << "RunQtShell: signal " << signo << "; quitting";
    QCoreApplication::exit(128 + signo);
  }

  int m_Read = -1;
  int m_Write = -1;
  QSocketNotifier* m_Notifier = nullptr;
  bool m_Installed = false;
  struct sigaction m_FormerInt {};
  struct sigaction m_FormerTerm {};
};

}  // namespace

int RunQtShell(int argc, char** argv,
               std::function<std::shared_ptr<void>(const QStringList& args)> launch) {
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
  {
    QApplication app(qtArgc, args.data());
    auto gui = std::make_shared<QtGuiThread>();
    gui->Install();
    auto alerts = std::make_shared<AlertPresenter>();
    ShellAlerts::Install(alerts);
    std::shared_ptr<void> launched;
    {
      QuitSignals quitSignals;
      const QStringList arguments = QCoreApplication::arguments();
      QTimer::singleShot(0, &app, [&launched, &launch, &arguments] {
        if (launch) launched = launch(arguments);
      });
      status = QApplication::exec();
      // The delegate goes first, with the GUI thread, the alerts and the application
      // still there for its releases.
      launched.reset();
    }
    gui->RunQueued();
    alerts->CloseOpenSheets();
    if (ShellAlerts::Installed() == alerts) ShellAlerts::Install(nullptr);
    gui->Uninstall();
    gui->Shutdown();
  }
  return status;
}
