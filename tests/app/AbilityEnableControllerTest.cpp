// The driver installer on Linux: the sound redirection's check, install and load on
// a private PulseAudio server (the load makes the sink the system-sound reader
// finds), no server, the Wi-Fi drive over a fake net root, the stage events with
// their states (each a copy of the state map at that stage), the bound of a start
// stage, and no child process anywhere.
#include "app/AbilityEnableController.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/NotificationManager.h"
#include "features/SFAudioReader.h"
#include "features/SFAudioReaderConfiguration.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/null/NullAudioDevices.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"
#include "support/platform/FakeAudioDevices.h"
#include "support/platform/PulseAudioServer.h"

namespace ability_enable_test {

using qvtest::kLongWaitMs;

// One raised stage: its argument, as the handlers saw it.
struct Raised {
  int newValue = 0;
  int oldValue = 0;
  std::map<int, int> states;
};

Raised Decode(const QVariant& argument) {
  Raised raised;
  const QVariantMap map = argument.toMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it.key() == "newValue") {
      raised.newValue = it.value().toInt();
    } else if (it.key() == "oldValue") {
      raised.oldValue = it.value().toInt();
    } else {
      bool number = false;
      const int type = it.key().toInt(&number);
      EXPECT_TRUE(number) << "unexpected key " << it.key().toStdString();
      raised.states[type] = it.value().toInt();
    }
  }
  return raised;
}

// The children of this process, from every thread's list (empty set when the
// kernel does not offer the lists: then `known` is false).
std::set<std::string> Children(bool* known) {
  std::set<std::string> pids;
  *known = false;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return pids;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + entry->d_name + "/children");
    if (!list) continue;
    *known = true;
    std::string pid;
    while (list >> pid) pids.insert(pid);
  }
  closedir(tasks);
  return pids;
}

// Drives the installer as start-up does: from each end stage to the next pass
// (install what is not loaded, load what is installed but not loaded), recording
// every stage until the chain ends.
class AbilityChain {
 public:
  explicit AbilityChain(AbilityEnableController* installer) : installer_(installer) {
    subscription_ = installer_->EnablingStageChanged().AddHandler(
        this, "OnEnablingStageChanged", [this](const QVariant& argument) { OnStage(Decode(argument)); });
  }
  ~AbilityChain() { subscription_.Reset(); }

  bool Finished() const { return finished_; }
  const std::vector<Raised>& stages() const { return stages_; }

 private:
  void OnStage(const Raised& raised) {
    stages_.push_back(raised);
    std::vector<int> next;
    switch (raised.newValue) {
      case kStageCheckDone:
        for (const auto& [type, state] : raised.states) {
          if (state != kAbilityLoaded) next.push_back(type);
        }
        if (next.empty()) finished_ = true; else installer_->AbilityInstall(next);
        break;
      case kStageInstallDone:
        for (const auto& [type, state] : raised.states) {
          if (state == kAbilityNotLoaded) next.push_back(type);
        }
        if (next.empty()) finished_ = true; else installer_->AbilityLoad(next);
        break;
      case kStageLoadDone:
        finished_ = true;
        break;
      default:
        break;
    }
  }

  AbilityEnableController* const installer_;
  std::vector<Raised> stages_;
  bool finished_ = false;
  OVCEvent::Subscription subscription_;
};

class AbilityEnableControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("qv-net-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "lo");
    std::filesystem::create_directories(root_ / "eth0");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void AddWireless() { std::filesystem::create_directories(root_ / "wlan0" / "phy80211"); }

  AbilityEnableController::Options NullSoundOptions() {
    AbilityEnableController::Options options;
    options.audioDevices = std::make_shared<NullAudioDevices>();
    options.sysfsNetRoot = root_.string();
    return options;
  }

  // Runs the chain from a check of |abilities| to its end.
  std::vector<Raised> RunChain(AbilityEnableController* installer, std::vector<int> abilities) {
    AbilityChain chain(installer);
    installer->AbilityCheck(std::move(abilities));
    EXPECT_TRUE(gui_.gui().PumpUntil([&] { return chain.Finished(); }, 3 * kLongWaitMs));
    return chain.stages();
  }

  apptest::ScopedTestGuiThread gui_;
  std::filesystem::path root_;
};

