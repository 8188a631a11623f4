// The application delegate over fake windows and flows, a fake installer, fake
// alerts and the test's GUI thread, with a real system object on the LAN test
// domain and a server object logging in to the fake controller: the start-up road
// (joiner ids, the restart mark, required abilities, the feature set's notification,
// profiles and feed), the installer's stages, and the hub after start-up (connect
// status, remote-control presses, flows, alerts, the waiting-for-device timer).
#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/DriveInfo.h"
#include "app/DriverRestartMarker.h"
#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCEvent.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/ProfileData.h"
#include "app/QVSystem.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "app/UserDefaults.h"
#include "core/FunConfigReader.h"
#include "core/Map.h"
#include "core/ProgramExit.h"
#include "core/QVObj.h"
#include "lan/QVLanChannelCreator.h"
#include "platform/ResourceFolder.h"
#include "player/QVPBCGUIDelegate.h"
#include "services/CommandManagerApple.h"
#include "services/QVCommandManager.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakeAbilityInstaller.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellParts.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/platform/FakeAudioDevices.h"
#include "support/platform/FakeDisplayServices.h"

namespace delegate_test {

using apptest::FakePlaybackController;
using apptest::FakeShellAlerts;
using qvtest::kLongWaitMs;

// Fixed so that the joiner ids can be compared as literal text: with host lab-mac and last
// argument "Multi" the id ends in lab-mac4242, whatever process runs the test.
constexpr int64_t kPid = 4242;

using FakeInstaller = apptest::FakeAbilityInstaller;

// The status-change events are raised with a three-element list: the old value sits at index 1 and
// the new one at index 2. Index 0 is an empty variant that merely keeps the two in place, so
// Change(0, 1) is a move from 0 to 1.
QVariantList Change(int oldValue, int newValue) { return QVariantList{QVariant(), oldValue, newValue}; }

// The map goes from ability number to its result: Stage(2, {{1, 0}}) is stage 2 with ability 1 at
// result 0. Without a map the stage carries no results, which is enough for Stage(1), where only
// the check message is expected.
QVariantMap Stage(int stage, const std::map<int, int>& abilities = {}) {
  return apptest::AbilityStage(stage, abilities);
}

// Two tests depend on these values: the advertisement test expects protocol 2 to be posted, and
// the update-feed test expects this address for modes that do not take the profile's. There is no
// WiFiPairing attribute, so a test that keeps this text gets the discovery window as its peer
// list.
constexpr char kPlainFeatureSet[] =
    "<qvfunconfig><Functions LanAdvProtocol=\"2\" UpdateUrl=\"https://feed.example/functions\"/>"
    "</qvfunconfig>";

// SetUp only fills options_; the delegate is made by Launch. In between, a test can change the
// options, the binding or the feature set and still have the launch see the change. A test that
// launches twice has to reset delegate_ first and clear the recorded calls it does not want to
// count.
class DelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qv-delegate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The channel creator, the controller script, the settings and the user defaults are
    // process-wide. They are put back here as well as in TearDown, so a test does not start from
    // values left by something that ran earlier in the same process.
    QVLanChannelCreator::ResetForTesting();
    FakePlaybackController::ResetDefaultScript();
    AppSetting::ReleaseDefaultSetting();
    UserDefaults::ResetStandardForTesting();

    options_ = apptest::TestDelegateOptions(dir_);
    options_.parts = parts_.Factory();
    // Fills the buffer and returns 0, in the manner of gethostname. The name has a domain part on
    // purpose: the joiner ids expected below contain lab-mac, so the delegate has to cut the name
    // at the dot.
    options_.hostName = [](char* buffer, size_t size) {
      std::snprintf(buffer, size, "%s", "lab-mac.example");
      return 0;
    };
    options_.pid = kPid;
    // Short, so that the tests of the waiting-for-device question see the timer run out within a
    // normal wait. Tests that need the timer to stay armed replace this with kLongWaitMs before
    // they launch.
    options_.discoveryTimerMs = 50;
    options_.featureSetPath = QString::fromStdString(dir_ + "/FeatureSet.dat");
    options_.systemOptions = [] {
      QVSystemOptions options;
      options.lanDomainName = QLatin1String(lantest::kLanTestDomainName);
      options.player = apptest::TestPlayerOptions();
      return options;
    };
    // A callable and not a ready server, because it takes the player from the default system
    // object. That object does not exist yet during SetUp; TearDown even checks that none is left
    // between tests. The call therefore has to come after the delegate has made the system object.
    options_.server = [] {
      OVCServerOptions options;
      options.playbackName = QLatin1String(apptest::kFakeControllerName);
      options.loginPort = 4321;
      // The time limits are all set to the shared long wait, so that a slow machine does not end a
      // job, a logout or a stop by timeout and turn a passing test into a random failure.
      options.jobLimitSeconds = qvtest::kLongWaitSeconds;
      options.stopAnswerWaitSeconds = qvtest::kLongWaitSeconds;
      options.logoutWaitSeconds = qvtest::kLongWaitSeconds;
      options.assistant.noLimitWaitSeconds = qvtest::kLongWaitSeconds;
      return OVCServer::Create(QVSystem::defaultQVSystem()->QVPlayer(), options);
    };
    // The installer writes into a vector that the fixture shares with it, so the calls can still
    // be read after the delegate and its installer are gone. A second launch in the same test
    // appends to the same vector.
    options_.makeInstaller = [this] { return std::make_unique<FakeInstaller>(installer_calls_); };
    // The utility's start and end go into the same log as the window and flow calls. That gives
    // one common order, which the Brisola finish test uses to compare the utility's entries with
    // the dongle's. The log is captured as its own shared pointer, not through the fixture.
    options_.launchWifiUtility = [log = parts_.log] { log->Add("utility.Launch"); };
    options_.terminateWifiUtility = [log = parts_.log] { log->Add("utility.Terminate"); };
    WriteFeatureSet(kPlainFeatureSet);
  }

  // Runs after each test, including those that already reset the delegate themselves, hence the
  // null check. The order matters: log out, drop the delegate, check that the system object went
  // with it, and then reset the process-wide settings and scripts, which the delegate may use
  // until it is gone.
  void TearDown() override {
    if (delegate_ != nullptr) {
      OVCServer* server = delegate_->GetOVCServer();
      // Tests that drive the status through Connect have no real session to end. Only a server
      // that itself reports status 0, connected, and feature status 5 is logged out before the
      // delegate goes.
      if (server != nullptr && server->ConnectStatus() == 0 && server->FeatureStatus() == 5) {
        server->Logout();
      }
      delegate_.reset();
    }
    // Placed here and not in a single test, so that a system object kept alive by a delegate shows
    // up in whichever test caused it.
    EXPECT_EQ(QVSystem::defaultQVSystem(), nullptr);
    AppSetting::ReleaseDefaultSetting();
    UserDefaults::ResetStandardForTesting();
    QVLanChannelCreator::ResetForTesting();
    FakePlaybackController::ResetDefaultScript();
    // The overload with an error code does not throw when the removal fails, so cleaning up cannot
    // end the test run with an exception.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Encodes the text through the same reader class that handles the feature set, so the file has
  // its archive form and is not plain XML. The text is not checked on the way: the malformed
  // feature set below is encoded successfully too. Opening with trunc replaces an earlier file, so
  // the last call before Launch decides.
  void WriteFeatureSet(const std::string& xml) {
    FunConfigReader writer;
    writer.setXMLContent(xml);
    std::string archive;
    ASSERT_TRUE(writer.encodeWithCoder(&archive));
    std::ofstream(dir_ + "/FeatureSet.dat", std::ios::binary | std::ios::trunc) << archive;
  }

  // The dongle flow's binding sets this mode and role (and saved data) on the
  // delegate, as the real flow does.
  void BindAs(const QString& mode, const QString& role = QString(), bool savedData = false) {
    // The arguments are captured by value because the binding runs inside a later Launch, after
    // BindAs has returned. ASSERT_NE leaves just this lambda: without a default delegate the
    // setters are skipped, the failure is recorded and the launch carries on.
    parts_.flow->m_OnBind = [mode, role, savedData] {
      AppDelegate* delegate = AppDelegate::defaultAppDelegate();
      ASSERT_NE(delegate, nullptr);
      delegate->setM_sDravelinMode(mode);
      delegate->setM_sRole(role);
      delegate->setM_SavedDataExist(savedData);
    };
  }

  // Whatever shapes the start-up (options_, BindAs, WriteFeatureSet) has to be set before this
  // call. Pump(0) then runs what the launch queued for the main thread. With the fake installer
  // the start-up stops after the check request, until a test passes in a stage itself; with the
  // restart mark set it runs to its finish here.
  void Launch(const QStringList& args = {QStringLiteral("/usr/bin/qvpresenter")}) {
    delegate_ = std::make_unique<AppDelegate>(options_);
    delegate_->applicationDidFinishLaunching(args);
    gui_.gui().Pump(0);
  }

  // Launches and ends the driver stages at once (everything loaded).
  void LaunchToWindows(const QStringList& args = {QStringLiteral("/usr/bin/qvpresenter")}) {
    Launch(args);
    delegate_->OnEnablingStageChanged(Stage(2, {{1, 0}}));
    gui_.gui().Pump(0);
    // Entries from the start-up are dropped, so a later Has or Entries speaks about what the test
    // did. To look at start-up calls, use Launch and raise the stages by hand.
    parts_.log->Clear();
  }

  // Raises the server's change event directly, without a login, so a test can walk through any
  // sequence of statuses. In these tests 0 is connected and 1 is idle; Connect(0, 1) is a session
  // that ended at once, while Connect(0, 3) followed by Connect(3, 1) is a logout. The pump runs
  // work that the handlers posted.
  void Connect(int oldStatus, int newStatus) {
    delegate_->GetOVCServer()->ConnectStatusChanged().Raise(Change(oldStatus, newStatus));
    gui_.gui().Pump(0);
  }

  // Delivers a receiver command from a thread of its own, as the receive stream
  // does, then runs what it posted to the main thread.
  void Deliver(const std::string& name) {
    QVCommandManager* manager =
        QVSystem::defaultQVSystem()->QVPlayer()->GetCommandManager()->m_pManager();
    std::atomic<bool> done{false};
    // The command runs on its own thread while this one keeps pumping. A handler that hands work
    // to the main thread and waits for it could not finish if the test simply joined here.
    std::thread delivering([&] {
      Map args;
      Map returns;
      manager->HandleCommand(name, &args, &returns);
      done = true;
    });
    // Deliberately EXPECT and not ASSERT: an early return would destroy a thread that has not been
    // joined, and that terminates the whole process.
    EXPECT_TRUE(gui_.gui().PumpUntil([&] { return done.load(); }, kLongWaitMs));
    delivering.join();
    gui_.gui().Pump(0);
  }

  std::string dir_;
  apptest::ScopedTestGuiThread gui_;
  apptest::ScopedFakeShellAlerts alerts_;
  apptest::FakeShellParts parts_;
  std::shared_ptr<std::vector<std::string>> installer_calls_ =
      std::make_shared<std::vector<std::string>>();
  AppDelegateOptions options_;
  // Declared last and so destroyed first, before the options, the fake windows, the alerts and the
  // GUI thread it works with. TearDown normally resets it earlier; the order covers the cases
  // where it does not get that far.
  std::unique_ptr<AppDelegate> delegate_;
};

