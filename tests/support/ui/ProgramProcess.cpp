/*
 * Forks a child, moves it into the wanted mount and network namespaces and executes the program
 * there, its output running through a pipe into a string that the test can search. The constructor
 * prepares what the child needs before the fork, since the child may only make system calls.
 * Afterwards a pidfd tells of the exit and an eventfd wakes the reader thread when it must stop.
 * The reader and the test's thread share the output and its end flag under one mutex. WaitExit and
 * the destructor both finish through StopReader, which joins the reader before the descriptors are
 * closed.
 */
#include "support/ui/ProgramProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/kit/KitTime.h"
#include "support/platform/ServerProcess.h"
#include "support/platform/XvfbServer.h"

namespace uitest {

namespace {

// In the forked child, async-signal-safe: "program place: <step> failed: errno <n>"
// on its standard error, then exit 127.
[[noreturn]] void ProgramPlaceFails(const char* step, int error) {
  // Filled from the back, as the digits come out lowest first: errno 13 puts '3' at index 11 and
  // '1' at index 10, and the two bytes from there are written. A 32-bit value has ten digits at
  // most, so twelve places suffice.
  char digits[12];
  size_t at = sizeof digits;
  unsigned value = error > 0 ? static_cast<unsigned>(error) : 0u;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && at > 0);
  const char head[] = "program place: ";
  const char middle[] = " failed: errno ";
  ssize_t ignored = ::write(STDERR_FILENO, head, sizeof head - 1);
  ignored = ::write(STDERR_FILENO, step, std::strlen(step));
  ignored = ::write(STDERR_FILENO, middle, sizeof middle - 1);
  ignored = ::write(STDERR_FILENO, digits + at, sizeof digits - at);
  ignored = ::write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

// An empty answer makes the constructor leave out the mount step, the shared folder being already
// where the program looks.
std::string ProgramPlace::X11FolderOf(const qvtest::XvfbServer& xvfb) {
  return xvfb.socketFolder() == qvtest::XvfbServer::kSocketFolder ? std::string() : xvfb.socketFolder();
}

ProgramPlace ProgramPlace::OwnNetwork(const qvtest::XvfbServer& xvfb) {
  ProgramPlace place;
  place.network = Network::kOwn;
  place.x11SocketFolder = X11FolderOf(xvfb);
  return place;
}

// The process |pid| must still exist when a ProgramProcess is constructed from this place: its
// namespace file is opened there, not here.
ProgramPlace ProgramPlace::NetworkOf(pid_t pid, const qvtest::XvfbServer& xvfb) {
  ProgramPlace place;
  place.network = Network::kOfProcess;
  place.networkOf = pid;
  place.x11SocketFolder = X11FolderOf(xvfb);
  return place;
}

// A failure before the fork returns with pid_ still -1, so started() is false and the destructor
// closes whatever was opened.
ProgramProcess::ProgramProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                               const ProgramPlace& place) {
  if (args.empty()) return;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  // The arrays borrow the strings of |args| and |env| and are built before the fork, because
  // allocating in the child could hang on a heap lock that another thread held at the fork.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // Opened here: the child may only make system calls.
  int network = -1;
  // Kept for the child, which reports it through the pipe like the other failed steps; the
  // parent's constructor carries on.
  int networkError = 0;
  if (place.network == ProgramPlace::Network::kOfProcess) {
    const std::string path = "/proc/" + std::to_string(place.networkOf) + "/ns/net";
    network = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (network < 0) networkError = errno;
  }
  const char* x11 = place.x11SocketFolder.empty() ? nullptr : place.x11SocketFolder.c_str();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before prctl took effect, no death signal would ever come; a changed parent
    // shows that case.
    if (::getppid() != parent) ::_exit(127);
    // The streams are replaced before the placing steps, so that a line from ProgramPlaceFails
    // lands in output(). The duplicates stay open across exec, while the close-on-exec originals
    // do not.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    if (x11 != nullptr && !qvtest::SeeFolderAt(x11, qvtest::XvfbServer::kSocketFolder)) {
      ProgramPlaceFails("seeing the X11 socket folder", errno);
    }
    if (place.network == ProgramPlace::Network::kOwn && ::unshare(CLONE_NEWNET) != 0) {
      ProgramPlaceFails("a network namespace", errno);
    }
    if (place.network == ProgramPlace::Network::kOfProcess) {
      if (network < 0) ProgramPlaceFails("opening the network namespace", networkError);
      if (::setns(network, CLONE_NEWNET) != 0) ProgramPlaceFails("entering the network namespace", errno);
    }
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed, as it does not return otherwise.
    ProgramPlaceFails("exec", errno);
  }
  // The parent's copy of the writing end must go too, or the reader would never see the end of the
  // output.
  if (network >= 0) ::close(network);
  ::close(out[1]);
  read_ = out[0];
  if (pid < 0) return;
  pid_ = pid;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd_ < 0) {
    // No bounded wait for its exit: not started.
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return;
  }
  reader_ = std::thread([this] { ReadLoop(); });
}

