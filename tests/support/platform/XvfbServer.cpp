#include "support/platform/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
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
  const pid_t pid = SpawnServerProcess(std::move(args), nullptr, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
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
    *why = "Xvfb did not start within " + std::to_string(kStartTimeoutMs) + " ms";
    return nullptr;
  }
  return new XvfbServer(pid, ":" + number);
}

}  // namespace qvtest
