#include "base/Event.h"

#include <chrono>

namespace talk_base {

Event::Event(bool manual_reset, bool initially_signaled)
    : manual_reset_(manual_reset), signaled_(initially_signaled) {}

void Event::Set() {
  // Notified under the lock: a waiter that returns may destroy the event at once
  // (events on a waiting poster's stack), so Set must be done with it by then.
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  // A manual event releases every waiter; an auto event only needs one.
  if (manual_reset_) {
    cond_.notify_all();
  } else {
    cond_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool Event::Wait(int cms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (cms == kForever) {
    cond_.wait(lock, [this] { return signaled_; });
  } else {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(cms < 0 ? 0 : cms);
    if (!cond_.wait_until(lock, deadline, [this] { return signaled_; })) return false;
  }
  if (!manual_reset_) signaled_ = false;
  return true;
}

}  // namespace talk_base
