#include "core/QVSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "base/AsyncResolver.h"
#include "base/Dispatcher.h"
#include "base/Logging.h"
#include "base/PollSet.h"
#include "base/SocketOps.h"
#include "base/TimeUtils.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketWakeupSignaler.h"
#include "core/SocketAbort.h"

using talk_base::DE_ACCEPT;
using talk_base::DE_CONNECT;
using talk_base::DE_READ;
using talk_base::DE_WRITE;
using talk_base::IsBlockingError;
using talk_base::SocketAddress;

namespace SocketOps = talk_base::SocketOps;

namespace {

// Path-MTU discovery is not offered by this layer: the option is refused, logged.
bool IsSupported(talk_base::Socket::Option opt) {
  if (opt != talk_base::Socket::OPT_DONTFRAGMENT) return true;
  LOG(LS_WARNING) << "Socket::OPT_DONTFRAGMENT not supported.";
  return false;
}

}  // namespace

QVSocket::QVSocket(QVSocketManager* manager, int descriptor)
    : manager_(manager), descriptor_(descriptor) {
  if (descriptor >= 0) {
    state_ = CS_CONNECTED;
    enabled_events_ = DE_READ | DE_WRITE;
    datagram_ = SocketOps::IsDatagram(descriptor);
  }
  wakeup_signaler_ = new QVSocketWakeupSignaler();
}

QVSocket::~QVSocket() {
  QVSocket::Close();
  delete wakeup_signaler_;
}

bool QVSocket::Create(int type) {
  Close();
  const int fd = WithError([&](int* error) { return SocketOps::Open(type, 0, error); });
  if (fd < 0) return false;
  descriptor_ = fd;
  datagram_ = (type == SOCK_DGRAM);
  if (datagram_) enabled_events_ = DE_READ | DE_WRITE;
  return true;
}

SocketAddress QVSocket::GetLocalAddress() const {
  return SocketOps::GetLocalAddress(descriptor_);
}

SocketAddress QVSocket::GetRemoteAddress() const {
  return SocketOps::GetRemoteAddress(descriptor_);
}

int QVSocket::Bind(const SocketAddress& addr) {
  return WithError([&](int* error) { return SocketOps::Bind(descriptor_, addr, error); });
}

int QVSocket::Connect(const SocketAddress& addr) {
  if (descriptor_ < 0 && !Create(SOCK_STREAM)) return -1;
  if (addr.IsUnresolved()) {
    if (state_ != CS_CLOSED) {
      error_ = EALREADY;
      return -1;
    }
    LOG(LS_VERBOSE) << "Resolving addr in QVSocket::Connect";
    resolver_ = new talk_base::AsyncResolver();
    resolver_->set_address(addr);
    resolver_->SignalWorkDone.connect(sigc::mem_fun(*this, &QVSocket::OnResolveResult));
    resolver_->Start();
    state_ = CS_CONNECTING;
    return 0;
  }
  return DoConnect(addr);
}

int QVSocket::DoConnect(const SocketAddress& addr) {
  uint32_t events = 0;
  ConnState state = state_;
  const int connected = WithError(
      [&](int* error) { return SocketOps::Connect(descriptor_, addr, &state, &events, error); });
  state_ = state;
  if (connected != 0) return -1;
  enabled_events_ |= static_cast<uint8_t>(events);
  return 0;
}

void QVSocket::OnResolveResult(talk_base::AsyncResolver* resolver) {
  if (resolver != resolver_) return;
  int error = resolver->error();
  const SocketAddress resolved = resolver->address();
  resolver_ = nullptr;
  resolver->Destroy(false);
  if (error != 0) {
    Close();
  } else if (DoConnect(resolved) != 0) {
    // The connect's own error number, so that the close signal says why.
    error = error_.load() != 0 ? error_.load() : ECONNREFUSED;
    state_ = CS_CLOSED;
  } else {
    return;
  }
  error_ = error;
  SignalCloseEvent(this, error);
}

