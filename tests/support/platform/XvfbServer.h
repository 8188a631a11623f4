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
// Threading: Shared() is safe from any thread.
#pragma once

#include <sys/types.h>

#include <string>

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

  // ":N".
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  static XvfbServer* Start(std::string* why);

  pid_t pid_;
  std::string display_;
};

}  // namespace qvtest
