/*
 * Turns the readiness bits of one non-blocking descriptor into socket signals. Initialize
 * registers with the manager; GetRequestedEvents offers the enabled bits, OnPreEvent records the
 * new state and OnEvent emits the signals. Close and the destructor undo the registration.
 */
#include "core/QVAsyncSocket.h"

#include <cerrno>

#include "base/Logging.h"
#include "base/SocketOps.h"
#include "core/QVSocketManager.h"

using talk_base::DE_ACCEPT;
using talk_base::DE_CLOSE;
using talk_base::DE_CONNECT;
using talk_base::DE_READ;
using talk_base::DE_WRITE;

QVAsyncSocket::QVAsyncSocket(QVSocketManager* manager, int descriptor)
    : QVSocket(manager, descriptor) {}

QVAsyncSocket::~QVAsyncSocket() {
  if (destroyed_) *destroyed_ = true;
  // The qualified call names this class's Close, as any subclass part is already gone here.
  QVAsyncSocket::Close();
}

bool QVAsyncSocket::Create(int type) {
  if (!QVSocket::Create(type)) return false;
  return Initialize();
}

int QVAsyncSocket::Close() {
  // Also without a descriptor: a socket moved to a manager before it had one is
  // registered all the same, and must not stay registered once gone.
  if (manager_) manager_->Remove(this);
  return QVSocket::Close();
}

bool QVAsyncSocket::Initialize() {
  const int fd = descriptor_.load();
  if (fd < 0) return false;
  if (manager_) manager_->Add(this);
  if (!talk_base::SocketOps::SetNonBlocking(fd)) {
    LOG_ERRNO(LS_WARNING) << "QVAsyncSocket: cannot make descriptor " << fd << " non-blocking";
  }
  return true;
}

void QVAsyncSocket::MoveToManager(QVSocketManager* manager) {
  // Leaves the old manager first, so that two managers never hold the socket through this call.
  if (manager_) manager_->Remove(this);
  manager_ = manager;
  if (manager_) manager_->Add(this);
}

uint32_t QVAsyncSocket::GetRequestedEvents() { return enabled_events_.load(); }

void QVAsyncSocket::OnPreEvent(uint32_t ff) {
  if (ff & DE_CONNECT) state_ = CS_CONNECTED;
  if (ff & DE_CLOSE) state_ = CS_CLOSED;
}

void QVAsyncSocket::OnEvent(uint32_t ff, int err) {
  bool destroyed = false;
  // The flag lives on the stack, so it can still be read after a slot has deleted the socket. Once
  // it is set, no member may be touched, which is why each signal is followed by a return.
  destroyed_ = &destroyed;
  if (ff & DE_READ) {
    // Cleared before the signal, so a bit that the slot enables again is kept.
    enabled_events_ &= static_cast<uint8_t>(~DE_READ);
    SignalReadEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_WRITE) {
    enabled_events_ &= static_cast<uint8_t>(~DE_WRITE);
    SignalWriteEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_CONNECT) {
    enabled_events_ &= static_cast<uint8_t>(~DE_CONNECT);
    SignalConnectEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_ACCEPT) {
    enabled_events_ &= static_cast<uint8_t>(~DE_ACCEPT);
    SignalReadEvent(this);
    if (destroyed) return;
  }
  if (ff & DE_CLOSE) {
    // Comes last, so with read and close in one pass the read slot runs before the close slot.
    enabled_events_ = 0;
    SignalCloseEvent(this, err);
    if (destroyed) return;
  }
  destroyed_ = nullptr;
}

int QVAsyncSocket::GetDescriptor() { return descriptor_.load(); }

bool QVAsyncSocket::IsDescriptorClosed() {
  if (datagram_) return false;
  int error = 0;
  const int r = talk_base::SocketOps::PeekByte(descriptor_.load(), &error);
  // Zero means end of stream, while a positive result means that data is waiting.
  if (r >= 0) return r == 0;
  // Other errors, such as EAGAIN on an idle socket, leave it open.
  return error == EBADF || error == ECONNRESET;
}
