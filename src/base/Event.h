// A flag that threads wait for: manual reset (stays set until Reset) or automatic
// reset (a successful Wait clears it, so one Set releases one waiter).
//
// Threading: every call is safe from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/Forever.h"

namespace talk_base {

class Event {
 public:
  Event(bool manual_reset, bool initially_signaled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();

  // Returns true as soon as the event is set (consuming it when auto-reset), false
  // when |cms| milliseconds pass first. kForever waits without limit: only Set ends
  // such a wait. The deadline is on the monotonic clock; 0 only tests the flag.
  bool Wait(int cms);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  const bool manual_reset_;
  bool signaled_;
};

}  // namespace talk_base
