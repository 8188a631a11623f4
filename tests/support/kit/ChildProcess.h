// A helper program of a test run as a child process, spoken to in lines: its
// standard input and output are one socketpair end (lines sent, lines read with a
// deadline), its standard error goes to an anonymous memory file the test reads
// back (Log). A thread of the object's own drains the child's output all along, so
// that a child that says more than the socket holds while the test does something
// else never blocks in its write; ReadLine takes the lines from what it read. The child is ended by its pid in every path: Kill sends SIGKILL and
// reaps it, and the destructor does so for a child still running; WaitExit reaps a
// child that ends by itself, within a bound. A start or a read that failed says why
// (Problem, State): the step, its errno, the child's exit.
//
// Threading: the public calls are for one thread at a time (the test's); the
// reader thread only appends to the output read under the object's mutex.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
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

  // Whether ReadLine found the child's output closed (it exits or has exited) with
  // no whole line left.
  bool OutputClosed() const { return output_closed_; }
  // Why the start or the last ReadLine failed ("posix_spawn of <path>: errno 2
  // (No such file or directory)", "no whole line within 10000 ms", "the child
  // closed its output", ...); empty when neither did.
  const std::string& Problem() const { return problem_; }
  // "not started", "running", "exited with status <n>" or "killed by signal <n>
  // (<name>)"; reaps a child that has exited.
  std::string State();

 private:
  // Sets problem_ to "<step>: errno <n> (<text>)".
  void Fail(const std::string& step, int error);
  void ReadLoop();
  // Ends and joins the reader.
  void StopReader();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int channel_ = -1;  // the test's end of the socketpair
  int log_ = -1;      // the memory file behind the child's standard error
  int wake_ = -1;     // an eventfd that ends the reader
  std::thread reader_;
  std::string problem_;
  bool output_closed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;  // read, not yet handed out as a line; guarded by mutex_
  bool ended_ = false;   // the output reached its end; guarded by mutex_
  int read_error_ = 0;   // the reader's failed recv; guarded by mutex_
};

}  // namespace qvtest
