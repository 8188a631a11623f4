// A return handler for GUI commands and peer commands that records every return
// it gets (the name and the values), so a test can count answers per poster.
//
// Threading: calls from any thread; waits are bounded.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/Map.h"
#include "services/QVCommandHandler.h"
#include "support/kit/KitTime.h"

namespace qvtest {

class ReturnRecorder : public QVCommandHandler {
 public:
  struct Return {
    std::string name;
    Map values;
  };

  void OnCommand(const std::string& name, Map* arguments, Map*) override {
    // Notified under the lock: a waiter that has its answer may delete the recorder.
    std::lock_guard<std::mutex> lock(mutex_);
    returns_.push_back(Return{name, arguments != nullptr ? *arguments : Map()});
    changed_.notify_all();
  }

  std::vector<Return> Returns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return returns_;
  }
  bool WaitFor(size_t count, int ms = kLongWaitMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return returns_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Return> returns_;  // guarded by mutex_
};

}  // namespace qvtest
