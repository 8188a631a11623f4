// The settings object: loading presets and user defaults, saving, events, and the
// secrets kept out of the settings file.
#include "app/AppSetting.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/LanAccount.h"
#include "app/QVSystemOptions.h"
#include "app/SettingsTestRig.h"
#include "support/kit/LogCapture.h"

namespace apptest {
namespace {

// Every event a settings object raises, as "<event>:<old>:<new>".
class EventLog {
 public:
  // The handlers are attached here, so a log holds only what is raised after it is built. The load
  // tests therefore build it before LoadSetting, and the reset test builds it after its own
  // changes. The log borrows the settings object and does not own it.
  explicit EventLog(AppSetting* setting) : setting_(setting) {
    Watch("MirrorMode", setting->MirrorModeChanged());
    Watch("MirrorDisplay", setting->MirrorDisplayChanged());
    Watch("StreamingMode", setting->StreamingModeChanged());
    Watch("ResolutionIndex", setting->ResolutionIndexChanged());
    Watch("AspectRatio", setting->AspectRatioChanged());
    Watch("AutoRatio", setting->AutoRatioChanged());
    Watch("AutoAdj", setting->AutoAdjChanged());
    Watch("AutoSave", setting->AutoSaveChanged());
    Watch("USBBackChannelEnable", setting->USBBackChannelEnableChanged());
    Watch("RemoteCursorEnable", setting->RemoteCursorEnableChanged());
    Watch("AutoPlay", setting->AutoPlayChanged());
    Watch("AutoPlayEnable", setting->AutoPlayEnableChanged());
    Watch("ResolutionType", setting->ResolutionTypeChanged());
  }
  // The handlers capture this and append to lines_. Members are destroyed in reverse order of
  // declaration, so lines_ would go before subscriptions_; clearing the subscriptions first ends
  // them while lines_ is still there.
  ~EventLog() { subscriptions_.clear(); }
  // Swaps the lines out, so each call returns only the events raised since the call before and
  // leaves the log empty. An empty result after a setter means that this setter raised nothing.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

 private:
  // The name is captured by value because the handler runs long after this call has returned.
  void Watch(const std::string& name, OVCEvent& event) {
    subscriptions_.push_back(event.AddHandler(this, "log", [this, name](const QVariant& argument) {
      const QVariantList list = argument.toList();
      // A failed ASSERT returns from the handler only, which is enough to keep the list accesses
      // below within range.
      ASSERT_EQ(list.size(), 3);
      EXPECT_EQ(list[0].value<AppSetting*>(), setting_) << name;
      // int32 settings carry ints, bool settings bools.
      const auto text = [](const QVariant& value) {
        // The type decides the text: a bool gives YES or NO, an int its digits. Another type gives
        // "?" and its type name, so a setter that sends the wrong type fails the text comparison
        // even when the value converts. A change from int 0 to int 4 reads "AspectRatio:0:4".
        if (value.typeId() == QMetaType::Bool) return std::string(value.toBool() ? "YES" : "NO");
        if (value.typeId() == QMetaType::Int) return std::to_string(value.toInt());
        return std::string("?") + value.typeName();
      };
      lines_.push_back(name + ":" + text(list[1]) + ":" + text(list[2]));
    }));
  }