// --- Start-up ---------------------------------------------------------------

struct JoinerCase {
  const char* mode;
  const char* role;
  const char* lastArg;
  const char* joinerId;
};

class JoinerIdTest : public DelegateTest, public ::testing::WithParamInterface<JoinerCase> {};

// The id is made of mode and role for Brisola, then the host name up to its dot, then the process
// number when the last argument is exactly "Multi". For example Brisola, Host and Multi give
// Brisola_Host_lab-mac4242. MultiInstance has to follow the same exact comparison, so that id and
// flag agree.
TEST_P(JoinerIdTest, FromModeRoleHostAndLastArgument) {
  const JoinerCase& c = GetParam();
  BindAs(QLatin1String(c.mode), QLatin1String(c.role));
  Launch({QStringLiteral("/usr/bin/qvpresenter"), QLatin1String(c.lastArg)});
  EXPECT_EQ(AppSetting::defaultSetting()->JoinerID().toStdString(), c.joinerId);
  EXPECT_EQ(delegate_->MultiInstance(), std::string(c.lastArg) == "Multi");
}

// The less obvious rows: the mode is matched without regard to case but written as "Brisola";
// "multi" and "Multi " with a trailing blank do not count as Multi, so no process number is added;
// and Tamsink leaves its role out of the id although one is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinerIdTest,
    ::testing::Values(JoinerCase{"Normal", "", "Multi", "lab-mac4242"},
                      JoinerCase{"Brisola", "Host", "Multi", "Brisola_Host_lab-mac4242"},
                      JoinerCase{"brisola", "ClientA", "-v", "Brisola_ClientA_lab-mac"},
                      JoinerCase{"Normal", "", "multi", "lab-mac"},
                      JoinerCase{"Tamsink", "Host", "Multi ", "lab-mac"}));

// In the default mode ability 1 is required, and Brisola adds ability 2. Both stand at -100 after
// the launch, because no stage has reported a result yet. The first delegate is reset before the
// second launch, and the recorded calls are cleared so that the second list shows one check.
TEST_F(DelegateTest, RequiredAbilitiesFollowTheMode) {
  Launch();
  EXPECT_EQ(*installer_calls_, (std::vector<std::string>{"check:1"}));
  EXPECT_EQ(delegate_->RequiredAbilities(), (std::map<int, int>{{1, -100}}));
  EXPECT_NE(delegate_->m_AbilityEnabler(), nullptr);
  delegate_.reset();

  installer_calls_->clear();
  BindAs(QStringLiteral("Brisola"), QStringLiteral("ClientA"));
  Launch();
  EXPECT_EQ(*installer_calls_, (std::vector<std::string>{"check:1,2"}));
  EXPECT_EQ(delegate_->RequiredAbilities(), (std::map<int, int>{{1, -100}, {2, -100}}));
}

TEST_F(DelegateTest, RestartMarkSkipsTheInstallerAndFinishes) {
  // Created through the delegate's own marker paths, so both look at the same mark, and before
  // Launch, because the start-up reads it. No stage is raised in this test: the finish has to come
  // out of the launch itself.
  ASSERT_TRUE(DriverRestartMarker(*options_.markerPaths).Create());
  Launch();
  EXPECT_TRUE(installer_calls_->empty());
  EXPECT_EQ(delegate_->m_AbilityEnabler(), nullptr);
  EXPECT_TRUE(delegate_->RequiredAbilities().empty());
  // The finish: the preparation window goes, the peer-list window comes up.
  EXPECT_TRUE(parts_.log->Has("prep.close"));
  EXPECT_EQ(delegate_->SystemPreparationController(), nullptr);
  EXPECT_TRUE(parts_.log->Has("discovery.window.makeKeyAndOrderFront"));
  EXPECT_TRUE(parts_.log->Has("discovery.window.hideCloseAndZoomButtons"));
}

TEST_F(DelegateTest, AdvertisementProtocolIsPostedEvenWhenMissing) {
  std::vector<int> posted;
  NotificationTranslatorApple* translator = NotificationTranslatorApple::defaultNotificationTranslator();
  // The handler takes VALUE with a default of -1, so a notification posted without a value would
  // appear as -1 in the list. That keeps it apart from the 0 expected when the feature set has no
  // LanAdvProtocol.
  void* handle = translator->AddNotification(
      QStringLiteral("QV_LanDomain_Config_AdvProtocol"),
      [&posted](const QVariantMap& info) { posted.push_back(info.value("VALUE", -1).toInt()); });
  Launch();
  delegate_.reset();
  WriteFeatureSet("<qvfunconfig><Functions WiFiPairing=\"false\"/></qvfunconfig>");
  Launch();
  // The translator is process-wide, while the handler holds a reference to the local vector. It
  // has to be removed before the vector goes out of scope, or a later post would write to a dead
  // object.
  translator->RemoveNotification(QStringLiteral("QV_LanDomain_Config_AdvProtocol"), handle);
  EXPECT_EQ(posted, (std::vector<int>{2, 0}));
}

// Reading the pairing wizards stops at the first one that is not enabled. Number 2 is switched
// off, so number 3 is not taken even though it is enabled, and one profile remains. Its UsbVid is
// read as hexadecimal: "0x1A" becomes 26.
TEST_F(DelegateTest, FeatureSetGivesProfilesUpToTheFirstGapAndThePeerListWindow) {
  WriteFeatureSet(
      "<qvfunconfig><Functions WiFiPairing=\"true\"/>"
      "<PairingWizard1 Enabled=\"true\" DravelinMode=\"Tamsink\" UsbVid=\"0x1A\"/>"
      "<PairingWizard2 Enabled=\"false\"/>"
      "<PairingWizard3 Enabled=\"true\" DravelinMode=\"Brisola\"/></qvfunconfig>");
  Launch();
  ASSERT_EQ(delegate_->m_listAllProfiles().size(), 1u);
  EXPECT_EQ(delegate_->m_listAllProfiles()[0]->Mode(), QStringLiteral("Tamsink"));
  EXPECT_EQ(delegate_->m_listAllProfiles()[0]->UsbVid(), 0x1Au);
  EXPECT_TRUE(delegate_->GetWiFiPairingMode());
  // In the Wi-Fi pairing mode the pairing window takes the place of the discovery window:
  // DiscoveryPanel is not asked for at all and the peer-list controller stays null. The list also
  // fixes the order in which the windows are made.
  EXPECT_EQ(parts_.AskedNames(),
            (std::vector<std::string>{"BasicControlPanel", "AdminControlPanel", "WifiPairingPanel",
                                      "SystemPreparationPanel"}));
  EXPECT_EQ(delegate_->GetPeerListController(), nullptr);
  EXPECT_EQ(parts_.wifi->m_FlowChanged.HandlerCount(), 1u);
  EXPECT_TRUE(parts_.log->Has("basic.ControlFeature"));
  EXPECT_TRUE(parts_.log->Has("admin.ControlFeature"));
}

// Every window and flow is made with the delegate as its shell, and what they
// ask of the shell is the delegate's own state: a drive added through the shell
// is in the pool, the discovery-flow request reaches the Wi-Fi pairing window,
// and the quit is the shell's orderly one.
TEST_F(DelegateTest, WindowsAndFlowsAreMadeWithTheDelegateAsTheirShell) {
  WriteFeatureSet("<qvfunconfig><Functions WiFiPairing=\"true\"/></qvfunconfig>");
  auto shells = std::make_shared<std::vector<std::pair<std::string, ShellHost*>>>();
  // Wraps a maker so that the name and the shell it was given are noted before the real maker
  // runs. The window still comes from the fake factory; nothing but the record is added. The
  // wrapped makers must be in options_ before the launch, which is when most of them are called.
  auto noted = [shells](auto maker) {
    return [maker, shells](const QString& name, ShellHost& shell) {
      shells->emplace_back(name.toStdString(), &shell);
      return maker(name, shell);
    };
  };
  ShellPartsFactory& parts = options_.parts;
  parts.basicPanel = noted(parts.basicPanel);
  parts.adminControlPanel = noted(parts.adminControlPanel);
  parts.wifiPairingPanel = noted(parts.wifiPairingPanel);
  parts.selfTestWin = noted(parts.selfTestWin);
  parts.systemPreparationPanel = noted(parts.systemPreparationPanel);
  auto flow = parts.dongleFlow;
  parts.dongleFlow = [flow, shells](ShellHost& shell) {
    shells->emplace_back("flow", &shell);
    return flow(shell);
  };
  LaunchToWindows();
  // The self-test window is made on request and not at launch. Without this call its entry would
  // be absent from the end of the list below.
  ASSERT_NE(delegate_->GetSelfTester(), nullptr);

  ShellHost* const self = delegate_.get();
  // The comparison is by address: each maker must have been given this very delegate. The order
  // counts as well: the flow comes before the windows, since the binding decides the mode they are
  // made for.
  EXPECT_EQ(*shells, (std::vector<std::pair<std::string, ShellHost*>>{{"flow", self},
                                                                      {"BasicControlPanel", self},
                                                                      {"AdminControlPanel", self},
                                                                      {"WifiPairingPanel", self},
                                                                      {"SystemPreparationPanel", self},
                                                                      {"SelfTestWinController", self}}));

  auto drive = std::make_shared<DriveInfo>();
  // Called through the ShellHost pointer and not the delegate, because that is the interface the
  // windows and flows hold. The results are then read from the delegate's side to show that both
  // see the same state.
  self->AddDrive(drive);
  EXPECT_EQ(delegate_->m_listDrivesPool().back(), drive);
  EXPECT_EQ(self->Drives(), delegate_->m_listDrivesPool());
  self->SetWifiDiscoveryFlowStatus(9);
  EXPECT_TRUE(parts_.log->Has("wifi.SetWifiDiscoveryFlowStatus:9"));
  self->QuitApplication(3);
  EXPECT_EQ(alerts_.alerts().Quits(), std::vector<int>{3});
}

