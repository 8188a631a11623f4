// The user defaults: the file's mode across QSettings' rewrites, absent keys, and
// the process-wide store.
#include "app/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/SettingsTestRig.h"

namespace apptest {
namespace {

TEST_F(SettingsTest, UserDefaultsFileStaysPrivateAcrossRewrites) {
  const mode_t former = ::umask(022);
  auto defaults = UserDefaults::standardUserDefaults();
  for (int round = 0; round < 3; ++round) {
    defaults->setInteger(round, "Round");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(PermissionBits(SettingsFile()), 0600u) << round;
  }
  // Removed while the program runs: the next write makes it private again.
  ASSERT_TRUE(std::filesystem::remove(SettingsFile()));
  defaults->setInteger(3, "Round");
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_EQ(PermissionBits(SettingsFile()), 0600u) << "made anew";
  EXPECT_EQ(PermissionBits(std::filesystem::path(SettingsFile()).parent_path()), 0700u);
  ::umask(former);
}

TEST_F(SettingsTest, UserDefaultsAnswerAbsentKeysAndKeepTypes) {
  auto defaults = UserDefaults::standardUserDefaults();
  EXPECT_FALSE(defaults->contains("Missing"));
  EXPECT_FALSE(defaults->objectForKey("Missing").isValid());
  EXPECT_FALSE(defaults->boolForKey("Missing"));
  EXPECT_EQ(defaults->integerForKey("Missing"), 0);
  EXPECT_TRUE(defaults->stringForKey("Missing").isNull());

  defaults->setBool(true, "Flag");
  defaults->setBool(false, "Off");
  defaults->setInteger(-7, "Number");
  defaults->setString("", "Empty");
  defaults->setString("text", "Text");
  ASSERT_TRUE(defaults->synchronize());
  // A fresh store reads back what the file holds (INI keeps text).
  UserDefaults::ResetStandardForTesting();
  defaults = UserDefaults::standardUserDefaults();
  EXPECT_TRUE(defaults->boolForKey("Flag"));
  EXPECT_TRUE(defaults->contains("Off"));
  EXPECT_FALSE(defaults->boolForKey("Off"));
  EXPECT_EQ(defaults->integerForKey("Number"), -7);
  EXPECT_EQ(defaults->integerForKey("Flag"), 1);
  EXPECT_TRUE(defaults->contains("Empty"));
  EXPECT_EQ(defaults->stringForKey("Text"), "text");

  defaults->setString(QString(), "Text");
  defaults->removeObjectForKey("Flag");
  EXPECT_FALSE(defaults->contains("Text"));
  EXPECT_FALSE(defaults->contains("Flag"));
}

// A value set without a synchronize (the language service's "Language") survives
// an orderly exit.
TEST_F(SettingsTest, UserDefaultsWritePendingChangesAtExit) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        UserDefaults::standardUserDefaults()->setString("de", "Language");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(ReadWholeFile(SettingsFile()).find("Language=de"), std::string::npos);
}

TEST_F(SettingsTest, UserDefaultsFollowXdgConfigHome) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(UserDefaults::DefaultPath().toStdString(),
            std::string(config) + "/qvpresenter/qvpresenter.conf");
}

}  // namespace
}  // namespace apptest
