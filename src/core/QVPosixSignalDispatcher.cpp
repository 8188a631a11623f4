#include "core/QVPosixSignalDispatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/Logging.h"
#include "core/QVSocketManager.h"

namespace {

// The process-wide signal pipe and the marks of received signals. Created once, on
// first use; never destroyed, as a signal may arrive at any time.
struct SignalPipe {
  int read_fd = -1;
  int write_fd = -1;
  std::atomic<uint8_t> received[QVPosixSignalDispatcher::kMaxSignal];
};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "marks are set in signal context");

SignalPipe& GetSignalPipe() {
  static SignalPipe* const pipe_record = [] {
    auto* p = new SignalPipe();
    for (auto& flag : p->received) flag.store(0);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      LOG_ERRNO(LS_ERROR) << "pipe failed";
      return p;
    }
    p->read_fd = fds[0];
    p->write_fd = fds[1];
    // Neither end may block: the handler must never wait, nor the reader.
    if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) LOG_ERRNO(LS_WARNING) << "fcntl #1 failed";
    if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) LOG_ERRNO(LS_WARNING) << "fcntl #2 failed";
    return p;
  }();
  return *pipe_record;
}

}  // namespace

QVPosixSignalDispatcher::QVPosixSignalDispatcher(QVSocketManager* manager) : manager_(manager) {
  GetSignalPipe();
  manager_->Add(this);
}

QVPosixSignalDispatcher::~QVPosixSignalDispatcher() { manager_->Remove(this); }

void QVPosixSignalDispatcher::SetHandler(int signum, SignalHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[signum] = handler;
}

void QVPosixSignalDispatcher::RemoveHandler(int signum) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.erase(signum);
}

bool QVPosixSignalDispatcher::HasHandlers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !handlers_.empty();
}

uint32_t QVPosixSignalDispatcher::GetRequestedEvents() { return talk_base::DE_READ; }

void QVPosixSignalDispatcher::OnPreEvent(uint32_t /*ff*/) {
  char buf[16];
  const ssize_t r = read(GetSignalPipe().read_fd, buf, sizeof(buf));
  if (r < 0) {
    // EAGAIN: another manager's dispatcher drained the shared pipe first.
    if (errno != EAGAIN) LOG_ERRNO(LS_WARNING) << "Error in read()";
  } else if (r == 0) {
    LOG(LS_WARNING) << "Should have read at least one byte";
  }
}

void QVPosixSignalDispatcher::OnEvent(uint32_t /*ff*/, int /*err*/) {
  SignalPipe& pipe = GetSignalPipe();
  for (int signum = 0; signum < kMaxSignal; ++signum) {
    if (pipe.received[signum].exchange(0) == 0) continue;
    SignalHandler handler = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handlers_.find(signum);
      if (it != handlers_.end()) handler = it->second;
    }
    if (handler) {
      handler(signum);
    } else {
      LOG(LS_INFO) << "Received signal with no handler: " << signum;
    }
  }
}

int QVPosixSignalDispatcher::GetDescriptor() { return GetSignalPipe().read_fd; }

bool QVPosixSignalDispatcher::IsDescriptorClosed() { return false; }

void QVPosixSignalDispatcher::GlobalSignalHandler(int signum) {
  SignalPipe& pipe = GetSignalPipe();
  if (signum >= 0 && signum < kMaxSignal) pipe.received[signum].store(1);
  const int saved = errno;
  const uint8_t b = 0;
  // A full pipe already holds a wake-up; nothing to do about a failure here.
  [[maybe_unused]] const ssize_t r = write(pipe.write_fd, &b, 1);
  errno = saved;
}
