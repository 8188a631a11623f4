// The language service: choosing the language, looking texts up, and the files
// being missing or malformed; the shipped language files; the resource root.
#include "app/GUIService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingsTestRig.h"
#include "app/ShellResources.h"

namespace apptest {
namespace {

// Each attribute maps a language name to its code. French is listed here but gets no file from
// WriteLanguages, which gives the tests a language that is known yet can't be used.
constexpr char kLangList[] =
    "<qvfunconfig><Language English=\"en\" German=\"de\" French=\"fr\"/></qvfunconfig>";

// Writes the packed language files under the test's root and sets the preferences the service
// chooses from. Both must be in place before the first GetDefaultGUIService, because the choice is
// made there and kept until the service is released.
class GUIServiceTest : public SettingsTest {
 protected:
  // Lang.dat (unless |list| is empty), English.dat and German.dat; no French.dat.
  void WriteLanguages(const std::string& list = kLangList) {
    if (!list.empty()) WritePackedXml(root_ + "/Language/Lang.dat", list);
    // The two files differ in the text for YES, so a lookup shows which file answered. Neither
    // holds NO, which leaves that key for the caller's default.
    WritePackedXml(root_ + "/Language/English.dat",
                   "<qvfunconfig><Startup YES=\"Yes\"/></qvfunconfig>");
    WritePackedXml(root_ + "/Language/German.dat",
                   "<qvfunconfig><Startup YES=\"Ja\"/></qvfunconfig>");
  }
  static void Prefer(const QStringList& languages) {
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(languages, "AppleLanguages");
  }
};

struct ChoiceCase {
  const char* name;
  std::optional<QString> language;  // the "Language" user default
  QStringList preferred;            // "AppleLanguages"
  const char* list;                 // Lang.dat's XML; empty: no Lang.dat
  const char* expectName;
  const char* expectCode;
  size_t errors;                    // errors presented
};

class GUIServiceChoiceTest : public GUIServiceTest,
                             public ::testing::WithParamInterface<ChoiceCase> {};

// Covers the whole choice: the name picks the file, as German gives /Language/German.dat, while
// the code is what gets stored.
TEST_P(GUIServiceChoiceTest, ChoosesTheLanguageAndWritesItsCode) {
  const ChoiceCase& c = GetParam();
  WriteLanguages(c.list);
  Prefer(c.preferred);
  // Without a user choice the key is left alone, so the preferred languages decide.
  if (c.language) UserDefaults::standardUserDefaults()->setString(*c.language, "Language");
  GUIService* service = GUIService::GetDefaultGUIService();
  EXPECT_EQ(service->LanguageName(), c.expectName);
  EXPECT_EQ(service->LanguageCode(), c.expectCode);
  EXPECT_EQ(service->LanguageDatPath().toStdString(),
            root_ + "/Language/" + c.expectName + ".dat");
  // The chosen code is written back under the key that holds the user's choice. After a fallback
  // this is "en", not the language that was asked for.
  EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("Language"), c.expectCode);
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kError), c.errors);
  // It made the settings object.
  EXPECT_NE(AppSetting::defaultSetting(), nullptr);
}