struct FeedCase {
  const char* mode;
  bool withProfile;
  const char* expected;
};

class UpdateFeedTest : public DelegateTest, public ::testing::WithParamInterface<FeedCase> {};

// The profile is put in during the binding, so it is in place when the launch chooses the address.
// At most one warning about updates is accepted, so a launch that chooses the address more than
// once must not repeat it.
TEST_P(UpdateFeedTest, FromFunctionsOrFromTheProfileInUse) {
  const FeedCase& c = GetParam();
  const QString mode = QLatin1String(c.mode);
  const bool withProfile = c.withProfile;
  parts_.flow->m_OnBind = [mode, withProfile] {
    AppDelegate* delegate = AppDelegate::defaultAppDelegate();
    delegate->setM_sDravelinMode(mode);
    if (withProfile) {
      auto profile = std::make_shared<ProfileData>();
      profile->setUpdateUrl(QStringLiteral("https://feed.example/profile"));
      delegate->setM_pdProfile(profile);
    }
  };
  qvtest::LogCapture log;
  Launch();
  EXPECT_EQ(AppSetting::defaultSetting()->SoftUpdateUrl().toStdString(), c.expected);
  EXPECT_LE(log.Count("software update is not available"), 1);
}

// The whole mode is compared, without regard to case: "tamsink" takes the profile's address, but
// "Tamsink_MultiSaved" takes the one from Functions. Brisola without a profile ends with an empty
// address and does not fall back to Functions.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFeedTest,
    ::testing::Values(FeedCase{"Tamsink_MultiSaved", true, "https://feed.example/functions"},
                      FeedCase{"Normal", true, "https://feed.example/functions"},
                      FeedCase{"tamsink", true, "https://feed.example/profile"},
                      FeedCase{"Brisola", true, "https://feed.example/profile"},
                      FeedCase{"Brisola", false, ""}));

// An empty factory has no makers, so the delegate gets neither windows nor flows. The test then
// goes through the finish, a second end of the stages, a connect, a lost connection and a
// remote-control command, each of which would normally touch a window. The finish is reached
// twice, yet the warning may appear once.
TEST_F(DelegateTest, WithoutWindowsStartUpEndsAndWarnsOnce) {
  options_.parts = ShellPartsFactory();
  qvtest::LogCapture log(talk_base::LS_WARNING);
  Launch();
  delegate_->OnEnablingStageChanged(Stage(2, {{1, 0}}));
  delegate_->OnEnablingStageChanged(Stage(6, {{1, 0}}));
  Connect(2, 0);
  Connect(0, 1);
  Deliver("SuspendFromRC");
  EXPECT_EQ(log.Count("no peer-list window: running without windows"), 1);
  EXPECT_EQ(delegate_->GetSelfTester(), nullptr);
}

TEST_F(DelegateTest, MalformedFeatureSetIsPresentedAndLeavesDefaults) {
  // The Functions element is opened but not closed, so the text cannot be parsed as XML. Each
  // reading of the feature set presents its own alert, so the count below changes when the
  // start-up reads the set more or fewer times. The start-up still goes on to the ability check.
  WriteFeatureSet("<qvfunconfig><Functions LanAdvProtocol=\"3\"></qvfunconfig>");
  Launch();
  FakeShellAlerts& alerts = alerts_.alerts();
  ASSERT_EQ(alerts.Count(FakeShellAlerts::Shown::kError), 3u);  // three readings
  for (const auto& shown : alerts.Alerts()) {
    EXPECT_EQ(shown.domain, QStringLiteral("Open config"));
    EXPECT_EQ(shown.code, 200);
    EXPECT_EQ(shown.description, QStringLiteral("XML format error"));
  }
  EXPECT_FALSE(delegate_->GetWiFiPairingMode());
  EXPECT_TRUE(delegate_->ShellTexts().yes.isEmpty());
  EXPECT_EQ(*installer_calls_, (std::vector<std::string>{"check:1"}));
}

TEST_F(DelegateTest, DisplayChangesReachTheScreenMirrorOnTheMainThread) {
  qvtest::FakeDisplayServices displays;
  displays.SetDisplays({qvtest::FakeDisplayServices::Display{1, {0, 0, 1920, 1080}, {}, 0, 1.0}});
  options_.displays = &displays;
  LaunchToWindows();
  std::atomic<int> changes{0};
  std::atomic<int> offMain{0};
  // Counts the changes and, apart from them, those that arrive off the main thread. Both counters
  // are atomic because a change delivered on the wrong thread would otherwise race with the test
  // instead of being counted.
  OVCEvent::Subscription counting =
      delegate_->GetScreenMirror()->ScreenChanged().AddHandler(&changes, "count", [&](const QVariant&) {
    offMain += GuiThread::IsGuiThread() ? 0 : 1;
    ++changes;
  });
  qvtest::LogCapture log;
  // The report comes from a thread of its own, which is joined before the test pumps. Reporting
  // must therefore not wait for the main thread; the change itself arrives later, during the
  // pumping.
  std::thread([&displays] { displays.Report(1, 0x8); }).join();
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return changes.load() > 0; }, kLongWaitMs));
  EXPECT_EQ(offMain.load(), 0);
  EXPECT_EQ(log.Count("Display change"), changes.load());
  // The handler refers to counters that are local to this test, so the subscription is ended while
  // they still exist.
  counting.Reset();
  delegate_.reset();  // before the display services go
}

TEST_F(DelegateTest, FirstLaunchMarksTheImportDone) {
  std::shared_ptr<UserDefaults> defaults = UserDefaults::standardUserDefaults();
  // With the key removed the launch counts as the first one. The defaults are fetched again
  // afterwards, so the check reads the current standard object.
  defaults->removeObjectForKey(QStringLiteral("Activation"));
  Launch();
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey(QStringLiteral("Activation")));
}

// --- Driver stages ------------------------------------------------------------

struct StageCase {
  const char* name;
  std::vector<QVariantMap> stages;
  // The index of the pressed button: the question offers Yes and then No, so 0 is Yes and 1 is No.
  int restartAnswer;  // the restart question's button
  std::vector<std::string> installerCalls;
  const char* message;
  bool finished;
  bool restartAsked;
};

class StageTest : public DelegateTest, public ::testing::WithParamInterface<StageCase> {};

// Feeds the stages in by hand and compares what the delegate asked of the installer, the last
// message of the preparation window and whether the start-up finished. The launch's own check
// request is cleared first, so installerCalls lists what the stages caused.
TEST_P(StageTest, MessagesAndChaining) {
  const StageCase& c = GetParam();
  alerts_.alerts().ScriptModal(c.restartAnswer);
  Launch();
  installer_calls_->clear();
  for (const QVariantMap& stage : c.stages) delegate_->OnEnablingStageChanged(stage);
  EXPECT_EQ(*installer_calls_, c.installerCalls);
  EXPECT_EQ(parts_.prep->m_Message.toStdString(), c.message);
  EXPECT_EQ(parts_.log->Has("prep.close"), c.finished);
  EXPECT_EQ(parts_.log->Has("discovery.window.makeKeyAndOrderFront"), c.finished);
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kModal), c.restartAsked ? 1u : 0u);
  // The mark is written whenever the question was asked, for No as well as for Yes, so the next
  // start skips the installer in both cases.
  EXPECT_EQ(DriverRestartMarker(*options_.markerPaths).Exists(), c.restartAsked);
  if (c.restartAsked) {
    const auto shown = alerts_.alerts().Alerts().back();
    EXPECT_EQ(shown.alert.messageText,
              QStringLiteral("To enable extended mode, please restart your system?"));
    EXPECT_EQ(shown.alert.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
  }
}

// FullChain shows the hand-over: result 3 after the check asks for "install:1", result 3 after the
// install asks for "load:1", and result 0 after the load finishes. InstallFailed shows that -99
// ends the chain with a message but still opens the windows. Result 2 at stage 6 asks for a
// restart: No finishes the start-up, Yes does not. Stage 7 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageTest,
    ::testing::Values(
        StageCase{"CheckMessage", {Stage(1)}, 0, {}, "Check abilities :\n Sound redirection\n",
                  false, false},
        StageCase{"AllLoadedAtCheck", {Stage(1), Stage(2, {{1, 0}})}, 0, {},
                  "Check abilities :\n Sound redirection\n", true, false},
        StageCase{"FullChain",
                  {Stage(1), Stage(2, {{1, 3}}), Stage(3, {{1, 1}}), Stage(4, {{1, 3}}),
                   Stage(5, {{1, 1}}), Stage(6, {{1, 0}})},
                  0, {"install:1", "load:1"}, "Load abilities :\n Sound redirection\n", true, false},
        StageCase{"InstallFailed",
                  {Stage(2, {{1, 1}}), Stage(3, {{1, 1}}), Stage(4, {{1, -99}})},
                  0, {"install:1"}, "The abilities failed to install:\n Sound redirection\n", true,
                  false},
        StageCase{"RestartNo", {Stage(6, {{1, 2}})}, 1, {}, "", true, true},
        StageCase{"RestartYes", {Stage(6, {{1, 2}})}, 0, {}, "", false, true},
        StageCase{"OtherStageIgnored", {Stage(7, {{1, 0}})}, 0, {}, "", false, false}),
    [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

// The product's installer on its own threads: every stage reaches the delegate on
// the main thread and start-up ends after the load pass.
TEST_F(DelegateTest, ProductInstallerRunsTheStagesToTheFinish) {
  auto audio = std::make_shared<qvtest::FakeAudioDevices>();
  audio->Add(1, "Built-in Microphone", "Built-in Output");
  // Without a maker the delegate falls back to the product's installer, which is given fake audio
  // devices and a network root below the test's folder. The stages now arrive from the installer's
  // threads, so the test pumps until the preparation window closes instead of raising them.
  options_.makeInstaller = nullptr;
  options_.installerOptions.audioDevices = audio;
  options_.installerOptions.sysfsNetRoot = dir_ + "/net";
  Launch();
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return parts_.log->Has("prep.close"); }, kLongWaitMs));
  EXPECT_EQ(parts_.log->With("prep.setMessage"),
            (std::vector<std::string>{"prep.setMessage:Check abilities :\n Sound redirection\n",
                                      "prep.setMessage:Install abilities :\n Sound redirection\n",
                                      "prep.setMessage:Load abilities :\n Sound redirection\n"}));
  EXPECT_TRUE(parts_.log->Has("discovery.window.makeKeyAndOrderFront"));
  // The load pass made the loopback sink.
  EXPECT_EQ(delegate_->RequiredAbilities(), (std::map<int, int>{{1, 0}}));
  EXPECT_EQ(audio->NullSinkCalls().size(), 1u);
}

