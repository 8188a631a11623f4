// A program of the project's own (the presenter, say) as a child process of the
// test, placed where the test says: in the test's network namespace, in one of its
// own, or in that of another process (the receiver stand-in's), and with the X11
// socket folder of the test's Xvfb (XvfbServer::socketFolder) seen as
// /tmp/.X11-unix in a mount namespace of its own, so that the program reaches the
// test's server from any network namespace and no other server can take that road
// away. Its standard output and error go through a pipe that a thread of the
// object's own drains all along: a program that logs while the test looks at the
// screen never blocks in its write. Ended by its PID (SIGKILL) when the test leaves
// it running; it dies with the test process.
//
// Threading: the public calls are for one thread at a time (the test's); the
// reader thread only appends to the output under the object's mutex.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {
class XvfbServer;
}

namespace uitest {

// Where a program runs.
struct ProgramPlace {
  enum class Network {
    kTest,       // the test's own network namespace
    kOwn,        // a new one, its loopback down: nothing reaches it
    kOfProcess,  // that of |networkOf|
  };
  Network network = Network::kTest;
  pid_t networkOf = 0;
  // Seen as /tmp/.X11-unix in the program's own mount namespace; empty: the
  // test's mount namespace.
  std::string x11SocketFolder;

  // The test's Xvfb's socket folder (none to see when it is the shared one).
  static std::string X11FolderOf(const qvtest::XvfbServer& xvfb);
  // With |xvfb| reachable, in a network namespace of its own.
  static ProgramPlace OwnNetwork(const qvtest::XvfbServer& xvfb);
  // With |xvfb| reachable, in the network namespace of process |pid|.
  static ProgramPlace NetworkOf(pid_t pid, const qvtest::XvfbServer& xvfb);
};

class ProgramProcess {
 public:
  // Starts |args| (args[0] the program's path) with |env| as its whole
  // environment, at |place|. started() tells whether it runs; a place that could
  // not be made ends the child with status 127 and a line saying which step failed.
  ProgramProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const ProgramPlace& place = ProgramPlace());
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // What it wrote so far.
  std::string output() const;

  // Until the output holds |text| (true) or |ms| passed or the output ended.
  bool WaitForOutput(const std::string& text, int ms);
  // Reaps the program once it has exited, within |ms|, its output then read to
  // what it wrote last; false when it still runs. *status gets waitpid's status.
  bool WaitExit(int ms, int* status);
  // For a program that outlives a bound: each of its threads (name, state, kernel
  // wait, system call) and, when gdb is installed, their stacks (gdb attaches for
  // a moment, bounded). Empty once it has ended.
  std::string ThreadsReport() const;

  // Whether a program can run at |place| here (namespaces can be made: root);
  // *why says what failed otherwise.
  static bool CanPlace(const ProgramPlace& place, std::string* why);

 private:
  void ReadLoop();
  // Ends and joins the reader, then reads what is left in the pipe.
  void StopReader();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int read_ = -1;    // the pipe's reading end
  int pidfd_ = -1;   // readable once the program has exited
  int wake_ = -1;    // an eventfd that ends the reader
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;  // guarded by mutex_
  bool ended_ = false;  // the output reached its end; guarded by mutex_
};

}  // namespace uitest
