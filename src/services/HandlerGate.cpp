/*
 * Counts handler calls by thread id under one mutex: a call enters only while the gate is open,
 * and the last one to leave wakes a waiting Close and runs the stored idle function.
 */
#include "services/HandlerGate.h"

#include <algorithm>

bool HandlerGate::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool HandlerGate::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  in_flight_.push_back(std::this_thread::get_id());
  return true;
}

void HandlerGate::Leave() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(in_flight_.begin(), in_flight_.end(), std::this_thread::get_id());
    if (it != in_flight_.end()) in_flight_.erase(it);
    // Taken out under the lock so it runs once, then called unlocked so it may use the gate again.
    if (in_flight_.empty()) fn.swap(on_idle_);
  }
  idle_.notify_all();
  if (fn) fn();
}

bool HandlerGate::InsideLocked() const {
  return std::find(in_flight_.begin(), in_flight_.end(), std::this_thread::get_id()) !=
         in_flight_.end();
}

bool HandlerGate::Close(int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  open_ = false;
  if (in_flight_.empty()) return true;
  // The caller's own entry stays until it returns, so waiting would only use up the limit.
  if (InsideLocked()) return false;
  return idle_.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs),
                        [this] { return in_flight_.empty(); });
}

void HandlerGate::RunWhenIdle(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!in_flight_.empty()) {
      on_idle_ = std::move(fn);
      return;
    }
  }
  fn();
}
