// A counting semaphore whose wait keeps the waiting thread's run loop turning, so
// the windows, timers and queued main-thread work stay live while a connection
// road waits for a signal from a flow, the Wi-Fi utility or a scan report.
//
// A signal given while nobody waits stays counted and ends the next wait at once;
// Reset drops such counted signals (a road resets before it makes a request, so a
// late answer to an earlier one cannot end the wait for the new one).
//
// Threading: Signal, TryWait, Reset and Count from any thread. Wait runs the
// calling thread's loop (RunLoopWaitUntil): the main thread, or a thread with a
// loop of its own.
#pragma once

#include <mutex>

namespace qvui {

class CountingSemaphore {
 public:
  // The longest one run-loop slice of Wait lasts before the count is tried again.
  static constexpr double kWaitSliceSeconds = 1.0;

  CountingSemaphore() = default;
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  void Signal();
  // Takes one signal when there is one.
  bool TryWait();
  // Drops every counted signal.
  void Reset();
  int Count() const;

  // Takes one signal: at once when one is counted, else runs the calling thread's
  // loop in slices of at most kWaitSliceSeconds, trying between them, for at most
  // |boundSeconds| (0 or less: only the first try). False when the bound passed
  // without a signal (none is taken then), or once the program's Exit began
  // (RunLoopExitBegun).
  bool Wait(double boundSeconds);

 private:
  mutable std::mutex m_Lock;
  int m_Count = 0;  // guarded by m_Lock
};

}  // namespace qvui
