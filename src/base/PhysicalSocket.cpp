#include "base/PhysicalSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "base/AsyncResolver.h"
#include "base/Dispatcher.h"
#include "base/Logging.h"
#include "base/PhysicalSocketServer.h"
#include "base/SocketSyscalls.h"

namespace talk_base {
namespace {

// The largest count that the int results can carry.
size_t ClampLength(size_t cb) { return cb > static_cast<size_t>(INT_MAX) ? INT_MAX : cb; }

bool TranslateOption(Socket::Option opt, int* level, int* name) {
  switch (opt) {
    case Socket::OPT_DONTFRAGMENT:
      *level = IPPROTO_IP;
      *name = IP_MTU_DISCOVER;
      return true;
    case Socket::OPT_RCVBUF:
      *level = SOL_SOCKET;
      *name = SO_RCVBUF;
      return true;
    case Socket::OPT_SNDBUF:
      *level = SOL_SOCKET;
      *name = SO_SNDBUF;
      return true;
    case Socket::OPT_NODELAY:
      *level = IPPROTO_TCP;
      *name = TCP_NODELAY;
      return true;
    case Socket::OPT_BROADCAST:
      *level = SOL_SOCKET;
      *name = SO_BROADCAST;
      return true;
    case Socket::OPT_KEEPALIVE:
      *level = SOL_SOCKET;
      *name = SO_KEEPALIVE;
      return true;
    case Socket::OPT_KEEPIDLE:
      *level = IPPROTO_TCP;
      *name = TCP_KEEPIDLE;
      return true;
    case Socket::OPT_REUSEADDR:
      *level = SOL_SOCKET;
      *name = SO_REUSEADDR;
      return true;
  }
  return false;
}

}  // namespace

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int fd) : ss_(ss), fd_(fd) {
  if (fd_ < 0) return;
  state_ = CS_CONNECTED;
  enabled_events_ = DE_READ | DE_WRITE;
  int type = 0;
  socklen_t len = sizeof(type);
  if (getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &len) == 0) udp_ = (type == SOCK_DGRAM);
  const int flags = fcntl(fd_, F_GETFL, 0);
  if (flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    LOG_ERRNO(LS_WARNING) << "PhysicalSocket: cannot make descriptor " << fd_ << " non-blocking";
  }
}

PhysicalSocket::~PhysicalSocket() { PhysicalSocket::Close(); }

bool PhysicalSocket::Create(int type) {
  Close();
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    error_ = EINVAL;
    return false;
  }
  fd_ = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = errno;
    LOG_ERRNO(LS_ERROR) << "Create: socket";
    return false;
  }
  error_ = 0;
  udp_ = (type == SOCK_DGRAM);
  if (udp_) enabled_events_ = DE_READ | DE_WRITE;
  return true;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  SocketAddress addr;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || !addr.FromSockAddr(sa)) {
    LOG(LS_WARNING) << "GetLocalAddress: unable to get local addr, socket=" << fd_;
    return SocketAddress();
  }
  return addr;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  SocketAddress addr;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || !addr.FromSockAddr(sa)) {
    LOG(LS_WARNING) << "GetRemoteAddress: unable to get remote addr, socket=" << fd_;
    return SocketAddress();
  }
  return addr;
}

int PhysicalSocket::Bind(const SocketAddress& addr) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  const int r = ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
  error_ = (r == 0) ? 0 : errno;
  return r == 0 ? 0 : -1;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  if (fd_ < 0 && !Create(SOCK_STREAM)) return -1;
  if (addr.IsUnresolved()) {
    if (state_ != CS_CLOSED) {
      error_ = EALREADY;
      return -1;
    }
    LOG(LS_VERBOSE) << "Connect: resolving " << addr.hostname();
    resolver_ = new AsyncResolver();
    resolver_->set_address(addr);
    resolver_->SignalWorkDone.connect(sigc::mem_fun(*this, &PhysicalSocket::OnResolveResult));
    resolver_->Start();
    state_ = CS_CONNECTING;
    return 0;
  }
  return DoConnect(addr);
}

int PhysicalSocket::DoConnect(const SocketAddress& addr) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  const int r = GetSocketSyscalls().connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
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

void PhysicalSocket::OnResolveResult(AsyncResolver* resolver) {
  if (resolver != resolver_) return;
  int error = resolver->error();
  const SocketAddress resolved = resolver->address();
  resolver_ = nullptr;
  resolver->Destroy(false);
  if (error == 0 && DoConnect(resolved) != 0) error = error_;
  if (error != 0) {
    if (state_ == CS_CONNECTING) state_ = CS_CLOSED;
    error_ = error;
    SignalCloseEvent(this, error);
  }
}

