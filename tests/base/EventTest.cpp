/*
 * Checks both event modes with zero, timed and unbounded waits: an auto-reset event lets one wait
 * through per set, a manual-reset one stays set until Reset. The constructor takes the manual flag
 * first, then the initial state. Tests with a second thread join it before the event leaves scope.
 */
#include "base/Event.h"

#include <gtest/gtest.h>

#include <thread>

#include "BaseTestUtil.h"

namespace talk_base {
namespace {

using test::kLongWaitMs;
using test::Stopwatch;

TEST(EventTest, TimedWaitWithoutSetReturnsFalseAfterTheTime) {
  for (bool manual : {false, true}) {
    Event event(manual, false);
    Stopwatch watch;
    EXPECT_FALSE(event.Wait(100));
    EXPECT_GE(watch.ElapsedMs(), 95);
    EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
    EXPECT_FALSE(event.Wait(0));
  }
}

TEST(EventTest, AutoResetReleasesOneWaitPerSet) {
  Event event(false, true);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  event.Set();  // Sets do not accumulate.
  EXPECT_TRUE(event.Wait(kLongWaitMs));
  EXPECT_FALSE(event.Wait(20));
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  Event event(true, false);
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(kForever));
  event.Reset();
  EXPECT_FALSE(event.Wait(10));
}

TEST(EventTest, SetFromAnotherThreadEndsAnUnboundedWait) {
  for (bool manual : {false, true}) {
    Event event(manual, false);
    Event started(false, false);
    std::thread setter([&] {
      started.Wait(kLongWaitMs);
      event.Set();
    });
    // The auto-reset event keeps this signal if the setter is not yet waiting, so neither thread
    // depends on the other's speed.
    started.Set();
    EXPECT_TRUE(event.Wait(kForever));
    setter.join();
  }
}

TEST(EventTest, ManualSetReleasesEveryWaiter) {
  Event event(true, false);
  std::atomic<int> released{0};
  // A waiter that arrives after Set still passes, since a manual event stays signalled.
  std::thread a([&] { released += event.Wait(kLongWaitMs) ? 1 : 0; });
  std::thread b([&] { released += event.Wait(kLongWaitMs) ? 1 : 0; });
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

}  // namespace
}  // namespace talk_base