  AppSetting* const setting_;
  std::vector<OVCEvent::Subscription> subscriptions_;
  std::vector<std::string> lines_;
};

using Stored = std::map<QString, QVariant>;

// Adds to what is stored and clears no other key. The synchronize call puts the values into the
// file, which matters to tests that then reset the standard defaults and load from the file.
void Store(const Stored& stored) {
  auto defaults = UserDefaults::standardUserDefaults();
  for (const auto& [key, value] : stored) defaults->setObject(value, key);
  defaults->synchronize();
}

// The keys in the settings file, as another reader sees them.
QStringList FileKeys(const std::string& path) {
  // A second QSettings object reads the path directly, apart from the UserDefaults object under
  // test. The sort is case-sensitive, so expected lists put "EO_Profile" before "ExtendMode" and
  // "FPSConstraint" before "FileShareEnable".
  QSettings file(QString::fromStdString(path), QSettings::IniFormat);
  QStringList keys = file.allKeys();
  keys.sort();
  return keys;
}

// One row of the load table: the state put in place before the load, and the checks made after it.
struct LoadCase {
  // Also becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits.
  const char* name;
  std::string presets;  // attributes of "CustomerPreSet"
  Stored stored;        // user defaults before the load
  // Runs once the load is over, with the events of the load still waiting in the log.
  std::function<void(AppSetting&, EventLog&, const std::string& file)> check;
};

// WithParamInterface adds only GetParam to the fixture, so SettingsTest stays the one source of
// set-up and tear-down.
class AppSettingLoadTest : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(AppSettingLoadTest, LoadsPresetsAndUserDefaults) {
  const LoadCase& c = GetParam();
  // Presets and stored values both have to be in place before LoadSetting, because that one call
  // reads them both.
  WriteFeatureSet(c.presets);
  Store(c.stored);
  UserDefaults::ResetStandardForTesting();  // the load reads the file anew
  AppSetting setting;
  // Built before the load, so that the changes made by the load itself are recorded.
  EventLog events(&setting);
  EXPECT_TRUE(AppSetting::LoadSetting(&setting));
  c.check(setting, events, SettingsFile());
  // Checked after the row's own checks, so it also covers any further load made there, as in the
  // first row.
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kError), 0u);
}

