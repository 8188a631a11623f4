/*
 * Keeps one watched service and its callback under a mutex, and lets a test fire that callback by
 * hand.
 */
#include "support/platform/FakeIpv4Watcher.h"

#include <utility>

// Refused calls are counted too but leave an earlier watch in place; a successful one replaces it.
bool FakeIpv4Watcher::Watch(const std::string& serviceId, Callback onChange) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++watchCalls_;
  if (!watchResult_) return false;
  service_ = serviceId;
  callback_ = std::move(onChange);
  return true;
}

void FakeIpv4Watcher::Unwatch() {
  std::lock_guard<std::mutex> lock(mutex_);
  service_.clear();
  callback_ = nullptr;
}

bool FakeIpv4Watcher::Report(const std::string& address, const std::string& netmask) {
  // Held while the callback runs: Unwatch waits for a callback in progress.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!callback_) return false;
  // The callback must not call this watcher, whose mutex is already held.
  callback_(address, netmask);
  return true;
}

std::string FakeIpv4Watcher::WatchedService() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return service_;
}

int FakeIpv4Watcher::WatchCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watchCalls_;
}