TEST_F(AbilityEnableControllerTest, AbilityNames) {
  EXPECT_EQ(AbilityEnableController::getAbilityName(0), "Virtual display");
  EXPECT_EQ(AbilityEnableController::getAbilityName(1), "Sound redirection");
  EXPECT_EQ(AbilityEnableController::getAbilityName(2), "WiFi drive");
  EXPECT_TRUE(AbilityEnableController::getAbilityName(3).isNull());
  EXPECT_TRUE(AbilityEnableController::getAbilityName(-1).isNull());
}

// The whole road on a server without the loopback sink: checked 3, installed 3,
// loaded 0; then the sink exists, the system-sound reader picks it, and the next
// check answers 0 at once.
TEST_F(AbilityEnableControllerTest, SoundRedirectionLoadsTheSinkTheReaderFinds) {
  std::string why;
  qvtest::PulseAudioServer::Options serverOptions;
  serverOptions.soundflower = false;
  auto server = qvtest::PulseAudioServer::Start(&why, serverOptions);
  if (server == nullptr) GTEST_SKIP() << why;
  std::shared_ptr<PulseAudioDevices> devices = PulseAudioDevices::Open(server->server());
  ASSERT_NE(devices, nullptr);

  AbilityEnableController::Options options;
  options.audioDevices = devices;
  options.sysfsNetRoot = root_.string();
  auto installer = std::make_unique<AbilityEnableController>(options);
  const std::vector<Raised> stages = RunChain(installer.get(), {1});
  ASSERT_EQ(stages.size(), 6u);
  const std::vector<std::pair<int, int>> expected = {
      {1, kAbilityNotInstalled}, {2, kAbilityNotLoaded}, {3, kAbilityNotInstalled},
      {4, kAbilityNotLoaded},    {5, kAbilityNotInstalled}, {6, kAbilityLoaded}};
  for (size_t i = 0; i < stages.size(); ++i) {
    SCOPED_TRACE("stage " + std::to_string(i + 1));
    EXPECT_EQ(stages[i].newValue, expected[i].first);
    EXPECT_EQ(stages[i].oldValue, static_cast<int>(i));
    EXPECT_EQ(stages[i].states, (std::map<int, int>{{1, expected[i].second}}));
  }
  EXPECT_EQ(installer->EnablingStage(), kStageLoadDone);

  // Exactly the sink asked for: its name, its description, two channels.
  std::vector<AudioDeviceInfo> list;
  ASSERT_EQ(devices->ListDevices(&list), AudioOutcome::kOk);
  int sinks = 0;
  for (const AudioDeviceInfo& device : list) {
    if (device.outputName == "Soundflower (2ch) [qv_soundflower]") ++sinks;
  }
  EXPECT_EQ(sinks, 1);

  NotificationManager manager;
  SFAudioReaderConfiguration configuration(&manager);
  manager.PostNotification(QV_VSP_System_Sound_Output, Map{{"VALUE", QVObj("Soundflower (2ch)")}});
  SFAudioReader reader(devices, &configuration);
  EXPECT_TRUE(reader.Switch2Soundflower());
  EXPECT_NE(reader.SndFlwDevId(), kAudioNoDevice);
  uint32_t output = kAudioNoDevice;
  ASSERT_EQ(devices->GetDefaultOutput(&output), AudioOutcome::kOk);
  EXPECT_EQ(output, reader.SndFlwDevId());
  EXPECT_TRUE(reader.Restore2Default());

  // A next start: checked 0, nothing more to do.
  installer = std::make_unique<AbilityEnableController>(options);
  const std::vector<Raised> again = RunChain(installer.get(), {1});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].states, (std::map<int, int>{{1, kAbilityLoaded}}));
}

// The existing loopback sink counts as loaded (the reader's rule: any letter case,
// anywhere in the name).
TEST_F(AbilityEnableControllerTest, AnExistingLoopbackSinkIsLoaded) {
  std::string why;
  auto server = qvtest::PulseAudioServer::Start(&why);
  if (server == nullptr) GTEST_SKIP() << why;
  AbilityEnableController::Options options;
  options.audioDevices = PulseAudioDevices::Open(server->server());
  ASSERT_NE(options.audioDevices, nullptr);
  AbilityEnableController installer(options);
  const std::vector<Raised> stages = RunChain(&installer, {1});
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[1].states, (std::map<int, int>{{1, kAbilityLoaded}}));
}

