#include "core/QVSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "base/AsyncResolver.h"
#include "base/Dispatcher.h"
#include "base/Logging.h"
#include "base/SocketSyscalls.h"
#include "base/TimeUtils.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketWakeupSignaler.h"

using talk_base::DE_ACCEPT;
using talk_base::DE_CONNECT;
using talk_base::DE_READ;
using talk_base::DE_WRITE;
using talk_base::GetSocketSyscalls;
using talk_base::IsBlockingError;
using talk_base::SocketAddress;

namespace {

// The largest count that the int results can carry.
size_t ClampLength(size_t cb) { return std::min(cb, static_cast<size_t>(INT_MAX)); }

// Level and name of an option; false for one without a translation.
bool TranslateOption(int opt, int* level, int* name) {
  switch (opt) {
    case talk_base::Socket::OPT_DONTFRAGMENT:
      LOG(LS_WARNING) << "Socket::OPT_DONTFRAGMENT not supported.";
      return false;
    case talk_base::Socket::OPT_RCVBUF:
      *level = SOL_SOCKET;
      *name = SO_RCVBUF;
      return true;
    case talk_base::Socket::OPT_SNDBUF:
      *level = SOL_SOCKET;
      *name = SO_SNDBUF;
      return true;
    case talk_base::Socket::OPT_NODELAY:
      *level = IPPROTO_TCP;
      *name = TCP_NODELAY;
      return true;
    case talk_base::Socket::OPT_BROADCAST:
      *level = SOL_SOCKET;
      *name = SO_BROADCAST;
      return true;
    case talk_base::Socket::OPT_KEEPALIVE:
      *level = SOL_SOCKET;
      *name = SO_KEEPALIVE;
      return true;
    case talk_base::Socket::OPT_KEEPIDLE:
      *level = IPPROTO_TCP;
      *name = TCP_KEEPIDLE;
      return true;
    case talk_base::Socket::OPT_REUSEADDR:
      *level = SOL_SOCKET;
      *name = SO_REUSEADDR;
      return true;
    default:
      return false;
  }
}

}  // namespace

QVSocket::QVSocket(QVSocketManager* manager, int descriptor)
    : manager_(manager), descriptor_(descriptor) {
  if (descriptor >= 0) {
    state_ = CS_CONNECTED;
    enabled_events_ = DE_READ | DE_WRITE;
    int type = 0;
    socklen_t len = sizeof(type);
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &len) == 0) {
      datagram_ = (type == SOCK_DGRAM);
    }
  }
  wakeup_signaler_ = new QVSocketWakeupSignaler();
}

QVSocket::~QVSocket() {
  QVSocket::Close();
  delete wakeup_signaler_;
}

bool QVSocket::Create(int type) {
  Close();
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  error_ = (fd < 0) ? errno : 0;
  if (fd < 0) {
    LOG_ERRNO(LS_ERROR) << "Create: socket";
    return false;
  }
  descriptor_ = fd;
  datagram_ = (type == SOCK_DGRAM);
  if (datagram_) enabled_events_ = DE_READ | DE_WRITE;
  return true;
}

SocketAddress QVSocket::GetLocalAddress() const {
  sockaddr_storage storage{};  // 128 bytes: room for any family
  socklen_t len = sizeof(storage);
  SocketAddress addr;
  if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&storage), &len) != 0 ||
      storage.ss_family != AF_INET ||
      !addr.FromSockAddr(*reinterpret_cast<const sockaddr_in*>(&storage))) {
    LOG(LS_WARNING) << "GetLocalAddress: unable to get local addr, socket=" << descriptor_;
    return SocketAddress();
  }
  return addr;
}

SocketAddress QVSocket::GetRemoteAddress() const {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  SocketAddress addr;
  if (getpeername(descriptor_, reinterpret_cast<sockaddr*>(&storage), &len) != 0 ||
      storage.ss_family != AF_INET ||
      !addr.FromSockAddr(*reinterpret_cast<const sockaddr_in*>(&storage))) {
    LOG(LS_WARNING) << "GetRemoteAddress: unable to get remote addr, socket=" << descriptor_;
    return SocketAddress();
  }
  return addr;
}

int QVSocket::Bind(const SocketAddress& addr) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  const int r = ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
  error_ = (r == 0) ? 0 : errno;
  return r == 0 ? 0 : -1;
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
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  const int r =
      GetSocketSyscalls().connect(descriptor_, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
  error_ = (r == 0) ? 0 : errno;
  if (r == 0) {
    state_ = CS_CONNECTED;
  } else if (IsBlockingError(error_)) {
    state_ = CS_CONNECTING;
    enabled_events_ |= DE_CONNECT;
  } else {
    return -1;
  }
  enabled_events_ |= DE_READ | DE_WRITE;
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
    error = error_ != 0 ? error_ : ECONNREFUSED;
    state_ = CS_CLOSED;
  } else {
    return;
  }
  error_ = error;
  SignalCloseEvent(this, error);
}

