/*
 * Checks how a QVPropertySheet and a PropertyManager store keyed values and tell observers about
 * changes. A Watcher turns each callback into a Change in a log shared by the test's watchers, so
 * one comparison covers who was called, in what order and with which old and new values. The sheet
 * inserts unknown keys on a set, while the manager changes only keys that were added first. The
 * later cases cover equal values, removal and calls made back into the sheet from a callback.
 */
#include "core/PropertyManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/QVPropertyObserver.h"
#include "core/QVPropertySheet.h"

namespace {

struct Change {
  std::string tag;
  std::string key;
  std::string old_value;
  std::string new_value;
  // The memberwise comparison is what lets EXPECT_EQ compare whole logs in one step.
  bool operator==(const Change&) const = default;
};

// GoogleTest finds this by argument lookup; without it a failed comparison would print raw bytes
// instead of the change.
void PrintTo(const Change& c, std::ostream* os) {
  *os << c.tag << ":" << c.key << " " << c.old_value << "->" << c.new_value;
}

class Watcher : public QVPropertyObserver {
 public:
  Watcher(std::string tag, std::vector<Change>* log) : tag_(std::move(tag)), log_(log) {}
  void OnPropertyChanged(const std::string& key, QVObj& old_value, QVObj& new_value) override {
    // The values are kept as text at call time, so later changes to either object cannot alter the
    // log.
    log_->push_back({tag_, key, old_value.ToString(), new_value.ToString()});
    // Runs after the entry is logged, so changes made by the action appear after the one that
    // caused them.
    if (action) action(key, new_value);
  }
  std::function<void(const std::string&, QVObj&)> action;

