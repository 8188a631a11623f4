/*
 * Polls a condition until it holds or time runs out.
 */
#include "support/kit/KitTime.h"

#include <thread>

namespace qvtest {

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  Stopwatch watch;
  while (!done()) {
    // Checks once more, as the condition may have come true since the loop test.
    if (watch.ElapsedMs() >= timeout_ms) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qvtest