// Needs both saved data and a dongle that reports a changed Wi-Fi service. The finish then goes on
// to the Wi-Fi connection, so the preparation window stays open with a new message and its
// controller is kept.
TEST_F(DelegateTest, BrisolaFinishRestartsTheUtilityAndChangesTheWifi) {
  BindAs(QStringLiteral("Brisola"), QStringLiteral("ClientA"), true);
  parts_.flow->m_Dongle->m_AdjustAnswer = true;
  Launch();
  delegate_->OnEnablingStageChanged(Stage(2, {{1, 0}, {2, 0}}));
  const auto& log = *parts_.log;
  const int adjust = log.IndexOf("dongle.AdjustWifiNetworkService");
  ASSERT_GE(adjust, 0);
  // IndexOf gives -1 for an entry that is not in the log. With adjust at 0 or more, the two
  // comparisons also prove that Terminate and Launch were logged, without separate checks.
  EXPECT_LT(adjust, log.IndexOf("utility.Terminate"));
  EXPECT_LT(log.IndexOf("utility.Terminate"), log.IndexOf("utility.Launch"));
  EXPECT_TRUE(log.Has("prep.window.makeKeyAndOrderFront"));
  EXPECT_TRUE(log.Has("prep.setMessage:Initial system..."));
  EXPECT_TRUE(log.Has("flow.WifiConnect"));
  EXPECT_FALSE(log.Has("prep.close"));
  EXPECT_NE(delegate_->SystemPreparationController(), nullptr);
}

// --- Connect status -----------------------------------------------------------

TEST_F(DelegateTest, LogoutThroughThreeBringsThePeerListBackWithoutRelogin) {
  // A logout reaches idle in two steps. The move from 0 to 3 must not touch any window, and the
  // peer list comes back on the move from 3 to 1. No reconnect may follow.
  LaunchToWindows();
  Connect(2, 0);
  EXPECT_TRUE(delegate_->RemoteControlHandlersRegistered());
  EXPECT_TRUE(parts_.log->Has("basic.window.makeKeyAndOrderFront"));
  parts_.log->Clear();
  Connect(0, 3);
  EXPECT_TRUE(parts_.log->Entries().empty());
  Connect(3, 1);
  const auto& log = *parts_.log;
  EXPECT_TRUE(log.Has("discovery.ReSetDiscoveredRecords"));
  EXPECT_TRUE(log.Has("discovery.window.makeKeyAndOrderFront"));
  EXPECT_TRUE(log.Has("basic.window.orderOut"));
  EXPECT_TRUE(log.Has("admin.window.orderOut"));
  EXPECT_FALSE(log.Has("wifi.Reconnect"));
  EXPECT_FALSE(delegate_->RemoteControlHandlersRegistered());
}

// Here the status goes from 0 straight to 1, without passing 3, and the delegate takes that as a
// lost connection. The pairing window returns to scene 0, the basic panel is hidden and the
// reconnect starts. The reconnect mark has to be set before Reconnect runs.
TEST_F(DelegateTest, ConnectionLostInWifiPairingModeReconnects) {
  WriteFeatureSet("<qvfunconfig><Functions WiFiPairing=\"1\"/></qvfunconfig>");
  LaunchToWindows();
  Connect(2, 0);
  EXPECT_TRUE(parts_.log->Has("wifi.window.orderOut"));
  // The pairing window's own preparation window is hidden only when it has been loaded, so an
  // unloaded one passes the test without a log entry.
  EXPECT_TRUE(parts_.log->Has("wifiprep.window.orderOut") || !parts_.wifi->m_OwnPreparation->m_Part.m_Loaded);
  parts_.log->Clear();
  Connect(0, 1);
  const auto& log = *parts_.log;
  EXPECT_TRUE(log.Has("wifi.SetSceneState:0"));
  EXPECT_TRUE(log.Has("basic.window.orderOut"));
  // The reconnect shows its own progress in the window's place: the window is not
  // brought forward only to be hidden again.
  EXPECT_FALSE(log.Has("wifi.window.makeKeyAndOrderFront"));
  ASSERT_GE(log.IndexOf("wifi.setReConnect:1"), 0);
  EXPECT_LT(log.IndexOf("wifi.setReConnect:1"), log.IndexOf("wifi.Reconnect"));
  EXPECT_FALSE(log.Has("discovery.ReSetDiscoveredRecords"));
}

// A session that ends while connected: the window the user returns to comes to
// the front first and the alert last, above it and not modal (a sheet on it would
// block it; one shown first would be covered). In the Wi-Fi pairing mode the
// reconnect takes the window's place instead (it turns the loop until it ends):
// the alert comes before it.
struct SessionEndFrontCase {
  const char* name;
  bool wifiPairing;
};

class SessionEndFrontTest : public DelegateTest, public ::testing::WithParamInterface<SessionEndFrontCase> {};

TEST_P(SessionEndFrontTest, TheAlertComesLastAboveTheReturnedWindow) {
  const bool wifi = GetParam().wifiPairing;
  if (wifi) WriteFeatureSet("<qvfunconfig><Functions WiFiPairing=\"1\"/></qvfunconfig>");
  LaunchToWindows();
  Connect(2, 0);
  std::shared_ptr<apptest::ShellCallLog> log = parts_.log;
  // The alert is written into the same log as the window calls, so that their order can be
  // compared by index. The alert's kind is kept in the entry: one that is not shown above its
  // window is logged as "alert.other" and is not found below.
  alerts_.alerts().SetListener([log](const FakeShellAlerts::Shown& shown) {
    log->Add(shown.kind == FakeShellAlerts::Shown::kAbove ? "alert.above" : "alert.other");
  });
  log->Clear();
  Connect(0, 1);
  // Taken off before the checks, so that alerts raised later, while the fixture is being taken
  // down, no longer reach this test's log.
  alerts_.alerts().SetListener(nullptr);

  const std::vector<FakeShellAlerts::Shown> shown = alerts_.alerts().Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, FakeShellAlerts::Shown::kAbove);
  EXPECT_EQ(shown[0].alert.messageText, QStringLiteral("The connection to the receiver ended"));
  ShellWindow* const returned = wifi ? &parts_.wifi->m_Part.m_Window : &parts_.discovery->m_Part.m_Window;
  EXPECT_EQ(shown[0].owner, returned);
  const std::string front = wifi ? "wifi.window.makeKeyAndOrderFront" : "discovery.window.makeKeyAndOrderFront";
  const int fronted = log->IndexOf(front);
  const int alerted = log->IndexOf("alert.above");
  ASSERT_GE(alerted, 0);
  if (wifi) {
    // The reconnect follows, in the window's place: the window is not brought
    // forward first (the reconnect brings it back when it ends without a session).
    EXPECT_EQ(fronted, -1);
    EXPECT_LT(alerted, log->IndexOf("wifi.Reconnect"));
  } else {
    ASSERT_GE(fronted, 0);
    EXPECT_LT(fronted, alerted) << "the returned window was brought over the alert";
  }
  // The search starts at the alert's own position. A second call that brings the window forward
  // after the alert would pass the first comparison but is found here.
  EXPECT_EQ(log->IndexOf(front, alerted), -1) << "the returned window was brought over the alert";
  EXPECT_EQ(log->IndexOf("basic.window.orderOut", alerted), -1);
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionEndFrontTest,
                         ::testing::Values(SessionEndFrontCase{"Discovery", false},
                                           SessionEndFrontCase{"WifiPairing", true}),
                         [](const ::testing::TestParamInfo<SessionEndFrontCase>& info) {
                           return std::string(info.param.name);
                         });

// Exit began (the panels' Exit, a signal): the session that ends then, by the
// log-out through 3 or at once, brings no window back (the Wi-Fi pairing window's
// showing presses its refresh: a scan and a sweep) and starts no reconnect; the
// system object starts no scan or sweep any more. Both pairing modes.
struct ExitEndCase {
  const char* name;
  bool wifiPairing;
  std::vector<int> statuses;  // from connected on
};

class ExitSessionEndTest : public DelegateTest, public ::testing::WithParamInterface<ExitEndCase> {};

// Exit begins while connected, and the session ends afterwards, by one step or two. Registration
// of the remote-control handlers is checked before the exit and again after it, so their removal
// is shown to still happen although the windows and the discovery are left alone.
TEST_P(ExitSessionEndTest, BringsNoWindowBackAndStartsNoDiscovery) {
  const ExitEndCase& c = GetParam();
  if (c.wifiPairing) WriteFeatureSet("<qvfunconfig><Functions WiFiPairing=\"1\"/></qvfunconfig>");
  LaunchToWindows();
  Connect(2, 0);
  ASSERT_TRUE(delegate_->RemoteControlHandlersRegistered());
  parts_.log->Clear();
  delegate_->BeginExit();
  // Starts at 0 because Connect(2, 0) left the session connected. With the statuses {3, 1} the
  // loop raises 0 to 3 and then 3 to 1; with {1} it raises the direct move from 0 to 1.
  int old = 0;
  for (int status : c.statuses) {
    Connect(old, status);
    old = status;
  }
  const std::string peerList = c.wifiPairing ? "wifi" : "discovery";
  for (const std::string& call : {peerList + ".showWindow", peerList + ".window.makeKeyAndOrderFront",
                                  std::string("wifi.setReConnect:1"), std::string("wifi.Reconnect"),
                                  std::string("discovery.ReSetDiscoveredRecords")}) {
    EXPECT_FALSE(parts_.log->Has(call)) << call;
  }
  EXPECT_TRUE(alerts_.alerts().Alerts().empty()) << "an alert while the program ends";
  EXPECT_FALSE(delegate_->RemoteControlHandlersRegistered());
  QVSystem* system = QVSystem::defaultQVSystem();
  ASSERT_NE(system, nullptr);
  EXPECT_TRUE(ProgramExitBegun());
  // Asked directly of the system object, apart from the delegate: once the exit has begun it
  // refuses a scan or a sweep whoever asks for it.
  EXPECT_FALSE(system->StartScanBelongings());
  EXPECT_FALSE(system->StartProbeLanDomain());
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitSessionEndTest,
                         ::testing::Values(ExitEndCase{"WifiLoggedOut", true, {3, 1}},
                                           ExitEndCase{"WifiSessionEnded", true, {1}},
                                           ExitEndCase{"DiscoveryLoggedOut", false, {3, 1}}),
                         [](const ::testing::TestParamInfo<ExitEndCase>& info) {
                           return std::string(info.param.name);
                         });

