// One Xvfb per test process (each gtest shard is a process): started at the first
// Shared() call with -noreset -nolisten tcp -displayfd and one 3840x2160 screen of
// depth 24, stopped by its PID at process exit (and, when the main thread started
// it, killed with the process, should it die first). When Xvfb is not installed or
// does not start within kStartTimeoutMs, Shared() answers null and SkipReason()
// says why: tests skip.
//
// Test processes never reach the machine's own display: linking this fixture
// unsets DISPLAY at static start, and tests open the server they started by name.
//
// Clients in the test's network namespace reach the server by its abstract socket.
// Its socket file, the only road from another network namespace, lives in a folder
// of the fixture's own (the server runs in a mount namespace in which that folder
// is the X11 socket folder): in the shared /tmp/.X11-unix a server of another
// network namespace that draws the same display number replaces the file and
// removes it when it ends. socketFolder() names the folder; a program that reaches
// the server from another network namespace sees it as /tmp/.X11-unix.
//
// Threading: Shared() is safe from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

namespace qvtest {

class XvfbServer {
 public:
  // A bound for a loaded machine: the server maps a 3840x2160 screen at start.
  static constexpr int kStartTimeoutMs = 30000;
  static constexpr int kStopTimeoutMs = 5000;
  static constexpr int kWidth = 3840;
  static constexpr int kHeight = 2160;

  // The process's server, started on first use; null when there is none.
  static XvfbServer* Shared();
  static std::string SkipReason();

  // The X11 socket folder as seen by the server, and by other processes.
  static constexpr char kSocketFolder[] = "/tmp/.X11-unix";

  // ":N".
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  // The folder that holds the server's socket file X<N>: the fixture's own, or
  // kSocketFolder where no mount namespace could be made.
  const std::string& socketFolder() const { return socket_folder_; }

 private:
  XvfbServer(pid_t pid, std::string display, std::string socketFolder)
      : pid_(pid), display_(std::move(display)), socket_folder_(std::move(socketFolder)) {}
  static XvfbServer* Start(std::string* why);

  pid_t pid_;
  std::string display_;
  std::string socket_folder_;
};

}  // namespace qvtest
