// The form of QVSocket that a QVSocketManager polls as a dispatcher: readiness is
// reported through the library's socket signals (read, write, connect, close), and
// an accepted connection through the read signal.
//
// Ownership: owned by whoever created it (CreateAsyncSocket, Accept); it registers
// itself with its manager and unregisters on Close and destruction, so it must be
// deleted before its manager.
//
// Threading: the signals are emitted on the thread that waits on the manager, with
// the manager's list lock held; a slot may close or delete the socket (later events
// of the same pass are then dropped). Otherwise as QVSocket.
#pragma once

#include <cstdint>

#include "base/Dispatcher.h"
#include "core/QVSocket.h"

class QVAsyncSocket : public talk_base::Dispatcher, public QVSocket {
 public:
  // Takes ownership of |descriptor| when it is not -1; call Initialize next.
  explicit QVAsyncSocket(QVSocketManager* manager, int descriptor = -1);
  ~QVAsyncSocket() override;

  // QVSocket::Create, then Initialize.
  bool Create(int type) override;
  // Unregisters from the manager, then QVSocket::Close.
  int Close() override;
  // Registers with the manager and makes the descriptor non-blocking. False without
  // a descriptor.
  bool Initialize();
  // Unregisters from the current manager and registers with |manager| (the thread
  // that waits on it emits the signals from then on).
  void MoveToManager(QVSocketManager* manager);

  uint32_t GetRequestedEvents() override;
  // Connect makes the socket connected, close makes it closed.
  void OnPreEvent(uint32_t ff) override;
  // In this order: read, write, connect, accept (as the read signal), close (with
  // |err|); each clears its bit from the enabled events before its signal, close
  // clears them all.
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;
  // Peeks one byte: end of stream, EBADF and ECONNRESET count as closed. Never for a
  // datagram socket (an empty datagram is no end).
  bool IsDescriptorClosed() override;

 private:
  // Points at a flag of the OnEvent in progress, which the destructor sets.
  bool* destroyed_ = nullptr;
};