const LoadCase kLoadCases[] = {
    {"FirstStartWithPresetAutoSave",
     "AutoSaveEnable=\"true\" AutoPlayEnable=\"true\"",
     {{"ExtendMode", true}, {"AspectRatio", 3}, {"Language", "de"}},
     [](AppSetting& s, EventLog& events, const std::string& file) {
       // Only "AutoSave" is written, and of the stored keys only "Language" is read.
       EXPECT_TRUE(s.AutoSave());
       // The preset attribute is called AutoPlayEnable, but the value it turns on is AutoPlay, as
       // the event list below shows too.
       EXPECT_TRUE(s.AutoPlay());
       // ExtendMode is stored as true and AspectRatio as 3, yet both values stay at 0: with no
       // "AutoSave" key stored, this load passes over them.
       EXPECT_EQ(s.MirrorMode(), 0);
       EXPECT_EQ(s.AspectRatio(), 0);
       EXPECT_EQ(s.LanCode(), "de");
       // The whole list is compared, which fixes the order, AutoSave before AutoPlay, and rules
       // out any other event.
       EXPECT_EQ(events.Take(), (std::vector<std::string>{"AutoSave:NO:YES", "AutoPlay:NO:YES"}));
       // The three stored keys survive untouched beside the new one. AutoPlay changed as well but
       // gets no key.
       EXPECT_EQ(FileKeys(file),
                 (QStringList{"AspectRatio", "AutoSave", "ExtendMode", "Language"}));
       EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey("AutoSave"));
       // The next start reads every key.
       AppSetting next;
       // "AutoSave" is now stored as true, so the same stored keys that were passed over above
       // take effect: ExtendMode true gives MirrorMode 1, and AspectRatio gives 3.
       AppSetting::LoadSetting(&next);
       EXPECT_EQ(next.MirrorMode(), 1);
       EXPECT_EQ(next.AspectRatio(), 3);
     }},
    {"ExtendModeKeepsMirrorDisplay",
     "",
     {{"AutoSave", true}, {"ExtendMode", true}, {"MirrorMain", false}},
     [](AppSetting& s, EventLog& events, const std::string&) {
       // A stored ExtendMode of true becomes MirrorMode 1. MirrorMain is then not applied: false
       // would otherwise give MirrorDisplay 1, as in the next row.
       EXPECT_EQ(s.MirrorMode(), 1);
       EXPECT_EQ(s.MirrorDisplay(), 0);
       const auto raised = events.Take();
       // Searches instead of comparing the full list, because the load may raise events for other
       // settings too.
       EXPECT_NE(std::find(raised.begin(), raised.end(), "MirrorMode:0:1"), raised.end());
     }},
    {"MirrorMainMissingMirrorsTheExtendedDisplay",
     "",
     {{"AutoSave", true}, {"ExtendMode", false}},
     [](AppSetting& s, EventLog&, const std::string&) {
       // With ExtendMode false the mirror display does count, and a missing MirrorMain reads as
       // NO, which selects display 1 instead of the initial 0.
       EXPECT_EQ(s.MirrorMode(), 0);
       EXPECT_EQ(s.MirrorDisplay(), 1);
     }},
    {"AutoPlayMissingCountsAsYes",
     "AutoPlayEnable=\"false\"",
     {{"AutoSave", true}},
     [](AppSetting& s, EventLog&, const std::string&) { EXPECT_TRUE(s.AutoPlay()); }},
    {"AutoRatioMissingCountsAsNo",
     "",
     {{"AutoSave", true}},
     [](AppSetting& s, EventLog& events, const std::string&) {
       // A new object starts with AutoRatio on, so reading the missing key as NO is a real change
       // and raises exactly one event.
       EXPECT_FALSE(s.AutoRatio());
       const auto raised = events.Take();
       EXPECT_EQ(std::count(raised.begin(), raised.end(), "AutoRatio:YES:NO"), 1);
     }},
    {"MissingKeysLeavePresetsAndReadDefaults",
     "USBBackChannelEnable=\"1\" RemoteCursorEnable=\"true\" AutoAdjEnable=\"true\" "
     "AutoScaleDownEnable=\"true\"",
     {{"AutoSave", true}, {"FPSConstraint", 20}, {"EO_BitRate", 4000}, {"EO_Profile", 2},
      {"AspectRatio", 4}, {"FileShareEnable", true}, {"FileShareRootPath", "/srv/share"},
      {"Language", "de"}},
     [](AppSetting& s, EventLog&, const std::string&) {
       // None of the keys USBBackChannel, RemoteCursor and AutoAdj is stored, so the preset values
       // stay. The presets write yes as "1" or as "true", and both are accepted.
       EXPECT_TRUE(s.USBBackChannelEnable());
       EXPECT_TRUE(s.RemoteCursorEnable());
       EXPECT_TRUE(s.AutoAdj());
       EXPECT_TRUE(s.m_bAutoScaleDown);
       EXPECT_EQ(s.m_iFPSConstraint, 20);
       EXPECT_EQ(s.m_iEO_BitRate, 4000);
       EXPECT_EQ(s.m_iEO_ProfileIdx, 2);
       EXPECT_EQ(s.AspectRatio(), 4);
       EXPECT_TRUE(s.m_bFileShareEnable);
       EXPECT_EQ(s.m_FileShareRootPath, "/srv/share");
       // No PIN was put in the settings file or in the secret store, and the result is a null
       // string, not just an empty one.
       EXPECT_TRUE(s.m_FileSharePinCode.isNull());
       EXPECT_EQ(s.LanCode(), "de");
     }},
    {"StoredValuesOverridePresets",
     "USBBackChannelEnable=\"1\" RemoteCursorEnable=\"1\" AutoAdjEnable=\"1\"",
     {{"AutoSave", true}, {"USBBackChannel", false}, {"RemoteCursor", 0}, {"AutoAdj", false}},
     [](AppSetting& s, EventLog&, const std::string&) {
       // All three presets say yes and all three stored values say no; the stored ones win.
       // RemoteCursor is stored as the number 0, which reads as false like a stored bool.
       EXPECT_FALSE(s.USBBackChannelEnable());
       EXPECT_FALSE(s.RemoteCursorEnable());
       EXPECT_FALSE(s.AutoAdj());
     }},
    {"AutoSaveOffKeepsPresetsAndIgnoresTheRest",
     "AutoAdjEnable=\"true\"",
     {{"AutoSave", false}, {"AutoAdj", false}, {"ExtendMode", true}, {"Language", "de"}},
     [](AppSetting& s, EventLog&, const std::string&) {
       EXPECT_FALSE(s.AutoSave());
       // The preset says true and the stored key says false. With AutoSave stored as false the
       // stored key is not consulted, so the preset stays.
       EXPECT_TRUE(s.AutoAdj());
       EXPECT_EQ(s.MirrorMode(), 0);
       // Language is the exception: it is read whether AutoSave is on, off or missing.
       EXPECT_EQ(s.LanCode(), "de");
     }},
};

