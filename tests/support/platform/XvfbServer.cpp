#include "support/platform/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/platform/ServerProcess.h"

namespace qvtest {

namespace {

// Test processes never reach the machine's display.
[[maybe_unused]] const bool g_display_unset = [] {
  unsetenv("DISPLAY");
  return true;
}();

std::mutex g_xvfb_mutex;
XvfbServer* g_xvfb = nullptr;
pid_t g_xvfb_owner = 0;
bool g_xvfb_tried = false;
std::string g_xvfb_why;

void StopSharedXvfb() {
  std::lock_guard<std::mutex> lock(g_xvfb_mutex);
  // A forked child that exits leaves the server to the process that started it.
  if (g_xvfb == nullptr || getpid() != g_xvfb_owner) return;
  StopServerProcess(g_xvfb->pid(), XvfbServer::kStopTimeoutMs);
  if (g_xvfb->socketFolder() != XvfbServer::kSocketFolder) {
    std::error_code ignored;
    std::filesystem::remove_all(g_xvfb->socketFolder(), ignored);
  }
}

// A folder of our own for the server's socket file; empty when none could be made.
std::string MakeXvfbSocketFolder() {
  std::error_code ignored;
  std::string pattern = (std::filesystem::temp_directory_path(ignored) / "qv-xvfb-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  // As the X11 socket folder, which the server checks.
  chmod(pattern.c_str(), 01777);
  // The mount point; the server would make it itself.
  if (mkdir(XvfbServer::kSocketFolder, 01777) == 0) chmod(XvfbServer::kSocketFolder, 01777);
  return pattern;
}

}  // namespace

XvfbServer* XvfbServer::Shared() {
  std::lock_guard<std::mutex> lock(g_xvfb_mutex);
  if (!g_xvfb_tried) {
    g_xvfb_tried = true;
    g_xvfb = Start(&g_xvfb_why);
    if (g_xvfb != nullptr) {
      g_xvfb_owner = getpid();
      std::atexit(&StopSharedXvfb);
    }
  }
  return g_xvfb;
}

std::string XvfbServer::SkipReason() {
  std::lock_guard<std::mutex> lock(g_xvfb_mutex);
  return g_xvfb_why;
}

XvfbServer* XvfbServer::Start(std::string* why) {
  const std::string xvfb = FindServerProgram("Xvfb");
  if (xvfb.empty()) {
    *why = "Xvfb is not installed (apt-get install xvfb)";
    return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = "pipe failed";
    return nullptr;
  }
  const std::string fd_arg = std::to_string(fds[1]);
  const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
  std::vector<std::string> args = {xvfb,        "-noreset", "-nolisten", "tcp", "-displayfd",
                                   fd_arg,      "-screen",  "0",         screen};
  std::string folder = MakeXvfbSocketFolder();
  const pid_t pid = SpawnServerProcess(std::move(args), nullptr, fds[1],
                                       folder.empty() ? nullptr : folder.c_str(), kSocketFolder);
  close(fds[1]);
  auto dropFolder = [&folder] {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    folder = kSocketFolder;
  };
  if (pid < 0) {
    close(fds[0]);
    dropFolder();
    *why = "fork failed";
    return nullptr;
  }
  // Xvfb writes the display number and a newline once it accepts connections.
  std::string number;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  bool done = false;
  while (!done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') {
      done = !number.empty();
      if (!done) break;
    } else if (c >= '0' && c <= '9' && number.size() < 6) {
      number += c;
    } else {
      break;
    }
  }
  close(fds[0]);
  if (!done) {
    kill(pid, SIGKILL);
    WaitForServerExit(pid, kStopTimeoutMs);
    dropFolder();
    *why = "Xvfb did not start within " + std::to_string(kStartTimeoutMs) + " ms";
    return nullptr;
  }
  // Where the namespace could not be made the file went to the shared folder.
  struct stat socket {};
  if (folder.empty() || stat((folder + "/X" + number).c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode)) {
    dropFolder();
  }
  return new XvfbServer(pid, ":" + number, folder);
}

}  // namespace qvtest
