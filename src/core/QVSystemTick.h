// The system's millisecond clock with a sleep. The process shares one instance,
// fetched with GetClockFacility (core/ClockFacility.h); tests give the scheduler a
// clock of their own through this interface.
//
// Threading: implementations are safe from any thread once Init has run.
#pragma once

#include <cstdint>

class QVSystemTick {
 public:
  virtual ~QVSystemTick() = default;

  // Records the start of the clock; true when it is usable.
  virtual bool Init() = 0;
  // Milliseconds since Init, monotonic.
  virtual uint64_t NowMs() = 0;
  // The raw tick counter (not relative to Init).
  virtual uint64_t RawTicks() = 0;
  virtual uint64_t TicksPerSecond() = 0;
  // Sleeps |ms| milliseconds; returns when the time has passed (or the sleep failed).
  virtual void SleepMs(uint32_t ms) = 0;
};