const ChoiceCase kChoiceCases[] = {
    {"PreferredListedWithFile", std::nullopt, {"de"}, kLangList, "German", "de", 0},
    {"PreferredRegionFallsBackToLanguage", std::nullopt, {"de-AT", "en"}, kLangList, "German",
     "de", 0},
    {"ListedWithoutFileIsEnglish", std::nullopt, {"fr-FR"}, kLangList, "English", "en", 0},
    {"UnlistedIsEnglish", std::nullopt, {"ja"}, kLangList, "English", "en", 0},
    {"SystemLocaleOfTheTestsIsEnglish", std::nullopt, {}, kLangList, "English", "en", 0},
    {"UserChoiceBeforePreferred", QString("de"), {"en"}, kLangList, "German", "de", 0},
    {"NoLanguageListIsEnglish", std::nullopt, {"de"}, "", "English", "en", 0},
    {"MalformedLanguageListIsEnglish", std::nullopt, {"de"}, "<qvfunconfig><Language", "English",
     "en", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, GUIServiceChoiceTest, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GUIServiceTest, LooksTextsUpWithTheCallersDefault) {
  WriteLanguages();
  Prefer({"de"});
  GUIService* service = GUIService::GetDefaultGUIService();
  EXPECT_EQ(service->getLanguageString("YES", "Startup", "Yes"), "Ja");
  // A key missing from the section and a section missing from the file both answer the caller's
  // default, with no error presented.
  EXPECT_EQ(service->getLanguageString("NO", "Startup", "No"), "No");
  EXPECT_EQ(service->getLanguageString("YES", "Nowhere", "Yes"), "Yes");
  EXPECT_EQ(service->getLanguageCodeFromName("German"), "de");
  EXPECT_EQ(service->getLanguageCodeFromName("Klingon"), "en");
  EXPECT_EQ(service->getLanguageNameFromCode("de", "English"), "German");
  // Lang.dat lists "fr" as French, but with no French.dat the caller's default is answered. The
  // section read below still has all three entries, so the list itself isn't filtered by which
  // files exist.
  EXPECT_EQ(service->getLanguageNameFromCode("fr", "English"), "English");
  const auto section = service->getSection("Language");
  EXPECT_EQ(section.size(), 3);
  EXPECT_EQ(section.value("French"), "fr");

  // The file is read anew on each lookup: a language file gone answers defaults.
  std::filesystem::remove(root_ + "/Language/German.dat");
  // The service still has German as its language, so this lookup goes to a file that is gone. It
  // answers the default silently, unlike a malformed file.
  EXPECT_EQ(service->getLanguageString("YES", "Startup", "Yes"), "Yes");
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kError), 0u);
}

TEST_F(GUIServiceTest, MalformedLanguageFilePresentsTheErrorAndAnswersNull) {
  WriteLanguages();
  Prefer({"de"});
  GUIService* service = GUIService::GetDefaultGUIService();
  // Replaced only after the service has chosen German, so the choice stands and the lookups are
  // what meet the broken XML; both elements are left open.
  WritePackedXml(root_ + "/Language/German.dat", "<qvfunconfig><Startup YES=\"Ja\">");
  // A malformed file answers a null string and not the caller's "Yes", so callers can't rely on
  // their default in this case.
  EXPECT_TRUE(service->getLanguageString("YES", "Startup", "Yes").isNull());
  EXPECT_TRUE(service->getLanguageString("NO", "Startup", "No").isNull());
  const auto shown = alerts_.alerts().Alerts();
  // The file is parsed again on each lookup, so two lookups present the same error twice.
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& error : shown) {
    EXPECT_EQ(error.kind, FakeShellAlerts::Shown::kError);
    EXPECT_EQ(error.domain, "Open config");
    EXPECT_EQ(error.code, 200);
    EXPECT_EQ(error.description, "XML format error");
  }
}

// While the service exists the same object is returned and its language stays. The first call also
// stored "en" as the user's choice, so the test overwrites "Language" itself; a new preferred list
// would come second to it.
TEST_F(GUIServiceTest, ReleaseDecidesTheLanguageAgain) {
  WriteLanguages();
  Prefer({"en"});
  EXPECT_EQ(GUIService::GetDefaultGUIService()->LanguageCode(), "en");
  EXPECT_EQ(GUIService::GetDefaultGUIService(), GUIService::GetDefaultGUIService());
  GUIService::ReleaseDefaultGUIService();
  UserDefaults::standardUserDefaults()->setString("de", "Language");
  EXPECT_EQ(GUIService::GetDefaultGUIService()->LanguageName(), "German");
}

