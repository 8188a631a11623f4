// Keeps the "ErrorCode" of the first event of a job issued to a player (-1000
// when the event carries none), for a test or a bench that waits for the answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/Map.h"
#include "services/QVJobEventHandler.h"

namespace qvtest {

class FirstJobEvent : public QVJobEventHandler {
 public:
  void OnJobEvent(const std::string&, Map& args, Map&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!code_.has_value()) code_ = args.count("ErrorCode") ? args["ErrorCode"].ToInt32() : -1000;
    changed_.notify_all();
  }

  // False when no event came within |ms|.
  bool Wait(int32_t* code, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return code_.has_value(); })) {
      return false;
    }
    *code = *code_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int32_t> code_;
};

}  // namespace qvtest
