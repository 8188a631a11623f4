/*
 * Starts a program with its standard streams redirected and follows it through its pid, a socket
 * and a log file. The constructor spawns the child and then the reader thread, which moves output
 * from the socket to pending_ and signals changed_; ReadLine cuts lines from there. Whichever of
 * WaitExit, Kill and State reaps the child first sets reaped_ and keeps its status_, and the
 * others then rely on these. The destructor must end the child, then the reader, and only then
 * close the descriptors that the reader polls.
 */
#include "support/kit/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "support/kit/KitTime.h"

extern char** environ;

namespace qvtest {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    Fail("socketpair", errno);
    return;
  }
  channel_ = ends[0];
  log_ = ::memfd_create("child-log", MFD_CLOEXEC);
  if (log_ < 0) {
    Fail("memfd_create", errno);
    ::close(ends[1]);
    return;
  }
  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  // These pointers refer into words, which must not change or go away before posix_spawn returns.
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
  // posix_spawn returns its error number instead of setting errno, so that result is what Fail
  // gets.
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  if (spawned == 0) {
    pid_ = pid;
  } else {
    Fail("posix_spawn of " + path, spawned);
  }
  // The child's end is closed here too, as recv would see no end of output while this process held
  // a copy.
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (pid_ <= 0) return;
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    // Nothing would drain its output: not started.
    Fail("eventfd", errno);
    Kill();
    pid_ = -1;
    return;
  }
  reader_ = std::thread([this] { ReadLoop(); });
}

ChildProcess::~ChildProcess() {
  Kill();
  StopReader();
  for (const int fd : {channel_, log_, wake_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildProcess::ReadLoop() {
  char buffer[4096];
  for (;;) {
    pollfd watch[2] = {{channel_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Unbounded: the child's next write, the end of its output or StopReader ends it.
    const int ready = ::poll(watch, 2, -1);
    // A signal may interrupt poll or recv; neither case is an end of output, so both start over.
    if (ready < 0 && errno == EINTR) continue;
    // The stop request is looked at before the output, so a child that keeps writing can't hold up
    // StopReader.
    if (ready > 0 && watch[1].revents != 0) return;
    const ssize_t got = ready > 0 ? ::recv(channel_, buffer, sizeof(buffer), 0) : -1;
    if (got < 0 && errno == EINTR) continue;
    const int error = got < 0 ? errno : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero is the end of the stream and leaves read_error_ at 0; a negative result keeps the errno
    // of the failed recv or poll. ReadLine tells the two apart by it.
    if (got <= 0) {
      ended_ = true;
      read_error_ = error;
      changed_.notify_all();
      return;
    }
    pending_.append(buffer, static_cast<size_t>(got));
    changed_.notify_all();
  }
}

void ChildProcess::StopReader() {
  if (!reader_.joinable()) return;
  const uint64_t one = 1;
  // Nothing reads wake_ back, so it stays readable and the reader sees it even if it was not in
  // poll at this moment.
  const ssize_t ignored = ::write(wake_, &one, sizeof one);
  (void)ignored;
  reader_.join();
}

bool ChildProcess::Send(const std::string& line) {
  if (channel_ < 0) return false;
  const std::string whole = line + "\n";
  size_t sent = 0;
  while (sent < whole.size()) {
    // send may take only part of the data: if 4 of 10 bytes went, the next round offers the other
    // 6.
    const ssize_t n = ::send(channel_, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ChildProcess::ReadLine(std::string* line, int ms) {
  // A start that failed keeps its reason.
  if (!reader_.joinable()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // With ms of zero or less this only checks what has been read already.
  changed_.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0),
                    [this] { return ended_ || pending_.find('\n') != std::string::npos; });
  // Searched before ended_ is looked at, so whole lines that came before the end are still handed
  // out. With "ab\ncd" pending, the caller gets "ab" and "cd" waits for its newline.
  const size_t end = pending_.find('\n');
  if (end != std::string::npos) {
    *line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    problem_.clear();
    return true;
  }
  const std::string unended =
      pending_.empty() ? std::string() : " (read so far without a newline: \"" + pending_ + "\")";
  if (!ended_) {
    // The partial line stays in pending_, so a later call can still return it whole.
    problem_ = "no whole line within " + std::to_string(ms) + " ms" + unended;
  } else if (read_error_ != 0) {
    Fail("recv", read_error_);
  } else {
    output_closed_ = true;
    problem_ = "the child closed its output" + unended;
  }
  return false;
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
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::string ChildProcess::State() {
  if (pid_ <= 0) return "not started";
  if (!reaped_) {
    pid_t got = -1;
    while ((got = ::waitpid(pid_, &status_, WNOHANG)) < 0 && errno == EINTR) {
    }
    // With WNOHANG, waitpid gives 0 for a child that has not ended yet.
    if (got != pid_) return "running";
    reaped_ = true;
  }
  // A child that called exit(3) gives "exited with status 3"; one ended by Kill gives "killed by
  // signal 9 (KILL)".
  if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) {
    const int signal = WTERMSIG(status_);
    const char* name = ::sigabbrev_np(signal);
    return "killed by signal " + std::to_string(signal) + " (" + (name != nullptr ? name : "?") + ")";
  }
  return "ended with wait status " + std::to_string(status_);
}

void ChildProcess::Fail(const std::string& step, int error) {
  problem_ = step + ": errno " + std::to_string(error) + " (" + std::strerror(error) + ")";
}

std::string ChildProcess::Log() const {
  std::string text;
  if (log_ < 0) return text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    // The child's standard error shares this descriptor's file offset, so a plain read would move
    // the place where the child writes next; pread leaves it alone.
    const ssize_t got = ::pread(log_, buffer, sizeof(buffer), offset);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return text;
}

}  // namespace qvtest
