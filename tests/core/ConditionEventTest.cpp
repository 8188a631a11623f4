#include "core/ConditionEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/BoundedCall.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Generous: machines may be slow and run under sanitizers.
constexpr auto kDeadline = std::chrono::seconds(20);
constexpr int kDeadlineMs = 20000;

using Waiter = qvtest::BoundedCall<bool>;

// Polls |done| until it holds or the deadline passes.
template <class Pred>
bool Eventually(Pred done) {
  const auto end = Clock::now() + kDeadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// A Wait on a thread of its own; a waiter that never returns fails the test at its
// deadline instead of hanging it.
Waiter WaitAsync(ConditionEvent* event, uint32_t ms) {
  return Waiter([event, ms] { return event->Wait(ms); });
}

TEST(ConditionEventTest, SignalWakesAWaiter) {
  ConditionEvent event;
  event.Init();
  auto waiter = WaitAsync(&event, 60000);
  ASSERT_TRUE(Eventually([&] { return event.Waiters() == 1; }));
  event.Signal();
  EXPECT_TRUE(waiter.Get(kDeadlineMs));
  EXPECT_EQ(event.Waiters(), 0);
}

TEST(ConditionEventTest, SignalWakesOneWaiterOnlyAndCloseWakesTheRest) {
  ConditionEvent event;
  std::vector<Waiter> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(WaitAsync(&event, 60000));
  ASSERT_TRUE(Eventually([&] { return event.Waiters() == 3; }));
  event.Signal();
  ASSERT_TRUE(Eventually([&] { return event.Waiters() == 2; }));
  std::vector<bool> signalled;
  for (auto& w : waiters) signalled.push_back(w.WaitFor(0));
  EXPECT_EQ(std::count(signalled.begin(), signalled.end(), true), 1);
  event.Close();
  for (size_t i = 0; i < waiters.size(); ++i) {
    EXPECT_EQ(waiters[i].Get(kDeadlineMs), signalled[i]) << i;
  }
}

TEST(ConditionEventTest, CloseWakesEveryWaiterAndLaterWaitsFailAtOnce) {
  ConditionEvent event;
  constexpr int kThreads = 6;
  std::vector<Waiter> waiters;
  for (int i = 0; i < kThreads; ++i) waiters.push_back(WaitAsync(&event, 60000));
  ASSERT_TRUE(Eventually([&] { return event.Waiters() == kThreads; }));
  event.Close();
  for (auto& w : waiters) EXPECT_FALSE(w.Get(kDeadlineMs));
  EXPECT_TRUE(event.IsClosed());
  const auto start = Clock::now();
  EXPECT_FALSE(event.Wait(60000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  event.Signal();  // no effect on a closed event
  event.Close();   // a second Close does nothing
  EXPECT_FALSE(event.Wait(0));
}

TEST(ConditionEventTest, ShortWaitRunsToItsDeadlineAndSignalsAreNotRemembered) {
  ConditionEvent event;
  event.Signal();  // nobody waits: forgotten
  const auto start = Clock::now();
  EXPECT_TRUE(event.Wait(200));  // a time-out on an open event answers true
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(200));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(ConditionEventTest, DestructionWakesAWaiter) {
  auto event = std::make_unique<ConditionEvent>();
  auto waiter = WaitAsync(event.get(), 60000);
  ASSERT_TRUE(Eventually([&] { return event->Waiters() == 1; }));
  event.reset();
  EXPECT_FALSE(waiter.Get(kDeadlineMs));
}

}  // namespace
