#include "core/NotificationManager.h"

#include <gtest/gtest.h>

#include <functional>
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

}  // namespace
