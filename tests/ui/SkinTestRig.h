// Base of the tests of the skin and text passes: a QApplication, a resource root of
// the test's own (a temporary folder the test fills with packed XML files and
// images), fresh settings and language service, and recorded alerts.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QImage>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/AppSetting.h"
#include "app/GUIService.h"
#include "app/UserDefaults.h"
#include "core/FunConfigReader.h"
#include "platform/ResourceFolder.h"
#include "platform/SecretStore.h"
#include "support/app/FakeShellAlerts.h"
#include "ui/QtTestApp.h"

namespace uitest {

class SkinTestRig : public QtTestApp {
 protected:
  void SetUp() override {
    QtTestApp::SetUp();
    char pattern[] = "/tmp/qv-skin-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    SetResourceFolder(root_);
    ResetAll();
  }
  void TearDown() override {
    ResetAll();
    std::error_code ignored;
    std::filesystem::remove(UserDefaults::DefaultPath().toStdString(), ignored);
    SetResourceFolder("");
    std::filesystem::remove_all(root_, ignored);
    QtTestApp::TearDown();
  }
  static void ResetAll() {
    GUIService::ReleaseDefaultGUIService();
    AppSetting::ReleaseDefaultSetting();
    UserDefaults::ResetStandardForTesting();
    ResetDefaultSecretStoreForTesting();
  }

  // Packs |xml| (the sections, without the root element) as the build does into
  // |relative| under the root.
  void WritePacked(const std::string& relative, const std::string& sections) {
    WriteRaw(relative, "<qvfunconfig>" + sections + "</qvfunconfig>");
  }
  // Packs |text| as it stands (broken XML too).
  void WriteRaw(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    FunConfigReader writer;
    writer.setXMLContent(text);
    std::string archive;
    ASSERT_TRUE(writer.encodeWithCoder(&archive));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    ASSERT_TRUE(out.good());
  }
  void WriteImage(const std::string& relative, const QImage& image) {
    const std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
  }
  void SetLanguageDefault(const QString& code) {
    UserDefaults::standardUserDefaults()->setObject(QVariant(code), QStringLiteral("Language"));
  }

  apptest::FakeShellAlerts& alerts() { return alerts_.alerts(); }
  size_t Errors() { return alerts().Count(apptest::FakeShellAlerts::Shown::kError); }

  std::string root_;
  apptest::ScopedFakeShellAlerts alerts_;
};

}  // namespace uitest