// Names each test after its row, so a failure shows the case and not an index.
INSTANTIATE_TEST_SUITE_P(Cases, AppSettingLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, SavingWithAutoSaveOffAfterOnRemovesEveryKey) {
  WriteFeatureSet("");
  AppSetting setting;
  AppSetting::LoadSetting(&setting);
  // AutoSave has to be on for the first save to write the full set of keys, which the second save
  // then has to remove.
  setting.setAutoSave(true);
  setting.setMirrorMode(0);
  // MirrorDisplay is stored the other way round under another key: display 1 becomes MirrorMain
  // false.
  setting.setMirrorDisplay(1);
  setting.m_FileSharePinCode = "2468";
  setting.m_FileShareRootPath = "/srv/share";
  setting.setLanCode("de");
  AppSetting::SaveSetting(&setting);
  // Fifteen keys, and the PIN is not among them; it is looked up in the secret store below.
  EXPECT_EQ(FileKeys(SettingsFile()),
            (QStringList{"AspectRatio", "AutoAdj", "AutoPlay", "AutoRatio", "AutoSave",
                         "EO_BitRate", "EO_Profile", "ExtendMode", "FPSConstraint",
                         "FileShareEnable", "FileShareRootPath", "Language", "MirrorMain",
                         "RemoteCursor", "USBBackChannel"}));
  auto defaults = UserDefaults::standardUserDefaults();
  // boolForKey alone could not tell a stored false from a missing key; the key list above has
  // already shown that MirrorMain is there.
  EXPECT_FALSE(defaults->boolForKey("MirrorMain"));
  std::string pin;
  EXPECT_TRUE(DefaultSecretStore()->Lookup("FileSharePinCode", &pin));

  setting.setAutoSave(false);
  AppSetting::SaveSetting(&setting);
  // The language goes too. AutoSave itself stays, stored as false, so the next load finds it off
  // rather than missing, which would count as a first start.
  EXPECT_EQ(FileKeys(SettingsFile()), QStringList{"AutoSave"});
  EXPECT_FALSE(defaults->boolForKey("AutoSave"));
  // Switching AutoSave off also removes the PIN from the secret store, not only the keys in the
  // file.
  EXPECT_FALSE(DefaultSecretStore()->Lookup("FileSharePinCode", &pin));
}

TEST_F(SettingsTest, SavedSettingsComeBackAtTheNextStart) {
  WriteFeatureSet("");
  Store({{"AutoSave", true}});
  {
    AppSetting setting;
    AppSetting::LoadSetting(&setting);
    setting.setMirrorMode(1);
    setting.setAspectRatio(2);
    setting.setAutoRatio(true);
    // A missing AutoRatio key reads as NO and a missing AutoPlay key as YES. Saving the opposite
    // of each shows that the values come from the file and not from the rule for missing keys.
    setting.setAutoPlay(false);
    // Zero has to come back as a stored value like any other, not be taken for a missing one.
    setting.m_iEO_BitRate = 0;
    AppSetting::SaveSetting(&setting);
  }
  // Without this the second object could be served from values still held in memory, and the test
  // would not show that the file is enough.
  UserDefaults::ResetStandardForTesting();
  AppSetting next;
  AppSetting::LoadSetting(&next);
  EXPECT_EQ(next.MirrorMode(), 1);
  EXPECT_EQ(next.AspectRatio(), 2);
  EXPECT_TRUE(next.AutoRatio());
  EXPECT_FALSE(next.AutoPlay());
  EXPECT_EQ(next.m_iEO_BitRate, 0);
}

