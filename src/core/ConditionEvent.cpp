#include "core/ConditionEvent.h"

#include <chrono>

#include "base/Logging.h"

namespace {
// Woken waiters only need the lock back to leave; this bounds a stuck one.
constexpr std::chrono::seconds kLeaveBound{5};
}  // namespace

ConditionEvent::~ConditionEvent() {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  wakeups_ = 0;
  cond_.notify_all();
  if (!cond_.wait_for(lock, kLeaveBound, [this] { return waiters_ == 0; })) {
    LOG(LS_ERROR) << "ConditionEvent destroyed with " << waiters_ << " waiters inside Wait";
  }
}

void ConditionEvent::Signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || wakeups_ >= waiters_) return;
  // Every waiter waits for the same thing, so any one of them may take it; the
  // destructor, the only other user of the condition, waits only once closed.
  ++wakeups_;
  cond_.notify_one();
}

bool ConditionEvent::Wait(uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  ++waiters_;
  const bool woken = cond_.wait_until(lock, deadline, [this] { return closed_ || wakeups_ > 0; });
  --waiters_;
  bool open = !closed_;
  if (woken && open) --wakeups_;
  if (closed_ && waiters_ == 0) cond_.notify_all();  // the destructor may be waiting
  return open;
}

void ConditionEvent::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  closed_ = true;
  wakeups_ = 0;
  cond_.notify_all();
}

bool ConditionEvent::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

int ConditionEvent::Waiters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_;
}
