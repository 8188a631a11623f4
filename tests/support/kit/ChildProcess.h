// A helper program of a test run as a child process, spoken to in lines: its
// standard input and output are one socketpair end (lines sent, lines read with a
// deadline), its standard error goes to an anonymous memory file the test reads
// back (Log). The child is ended by its pid in every path: Kill sends SIGKILL and
// reaps it, and the destructor does so for a child still running; WaitExit reaps a
// child that ends by itself, within a bound.
//
// Threading: one thread at a time (the test's).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

class ChildProcess {
 public:
  // Starts |path| with |args| (argv[1..]) and the test's environment; started()
  // tells whether it runs.
  ChildProcess(const std::string& path, const std::vector<std::string>& args);
  // Kills and reaps a child that still runs; closes the channels.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether it has ended and been reaped (WaitExit or Kill).
  bool reaped() const { return reaped_; }
  pid_t pid() const { return pid_; }

  // Writes |line| and a newline to the child's standard input; false when the
  // child's end is closed (never a SIGPIPE).
  bool Send(const std::string& line);
  // The next line the child wrote (without its newline) within |ms|; false when
  // none came whole in time or the child closed its output.
  bool ReadLine(std::string* line, int ms);
  // Waits up to |ms| for the child to exit by itself and reaps it; false (still
  // running) after |ms|. *status gets waitpid's status.
  bool WaitExit(int ms, int* status = nullptr);
  // SIGKILL, then reaps it; the status of a child that had exited already is kept.
  void Kill();
  // Everything the child wrote to standard error so far.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int channel_ = -1;  // the test's end of the socketpair
  int log_ = -1;      // the memory file behind the child's standard error
  std::string pending_;  // read, not yet handed out as a line
};

}  // namespace qvtest
