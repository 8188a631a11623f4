// The display-view pool: modes, views by id, the controller's say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/QVObj.h"
#include "support/player/PlayerTestDoubles.h"
#include "player/QVDisplayViewManager.h"
#include "player/QVGUIDisplayViewController.h"

namespace qvtest {
namespace {

// Logs the mode and view requests it gets from the pool and answers them from the allow flags, so
// a test can check both whether the pool asked and how it takes a refusal.
class FakeViewController : public QVGUIDisplayViewController {
 public:
  bool ChangeDisplayMode(int32_t mode) override {
    calls.Add("ChangeDisplayMode:" + std::to_string(mode));
    // Runs after the call is logged and before the answer is given, so the callback can re-enter
    // the pool in the middle of a mode change.
    if (during_change) during_change();
    return allow_mode;
  }
  bool ChangeAppearance(int32_t, Map&) override { return true; }
  bool AcquireDisplayView(int32_t id) override {
    calls.Add("Acquire:" + std::to_string(id));
    return allow_view;
  }
  bool ReleaseDisplayView(int32_t id) override {
    calls.Add("Release:" + std::to_string(id));
    return true;
  }

  bool allow_mode = true;
  bool allow_view = true;
  std::function<void()> during_change;
  CallLog calls;
};

// Registered for exactly its own lifetime, so the notification manager is not left with a pointer
// to a dead observer. It must exist before the mode change it is meant to see.
class DefaultViewObserver : public QVNotification {
 public:
  DefaultViewObserver() {
    DefaultNotificationManager()->AddObserver(kQVDisplayDefaultDisplayView, this);
  }
  ~DefaultViewObserver() override {
    DefaultNotificationManager()->RemoveObserver(kQVDisplayDefaultDisplayView, this);
  }
  void OnNotification(const std::string&, Map& info) override {
    values.push_back(info["VALUE"].ToPointer());
  }
  std::vector<void*> values;
};

class DisplayViewPoolTest : public ::testing::Test {
 protected:
  DisplayViewPoolTest() {
    pool_.Reset();
    Map views;
    // Keys are the ids as decimal text, "0" to "19", and each view is the address of the slot with
    // the same index.
    for (int i = 0; i < 20; ++i) views[std::to_string(i)] = QVObj(static_cast<void*>(&slots_[i]));
    pool_.SetDisplayViews(views);
  }

  // With the controller set and the mode switched.
  void Enter(int32_t mode) {
    // The order matters. A mode change needs a controller, and a new controller starts without
    // views, so the views set in the constructor have to be given again after it. A failed
    // assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(pool_.SetController(&controller_));
    Map views;
    for (int i = 0; i < 20; ++i) views[std::to_string(i)] = QVObj(static_cast<void*>(&slots_[i]));
    pool_.SetDisplayViews(views);
    ASSERT_TRUE(pool_.SetDisplayMode(mode));
  }