// The load's outcome as the sound server answers it: made (and then found by the
// next check) or refused.
TEST_F(AbilityEnableControllerTest, TheLoadFollowsTheServersAnswer) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "made");
    auto devices = std::make_shared<qvtest::FakeAudioDevices>();
    devices->Add(7, "Monitor of Built-in Output [speakers.monitor]", "Built-in Output [speakers]");
    devices->FailLoadNullSink(refuse);
    AbilityEnableController::Options options = NullSoundOptions();
    options.audioDevices = devices;
    AbilityEnableController installer(options);
    const std::vector<Raised> stages = RunChain(&installer, {1});
    ASSERT_EQ(stages.size(), 6u);
    EXPECT_EQ(stages[5].states, (std::map<int, int>{{1, refuse ? kAbilityFailed : kAbilityLoaded}}));
    EXPECT_EQ(devices->NullSinkCalls(), std::vector<std::string>{"qv_soundflower"});
    const std::vector<Raised> again = RunChain(&installer, {1});
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(again[1].states,
              (std::map<int, int>{{1, refuse ? kAbilityNotLoaded : kAbilityLoaded}}));
  }
}

// No sound server: not installed, the install fails, and the chain still ends.
TEST_F(AbilityEnableControllerTest, WithoutASoundServerTheInstallFailsAndThePassesEnd) {
  AbilityEnableController installer(NullSoundOptions());
  const std::vector<Raised> stages = RunChain(&installer, {1});
  ASSERT_EQ(stages.size(), 4u);
  EXPECT_EQ(stages[1].states, (std::map<int, int>{{1, kAbilityNotInstalled}}));
  EXPECT_EQ(stages[3].newValue, kStageInstallDone);
  EXPECT_EQ(stages[3].states, (std::map<int, int>{{1, kAbilityFailed}}));
}

// [1, 2] as the Brisola mode asks: the Wi-Fi drive from the net root's phy80211.
TEST_F(AbilityEnableControllerTest, WifiDriveFollowsTheNetRoot) {
  struct Case {
    const char* name;
    bool wireless;
    bool rootExists;
    int expected;
  };
  for (const Case& c : {Case{"wired only", false, true, kAbilityNotInstalled},
                        Case{"a wireless interface", true, true, kAbilityLoaded},
                        Case{"no net root", false, false, kAbilityNotInstalled}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ / "wlan0");
    if (c.wireless) AddWireless();
    AbilityEnableController::Options options = NullSoundOptions();
    if (!c.rootExists) options.sysfsNetRoot = (root_ / "absent").string();
    AbilityEnableController installer(options);
    AbilityChain chain(&installer);
    installer.AbilityCheck({1, 2});
    ASSERT_TRUE(gui_.gui().PumpUntil([&] { return chain.stages().size() >= 2; }, kLongWaitMs));
    EXPECT_EQ(chain.stages()[0].states,
              (std::map<int, int>{{1, kAbilityNotInstalled}, {2, kAbilityNotInstalled}}));
    EXPECT_EQ(chain.stages()[1].states,
              (std::map<int, int>{{1, kAbilityNotInstalled}, {2, c.expected}}));
    ASSERT_TRUE(gui_.gui().PumpUntil([&] { return chain.Finished(); }, kLongWaitMs));
    // Whatever was not loaded fails to install: nothing can be installed here.
    const Raised& installed = chain.stages().back();
    EXPECT_EQ(installed.newValue, kStageInstallDone);
    for (const auto& [type, state] : installed.states) EXPECT_EQ(state, kAbilityFailed) << type;
  }
}