int QVSocket::Send(const void* pv, size_t cb) {
  const ssize_t sent = GetSocketSyscalls().send(descriptor_, pv, ClampLength(cb), MSG_NOSIGNAL);
  error_ = (sent < 0) ? errno : 0;
  if (sent < 0) {
    if (IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
    return -1;
  }
  return static_cast<int>(sent);
}

int QVSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  const ssize_t sent =
      GetSocketSyscalls().sendto(descriptor_, pv, ClampLength(cb), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
  error_ = (sent < 0) ? errno : 0;
  if (sent < 0) {
    if (IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
    return -1;
  }
  return static_cast<int>(sent);
}

int QVSocket::Recv(void* pv, size_t cb) {
  const ssize_t received = GetSocketSyscalls().recv(descriptor_, pv, ClampLength(cb), 0);
  // An empty datagram is data; only a stream ends this way.
  if (received == 0 && cb != 0 && !datagram_) {
    LOG(LS_WARNING) << "EOF from socket; deferring close event";
    error_ = EPIPE;
    return -1;
  }
  error_ = (received < 0) ? errno : 0;
  if (received >= 0 || datagram_ || IsBlockingError(error_)) {
    enabled_events_ |= DE_READ;
  } else {
    LOG(LS_ERROR) << "Recv: Error = " << error_;
  }
  return received < 0 ? -1 : static_cast<int>(received);
}

int QVSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  const ssize_t received = GetSocketSyscalls().recvfrom(
      descriptor_, pv, ClampLength(cb), 0, reinterpret_cast<sockaddr*>(&storage), &len);
  error_ = (received < 0) ? errno : 0;
  if (received >= 0 && paddr) {
    if (storage.ss_family != AF_INET ||
        !paddr->FromSockAddr(*reinterpret_cast<const sockaddr_in*>(&storage))) {
      paddr->Clear();
    }
  }
  if (received >= 0 || datagram_ || IsBlockingError(error_)) {
    enabled_events_ |= DE_READ;
  } else {
    LOG(LS_VERBOSE) << "RecvFrom: Error = " << error_;
  }
  return received < 0 ? -1 : static_cast<int>(received);
}

int QVSocket::Listen(int backlog) {
  const int r = ::listen(descriptor_, backlog);
  error_ = (r == 0) ? 0 : errno;
  if (r != 0) return -1;
  state_ = CS_CONNECTING;
  enabled_events_ |= DE_ACCEPT;
  return 0;
}

talk_base::AsyncSocket* QVSocket::Accept(SocketAddress* paddr) {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  const int fd = GetSocketSyscalls().accept4(descriptor_, reinterpret_cast<sockaddr*>(&storage),
                                             &len, SOCK_CLOEXEC);
  error_ = (fd < 0) ? errno : 0;
  // Listen on even after a failure (a connection reset before it was taken would
  // otherwise leave the listener deaf).
  enabled_events_ |= DE_ACCEPT;
  if (fd < 0) return nullptr;
  if (paddr) {
    if (storage.ss_family != AF_INET ||
        !paddr->FromSockAddr(*reinterpret_cast<const sockaddr_in*>(&storage))) {
      paddr->Clear();
    }
  }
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
  int level = 0;
  int name = 0;
  if (!TranslateOption(opt, &level, &name)) return -1;
  int raw = 0;
  socklen_t len = sizeof(raw);
  if (getsockopt(descriptor_, level, name, &raw, &len) != 0) {
    error_ = errno;
    return -1;
  }
  *value = raw;
  return 0;
}

int QVSocket::SetOption(Option opt, int value) {
  int level = 0;
  int name = 0;
  if (!TranslateOption(opt, &level, &name)) return -1;
  if (setsockopt(descriptor_, level, name, &value, sizeof(value)) != 0) {
    error_ = errno;
    return -1;
  }
  return 0;
}

int QVSocket::Wait(int seconds, int microseconds) {
  return WaitForEvents(enabled_events_.load(), seconds, microseconds);
}

int QVSocket::WaitForEvents(uint32_t events, int seconds, int microseconds) {
  const int fd = descriptor_.load();
  if (fd < 0) return kWaitError;
  short wanted = 0;
  if (events & (DE_READ | DE_ACCEPT)) wanted |= POLLIN;
  if (events & (DE_WRITE | DE_CONNECT)) wanted |= POLLOUT;
  // poll, not select: any descriptor number is fine. A socket with no events asked
  // is left out, as it would be from both select sets.
  pollfd fds[2] = {{wakeup_signaler_->GetDescriptor(), POLLIN, 0},
                   {wanted != 0 ? fd : -1, wanted, 0}};
  int64_t deadline_us = -1;
  if (seconds >= 0) {
    deadline_us = talk_base::TimeMicros() + static_cast<int64_t>(seconds) * 1000000 +
                  std::max(microseconds, 0);
  }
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
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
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
  ssize_t r = 0;
  do {
    r = GetSocketSyscalls().recv(descriptor_, scratch.data(), scratch.size(), MSG_DONTWAIT);
    LOG(LS_INFO) << "CleanUpReceiveBuffer - drop packet, size:" << r;
  } while (r > 0);
  error_ = (r < 0) ? errno : 0;
  if (r < 0 && !IsBlockingError(error_)) {
    LOG(LS_ERROR) << "CleanUpReceiveBuffer: CleanUpReceiveBuffer failed! Error = " << error_;
  }
  return static_cast<int>(r);
}
