/*
 * Keeps a count of signals under one mutex and lets a caller take them with or without waiting.
 * Wait is built on TryWait, so a signal is tested and taken under one lock and cannot go to two
 * waiters.
 */
#include "ui/CountingSemaphore.h"

#include <algorithm>
#include <chrono>

#include "core/RunLoopWaitUntil.h"

namespace qvui {

void CountingSemaphore::Signal() {
  std::lock_guard<std::mutex> lock(m_Lock);
  ++m_Count;
}

bool CountingSemaphore::TryWait() {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_Count <= 0) return false;
  --m_Count;
  return true;
}

void CountingSemaphore::Reset() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Count = 0;
}

int CountingSemaphore::Count() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Count;
}

bool CountingSemaphore::Wait(double boundSeconds) {
  using Clock = std::chrono::steady_clock;
  if (TryWait()) return true;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(boundSeconds));
  RunLoopWaitSeries waits;
  for (;;) {
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // A bound of 2.5 seconds gives slices of 1, 1 and 0.5 at most, since the time left caps the
    // last one.
    if (waits.Wait(false, [this] { return TryWait(); }, std::min(kWaitSliceSeconds, left))) return true;
    // The program is ending: not waited out.
    if (waits.Cut()) return false;
  }
}

}  // namespace qvui
