#include "core/SocketWakeupDispatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/Logging.h"

SocketWakeupDispatcher::SocketWakeupDispatcher() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    LOG_ERRNO(LS_ERROR) << "pipe failed";
    return;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

SocketWakeupDispatcher::~SocketWakeupDispatcher() {
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

uint32_t SocketWakeupDispatcher::GetRequestedEvents() { return talk_base::DE_READ; }

void SocketWakeupDispatcher::OnPreEvent(uint32_t /*ff*/) {
  talk_base::CritScope cs(&crit_);
  if (!pending_) return;
  char buf[4];
  // Non-blocking: a byte taken already leaves nothing to wait for.
  if (read(read_fd_, buf, sizeof(buf)) < 0 && errno != EAGAIN) {
    LOG_ERRNO(LS_WARNING) << "SocketWakeupDispatcher: read";
  }
  pending_ = false;
}

void SocketWakeupDispatcher::OnEvent(uint32_t /*ff*/, int /*err*/) {}

int SocketWakeupDispatcher::GetDescriptor() { return read_fd_; }

bool SocketWakeupDispatcher::IsDescriptorClosed() { return false; }

void SocketWakeupDispatcher::Signal() {
  talk_base::CritScope cs(&crit_);
  if (pending_ || write_fd_ < 0) return;
  const uint8_t b = 0;
  if (write(write_fd_, &b, 1) == 1) pending_ = true;
}
