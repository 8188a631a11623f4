// The default socket server of a thread: waits with poll() (any descriptor number,
// 0 included; no select limit of 1024), is woken through an eventfd, and creates
// non-blocking IPv4 TCP and UDP sockets that it serves.
//
// One pass of Wait polls the wake-up descriptor and, with process_io, every
// registered dispatcher's descriptor for its requested events, then tells each
// ready dispatcher what happened:
// - readable: accept when requested, else close when the descriptor has a pending
//   error or IsDescriptorClosed, else read;
// - writable: when connect is requested, connect without a pending error, else close;
//   otherwise write;
// - an invalid descriptor: close with EBADF.
// Wait returns after the pass in which it was woken, or when the time is up. A
// dispatcher added from another thread during a Wait is polled from the next pass
// on: the Add restarts the poll without ending the Wait.
//
// Threading: Wait runs on the one thread that consumes the owning queue; WakeUp, Add
// and Remove are safe from any thread. Dispatchers are served with the dispatcher
// lock held (recursive: a handler may add and remove dispatchers, and a removed
// dispatcher is never served again, even within the pass); a Remove from another
// thread waits for a pass in progress, so it must not be called while holding a
// lock that the handlers take. Sockets and other dispatchers must be removed (or
// deleted) before the server is deleted.
#pragma once

#include <atomic>
#include <thread>

#include "base/CriticalSection.h"
#include "base/DispatcherRegistry.h"
#include "base/SocketServer.h"

namespace talk_base {

class Dispatcher;

class PhysicalSocketServer : public SocketServer {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;

  // A non-blocking socket that this server does not poll; null when |type| is not
  // SOCK_STREAM or SOCK_DGRAM or no descriptor can be opened.
  Socket* CreateSocket(int type) override;
  // A non-blocking socket that this server polls (a SocketDispatcher).
  AsyncSocket* CreateAsyncSocket(int type) override;
  // Takes |fd| (connected or accepted) as an async socket of this server.
  AsyncSocket* WrapSocket(int fd);

  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  // Adding a registered dispatcher or removing an unknown one does nothing.
  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);

 private:
  int wake_fd_ = -1;
  // Tells a Wait in progress to poll the new list of dispatchers.
  int rebuild_fd_ = -1;
  // The thread inside Wait; none when no Wait is in progress.
  std::atomic<std::thread::id> waiter_{};
  CriticalSection crit_;
  DispatcherRegistry registry_;  // guarded by crit_
};

}  // namespace talk_base