 private:
  std::string tag_;
  // Not owned; the log has to outlive each Watcher that writes to it.
  std::vector<Change>* log_;
};

using ChangeLog = std::vector<Change>;

TEST(QVPropertySheetTest, SetInsertsNewKeysWithNilAsOldValue) {
  QVPropertySheet sheet;
  ChangeLog log;
  Watcher w("w", &log);
  sheet.AddObserver("QV_VS_Current_BPS", &w);
  EXPECT_TRUE(sheet.SetProperty("QV_VS_Current_BPS", QVObj(uint32_t{4000})));
  EXPECT_EQ(log, (ChangeLog{{"w", "QV_VS_Current_BPS", "(nil)", "4000"}}));
  QVObj value;
  ASSERT_TRUE(sheet.GetProperty("QV_VS_Current_BPS", value));
  EXPECT_EQ(value.ToUInt32(), 4000u);

  // The second set reports the stored 4000 as old value, where the first had only nil to report.
  EXPECT_TRUE(sheet.SetProperty("QV_VS_Current_BPS", QVObj(uint32_t{2000})));
  EXPECT_EQ(log.back(), (Change{"w", "QV_VS_Current_BPS", "4000", "2000"}));
}

TEST(QVPropertySheetTest, GetOfAnAbsentKeyLeavesTheOutValue) {
  QVPropertySheet sheet;
  // 17 is a marker: had the failed lookup reset the out value, the read below would not give it
  // back.
  QVObj out(int32_t{17});
  EXPECT_FALSE(sheet.GetProperty("QV_Absent", out));
  EXPECT_EQ(out.ToInt32(), 17);
}

TEST(QVPropertySheetTest, ObserversGetTheSettersOwnObject) {
  QVPropertySheet sheet;
  ChangeLog log;
  Watcher w("w", &log);
  QVObj* seen = nullptr;
  w.action = [&](const std::string&, QVObj& new_value) { seen = &new_value; };
  sheet.AddObserver("K", &w);
  QVObj mine(int32_t{3});
  sheet.SetProperty("K", mine);
  // Comparing addresses shows that the observer gets the caller's object and not a copy, so an
  // observer that writes to new_value changes the setter's variable.
  EXPECT_EQ(seen, &mine);
}

TEST(PropertyManagerTest, SetOnlyChangesKeysThatWereAdded) {
  PropertyManager manager;
  ChangeLog log;
  Watcher w("w", &log);
  // Observing a key that does not exist yet is accepted, and this registration takes effect once
  // the key is added below.
  manager.AddObserver("QV_Display_Mode", &w);
  EXPECT_FALSE(manager.SetProperty("QV_Display_Mode", QVObj(int32_t{1})));
  QVObj out;
  EXPECT_FALSE(manager.GetProperty("QV_Display_Mode", out));
  EXPECT_TRUE(log.empty());

  EXPECT_TRUE(manager.AddProperty("QV_Display_Mode", QVObj(int32_t{0})));
  // The refused add must not overwrite: the logged change further down starts from 0, not 9.
  EXPECT_FALSE(manager.AddProperty("QV_Display_Mode", QVObj(int32_t{9})));
  EXPECT_TRUE(log.empty());  // adding calls nobody
  EXPECT_TRUE(manager.SetProperty("QV_Display_Mode", QVObj(int32_t{1})));
  EXPECT_EQ(log, (ChangeLog{{"w", "QV_Display_Mode", "0", "1"}}));
}

TEST(PropertyManagerTest, EqualValueCallsNobody) {
  PropertyManager manager;
  ChangeLog log;
  Watcher w("w", &log);
  manager.AddProperty("K", QVObj("same"));
  manager.AddObserver("K", &w);
  // An equal value still returns true, so the result tells that the key exists, not that something
  // changed.
  EXPECT_TRUE(manager.SetProperty("K", QVObj("same")));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(manager.SetProperty("K", QVObj(uint32_t{0})));  // another kind is a change
  EXPECT_EQ(log.size(), 1u);
}

TEST(PropertyManagerTest, MapWithFewerEntriesIsAChange) {
  QVPropertySheet sheet;
  ChangeLog log;
  Watcher w("w", &log);
  sheet.SetProperty("K", QVObj(Map{{"a", 1}, {"b", 2}}));
  sheet.AddObserver("K", &w);
  sheet.SetProperty("K", QVObj(Map{{"a", 1}, {"b", 2}}));
  EXPECT_TRUE(log.empty());
  // QVObj equality looks only at the right side's entries, so {a, b} == {a} holds. A sheet relying
  // on that one direction would miss this removal of "b".
  sheet.SetProperty("K", QVObj(Map{{"a", 1}}));
  EXPECT_EQ(log.size(), 1u);
  QVObj out;
  ASSERT_TRUE(sheet.GetProperty("K", out));
  EXPECT_EQ(out.ToMap().size(), 1u);
}

TEST(PropertyManagerTest, ObserversInOrderAndOnlyForTheirKey) {
  PropertyManager manager;
  ChangeLog log;
  Watcher a("a", &log), b("b", &log), other("other", &log);
  manager.AddProperty("K", QVObj(int32_t{0}));
  manager.AddObserver("K", &b);
  manager.AddObserver("K", &a);
  manager.AddObserver("L", &other);
  manager.SetProperty("K", QVObj(int32_t{1}));
  EXPECT_EQ(log, (ChangeLog{{"b", "K", "0", "1"}, {"a", "K", "0", "1"}}));

  log.clear();
  manager.AddObserver("K", &a);  // registered twice
  manager.RemoveObserver("K", &b);
  manager.RemoveObserver("K", &a);  // removes the first of a's two
  // The list went from b, a to b, a, a, then lost b and one a, so a single call remains.
  manager.SetProperty("K", QVObj(int32_t{2}));
  EXPECT_EQ(log, (ChangeLog{{"a", "K", "1", "2"}}));
}

TEST(PropertyManagerTest, RemovePropertyDropsItsObservers) {
  PropertyManager manager;
  ChangeLog log;
  Watcher w("w", &log), keeper("keeper", &log);
  manager.AddProperty("K", QVObj(int32_t{0}));
  manager.AddProperty("L", QVObj(int32_t{0}));
  manager.AddObserver("K", &w);
  manager.AddObserver("L", &keeper);
  manager.RemoveProperty("K");
  // The key comes back without its old observers, so w stays silent when the value goes from 0 to
  // 5.
  EXPECT_TRUE(manager.AddProperty("K", QVObj(int32_t{0})));
  EXPECT_TRUE(manager.SetProperty("K", QVObj(int32_t{5})));
  EXPECT_TRUE(log.empty());
  manager.SetProperty("L", QVObj(int32_t{1}));
  EXPECT_EQ(log.size(), 1u);
}

TEST(PropertyManagerTest, ObserverMaySetAndObserveInsideTheCallback) {
  QVPropertySheet sheet;
  ChangeLog log;
  Watcher mirror("mirror", &log), late("late", &log);
  // Each change of "Source" is copied to "Mirror", and the observer list is changed
  // from inside the callback; both would deadlock if a lock were held.
  mirror.action = [&](const std::string& key, QVObj& new_value) {
    // The same watcher also observes "Mirror"; returning here keeps the nested call from
    // registering late a second time.
    if (key != "Source") return;
    sheet.SetProperty("Mirror", new_value);
    sheet.AddObserver("Source", &late);
    QVObj readback;
    sheet.GetProperty("Source", readback);
    // Holds only because the new value is stored before the observers run.
    EXPECT_EQ(readback, new_value);
  };
  sheet.AddObserver("Source", &mirror);
  sheet.AddObserver("Mirror", &mirror);
  sheet.SetProperty("Source", QVObj(int32_t{7}));
  // The nested "Mirror" change is logged second, and late is missing because an observer added
  // during a change is not called for it.
  EXPECT_EQ(log, (ChangeLog{{"mirror", "Source", "(nil)", "7"}, {"mirror", "Mirror", "(nil)", "7"}}));
  QVObj mirrored;
  ASSERT_TRUE(sheet.GetProperty("Mirror", mirrored));
  EXPECT_EQ(mirrored.ToInt32(), 7);
  sheet.RemoveObserver("Source", &late);
}

TEST(PropertyManagerTest, DefaultManagerIsOneInstance) {
  // Checked first, since two null pointers would pass the equality below.
  ASSERT_NE(DefaultPropertyManager(), nullptr);
  EXPECT_EQ(DefaultPropertyManager(), DefaultPropertyManager());
}

}  // namespace
