// An Ipv4Watcher the test drives: Watch records the service and the callback
// (WatchInterface the interface as "if:<name>"),
// Report calls the callback (from the test's thread, as the watcher's thread would).
//
// Threading: every call is safe from any thread; Report after Unwatch does nothing.
#pragma once

#include <mutex>
#include <utility>
#include <string>

#include "platform/Ipv4Watcher.h"

class FakeIpv4Watcher final : public Ipv4Watcher {
 public:
  explicit FakeIpv4Watcher(bool watchResult = true) : watchResult_(watchResult) {}

  bool Watch(const std::string& serviceId, Callback onChange) override;
  // Recorded as the watched service "if:<interfaceName>".
  bool WatchInterface(const std::string& interfaceName, Callback onChange) override;
  void Unwatch() override;

  // Calls the callback, if a watch runs; false when none does.
  bool Report(const std::string& address, const std::string& netmask);
  std::string WatchedService() const;
  int WatchCalls() const;

 private:
  const bool watchResult_;
  mutable std::mutex mutex_;
  std::string service_;
  Callback callback_;
  int watchCalls_ = 0;
};

inline bool FakeIpv4Watcher::Watch(const std::string& serviceId, Callback onChange) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++watchCalls_;
  if (!watchResult_) return false;
  service_ = serviceId;
  callback_ = std::move(onChange);
  return true;
}

inline bool FakeIpv4Watcher::WatchInterface(const std::string& interfaceName, Callback onChange) {
  return Watch("if:" + interfaceName, std::move(onChange));
}

inline void FakeIpv4Watcher::Unwatch() {
  std::lock_guard<std::mutex> lock(mutex_);
  service_.clear();
  callback_ = nullptr;
}

inline bool FakeIpv4Watcher::Report(const std::string& address, const std::string& netmask) {
  // Held while the callback runs: Unwatch waits for a callback in progress.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!callback_) return false;
  callback_(address, netmask);
  return true;
}

inline std::string FakeIpv4Watcher::WatchedService() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return service_;
}

inline int FakeIpv4Watcher::WatchCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watchCalls_;
}
