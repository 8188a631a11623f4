// A timer service: a handler is called on the scheduler's thread after a delay and
// then again after whatever interval it returns, until it returns 0 (or a negative
// number) or its timer is cancelled.
//
// Two modes. Given a thread (Init(thread)), the scheduler runs its timers only when
// that thread's loop calls ProcessDue; the loop does, in turn: ms = ProcessDue();
// wait for a message at most ms (without limit for -1), dispatching what arrives.
// Schedule posts an empty message to this scheduler on that thread, so a new timer
// ends the loop's wait; the message is ignored. With Init(nullptr) the scheduler owns
// a thread whose socket server is a QVSocketManager and runs its own loop there
// between Start and Stop.
//
// Time: due times are the clock's milliseconds kept in 32 bits and compared by their
// signed difference, so the 32-bit wrap does no harm while compared times lie less
// than 2^31 ms apart. Init takes the process clock (GetClockFacility) unless it is
// given one.
//
// Records: each timer has a record that goes to a free list when the timer ends and
// is reused by a later Schedule under a new id. The record remembers the id it serves,
// so a Cancel of an old id never touches the timer that reuses its record.
//
// Threading: Schedule, Cancel and CancelAll are safe from any thread and from inside
// a handler (a handler may cancel its own timer). ProcessDue and Run belong to the
// scheduler's thread. Cancel and CancelAll mark the timer dead at once (it is not
// called again), then, when its handler is running on another thread, wait until
// that call returns, without a time limit: returning earlier would let the caller
// free a handler that is still running. A long wait is logged every few seconds; a
// handler must therefore not wait for a thread that may be cancelling its timer.
// Init, Start and Stop are called by the owner, one at a time; Stop may also come
// from a handler (it then only ends the loop, see Stop).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "base/CriticalSection.h"
#include "base/MessageHandler.h"
#include "base/Runnable.h"
#include "base/Thread.h"
#include "base/ThreadChecker.h"

class QVScheduleEventHandler;
class QVSystemTick;

class QVScheduler : public talk_base::Runnable, public talk_base::MessageHandler {
 public:
  QVScheduler();
  // Stops and deletes the own thread (with its socket manager), then frees every
  // timer record. Handlers are not called. Never from a handler of this scheduler.
  ~QVScheduler() override;
  QVScheduler(const QVScheduler&) = delete;
  QVScheduler& operator=(const QVScheduler&) = delete;

  // The own thread's loop (own mode only).
  void Run(talk_base::Thread* thread) override;

  // With a thread, the scheduler runs on it (not owned); with null it makes its own
  // thread with a new QVSocketManager as its socket server. |clock| (not owned) is
  // the time source; null takes GetClockFacility(). False when there is no clock:
  // the scheduler then runs no timers. Call once, before Start and Schedule.
  virtual bool Init(talk_base::Thread* thread, QVSystemTick* clock = nullptr);
  // False when already started, or when the own thread does not start (the flag is
  // cleared again). Without an own thread it only sets the started flag. A loop
  // that a handler's Stop ended is joined first.
  virtual bool Start();
  // Clears the started flag and, with an own thread, stops it (quit, then join;
  // returns once a handler in progress has returned and the loop has left). Called
  // from a handler on the own thread it only ends the loop: the thread stays the
  // scheduler's (it is not left to delete itself), and the next Start, Stop from
  // another thread or the destructor joins it.
  virtual void Stop();
  // A new timer: |handler| (not owned) is called about |delay| ms from now with
  // (|delay|, |data|). A negative delay counts as 0. Returns the timer's id (> 0).
  virtual int Schedule(int delay, QVScheduleEventHandler* handler, void* data);
  // True when this call cancelled a live timer; false for an unknown, cancelled or
  // ended id. Returns after a running handler of that timer has returned.
  virtual bool Cancel(int id);
  // Cancels every timer of |handler|; returns after a running handler of those
  // timers has returned. Afterwards |handler| is not called again and may be freed.
  virtual void CancelAll(QVScheduleEventHandler* handler);
  // Runs the due timers. Returns the milliseconds until the next timer is due (less
  // the time this pass took, never below 0), or -1 when no timer is pending.
  virtual int ProcessDue();

  // Ignores every message: the arrival of Schedule's message is all that matters.
  void OnMessage(talk_base::Message* msg) override;

  // The thread the timers run on (given or own); null before Init.
  talk_base::Thread* thread() const { return thread_; }

 private:
  struct TimerRecord;

  uint32_t Now32() const;
  // Quits and joins the own thread when it has run (not from the thread itself).
  void JoinOwnThread();
  // Takes the pending stack and merges it into the due list (scheduler's thread).
  void MergePending();
  // Puts |rec| after every due record whose due time is not later than its own.
  void InsertDue(TimerRecord* rec);
  // Sets |rec|'s cancelled flag if it still serves |id|; true when it was live.
  static bool CancelRecord(TimerRecord* rec, int id);
  static void DeleteChain(TimerRecord* head);

  talk_base::Thread* thread_ = nullptr;
  int next_id_ = 1;  // guarded by pending_lock_
  struct IdEntry {
    TimerRecord* record;
    // Kept here so CancelAll matches handlers without taking record locks.
    QVScheduleEventHandler* handler;
  };
  std::map<int, IdEntry> ids_;  // guarded by ids_lock_
  talk_base::CriticalSection ids_lock_;
  talk_base::CriticalSection pending_lock_;
  TimerRecord* pending_ = nullptr;    // guarded by pending_lock_; last in, first out
  TimerRecord* free_ = nullptr;       // guarded by pending_lock_; last in, first out
  std::atomic<bool> started_{false};
  bool owns_thread_ = false;
  TimerRecord* due_ = nullptr;        // scheduler's thread only; ordered by due time
  QVSystemTick* clock_ = nullptr;
  // The OS thread that runs ProcessDue; claimed by the first pass.
  talk_base::ThreadChecker due_checker_{false};
};
