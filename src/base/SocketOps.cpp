/*
 * Wraps the BSD calls on a bare descriptor and turns each outcome into a return value and an error
 * number. Addresses go out as sockaddr_in and come in through a sockaddr_storage, from which
 * ToAddress takes IPv4 only. Result and Count capture errno for most of the calls, and those that
 * move data or connections go through the GetSocketSyscalls table. Nothing is remembered between
 * calls, so the caller must keep whatever state or error it is handed.
 */
#include "base/SocketOps.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/Dispatcher.h"
#include "base/Logging.h"
#include "base/SocketSyscalls.h"

namespace talk_base {
namespace SocketOps {
namespace {

// Count narrows the result to int, so the request is cut first: 3221225472 bytes are passed on as
// 2147483647, and the caller sees a short count.
size_t ClampLength(size_t cb) { return std::min(cb, static_cast<size_t>(INT_MAX)); }

// Room for any family, so that a longer address is not cut and then misread. False
// for an address that is not IPv4.
bool ToAddress(const sockaddr_storage& storage, SocketAddress* addr) {
  // The family is checked before the cast, because only an AF_INET address has the sockaddr_in
  // layout.
  return storage.ss_family == AF_INET &&
         addr->FromSockAddr(*reinterpret_cast<const sockaddr_in*>(&storage));
}

// The IPv4 address that getsockname or getpeername gives for |fd|.
bool QueryAddress(int (*query)(int, sockaddr*, socklen_t*), int fd, SocketAddress* addr) {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  return query(fd, reinterpret_cast<sockaddr*>(&storage), &len) == 0 && ToAddress(storage, addr);
}

// The peer of an accept or receive into |paddr| when asked for; nil when not IPv4.
void StorePeer(const sockaddr_storage& storage, SocketAddress* paddr) {
  // Clearing keeps an address object that the caller reuses from showing an earlier peer as this
  // one.
  if (paddr && !ToAddress(storage, paddr)) paddr->Clear();
}

// Takes the system call as its argument, so that errno is read before another call can overwrite
// it.
int Result(int r, int* error) {
  *error = (r < 0) ? errno : 0;
  return r < 0 ? -1 : r;
}

int Count(ssize_t r, int* error) {
  *error = (r < 0) ? errno : 0;
  return r < 0 ? -1 : static_cast<int>(r);
}

}  // namespace

int Open(int type, int flags, int* error) {
  const int fd = ::socket(AF_INET, type | flags | SOCK_CLOEXEC, 0);
  *error = (fd < 0) ? errno : 0;
  // The error number is stored before this line because logging can itself change errno.
  if (fd < 0) LOG_ERRNO(LS_ERROR) << "Create: socket";
  return fd;
}

bool IsDatagram(int fd) {
  int type = 0;
  socklen_t len = sizeof(type);
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  // F_SETFL replaces the whole set of status flags, so the current ones are read and kept.
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

SocketAddress GetLocalAddress(int fd) {
  SocketAddress addr;
  if (!QueryAddress(&::getsockname, fd, &addr)) {
    LOG(LS_WARNING) << "GetLocalAddress: unable to get local addr, socket=" << fd;
    return SocketAddress();
  }
  return addr;
}

SocketAddress GetRemoteAddress(int fd) {
  SocketAddress addr;
  if (!QueryAddress(&::getpeername, fd, &addr)) {
    LOG(LS_WARNING) << "GetRemoteAddress: unable to get remote addr, socket=" << fd;
    return SocketAddress();
  }
  return addr;
}

int Bind(int fd, const SocketAddress& addr, int* error) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  return Result(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), error);
}

int Listen(int fd, int backlog, int* error) { return Result(::listen(fd, backlog), error); }

int Connect(int fd, const SocketAddress& addr, Socket::ConnState* state, uint32_t* events,
            int* error) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  const int r = GetSocketSyscalls().connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
  *error = (r == 0) ? 0 : errno;
  // An error that IsBlockingError accepts means the connection is still being made: the result is
  // 0, *error keeps that code, and DE_CONNECT is requested to learn the outcome.
  if (r == 0) {
    *state = Socket::CS_CONNECTED;
    *events = DE_READ | DE_WRITE;
  } else if (IsBlockingError(*error)) {
    *state = Socket::CS_CONNECTING;
    *events = DE_READ | DE_WRITE | DE_CONNECT;
  } else {
    return -1;
  }
  return 0;
}

