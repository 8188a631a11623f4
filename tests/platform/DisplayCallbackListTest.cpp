// The callback list every DisplayServices reports through: order, removal during a
// dispatch, and removal waiting for a call in flight on another thread.
#include "platform/DisplayCallbackList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "support/ScopedJoin.h"
#include "support/kit/KitTime.h"

namespace {

using qvtest::kLongWaitMs;

TEST(DisplayCallbackListTest, CallsEveryCallbackInOrderUntilRemoved) {
  DisplayCallbackList list;
  std::vector<std::pair<int, uint32_t>> calls;
  // Add hands out a distinct, non-zero token for each callback, and that token is the only handle
  // Remove takes.
  const uint64_t a = list.Add([&](uint32_t id, uint32_t flags) { calls.emplace_back(1, flags); });
  const uint64_t b = list.Add([&](uint32_t id, uint32_t flags) { calls.emplace_back(2, flags); });
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  list.Dispatch(7, 0x1);
  list.Remove(a);
  list.Dispatch(7, 0x8);
  // Callback 1 is gone before the second dispatch, so 0x8 reaches only callback 2, while 0x1
  // reached both in the order they were added.
  EXPECT_EQ(calls, (std::vector<std::pair<int, uint32_t>>{{1, 0x1}, {2, 0x1}, {2, 0x8}}));
  EXPECT_EQ(list.size(), 1u);
  list.Remove(a);  // twice: nothing
}

TEST(DisplayCallbackListTest, ACallbackRemovesItselfAndALaterOneWithoutDeadlock) {
  DisplayCallbackList list;
  uint64_t first = 0;
  uint64_t second = 0;
  int second_calls = 0;
  // The tokens are captured by reference because neither has its value until its Add returns; both
  // are set before the first Dispatch.
  first = list.Add([&](uint32_t, uint32_t) {
    // This runs on the dispatching thread, so a Remove that waited for the call in flight would
    // wait for itself.
    list.Remove(first);
    list.Remove(second);
  });
  second = list.Add([&](uint32_t, uint32_t) { ++second_calls; });
  list.Dispatch(1, 0x8);
  list.Dispatch(1, 0x8);
  // The second callback was still registered when the first dispatch began, so a removal must also
  // count for the rest of a dispatch under way.
  EXPECT_EQ(second_calls, 0);
  EXPECT_EQ(list.size(), 0u);
}

TEST(DisplayCallbackListTest, RemoveWaitsForACallInFlightOnAnotherThread) {
  DisplayCallbackList list;
  talk_base::Event entered(true, false);
  talk_base::Event release(true, false);
  std::atomic<bool> finished{false};
  const uint64_t token = list.Add([&](uint32_t, uint32_t) {
    entered.Set();
    release.Wait(kLongWaitMs);
    finished = true;
  });
  std::thread reporter([&] { list.Dispatch(3, 0x8); });
  // An early return from the ASSERT below would leave the callback blocked and the thread
  // joinable, and destroying a joinable std::thread ends the process.
  const qvtest::ScopedJoin reporter_join(reporter, [&] { release.Set(); });
  // The removal may start only once the callback is running, or there would be no call to wait
  // for.
  ASSERT_TRUE(entered.Wait(kLongWaitMs));
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    list.Remove(token);
    removed = true;
  });
  // The removal cannot end while the call runs.
  EXPECT_FALSE(qvtest::WaitUntil([&] { return removed.load(); }, 100));
  release.Set();
  remover.join();
  reporter.join();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(removed.load());
}

}  // namespace
