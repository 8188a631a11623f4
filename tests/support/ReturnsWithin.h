// A call that a test expects to return within a bound, run so that a call that
// does not return fails the test instead of hanging it into CTest's time-out.
//
// ReturnsWithin runs |call| on a thread of its own and waits for it at most |ms|.
// True when it returned in time. Otherwise |wake| runs (it ends whatever the call
// waits for: close the stream it reads, stop the object it waits on, release the
// stall a test set up), the call gets another |ms| to return and is joined, and the
// answer is false: the test fails where it checks and goes on to its end. A call
// that not even |wake| ends fails the test at the caller and ends the process, as
// BoundedCall does: it may still use the test's objects, so it can be neither left
// running nor joined.
//
// Threading: the test's thread calls it; |call| runs on a thread of its own,
// |wake| on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "support/CallSite.h"

namespace qvtest {

inline bool ReturnsWithin(int ms, std::function<void()> call, std::function<void()> wake = {},
                          CallSite where = CallSite::Here()) {
  struct State {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  std::thread thread([state, call = std::move(call)] {
    call();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->returned.notify_all();
  });
  auto waitForReturn = [&] {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->returned.wait_for(lock, std::chrono::milliseconds(ms),
                                    [&] { return state->done; });
  };
  const bool inTime = waitForReturn();
  if (!inTime) {
    if (wake) wake();
    if (!waitForReturn()) {
      ADD_FAILURE_AT(where.file, where.line)
          << "the call did not return within " << ms << " ms, nor once woken; ending the test run";
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  thread.join();
  return inTime;
}

}  // namespace qvtest
