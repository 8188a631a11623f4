/*
 * Keeps at most one byte in a non-blocking pipe, with a flag under the lock telling whether it is
 * there. Signal puts the byte in, and the read end polls as readable until OnPreEvent takes it
 * out, so several signals before that step give one event.
 */
#include "base/PipeDispatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/Logging.h"

namespace talk_base {

PipeDispatcher::PipeDispatcher(const char* name) : name_(name) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    LOG_ERRNO(LS_ERROR) << "pipe failed";
    return;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

PipeDispatcher::~PipeDispatcher() {
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

uint32_t PipeDispatcher::GetRequestedEvents() { return DE_READ; }

void PipeDispatcher::OnPreEvent(uint32_t /*ff*/) {
  CritScope cs(&crit_);
  if (!pending_) return;
  char buf[4];
  // Non-blocking: a byte taken already leaves nothing to wait for.
  if (read(read_fd_, buf, sizeof(buf)) < 0 && errno != EAGAIN) {
    LOG_ERRNO(LS_WARNING) << name_ << ": read";
  }
  pending_ = false;
}

void PipeDispatcher::OnEvent(uint32_t /*ff*/, int /*err*/) {}

int PipeDispatcher::GetDescriptor() { return read_fd_; }

bool PipeDispatcher::IsDescriptorClosed() { return false; }

void PipeDispatcher::Signal() {
  CritScope cs(&crit_);
  if (pending_ || write_fd_ < 0) return;
  const uint8_t b = 0;
  // The flag is set only when the byte went in, so after a failed write the next Signal tries
  // again.
  if (write(write_fd_, &b, 1) == 1) pending_ = true;
}

}  // namespace talk_base
