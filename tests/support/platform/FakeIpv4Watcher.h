// An Ipv4Watcher the test drives: Watch records the service and the callback,
// Report calls the callback (from the test's thread, as the watcher's thread would).
//
// Threading: every call is safe from any thread; Report after Unwatch does nothing.
#pragma once

#include <mutex>
#include <string>

#include "platform/Ipv4Watcher.h"

class FakeIpv4Watcher final : public Ipv4Watcher {
 public:
  explicit FakeIpv4Watcher(bool watchResult = true) : watchResult_(watchResult) {}

  bool Watch(const std::string& serviceId, Callback onChange) override;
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
