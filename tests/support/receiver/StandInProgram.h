// The receiver stand-in program (programs/ReceiverStandInMain.cpp) as a child of
// the test, spoken to in lines: started with a login code, its reception port read
// from its first line, then one request and its answer line at a time.
//
// Threading: one thread at a time (ChildProcess's rule): a test may ask from a
// worker thread while its main thread turns an event loop, one request at a time.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"

namespace qvtest {

class StandInProgram {
 public:
  // The bound of Start's wait for the ports line, which ends at that line or at the
  // program's end. A sanitized start costs about a third of a second of CPU (some
  // 150 libraries loaded and relocated) and took up to 13 s with eight runnable
  // threads per core, beyond kLongWaitMs: this only bounds a hang.
  static constexpr int kStartMs = 6 * kLongWaitMs;

  // |path|: the built program (QV_TEST_PROGRAM_RECEIVER_STANDIN of the test binary).
  StandInProgram(const std::string& path, const std::string& code) : child_(path, {"--code", code}) {}
  // With more arguments ("--joiner-program <path>", ...).
  StandInProgram(const std::string& path, const std::string& code, const std::vector<std::string>& more)
      : child_(path, Arguments(code, more)) {}
  // Started through |launcher| (a program and its arguments, the stand-in's path
  // and arguments following), which must end by executing it: the child's pid is
  // then the stand-in's.
  StandInProgram(const std::vector<std::string>& launcher, const std::string& path, const std::string& code,
                 const std::vector<std::string>& more)
      : child_(launcher.at(0), Launched(launcher, path, code, more)) {}

  // Reads the ports line within |ms|; false when the program did not start (ended,
  // said something else first, or said nothing in time), and StartFailure() says
  // why.
  bool Start(int ms = kStartMs) {
    std::string line;
    Stopwatch watch;
    const bool read = child_.started() && child_.ReadLine(&line, ms);
    const int64_t waited = watch.ElapsedMs();
    if (read) {
      std::istringstream in(line);
      std::string word;
      in >> word >> reception_port_;
      if (word == "ports" && reception_port_ > 0) return true;
      start_failure_ = "its first line is not \"ports <reception> <channel>\": \"" + line + "\"";
    } else {
      start_failure_ = child_.Problem();
      // Its exit follows the end of its output: a state to report, not "running".
      if (child_.OutputClosed()) child_.WaitExit(kLongWaitMs);
    }
    start_failure_ = "the stand-in did not start: " + start_failure_ + " (waited " + std::to_string(waited) +
                     " ms); the program: " + child_.State();
    const std::string log = Log();
    start_failure_ += log.empty() ? "; its standard error is empty" : "; its standard error:\n" + log;
    return false;
  }
  // Why Start failed (the step, its errno or the line read, the program's state
  // and standard error); empty before a failed Start.
  const std::string& StartFailure() const { return start_failure_; }
  // One request and its answer line (empty when none came); |ms| bounds the
  // program's own wait in the request.
  std::string Ask(const std::string& request, int ms = 0) {
    std::string line;
    if (!child_.Send(request) || !child_.ReadLine(&line, ms + 2 * kLongWaitMs)) return "";
    return line;
  }
  int ReceptionPort() const { return reception_port_; }
  pid_t Pid() const { return child_.pid(); }
  // Asks the program to end (it ends its own children first) and waits |ms| for
  // its exit; false when it did not exit in time (it is killed at destruction).
  bool Quit(int ms) {
    int status = -1;
    return child_.Send("quit") && child_.WaitExit(ms, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The receiver goes away at once (SIGKILL, reaped).
  void Kill() { child_.Kill(); }
  // What the program wrote to its standard error.
  std::string Log() const { return child_.Log(); }

 private:
  static std::vector<std::string> Arguments(const std::string& code, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--code", code};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static std::vector<std::string> Launched(const std::vector<std::string>& launcher, const std::string& path,
                                           const std::string& code, const std::vector<std::string>& more) {
    std::vector<std::string> args(launcher.begin() + 1, launcher.end());
    args.push_back(path);
    for (const std::string& arg : Arguments(code, more)) args.push_back(arg);
    return args;
  }

  ChildProcess child_;
  int reception_port_ = 0;
  std::string start_failure_;
};

}  // namespace qvtest
