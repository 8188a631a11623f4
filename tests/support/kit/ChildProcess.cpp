#include "support/kit/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/kit/KitTime.h"

extern char** environ;

namespace qvtest {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  channel_ = ends[0];
  log_ = ::memfd_create("child-log", MFD_CLOEXEC);
  if (log_ < 0) {
    ::close(ends[1]);
    return;
  }
  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // dup2 clears close-on-exec on the copies only: the child keeps nothing else of
  // ours (other children's channels included).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log_, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
}

ChildProcess::~ChildProcess() {
  Kill();
  if (channel_ >= 0) ::close(channel_);
  if (log_ >= 0) ::close(log_);
}

bool ChildProcess::Send(const std::string& line) {
  if (channel_ < 0) return false;
  const std::string whole = line + "\n";
  size_t sent = 0;
  while (sent < whole.size()) {
    const ssize_t n = ::send(channel_, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ChildProcess::ReadLine(std::string* line, int ms) {
  Stopwatch watch;
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    const int64_t left = ms - watch.ElapsedMs();
    if (channel_ < 0 || left <= 0) return false;
    pollfd readable{channel_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[512];
    const ssize_t got = ::recv(channel_, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

bool ChildProcess::WaitExit(int ms, int* status) {
  if (pid_ <= 0) return false;
  if (!reaped_) {
    reaped_ = WaitUntil(
        [this] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, ms);
  }
  if (reaped_ && status != nullptr) *status = status_;
  return reaped_;
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::string ChildProcess::Log() const {
  std::string text;
  if (log_ < 0) return text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(log_, buffer, sizeof(buffer), offset);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return text;
}

}  // namespace qvtest
