// Monotonic time. All clocks here count from an arbitrary start (CLOCK_MONOTONIC)
// and never jump with the wall clock.
//
// Time() is the library's 32-bit millisecond clock: it wraps about every 49.7
// days, so its values are compared only through TimeDiff/TimeIsLater, which are
// correct while the two instants are less than 2^31 ms (about 24.8 days) apart.
//
// Threading: every function is safe from any thread.
#pragma once

#include <cstdint>

namespace talk_base {

inline constexpr int64_t kNumMillisecsPerSec = 1000;
inline constexpr int64_t kNumMicrosecsPerMillisec = 1000;
inline constexpr int64_t kNumMicrosecsPerSec = 1000000;
inline constexpr int64_t kNumNanosecsPerMicrosec = 1000;

// Milliseconds, 32 bits, wrapping.
uint32_t Time();
// Milliseconds and microseconds, 64 bits (no wrap within any realistic uptime).
// Both truncate: TimeMillis() names the millisecond that is running.
int64_t TimeMillis();
int64_t TimeMicros();

// The deadline |elapsed| milliseconds from now on the TimeMillis() scale: the
// first value of TimeMillis() by which at least |elapsed| ms have really passed.
// Now is rounded up, so a wait that ends when TimeMillis() reaches it (or after
// sleeping the difference) never ends early; it may end up to 1 ms late. A
// deadline of 0 ms or less has passed already.
int64_t TimeMillisAfter(int64_t elapsed);

// later - earlier in milliseconds, negative when |later| is in fact earlier.
inline int32_t TimeDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}
inline int64_t TimeDiff(int64_t later, int64_t earlier) { return later - earlier; }

// Whether |later| comes strictly after |earlier| on the wrapping clock.
inline bool TimeIsLater(uint32_t earlier, uint32_t later) { return TimeDiff(later, earlier) > 0; }

// TimeMillisAfter on the wrapping clock: a deadline that never comes early.
inline uint32_t TimeAfter(int32_t elapsed) {
  return static_cast<uint32_t>(TimeMillisAfter(elapsed));
}
// Milliseconds since |earlier| and until |later|, on the wrapping clock.
inline int32_t TimeSince(uint32_t earlier) { return TimeDiff(Time(), earlier); }
inline int32_t TimeUntil(uint32_t later) { return TimeDiff(later, Time()); }

}  // namespace talk_base
