/*
 * Hands out one process clock, made on first use with double-checked locking: once g_clock is set
 * a single atomic load answers, and the lock only serialises the making.
 */
#include "core/ClockFacility.h"

#include <atomic>

#include "base/CriticalSection.h"
#include "core/AppleSystemTickFactory.h"
#include "core/FacilityRegistry.h"

namespace {

std::atomic<QVSystemTick*> g_clock{nullptr};

talk_base::CriticalSection* ClockLock() {
  // Never destroyed: the clock may be asked for from static destructors.
  static auto* lock = new talk_base::CriticalSection();
  return lock;
}

}  // namespace

QVSystemTick* GetClockFacility() {
  QVSystemTick* clock = g_clock.load(std::memory_order_acquire);
  if (clock) return clock;
  talk_base::CritScope scope(ClockLock());
  // Looked at again because another thread may have stored the clock while this one waited for the
  // lock.
  clock = g_clock.load(std::memory_order_relaxed);
  if (!clock) {
    clock = static_cast<QVSystemTick*>(DefaultFacilityRegistry()->CreateFacility(AppleSystemTickFactory::kFacilityId));
    // Pairs with the acquire load, so a thread that sees the pointer also sees the finished clock.
    g_clock.store(clock, std::memory_order_release);
  }
  return clock;
}
