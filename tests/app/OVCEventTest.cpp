// The multicast event: order, duplicates, removal of the first of a pair, a wrong
// name, a null argument, changes during a raise, a removal that waits for a call
// running on another thread, and a pinned target that a call outlasting that wait
// keeps alive; the subscription that removes its own handler when it goes, also
// after its event has gone; the value-change decoder.
#include "app/OVCEvent.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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
  // Keeps a handler on until the test ends.
  void Keep(OVCEvent::Subscription subscription) { kept_.push_back(std::move(subscription)); }

  OVCEvent event_;
  std::vector<OVCEvent::Subscription> kept_;
  std::vector<std::string> calls_;
  std::vector<QVariant> arguments_;
  int a_ = 0;
  int b_ = 0;
};

TEST_F(OVCEventTest, HandlersRunInOrderAndAPairAddedTwiceRunsTwice) {
  event_.Raise(QVariant(1));  // no handlers: nothing
  Keep(event_.AddHandler(&a_, "OnA", Recording("a")));
  Keep(event_.AddHandler(&b_, "OnB", Recording("b")));
  Keep(event_.AddHandler(&a_, "OnA", Recording("a2")));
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
  Keep(event_.AddHandler(&a_, "OnA", Recording("a")));
  event_.RemoveHandler(&a_, "OnOther");
  event_.RemoveHandler(&b_, "OnA");
  EXPECT_EQ(event_.HandlerCount(), 1u);
  event_.Raise();
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(OVCEventTest, ANullArgumentReachesEveryHandlerAsNull) {
  Keep(event_.AddHandler(&a_, "OnA", Recording("a")));
  Keep(event_.AddHandler(&b_, "OnB", Recording("b")));
  event_.Raise();
  ASSERT_EQ(arguments_.size(), 2u);
  EXPECT_FALSE(arguments_[0].isValid());
  EXPECT_FALSE(arguments_[1].isValid());
}

TEST_F(OVCEventTest, ChangesDuringARaiseTakeEffectForTheRestOfItAsPromised) {
  // The first handler adds a handler (from the next raise on) and removes the third.
  Keep(event_.AddHandler(&a_, "OnA", [this](const QVariant&) {
    calls_.push_back("a");
    if (calls_.size() == 1) {
      Keep(event_.AddHandler(&b_, "OnLate", Recording("late")));
      event_.RemoveHandler(&b_, "OnC");
    }
  }));
  Keep(event_.AddHandler(&a_, "OnB", Recording("b")));
  Keep(event_.AddHandler(&b_, "OnC", Recording("c")));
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
  Keep(event_.AddHandler(&a_, "OnA", [&](const QVariant&) {
    entered.Set();
    release.Wait(qvtest::kLongWaitMs);
    finished = true;
  }));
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
  Keep(event_.AddHandler(&b_, "OnSelf", [this](const QVariant&) { event_.RemoveHandler(&b_, "OnSelf"); }));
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
  const OVCEvent::Subscription pinned = event.AddHandler(target, "OnA", [&, raw](const QVariant&) {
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
  const OVCEvent::Subscription lapsed = event.AddHandler(shortLived, "OnB", [&](const QVariant&) { ++calls; });
  const std::weak_ptr<Target> gone = shortLived;
  shortLived.reset();
  event.Raise();
  const OVCEvent::Subscription none = event.AddHandler(gone, "OnC", [&](const QVariant&) { ++calls; });
  EXPECT_FALSE(none);
  event.Raise();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(event.HandlerCount(), 1u);
}

// ---- Subscriptions

// Each way a subscription lets go removes its own handler only: of two equal
// pairs, the one it added, not the first in the list.
TEST_F(OVCEventTest, ASubscriptionRemovesItsOwnHandlerWhenItGoes) {
  enum class Ending { kDestroyed, kReset, kAssignedOver };
  for (const Ending ending : {Ending::kDestroyed, Ending::kReset, Ending::kAssignedOver}) {
    SCOPED_TRACE(static_cast<int>(ending));
    OVCEvent event;
    std::vector<std::string> calls;
    const auto record = [&calls](const char* label) {
      return [&calls, label](const QVariant&) { calls.push_back(label); };
    };
    const OVCEvent::Subscription first = event.AddHandler(&a_, "OnA", record("first"));
    {
      OVCEvent::Subscription second = event.AddHandler(&a_, "OnA", record("second"));
      EXPECT_TRUE(second);
      if (ending == Ending::kReset) {
        second.Reset();
        EXPECT_FALSE(second);
      }
      if (ending == Ending::kAssignedOver) second = event.AddHandler(&b_, "OnB", record("third"));
    }
    EXPECT_EQ(event.HandlerCount(), 1u);
    event.Raise();
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
  }
}

TEST_F(OVCEventTest, AMovedFromSubscriptionRemovesNothing) {
  OVCEvent::Subscription moved;
  {
    OVCEvent::Subscription original = event_.AddHandler(&a_, "OnA", Recording("a"));
    moved = std::move(original);
    EXPECT_FALSE(original);  // NOLINT(bugprone-use-after-move): moved-from is empty
    original.Reset();
  }
  OVCEvent::Subscription constructed(std::move(moved));
  moved.Reset();
  event_.Raise();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a"}));
  constructed.Reset();
  event_.Raise();
  EXPECT_EQ(calls_, (std::vector<std::string>{"a"}));
  EXPECT_EQ(event_.HandlerCount(), 0u);
}

// Under ASan: nothing of the event is touched once it has gone, also when
// RemoveHandler took the handler first or the handler resets its own subscription.
TEST(OVCEventSubscriptionTest, OutlivingItsEventOrItsRemovalIsHarmless) {
  OVCEvent::Subscription outliving;
  OVCEvent::Subscription removedFirst;
  int calls = 0;
  {
    auto event = std::make_unique<OVCEvent>();
    int target = 0;
    outliving = event->AddHandler(&target, "OnA", [&](const QVariant&) { ++calls; });
    removedFirst = event->AddHandler(&target, "OnB", [&](const QVariant&) { ++calls; });
    event->RemoveHandler(&target, "OnB");
    event->Raise();
    EXPECT_EQ(calls, 1);
  }
  outliving.Reset();
  removedFirst.Reset();

  OVCEvent event;
  OVCEvent::Subscription self;
  self = event.AddHandler(&calls, "OnSelf", [&](const QVariant&) {
    ++calls;
    self.Reset();  // from inside its own call: no wait for itself
  });
  event.Raise();
  event.Raise();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(event.HandlerCount(), 0u);
}

// A subscription's removal gives RemoveHandler's promise: it returns once a call
// on another thread has ended, and past a short bound the pinned target stays
// until that call ends.
TEST(OVCEventSubscriptionTest, RemovalWaitsForARunningCallAndKeepsItsPinnedTarget) {
  for (const bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned, short bound" : "unpinned, long bound");
    struct Target {
      int touched = 0;
    };
    OVCEvent event(pinned ? 20 : qvtest::kLongWaitMs);
    std::shared_ptr<Target> target(new Target);
    Target* raw = target.get();
    talk_base::Event entered(true, false);
    talk_base::Event release(true, false);
    std::atomic<bool> finished{false};
    const auto handler = [&, raw](const QVariant&) {
      entered.Set();
      release.Wait(qvtest::kLongWaitMs);
      raw->touched = 1;
      finished = true;
    };
    OVCEvent::Subscription subscription =
        pinned ? event.AddHandler(std::weak_ptr<const void>(target), "OnA", handler)
               : event.AddHandler(raw, "OnA", handler);
    std::thread raiser([&] { event.Raise(); });
    ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
    std::thread releaser;
    if (!pinned) {
      releaser = std::thread([&] {
        talk_base::Thread::SleepMs(50);
        release.Set();
      });
    }
    subscription.Reset();
    EXPECT_EQ(event.HandlerCount(), 0u);
    const std::weak_ptr<Target> watched = target;
    if (!pinned) {
      EXPECT_TRUE(finished.load()) << "the removal returned while the handler still ran";
    } else {
      EXPECT_FALSE(finished.load()) << "the call should outlast the removal's wait";
      target.reset();
      EXPECT_FALSE(watched.expired()) << "the running call holds its target";
      release.Set();
    }
    raiser.join();
    if (releaser.joinable()) releaser.join();
    EXPECT_TRUE(finished.load());
    target.reset();
    EXPECT_TRUE(watched.expired());
  }
}

// ---- The value-change argument

struct ValueChangeCase {
  const char* name;
  QVariant argument;
  std::optional<std::pair<int32_t, int32_t>> decoded;  // old, new
};

TEST(OVCValueChangeTest, DecodesAWellFormedChangeAndNothingElse) {
  const QVariant sender = QVariant::fromValue(static_cast<void*>(nullptr));
  const ValueChangeCase cases[] = {
      {"numbers", QVariantList{sender, 3, 7}, std::make_pair(3, 7)},
      {"flags", QVariantList{sender, false, true}, std::make_pair(0, 1)},
      {"wide numbers", QVariantList{sender, qlonglong(-2), qulonglong(9)}, std::make_pair(-2, 9)},
      {"null", QVariant(), std::nullopt},
      {"no list", QVariant(7), std::nullopt},
      {"short", QVariantList{sender, 7}, std::nullopt},
      {"long", QVariantList{sender, 1, 2, 3}, std::nullopt},
      {"text", QVariantList{sender, 1, QStringLiteral("2")}, std::nullopt},
      {"fraction", QVariantList{sender, 1.5, 2}, std::nullopt},
      {"out of range", QVariantList{sender, 1, qlonglong(std::numeric_limits<int32_t>::max()) + 1}, std::nullopt},
      {"map", QVariantMap{{QStringLiteral("a"), 1}}, std::nullopt},
  };
  for (const ValueChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OVCValueChange> change = DecodeValueChange(c.argument);
    ASSERT_EQ(change.has_value(), c.decoded.has_value());
    if (!change) continue;
    EXPECT_EQ(change->oldValue, c.decoded->first);
    EXPECT_EQ(change->newValue, c.decoded->second);
  }
}

}  // namespace ovc_event_test