TEST_F(SettingsTest, MalformedFeatureSetPresentsTheErrorAndGoesOn) {
  // The text breaks off inside the CustomerPreSet tag, so the file can be unpacked but not parsed.
  WritePackedXml(root_ + "/UI/Default/FeatureSet.dat", "<qvfunconfig><CustomerPreSet");
  Store({{"AutoSave", true}, {"ExtendMode", true}});
  AppSetting setting;
  // A broken feature set does not make the load fail: the result is still true, and the user
  // defaults are applied, so ExtendMode gives MirrorMode 1 at the end.
  EXPECT_TRUE(AppSetting::LoadSetting(&setting));
  const auto shown = alerts_.alerts().Alerts();
  // Stops the test here unless there is exactly one alert, since shown[0] is read next.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].domain, "Open config");
  EXPECT_EQ(shown[0].code, 200);
  EXPECT_EQ(shown[0].description, "XML format error");
  EXPECT_EQ(setting.MirrorMode(), 1);
}

// Each observable setter: the stored value raises nothing; a change raises one
// event, its own, with [object, old, new] after the value is stored.
struct SetterCase {
  // The event's name, used only to name the test.
  const char* event;
  // Has to pass the value a new AppSetting already holds, so a changed default needs a change here
  // as well.
  std::function<void(AppSetting&)> setSame;
  std::function<void(AppSetting&)> setOther;
  // Returns text so that int and bool settings fit one function type.
  std::function<std::string(AppSetting&)> read;
  // The full EventLog line expected from setOther.
  const char* raised;
};

// Each row leaves from the initial value. That is 0 or NO everywhere except AutoRatio, which
// starts as YES, so its event reads YES:NO.
const SetterCase kSetterCases[] = {
    {"MirrorMode", [](AppSetting& s) { s.setMirrorMode(0); }, [](AppSetting& s) { s.setMirrorMode(1); },
     [](AppSetting& s) { return std::to_string(s.MirrorMode()); }, "MirrorMode:0:1"},
    {"MirrorDisplay", [](AppSetting& s) { s.setMirrorDisplay(0); },
     [](AppSetting& s) { s.setMirrorDisplay(1); },
     [](AppSetting& s) { return std::to_string(s.MirrorDisplay()); }, "MirrorDisplay:0:1"},
    {"StreamingMode", [](AppSetting& s) { s.setStreamingMode(0); },
     [](AppSetting& s) { s.setStreamingMode(1); },
     [](AppSetting& s) { return std::to_string(s.StreamingMode()); }, "StreamingMode:0:1"},
    {"ResolutionIndex", [](AppSetting& s) { s.setResolutionIndex(0); },
     [](AppSetting& s) { s.setResolutionIndex(15); },
     [](AppSetting& s) { return std::to_string(s.ResolutionIndex()); }, "ResolutionIndex:0:15"},
    {"AspectRatio", [](AppSetting& s) { s.setAspectRatio(0); },
     [](AppSetting& s) { s.setAspectRatio(4); },
     [](AppSetting& s) { return std::to_string(s.AspectRatio()); }, "AspectRatio:0:4"},
    {"AutoRatio", [](AppSetting& s) { s.setAutoRatio(true); },
     [](AppSetting& s) { s.setAutoRatio(false); },
     [](AppSetting& s) { return std::to_string(s.AutoRatio()); }, "AutoRatio:YES:NO"},
    {"AutoAdj", [](AppSetting& s) { s.setAutoAdj(false); }, [](AppSetting& s) { s.setAutoAdj(true); },
     [](AppSetting& s) { return std::to_string(s.AutoAdj()); }, "AutoAdj:NO:YES"},
    {"AutoSave", [](AppSetting& s) { s.setAutoSave(false); },
     [](AppSetting& s) { s.setAutoSave(true); },
     [](AppSetting& s) { return std::to_string(s.AutoSave()); }, "AutoSave:NO:YES"},
    {"USBBackChannelEnable", [](AppSetting& s) { s.setUSBBackChannelEnable(false); },
     [](AppSetting& s) { s.setUSBBackChannelEnable(true); },
     [](AppSetting& s) { return std::to_string(s.USBBackChannelEnable()); },
     "USBBackChannelEnable:NO:YES"},
    {"RemoteCursorEnable", [](AppSetting& s) { s.setRemoteCursorEnable(false); },
     [](AppSetting& s) { s.setRemoteCursorEnable(true); },
     [](AppSetting& s) { return std::to_string(s.RemoteCursorEnable()); },
     "RemoteCursorEnable:NO:YES"},
    {"AutoPlay", [](AppSetting& s) { s.setAutoPlay(false); },
     [](AppSetting& s) { s.setAutoPlay(true); },
     [](AppSetting& s) { return std::to_string(s.AutoPlay()); }, "AutoPlay:NO:YES"},
    {"AutoPlayEnable", [](AppSetting& s) { s.setAutoPlayEnable(false); },
     [](AppSetting& s) { s.setAutoPlayEnable(true); },
     [](AppSetting& s) { return std::to_string(s.AutoPlayEnable()); }, "AutoPlayEnable:NO:YES"},
    {"ResolutionType", [](AppSetting& s) { s.setResolutionType(0); },
     [](AppSetting& s) { s.setResolutionType(1); },
     [](AppSetting& s) { return std::to_string(s.ResolutionType()); }, "ResolutionType:0:1"},
};

