// A UsbWatcher the test drives: attached() answers a settable list; Add and Remove
// change that list and, while a watch runs, call its callbacks from the test's
// thread (as the watcher's thread would).
//
// Threading: every call is safe from any thread; the callbacks run with the
// watcher's mutex held, so stop() waits for a callback in progress.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/UsbWatcher.h"

namespace qvtest {

class FakeUsbWatcher final : public UsbWatcher {
 public:
  explicit FakeUsbWatcher(bool startResult = true) : startResult_(startResult) {}

  std::vector<UsbDeviceInfo> attached() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return attached_;
  }

  bool start(Callback onAdded, Callback onRemoved) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++startCalls_;
    onAdded_ = nullptr;
    onRemoved_ = nullptr;
    if (!startResult_) return false;
    onAdded_ = std::move(onAdded);
    onRemoved_ = std::move(onRemoved);
    return true;
  }

  void stop() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++stopCalls_;
    onAdded_ = nullptr;
    onRemoved_ = nullptr;
  }

  void SetAttached(std::vector<UsbDeviceInfo> devices) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    attached_ = std::move(devices);
  }

  // Plugs |device| in: listed, and reported when a watch runs (true then).
  bool Add(const UsbDeviceInfo& device) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    attached_.push_back(device);
    if (!onAdded_) return false;
    onAdded_(device);
    return true;
  }

  // Unplugs the first listed device with |device|'s ids: no longer listed, and
  // reported when a watch runs (true then).
  bool Remove(const UsbDeviceInfo& device) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = std::find_if(attached_.begin(), attached_.end(), [&](const UsbDeviceInfo& d) {
      return d.vid == device.vid && d.pid == device.pid;
    });
    if (it != attached_.end()) attached_.erase(it);
    if (!onRemoved_) return false;
    onRemoved_(device);
    return true;
  }

  bool watching() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<bool>(onAdded_);
  }
  int startCalls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return startCalls_;
  }
  int stopCalls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return stopCalls_;
  }

 private:
  const bool startResult_;
  // Recursive: a callback may read attached() (a real watcher allows that).
  mutable std::recursive_mutex mutex_;
  std::vector<UsbDeviceInfo> attached_;  // guarded by mutex_
  Callback onAdded_;                     // guarded by mutex_
  Callback onRemoved_;                   // guarded by mutex_
  int startCalls_ = 0;                   // guarded by mutex_
  int stopCalls_ = 0;                    // guarded by mutex_
};

}  // namespace qvtest
