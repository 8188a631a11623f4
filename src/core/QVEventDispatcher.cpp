#include "core/QVEventDispatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/Logging.h"
#include "core/QVSocketManager.h"

QVEventDispatcher::QVEventDispatcher(QVSocketManager* manager) : manager_(manager) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    LOG_ERRNO(LS_ERROR) << "pipe failed";
  } else {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  manager_->Add(this);
}

QVEventDispatcher::~QVEventDispatcher() {
  manager_->Remove(this);
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

uint32_t QVEventDispatcher::GetRequestedEvents() { return talk_base::DE_READ; }

void QVEventDispatcher::OnPreEvent(uint32_t /*ff*/) {
  talk_base::CritScope cs(&crit_);
  if (!pending_) return;
  char buf[4];
  if (read(read_fd_, buf, sizeof(buf)) < 0 && errno != EAGAIN) {
    LOG_ERRNO(LS_WARNING) << "QVEventDispatcher: read";
  }
  pending_ = false;
}

void QVEventDispatcher::OnEvent(uint32_t /*ff*/, int /*err*/) {}

int QVEventDispatcher::GetDescriptor() { return read_fd_; }

bool QVEventDispatcher::IsDescriptorClosed() { return false; }

void QVEventDispatcher::Signal() {
  talk_base::CritScope cs(&crit_);
  if (pending_ || write_fd_ < 0) return;
  const uint8_t b = 0;
  if (write(write_fd_, &b, 1) == 1) pending_ = true;
}