// The texts of the shell as the build packs them: English answers the English
// defaults, German has a text of its own for each.
TEST(ShellLanguageFilesTest, ShippedFilesHoldTheShellTexts) {
  // The resource folder is shared by the whole process, so it is cleared again at the end of the
  // test.
  SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  struct Text {
    const char* section;
    const char* key;
    const char* english;
  };
  const Text texts[] = {
      {"Startup", "YES", "Yes"},
      {"Startup", "WARNING", "Warning"},
      {"Startup", "EXTEND_MODE_WARNING", "To enable extended mode, please restart your system?"},
      {"Startup", "NO", "No"},
      {"Startup", "TIMEOUT_KEEP_WAITING", "Timeout for waiting device, keep waiting?"},
      {"Startup", "SEARCH_AP", "Searching AP list..."},
      {"Startup", "CHANGE_AP", "AP Changing..."},
      {"Startup", "WAIT_DEVICE", "Waiting for device response..."},
      {"Startup", "AUTO_LOGIN", "Auto login..."},
      {"Startup", "CHANGE_MODE", "Changing mode....."},
      {"WarningWindow", "IDS_INITIAL_SYSTEM", "Initial system..."},
      {"Startup", "SESSION_ENDED_WARNING", "The connection to the receiver ended"},
      {"Startup", "RECEIVER_ENDED_SESSION_WARNING", "The receiver ended the session."},
      {"Startup", "RECEIVER_NOT_ANSWERING_WARNING", "The receiver stopped answering."},
      {"Startup", "CONNECTION_LOST_WARNING", "The connection to the receiver was lost."},
  };
  for (const char* name : {"English", "German"}) {
    FunConfigReader reader;
    ASSERT_TRUE(reader.initWithContentsOfFile(std::string(QV_TEST_BUILD_RESOURCE_DIR) +
                                              "/Language/" + name + ".dat"))
        << name;
    ASSERT_TRUE(reader.ParseConfig()) << name;
    for (const Text& text : texts) {
      // This check is what catches a text missing from German: the lookup below would answer "",
      // which differs from the English text and would pass.
      ASSERT_TRUE(reader.isAttributeExistInSection(text.key, text.section)) << name << text.key;
      const std::string value = reader.stringForAttribute(text.key, text.section, "");
      if (std::string(name) == "English") {
        EXPECT_EQ(value, text.english);
      } else {
        // The German wording isn't fixed here, only that it isn't the English one, so a
        // translation can be reworded without touching this test.
        EXPECT_NE(value, text.english) << text.key;
      }
    }
  }
  FunConfigReader list;
  ASSERT_TRUE(list.initWithContentsOfFile(std::string(QV_TEST_BUILD_RESOURCE_DIR) +
                                          "/Language/Lang.dat"));
  ASSERT_TRUE(list.ParseConfig());
  EXPECT_EQ(list.stringForAttribute("English", "Language", ""), "en");
  EXPECT_EQ(list.stringForAttribute("German", "Language", ""), "de");
  SetResourceFolder("");
}

TEST(ShellResourcesTest, RootFromTheVariableElseBesideTheExecutable) {
  ::unsetenv("QV_RESOURCE_DIR");
  ASSERT_TRUE(InitShellResourceRoot());
  // Canonical paths resolve links and dots, so two spellings of one folder compare equal. It
  // throws for a folder that doesn't exist, which is why the variable's folder below is compared
  // as plain text.
  EXPECT_EQ(std::filesystem::canonical(ResourceFolder()),
            std::filesystem::canonical(QV_TEST_BUILD_RESOURCE_DIR));
  EXPECT_FALSE(ShellResourcePath("UI/Default/FeatureSet.dat").isNull());
  EXPECT_TRUE(ShellResourcePath("UI/Default/Missing.dat").isNull());

  ::setenv("QV_RESOURCE_DIR", "/tmp/qv-resource-root-of-the-variable", 1);
  // The variable's folder is accepted without having to exist, so true here doesn't mean that any
  // resource can be found.
  ASSERT_TRUE(InitShellResourceRoot());
  EXPECT_EQ(ResourceFolder(), "/tmp/qv-resource-root-of-the-variable");
  // This file was found beside the executable a moment ago. Null now shows that a lookup stays
  // within the variable's folder and doesn't fall back to the other one.
  EXPECT_TRUE(ShellResourcePath("UI/Default/FeatureSet.dat").isNull());
  ::unsetenv("QV_RESOURCE_DIR");
  SetResourceFolder("");
}

}  // namespace
}  // namespace apptest