class AppSettingSetterTest : public SettingsTest,
                             public ::testing::WithParamInterface<SetterCase> {};

TEST_P(AppSettingSetterTest, RaisesItsOwnEventOnlyOnChange) {
  const SetterCase& c = GetParam();
  AppSetting setting;
  EventLog events(&setting);
  const std::string before = c.read(setting);
  c.setSame(setting);
  EXPECT_TRUE(events.Take().empty());
  c.setOther(setting);
  // Comparing with a one-element list also catches a setter that raises a neighbour's event, such
  // as AutoPlayEnable for AutoPlay.
  EXPECT_EQ(events.Take(), std::vector<std::string>{c.raised});
  EXPECT_NE(c.read(setting), before);
  // The value set a moment ago is now the stored one, so the same call that raised an event before
  // has to be silent.
  c.setOther(setting);
  EXPECT_TRUE(events.Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Setters, AppSettingSetterTest, ::testing::ValuesIn(kSetterCases),
                         [](const auto& info) { return std::string(info.param.event); });

TEST_F(SettingsTest, HandlersSeeTheStoredValueAndResetRaisesOnlyChanges) {
  AppSetting setting;
  // Starts at a value the test never sets, so a handler that did not run cannot pass for one that
  // did.
  int seen = -1;
  OVCEvent::Subscription seeing = setting.AspectRatioChanged().AddHandler(this, "seen", [&](const QVariant&) {
    seen = setting.AspectRatio();
  });
  setting.setAspectRatio(3);
  // The handler reads the getter, not its argument, so 3 here shows that the value was stored
  // before the event was raised.
  EXPECT_EQ(seen, 3);
  setting.setMirrorMode(1);
  setting.setAutoAdj(true);
  setting.m_iFPSConstraint = 10;
  // Built only now, so the three changes above are not in the log and Take returns the events of
  // the reset alone.
  EventLog events(&setting);
  AppSetting::Reset2Default(&setting);
  // Through setters: MirrorMode and AspectRatio changed; AutoAdj is stored directly.
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"MirrorMode:1:0", "AspectRatio:3:0"}));
  EXPECT_FALSE(setting.AutoAdj());
  // The frame rate limit has no event, so its return from 10 to the default of 35 is read from the
  // field.
  EXPECT_EQ(setting.m_iFPSConstraint, 35);
  seeing.Reset();
}

TEST_F(SettingsTest, DefaultSettingIsOneObjectUntilReleased) {
  AppSetting* first = AppSetting::defaultSetting();
  EXPECT_EQ(AppSetting::defaultSetting(), first);
  // Marks the first object, so that a new one can be told from it.
  first->setJoinerID("lab-mac");
  AppSetting::ReleaseDefaultSetting();
  // Compares the content and not the pointer, because a new object may be given the address of the
  // released one. first is not used after the release.
  EXPECT_TRUE(AppSetting::defaultSetting()->JoinerID().isNull());
}

