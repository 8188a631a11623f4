#include "base/PhysicalSocketServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "base/Check.h"
#include "base/Dispatcher.h"
#include "base/Forever.h"
#include "base/Logging.h"
#include "base/PhysicalSocket.h"
#include "base/SocketDispatcher.h"
#include "base/TimeUtils.h"

namespace talk_base {
namespace {

// The pending error of a socket descriptor; 0 for none and for other descriptors.
int PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
  return err;
}

}  // namespace

PhysicalSocketServer::PhysicalSocketServer() {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  rebuild_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Without them no wait could be ended from another thread: an invariant of the layer.
  QV_CHECK_MSG(wake_fd_ >= 0 && rebuild_fd_ >= 0, "eventfd failed");
}

PhysicalSocketServer::~PhysicalSocketServer() {
  {
    CritScope cs(&crit_);
    if (!dispatchers_.empty()) {
      LOG(LS_WARNING) << "PhysicalSocketServer destroyed with " << dispatchers_.size()
                      << " dispatchers registered";
    }
  }
  close(wake_fd_);
  close(rebuild_fd_);
}

Socket* PhysicalSocketServer::CreateSocket(int type) {
  auto* socket = new PhysicalSocket(this);
  if (!socket->Create(type)) {
    delete socket;
    return nullptr;
  }
  return socket;
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int type) {
  auto* socket = new SocketDispatcher(this);
  if (!socket->Create(type)) {
    delete socket;
    return nullptr;
  }
  return socket;
}

AsyncSocket* PhysicalSocketServer::WrapSocket(int fd) {
  auto* socket = new SocketDispatcher(fd, this);
  if (!socket->Initialize()) {
    delete socket;
    return nullptr;
  }
  return socket;
}

void PhysicalSocketServer::Add(Dispatcher* dispatcher) {
  {
    CritScope cs(&crit_);
    if (keys_.count(dispatcher)) return;
    keys_.emplace(dispatcher, next_key_++);
    dispatchers_.push_back(dispatcher);
  }
  // A Wait on another thread would not poll the newcomer before its next pass.
  const std::thread::id waiter = waiter_.load();
  if (waiter != std::thread::id() && waiter != std::this_thread::get_id()) {
    const uint64_t one = 1;
    if (write(rebuild_fd_, &one, sizeof(one)) < 0 && errno != EAGAIN) {
      LOG_ERRNO(LS_ERROR) << "Add: write";
    }
  }
}

void PhysicalSocketServer::Remove(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  if (keys_.erase(dispatcher) == 0) return;
  dispatchers_.erase(std::remove(dispatchers_.begin(), dispatchers_.end(), dispatcher),
                     dispatchers_.end());
}

void PhysicalSocketServer::WakeUp() {
  const uint64_t one = 1;
  // EAGAIN means the counter is full: a wake-up is pending anyway.
  if (write(wake_fd_, &one, sizeof(one)) < 0 && errno != EAGAIN) {
    LOG_ERRNO(LS_ERROR) << "WakeUp: write";
  }
}

bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  const int64_t deadline = (cms == kForever) ? -1 : TimeMillis() + std::max(cms, 0);
  struct WaiterMark {
    explicit WaiterMark(std::atomic<std::thread::id>* w) : waiter(w) {
      waiter->store(std::this_thread::get_id());
    }
    ~WaiterMark() { waiter->store(std::thread::id()); }
    std::atomic<std::thread::id>* waiter;
  } mark(&waiter_);
  // The wake-up and rebuild descriptors come first, the dispatchers after them.
  constexpr size_t kFirstDispatcher = 2;
  std::vector<pollfd> fds;
  std::vector<std::pair<Dispatcher*, uint64_t>> polled;
  while (true) {
    fds.clear();
    polled.clear();
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    fds.push_back(pollfd{rebuild_fd_, POLLIN, 0});
    if (process_io) {
      CritScope cs(&crit_);
      for (Dispatcher* d : dispatchers_) {
        const int fd = d->GetDescriptor();
        if (fd < 0) continue;
        const uint32_t ff = d->GetRequestedEvents();
        short events = 0;
        if (ff & (DE_READ | DE_ACCEPT)) events |= POLLIN;
        if (ff & (DE_WRITE | DE_CONNECT)) events |= POLLOUT;
        // Nothing requested: not polled at all, or a hung-up descriptor would report
        // POLLHUP on every pass.
        if (events == 0) continue;
        fds.push_back(pollfd{fd, events, 0});
        polled.emplace_back(d, keys_[d]);
      }
    }
    int timeout = -1;
    if (deadline >= 0) {
      timeout = static_cast<int>(std::clamp<int64_t>(deadline - TimeMillis(), 0, INT_MAX));
    }
    const int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG_ERRNO(LS_ERROR) << "Wait: poll";
      return false;
    }
    if (n == 0) return true;

    bool woken = false;
    for (size_t i = 0; i < kFirstDispatcher; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      uint64_t count = 0;
      if (read(fds[i].fd, &count, sizeof(count)) < 0 && errno != EAGAIN) {
        LOG_ERRNO(LS_ERROR) << "Wait: read eventfd";
      }
      if (fds[i].fd == wake_fd_) woken = true;
    }
    if (process_io) {
      CritScope cs(&crit_);
      for (size_t i = kFirstDispatcher; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const auto& entry = polled[i - kFirstDispatcher];
        auto it = keys_.find(entry.first);
        if (it == keys_.end() || it->second != entry.second) continue;
        Serve(entry.first, fds[i].revents);
      }
    }
    if (woken) return true;
    if (deadline >= 0 && TimeMillis() >= deadline) return true;
  }
}

void PhysicalSocketServer::Serve(Dispatcher* d, short revents) {
  uint32_t ff = 0;
  int err = 0;
  if (revents & POLLNVAL) {
    ff = DE_CLOSE;
    err = EBADF;
  } else {
    // Requested events are read again: an earlier handler of this pass may have
    // changed them.
    const uint32_t requested = d->GetRequestedEvents();
    err = PendingError(d->GetDescriptor());
    const bool readable = revents & (POLLIN | POLLPRI | POLLERR | POLLHUP);
    const bool writable = revents & (POLLOUT | POLLERR | POLLHUP);
    if (readable && (requested & (DE_READ | DE_ACCEPT))) {
      if (requested & DE_ACCEPT) {
        ff |= DE_ACCEPT;
      } else if (err != 0 || d->IsDescriptorClosed()) {
        ff |= DE_CLOSE;
      } else {
        ff |= DE_READ;
      }
    }
    if (writable && (requested & (DE_WRITE | DE_CONNECT))) {
      if (requested & DE_CONNECT) {
        ff |= (err == 0) ? DE_CONNECT : DE_CLOSE;
      } else {
        ff |= DE_WRITE;
      }
    }
  }
  if (ff == 0) return;
  d->OnPreEvent(ff);
  d->OnEvent(ff, err);
}

}  // namespace talk_base