// A dongle that arrives after launch brings its saved pairings to the Wi-Fi
// pairing window, once per arrival; without that window nothing is asked, and
// once the delegate is gone an arrival reaches nobody.
struct ArrivalCase {
  const char* wifiPairing;  // the feature-set switch
  size_t reloadsPerArrival;
};

class DongleArrivalTest : public DelegateTest, public ::testing::WithParamInterface<ArrivalCase> {};

// The event is raised twice, so the expected number is twice the reloads per arrival: 2 with the
// pairing window and 0 without it. A reload that happened for the first arrival alone would give
// 1.
TEST_P(DongleArrivalTest, ReloadsTheWifiWindowsSavedPairings) {
  WriteFeatureSet(std::string("<qvfunconfig><Functions WiFiPairing=\"") + GetParam().wifiPairing +
                  "\"/></qvfunconfig>");
  LaunchToWindows();
  EXPECT_FALSE(parts_.log->Has("wifi.DeviceLoad"));
  OVCEvent& mounted = parts_.flow->m_Dongle->m_DongleMounted;
  mounted.Raise(QVariantList{QVariant()});
  mounted.Raise(QVariantList{QVariant()});
  EXPECT_EQ(parts_.log->With("wifi.DeviceLoad").size(), 2 * GetParam().reloadsPerArrival);
  delegate_.reset();
  // The event belongs to the fake dongle, which the fixture keeps, so it can still be read after
  // the delegate is gone. No handlers may be left on it, as a later arrival would call into a
  // destroyed delegate.
  EXPECT_EQ(mounted.HandlerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DongleArrivalTest,
                         ::testing::Values(ArrivalCase{"true", 1}, ArrivalCase{"false", 0}),
                         [](const ::testing::TestParamInfo<ArrivalCase>& info) {
                           return std::string(info.param.wifiPairing[0] == 't' ? "WifiPairing" : "Discovery");
                         });

TEST_F(DelegateTest, ConnectionLostInBrisolaSwitchesTheDongleLightsOff) {
  BindAs(QStringLiteral("Brisola"), QStringLiteral("ClientA"));
  LaunchToWindows();
  Connect(2, 0);
  Connect(0, 1);
  // The exact list is compared: two calls, for 1 and then for 3, and nothing else. Another light,
  // or a second round of the same calls, would make the test fail.
  EXPECT_EQ(parts_.log->With("dongle.SetDongleLed"),
            (std::vector<std::string>{"dongle.SetDongleLed:None,1", "dongle.SetDongleLed:None,3"}));
}

struct VersionCase {
  uint32_t version;
  bool autoPlay;
  bool minimised;
};

class LoginVersionTest : public DelegateTest, public ::testing::WithParamInterface<VersionCase> {};

// Logs in for real against the fake controller, so the version travels the normal road from the
// record to the delegate. Minimising needs both auto play and a version of at least 0x10003:
// 0x10002 with auto play shows the panel, and so does 0x10003 without it.
TEST_P(LoginVersionTest, MinimisesOnlyNewReceiversWithAutoPlay) {
  const VersionCase& c = GetParam();
  LaunchToWindows();
  AppSetting::defaultSetting()->setAutoPlay(c.autoPlay);
  apptest::FakeControllerScript script;
  script.reportEndToDelegate = true;
  FakePlaybackController::SetDefaultScript(script);
  BelongingsRecordApple record;
  record.setM_Name(QStringLiteral("fake receiver"));
  record.setM_Address(QStringLiteral("127.0.0.1"));
  record.setM_DiscoveringState(2);
  record.setM_OwnerID(QStringLiteral("self-joiner"));
  record.setM_Version(c.version);
  // Login returns 0 when it succeeds. The pump afterwards lets the main thread handle the status
  // change, which is what switches the windows.
  ASSERT_EQ(delegate_->GetOVCServer()->Login(&record), 0);
  gui_.gui().Pump(0);
  const auto& log = *parts_.log;
  EXPECT_TRUE(log.Has("discovery.window.orderOut"));
  EXPECT_EQ(log.Has("basic.imMin_Click"), c.minimised);
  EXPECT_EQ(log.Has("basic.window.makeKeyAndOrderFront"), !c.minimised);
  // The admin panel is loaded, never shown: a window shown and hidden at once is
  // mapped by a reparenting window manager after the hide, and left there.
  EXPECT_EQ(parts_.admin->m_Part.m_Loaded, !c.minimised);
  EXPECT_FALSE(log.Has("admin.showWindow"));
  EXPECT_FALSE(parts_.admin->m_Part.m_Window.isVisible());
  EXPECT_TRUE(delegate_->RemoteControlHandlersRegistered());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginVersionTest,
                         ::testing::Values(VersionCase{0x10002, true, false},
                                           VersionCase{0x10002, false, false},
                                           VersionCase{0x10003, true, true},
                                           VersionCase{0x10003, false, false},
                                           VersionCase{0x20000, true, true}));

// A session that ends by itself (the controller reports its end while connected)
// gets one alert, above the discovery window and not modal, that says why as far
// as the server knows; a logout, the user's own end, gets none.
struct SessionEndCase {
  const char* name;
  // What the controller's end says: "PeerSilent" (the receiver stopped answering),
  // "PeerEnded" (the receiver ended the session).
  std::vector<std::string> keys;
  const char* reason;
};

class SessionEndTest : public DelegateTest, public ::testing::WithParamInterface<SessionEndCase> {
 protected:
  // An ASSERT in a helper leaves the helper and not the test, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE. The version 0x10002 lies below the one that minimises on auto play,
  // which keeps the panels on their ordinary road.
  void LogIn() {
    apptest::FakeControllerScript script;
    script.reportEndToDelegate = true;
    FakePlaybackController::SetDefaultScript(script);
    BelongingsRecordApple record;
    record.setM_Name(QStringLiteral("fake receiver"));
    record.setM_Address(QStringLiteral("127.0.0.1"));
    record.setM_DiscoveringState(2);
    record.setM_OwnerID(QStringLiteral("self-joiner"));
    record.setM_Version(0x10002);
    ASSERT_EQ(delegate_->GetOVCServer()->Login(&record), 0);
    gui_.gui().Pump(0);
  }

  // Picks out the alerts shown above a window, the kind used for the end of a session. Modal
  // alerts and sheets from other parts of the shell do not disturb the count.
  std::vector<FakeShellAlerts::Shown> EndAlerts() {
    std::vector<FakeShellAlerts::Shown> sheets;
    for (const FakeShellAlerts::Shown& shown : alerts_.alerts().Alerts()) {
      if (shown.kind == FakeShellAlerts::Shown::kAbove) sheets.push_back(shown);
    }
    return sheets;
  }
};

// Two sessions on one server. The first ends by Logout and must leave no alert, the second by the
// controller's report and must leave exactly one. The alert list is not cleared in between, so an
// alert from the logout would also raise the final count.
TEST_P(SessionEndTest, OneAlertWithTheReasonAndNoneAfterALogout) {
  LaunchToWindows();
  OVCServer* server = delegate_->GetOVCServer();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  server->Logout();
  EXPECT_EQ(server->ConnectStatus(), 1);
  gui_.gui().Pump(0);
  EXPECT_TRUE(EndAlerts().empty()) << "an alert after the user's own logout";

  ASSERT_NO_FATAL_FAILURE(LogIn());
  // Fetched after the second login, so that it is the controller of the running session and not
  // the one that was logged out.
  FakePlaybackController* controller = FakePlaybackController::Last();
  ASSERT_NE(controller, nullptr);
  const std::vector<std::string> keys = GetParam().keys;
  // The keys are captured by value because the call runs away from the test's own thread. The end
  // is handed on to the main thread, so the test has to pump until the server's status reaches 1
  // instead of reading it at once.
  controller->WithDelegate([controller, keys](QVPBCGUIDelegate* delegate) {
    Map info;
    for (const std::string& key : keys) info[key] = QVObj(true);
    if (delegate != nullptr) delegate->OnPBCStatusChanged(controller, 1004, info);
  });
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server->ConnectStatus() == 1; }, kLongWaitMs));
  gui_.gui().Pump(0);
  const std::vector<FakeShellAlerts::Shown> sheets = EndAlerts();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].owner, &parts_.discovery->m_Part.m_Window);
  EXPECT_EQ(sheets[0].alert.messageText, QStringLiteral("The connection to the receiver ended"));
  EXPECT_EQ(sheets[0].alert.informativeText, QString::fromUtf8(GetParam().reason));
  EXPECT_TRUE(parts_.log->Has("discovery.window.makeKeyAndOrderFront"));
}

// The alert speaks the user's language: its texts come from the language files.
class SessionEndLanguageTest : public SessionEndTest {
 protected:
  // The fixture's TearDown goes first, so the delegate is gone before the text service it may
  // still use is released and the resource folder is emptied.
  void TearDown() override {
    SessionEndTest::TearDown();
    // The next test decides its language anew.
    GUIService::ReleaseDefaultGUIService();
    SetResourceFolder("");
  }
};

// The resource folder and the language are set before the launch, and the text service is released
// so that it is made again with them. The language is a user default, which the fixture resets
// afterwards. As a plain TEST_F on a parameterised fixture, this test must not call GetParam.
TEST_F(SessionEndLanguageTest, TheAlertIsInTheUsersLanguage) {
  SetResourceFolder(QV_TEST_BUILD_RESOURCE_DIR);
  GUIService::ReleaseDefaultGUIService();
  UserDefaults::standardUserDefaults()->setString("de", "Language");
  LaunchToWindows();
  OVCServer* server = delegate_->GetOVCServer();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  FakePlaybackController* controller = FakePlaybackController::Last();
  ASSERT_NE(controller, nullptr);
  controller->WithDelegate([controller](QVPBCGUIDelegate* delegate) {
    Map info;
    info["PeerEnded"] = QVObj(true);
    if (delegate != nullptr) delegate->OnPBCStatusChanged(controller, 1004, info);
  });
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return server->ConnectStatus() == 1; }, kLongWaitMs));
  gui_.gui().Pump(0);
  const std::vector<FakeShellAlerts::Shown> sheets = EndAlerts();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].alert.messageText,
            QString::fromUtf8("Die Verbindung zum Empfänger wurde beendet"));
  EXPECT_EQ(sheets[0].alert.informativeText,
            QString::fromUtf8("Der Empfänger hat die Sitzung beendet."));
}