// The file is this user's alone, and holds neither the PIN nor the LAN password;
// no log line holds them either.
TEST_F(SettingsTest, SettingsFileIsPrivateAndHoldsNoSecret) {
  const std::string pin = "8642";
  const std::string lanPassword = "lan-secret-91";
  ::umask(022);
  // Captures from the most detailed level up, so a secret written to a verbose line would be found
  // too.
  qvtest::LogCapture log(talk_base::LS_VERBOSE, /*quiet=*/true);
  // Nothing is stored yet, so this preset turns AutoSave on at the load and the saves below write
  // the full set of keys.
  WriteFeatureSet("AutoSaveEnable=\"1\"");
  ASSERT_TRUE(DefaultSecretStore()->Store("LanDomainPassword", lanPassword));
  AppSetting setting;
  AppSetting::LoadSetting(&setting);
  setting.m_FileSharePinCode = QString::fromStdString(pin);
  setting.setConferenceAdmPassword("adm-secret-77");
  AppSetting::SaveSetting(&setting);
  AppSetting::SaveSetting(&setting);  // a rewrite keeps the mode

  const std::string file = SettingsFile();
  // Under the umask of 022 set above, a file created in the ordinary way would come out as 0644
  // and a directory as 0755. 0600 and 0700 therefore show that the modes are narrowed on purpose.
  EXPECT_EQ(PermissionBits(file), 0600u);
  EXPECT_EQ(PermissionBits(std::filesystem::path(file).parent_path()), 0700u);
  const std::string text = ReadWholeFile(file);
  // Shows that the save reached the file; in an empty one the searches below would find nothing
  // and prove nothing.
  EXPECT_NE(text.find("AutoSave"), std::string::npos);
  for (const std::string& secret : {pin, lanPassword, std::string("adm-secret-77")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(secret), std::string::npos);
  }
  // Not even the key's name may remain, so an entry with an empty value would fail as well.
  EXPECT_EQ(text.find("FileSharePinCode"), std::string::npos);

  // The PIN comes back from the secret store at the next start.
  UserDefaults::ResetStandardForTesting();
  AppSetting next;
  AppSetting::LoadSetting(&next);
  EXPECT_EQ(next.m_FileSharePinCode.toStdString(), pin);
  // Unlike the PIN, this password is not kept between starts, so the new object has none.
  EXPECT_TRUE(next.ConferenceAdmPassword().isNull());
}

TEST_F(SettingsTest, PinFoundInTheSettingsFileMovesToTheSecretStore) {
  qvtest::LogCapture log(talk_base::LS_VERBOSE, /*quiet=*/true);
  WriteFeatureSet("");
  // Puts the PIN into the settings file as plain text, where a normal save would not write it.
  Store({{"AutoSave", true}, {"FileSharePinCode", "1357"}});
  UserDefaults::ResetStandardForTesting();
  AppSetting setting;
  AppSetting::LoadSetting(&setting);
  EXPECT_EQ(setting.m_FileSharePinCode, "1357");
  // No SaveSetting is called in this test, so the load itself has to take the PIN out of the file.
  EXPECT_EQ(ReadWholeFile(SettingsFile()).find("1357"), std::string::npos);
  std::string kept;
  ASSERT_TRUE(DefaultSecretStore()->Lookup("FileSharePinCode", &kept));
  EXPECT_EQ(kept, "1357");
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("1357"), std::string::npos);
}

TEST_F(SettingsTest, LanAccountComesFromSettingsElseBuiltIn) {
  // A default-constructed QVSystemOptions supplies the expected fallback, so the test does not
  // repeat the built-in values.
  const QVSystemOptions builtIn;
  LanAccount account = LanAccountFromSettings();
  EXPECT_EQ(account.user, builtIn.lanUserName);
  EXPECT_EQ(account.password, builtIn.lanPassword);

  // The two halves come from different places: the user name from the settings file, the password
  // from the secret store.
  Store({{"LanDomainUserName", "room@lab.example"}});
  ASSERT_TRUE(DefaultSecretStore()->Store("LanDomainPassword", "lan-pass"));
  // A second call sees the new values, so the account is put together anew each time and not kept
  // from the first call.
  account = LanAccountFromSettings();
  EXPECT_EQ(account.user, "room@lab.example");
  EXPECT_EQ(account.password, "lan-pass");
  // Reading writes nothing back.
  EXPECT_EQ(FileKeys(SettingsFile()), QStringList{"LanDomainUserName"});
}

}  // namespace
}  // namespace apptest
