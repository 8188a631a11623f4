// A result one thread gives once and others read: the first Finish counts, later
// ones (a late answer after a wait gave up) are dropped.
#pragma once

#include <cstdint>
#include <mutex>

struct OneShotResult {
  explicit OneShotResult(int32_t initial = 0) : result(initial) {}

  // False when it had finished already.
  bool Finish(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return false;
    done = true;
    result = value;
    return true;
  }
  bool IsDone() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
  int32_t Result() {
    std::lock_guard<std::mutex> lock(mutex);
    return result;
  }

  std::mutex mutex;
  bool done = false;  // guarded by mutex
  int32_t result;     // guarded by mutex
};
