/*
 * Runs helper servers as child processes: it searches PATH for the program, forks and execs it,
 * and ends it by PID. StartDbusDaemon builds on the other functions, handing the child the write
 * end of a pipe and reading back the address printed there. A PID returned to the caller stays the
 * caller's to reap, through WaitForServerExit or StopServerProcess.
 */
#include "support/platform/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

std::string FindServerProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // For "/a:/b" the entries start at 0 and 3; the next start, 6, is past the size of 5 and ends
  // the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

bool WaitForServerExit(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    // A negative result, as for a child that was already reaped, also counts as gone.
    if (r == pid || r < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool SeeFolderAt(const char* folder, const char* at) {
  // The mounts are made private before the bind, because a new namespace copies shared mounts as
  // shared and the bind would show up outside it. The chain stops at the first failure, which
  // keeps its errno.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder, at, nullptr, MS_BIND, nullptr) == 0;
}

pid_t SpawnServerProcess(std::vector<std::string> args, const std::vector<std::string>* env,
                         int inheritFd, const char* seenFolder, const char* seenAt) {
  // The argument and environment arrays are built before the fork, since allocating in the child
  // could hang on a heap lock that another thread held. They point into |args| and |env_copy|,
  // which must outlive the exec.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env != nullptr ? *env : std::vector<std::string>();
  std::vector<char*> envp;
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  // Only the main thread, which lives as long as the process, may ask for the
  // death signal.
  const bool main_thread = gettid() == parent;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (main_thread) prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no death signal would come.
    if (getppid() != parent) _exit(127);
    // Close-on-exec is cleared in the child only, so the parent's descriptor keeps its flag.
    if (inheritFd >= 0) fcntl(inheritFd, F_SETFD, 0);
    // Without the namespace the server still runs; the caller sees where it went.
    if (seenFolder != nullptr && seenAt != nullptr) SeeFolderAt(seenFolder, seenAt);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    if (env != nullptr) {
      execve(argv[0], argv.data(), envp.data());
    } else {
      execv(argv[0], argv.data());
    }
    // Reached only when exec failed. The parent already holds a PID, so it learns of this through
    // the exit or a silent pipe; _exit skips the exit handlers copied from the parent.
    _exit(127);
  }
  return pid;
}

void StopServerProcess(pid_t pid, int timeoutMs) {
  kill(pid, SIGTERM);
  if (!WaitForServerExit(pid, timeoutMs)) {
    kill(pid, SIGKILL);
    WaitForServerExit(pid, timeoutMs);
  }
}


namespace {

int MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Clamped to 0 because poll takes a negative timeout as "wait for ever".
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The first line written to |fd|, read before the deadline; false for none or an
// empty one.
bool ReadFirstLine(int fd, std::chrono::steady_clock::time_point deadline, std::string* line) {
  line->clear();
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, MsUntil(deadline)) <= 0) return false;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) return false;
    // The line may arrive in pieces, so they are collected until a newline shows up; all rounds
    // share the one deadline.
    line->append(buffer, static_cast<size_t>(got));
    const size_t end = line->find('\n');
    if (end != std::string::npos) {
      line->resize(end);
      return !line->empty();
    }
    if (line->size() > 4096) return false;
  }
}

}  // namespace

pid_t StartDbusDaemon(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::steady_clock::time_point deadline, std::string* address) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> command{program};
  command.insert(command.end(), args.begin(), args.end());
  // A fork keeps descriptor numbers, so the parent's number is valid in the child too.
  command.push_back("--print-address=" + std::to_string(pipeFds[1]));
  const pid_t pid = SpawnServerProcess(command, nullptr, pipeFds[1]);
  ::close(pipeFds[1]);
  // With the parent's write end closed, a daemon that exits without printing ends the read at once
  // instead of at the deadline.
  const bool gotAddress = pid > 0 && ReadFirstLine(pipeFds[0], deadline, address);
  ::close(pipeFds[0]);
  if (gotAddress) return pid;
  if (pid > 0) StopServerProcess(pid, 5000);
  return -1;
}

}  // namespace qvtest
