/*
 * Checks configuration objects whose settings are changed by posting notifications. Adding a key
 * also registers the object for that name with its NotificationManager; a post then stores the new
 * value and reports it through both the OnConfigChanged hook and SignalConfigChanged. The first
 * group covers QVConfigurable, which holds single values, and the second QVConfigurable_Set, which
 * also holds option maps and hands out untyped pointers. Nearly all cases use a local manager, so
 * their registrations cannot affect each other.
 */
#include "core/QVConfigurable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/QVConfigurable_Set.h"

namespace {

// Records hook and signal calls in separate lists, so a test can tell that each path ran, and how
// often.
class TestConfiguration : public QVConfigurable, public sigslot::has_slots<> {
 public:
  explicit TestConfiguration(NotificationManager* manager) : QVConfigurable(manager) {
    // Both keys are observed from construction on, with 1 and "default" as the values that tests
    // look for when nothing should have changed.
    AddProperty("QV_Test_Config_Value", QVObj(int32_t{1}));
    AddProperty("QV_Test_Config_Other", QVObj("default"));
    SignalConfigChanged.connect(sigc::mem_fun(*this, &TestConfiguration::OnSignal));
  }
  void OnConfigChanged(const std::string& key, QVObj& value) override {
    hook_calls.push_back(key + "=" + value.ToString());
  }
  void OnSignal(const std::string& key, QVObj& value) {
    signal_calls.push_back(key + "=" + value.ToString());
  }
  std::vector<std::string> hook_calls;
  std::vector<std::string> signal_calls;
};

TEST(QVConfigurableTest, PostReachesEveryHolderOnce) {
  // Declared before the configurations so that it is destroyed after them; they are registered
  // with it for their whole life.
  NotificationManager manager;
  TestConfiguration first(&manager), second(&manager);
  manager.PostNotification("QV_Test_Config_Value", Map{{"VALUE", 5}});
  for (TestConfiguration* config : {&first, &second}) {
    EXPECT_EQ(config->GetProperty("QV_Test_Config_Value").ToInt32(), 5);
    // Comparing the full list, not just its last entry, is what shows a single call per object.
    EXPECT_EQ(config->hook_calls, (std::vector<std::string>{"QV_Test_Config_Value=5"}));
    EXPECT_EQ(config->signal_calls, (std::vector<std::string>{"QV_Test_Config_Value=5"}));
    EXPECT_STREQ(config->GetProperty("QV_Test_Config_Other").ToCString(), "default");
  }
  // An unchanged value is stored and reported again.
  manager.PostNotification("QV_Test_Config_Value", Map{{"VALUE", 5}});
  // Unlike PropertyManager, there is no equality check here: posting 5 twice runs the hook twice.
  EXPECT_EQ(first.hook_calls.size(), 2u);
}

TEST(QVConfigurableTest, OtherNamesAndEmptyMaps) {
  NotificationManager manager;
  TestConfiguration config(&manager);
  // No object is registered under this name, so the post ends in the manager.
  manager.PostNotification("QV_Test_Config_Unknown", Map{{"VALUE", 9}});
  EXPECT_TRUE(config.hook_calls.empty());
  // Delivered directly, a name that is not a key is ignored too.
  Map direct{{"VALUE", 9}};
  // Skips the manager, so the key check inside OnNotification itself is what gets tested.
  config.OnNotification("QV_Test_Config_Unknown", direct);
  EXPECT_TRUE(config.hook_calls.empty());
  // Counts in the map instead of calling GetProperty, which would add the absent key and spoil the
  // check.
  EXPECT_EQ(config.GetProperties()->count("QV_Test_Config_Unknown"), 0u);

  Map empty;
  // A post without "VALUE" is not ignored: it overwrites the stored 1 with nil and still runs the
  // hook.
  manager.PostNotification("QV_Test_Config_Value", empty);
  EXPECT_EQ(config.GetProperty("QV_Test_Config_Value"), QVObj::Nil);
  EXPECT_EQ(empty.count("VALUE"), 1u);  // the lookup added a nil "VALUE"
  EXPECT_EQ(config.hook_calls, (std::vector<std::string>{"QV_Test_Config_Value=(nil)"}));
}

TEST(QVConfigurableTest, AddRemoveAndGet) {
  NotificationManager manager;
  TestConfiguration config(&manager);
  // Adding an existing key is refused and keeps the old value, so 1 is read back and not 99.
  EXPECT_FALSE(config.AddProperty("QV_Test_Config_Value", QVObj(int32_t{99})));
  EXPECT_EQ(config.GetProperty("QV_Test_Config_Value").ToInt32(), 1);

  // An absent key reads as nil and is added, without being observed.
  EXPECT_EQ(config.GetProperty("QV_Test_Config_Absent"), QVObj::Nil);
  EXPECT_EQ(config.GetProperties()->count("QV_Test_Config_Absent"), 1u);
  // The key is now in the map but was never registered, so the 3 does not arrive and the value
  // stays nil.
  manager.PostNotification("QV_Test_Config_Absent", Map{{"VALUE", 3}});
  EXPECT_EQ(config.GetProperty("QV_Test_Config_Absent"), QVObj::Nil);

  // Removal has to undo both halves of AddProperty, the registration and the map entry; the checks
  // below cover one each.
  config.RemoveProperty("QV_Test_Config_Value");
  manager.PostNotification("QV_Test_Config_Value", Map{{"VALUE", 7}});
  EXPECT_TRUE(config.hook_calls.empty());
  EXPECT_EQ(config.GetProperties()->count("QV_Test_Config_Value"), 0u);
}

// The stored kind is not checked against the earlier one: text replaces an int32 without
// complaint, and the error only appears where a reader converts it. Code that reads a setting must
// expect NumBaseException.
TEST(QVConfigurableTest, UnexpectedKindIsStoredAndThrowsOnRead) {
  NotificationManager manager;
  TestConfiguration config(&manager);
  manager.PostNotification("QV_Test_Config_Value", Map{{"VALUE", "text"}});
  EXPECT_THROW(config.GetProperty("QV_Test_Config_Value").ToInt32(), NumBaseException);
}

TEST(QVConfigurableTest, DestroyedObjectIsNoLongerReached) {
  NotificationManager manager;
  TestConfiguration survivor(&manager);
  {
    auto gone = std::make_unique<TestConfiguration>(&manager);
    // Leaves a key in the map that was never registered, so destruction has to cope with both
    // sorts of key.
    gone->GetProperty("QV_Test_Config_Added_By_Get");
  }
  // AddressSanitizer would report a call into the freed object.
  manager.PostNotification("QV_Test_Config_Value", Map{{"VALUE", 2}});
  manager.PostNotification("QV_Test_Config_Added_By_Get", Map{{"VALUE", 2}});
  // Only the first post counts, because the second name is not a key of the survivor.
  EXPECT_EQ(survivor.hook_calls.size(), 1u);
}

TEST(QVConfigurableTest, UsesTheProcessWideManagerByDefault) {
  QVConfigurable config;
  // This manager is shared by the whole process, so the key needs a name that no other test posts.
  ASSERT_TRUE(config.AddProperty("QV_Test_Config_DefaultManager", QVObj(int32_t{1})));
  DefaultNotificationManager()->PostNotification("QV_Test_Config_DefaultManager",
                                                 Map{{"VALUE", 8}});
  EXPECT_EQ(config.GetProperty("QV_Test_Config_DefaultManager").ToInt32(), 8);
}

// Keeps the raw data pointers next to the keys. What a pointer refers to depends on the key: a
// QVObj for a single value, a Map for an option set.
class TestOptionConfiguration : public QVConfigurable_Set {
 public:
  explicit TestOptionConfiguration(NotificationManager* manager) : QVConfigurable_Set(manager) {
    AddProperty("QV_VS_Test_Value", QVObj(int32_t{30}));
    AddOptionSet("QV_VS_VideoEncoder_OptionSet_Test", Map{{"preset", "fast"}, {"crf", 23}});
    SignalConfigChanged.connect([this](const std::string& key, void* data) {
      signalled.push_back(key);
      signalled_data.push_back(data);
    });
  }
  // The pointer carries no type, so a receiver has to pick the cast from the key.
  void OnConfigChanged(const std::string& key, void* data) override {
    hooked.push_back(key);
    hooked_data.push_back(data);
  }
  std::vector<std::string> hooked, signalled;
  std::vector<void*> hooked_data, signalled_data;
};

TEST(QVConfigurableSetTest, SingleValuePost) {
  NotificationManager manager;
  TestOptionConfiguration config(&manager);
  manager.PostNotification("QV_VS_Test_Value", Map{{"VALUE", 60}});
  EXPECT_EQ(config.GetProperty("QV_VS_Test_Value").ToInt32(), 60);
  ASSERT_EQ(config.hooked, (std::vector<std::string>{"QV_VS_Test_Value"}));
  EXPECT_EQ(config.signalled, config.hooked);
  // Hook and signal get the same address, not separate copies of the value.
  EXPECT_EQ(config.hooked_data[0], config.signalled_data[0]);
  EXPECT_EQ(static_cast<QVObj*>(config.hooked_data[0])->ToInt32(), 60);

  // As in QVConfigurable, a map without "VALUE" sets the property to nil.
  manager.PostNotification("QV_VS_Test_Value", Map{});
  EXPECT_EQ(config.GetProperty("QV_VS_Test_Value"), QVObj::Nil);
}

TEST(QVConfigurableSetTest, OptionSetPostReplacesTheWholeSet) {
  NotificationManager manager;
  TestOptionConfiguration config(&manager);
  ASSERT_EQ(config.GetOptionSet("QV_VS_VideoEncoder_OptionSet_Test")->size(), 2u);
  // For an option set the posted map is itself the new value; no "VALUE" entry is looked up. The
  // set goes from {preset, crf} to {bframes}, with nothing merged.
  manager.PostNotification("QV_VS_VideoEncoder_OptionSet_Test", Map{{"bframes", 0}});
  Map* options = config.GetOptionSet("QV_VS_VideoEncoder_OptionSet_Test");
  ASSERT_EQ(options->size(), 1u);
  EXPECT_EQ(options->at("bframes").ToInt32(), 0);
  ASSERT_EQ(config.hooked_data.size(), 1u);
  // The pointer passed to the hook is the stored map, so writing through it changes the setting.
  EXPECT_EQ(config.hooked_data[0], options);
  EXPECT_EQ(config.signalled_data[0], options);

  // The returned map is the setting itself.
  (*options)["crf"] = 18;
  EXPECT_EQ(config.GetOptionSet("QV_VS_VideoEncoder_OptionSet_Test")->at("crf").ToInt32(), 18);
  // Posting the set's own map replaces it with a copy of itself.
  config.OnNotification("QV_VS_VideoEncoder_OptionSet_Test", *options);
  // Source and destination were the same map, holding bframes and crf. Clearing it before copying
  // would leave 0 entries instead of 2.
  EXPECT_EQ(config.GetOptionSet("QV_VS_VideoEncoder_OptionSet_Test")->size(), 2u);
}

// Unlike QVConfigurable, reading an absent key throws and does not add it. Single values and
// option sets share one set of names, so a key of one kind can be neither read nor added as the
// other.
TEST(QVConfigurableSetTest, WrongKindOrAbsentKeyThrows) {
  NotificationManager manager;
  TestOptionConfiguration config(&manager);
  EXPECT_THROW(config.GetOptionSet("QV_VS_Test_Value"), ConfigException);
  EXPECT_THROW(config.GetProperty("QV_VS_VideoEncoder_OptionSet_Test"), ConfigException);
  EXPECT_THROW(config.GetProperty("QV_VS_Absent"), ConfigException);
  EXPECT_THROW(config.GetOptionSet("QV_VS_Absent"), ConfigException);
  EXPECT_FALSE(config.AddProperty("QV_VS_VideoEncoder_OptionSet_Test", QVObj(int32_t{1})));
  EXPECT_FALSE(config.AddOptionSet("QV_VS_Test_Value", Map{}));
}

TEST(QVConfigurableSetTest, RemovedAndDestroyedEntriesAreNoLongerReached) {
  NotificationManager manager;
  auto config = std::make_unique<TestOptionConfiguration>(&manager);
  config->RemoveProperty("QV_VS_Test_Value");
  manager.PostNotification("QV_VS_Test_Value", Map{{"VALUE", 1}});
  EXPECT_TRUE(config->hooked.empty());
  EXPECT_THROW(config->GetProperty("QV_VS_Test_Value"), ConfigException);
  // The option set is still registered at this point, so destruction must take it off the manager
  // before the post below.
  config.reset();
  manager.PostNotification("QV_VS_VideoEncoder_OptionSet_Test", Map{{"VALUE", 1}});
}

}  // namespace