// The controller's end reaches the server on the controller's thread, which hands
// it to the main thread; the program ends before the main thread ran it. The
// queued task does not keep the server past the delegate, which frees the player
// the server's destructor uses right after letting the server go; the task is
// dropped unrun afterwards (as the GUI thread's shutdown drops it).
class QueuedEndTest : public SessionEndTest {};

TEST_F(QueuedEndTest, AnEndStillQueuedForTheMainThreadDoesNotKeepTheServerPastTheDelegate) {
  LaunchToWindows();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  FakePlaybackController* controller = FakePlaybackController::Last();
  ASSERT_NE(controller, nullptr);
  // Both counts are taken before the controller reports its end, so the checks below measure what
  // that report added and not what was already there.
  const size_t queuedBefore = gui_.gui().Queued();
  const int callsBefore = controller->DelegateCallsDone();
  controller->WithDelegate([controller](QVPBCGUIDelegate* delegate) {
    Map info;
    if (delegate != nullptr) delegate->OnPBCStatusChanged(controller, 1004, info);
  });
  // Waits without pumping. PumpUntil would run the queued task and remove the very state under
  // test. Waiting for the controller's call to finish first makes the look at the queue reliable,
  // since the task is put there during that call.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return controller->DelegateCallsDone() > callsBefore; }));
  ASSERT_GT(gui_.gui().Queued(), queuedBefore) << "the end was not handed to the main thread";
  // The delegate's own server (the fixture's delegate makes it; the process-wide
  // one would be a second server that no task holds).
  const std::weak_ptr<OVCServer> server = delegate_->GetOVCServer()->weak_from_this();
  ASSERT_FALSE(server.expired());
  delegate_.reset();
  EXPECT_TRUE(server.expired()) << "a task queued for the main thread keeps the server past the delegate";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, SessionEndTest,
    ::testing::Values(
        SessionEndCase{"StoppedAnswering", {"PeerSilent"}, "The receiver stopped answering."},
        SessionEndCase{"ConnectionLost", {}, "The connection to the receiver was lost."},
        SessionEndCase{"ReceiverEnded", {"PeerEnded"}, "The receiver ended the session."},
        // It answered its end after a silence: it spoke last.
        SessionEndCase{"EndedAfterSilence", {"PeerSilent", "PeerEnded"},
                       "The receiver ended the session."}),
    [](const ::testing::TestParamInfo<SessionEndCase>& info) {
      return std::string(info.param.name);
    });

// A signal's end: the settings are saved by the delegate itself, then the Exit of
// the window in front runs: the peer-list window's while idle, the basic panel's
// while logged in.
TEST_F(DelegateTest, TerminateInOrderSavesTheSettingsAndTakesTheFrontWindowsExit) {
  LaunchToWindows();
  AppSetting* setting = AppSetting::defaultSetting();
  setting->setAutoSave(true);
  setting->m_iFPSConstraint = 23;
  delegate_->TerminateInOrder();
  EXPECT_TRUE(parts_.log->Has("discovery.ExitApp"));
  EXPECT_FALSE(parts_.log->Has("basic.ExitSystem"));
  {
    // A second object opened on the same path reads what was really saved. Asking the standard
    // object would also succeed when the values were held in memory alone.
    UserDefaults saved(UserDefaults::standardUserDefaults()->Path());
    EXPECT_TRUE(saved.boolForKey(QStringLiteral("AutoSave")));
    EXPECT_EQ(saved.integerForKey(QStringLiteral("FPSConstraint")), 23);
  }

  parts_.log->Clear();
  // The second half needs a real login, because TerminateInOrder chooses the Exit by the session's
  // state. Nothing ended after the first call, since the windows are fakes that merely log their
  // Exit, so the same delegate can be used again.
  apptest::FakeControllerScript script;
  script.reportEndToDelegate = true;
  FakePlaybackController::SetDefaultScript(script);
  BelongingsRecordApple record;
  record.setM_Name(QStringLiteral("fake receiver"));
  record.setM_Address(QStringLiteral("127.0.0.1"));
  record.setM_DiscoveringState(2);
  record.setM_OwnerID(QStringLiteral("self-joiner"));
  ASSERT_EQ(delegate_->GetOVCServer()->Login(&record), 0);
  gui_.gui().Pump(0);
  delegate_->TerminateInOrder();
  EXPECT_TRUE(parts_.log->Has("basic.ExitSystem"));
  EXPECT_FALSE(parts_.log->Has("discovery.ExitApp"));
}

// --- Remote control -------------------------------------------------------------

TEST_F(DelegateTest, RemoteControlHandlersAreRegisteredOnceAndGoOnEveryMoveToIdle) {
  // The number of play presses is the measure throughout: the first command, sent while connected,
  // brings it to 1. The later commands arrive while idle and must leave it there; a handler that
  // outlived its session would raise it to 2.
  LaunchToWindows();
  Connect(2, 0);
  Deliver("SuspendFromRC");
  EXPECT_EQ(parts_.log->Count("basic.imPlay_Click"), 1);

  // Lost while connected: no handler may survive.
  Connect(0, 1);
  EXPECT_FALSE(delegate_->RemoteControlHandlersRegistered());
  Deliver("SuspendFromRC");
  EXPECT_EQ(parts_.log->Count("basic.imPlay_Click"), 1);

  // Two entries into 0 register one pair; one removal leaves none.
  Connect(1, 0);
  Connect(3, 0);
  Connect(0, 3);
  Connect(3, 1);
  Deliver("SuspendFromRC");
  Deliver("StopFromRC");
  EXPECT_EQ(parts_.log->Count("basic.imPlay_Click"), 1);
  EXPECT_FALSE(delegate_->RemoteControlHandlersRegistered());
}

// The command presses the button of whichever panel is in front. With scheme 1 that is the admin
// panel, and the exact list fixes the order: state 0, redraw, click, state 1. After the switch to
// the main panel the play button is hidden, and a hidden button is neither redrawn nor pressed.
TEST_F(DelegateTest, SuspendPressesTheFrontPanelsPlayButton) {
  LaunchToWindows();
  Connect(2, 0);
  AppSetting::defaultSetting()->m_AdmControlPanelScheme = 1;
  delegate_->ShowAdminControlPanel();
  EXPECT_EQ(delegate_->AdmPanelWindow(), parts_.admin->PanelWindow());
  parts_.log->Clear();
  Deliver("SuspendFromRC");
  EXPECT_EQ(parts_.log->Entries(),
            (std::vector<std::string>{"admin.play.setState:0", "admin.play.redraw",
                                      "admin.imPlay_Click", "admin.play.setState:1"}));

  delegate_->ShowMainControlPanel();
  parts_.basic->m_Play.m_Hidden = true;
  parts_.log->Clear();
  Deliver("SuspendFromRC");
  EXPECT_TRUE(parts_.log->With("basic.play").empty());
  EXPECT_FALSE(parts_.log->Has("basic.imPlay_Click"));
}

// Connect raises the status event without a login, so no feature is running on the server. The
// command then leaves a log line and does not press Stop.
TEST_F(DelegateTest, StopFromRemoteOnlyWhileTheFeatureRuns) {
  LaunchToWindows();
  Connect(2, 0);
  qvtest::LogCapture log;
  Deliver("StopFromRC");
  EXPECT_EQ(log.Count("Suspend signal from RC - feature not running, so can not stop"), 1);
  EXPECT_FALSE(parts_.log->Has("basic.imStop_Click"));
}

// --- Panel switch ---------------------------------------------------------------

TEST_F(DelegateTest, PanelSwitchFollowsTheScheme) {
  LaunchToWindows();
  AppSetting::defaultSetting()->m_AdmControlPanelScheme = 0;
  delegate_->ShowAdminControlPanel();
  EXPECT_EQ(delegate_->AdmPanelWindow(), parts_.basic->PanelWindow());
  EXPECT_TRUE(parts_.log->Has("admin.window.orderOut"));
  AppSetting::defaultSetting()->m_AdmControlPanelScheme = 1;
  parts_.log->Clear();
  delegate_->ShowAdminControlPanel();
  EXPECT_EQ(parts_.log->Entries(), (std::vector<std::string>{"basic.window.orderOut",
                                                             "admin.window.makeKeyAndOrderFront"}));
  parts_.log->Clear();
  delegate_->HideAdminControlPanel();
  EXPECT_EQ(parts_.log->Entries(), (std::vector<std::string>{"admin.window.orderOut"}));
  EXPECT_EQ(delegate_->AdmPanelWindow(), nullptr);
}

// The first call makes the window, gives it both panels and shows it; the second returns the same
// object. The counts of 1 prove that the second call repeats neither SetPanel nor showWindow.
TEST_F(DelegateTest, SelfTesterIsMadeAndShownOnce) {
  LaunchToWindows();
  auto first = delegate_->GetSelfTester();
  auto second = delegate_->GetSelfTester();
  EXPECT_EQ(first, second);
  EXPECT_EQ(parts_.log->Count("selftest.SetPanel"), 1);
  EXPECT_EQ(parts_.log->Count("selftest.showWindow"), 1);
  EXPECT_EQ(parts_.selftest->m_Basic, parts_.basic);
  EXPECT_EQ(parts_.selftest->m_Admin, parts_.admin);
}

// --- Wi-Fi pairing and dongle flows ---------------------------------------------

struct AutoPlayCase {
  const char* name;
  bool dongle;  // dongle flow status 8, else Wi-Fi pairing flow status 7
  // What StartMirrorwithResult returns, one value per attempt. The first 0 ends the attempts.
  std::vector<int32_t> results;
  int tries;
  bool minimised;
  size_t deviceInUseAlerts;
  bool panelToFront;
};

class AutoPlayTest : public DelegateTest, public ::testing::WithParamInterface<AutoPlayCase> {};

