/*
 * Implements a non-blocking socket over one descriptor, delegating system calls to SocketOps and
 * keeping the state, last error and wanted events itself. Connect with an unresolved host first
 * runs an AsyncResolver, whose result comes back through OnResolveResult and continues in
 * DoConnect. I/O calls add the event to wait for next to enabled_events_, and Close resets the
 * socket so that it can be opened again.
 */
#include "base/PhysicalSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/AsyncResolver.h"
#include "base/Dispatcher.h"
#include "base/Logging.h"
#include "base/PhysicalSocketServer.h"
#include "base/SocketOps.h"

namespace talk_base {

// Adopts an open descriptor as already connected; a negative one leaves the object empty until
// Create or Connect opens a socket.
PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, int fd) : ss_(ss), fd_(fd) {
  if (fd_ < 0) return;
  state_ = CS_CONNECTED;
  enabled_events_ = DE_READ | DE_WRITE;
  udp_ = SocketOps::IsDatagram(fd_);
  if (!SocketOps::SetNonBlocking(fd_)) {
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
  fd_ = SocketOps::Open(type, SOCK_NONBLOCK, &error_);
  if (fd_ < 0) return false;
  udp_ = (type == SOCK_DGRAM);
  // A datagram socket can send and receive at once; a stream socket gets its events from Connect
  // or Listen.
  if (udp_) enabled_events_ = DE_READ | DE_WRITE;
  return true;
}

SocketAddress PhysicalSocket::GetLocalAddress() const { return SocketOps::GetLocalAddress(fd_); }

SocketAddress PhysicalSocket::GetRemoteAddress() const { return SocketOps::GetRemoteAddress(fd_); }

int PhysicalSocket::Bind(const SocketAddress& addr) { return SocketOps::Bind(fd_, addr, &error_); }

int PhysicalSocket::Connect(const SocketAddress& addr) {
  if (fd_ < 0 && !Create(SOCK_STREAM)) return -1;
  if (addr.IsUnresolved()) {
    // A second Connect by name while the first lookup runs finds CS_CONNECTING and fails with
    // EALREADY, so resolver_ is not overwritten.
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
    // Zero means only that the lookup has started; a later failure is reported through
    // SignalCloseEvent.
    return 0;
  }
  return DoConnect(addr);
}

int PhysicalSocket::DoConnect(const SocketAddress& addr) {
  uint32_t events = 0;
  if (SocketOps::Connect(fd_, addr, &state_, &events, &error_) != 0) return -1;
  enabled_events_ |= events;
  return 0;
}

void PhysicalSocket::OnResolveResult(AsyncResolver* resolver) {
  // Ignores a result from a resolver this socket has already let go of.
  if (resolver != resolver_) return;
  int error = resolver->error();
  const SocketAddress resolved = resolver->address();
  // Cleared before anything else runs, so a Close from the signal handler below does not destroy
  // the resolver twice.
  resolver_ = nullptr;
  resolver->Destroy(false);
  if (error == 0 && DoConnect(resolved) != 0) error = error_;
  if (error != 0) {
    if (state_ == CS_CONNECTING) state_ = CS_CLOSED;
    error_ = error;
    // Signalled after state_ and error_ are settled, so handlers read the final values.
    SignalCloseEvent(this, error);
  }
}

int PhysicalSocket::Send(const void* pv, size_t cb) {
  const int sent = SocketOps::Send(fd_, pv, cb, &error_);
  // A full send buffer asks for DE_WRITE again, so the caller can retry once the socket is
  // writable.
  if (sent < 0 && IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
  return sent;
}

int PhysicalSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  const int sent = SocketOps::SendTo(fd_, pv, cb, addr, &error_);
  if (sent < 0 && IsBlockingError(error_)) enabled_events_ |= DE_WRITE;
  return sent;
}

int PhysicalSocket::Recv(void* pv, size_t cb) {
  const int received = SocketOps::Recv(fd_, pv, cb, 0, &error_);
  // Zero means end of stream only for a stream read with room in the buffer: an empty datagram or
  // a zero-length read also returns 0.
  if (received == 0 && cb != 0 && !udp_) {
    // Reported as blocking; the server sees the end of stream and signals close,
    // so callers treat every close the same way.
    LOG(LS_INFO) << "EOF from socket; deferring close event";
    enabled_events_ |= DE_READ;
    error_ = EWOULDBLOCK;
    return -1;
  }
  const bool success = received >= 0 || IsBlockingError(error_);
  // A datagram socket keeps reading after an error, which may concern a single packet; a failed
  // stream does not ask for DE_READ again.
  if (udp_ || success) enabled_events_ |= DE_READ;
  if (!success) LOG_ERR_EX(LS_VERBOSE, error_) << "Recv";
  return received;
}

int PhysicalSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  const int received = SocketOps::RecvFrom(fd_, pv, cb, paddr, &error_);
  const bool success = received >= 0 || IsBlockingError(error_);
  if (udp_ || success) enabled_events_ |= DE_READ;
  if (!success) LOG_ERR_EX(LS_VERBOSE, error_) << "RecvFrom";
  return received;
}

int PhysicalSocket::Listen(int backlog) {
  if (SocketOps::Listen(fd_, backlog, &error_) != 0) return -1;
  // A listening socket counts as CS_CONNECTING, so a later Connect by name is refused with
  // EALREADY.
  state_ = CS_CONNECTING;
  enabled_events_ |= DE_ACCEPT;
  return 0;
}

AsyncSocket* PhysicalSocket::Accept(SocketAddress* paddr) {
  const int fd = SocketOps::Accept(fd_, paddr, SOCK_NONBLOCK | SOCK_CLOEXEC, &error_);
  // Listen on: the next connection is announced like this one.
  enabled_events_ |= DE_ACCEPT;
  if (fd < 0) return nullptr;
  return ss_->WrapSocket(fd);
}

int PhysicalSocket::Close() {
  // Done before the descriptor check, so a pending lookup is dropped even when no descriptor is
  // open.
  if (resolver_) {
    resolver_->Destroy(false);
    resolver_ = nullptr;
  }
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  error_ = (r == 0) ? 0 : errno;
  // Forgotten even when close fails: the number may already be reused, and a second close could
  // hit another file. Calling Close again just returns 0.
  fd_ = -1;
  state_ = CS_CLOSED;
  enabled_events_ = 0;
  return r == 0 ? 0 : -1;
}

int PhysicalSocket::EstimateMTU(uint16_t* mtu) { return SocketOps::EstimateMTU(fd_, mtu, &error_); }

int PhysicalSocket::GetOption(Option opt, int* value) {
  return SocketOps::GetOption(fd_, opt, value, &error_);
}

int PhysicalSocket::SetOption(Option opt, int value) {
  return SocketOps::SetOption(fd_, opt, value, &error_);
}

}  // namespace talk_base