// Install and load of each type where nothing can be done; the virtual display's
// load answers "after a restart", as a driver that needs a reboot would.
TEST_F(AbilityEnableControllerTest, InstallAndLoadWithoutASoundServer) {
  AbilityEnableController installer(NullSoundOptions());
  std::vector<Raised> stages;
  OVCEvent::Subscription recording = installer.EnablingStageChanged().AddHandler(
      this, "record", [&](const QVariant& argument) { stages.push_back(Decode(argument)); });
  installer.AbilityInstall({0, 1, 2});
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return stages.size() == 2; }, kLongWaitMs));
  EXPECT_EQ(stages[1].newValue, kStageInstallDone);
  EXPECT_EQ(stages[1].states,
            (std::map<int, int>{{0, kAbilityFailed}, {1, kAbilityFailed}, {2, kAbilityFailed}}));
  installer.AbilityLoad({0, 1, 2});
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return stages.size() == 4; }, kLongWaitMs));
  EXPECT_EQ(stages[3].newValue, kStageLoadDone);
  EXPECT_EQ(stages[3].states,
            (std::map<int, int>{{0, kAbilityNeedsRestart}, {1, kAbilityFailed}, {2, kAbilityFailed}}));
  recording.Reset();
}

// An end stage carries the map as it was at that stage, even when the next pass
// started (and rewrote the installer's map) before the end stage was delivered.
TEST_F(AbilityEnableControllerTest, AnEndStageCarriesItsOwnCopyOfTheStates) {
  AddWireless();
  AbilityEnableController installer(NullSoundOptions());
  std::vector<Raised> stages;
  OVCEvent::Subscription recording = installer.EnablingStageChanged().AddHandler(
      this, "record", [&](const QVariant& argument) { stages.push_back(Decode(argument)); });
  installer.AbilityCheck({2});
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return !stages.empty(); }, kLongWaitMs));
  // The check's end is queued, not yet delivered, when the install pass starts and
  // reaches its own start stage.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return installer.EnablingStage() == kStageCheckDone; }));
  installer.AbilityInstall({0});
  ASSERT_TRUE(
      qvtest::WaitUntil([&] { return installer.EnablingStage() == kStageInstallStarted; }));
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return stages.size() == 4; }, kLongWaitMs));
  EXPECT_EQ(stages[1].newValue, kStageCheckDone);
  EXPECT_EQ(stages[1].oldValue, kStageCheckStarted);
  EXPECT_EQ(stages[1].states, (std::map<int, int>{{2, kAbilityLoaded}}));
  EXPECT_EQ(stages[2].newValue, kStageInstallStarted);
  EXPECT_EQ(stages[2].states, (std::map<int, int>{{0, kAbilityNotInstalled}}));
  EXPECT_EQ(stages[3].states, (std::map<int, int>{{0, kAbilityFailed}}));
  recording.Reset();
}

// A start stage whose handlers do not run within the bound is dropped unrun (it
// would come too late) and the pass goes on to its end.
TEST_F(AbilityEnableControllerTest, AStartStageNotRunInTimeIsDroppedAndThePassGoesOn) {
  AbilityEnableController::Options options = NullSoundOptions();
  options.stageBoundMs = 50;
  AbilityEnableController installer(options);
  std::vector<Raised> stages;
  OVCEvent::Subscription recording = installer.EnablingStageChanged().AddHandler(
      this, "record", [&](const QVariant& argument) { stages.push_back(Decode(argument)); });
  installer.AbilityCheck({1});
  // Not pumped until the worker has given up on stage 1 and ended the pass.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return installer.EnablingStage() == kStageCheckDone; }));
  ASSERT_TRUE(gui_.gui().PumpUntil([&] { return !stages.empty(); }, kLongWaitMs));
  gui_.gui().Pump(0);
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].newValue, kStageCheckDone);
  EXPECT_EQ(stages[0].states, (std::map<int, int>{{1, kAbilityNotInstalled}}));
  recording.Reset();
}

// Destroyed while its worker waits for a start stage that the GUI thread never
// ran: the destructor wakes and joins it at once, and no stage is raised later.
TEST_F(AbilityEnableControllerTest, DestroyedWhileAStartStageWaits) {
  int raised = 0;
  auto installer = std::make_unique<AbilityEnableController>(NullSoundOptions());
  const OVCEvent::Subscription counting = installer->EnablingStageChanged().AddHandler(this, "count", [&](const QVariant&) { ++raised; });
  installer->AbilityCheck({1, 2});
  ASSERT_TRUE(qvtest::WaitUntil([&] { return installer->EnablingStage() == kStageCheckStarted; }));
  const auto start = std::chrono::steady_clock::now();
  installer.reset();
  // Far below the 30-s stage bound the worker would otherwise wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  gui_.gui().Pump(0);
  EXPECT_EQ(raised, 0);
}