int PhysicalSocket::Send(const void* pv, size_t cb) {
  const ssize_t sent = GetSocketSyscalls().send(fd_, pv, ClampLength(cb), MSG_NOSIGNAL);
  error_ = (sent < 0) ? errno : 0;
  if (sent < 0) {
    if (IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
    return -1;
  }
  return static_cast<int>(sent);
}

int PhysicalSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  const ssize_t sent = GetSocketSyscalls().sendto(fd_, pv, ClampLength(cb), MSG_NOSIGNAL,
                                                  reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
  error_ = (sent < 0) ? errno : 0;
  if (sent < 0) {
    if (IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
    return -1;
  }
  return static_cast<int>(sent);
}

int PhysicalSocket::Recv(void* pv, size_t cb) {
  const ssize_t received = GetSocketSyscalls().recv(fd_, pv, ClampLength(cb), 0);
  if (received == 0 && cb != 0 && !udp_) {
    // Reported as blocking; the server sees the end of stream and signals close,
    // so callers treat every close the same way.
    LOG(LS_INFO) << "EOF from socket; deferring close event";
    enabled_events_ |= DE_READ;
    error_ = EWOULDBLOCK;
    return -1;
  }
  error_ = (received < 0) ? errno : 0;
  const bool success = received >= 0 || IsBlockingError(error_);
  if (udp_ || success) enabled_events_ |= DE_READ;
  if (!success) LOG_ERR_EX(LS_VERBOSE, error_) << "Recv";
  return received < 0 ? -1 : static_cast<int>(received);
}

int PhysicalSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  const ssize_t received = GetSocketSyscalls().recvfrom(fd_, pv, ClampLength(cb), 0,
                                                        reinterpret_cast<sockaddr*>(&sa), &len);
  error_ = (received < 0) ? errno : 0;
  if (received >= 0 && paddr) {
    if (!paddr->FromSockAddr(sa)) paddr->Clear();
  }
  const bool success = received >= 0 || IsBlockingError(error_);
  if (udp_ || success) enabled_events_ |= DE_READ;
  if (!success) LOG_ERR_EX(LS_VERBOSE, error_) << "RecvFrom";
  return received < 0 ? -1 : static_cast<int>(received);
}

int PhysicalSocket::Listen(int backlog) {
  const int r = ::listen(fd_, backlog);
  error_ = (r == 0) ? 0 : errno;
  if (r != 0) return -1;
  state_ = CS_CONNECTING;
  enabled_events_ |= DE_ACCEPT;
  return 0;
}

AsyncSocket* PhysicalSocket::Accept(SocketAddress* paddr) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  const int fd = GetSocketSyscalls().accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC);
  error_ = (fd < 0) ? errno : 0;
  // Listen on: the next connection is announced like this one.
  enabled_events_ |= DE_ACCEPT;
  if (fd < 0) return nullptr;
  if (paddr && !paddr->FromSockAddr(sa)) paddr->Clear();
  return ss_->WrapSocket(fd);
}

int PhysicalSocket::Close() {
  if (resolver_) {
    resolver_->Destroy(false);
    resolver_ = nullptr;
  }
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  error_ = (r == 0) ? 0 : errno;
  fd_ = -1;
  state_ = CS_CLOSED;
  enabled_events_ = 0;
  return r == 0 ? 0 : -1;
}

int PhysicalSocket::EstimateMTU(uint16_t* mtu) {
  if (GetRemoteAddress().IsNil()) {
    error_ = ENOTCONN;
    return -1;
  }
  int value = 0;
  socklen_t len = sizeof(value);
  if (getsockopt(fd_, IPPROTO_IP, IP_MTU, &value, &len) != 0) {
    error_ = errno;
    return -1;
  }
  *mtu = static_cast<uint16_t>(value);
  return 0;
}

int PhysicalSocket::GetOption(Option opt, int* value) {
  int level = 0;
  int name = 0;
  if (!TranslateOption(opt, &level, &name)) return -1;
  int raw = 0;
  socklen_t len = sizeof(raw);
  if (getsockopt(fd_, level, name, &raw, &len) != 0) {
    error_ = errno;
    return -1;
  }
  *value = (opt == OPT_DONTFRAGMENT) ? (raw != IP_PMTUDISC_DONT ? 1 : 0) : raw;
  return 0;
}

int PhysicalSocket::SetOption(Option opt, int value) {
  int level = 0;
  int name = 0;
  if (!TranslateOption(opt, &level, &name)) return -1;
  if (opt == OPT_DONTFRAGMENT) value = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  if (setsockopt(fd_, level, name, &value, sizeof(value)) != 0) {
    error_ = errno;
    return -1;
  }
  return 0;
}

}  // namespace talk_base
