/*
 * Runs a poll loop over two eventfds and the registered dispatchers, and builds the sockets that
 * take part in it. Each pass of Wait rebuilds its poll list from the registry under the lock,
 * polls without the lock, then takes it again to serve what is ready. The registry can change
 * while the poll blocks, so each dispatcher's entry carries its registration key, which is checked
 * before serving. Add and WakeUp reach a blocked poll by writing to an eventfd: the first only
 * restarts the pass, the second ends the Wait.
 */
#include "base/PhysicalSocketServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/Check.h"
#include "base/Dispatcher.h"
#include "base/Forever.h"
#include "base/Logging.h"
#include "base/PhysicalSocket.h"
#include "base/PollSet.h"
#include "base/SocketDispatcher.h"
#include "base/TimeUtils.h"

namespace talk_base {

PhysicalSocketServer::PhysicalSocketServer() {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  rebuild_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Without them no wait could be ended from another thread: an invariant of the layer.
  QV_CHECK_MSG(wake_fd_ >= 0 && rebuild_fd_ >= 0, "eventfd failed");
}

PhysicalSocketServer::~PhysicalSocketServer() {
  {
    CritScope cs(&crit_);
    if (!registry_.empty()) {
      LOG(LS_WARNING) << "PhysicalSocketServer destroyed with " << registry_.size()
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
    if (!registry_.Add(dispatcher)) return;
  }
  // A Wait on another thread would not poll the newcomer before its next pass.
  const std::thread::id waiter = waiter_.load();
  // Wait stores its thread id before it reads the registry, so either its list already holds the
  // newcomer or the id is seen here. On the waiting thread itself no write is needed, as the loop
  // rebuilds the list before it polls again.
  if (waiter != std::thread::id() && waiter != std::this_thread::get_id()) {
    const uint64_t one = 1;
    if (write(rebuild_fd_, &one, sizeof(one)) < 0 && errno != EAGAIN) {
      LOG_ERRNO(LS_ERROR) << "Add: write";
    }
  }
}

void PhysicalSocketServer::Remove(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  registry_.Remove(dispatcher);
}

void PhysicalSocketServer::WakeUp() {
  const uint64_t one = 1;
  // EAGAIN means the counter is full: a wake-up is pending anyway.
  if (write(wake_fd_, &one, sizeof(one)) < 0 && errno != EAGAIN) {
    LOG_ERRNO(LS_ERROR) << "WakeUp: write";
  }
}

bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  // Fixed once, so that restarted passes do not lengthen the whole wait.
  const int64_t deadline = (cms == kForever) ? -1 : TimeMillisAfter(std::max(cms, 0));
  struct WaiterMark {
    explicit WaiterMark(std::atomic<std::thread::id>* w) : waiter(w) {
      waiter->store(std::this_thread::get_id());
    }
    // Runs on every return path, so a later Add does not signal a Wait that has ended.
    ~WaiterMark() { waiter->store(std::thread::id()); }
    std::atomic<std::thread::id>* waiter;
  } mark(&waiter_);
  // The wake-up and rebuild descriptors come first, the dispatchers after them.
  constexpr size_t kFirstDispatcher = 2;
  PollSet fds;
  while (true) {
    fds.Clear();
    fds.AddDescriptor(wake_fd_);
    fds.AddDescriptor(rebuild_fd_);
    if (process_io) {
      CritScope cs(&crit_);
      for (Dispatcher* d : registry_.dispatchers()) fds.AddDispatcher(d, registry_.KeyOf(d));
    }
    int timeout = -1;
    if (deadline >= 0) {
      // A deadline already passed must give 0: a negative timeout would make poll block without
      // limit.
      timeout = static_cast<int>(std::clamp<int64_t>(deadline - TimeMillis(), 0, INT_MAX));
    }
    const int n = fds.Poll(timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG_ERRNO(LS_ERROR) << "Wait: poll";
      return false;
    }
    if (n == 0) return true;

    bool woken = false;
    for (size_t i = 0; i < kFirstDispatcher; ++i) {
      if (!(fds.revents(i) & POLLIN)) continue;
      uint64_t count = 0;
      // Reading resets the counter, so several WakeUps before this point end one Wait. Left
      // unread, the descriptor would stay readable and each later poll would return at once.
      if (read(fds.descriptor(i), &count, sizeof(count)) < 0 && errno != EAGAIN) {
        LOG_ERRNO(LS_ERROR) << "Wait: read eventfd";
      }
      if (fds.descriptor(i) == wake_fd_) woken = true;
    }
    if (process_io) {
      CritScope cs(&crit_);
      fds.ServeReady(registry_);
    }
    // Tested after serving, so a wake-up does not cost the ready dispatchers their turn.
    if (woken) return true;
    if (deadline >= 0 && TimeMillis() >= deadline) return true;
  }
}

}  // namespace talk_base