int Accept(int fd, SocketAddress* paddr, int flags, int* error) {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  const int accepted = Result(
      GetSocketSyscalls().accept4(fd, reinterpret_cast<sockaddr*>(&storage), &len, flags), error);
  if (accepted >= 0) StorePeer(storage, paddr);
  return accepted;
}

int Send(int fd, const void* pv, size_t cb, int* error) {
  // Without MSG_NOSIGNAL, a send to a closed peer would raise SIGPIPE, which ends the process by
  // default, instead of just failing with EPIPE.
  return Count(GetSocketSyscalls().send(fd, pv, ClampLength(cb), MSG_NOSIGNAL), error);
}

int SendTo(int fd, const void* pv, size_t cb, const SocketAddress& addr, int* error) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  return Count(GetSocketSyscalls().sendto(fd, pv, ClampLength(cb), MSG_NOSIGNAL,
                                          reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)),
               error);
}

int Recv(int fd, void* pv, size_t cb, int flags, int* error) {
  return Count(GetSocketSyscalls().recv(fd, pv, ClampLength(cb), flags), error);
}

int RecvFrom(int fd, void* pv, size_t cb, SocketAddress* paddr, int* error) {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  const int received = Count(GetSocketSyscalls().recvfrom(fd, pv, ClampLength(cb), 0,
                                                          reinterpret_cast<sockaddr*>(&storage),
                                                          &len),
                             error);
  // An empty datagram has a sender too, so 0 counts as received. On a TCP socket the kernel fills
  // in no sender: storage stays zeroed and *paddr becomes nil.
  if (received >= 0) StorePeer(storage, paddr);
  return received;
}

int PeekByte(int fd, int* error) {
  char ch = 0;
  // MSG_PEEK leaves the byte for the next real read, and MSG_DONTWAIT keeps the call from waiting
  // even on a blocking descriptor.
  const int r = Count(GetSocketSyscalls().recv(fd, &ch, 1, MSG_PEEK | MSG_DONTWAIT), error);
  return r > 0 ? 1 : r;
}

bool TranslateOption(Socket::Option opt, int* level, int* name) {
  switch (opt) {
    // IP_MTU_DISCOVER takes a mode, not a switch, so GetOption and SetOption convert between that
    // mode and 1/0.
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

int GetOption(int fd, Socket::Option opt, int* value, int* error) {
  int level = 0;
  int name = 0;
  if (!TranslateOption(opt, &level, &name)) return -1;
  // Read into a local, so that *value is untouched on failure. Linux reports socket buffer sizes
  // doubled: a receive buffer set to 65536 reads back as 131072 if the system limit allows it.
  int raw = 0;
  socklen_t len = sizeof(raw);
  if (getsockopt(fd, level, name, &raw, &len) != 0) {
    *error = errno;
    return -1;
  }
  *value = (opt == Socket::OPT_DONTFRAGMENT) ? (raw != IP_PMTUDISC_DONT ? 1 : 0) : raw;
  return 0;
}

int SetOption(int fd, Socket::Option opt, int value, int* error) {
  int level = 0;
  int name = 0;
  if (!TranslateOption(opt, &level, &name)) return -1;
  // IP_PMTUDISC_DO sets the don't-fragment bit, and a datagram above the path MTU then fails with
  // EMSGSIZE. GetOption reads every mode but IP_PMTUDISC_DONT as 1, so a socket can read 1 before
  // anyone has set it.
  if (opt == Socket::OPT_DONTFRAGMENT) value = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  if (setsockopt(fd, level, name, &value, sizeof(value)) != 0) {
    *error = errno;
    return -1;
  }
  return 0;
}

int EstimateMTU(int fd, uint16_t* mtu, int* error) {
  // The kernel knows a path MTU only for a connected socket, so the peer is checked first. Without
  // one, GetRemoteAddress also logs its warning.
  if (GetRemoteAddress(fd).IsNil()) {
    *error = ENOTCONN;
    return -1;
  }
  int value = 0;
  socklen_t len = sizeof(value);
  if (getsockopt(fd, IPPROTO_IP, IP_MTU, &value, &len) != 0) {
    *error = errno;
    return -1;
  }
  *mtu = static_cast<uint16_t>(value);
  return 0;
}

bool GetPendingError(int fd, int* pending) {
  socklen_t len = sizeof(*pending);
  *pending = 0;
  // Reading SO_ERROR also resets it, so a second call gives 0 unless a new error has come up; the
  // same holds for PendingError.
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, pending, &len) == 0;
}

int PendingError(int fd) {
  int err = 0;
  return GetPendingError(fd, &err) ? err : 0;
}

}  // namespace SocketOps
}  // namespace talk_base
