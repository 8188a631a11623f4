// A clock for the LAN keep-alive that moves only when the test says so, and the
// step that moves it and runs the hub's due timers on the hub's event thread.
//
// Threading: the clock is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/QVSystemTick.h"

class QVLanStreamHub;

namespace lantest {

class LanTestClock : public QVSystemTick {
 public:
  explicit LanTestClock(uint64_t startMs = 100000) : m_Now(startMs) {}
  bool Init() override { return true; }
  uint64_t NowMs() override { return m_Now.load(); }
  uint64_t RawTicks() override { return m_Now.load(); }
  uint64_t TicksPerSecond() override { return 1000; }
  void SleepMs(uint32_t ms) override { Advance(ms); }
  void Advance(uint64_t ms) { m_Now += ms; }

 private:
  std::atomic<uint64_t> m_Now;
};

// Moves |clock| on by |ms|, then runs the due timers of |hub|'s event thread and
// waits for them to have run. False when the thread does not run or did not get
// to it within the kit's long wait.
bool AdvanceHubClock(LanTestClock* clock, QVLanStreamHub* hub, uint64_t ms);

// Runs |task| on |hub|'s event thread and waits for it (the kit's long wait).
// False when the thread does not run or did not get to it in time.
bool OnHubEventThread(QVLanStreamHub* hub, const std::function<void()>& task);

}  // namespace lantest