ProgramProcess::~ProgramProcess() {
  // A reaped child's PID may belong to another process by now, so only an unreaped one is
  // signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  StopReader();
  for (const int fd : {read_, pidfd_, wake_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string ProgramProcess::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::string ProgramProcess::ThreadsReport() const {
  if (pid_ <= 0 || reaped_) return std::string();
  auto firstLine = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  };
  std::ostringstream report;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    // The state is the field after the name, which ends with the last ')'.
    const std::string stat = firstLine(task.path() / "stat");
    // The name may itself hold spaces or brackets, hence the search from the back: in "42 (my app)
    // S 1" the last ')' is at 10 and the state at 12.
    const size_t end = stat.rfind(')');
    report << task.path().filename().string() << " " << firstLine(task.path() / "comm") << " state "
           << (end != std::string::npos && end + 2 < stat.size() ? stat.substr(end + 2, 1) : "?") << " wchan "
           << firstLine(task.path() / "wchan") << " syscall " << firstLine(task.path() / "syscall") << "\n";
  }
  if (::access("/usr/bin/gdb", X_OK) == 0) {
    const std::string command = "timeout 60 /usr/bin/gdb -p " + std::to_string(pid_) +
                                " -batch -nx -ex 'thread apply all bt 16' 2>&1";
    if (FILE* gdb = ::popen(command.c_str(), "r")) {
      constexpr size_t kMostChars = 40000;
      std::string stacks;
      char buffer[4096];
      size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, gdb)) > 0) {
        // Past the limit the text is still read but dropped; otherwise gdb could block on a full
        // pipe.
        if (stacks.size() < kMostChars) stacks.append(buffer, std::min(got, kMostChars - stacks.size()));
      }
      ::pclose(gdb);
      report << stacks;
    }
  }
  return report.str();
}

bool ProgramProcess::WaitForOutput(const std::string& text, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return ended_ || output_.find(text) != std::string::npos; });
  // Searched again because the wait also returns when the output ended or the time ran out. The
  // whole output is searched, so a text split over two reads is found.
  return output_.find(text) != std::string::npos;
}

// The status is stored at the first success, so later calls return it at once. With |ms| 0 the
// exit is checked once without waiting.
bool ProgramProcess::WaitExit(int ms, int* status) {
  if (pid_ <= 0) return false;
  if (!reaped_) {
    qvtest::Stopwatch watch;
    for (;;) {
      // Worked out anew after each interruption: with 500 ms and a signal after 200, the next poll
      // gets 300.
      const int64_t left = ms - watch.ElapsedMs();
      pollfd exited{pidfd_, POLLIN, 0};
      const int ready = ::poll(&exited, 1, left > 0 ? static_cast<int>(left) : 0);
      if (ready > 0) break;
      if (ready == 0 || errno != EINTR) return false;
    }
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // All it wrote is in the pipe now (a child of its own may hold the pipe open).
    StopReader();
  }
  if (status != nullptr) *status = status_;
  return true;
}

void ProgramProcess::ReadLoop() {
  char buffer[4096];
  for (;;) {
    pollfd watch[2] = {{read_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Unbounded: the program's next write, the end of its output or StopReader
    // ends it.
    const int ready = ::poll(watch, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake comes before the data: what is still in the pipe is left to StopReader.
    if (ready > 0 && watch[1].revents != 0) return;
    const ssize_t got = ready > 0 ? ::read(read_, buffer, sizeof buffer) : -1;
    if (got < 0 && errno == EINTR) continue;
    // Locked only after the read, so that output() never waits for the program to write.
    std::lock_guard<std::mutex> lock(mutex_);
    if (got <= 0) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    output_.append(buffer, static_cast<size_t>(got));
    changed_.notify_all();
  }
}

// May run twice, from WaitExit and then the destructor: the second time there is no thread to
// join. The join comes before the lock, because the reader takes the same mutex and would
// otherwise never finish.
void ProgramProcess::StopReader() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    const ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
    reader_.join();
  }
  // The pipe is made non-blocking for the drain, since a surviving grandchild may hold its writing
  // end; an empty pipe then ends the loop instead of blocking it.
  if (read_ < 0) return;
  ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  std::lock_guard<std::mutex> lock(mutex_);
  for (;;) {
    const ssize_t got = ::read(read_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output_.append(buffer, static_cast<size_t>(got));
  }
  // What the test sees of the output ends here.
  ended_ = true;
  changed_.notify_all();
}

// Tries the place out with /bin/true. A failed placing step exits 127 and its message, read from
// the probe's output, becomes *why.
bool ProgramProcess::CanPlace(const ProgramPlace& place, std::string* why) {
  ProgramProcess probe({"/bin/true"}, {}, place);
  int status = 0;
  if (!probe.started() || !probe.WaitExit(qvtest::kLongWaitMs, &status)) {
    *why = "a probe did not run";
    return false;
  }
  *why = probe.output();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace uitest