int QVSocket::Send(const void* pv, size_t cb) {
  const int sent =
      WithError([&](int* error) { return SocketOps::Send(descriptor_, pv, cb, error); });
  if (sent < 0 && IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
  return sent;
}

int QVSocket::SendBeside(const void* pv, size_t cb, int* error) {
  int local = 0;
  const int sent = SocketOps::Send(descriptor_.load(), pv, cb, &local);
  *error = local;
  if (sent < 0) {
    error_.store(local);
    if (IsBlockingError(local)) enabled_events_ |= DE_WRITE;
  }
  return sent;
}

int QVSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  const int sent =
      WithError([&](int* error) { return SocketOps::SendTo(descriptor_, pv, cb, addr, error); });
  if (sent < 0 && IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
  return sent;
}

int QVSocket::Recv(void* pv, size_t cb) {
  const int received =
      WithError([&](int* error) { return SocketOps::Recv(descriptor_, pv, cb, 0, error); });
  // An empty datagram is data; only a stream ends this way.
  if (received == 0 && cb != 0 && !datagram_) {
    LOG(LS_WARNING) << "EOF from socket; deferring close event";
    error_ = EPIPE;
    return -1;
  }
  if (received >= 0 || datagram_ || IsBlockingError(error_)) {
    enabled_events_ |= DE_READ;
  } else {
    LOG(LS_ERROR) << "Recv: Error = " << error_;
  }
  return received;
}

int QVSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  const int received =
      WithError([&](int* error) { return SocketOps::RecvFrom(descriptor_, pv, cb, paddr, error); });
  if (received >= 0 || datagram_ || IsBlockingError(error_)) {
    enabled_events_ |= DE_READ;
  } else {
    LOG(LS_VERBOSE) << "RecvFrom: Error = " << error_;
  }
  return received;
}

int QVSocket::Listen(int backlog) {
  if (WithError([&](int* error) { return SocketOps::Listen(descriptor_, backlog, error); }) != 0)
    return -1;
  state_ = CS_CONNECTING;
  enabled_events_ |= DE_ACCEPT;
  return 0;
}

talk_base::AsyncSocket* QVSocket::Accept(SocketAddress* paddr) {
  const int fd = WithError(
      [&](int* error) { return SocketOps::Accept(descriptor_, paddr, SOCK_CLOEXEC, error); });
  // Listen on even after a failure (a connection reset before it was taken would
  // otherwise leave the listener deaf).
  enabled_events_ |= DE_ACCEPT;
  if (fd < 0) return nullptr;
  auto* socket = new QVAsyncSocket(manager_, fd);
  socket->Initialize();
  return socket;
}

int QVSocket::Close() {
  if (resolver_) {
    resolver_->Destroy(false);
    resolver_ = nullptr;
  }
  // Taken out first, so that a wait starting on another thread finds no descriptor.
  const int fd = descriptor_.exchange(-1);
  if (fd < 0) return 0;
  wakeup_signaler_->Signal();
  const int r = ::close(fd);
  error_ = (r == 0) ? 0 : errno;
  state_ = CS_CLOSED;
  enabled_events_ = 0;
  return r == 0 ? 0 : -1;
}

int QVSocket::EstimateMTU(uint16_t* /*mtu*/) {
  error_ = GetRemoteAddress().IsNil() ? ENOTCONN : EINVAL;
  return -1;
}

int QVSocket::GetOption(Option opt, int* value) {
  if (!IsSupported(opt)) return -1;
  return WithError(
      [&](int* error) { return SocketOps::GetOption(descriptor_, opt, value, error); });
}

int QVSocket::SetOption(Option opt, int value) {
  if (!IsSupported(opt)) return -1;
  return WithError(
      [&](int* error) { return SocketOps::SetOption(descriptor_, opt, value, error); });
}

