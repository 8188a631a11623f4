// The road to the GUI thread: posts run in order there, Perform runs inline there
// and waits from elsewhere, a task that does not start in time is dropped unrun,
// and nothing runs without a GUI thread.
#include "app/GuiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"

namespace gui_thread_test {

using qvtest::kLongWaitMs;

TEST(GuiThreadTest, WithoutAGuiThreadNothingRuns) {
  bool ran = false;
  EXPECT_FALSE(GuiThread::IsGuiThread());
  EXPECT_FALSE(GuiThread::Post([&] { ran = true; }));
  EXPECT_FALSE(GuiThread::Perform([&] { ran = true; }, 100));
  EXPECT_FALSE(ran);
}

TEST(GuiThreadTest, PostsRunInOrderOnTheGuiThread) {
  apptest::ScopedTestGuiThread gui;
  EXPECT_TRUE(GuiThread::IsGuiThread());
  std::vector<int> order;
  std::thread poster([&] {
    EXPECT_FALSE(GuiThread::IsGuiThread());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(GuiThread::Post([&order, i] { order.push_back(i); }));
  });
  poster.join();
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(gui.gui().PumpUntil([&] { return order.size() == 5; }, kLongWaitMs));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(GuiThreadTest, PerformRunsInlineThereAndWaitsFromElsewhere) {
  apptest::ScopedTestGuiThread gui;
  int inline_runs = 0;
  EXPECT_TRUE(GuiThread::Perform([&] { ++inline_runs; }, 0));
  EXPECT_EQ(inline_runs, 1);
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_TRUE(GuiThread::Perform([&] { ranOnMain = std::this_thread::get_id() == main; },
                                   kLongWaitMs));
    EXPECT_TRUE(ranOnMain.load()) << "Perform returned before its task ran";
    returned = true;
  });
  EXPECT_TRUE(gui.gui().PumpUntil([&] { return returned.load(); }, kLongWaitMs));
  worker.join();
}

TEST(GuiThreadTest, ATaskThatDoesNotStartInTimeIsDroppedUnrun) {
  apptest::ScopedTestGuiThread gui;
  std::atomic<bool> ran{false};
  std::thread worker([&] { EXPECT_FALSE(GuiThread::Perform([&] { ran = true; }, 200)); });
  worker.join();  // nobody pumped meanwhile
  gui.gui().Pump(0);
  EXPECT_FALSE(ran.load());
}

// A canceller ends the waits made with it: the waiting thread returns false while
// the GUI thread turns, the task never runs, later calls are refused until Reopen.
TEST(GuiThreadTest, ACancellerEndsItsWaitsAndDropsTheirTasks) {
  apptest::ScopedTestGuiThread gui;
  GuiThread::Canceller canceller;
  std::atomic<bool> ran{false};
  std::atomic<bool> posted{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> answer{true};
  std::thread worker([&] {
    GuiThread::Call call = GuiThread::PostCall([&] { ran = true; }, &canceller);
    posted = call.Posted();
    answer = call.Wait(kLongWaitMs);
    returned = true;
  });
  qvtest::Stopwatch watch;
  while (!posted.load() && watch.ElapsedMs() < kLongWaitMs) std::this_thread::yield();
  ASSERT_TRUE(posted.load());
  canceller.Cancel();
  EXPECT_TRUE(gui.gui().PumpUntil([&] { return returned.load(); }, kLongWaitMs));
  worker.join();
  EXPECT_FALSE(answer.load());
  EXPECT_FALSE(ran.load());

  returned = false;
  std::thread refused([&] {
    answer = GuiThread::Perform([&] { ran = true; }, kLongWaitMs, &canceller);
    returned = true;
  });
  EXPECT_TRUE(gui.gui().PumpUntil([&] { return returned.load(); }, kLongWaitMs));
  refused.join();
  EXPECT_FALSE(answer.load());
  gui.gui().Pump(0);
  EXPECT_FALSE(ran.load());

  canceller.Reopen();
  returned = false;
  std::thread again([&] {
    answer = GuiThread::Perform([&] { ran = true; }, kLongWaitMs, &canceller);
    returned = true;
  });
  EXPECT_TRUE(gui.gui().PumpUntil([&] { return returned.load(); }, kLongWaitMs));
  again.join();
  EXPECT_TRUE(answer.load());
  EXPECT_TRUE(ran.load());
}

TEST(GuiThreadTest, TimersRunOnceOnTheGuiThreadUnlessCancelled) {
  apptest::ScopedTestGuiThread gui;
  std::vector<int> fired;
  const uint64_t late = GuiThread::StartTimer(200, [&] { fired.push_back(2); });
  const uint64_t cancelled = GuiThread::StartTimer(0, [&] { fired.push_back(99); });
  const uint64_t early = GuiThread::StartTimer(10, [&] { fired.push_back(1); });
  EXPECT_NE(late, 0u);
  EXPECT_NE(late, early);
  // Cancelled on the GUI thread, even when its post is already queued.
  GuiThread::CancelTimer(cancelled);
  GuiThread::CancelTimer(0);
  EXPECT_TRUE(gui.gui().PumpUntil([&] { return fired.size() == 2; }, kLongWaitMs));
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_EQ(GuiThread::PendingTimers(), 0u);
  // A finished timer's id cancels nothing.
  GuiThread::CancelTimer(late);
}

TEST(GuiThreadTest, ATimerWithoutAGuiThreadIsDropped) {
  std::atomic<bool> ran{false};
  GuiThread::StartTimer(0, [&] { ran = true; });
  // Nothing installed: the post is refused and the timer forgotten.
  qvtest::Stopwatch watch;
  while (GuiThread::PendingTimers() != 0 && watch.ElapsedMs() < kLongWaitMs) std::this_thread::yield();
  EXPECT_EQ(GuiThread::PendingTimers(), 0u);
  EXPECT_FALSE(ran.load());
}

}  // namespace gui_thread_test
