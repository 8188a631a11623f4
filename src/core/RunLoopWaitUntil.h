// A wait that keeps the calling thread's run loop delivering its events: the
// windows and flows wait, one second at a time, for a condition that those events
// make true (a reply handled, an address assigned).
//
// The run loop is pumped through a hook, one per OS thread: the application or
// platform layer installs the GUI loop's pump on the main thread; a thread without
// a hook pumps its talk_base message queue (when the thread's current
// talk_base::Thread is its own) or, with no such queue, only sleeps the slice.
//
// Threading: everything acts on the calling OS thread only.
#pragma once

#include <cstdint>
#include <functional>

// Runs the calling thread's loop: delivers pending events, waiting at most |ms|
// milliseconds for one (0: only what is pending), and may return early, after an
// event or for no reason. Must not throw.
using RunLoopHook = std::function<void(int ms)>;

// The longest the loop runs between two checks of the condition, so that a
// condition made true by another thread without an event is seen within it.
inline constexpr int kRunLoopSliceMs = 50;

// Installs |hook| for the calling OS thread; an empty hook restores the default.
void SetRunLoopHook(RunLoopHook hook);

// Checks |predicate| and, while it is false, runs the loop in slices of at most
// kRunLoopSliceMs until it holds or |timeout_seconds| have passed; checks once more
// when the time is up. Returns the predicate's last result. With |polling| the
// slices do not wait for events (the thread spins until the time-out). The
// predicate runs on the calling thread; events dispatched by the loop run there too.
bool RunLoopWaitUntil(bool polling, const std::function<bool()>& predicate,
                      double timeout_seconds);

// The program's Exit on the calling thread (the GUI thread), for good: every wait
// of that thread running now ends at its next check (within a slice), as if its
// time were up; every wait it begins from now on (the Exit's own stop and log-out)
// lasts at most |boundMs|. Waits of other threads are not touched. A second call
// changes nothing.
void BeginRunLoopExit(int boundMs);
// True once BeginRunLoopExit ran for the calling thread: loops that wait slice by
// slice end with it.
bool RunLoopExitBegun();
// Undoes BeginRunLoopExit for the calling thread: the exit's owner went (the
// application's delegate, as the program ends), or a test goes on.
void EndRunLoopExit();

// A loop of waits on the calling thread (a wait in slices up to an overall bound,
// a count of tries, tries with pauses between them). The Exit ends each wait that
// is open, but a loop would begin the next one; a series ends the whole loop:
// once the Exit has begun after the series did, every later Wait returns its
// condition at once without running the loop, and Cut() is true, so that the loop
// leaves at its next check. A series begun during the Exit is the Exit's own: all
// its waits together last at most the Exit's bound.
//
// Threading: made, used and destroyed on one OS thread.
class RunLoopWaitSeries {
 public:
  RunLoopWaitSeries();
  RunLoopWaitSeries(const RunLoopWaitSeries&) = delete;
  RunLoopWaitSeries& operator=(const RunLoopWaitSeries&) = delete;

  // RunLoopWaitUntil for one wait of the loop; false at once (after one check of
  // |predicate|) once Cut().
  bool Wait(bool polling, const std::function<bool()>& predicate, double timeout_seconds);
  // True once the loop is to end for the Exit: the Exit began after the series
  // did, or the Exit's bound of a series begun during it is spent.
  bool Cut() const;

 private:
  uint64_t m_BegunUnder;
  // A series begun during the Exit: when its bound is spent (monotonic ms).
  int64_t m_ExitDeadlineMs = 0;
};
