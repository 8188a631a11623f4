// The event thread of one LAN stream hub: it waits on the hub's event socket
// manager, so it dispatches the socket events of every operation-mode-1 stream of
// the hub (the message transporter's channel, or the command and data channels
// when no transporter carries them), runs the timers of its scheduler (the
// transporter's keep-alive) and the work posted to it. Each turn of its loop runs
// the due timers, then waits for the next message, socket event or timer.
//
// Ownership: owned by the hub. The socket manager is the hub's and must outlive
// the thread; the scheduler is the thread's own.
//
// Threading: Start, Stop, Invoke and Post from any thread; the scheduler's handlers
// and everything posted run on this thread.
#pragma once

#include <functional>

#include "base/MessageHandler.h"
#include "base/Thread.h"
#include "core/QVScheduler.h"

class QVSocketManager;
class QVSystemTick;

class TransporterThread : public talk_base::Thread, public talk_base::MessageHandler {
 public:
  // |manager|: the hub's event socket manager (not owned). |clock|: the timers'
  // clock (not owned; null: the process clock).
  TransporterThread(QVSocketManager* manager, QVSystemTick* clock);
  ~TransporterThread() override;

  // The timers that run on this thread; started with the thread.
  QVScheduler* scheduler() { return &m_Scheduler; }

  bool Start(talk_base::Runnable* runnable = nullptr) override;
  void Run() override;

  // Runs |task| on this thread: at once when called on it, else posted, waiting up
  // to |timeoutMs| for it to have run (negative: until it has run, logging every
  // few seconds; for teardown, which must not free what the task still uses).
  // True when it ran; false when the wait ended first or the thread does not run
  // (a posted task still runs later: its captures must stay valid).
  bool Invoke(std::function<void()> task, int timeoutMs);

  // Runs the timers that are due (for callers that moved the clock).
  void RunDueTimers();

  void OnMessage(talk_base::Message* msg) override;

 private:
  QVScheduler m_Scheduler;
  const bool m_bClockOk;
};