int QVSocket::Wait(int seconds, int microseconds) {
  return WaitForEvents(enabled_events_.load(), seconds, microseconds);
}

int QVSocket::WaitForEvents(uint32_t events, int seconds, int microseconds) {
  const int fd = descriptor_.load();
  if (fd < 0) return kWaitError;
  const short wanted = talk_base::PollSet::PollEvents(events);
  // poll, not select: any descriptor number is fine. A socket with no events asked
  // is left out, as it would be from both select sets.
  pollfd fds[2] = {{wakeup_signaler_->GetDescriptor(), POLLIN, 0},
                   {wanted != 0 ? fd : -1, wanted, 0}};
  int64_t deadline_us = -1;
  if (seconds >= 0) {
    deadline_us = talk_base::TimeMicros() + static_cast<int64_t>(seconds) * 1000000 +
                  std::max(microseconds, 0);
  }
  // The work this thread runs may be abandoned from another one: registered, this
  // wait is cut short then (SocketAbort).
  SocketAbort* const abort = SocketAbort::Current();
  if (abort != nullptr && !abort->Enter(this)) {
    error_ = ECONNABORTED;
    return kWaitError;
  }
  // Counted before the poll: a wake-up from now on is seen by it.
  if (seconds != 0 || microseconds > 0) ++waits_begun_;
  int n = 0;
  while (true) {
    timespec ts{};
    timespec* pts = nullptr;
    if (deadline_us >= 0) {
      const int64_t left = std::max<int64_t>(deadline_us - talk_base::TimeMicros(), 0);
      ts.tv_sec = static_cast<time_t>(left / 1000000);
      ts.tv_nsec = static_cast<long>((left % 1000000) * 1000);
      pts = &ts;
    }
    n = ppoll(fds, 2, pts, nullptr);
    // A signal handled meanwhile is no failure of the wait: go on with the time left.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (abort != nullptr) {
    abort->Leave(this);
    // Whatever the poll saw: a shut-down socket may look ready or even connected.
    // The abort's wake-up, written before Leave got through, is taken here, so that
    // it does not end a later wait on this socket.
    if (abort->Aborted()) {
      wakeup_signaler_->OnPreEvent(DE_READ);
      error_ = ECONNABORTED;
      return kWaitError;
    }
  }
  if (n < 0) {
    error_ = errno;
    return kWaitError;
  }
  error_ = 0;
  if (n == 0) return kWaitTimeout;
  if (fds[0].revents & POLLIN) {
    wakeup_signaler_->OnPreEvent(DE_READ);
    wakeup_signaler_->OnEvent(DE_READ, 0);
    return kWaitWoken;
  }
  if (fds[1].revents & POLLNVAL) {
    error_ = EBADF;
    return kWaitError;
  }
  // A pending error always comes with POLLERR or POLLHUP: data alone needs no look.
  if (!(fds[1].revents & (POLLERR | POLLHUP))) return kWaitReady;
  int err = 0;
  if (!SocketOps::GetPendingError(fd, &err)) {
    error_ = errno;
    return kWaitError;
  }
  if (err != 0) {
    error_ = err;
    return kWaitError;
  }
  return kWaitReady;
}

void QVSocket::WakeUp() { wakeup_signaler_->Signal(); }

int QVSocket::CleanUpReceiveBuffer() {
  std::vector<char> scratch(kCleanUpBufferSize, 0);
  int r = 0;
  do {
    r = WithError([&](int* error) {
      return SocketOps::Recv(descriptor_, scratch.data(), scratch.size(), MSG_DONTWAIT, error);
    });
    LOG(LS_INFO) << "CleanUpReceiveBuffer - drop packet, size:" << r;
  } while (r > 0);
  if (r < 0 && !IsBlockingError(error_)) {
    LOG(LS_ERROR) << "CleanUpReceiveBuffer: CleanUpReceiveBuffer failed! Error = " << error_;
  }
  return r;
}
