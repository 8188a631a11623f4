// The token's handles: alive while the token is, dead once it is gone, revoked
// or moved away; work posted to the GUI thread by an owner destroyed before it
// runs finds no owner (under ASan: touches nothing freed); the Qt context goes
// with the token.
#include "app/LivenessToken.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <utility>

#include "app/GuiThread.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"

namespace liveness_token_test {

struct Owner {
  Owner() : alive(this) {}
  int calls = 0;
  LivenessToken<Owner> alive;
};

TEST(LivenessTokenTest, HandleReadsDeadOnceTheTokenIsGone) {
  LivenessToken<Owner>::Handle handle;
  EXPECT_FALSE(handle.Alive());  // a handle of no token
  {
    auto owner = std::make_unique<Owner>();
    handle = owner->alive.Watch();
    const LivenessToken<Owner>::Handle copy = handle;
    EXPECT_EQ(handle.Get(), owner.get());
    EXPECT_EQ(copy.Get(), owner.get());
  }
  EXPECT_FALSE(handle.Alive());
  EXPECT_EQ(handle.Get(), nullptr);
}

TEST(LivenessTokenTest, RevokeEndsLivenessBeforeTheOwner) {
  Owner owner;
  const LivenessToken<Owner>::Handle before = owner.alive.Watch();
  owner.alive.Revoke();
  EXPECT_FALSE(before.Alive());
  EXPECT_FALSE(owner.alive.Watch().Alive());
}

TEST(LivenessTokenTest, BindAndMoveCarryTheHandlesAlong) {
  Owner owner;
  // Made before its owner: its handles read dead until it is bound.
  LivenessToken<Owner> early(nullptr);
  const LivenessToken<Owner>::Handle handle = early.Watch();
  EXPECT_FALSE(handle.Alive());
  LivenessToken<Owner> moved(std::move(early));
  moved.Bind(&owner);
  EXPECT_EQ(handle.Get(), &owner);
  EXPECT_FALSE(early.Watch().Alive());  // NOLINT(bugprone-use-after-move): moved-from reads dead
  moved.Revoke();
  EXPECT_FALSE(handle.Alive());
}

TEST(LivenessTokenTest, PostedWorkFindsNoOwnerDestroyedBeforeItRuns) {
  apptest::ScopedTestGuiThread gui;
  auto kept = std::make_unique<Owner>();
  auto dropped = std::make_unique<Owner>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (Owner* owner : {kept.get(), dropped.get()}) {
    ASSERT_TRUE(GuiThread::Post([alive = owner->alive.Watch(), ran] {
      if (Owner* self = alive.Get()) ++self->calls;
      ran->fetch_add(1);
    }));
  }
  dropped.reset();
  ASSERT_TRUE(gui.gui().PumpUntil([&] { return ran->load() == 2; }, qvtest::kLongWaitMs));
  EXPECT_EQ(kept->calls, 1);
}

TEST(LivenessTokenTest, ContextGoesWithTheToken) {
  auto owner = std::make_unique<Owner>();
  QPointer<QObject> context(owner->alive.Context());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(owner->alive.Context(), context.data());  // one per token
  QPointer<QObject> child(new QObject(context));
  owner.reset();
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(child, nullptr);

  Owner revoked;
  context = revoked.alive.Context();
  revoked.alive.Revoke();
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(revoked.alive.Context(), nullptr);
}

}  // namespace liveness_token_test
