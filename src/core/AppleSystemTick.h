// The process clock behind facility id 27 ("QV_SYSUtils_Tick_Apple"). On this
// platform the high-resolution source is CLOCK_MONOTONIC, counted in nanoseconds
// (time base 1/1); the time of day is the fallback when that clock cannot be read.
//
// Threading: Init runs once before the object is shared (the factory does it);
// every other call is safe from any thread.
#pragma once

#include <cstdint>

#include "core/QVSystemTick.h"

class AppleSystemTick : public QVSystemTick {
 public:
  AppleSystemTick() = default;

  // Always true.
  bool Init() override;
  uint64_t NowMs() override;
  uint64_t RawTicks() override;
  uint64_t TicksPerSecond() override;
  // Sleeps again for the remainder when a signal interrupts it.
  void SleepMs(uint32_t ms) override;

 private:
  bool high_resolution_ = false;
  uint64_t start_ticks_ = 0;
  // Turns ticks into nanoseconds: ticks * numer / denom.
  uint32_t numer_ = 1;
  uint32_t denom_ = 1;
  int64_t start_sec_ = 0;
  int64_t start_usec_ = 0;
};