  // Only the addresses serve as views. There are 20 so that ids above 16, the highest that mode 4
  // lends, also have a view behind them.
  int slots_[20] = {};
  QVDisplayViewManager pool_;
  FakeViewController controller_;
};

TEST_F(DisplayViewPoolTest, AfterResetNoModeAndNoView) {
  EXPECT_EQ(QVDisplayViewManager::GetInstance(), &pool_);
  EXPECT_EQ(pool_.GetDisplayMode(), -1);
  for (int32_t id = -1; id <= 20; ++id) EXPECT_EQ(pool_.AcquireDisplayView(id), nullptr) << id;
  // A controller alone does not make views available in no mode.
  ASSERT_TRUE(pool_.SetController(&controller_));
  for (int32_t id = -1; id <= 20; ++id) EXPECT_EQ(pool_.AcquireDisplayView(id), nullptr) << id;
  // The pool refuses by itself when there is no mode; the controller is not even asked.
  EXPECT_EQ(controller_.calls.Calls().size(), 0u);
}

TEST_F(DisplayViewPoolTest, ModeChangesNeedAController) {
  EXPECT_FALSE(pool_.SetDisplayMode(2));
  ASSERT_TRUE(pool_.SetController(&controller_));
  EXPECT_TRUE(pool_.SetDisplayMode(-1));
  EXPECT_EQ(controller_.calls.Count("ChangeDisplayMode:-1"), 0) << "the current mode asks nobody";
  // A refusal by the controller makes the call fail and leaves the earlier mode, -1, in place.
  controller_.allow_mode = false;
  EXPECT_FALSE(pool_.SetDisplayMode(3));
  EXPECT_EQ(pool_.GetDisplayMode(), -1);
  controller_.allow_mode = true;
  EXPECT_TRUE(pool_.SetDisplayMode(3));
  EXPECT_EQ(pool_.GetDisplayMode(), 3);
}

struct ModeIdCase {
  int32_t mode;
  int32_t id;
  bool allowed;
};

class ModeIdTest : public DisplayViewPoolTest, public ::testing::WithParamInterface<ModeIdCase> {};

// Slots are indexed only for allowed ids, so the rows with id -1 never reach outside the array.
TEST_P(ModeIdTest, IdsAllowedPerMode) {
  Enter(GetParam().mode);
  void* view = pool_.AcquireDisplayView(GetParam().id);
  if (GetParam().allowed) {
    EXPECT_EQ(view, &slots_[GetParam().id]);
  } else {
    EXPECT_EQ(view, nullptr);
  }
}

// The rows sit on both sides of each limit: the highest id is 1 in mode 1, 2 in mode 2, 4 in mode
// 3 and 16 in mode 4. Mode 5 can be entered but does not lend even id 0.
INSTANTIATE_TEST_SUITE_P(Table, ModeIdTest,
                         ::testing::Values(ModeIdCase{1, 0, true}, ModeIdCase{1, 1, true},
                                           ModeIdCase{1, 2, false}, ModeIdCase{2, 2, true},
                                           ModeIdCase{2, 3, false}, ModeIdCase{3, 4, true},
                                           ModeIdCase{3, 5, false}, ModeIdCase{4, 16, true},
                                           ModeIdCase{4, 17, false}, ModeIdCase{5, 0, false},
                                           ModeIdCase{1, -1, false}, ModeIdCase{4, -1, false}));

TEST_F(DisplayViewPoolTest, AViewIsLentOnceAtATime) {
  Enter(2);
  EXPECT_EQ(pool_.AcquireDisplayView(1), &slots_[1]);
  // The second request fails although the mode allows the id, because the view is still out.
  EXPECT_EQ(pool_.AcquireDisplayView(1), nullptr);
  pool_.ReleaseDisplayView(1);
  EXPECT_EQ(controller_.calls.Count("Release:1"), 1);
  EXPECT_EQ(pool_.AcquireDisplayView(1), &slots_[1]);
  // Releasing a free view does not bother the controller; outside ids are ignored.
  pool_.ReleaseDisplayView(2);
  pool_.ReleaseDisplayView(-4);
  pool_.ReleaseDisplayView(500);
  EXPECT_EQ(controller_.calls.Count("Release:2"), 0);

  // Id 0 is free and allowed in mode 2, so the null can only come from the controller's refusal.
  controller_.allow_view = false;
  EXPECT_EQ(pool_.AcquireDisplayView(0), nullptr);
}

TEST_F(DisplayViewPoolTest, NoControllerOrModeChangeWhileAViewIsInUse) {
  Enter(2);
  FakeViewController other;
  ASSERT_NE(pool_.AcquireDisplayView(0), nullptr);
  // One view in use blocks both a different controller and a different mode; setting the same
  // controller again is still accepted.
  EXPECT_FALSE(pool_.SetController(&other));
  EXPECT_FALSE(pool_.SetDisplayMode(3));
  EXPECT_TRUE(pool_.SetController(&controller_)) << "the same controller again";
  pool_.ReleaseDisplayView(0);
  EXPECT_TRUE(pool_.SetController(&other));
  // A new controller starts without views.
  EXPECT_TRUE(pool_.SetDisplayMode(3));
  // Mode 3 allows id 0 and nothing is in use, so null here means that the views went with the old
  // controller.
  EXPECT_EQ(pool_.AcquireDisplayView(0), nullptr);
}

TEST_F(DisplayViewPoolTest, NothingIsLentWhileTheModeChanges) {
  ASSERT_TRUE(pool_.SetController(&controller_));
  Map views;
  views["0"] = QVObj(static_cast<void*>(&slots_[0]));
  pool_.SetDisplayViews(views);
  ASSERT_TRUE(pool_.SetDisplayMode(4));
  // Both start at values the checks below reject, so the test also fails if the callback never
  // runs.
  void* during = &slots_[5];
  bool nested = true;
  controller_.during_change = [&] {
    // Id 0 is allowed in modes 4, 3 and 2, so only the change in progress can explain the refusal.
    // The nested change must fail before it reaches the controller, or this callback would call
    // itself again.
    during = pool_.AcquireDisplayView(0);
    nested = pool_.SetDisplayMode(2);
  };
  EXPECT_TRUE(pool_.SetDisplayMode(3));
  EXPECT_EQ(during, nullptr);
  EXPECT_FALSE(nested);
  controller_.during_change = nullptr;
  // The refusal lasts only as long as the change; the same id is lent right after it.
  EXPECT_EQ(pool_.AcquireDisplayView(0), &slots_[0]);
}

TEST_F(DisplayViewPoolTest, ModeOnePublishesTheDefaultView) {
  // Built before Enter, so it would also catch a notification sent on entering mode 2. Only the
  // switch to mode 1 may publish, once, with the view of id 0.
  DefaultViewObserver observer;
  Enter(2);
  EXPECT_TRUE(observer.values.empty());
  ASSERT_TRUE(pool_.SetDisplayMode(1));
  EXPECT_EQ(observer.values, std::vector<void*>{&slots_[0]});
}

TEST_F(DisplayViewPoolTest, SetDisplayViewsSkipsEntriesItCannotPlace) {
  ASSERT_TRUE(pool_.SetController(&controller_));
  Map views;
  views["0"] = QVObj(static_cast<void*>(&slots_[0]));
  views["1"] = QVObj(int32_t{7});  // not a pointer
  views["-1"] = QVObj(static_cast<void*>(&slots_[2]));
  views["x"] = QVObj(static_cast<void*>(&slots_[3]));
  views["9"] = QVObj(static_cast<void*>(&slots_[4]));  // beyond the entry count
  // Returns true although four of the five entries are skipped, so success does not mean that
  // every view was placed.
  EXPECT_TRUE(pool_.SetDisplayViews(views));
  ASSERT_TRUE(pool_.SetDisplayMode(4));
  // Also shows that the key "x" was not read as 0, which could have put slot 3 here.
  EXPECT_EQ(pool_.AcquireDisplayView(0), &slots_[0]);
  for (int32_t id = 1; id <= 16; ++id) EXPECT_EQ(pool_.AcquireDisplayView(id), nullptr) << id;
}

TEST(DisplayViewPoolInstanceTest, TheNewestLivePoolIsTheProcessWideOne) {
  auto first = std::make_unique<QVDisplayViewManager>();
  EXPECT_EQ(QVDisplayViewManager::GetInstance(), first.get());
  {
    QVDisplayViewManager second;
    EXPECT_EQ(QVDisplayViewManager::GetInstance(), &second);
  }
  // The end of the newest pool clears the instance; it does not fall back to the first one, which
  // is still alive.
  EXPECT_EQ(QVDisplayViewManager::GetInstance(), nullptr);
  auto third = std::make_unique<QVDisplayViewManager>();
  // The first pool is no longer the current one, so destroying it must leave the third in place.
  first.reset();
  EXPECT_EQ(QVDisplayViewManager::GetInstance(), third.get());
}

}  // namespace
}  // namespace qvtest
