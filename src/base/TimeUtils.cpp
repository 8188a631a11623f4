#include "base/TimeUtils.h"

#include <time.h>

namespace talk_base {
namespace {

int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

uint32_t Time() { return static_cast<uint32_t>(TimeMillis()); }

int64_t TimeMillis() { return MonotonicNanos() / (kNumNanosecsPerMicrosec * kNumMicrosecsPerMillisec); }

int64_t TimeMillisAfter(int64_t elapsed) {
  // No wait at all is due now, not at the next millisecond.
  if (elapsed <= 0) return TimeMillis() + elapsed;
  constexpr int64_t kNanosPerMilli = kNumNanosecsPerMicrosec * kNumMicrosecsPerMillisec;
  return (MonotonicNanos() + kNanosPerMilli - 1) / kNanosPerMilli + elapsed;
}

int64_t TimeMicros() { return MonotonicNanos() / kNumNanosecsPerMicrosec; }

}  // namespace talk_base
