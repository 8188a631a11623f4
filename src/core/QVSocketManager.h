// The system's socket server: waits on its registered dispatchers (QVAsyncSocket,
// pipe dispatchers, the signal dispatcher) with poll and tells each ready one what
// happened. A talk_base::Thread that owns one (MessageQueue::set_socketserver) waits
// for its messages and its sockets here. On top of the library's interface it offers
// a wait that ends at the first pass with nothing ready (WaitOrTimeout), a hold-on
// wait that serves only a chosen set of sockets until StopHoldOn (HoldOnSockets), and
// the dispatch of POSIX signals to handlers on the waiting thread (InstallSignal).
//
// Readiness of a dispatcher after a poll pass:
// - readable: accept when requested, else close when the descriptor has a pending
//   error or IsDescriptorClosed, else read;
// - writable: when connect is requested, connect without a pending error, else close;
//   otherwise write;
// - an invalid descriptor: close with EBADF.
// OnPreEvent, then OnEvent(events, pending error) are called with the list lock held.
//
// Ownership: registered dispatchers are not owned; every one (sockets included) must
// be removed or deleted before the manager. The manager owns its wake-up signaler,
// the signal dispatcher and, during HoldOnSockets, the hold-on signaler.
//
// Threading: one thread waits on a manager at a time (Wait, WaitOrTimeout,
// HoldOnSockets); dispatchers are served on that thread. Add, Remove, WakeUp and
// StopHoldOn are safe from any thread (Remove from another thread blocks until a
// pass in progress has finished serving, so do not call it holding a lock that the
// handlers take). Add never waits for a pass in progress: while the list is held it
// hands the dispatcher to the waiting thread, which registers it before its next
// poll. A dispatcher added from another thread during a wait is polled from the next
// pass on without ending the wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/CriticalSection.h"
#include "base/DispatcherRegistry.h"
#include "base/SocketServer.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocket.h"

namespace talk_base {
class AsyncSocket;
class Dispatcher;
}  // namespace talk_base

class QVEventDispatcher;
class QVHoldOnSignaler;
class QVPosixSignalDispatcher;
class QVSignaler;

class QVSocketManager : public talk_base::SocketServer {
 public:
  // A POSIX signal handler (SIG_DFL and SIG_IGN select those dispositions).
  using SignalHandler = void (*)(int);

  QVSocketManager();
  ~QVSocketManager() override;
  QVSocketManager(const QVSocketManager&) = delete;
  QVSocketManager& operator=(const QVSocketManager&) = delete;

  // A new QVSocket of this manager (blocking descriptor, not registered), owned by
  // the caller; null when no descriptor could be opened.
  QVSocket* CreateSocket(int type) override;
  // A new QVAsyncSocket of this manager, registered and non-blocking, owned by the
  // caller (delete it before the manager); null when no descriptor could be opened.
  QVAsyncSocket* CreateAsyncSocket(int type) override;
  // Does nothing: the manager does not need its queue.
  void SetMessageQueue(talk_base::MessageQueue* queue) override;

  // Waits up to |cms| milliseconds (-1: no limit) on the monotonic clock, serving the
  // dispatchers when |process_io| (otherwise only the wake-up signaler is watched).
  // Returns true after the pass in which WakeUp was seen, after a pass with nothing
  // ready, or when the time is up; false on a failure of poll other than EINTR.
  bool Wait(int cms, bool process_io) override;
  // Ends a wait in progress after its pass; with none in progress the next wait ends
  // after its first pass. Several wake-ups count once.
  void WakeUp() override;
  // Ends the HoldOnSockets in progress. With none in progress the stop is latched
  // and makes the next HoldOnSockets (and only it) return 1 after its first pass.
  virtual void StopHoldOn();
  // Installs |handler| for |signum| (0-127 are dispatched; the handler runs on the
  // thread that waits on this manager, not in signal context). SIG_DFL and SIG_IGN
  // install that disposition and drop the number's handler. False when sigaction
  // fails.
  virtual bool InstallSignal(int signum, SignalHandler handler);

  // Registers |dispatcher| (once; a second Add does nothing). Returns at once also
  // while a handler runs on the waiting thread: the dispatcher is then registered
  // by that thread before its next poll (Remove and IsRegistered see it at once).
  void Add(talk_base::Dispatcher* dispatcher);
  // Unregisters |dispatcher|; an unknown one is left alone. A removed dispatcher is
  // not served again, even later in the same pass.
  void Remove(talk_base::Dispatcher* dispatcher);

  // As Wait, with the results 0 (a pass with nothing ready: the time is up),
  // 1 (woken by WakeUp) and -1 (poll failed).
  int WaitOrTimeout(int cms, bool process_io);

  // Serves only |sockets| (each a QVAsyncSocket of this manager; other entries are
  // skipped) in passes of at most one second until StopHoldOn. A held socket that is
  // closed, deleted or moved to another manager meanwhile is no longer served.
  // Returns 1 after StopHoldOn, -1 when poll failed.
  int HoldOnSockets(talk_base::AsyncSocket** sockets, int count);

  // Whether |dispatcher| is registered (for tests and diagnostics).
  bool IsRegistered(talk_base::Dispatcher* dispatcher);

 private:
  struct Polled {
    talk_base::Dispatcher* dispatcher;
    uint64_t key;
  };

  // One wait loop shared by Wait and WaitOrTimeout; results as WaitOrTimeout.
  int WaitLoop(int cms, bool process_io);
  // Registers the dispatchers that Add handed over while the list was held; with
  // crit_ held, before any use of registry_.
  void TakeHandedOverLocked();

  QVPosixSignalDispatcher* signal_dispatcher_ = nullptr;  // guarded by signal_mutex_
  std::mutex signal_mutex_;

  talk_base::CriticalSection crit_;
  talk_base::DispatcherRegistry registry_;  // guarded by crit_
  // Added while another thread held crit_ (a pass serving its handlers, which may
  // run long): registered by the next holder of crit_. Taken only inside crit_ or
  // alone, never the other way round.
  std::mutex handed_over_mutex_;
  std::vector<talk_base::Dispatcher*> handed_over_;  // guarded by handed_over_mutex_

  QVSignaler* wakeup_signaler_ = nullptr;
  // Makes a wait in progress poll a dispatcher added from another thread.
  QVEventDispatcher* rebuild_signaler_ = nullptr;

  std::mutex hold_on_mutex_;
  QVHoldOnSignaler* hold_on_signaler_ = nullptr;  // guarded by hold_on_mutex_
  bool hold_on_stop_latched_ = false;             // guarded by hold_on_mutex_

  // The thread inside a wait; none when no wait is in progress.
  std::atomic<std::thread::id> waiter_{};
  // The wait goes on while set; written on the waiting thread only.
  std::atomic<bool> fWait_{false};
};

// The process-wide manager, created on first use (safe from concurrent first use);
// never deleted.
QVSocketManager* DefaultSocketManager();