// Start-up may release the installer from its own stage handler: from a start
// stage (its worker waits for that very handler) and from an end stage.
TEST_F(AbilityEnableControllerTest, DestroyedFromItsOwnStageHandler) {
  for (int32_t stage : {kStageCheckStarted, kStageCheckDone}) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    auto installer = std::make_unique<AbilityEnableController>(NullSoundOptions());
    int later = 0;
    bool destroyed = false;
    std::chrono::steady_clock::duration took{};
    const OVCEvent::Subscription releasing = installer->EnablingStageChanged().AddHandler(this, "release", [&](const QVariant& argument) {
      if (destroyed) {
        ++later;
        return;
      }
      if (Decode(argument).newValue != stage) return;
      const auto start = std::chrono::steady_clock::now();
      installer.reset();
      took = std::chrono::steady_clock::now() - start;
      destroyed = true;
    });
    installer->AbilityCheck({1});
    ASSERT_TRUE(gui_.gui().PumpUntil([&] { return destroyed; }, kLongWaitMs));
    // Far below the 30-s stage bound the worker would otherwise wait out.
    EXPECT_LT(took, std::chrono::seconds(10));
    gui_.gui().Pump(0);
    EXPECT_EQ(later, 0);
  }
}

// No privileged step is possible and none starts a process; neither does a pass.
TEST_F(AbilityEnableControllerTest, NothingRunsAChildProcess) {
  bool known = false;
  const std::set<std::string> before = Children(&known);
  if (!known) GTEST_SKIP() << "this kernel does not list children";
  {
    AbilityEnableController installer(NullSoundOptions());
    auto token = AbilityEnableController::GetAuthorized();
    ASSERT_NE(token, nullptr);
    EXPECT_FALSE(token->Grants());
    EXPECT_FALSE(installer.copyAbility(1));
    EXPECT_FALSE(installer.removeAbility(1));
    EXPECT_FALSE(installer.writeNVRAMArg());
    RunChain(&installer, {0, 1, 2});
    installer.AbilityLoad({0, 1, 2});
    EXPECT_TRUE(gui_.gui().PumpUntil(
        [&] { return installer.EnablingStage() == kStageLoadDone; }, kLongWaitMs));
    EXPECT_EQ(Children(&known), before);
  }
  EXPECT_EQ(Children(&known), before);
}

// The stage argument: both stages and the number-keyed states of a well-formed map;
// nothing for another shape or a stage that is not a whole number.
TEST(EnablingStageChangeTest, DecodesAWellFormedStageOnly) {
  const QString oldKey = QStringLiteral("oldValue");
  const QString newKey = QStringLiteral("newValue");
  struct Case {
    const char* name;
    QVariant argument;
    std::optional<int> stage;
    std::map<int, int> states;
  };
  const Case cases[] = {
      {"stage and states",
       QVariantMap{{oldKey, 1}, {newKey, 2}, {QStringLiteral("1"), kAbilityLoaded}, {QStringLiteral("2"), kAbilityFailed}},
       2, {{1, kAbilityLoaded}, {2, kAbilityFailed}}},
      {"odd entries left out",
       QVariantMap{{oldKey, 3}, {newKey, 4}, {QStringLiteral("x"), 1}, {QStringLiteral("5"), QStringLiteral("0")}}, 4, {}},
      {"null", QVariant(), std::nullopt, {}},
      {"list", QVariantList{1, 2}, std::nullopt, {}},
      {"no new stage", QVariantMap{{oldKey, 1}}, std::nullopt, {}},
      {"text stage", QVariantMap{{oldKey, 1}, {newKey, QStringLiteral("2")}}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<EnablingStageChange> change = DecodeEnablingStage(c.argument);
    ASSERT_EQ(change.has_value(), c.stage.has_value());
    if (!change) continue;
    EXPECT_EQ(change->newValue, *c.stage);
    EXPECT_EQ(change->oldValue, *c.stage - 1);
    EXPECT_EQ(change->states, c.states);
  }
}

}  // namespace ability_enable_test
