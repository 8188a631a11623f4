// The receiver of a scheduler timer's calls.
#pragma once

class QVScheduleEventHandler {
 public:
  virtual ~QVScheduleEventHandler() = default;

  // Called on the scheduler's thread when the timer is due, with the delay that
  // Schedule was given and the caller's data. Returns the milliseconds until the
  // next call, or 0 to end the timer; a negative answer also ends it (logged).
  // May call Schedule, Cancel (its own timer too) and CancelAll of its scheduler.
  virtual int OnSchedule(int interval, void* data) = 0;
};
