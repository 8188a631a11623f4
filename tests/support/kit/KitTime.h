// Timing helpers of the test kit: generous bounds for "soon" and a stopwatch on the
// monotonic clock. Bounds are loose on purpose: machines may be slow and run under
// sanitizers; tests assert lower bounds tightly and upper bounds loosely.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qvtest {

// Anything that should happen "soon" happens within this many milliseconds.
inline constexpr int kLongWaitMs = 10000;
// The same bound in whole seconds, for the stream calls' (seconds, microseconds) waits.
inline constexpr int kLongWaitSeconds = kLongWaitMs / 1000;

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  void Restart() { start_ = std::chrono::steady_clock::now(); }
  int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Re-checks |done| about every millisecond until it answers true (returns true) or
// |timeout_ms| pass (returns false). For state that no event announces; prefer
// waiting on an event where there is one.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kLongWaitMs);

}  // namespace qvtest
