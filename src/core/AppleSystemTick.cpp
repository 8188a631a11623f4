/*
 * Measures time elapsed since a start point that Init stores, so Init has to run before NowMs
 * means anything. Init also picks the source, and high_resolution_ then steers each reading to it:
 * monotonic nanoseconds, or the time of day in microseconds.
 */
#include "core/AppleSystemTick.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace {

bool ReadMonotonicNs(uint64_t* ns) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  return true;
}

}  // namespace

bool AppleSystemTick::Init() {
  uint64_t ns = 0;
  if (ReadMonotonicNs(&ns)) {
    high_resolution_ = true;
    numer_ = 1;
    denom_ = 1;
    start_ticks_ = ns;
  } else {
    high_resolution_ = false;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    start_sec_ = tv.tv_sec;
    start_usec_ = tv.tv_usec;
  }
  return true;
}

uint64_t AppleSystemTick::NowMs() {
  if (high_resolution_) {
    const uint64_t elapsed = RawTicks() - start_ticks_;
    // Scaled ticks are nanoseconds, and the division rounds down: 2999999 ns gives 2 ms.
    return elapsed * numer_ / denom_ / 1000000ull;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // The microsecond part may be negative: from 10 s 900000 us to 12 s 100000 us is 2000 - 800 =
  // 1200 ms.
  const int64_t ms = (tv.tv_sec - start_sec_) * 1000 + (tv.tv_usec - start_usec_) / 1000;
  return static_cast<uint64_t>(ms);
}

uint64_t AppleSystemTick::RawTicks() {
  if (high_resolution_) {
    uint64_t ns = 0;
    ReadMonotonicNs(&ns);
    return ns;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t AppleSystemTick::TicksPerSecond() {
  if (high_resolution_) return static_cast<uint64_t>(denom_) * 1000000000ull / numer_;
  return 1000000ull;
}

void AppleSystemTick::SleepMs(uint32_t ms) {
  // Split because nanosleep rejects a nanosecond field of a full second or more: 1500 ms becomes 1
  // s and 500000000 ns.
  timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}
