// The secret store: the desktop's secret service on a bus of the test's own (the
// PIN across two settings objects), and memory when no bus answers.
#include "platform/SecretStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/SettingsTestRig.h"
#include "support/app/PrivateSessionBus.h"
#include "support/kit/LogCapture.h"

namespace apptest {
namespace {

// Checks the process-wide secret store through Store, Lookup and Remove, first with no session bus
// and then against a private one. Tests reach the store through DefaultSecretStore(), which hands
// out one shared object until ResetDefaultSecretStoreForTesting() drops it. A reset therefore
// stands for a new program run: what can still be read afterwards was held outside the old object.
// The captured logs are searched as well, since secret values must not appear in them.
TEST_F(SettingsTest, WithoutABusSecretsLiveInMemoryLoggedOnce) {
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  qvtest::LogCapture log(talk_base::LS_WARNING, /*quiet=*/true);
  auto store = DefaultSecretStore();
  EXPECT_STREQ(store->Kind(), "memory");
  EXPECT_EQ(DefaultSecretStore(), store);
  std::string value = "untouched";
  EXPECT_FALSE(store->Lookup("Missing", &value));
  // A failed lookup must leave the caller's string as it was.
  EXPECT_EQ(value, "untouched");
  EXPECT_TRUE(store->Store("Key", "secret-value-3"));
  EXPECT_TRUE(DefaultSecretStore()->Lookup("Key", &value));
  EXPECT_EQ(value, "secret-value-3");
  EXPECT_TRUE(store->Remove("Key"));
  // Removing a key that is already gone still counts as success.
  EXPECT_TRUE(store->Remove("Key"));
  EXPECT_FALSE(store->Lookup("Key", &value));
  EXPECT_EQ(log.Count("kept in memory"), 1);
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("secret-value-3"), std::string::npos);
  }
}

class SecretServiceTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    std::string why;
    bus_ = PrivateSessionBus::Start(&why);
    if (!bus_) GTEST_SKIP() << why;
    // Drops any store made before the bus was up, so the next DefaultSecretStore() call chooses
    // with the bus running.
    ResetDefaultSecretStoreForTesting();
  }
  void TearDown() override {
    // The store's connection goes before the bus does.
    ResetAll();
    // After a skipped SetUp this pointer is null, and resetting it does nothing.
    bus_.reset();
    SettingsTest::TearDown();
  }

  std::unique_ptr<PrivateSessionBus> bus_;
};

TEST_F(SecretServiceTest, StoresLooksUpAndRemoves) {
  qvtest::LogCapture log(talk_base::LS_VERBOSE, /*quiet=*/true);
  auto store = DefaultSecretStore();
  ASSERT_STREQ(store->Kind(), "secret-service");
  std::string value;
  EXPECT_FALSE(store->Lookup("PairingRouterWord1", &value));
  ASSERT_TRUE(store->Store("PairingRouterWord1", "router-word-5"));
  ASSERT_TRUE(store->Store("PairingRouterWord1", "router-word-6"));  // replaces
  ASSERT_TRUE(store->Store("Other", "other-value"));
  // A second store (a second run) sees the same items.
  ResetDefaultSecretStoreForTesting();
  ASSERT_TRUE(DefaultSecretStore()->Lookup("PairingRouterWord1", &value));
  EXPECT_EQ(value, "router-word-6");
  EXPECT_TRUE(DefaultSecretStore()->Remove("PairingRouterWord1"));
  EXPECT_TRUE(DefaultSecretStore()->Remove("PairingRouterWord1"));
  EXPECT_FALSE(DefaultSecretStore()->Lookup("PairingRouterWord1", &value));
  ASSERT_TRUE(DefaultSecretStore()->Lookup("Other", &value));
  EXPECT_EQ(value, "other-value");
  // The shared prefix "router-word" catches both the replaced value and its successor.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("router-word"), std::string::npos) << line;
  }
}

TEST_F(SecretServiceTest, PinOutlivesTheSettingsObject) {
  WriteFeatureSet("AutoSaveEnable=\"true\"");
  {
    // The inner scope destroys the first settings object before the second one loads.
    AppSetting setting;
    AppSetting::LoadSetting(&setting);
    setting.m_FileSharePinCode = "9753";
    AppSetting::SaveSetting(&setting);
  }
  // A new run: user defaults and secret store made anew.
  UserDefaults::ResetStandardForTesting();
  ResetDefaultSecretStoreForTesting();
  AppSetting next;
  AppSetting::LoadSetting(&next);
  EXPECT_STREQ(DefaultSecretStore()->Kind(), "secret-service");
  EXPECT_EQ(next.m_FileSharePinCode, "9753");
  // The PIN must come back from the secret store, without its plain digits in the settings file.
  EXPECT_EQ(ReadWholeFile(SettingsFile()).find("9753"), std::string::npos);
}

}  // namespace
}  // namespace apptest
