#include "core/NotificationManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/NotificationReceiver.h"
#include "core/QVNotification.h"

namespace {

// Records its calls into a shared log and runs an optional action.
class Recorder : public QVNotification {
 public:
  Recorder(std::string tag, std::vector<std::string>* log) : tag_(std::move(tag)), log_(log) {}
  void OnNotification(const std::string& name, Map& info) override {
    log_->push_back(tag_ + ":" + name);
    if (action) action(name, info);
  }
  std::function<void(const std::string&, Map&)> action;

 private:
  std::string tag_;
  std::vector<std::string>* log_;
};

using Deliveries = std::vector<std::string>;

TEST(NotificationManagerTest, PostOfAnUnobservedNameDoesNothing) {
  NotificationManager manager;
  Deliveries log;
  Recorder a("a", &log);
  manager.AddObserver("Other", &a);
  manager.PostNotification("Nobody", Map{{"VALUE", 1}});
  EXPECT_TRUE(log.empty());
}

TEST(NotificationManagerTest, ObserversRunInRegistrationOrderOncePerRegistration) {
  NotificationManager manager;
  Deliveries log;
  Recorder a("a", &log), b("b", &log), c("c", &log);
  EXPECT_TRUE(manager.AddObserver("N", &b));
  EXPECT_TRUE(manager.AddObserver("N", &a));
  EXPECT_TRUE(manager.AddObserver("N", &b));  // duplicate
  EXPECT_TRUE(manager.AddObserver("M", &c));
  manager.PostNotification("N", Map{});
  EXPECT_EQ(log, (Deliveries{"b:N", "a:N", "b:N"}));

  log.clear();
  manager.RemoveObserver("N", &b);  // removes one of the two registrations
  manager.RemoveObserver("N", &c);  // not registered under N: nothing
  manager.PostNotification("N", Map{});
  EXPECT_EQ(log, (Deliveries{"a:N", "b:N"}));
}

TEST(NotificationManagerTest, SelfRemovalDuringAPostKeepsThatPostWhole) {
  NotificationManager manager;
  Deliveries log;
  Recorder a("a", &log), b("b", &log), c("c", &log);
  b.action = [&](const std::string& name, Map&) { manager.RemoveObserver(name, &b); };
  manager.AddObserver("N", &a);
  manager.AddObserver("N", &b);
  manager.AddObserver("N", &c);
  manager.PostNotification("N", Map{});
  EXPECT_EQ(log, (Deliveries{"a:N", "b:N", "c:N"}));
  log.clear();
  manager.PostNotification("N", Map{});
  EXPECT_EQ(log, (Deliveries{"a:N", "c:N"}));
}

TEST(NotificationManagerTest, ObserverAddedDuringAPostWaitsForTheNext) {
  NotificationManager manager;
  Deliveries log;
  Recorder a("a", &log), late("late", &log);
  a.action = [&](const std::string& name, Map&) {
    manager.AddObserver(name, &late);
    a.action = nullptr;
  };
  manager.AddObserver("N", &a);
  manager.PostNotification("N", Map{});
  EXPECT_EQ(log, (Deliveries{"a:N"}));
  manager.PostNotification("N", Map{});
  EXPECT_EQ(log, (Deliveries{"a:N", "a:N", "late:N"}));
}

TEST(NotificationManagerTest, InfoChangesReachLaterObserversAndThePoster) {
  NotificationManager manager;
  Deliveries log;
  Recorder writer("w", &log), reader("r", &log);
  writer.action = [](const std::string&, Map& info) { info["CHECKPOINT"] = info["CHECKPOINT"].ToInt32() + 1; };
  int32_t seen = -1;
  reader.action = [&](const std::string&, Map& info) { seen = info["CHECKPOINT"].ToInt32(); };
  manager.AddObserver("Notification_CheckPoints", &writer);
  manager.AddObserver("Notification_CheckPoints", &reader);
  Map info{{"CHECKPOINT", 5}};
  manager.PostNotification("Notification_CheckPoints", info);
  EXPECT_EQ(seen, 6);
  EXPECT_EQ(info["CHECKPOINT"].ToInt32(), 6);
}

TEST(NotificationManagerTest, ObserverMayPostFromInsideAPost) {
  NotificationManager manager;
  Deliveries log;
  Recorder outer("outer", &log), inner("inner", &log);
  outer.action = [&](const std::string&, Map&) { manager.PostNotification("Inner", Map{}); };
  manager.AddObserver("Outer", &outer);
  manager.AddObserver("Inner", &inner);
  manager.PostNotification("Outer", Map{});
  EXPECT_EQ(log, (Deliveries{"outer:Outer", "inner:Inner"}));
}

class ForwardTarget {
 public:
  void Handle(const std::string& name, Map& info) { received = name + "=" + info["VALUE"].ToString(); }
  std::string received;
};

TEST(NotificationManagerTest, ReceiverForwardsToItsOwner) {
  NotificationManager manager;
  ForwardTarget owner;
  NotificationReceiver<ForwardTarget> receiver(&owner, &ForwardTarget::Handle);
  manager.AddObserver("QV_Test_Key", &receiver);
  manager.PostNotification("QV_Test_Key", Map{{"VALUE", 42}});
  EXPECT_EQ(owner.received, "QV_Test_Key=42");
  manager.RemoveObserver("QV_Test_Key", &receiver);
}

TEST(NotificationManagerTest, DefaultManagerIsOneInstance) {
  EXPECT_NE(DefaultNotificationManager(), nullptr);
  EXPECT_EQ(DefaultNotificationManager(), DefaultNotificationManager());
}

// Bound of every wait on another thread in the cases below; sized for a loaded machine.
constexpr auto kNotifyDeadline = std::chrono::seconds(20);

bool ArrivesInTime(std::future<void>& event) {
  return event.wait_for(kNotifyDeadline) == std::future_status::ready;
}

// Holds its call inside OnNotification until the test releases it, so another
// thread can act while the call runs.
class HeldObserver : public QVNotification {
 public:
  HeldObserver() : released_(release_.get_future().share()) {}
  void OnNotification(const std::string&, Map&) override {
    entered_.set_value();
    const bool freed = released_.wait_for(kNotifyDeadline) == std::future_status::ready;
    touched_ = freed;  // a write into the object after the hold
    finished_->store(true);
  }
  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool touched_ = false;
  // Outlives the observer, so the test reads it after the remover freed the object.
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
};

// The remover may free the observer once RemoveObserver returns: it must not
// return while a post on another thread is still inside the observer's call.
TEST(NotificationManagerTest, RemoveObserverWaitsForACallOnAnotherThread) {
  NotificationManager manager;
  auto* held = new HeldObserver();
  std::future<void> entered = held->entered_.get_future();
  std::promise<void> release = std::move(held->release_);
  std::shared_ptr<std::atomic<bool>> finished = held->finished_;
  manager.AddObserver("Notification_Command", held);

  auto poster = std::async(std::launch::async,
                           [&] { manager.PostNotification("Notification_Command", Map{}); });
  ASSERT_TRUE(ArrivesInTime(entered));
  // As a feature object's destructor does: unregister, then the memory goes.
  auto remover = std::async(std::launch::async, [&manager, held, finished] {
    manager.RemoveObserver("Notification_Command", held);
    const bool callEndedFirst = finished->load();
    delete held;
    return callEndedFirst;
  });
  // The call is held, so the remover cannot have returned, however long we look.
  EXPECT_NE(remover.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
  release.set_value();
  ASSERT_EQ(remover.wait_for(kNotifyDeadline), std::future_status::ready);
  EXPECT_TRUE(remover.get()) << "RemoveObserver returned while the call still ran";
  ASSERT_EQ(poster.wait_for(kNotifyDeadline), std::future_status::ready);
}

// The wait has a bound: a call that never ends costs the remover the bound, not a hang.
TEST(NotificationManagerTest, RemoveObserverGivesUpAfterTheObserverWait) {
  NotificationManager manager(std::chrono::milliseconds(50));
  HeldObserver held;
  std::future<void> entered = held.entered_.get_future();
  manager.AddObserver("N", &held);
  auto poster = std::async(std::launch::async, [&] { manager.PostNotification("N", Map{}); });
  ASSERT_TRUE(ArrivesInTime(entered));
  auto remover = std::async(std::launch::async, [&] {
    manager.RemoveObserver("N", &held);
    return held.finished_->load();
  });
  const bool returned = remover.wait_for(kNotifyDeadline) == std::future_status::ready;
  held.release_.set_value();
  ASSERT_TRUE(returned);
  EXPECT_FALSE(remover.get());
  ASSERT_EQ(poster.wait_for(kNotifyDeadline), std::future_status::ready);
  EXPECT_TRUE(held.touched_);
}

// A post copies its list before calling; an observer removed meanwhile (here by an
// earlier observer of the same post) must not be called, or a remover that then
// frees it would see it called afterwards.
TEST(NotificationManagerTest, ObserverRemovedDuringAPostIsSkippedByIt) {
  NotificationManager manager;
  Deliveries log;
  Recorder first("first", &log), second("second", &log), third("third", &log);
  first.action = [&](const std::string& name, Map&) { manager.RemoveObserver(name, &second); };
  manager.AddObserver("N", &first);
  manager.AddObserver("N", &second);
  manager.AddObserver("N", &third);
  manager.PostNotification("N", Map{});
  EXPECT_EQ(log, (Deliveries{"first:N", "third:N"}));
}

// The call running on the remover's own thread is the observer removing itself:
// waiting for it would deadlock, so RemoveObserver returns at once. Another
// registration of it, removed from inside the same call, returns too.
TEST(NotificationManagerTest, SelfRemovalFromInsideItsCallDoesNotWait) {
  NotificationManager manager;
  Deliveries log;
  Recorder self("self", &log);
  self.action = [&](const std::string& name, Map&) {
    manager.RemoveObserver(name, &self);
    manager.RemoveObserver("Other", &self);
    manager.PostNotification("Other", Map{});  // no longer observed
  };
  manager.AddObserver("N", &self);
  manager.AddObserver("Other", &self);
  auto poster = std::async(std::launch::async, [&] { manager.PostNotification("N", Map{}); });
  ASSERT_EQ(poster.wait_for(kNotifyDeadline), std::future_status::ready);
  EXPECT_EQ(log, (Deliveries{"self:N"}));
}

// An observer that throws still ends its call: a remover on another thread is not
// left waiting for it.
TEST(NotificationManagerTest, ThrowingObserverDoesNotHoldUpRemovers) {
  NotificationManager manager(std::chrono::seconds(60));
  Deliveries log;
  Recorder thrower("thrower", &log);
  thrower.action = [](const std::string&, Map&) { throw std::runtime_error("observer failed"); };
  manager.AddObserver("N", &thrower);
  EXPECT_THROW(manager.PostNotification("N", Map{}), std::runtime_error);
  auto remover = std::async(std::launch::async, [&] { manager.RemoveObserver("N", &thrower); });
  EXPECT_EQ(remover.wait_for(kNotifyDeadline), std::future_status::ready);
}

}  // namespace
