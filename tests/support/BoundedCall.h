// A call run on a thread of its own that a test waits for with a deadline, in place
// of std::async: a future's destructor waits for its call without limit, so a call
// that hangs after a failed assertion turns into CTest's time-out. Here a deadline
// that passes fails the test where it waits and ends the process at once: the call
// may still use the test's objects, so it can be neither left running nor joined.
//
// Threading: the owner's thread uses the object; the call runs on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/CallSite.h"

namespace qvtest {

template <class R>
class BoundedCall {
 public:
  // The deadline of Get and of the destructor: the kit's "soon".
  static constexpr int kDeadlineMs = 10000;

  template <class F>
  explicit BoundedCall(F fn) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, fn = std::move(fn)]() mutable {
      R value = fn();
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->value.emplace(std::move(value));
      }
      state->returned.notify_all();
    });
  }
  BoundedCall(BoundedCall&&) noexcept = default;
  BoundedCall& operator=(BoundedCall&&) = delete;
  // Waits for the call (deadline kDeadlineMs) unless Get took it.
  ~BoundedCall() {
    if (thread_.joinable()) Finish(kDeadlineMs, CallSite::Here());
  }

  // Whether the call has returned, waiting at most |ms| for it; never ends the test.
  bool WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->returned.wait_for(lock, std::chrono::milliseconds(ms),
                                     [this] { return state_->value.has_value(); });
  }

  // The call's result, once; when the call has not returned within |ms| the test
  // fails here and the process ends.
  R Get(int ms = kDeadlineMs, CallSite where = CallSite::Here()) {
    Finish(ms, where);
    std::lock_guard<std::mutex> lock(state_->mutex);
    return std::move(*state_->value);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable returned;
    std::optional<R> value;
  };

  void Finish(int ms, const CallSite& where) {
    if (!WaitFor(ms)) {
      ADD_FAILURE_AT(where.file, where.line)
          << "the call did not return within " << ms << " ms; ending the test run";
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

template <class F>
BoundedCall(F) -> BoundedCall<std::invoke_result_t<F>>;

}  // namespace qvtest
