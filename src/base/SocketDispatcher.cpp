/*
 * Ties one socket descriptor to the server's polling. Create or Initialize registers the object,
 * the server reads the wanted events from enabled_events_, and readiness comes back through
 * OnPreEvent, which moves the connection state, and OnEvent, which emits the signals. A bit is
 * cleared before its signal, so one that a slot sets again stays set.
 */
#include "base/SocketDispatcher.h"

#include <cerrno>

#include "base/PhysicalSocketServer.h"
#include "base/SocketOps.h"

namespace talk_base {

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* ss) : PhysicalSocket(ss) {}

SocketDispatcher::SocketDispatcher(int fd, PhysicalSocketServer* ss) : PhysicalSocket(ss, fd) {}

SocketDispatcher::~SocketDispatcher() {
  // A non-null pointer means that an OnEvent is still on the stack; the flag is a local of that
  // call and tells it to touch no member again.
  if (destroyed_) *destroyed_ = true;
  SocketDispatcher::Close();
}

bool SocketDispatcher::Initialize() {
  if (fd_ < 0) return false;
  ss_->Add(this);
  return true;
}

bool SocketDispatcher::Create(int type) {
  if (!PhysicalSocket::Create(type)) return false;
  return Initialize();
}

int SocketDispatcher::Close() {
  if (fd_ < 0) return PhysicalSocket::Close();
  // Out of the poll set before the descriptor number can be reused.
  ss_->Remove(this);
  return PhysicalSocket::Close();
}

uint32_t SocketDispatcher::GetRequestedEvents() { return enabled_events_.load(); }

void SocketDispatcher::OnPreEvent(uint32_t ff) {
  if (ff & DE_CONNECT) state_ = CS_CONNECTED;
  if (ff & DE_CLOSE) state_ = CS_CLOSED;
}

void SocketDispatcher::OnEvent(uint32_t ff, int err) {
  bool destroyed = false;
  destroyed_ = &destroyed;
  if (ff & DE_CONNECT) {
    enabled_events_ &= ~DE_CONNECT;
    SignalConnectEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_ACCEPT) {
    enabled_events_ &= ~DE_ACCEPT;
    SignalReadEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_READ) {
    enabled_events_ &= ~DE_READ;
    SignalReadEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_WRITE) {
    enabled_events_ &= ~DE_WRITE;
    SignalWriteEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_CLOSE) {
    enabled_events_ = 0;
    SignalCloseEvent(this, err);
    if (destroyed) return;
  }
  destroyed_ = nullptr;
}

int SocketDispatcher::GetDescriptor() { return fd_; }

bool SocketDispatcher::IsDescriptorClosed() {
  // An empty datagram also peeks as 0, which on a stream means that the peer has closed.
  if (udp_) return false;
  int error = 0;
  const int r = SocketOps::PeekByte(fd_, &error);
  if (r >= 0) return r == 0;
  switch (error) {
    case EBADF:
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
      return true;
    // EAGAIN lands here: an idle connection with nothing to read is still open.
    default:
      return false;
  }
}

}  // namespace talk_base