// Both roads end in the same automatic start: the dongle flow reaching 8, or the pairing flow
// reaching 7. A failed start is tried again up to three times, so {5, 5, 0} gives 3 tries and {0}
// gives 1.
TEST_P(AutoPlayTest, StartsUpToThreeTimes) {
  const AutoPlayCase& c = GetParam();
  if (!c.dongle) WriteFeatureSet("<qvfunconfig><Functions WiFiPairing=\"true\"/></qvfunconfig>");
  BindAs(QStringLiteral("Tamsink"));
  LaunchToWindows();
  AppSetting::defaultSetting()->setAutoPlay(true);
  parts_.basic->m_MirrorResults.assign(c.results.begin(), c.results.end());
  if (c.dongle) {
    // Set directly, without an event, so that the following call reports a move from 7 to 8 and
    // not from the fake's initial status.
    parts_.flow->m_FlowStatus = 7;
    parts_.flow->setFlowStatus(8);
  } else {
    parts_.wifi->m_FlowChanged.Raise(Change(6, 7));
  }
  gui_.gui().Pump(0);
  const auto& log = *parts_.log;
  EXPECT_EQ(static_cast<int>(log.With("basic.StartMirrorwithResult").size()), c.tries);
  // The play button must be put into state 0 before the first attempt. Later attempts are not
  // compared here, since the search finds the first entry with that result.
  EXPECT_LT(log.IndexOf("basic.play.setState:0"), log.IndexOf("basic.StartMirrorwithResult:" +
                                                               std::to_string(c.results[0])));
  EXPECT_EQ(log.Has("basic.imMin_Click"), c.minimised);
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kModal), c.deviceInUseAlerts);
  if (c.deviceInUseAlerts != 0) {
    EXPECT_EQ(alerts_.alerts().Alerts()[0].alert.messageText, QStringLiteral("Error"));
    EXPECT_EQ(alerts_.alerts().Alerts()[0].alert.informativeText, QStringLiteral("Device in use"));
  }
  EXPECT_EQ(log.Has("basic.window.makeKeyAndOrderFront"), c.panelToFront);
}

// The roads differ in what follows. A successful start minimises the panel on the dongle road but
// not on the Wi-Fi road. Three negative results bring the panel forward on the Wi-Fi road alone,
// while positive ones leave it where it is. Result -8 gives one "Device in use" alert after the
// last try, not one per try.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoPlayTest,
    ::testing::Values(AutoPlayCase{"WifiThirdTry", false, {5, 5, 0}, 3, false, 0, false},
                      AutoPlayCase{"WifiDeviceInUse", false, {-8, -8, -8}, 3, false, 1, true},
                      AutoPlayCase{"WifiPositive", false, {5, 5, 5}, 3, false, 0, false},
                      AutoPlayCase{"WifiOtherError", false, {-3, -3, -3}, 3, false, 0, true},
                      AutoPlayCase{"DongleThirdTry", true, {5, 5, 0}, 3, true, 0, false},
                      AutoPlayCase{"DongleDeviceInUse", true, {-8, -8, -8}, 3, false, 1, false},
                      AutoPlayCase{"DongleFirstTry", true, {0}, 1, true, 0, false}),
    [](const ::testing::TestParamInfo<AutoPlayCase>& info) { return std::string(info.param.name); });

// Auto play is switched on, but the mode "Normal" does not ask for it, so reaching 7 starts
// nothing. "Normal_MultiSaved" does ask, but by then the setting is off, and the log line shows
// that this was the reason. An automatic start needs both.
TEST_F(DelegateTest, WifiPairingAutoPlayOnlyWhereTheModeAsks) {
  WriteFeatureSet("<qvfunconfig><Functions WiFiPairing=\"true\"/></qvfunconfig>");
  BindAs(QStringLiteral("Normal"));
  LaunchToWindows();
  AppSetting::defaultSetting()->setAutoPlay(true);
  parts_.wifi->m_FlowChanged.Raise(Change(6, 5));
  parts_.wifi->m_FlowChanged.Raise(Change(6, 7));
  EXPECT_TRUE(parts_.log->With("basic.StartMirrorwithResult").empty());
  EXPECT_TRUE(parts_.log->Has("wifiprep.window.orderOut") ||
              !parts_.wifi->m_OwnPreparation->m_Part.m_Loaded);

  delegate_->setM_sDravelinMode(QStringLiteral("Normal_MultiSaved"));
  AppSetting::defaultSetting()->setAutoPlay(false);
  qvtest::LogCapture log;
  parts_.wifi->m_FlowChanged.Raise(Change(6, 7));
  EXPECT_EQ(log.Count("WiFiPairingWindow - step4 - auto playing do not require"), 1);
  EXPECT_TRUE(parts_.log->With("basic.StartMirrorwithResult").empty());
}

struct FlowCase {
  int status;
  const char* logLine;
  std::vector<std::string> calls;  // entries that must be there, in this order
};

class FlowStatusTest : public DelegateTest, public ::testing::WithParamInterface<FlowCase> {};

// Sets one status at a time and looks for its log line once and for its calls in order. The log is
// cleared after the start-up, because some of the same entries are also written there.
TEST_P(FlowStatusTest, LogsAndActs) {
  const FlowCase& c = GetParam();
  // A dongle start with saved data keeps the preparation window up.
  BindAs(QStringLiteral("Tamsink"), QString(), true);
  Launch();
  delegate_->OnEnablingStageChanged(Stage(2, {{1, 0}}));
  parts_.log->Clear();
  qvtest::LogCapture log;
  parts_.flow->setFlowStatus(c.status);
  gui_.gui().Pump(0);
  EXPECT_EQ(log.Count(c.logLine), 1) << c.logLine;
  int at = 0;
  for (const std::string& call : c.calls) {
    const int found = parts_.log->IndexOf(call, at);
    EXPECT_GE(found, 0) << call;
    // The next search starts behind the entry just found. The calls must therefore follow one
    // another in the given order, while other entries may stand between them.
    if (found >= 0) at = found + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowStatusTest,
    ::testing::Values(
        FlowCase{3, "dongle flow state - wifi Searching",
                 {"prep.setMessage:Searching AP list...", "discovery.window.setEnable:0"}},
        FlowCase{4, "dongle flow state - wifi Connecting", {"prep.setMessage:AP Changing..."}},
        FlowCase{5, "dongle flow state - wifi connected",
                 {"prep.setMessage:Waiting for device response...", "flow.ServerConnect"}},
        FlowCase{6, "dongle flow state - server discovering", {}},
        FlowCase{7, "dongle flow state - server connecting",
                 {"prep.setMessage:Auto login...", "discovery.window.makeKeyAndOrderFront",
                  "discovery.window.hideCloseAndZoomButtons"}},
        FlowCase{8, "dongle flow state - server connected", {"prep.close"}},
        FlowCase{9, "dongle flow state - standby", {}},
        FlowCase{10, "dongle flow state - exception", {"prep.window.orderOut", "prep.close"}}));

// Values just outside the handled range, 1 below and 11 above. The two entries come from the fake
// flow itself; any further entry would mean that the delegate acted on them.
TEST_F(DelegateTest, UnknownFlowStatusIsIgnored) {
  BindAs(QStringLiteral("Tamsink"), QString(), true);
  Launch();
  parts_.log->Clear();
  parts_.flow->setFlowStatus(1);
  parts_.flow->setFlowStatus(11);
  gui_.gui().Pump(0);
  EXPECT_EQ(parts_.log->Entries(),
            (std::vector<std::string>{"flow.setFlowStatus:1", "flow.setFlowStatus:11"}));
}

// Runs the same failure from six earlier statuses, each with a delegate of its own. From 3, 4, 6
// and 7 the peer list comes back; from 5 and 8 it does not. The preparation window closes in all
// six cases, and the final count of 6 shows that the alert does not depend on the earlier status.
TEST_F(DelegateTest, ExceptionBringsThePeerListBackOnlyFromAStepUnderWay) {
  for (int old : {3, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE(old);
    BindAs(QStringLiteral("Tamsink"), QString(), true);
    Launch();
    delegate_->OnEnablingStageChanged(Stage(2, {{1, 0}}));
    parts_.flow->m_FlowStatus = old;
    parts_.log->Clear();
    // The code has to be in place before status 10 is set, because the delegate takes it from the
    // flow when it handles that status.
    parts_.flow->m_Exception = -97;
    parts_.flow->setFlowStatus(10);
    gui_.gui().Pump(0);
    const bool underWay = old != 5 && old != 8;
    EXPECT_EQ(parts_.log->Has("discovery.window.makeKeyAndOrderFront"), underWay);
    EXPECT_TRUE(parts_.log->Has("prep.close"));
    EXPECT_EQ(delegate_->SystemPreparationController(), nullptr);
    EXPECT_FALSE(parts_.log->Has("basic.ExitSystem"));
    delegate_.reset();
    // The fake window outlives the delegate. It is marked as not loaded so that the next round
    // starts as a first launch does.
    parts_.prep->m_Part.m_Loaded = false;
  }
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kModal), 6u);
}

// Code -100 means the dongle was removed: the program ends through the Exit that fits the earlier
// status, and no alert is shown. From 8, connected, that is the basic panel's ExitSystem; from 6
// it is the discovery window's ExitApp.
TEST_F(DelegateTest, DongleRemovedEndsTheApplicationWithoutAlert) {
  BindAs(QStringLiteral("Tamsink"), QString(), true);
  Launch();
  parts_.flow->m_FlowStatus = 8;
  parts_.flow->m_Exception = -100;
  parts_.flow->setFlowStatus(10);
  gui_.gui().Pump(0);
  EXPECT_TRUE(parts_.log->Has("basic.ExitSystem"));
  parts_.flow->m_FlowStatus = 6;
  parts_.flow->setFlowStatus(10);
  gui_.gui().Pump(0);
  EXPECT_TRUE(parts_.log->Has("discovery.ExitApp"));
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kModal), 0u);
}

// A binding that ends later (a Brisola dongle telling its role): the launch goes
// on from its end, the loop running meanwhile.
class LateBindingTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    // Makes the fake keep the end-of-binding callback in m_Bound instead of calling it, so the
    // launch stays in the middle until a test ends the binding.
    parts_.flow->m_HoldBound = true;
    BindAs(QStringLiteral("Brisola"), QStringLiteral("Host"));
  }
  // Ends the binding from the loop, as the dongle's answer does.
  void EndBinding() {
    ASSERT_TRUE(parts_.flow->m_Bound);
    // The callback is moved into the posted task and the member is then set to null, since a
    // moved-from std::function is left in an unspecified state. Posting it, instead of calling it
    // here, lets it run from the loop as a late answer would.
    GuiThread::Post([bound = std::move(parts_.flow->m_Bound)] { bound(); });
    parts_.flow->m_Bound = nullptr;
    gui_.gui().Pump(0);
  }
};

