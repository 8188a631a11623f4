// A wake-up event that can be closed for good. A sender blocked on a full buffer
// waits on it; the reader signals it when room appears, and whoever tears the
// connection down closes it so that no sender stays blocked.
//
// A signal wakes one thread that is waiting at that moment; a signal with nobody
// waiting is not remembered. Close wakes every waiter, and every later Wait returns
// false at once.
//
// Threading: every call is safe from any thread. The destructor closes the event
// and waits (bounded) until the woken waiters have left Wait; nobody may start a
// new Wait once destruction has begun.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ConditionEvent {
 public:
  ConditionEvent() = default;
  ~ConditionEvent();
  ConditionEvent(const ConditionEvent&) = delete;
  ConditionEvent& operator=(const ConditionEvent&) = delete;

  // Construction already initialises the event; kept for callers written to
  // initialise explicitly before first use. Does not reopen a closed event.
  void Init() {}

  // Wakes one waiter. Does nothing on a closed event or with nobody waiting.
  void Signal();

  // Blocks until a signal, Close, or |ms| milliseconds measured on the monotonic
  // clock from the call. True when a signal or the time-out ended the wait while the
  // event was open; false when the event is or becomes closed.
  bool Wait(uint32_t ms);

  // Closes the event for good and wakes every waiter. A second Close does nothing.
  void Close();

  bool IsClosed() const;
  // Threads inside Wait at this moment (for diagnostics and tests).
  int Waiters() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool closed_ = false;  // guarded by mutex_
  // Threads inside Wait, and signals granted to them but not yet taken.
  int waiters_ = 0;  // guarded by mutex_
  int wakeups_ = 0;  // guarded by mutex_
};
