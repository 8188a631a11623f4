// The multicast event: order, duplicates, removal of the first of a pair, a wrong
// name, a null argument, changes during a raise, a removal that waits for a call
// running on another thread, and a pinned target that a call outlasting that wait
// keeps alive.
#include "app/OVCEvent.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/Thread.h"
#include "support/kit/KitTime.h"

namespace ovc_event_test {

class OVCEventTest : public ::testing::Test {
 protected:
  OVCEvent::Handler Recording(const std::string& label) {
    return [this, label](const QVariant& argument) {
      calls_.push_back(label);
      arguments_.push_back(argument);
    };
  }
  OVCEvent event_;
  std::vector<std::string> calls_;
  std::vector<QVariant> arguments_;
  int a_ = 0;
  int b_ = 0;
};

TEST_F(OVCEventTest, HandlersRunInOrderAndAPairAddedTwiceRunsTwice) {
  event_.Raise(QVariant(1));  // no handlers: nothing
  event_.AddHandler(&a_, "OnA", Recording("a"));
  event_.AddHandler(&b_, "OnB", Recording("b"));
  event_.AddHandler(&a_, "OnA", Recording("a2"));
  const QVariant argument(QVariantList{QVariant(7), QVariant(qlonglong(1)), QVariant(qlonglong(2))});
  event_.Raise(argument);
  EXPECT_EQ(calls_, (std::vector<std::string>{"a", "b", "a2"}));
  for (const QVariant& seen : arguments_) EXPECT_EQ(seen, argument);

  // One removal takes the first of the pair only.
  calls_.clear();
  event_.RemoveHandler(&a_, "OnA");
  event_.Raise();
  EXPECT_EQ(calls_, (std::vector<std::string>{"b", "a2"}));
}

TEST_F(OVCEventTest, AWrongNameOrTargetRemovesNothing) {
  event_.AddHandler(&a_, "OnA", Recording("a"));
  event_.RemoveHandler(&a_, "OnOther");
  event_.RemoveHandler(&b_, "OnA");
  EXPECT_EQ(event_.HandlerCount(), 1u);
  event_.Raise();
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(OVCEventTest, ANullArgumentReachesEveryHandlerAsNull) {
  event_.AddHandler(&a_, "OnA", Recording("a"));
  event_.AddHandler(&b_, "OnB", Recording("b"));
  event_.Raise();
  ASSERT_EQ(arguments_.size(), 2u);
  EXPECT_FALSE(arguments_[0].isValid());
  EXPECT_FALSE(arguments_[1].isValid());
}

TEST_F(OVCEventTest, ChangesDuringARaiseTakeEffectForTheRestOfItAsPromised) {
  // The first handler adds a handler (from the next raise on) and removes the third.
  event_.AddHandler(&a_, "OnA", [this](const QVariant&) {
    calls_.push_back("a");
    if (calls_.size() == 1) {
      event_.AddHandler(&b_, "OnLate", Recording("late"));
      event_.RemoveHandler(&b_, "OnC");
    }
  });
  event_.AddHandler(&a_, "OnB", Recording("b"));
  event_.AddHandler(&b_, "OnC", Recording("c"));
  event_.Raise();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a", "b"}));
  calls_.clear();
  event_.Raise();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a", "b", "late"}));
}

TEST_F(OVCEventTest, RemovalWaitsForACallRunningOnAnotherThread) {
  talk_base::Event entered(true, false);
  talk_base::Event release(true, false);
  std::atomic<bool> finished{false};
  event_.AddHandler(&a_, "OnA", [&](const QVariant&) {
    entered.Set();
    release.Wait(qvtest::kLongWaitMs);
    finished = true;
  });
  std::thread raiser([&] { event_.Raise(); });
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  std::thread releaser([&] {
    talk_base::Thread::SleepMs(50);
    release.Set();
  });
  event_.RemoveHandler(&a_, "OnA");
  EXPECT_TRUE(finished.load()) << "the removal returned while the handler still ran";
  raiser.join();
  releaser.join();
  // And removing from inside its own call does not wait for itself.
  event_.AddHandler(&b_, "OnSelf", [this](const QVariant&) { event_.RemoveHandler(&b_, "OnSelf"); });
  qvtest::Stopwatch watch;
  event_.Raise();
  EXPECT_LT(watch.ElapsedMs(), qvtest::kLongWaitMs);
  EXPECT_EQ(event_.HandlerCount(), 0u);
}

// A pinned target let go by its owner once the removal gave up waiting stays until
// the late call ends, which then touches it; it goes right after.
TEST(OVCEventPinTest, ACallOutlastingTheRemovalsWaitKeepsItsPinnedTargetAlive) {
  struct Target {
    int touched = 0;
  };
  OVCEvent event(/*detachWaitMs=*/20);
  // Apart from its control block, which the watcher below keeps.
  std::shared_ptr<Target> target(new Target);
  Target* raw = target.get();
  talk_base::Event entered(true, false);
  talk_base::Event release(true, false);
  std::atomic<bool> finished{false};
  event.AddHandler(target, "OnA", [&, raw](const QVariant&) {
    entered.Set();
    release.Wait(qvtest::kLongWaitMs);
    raw->touched = 1;
    finished = true;
  });
  std::thread raiser([&] { event.Raise(); });
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  event.RemoveHandler(raw, "OnA");
  EXPECT_FALSE(finished.load()) << "the call should outlast the removal's wait";
  EXPECT_EQ(event.HandlerCount(), 0u);
  const std::weak_ptr<Target> watched = target;
  target.reset();
  EXPECT_FALSE(watched.expired()) << "the running call holds its target";
  release.Set();
  raiser.join();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(watched.expired()) << "the target goes when the call ends";
  // Gone targets are not called, nor added.
  int calls = 0;
  auto shortLived = std::make_shared<Target>();
  event.AddHandler(shortLived, "OnB", [&](const QVariant&) { ++calls; });
  const std::weak_ptr<Target> gone = shortLived;
  shortLived.reset();
  event.Raise();
  event.AddHandler(gone, "OnC", [&](const QVariant&) { ++calls; });
  event.Raise();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(event.HandlerCount(), 1u);
}

}  // namespace ovc_event_test
