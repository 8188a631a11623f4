// What the settings, language and secret tests share: a resource root of the
// test's own (packed files written by the test), fresh process-wide user defaults,
// secret store, settings object and language service, and the fake alerts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/AppSetting.h"
#include "app/GUIService.h"
#include "app/UserDefaults.h"
#include "core/FunConfigReader.h"
#include "platform/ResourceFolder.h"
#include "platform/SecretStore.h"
#include "support/app/FakeShellAlerts.h"

namespace apptest {

// Packs |xml| as the build packs resources (qvpackres) into |path|.
inline void WritePackedXml(const std::string& path, const std::string& xml) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FunConfigReader writer;
  writer.setXMLContent(xml);
  std::string archive;
  ASSERT_TRUE(writer.encodeWithCoder(&archive));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  ASSERT_TRUE(out.good());
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline mode_t PermissionBits(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-settings-res.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    SetResourceFolder(root_);
    ResetAll();
    std::error_code ignored;
    std::filesystem::remove(UserDefaults::DefaultPath().toStdString(), ignored);
  }
  void TearDown() override {
    ResetAll();
    std::error_code ignored;
    std::filesystem::remove(UserDefaults::DefaultPath().toStdString(), ignored);
    SetResourceFolder("");
    std::filesystem::remove_all(root_, ignored);
  }
  static void ResetAll() {
    GUIService::ReleaseDefaultGUIService();
    AppSetting::ReleaseDefaultSetting();
    UserDefaults::ResetStandardForTesting();
    ResetDefaultSecretStoreForTesting();
  }
  // The feature-set file with |presets| as the attributes of "CustomerPreSet".
  void WriteFeatureSet(const std::string& presets) {
    WritePackedXml(root_ + "/UI/Default/FeatureSet.dat",
                   "<qvfunconfig><Functions LanAdvProtocol=\"0\"/><CustomerPreSet " + presets +
                       "/></qvfunconfig>");
  }
  std::string SettingsFile() const { return UserDefaults::DefaultPath().toStdString(); }

  std::string root_;
  ScopedFakeShellAlerts alerts_;
};

}  // namespace apptest