// While the binding is open, the mode and role are unknown, and the joiner id, the choice of
// windows and the required abilities all depend on them. None of these may happen early. Once the
// binding ends, the id carries the Host role and the check covers abilities 1 and 2, as Brisola
// needs.
TEST_F(LateBindingTest, TheWindowsAndTheJoinerIdWaitForTheBinding) {
  Launch();
  EXPECT_TRUE(parts_.log->Has("flow.BindDongle"));
  EXPECT_TRUE(parts_.AskedNames().empty());
  EXPECT_TRUE(installer_calls_->empty());
  EXPECT_NE(AppSetting::defaultSetting()->JoinerID().toStdString(), "Brisola_Host_lab-mac");
  EndBinding();
  EXPECT_EQ(AppSetting::defaultSetting()->JoinerID().toStdString(), "Brisola_Host_lab-mac");
  EXPECT_EQ(parts_.AskedNames(), (std::vector<std::string>{"BasicControlPanel", "AdminControlPanel",
                                                           "DiscoveryPanel", "SystemPreparationPanel"}));
  EXPECT_EQ(*installer_calls_, (std::vector<std::string>{"check:1,2"}));
  EXPECT_EQ(parts_.flow->m_FlowStatusChanged.HandlerCount(), 1u);
  EXPECT_TRUE(alerts_.alerts().Quits().empty());
}

// The removal is noticed when the binding ends, from the code kept in the flow, and not through
// the status event. The program quits with 0 before any window is asked for and before the
// installer is used.
TEST_F(LateBindingTest, ADongleRemovedDuringTheBindingEndsTheProgramWithoutWindows) {
  Launch();
  // The removal reaches the flow first; the delegate does not listen yet.
  parts_.flow->m_Exception = -100;
  parts_.flow->setFlowStatus(10);
  EndBinding();
  EXPECT_EQ(alerts_.alerts().Quits(), (std::vector<int>{0}));
  EXPECT_TRUE(parts_.AskedNames().empty());
  EXPECT_TRUE(installer_calls_->empty());
  EXPECT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kModal), 0u);
}

TEST_F(LateBindingTest, ADelegateGoneDuringTheBindingFinishesNothing) {
  Launch();
  // Taken out of the fake, so that the test still holds the callback after the delegate is
  // destroyed. Calling it then must not reach the delegate, and nothing of the launch may be
  // finished.
  std::function<void()> bound = std::move(parts_.flow->m_Bound);
  ASSERT_TRUE(bound);
  delegate_.reset();
  bound();
  gui_.gui().Pump(0);
  EXPECT_TRUE(parts_.AskedNames().empty());
  EXPECT_TRUE(installer_calls_->empty());
}

struct ErrorCase {
  int code;
  const char* text;  // null: no alert
};

class DongleErrorTest : public DelegateTest, public ::testing::WithParamInterface<ErrorCase> {};

// The delegate is made but not launched, since the message needs no windows. The first argument
// does not reach the alert: the heading is "System Message" whatever is passed, and the code alone
// selects the text.
TEST_P(DongleErrorTest, AlertText) {
  const ErrorCase& c = GetParam();
  delegate_ = std::make_unique<AppDelegate>(options_);
  delegate_->ShowDongleErrorMessage(QStringLiteral("ignored"), c.code);
  if (c.text == nullptr) {
    EXPECT_TRUE(alerts_.alerts().Alerts().empty());
    return;
  }
  ASSERT_EQ(alerts_.alerts().Count(FakeShellAlerts::Shown::kModal), 1u);
  EXPECT_EQ(alerts_.alerts().Alerts()[0].alert.messageText, QStringLiteral("System Message"));
  EXPECT_EQ(alerts_.alerts().Alerts()[0].alert.informativeText.toStdString(), c.text);
}

// 0 and -100 stay silent: the first carries no error and the second is the removed dongle, which
// ends the program instead. -97 and -96 share one text, and a code that has no text of its own,
// such as 7, gets the same one as -95.
INSTANTIATE_TEST_SUITE_P(Cases, DongleErrorTest,
                         ::testing::Values(ErrorCase{0, nullptr}, ErrorCase{-100, nullptr},
                                           ErrorCase{-99, "Unable to find AP after scanning."},
                                           ErrorCase{-98, "Warning! WiFi AP can not connect!"},
                                           ErrorCase{-97, "Unable to connect to Server"},
                                           ErrorCase{-96, "Unable to connect to Server"},
                                           ErrorCase{-95, "Error! System error"},
                                           ErrorCase{7, "Error! System error"}));

TEST_F(DelegateTest, CancelOfThePreparationWindowQuits) {
  Launch();
  parts_.prep->m_CancelChanged.Raise(Change(0, 1));
  EXPECT_EQ(alerts_.alerts().Quits(), (std::vector<int>{0}));
}

// --- Waiting-for-device timer ---------------------------------------------------

TEST_F(DelegateTest, TimerYesWaitsAgainAndScansAgain) {
  BindAs(QStringLiteral("Tamsink"), QString(), true);
  Launch();
  delegate_->OnEnablingStageChanged(Stage(2, {{1, 0}}));
  ASSERT_TRUE(parts_.prep->m_Part.m_Loaded);
  FakeShellAlerts& alerts = alerts_.alerts();
  // Sheets stay open until the test answers them, so the state while the question is shown can be
  // checked: the timer must not be armed then, or a second question could come on top of the
  // first.
  alerts.HoldSheets(true);
  delegate_->SetDiscoveryTimer(true);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return alerts.HeldSheets() == 1; }, kLongWaitMs));
  const auto shown = alerts.Alerts().back();
  EXPECT_EQ(shown.kind, FakeShellAlerts::Shown::kSheet);
  EXPECT_EQ(shown.owner, nullptr);
  EXPECT_EQ(shown.alert.messageText, QStringLiteral("Warning"));
  EXPECT_EQ(shown.alert.informativeText, QStringLiteral("Timeout for waiting device, keep waiting?"));
  EXPECT_EQ(shown.alert.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
  EXPECT_FALSE(delegate_->DiscoveryTimerArmed());

  // Yes arms the timer again, and it runs out after another 50 ms. The held count drops to 0 with
  // the answer and returns to 1 with the second question, which is why the total of 2 is checked
  // separately.
  ASSERT_TRUE(alerts.Answer(ShellAlerts::kDefaultReturn));
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return alerts.HeldSheets() == 1; }, kLongWaitMs));
  EXPECT_EQ(alerts.Count(FakeShellAlerts::Shown::kSheet), 2u);
  EXPECT_FALSE(parts_.log->Has("flow.setFlowStatus:10"));

  // No ends the waiting as an exception of the flow. The code is set to 0, so status 10 closes the
  // preparation window without showing an error alert, and no timer is left behind.
  ASSERT_TRUE(alerts.Answer(ShellAlerts::kAlternateReturn));
  gui_.gui().Pump(0);
  const auto& log = *parts_.log;
  EXPECT_TRUE(log.Has("flow.setException:0"));
  EXPECT_TRUE(log.Has("flow.setFlowStatus:10"));
  EXPECT_TRUE(log.Has("prep.window.orderOut"));
  EXPECT_TRUE(log.Has("prep.close"));
  EXPECT_EQ(alerts.Count(FakeShellAlerts::Shown::kModal), 0u);  // code 0: no alert
  EXPECT_FALSE(delegate_->DiscoveryTimerArmed());
  EXPECT_EQ(GuiThread::PendingTimers(), 0u);
}

TEST_F(DelegateTest, TimerDoesNotAskWhileAPanelIsVisible) {
  LaunchToWindows();
  parts_.basic->showWindow();
  delegate_->SetDiscoveryTimer(true);
  // The timer is armed from the loop and not inside SetDiscoveryTimer, so the test first waits
  // until it is armed and then until it has run out. Looking just for "not armed" would succeed
  // before it had started.
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return delegate_->DiscoveryTimerArmed(); }, kLongWaitMs));
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return !delegate_->DiscoveryTimerArmed(); }, kLongWaitMs));
  gui_.gui().Pump(0);
  EXPECT_TRUE(alerts_.alerts().Alerts().empty());
}

TEST_F(DelegateTest, ReplacedTimerAsksOnce) {
  LaunchToWindows();
  FakeShellAlerts& alerts = alerts_.alerts();
  alerts.HoldSheets(true);
  delegate_->SetDiscoveryTimer(true);
  delegate_->SetDiscoveryTimer(true);
  // At least one sheet is accepted here so that the wait also ends if two were shown; the exact
  // count is checked at the end.
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return alerts.HeldSheets() >= 1; }, kLongWaitMs));
  // The first timer was stopped when it was replaced: nothing else will ask.
  EXPECT_EQ(GuiThread::PendingTimers(), 0u);
  gui_.gui().Pump(0);
  EXPECT_EQ(alerts.Count(FakeShellAlerts::Shown::kSheet), 1u);
}

TEST_F(DelegateTest, StopTimerCancelsEveryArmedOne) {
  // Long enough that the timer cannot run out during the test. A timer that is gone at the end was
  // cancelled and did not simply fire.
  options_.discoveryTimerMs = kLongWaitMs;
  LaunchToWindows();
  delegate_->SetDiscoveryTimer(true);
  delegate_->SetDiscoveryTimer(true);
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return GuiThread::PendingTimers() > 0; }, kLongWaitMs));
  gui_.gui().Pump(0);
  delegate_->SetDiscoveryTimer(false);
  EXPECT_FALSE(delegate_->DiscoveryTimerArmed());
  EXPECT_EQ(GuiThread::PendingTimers(), 0u);
}

// Destroys the delegate while it is connected and its timer is armed, which is when it holds the
// most. The default delegate, the system object and the timer must all be gone. The fake flow and
// window outlive it, so their handler counts show whether its subscriptions were ended.
TEST_F(DelegateTest, DestructionReleasesTheProcessWideObjects) {
  options_.discoveryTimerMs = kLongWaitMs;
  LaunchToWindows();
  EXPECT_EQ(AppDelegate::defaultAppDelegate(), delegate_.get());
  EXPECT_NE(QVSystem::defaultQVSystem(), nullptr);
  Connect(2, 0);
  delegate_->SetDiscoveryTimer(true);
  gui_.gui().Pump(0);
  delegate_.reset();
  EXPECT_EQ(AppDelegate::defaultAppDelegate(), nullptr);
  EXPECT_EQ(QVSystem::defaultQVSystem(), nullptr);
  EXPECT_EQ(GuiThread::PendingTimers(), 0u);
  EXPECT_EQ(parts_.flow->m_FlowStatusChanged.HandlerCount(), 0u);
  EXPECT_EQ(parts_.prep->m_CancelChanged.HandlerCount(), 0u);
}

}  // namespace delegate_test
