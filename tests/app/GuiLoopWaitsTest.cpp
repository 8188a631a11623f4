// The wait count and the releases on the GUI thread: an object destroyed while one
// of its waits is on the stack is reported; a last reference let go goes at the
// GUI thread's next turn, any other at once; a hold lets go the same way.
#include "app/GuiLoopWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/DcheckDeath.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"

namespace gui_loop_waits_test {

struct Waiter {
  GuiLoopWaits waits;
};

// Runs the GUI loop until everything posted before now has run.
void Drain(apptest::ScopedTestGuiThread& gui) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(GuiThread::Post([done] { done->store(true); }));
  ASSERT_TRUE(gui.gui().PumpUntil([&] { return done->load(); }, qvtest::kLongWaitMs));
}

TEST(GuiLoopWaitsTest, ScopesCountAndOutliveTheirObject) {
  auto waiter = std::make_unique<Waiter>();
  {
    const GuiLoopWaits::Scope outer(waiter->waits);
    const GuiLoopWaits::Scope inner(waiter->waits);
    EXPECT_EQ(waiter->waits.Depth(), 2);
  }
  EXPECT_EQ(waiter->waits.Depth(), 0);
  waiter.reset();  // no wait on the stack: nothing to report
}

TEST(GuiLoopWaitsDeathTest, AnObjectDestroyedUnderItsWaitIsReported) {
  QV_SKIP_UNLESS_DCHECKS_ON();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto waiter = std::make_unique<Waiter>();
        const GuiLoopWaits::Scope waiting(waiter->waits);
        waiter.reset();
      },
      "destroyed while one of its GUI-loop waits is on the stack");
}

TEST(GuiLoopWaitsTest, TheLastReferenceGoesAtTheNextTurnAnyOtherAtOnce) {
  apptest::ScopedTestGuiThread gui;
  auto last = std::make_shared<int>(1);
  const std::weak_ptr<int> lastWatch = last;
  ReleaseOnGuiThread(std::move(last));
  EXPECT_FALSE(lastWatch.expired());
  Drain(gui);
  EXPECT_TRUE(lastWatch.expired());

  auto shared = std::make_shared<int>(2);
  std::shared_ptr<int> other = shared;
  ReleaseOnGuiThread(std::move(shared));
  EXPECT_EQ(other.use_count(), 1);

  auto held = std::make_shared<int>(3);
  const std::weak_ptr<int> heldWatch = held;
  {
    const GuiHold<int> hold(held);
    held.reset();
    EXPECT_EQ(*hold.get(), 3);
  }
  EXPECT_FALSE(heldWatch.expired());
  Drain(gui);
  EXPECT_TRUE(heldWatch.expired());
}

TEST(GuiLoopWaitsTest, WithoutAGuiThreadTheLastReferenceGoesAtOnce) {
  auto last = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = last;
  ReleaseOnGuiThread(std::move(last));
  EXPECT_TRUE(watch.expired());
}

}  // namespace gui_loop_waits_test
