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

int64_t TimeMicros() { return MonotonicNanos() / kNumNanosecsPerMicrosec; }

}  // namespace talk_base
