// Cuts short, from another thread, the socket waits of work that has been
// abandoned (the probe of a typed address, a login's connect), without handing
// anything through the layers between the one that abandons the work and the
// socket that waits: the thread that runs the work installs the handle for the
// work's span (Scope), and every QVSocket wait on that thread registers with it.
//
// Abort shuts down the socket being waited on (the peer sees the connection end at
// once) and wakes its wait; that wait, and every later one of the scope, fails at
// once with ECONNABORTED (QVSocket::kWaitError). The work then takes its own road
// for a failed connect, read or write, and ends in moments instead of running its
// time-outs out. Abort is for good: the handle stays aborted.
//
// Ownership: the handle outlives every scope that installs it (the work and the
// one that abandons it share it). A socket is registered only while its wait runs,
// and its owner closes it only on the waiting thread, so Abort touches no socket
// outside a wait.
//
// Threading: Abort and Aborted from any thread; Scope, Enter and Leave on the
// working thread.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

class QVSocket;

class SocketAbort {
 public:
  SocketAbort() = default;
  SocketAbort(const SocketAbort&) = delete;
  SocketAbort& operator=(const SocketAbort&) = delete;

  // Ends the waits in progress and every later one of the scopes that install this
  // handle. Safe from any thread, more than once.
  void Abort();
  bool Aborted() const { return m_Aborted.load(); }

  // Installs |abort| (may be null: none) as the calling thread's handle until the
  // scope ends, when the former one comes back.
  class Scope {
   public:
    explicit Scope(SocketAbort* abort);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SocketAbort* const m_Previous;
  };

  // The calling thread's handle; null outside every scope.
  static SocketAbort* Current();

  // The socket layer's side, around one wait on |socket| on the working thread:
  // Enter registers it (false, and nothing registered, once aborted: do not wait);
  // Leave forgets it before the wait returns.
  bool Enter(QVSocket* socket);
  void Leave(QVSocket* socket);

 private:
  std::mutex m_Mutex;
  std::atomic<bool> m_Aborted{false};
  std::vector<QVSocket*> m_Waiting;  // guarded by m_Mutex
};
