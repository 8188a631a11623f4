// The first answer code a test or a bench waits for: FirstCode keeps the first one
// given, FirstJobEvent the "ErrorCode" of the first event of a job issued to a
// player (-1000 when the event carries none).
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

class FirstCode {
 public:
  // Keeps |code| unless one came before.
  void Give(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!code_.has_value()) code_ = code;
    changed_.notify_all();
  }

  // False when no code came within |ms|.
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

// The "ErrorCode" of |args|, -1000 without one.
inline int32_t ErrorCodeOf(Map& args) {
  return args.count("ErrorCode") ? args["ErrorCode"].ToInt32() : -1000;
}

class FirstJobEvent : public QVJobEventHandler {
 public:
  void OnJobEvent(const std::string&, Map& args, Map&) override { first_.Give(ErrorCodeOf(args)); }
  bool Wait(int32_t* code, int ms) { return first_.Wait(code, ms); }

 private:
  FirstCode first_;
};

}  // namespace qvtest
