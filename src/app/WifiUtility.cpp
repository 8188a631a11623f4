#include "app/WifiUtility.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "app/GuiThread.h"
#include "base/Logging.h"

extern char** environ;

namespace {

QString WifiExecutableFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return QString();
  return QString::fromStdString(self.parent_path().string());
}

// Waits up to |ms| for |pid| to end, reaping it; true when it has.
bool WifiReap(pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const pid_t got = waitpid(pid, nullptr, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A child's end has no descriptor to wait on here; poll at a short step.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

WifiUtility::WifiUtility(QString folder) : m_Folder(std::move(folder)) {
  if (m_Folder.isNull()) m_Folder = WifiExecutableFolder();
}

WifiUtility::~WifiUtility() { Terminate(); }

pid_t WifiUtility::ChildPid() {
  if (m_Child != 0 && WifiReap(m_Child, 0)) m_Child = 0;
  return m_Child;
}

bool WifiUtility::Launch() {
  QV_DCHECK_ON_GUI_THREAD();
  if (ChildPid() != 0) return true;
  const QString path = m_Folder + QLatin1Char('/') + QLatin1String(kProgramName);
  LOG(LS_INFO) << "WiFi utility path: " << path.toStdString();
  const QFileInfo info(path);
  if (m_Folder.isEmpty() || !info.isFile() || !info.isExecutable()) {
    LOG(LS_WARNING) << path.toStdString() << " does not executable";
    return false;
  }
  const std::string program = path.toStdString();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // The child starts with no signal blocked and the usual ones at their defaults:
  // this process ignores SIGPIPE, and an ignored SIGTERM would survive the exec and
  // make Terminate's signal useless.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    LOG(LS_ERROR) << "WiFi Utility failed to launch: " << std::strerror(error);
    return false;
  }
  m_Child = pid;
  return true;
}

void WifiUtility::Terminate() {
  QV_DCHECK_ON_GUI_THREAD();
  if (ChildPid() == 0) return;
  const pid_t pid = m_Child;
  m_Child = 0;
  // Only our own child, by its PID: it is not reaped yet, so the PID is still ours.
  if (kill(pid, SIGTERM) != 0) LOG(LS_WARNING) << "WiFi utility: SIGTERM: " << std::strerror(errno);
  if (WifiReap(pid, kTerminateBoundMs)) return;
  LOG(LS_WARNING) << "WiFi utility did not end within " << kTerminateBoundMs << " ms; killed";
  kill(pid, SIGKILL);
  if (!WifiReap(pid, kTerminateBoundMs)) LOG(LS_ERROR) << "WiFi utility could not be reaped";
}

bool WifiUtility::restartSystem() {
  LOG(LS_INFO) << "Restarting the system is left to the user";
  return false;
}
