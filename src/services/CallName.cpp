/*
 * Numbers calls from one atomic counter, folded into the positive int range.
 */
#include "services/CallName.h"

#include <atomic>
#include <cstdint>

int NextCallSerial() {
  static std::atomic<uint32_t> drawn{0};
  const uint32_t n = drawn.fetch_add(1, std::memory_order_relaxed);
  // A drawn 0x7FFFFFFE gives INT32_MAX, and the next draw gives 1.
  return static_cast<int>(n % 0x7FFFFFFFu) + 1;
}
