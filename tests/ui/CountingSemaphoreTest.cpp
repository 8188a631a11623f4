#include "ui/CountingSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/GuiThread.h"
#include "ui/QtTestApp.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingSemaphoreTest : public uitest::QtTestApp {
 protected:
  qvui::CountingSemaphore semaphore_;
};

// A wait keeps the GUI loop turning: work posted to the main thread runs during
// it, and a signal given by that work ends it.
TEST_F(CountingSemaphoreTest, SignalFromMainQueueEndsTheWait) {
  bool ran = false;
  ASSERT_TRUE(GuiThread::Post([&] {
    ran = true;
    semaphore_.Signal();
  }));
  EXPECT_TRUE(semaphore_.Wait(uitest::kWaitSeconds));
  EXPECT_TRUE(ran);
  EXPECT_EQ(semaphore_.Count(), 0);
}

// The thread starts only once the wait runs (from a task the wait's loop runs), and
// its signal gives the loop no event: the wait still sees it well before the bound.
TEST_F(CountingSemaphoreTest, SignalFromAnotherThreadEndsTheWait) {
  std::thread other;
  ASSERT_TRUE(GuiThread::Post([&] { other = std::thread([this] { semaphore_.Signal(); }); }));
  EXPECT_TRUE(semaphore_.Wait(uitest::kWaitSeconds));
  other.join();
  EXPECT_EQ(semaphore_.Count(), 0);
}

// Without a signal the wait ends at its bound, takes nothing, and a signal that
// comes later ends exactly one following wait.
TEST_F(CountingSemaphoreTest, BoundEndsTheWaitAndALateSignalEndsOnlyTheNext) {
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(semaphore_.Wait(0.2));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  semaphore_.Signal();  // the late answer
  EXPECT_TRUE(semaphore_.Wait(uitest::kWaitSeconds));
  EXPECT_FALSE(semaphore_.Wait(0.1));
}

// A road resets before its request: a late answer to the previous one is dropped.
TEST_F(CountingSemaphoreTest, ResetDropsCountedSignals) {
  semaphore_.Signal();
  semaphore_.Signal();
  EXPECT_EQ(semaphore_.Count(), 2);
  semaphore_.Reset();
  EXPECT_FALSE(semaphore_.Wait(0.1));
}

TEST_F(CountingSemaphoreTest, SignalsAreCounted) {
  semaphore_.Signal();
  semaphore_.Signal();
  EXPECT_TRUE(semaphore_.Wait(0));
  EXPECT_TRUE(semaphore_.Wait(0));
  EXPECT_FALSE(semaphore_.TryWait());
}

}  // namespace
