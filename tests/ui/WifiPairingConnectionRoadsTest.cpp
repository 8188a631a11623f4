// The Wi-Fi pairing window's connection roads, offscreen: the window on a scripted
// facade, the Wi-Fi discovery flow on a fake adapter (the service road) or the
// dongle controller's Wi-Fi utility stand-in (the dongle road), alerts answered by
// the test. Each road is judged by what the shell and the user see: the pairing
// statuses in order, the progress box's texts, the alerts, the logins.
#include "ui/WifiPairingPanelController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GuiThread.h"
#include "app/UserDefaults.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "pairing/PairingCipher.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "pairing/WifiPairingDataStore.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellHost.h"
#include "support/app/FakeShellParts.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/platform/FakeWifiBackend.h"
#include "support/platform/LogCounter.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/LoginCodeWindowController.h"
#include "ui/SavedPairingRig.h"
#include "ui/SkinTestRig.h"
#include "ui/WifiConnectionRoad.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiRoadsRig.h"

namespace wifiroadstest {

using apptest::FakeShellAlerts;
using apptest::ScriptedReceiverFacade;
using Controller = qvui::WifiPairingPanelController;

constexpr char kJoiner[] = "joiner-42";
constexpr char kTester[] = "Tester-9731";  // the configured tester code, not the default
constexpr char kWifiWord[] = "s3cret-wifi";
constexpr char kCode[] = "7788";

struct Receiver {
  std::string name;
  std::string address;
  uint8_t attr = 0;  // bit 0: no login code
};

std::unique_ptr<BelongingsRecordApple> MakeRecord(const Receiver& receiver) {
  auto record = std::make_unique<BelongingsRecordApple>();
  record->setM_Name(QString::fromStdString(receiver.name));
  record->setM_Address(QString::fromStdString(receiver.address));
  record->setM_CommWay(1);
  record->setM_Attr(receiver.attr);
  record->setM_DiscoveringState(1);
  return record;
}

class WifiPairingConnectionRoadsTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    if (!PairingCipherAvailable()) GTEST_SKIP() << "no DES on this machine";
    AppSetting::defaultSetting()->setJoinerID(QString::fromLatin1(kJoiner));
    m_Backend->SetAccessPoints({uitest::RoadsAccessPoint("Pellory3-Office", "AA:BB:CC:DD:EE:01", "WPA-PSK"),
                                uitest::RoadsAccessPoint("OpenCafe", "AA:BB:CC:DD:EE:02", "None"),
                                uitest::RoadsAccessPoint("HomeNet", "AA:BB:CC:DD:EE:03", "WPA-PSK"),
                                uitest::RoadsAccessPoint("NetA", "AA:BB:CC:DD:EE:04", "WPA-PSK"),
                                uitest::RoadsAccessPoint("NetB", "AA:BB:CC:DD:EE:05", "WPA-PSK")});
    m_Dongle = m_Parts.flow->m_Dongle;
    m_Facade->SetAnswers(Answers());
  }
  // The facade's answers; the LAN probe does not start (its stop would wait for a
  // report that the scripted facade never gives).
  static ScriptedReceiverFacade::Answers Answers() {
    ScriptedReceiverFacade::Answers answers;
    answers.probeDomain = false;
    return answers;
  }
  void TearDown() override {
    JoinWorker();
    m_Utility.reset();
    m_Controller.reset();
    SkinTestRig::TearDown();
  }

  void WriteResources(bool byAddress) {
    WritePacked("UI/Default/FeatureSet.dat",
                std::string("<Functions FindServerByIP=\"") + (byAddress ? "true" : "false") + "\"/>");
  }

  Controller& Open(bool byAddress = false, bool withFlow = true, bool waitForList = true) {
    WriteResources(byAddress);
    qvui::WifiPairingPanelOptions options =
        uitest::RoadsWindowOptions(m_Facade, m_ShellHost, withFlow ? m_Backend : nullptr);
    m_ShellHost.dongle = [this] { return std::shared_ptr<KRDongleController>(m_Dongle); };
    m_ShellHost.dravelinMode = [this] { return m_Mode; };
    m_ShellHost.terminateWifiUtility = [this] { m_Shell.push_back("TerminateWifiUtility"); };
    m_ShellHost.quit = [this](int status) { m_Shell.push_back("quit:" + std::to_string(status)); };
    m_ShellHost.roleOf = [this] { return m_Role; };
    options.testerPassword = [] { return QString::fromLatin1(kTester); };
    m_ShellHost.setDiscoveryTimer = [this](bool arm) {
      m_Shell.push_back(arm ? "SetDiscoveryTimer:YES" : "SetDiscoveryTimer:NO");
      // The road turns the shell's own wait off right before it waits itself.
      if (!arm) ReceiverWaitArmed();
    };
    m_ShellHost.hideAdminControlPanel = [this] { m_Shell.push_back("HideAdminControlPanel"); };
    m_ShellHost.basicPanel = [this] { return std::shared_ptr<::BasicPanelController>(m_Parts.basic); };
    m_ShellHost.adminPanel = [this] { return std::shared_ptr<::AdminControlPanelController>(m_Parts.admin); };
    options.wifiResultBoundSeconds = m_WifiBound;
    options.windowsChangedBoundSeconds = 2;
    options.probeStopBoundSeconds = 2;
    options.discoveryTimerMs = m_DiscoveryTimerMs;
    m_Controller = std::make_unique<Controller>(QStringLiteral("WifiPairingPanel"), std::move(options));
    m_StatusSubscription = m_Controller->WifiPairingFlowChanged().AddHandler(this, "test", [this](const QVariant& argument) {
      m_Statuses.push_back(argument.toList().value(2).toInt());
    });
    m_BoxSubscription = m_Controller->WindowsChangedFlagChanged().AddHandler(this, "test", [this](const QVariant& argument) {
      // The box answers first (it subscribed at creation): its text is set now.
      const int flag = argument.toList().value(2).toInt();
      std::shared_ptr<::SystemPreparationPanelController> box = m_Controller->m_SystemPreparationController();
      if (flag != 0 && box != nullptr && box->window() != nullptr && box->window()->isVisible()) {
        m_Boxes << box->message();
      }
    });
    m_Controller->showWindow();
    if (withFlow && waitForList && m_Mode != QLatin1String("Brisola")) {
      EXPECT_TRUE(RunLoopWaitUntil(false, [this] { return Row("OpenCafe", 2) >= 0; }, uitest::kWaitSeconds));
    }
    return *m_Controller;
  }

  int64_t Row(const char* name, int type) { return m_Controller->searchAPAndDeviceRow(QString::fromUtf8(name), type); }
  WifiPairingPanel* Panel() { return m_Controller->Panel(); }

  // Chooses the row and presses Select, as a click and the button would.
  void Choose(const char* name, int type) {
    const int64_t row = Row(name, type);
    ASSERT_GE(row, 0) << name;
    m_Controller->Selection().selectDeviceAndAPRow(static_cast<int>(row));
    m_Controller->OnDeviceAndAPSelected();
  }

  // Everything posted to the GUI thread before now has run.
  void Drain() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(GuiThread::Post([done] { done->store(true); }));
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return done->load(); }, uitest::kWaitSeconds));
  }
  // Reports from a thread of its own, as the tracers do, and lets the window take it.
  void Found(const Receiver& receiver) {
    std::thread worker([&] { m_Facade->ReportFound(MakeRecord(receiver).get()); });
    worker.join();
    Drain();
  }

  std::vector<FakeShellAlerts::Shown> Modals() {
    std::vector<FakeShellAlerts::Shown> modals;
    for (const FakeShellAlerts::Shown& shown : alerts().Alerts()) {
      if (shown.kind == FakeShellAlerts::Shown::kModal) modals.push_back(shown);
    }
    return modals;
  }
  QStringList ModalTexts() {
    QStringList texts;
    for (const FakeShellAlerts::Shown& shown : Modals()) {
      texts << shown.alert.messageText + "|" + shown.alert.informativeText;
    }
    return texts;
  }
  int Count(const std::string& call) {
    int count = 0;
    for (const std::string& seen : m_Facade->Calls()) count += seen == call ? 1 : 0;
    return count;
  }

  static void SavePairing(int n, const char* device, const char* ssid, const char* word) {
    uitest::SavePairing(*UserDefaults::standardUserDefaults(), n, device, ssid, word);
  }

  // A worker that reports |receiver| from its own thread once the saved-receiver
  // road waits for it.
  void ReportWhenWaiting(const Receiver& receiver) {
    m_Worker = std::thread([this, receiver] {
      std::unique_lock<std::mutex> lock(m_WaitMutex);
      if (!m_WaitChanged.wait_for(lock, std::chrono::seconds(30), [this] { return m_WaitArmed; })) return;
      lock.unlock();
      m_Facade->ReportFound(MakeRecord(receiver).get());
    });
  }
  void ReceiverWaitArmed() {
    std::lock_guard<std::mutex> lock(m_WaitMutex);
    m_WaitArmed = true;
    m_WaitChanged.notify_all();
  }
  void JoinWorker() {
    if (!m_Worker.joinable()) return;
    ReceiverWaitArmed();
    m_Worker.join();
  }

  std::shared_ptr<ScriptedReceiverFacade> m_Facade = std::make_shared<ScriptedReceiverFacade>();
  std::shared_ptr<qvtest::FakeWifiBackend> m_Backend = std::make_shared<qvtest::FakeWifiBackend>();
  apptest::FakeShellParts m_Parts;
  apptest::FakeShellHost m_ShellHost;
  std::shared_ptr<apptest::FakeDongleController> m_Dongle;
  QString m_Mode = QStringLiteral("Normal");
  QString m_Role = QStringLiteral("None");
  double m_WifiBound = 20;
  // The keep-waiting question's period. A road whose receiver is reported from a
  // thread (ReportWhenWaiting) takes the period that never runs out in the test:
  // on a loaded machine the thread may come later than a short one.
  int m_DiscoveryTimerMs = 200;
  static constexpr int kNoQuestionMs = static_cast<int>(uitest::kWaitSeconds * 1000) * 4;
  std::unique_ptr<Controller> m_Controller;
  std::unique_ptr<uitest::FakeWifiUtility> m_Utility;
  std::vector<int> m_Statuses;
  QStringList m_Boxes;
  // Before the lists their handlers fill.
  OVCEvent::Subscription m_StatusSubscription;
  OVCEvent::Subscription m_BoxSubscription;
  std::vector<std::string> m_Shell;
  std::thread m_Worker;
  std::mutex m_WaitMutex;
  std::condition_variable m_WaitChanged;
  bool m_WaitArmed = false;  // guarded by m_WaitMutex
};

// Runs |act| on the thread that logs a line containing |needle|, with the line's
// count so far (the window's roads log on the GUI thread).
class OnLogLine : public talk_base::LogSink {
 public:
  OnLogLine(std::string needle, std::function<void(int count)> act)
      : m_Needle(std::move(needle)), m_Act(std::move(act)) {
    talk_base::LogMessage::AddLogSink(this);
  }
  ~OnLogLine() override { talk_base::LogMessage::RemoveLogSink(this); }
  OnLogLine(const OnLogLine&) = delete;
  OnLogLine& operator=(const OnLogLine&) = delete;
  void OnLogMessage(talk_base::LoggingSeverity, std::string_view line) override {
    if (line.find(m_Needle) != std::string_view::npos) m_Act(++m_Count);
  }

 private:
  const std::string m_Needle;
  const std::function<void(int)> m_Act;
  int m_Count = 0;
};

// ---- The service road

TEST_F(WifiPairingConnectionRoadsTest, ASecuredAccessPointLeadsToALoginAndASavedPairing) {
  qvtest::LogCounter wordLogged(kWifiWord);
  qvtest::LogCounter codeLogged(kCode);
  Controller& window = Open();
  Choose("Pellory3-Office", 2);
  m_Statuses.clear();
  window.imSelect_Click();
  // Secured: the window asks for the password and waits for the user.
  EXPECT_EQ(window.wifiPwd(), 1);
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step2);
  EXPECT_EQ(m_Statuses, (std::vector<int>{3}));
  EXPECT_TRUE(m_Backend->associations().empty());

  Panel()->imWifiPwd->setText(QString::fromLatin1(kWifiWord));
  window.imWifiOK_Click();
  ASSERT_EQ(m_Backend->associations().size(), 1u);
  EXPECT_EQ(m_Backend->associations()[0].ssid, "Pellory3-Office");
  EXPECT_EQ(m_Backend->associations()[0].psk, kWifiWord);
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step3);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 4);
  EXPECT_TRUE(ModalTexts().isEmpty());

  // On the new network the receiver shows up in the device list.
  Found({"QRX-Meeting", "127.0.0.21"});
  ASSERT_EQ(window.DeviceRecords().size(), 1u);
  window.Selection().selectDeviceRow(0);
  window.OnDeviceSelected();
  Panel()->imLoginCode->setText(QString::fromLatin1(kCode));
  Panel()->cbDeviceSave->setChecked(true);
  window.imDeviceOK();

  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Facade->Logins()[0].name, "QRX-Meeting");
  EXPECT_EQ(m_Facade->Logins()[0].ownerId, kJoiner);
  EXPECT_EQ(m_Facade->Logins()[0].password, kCode);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 7);
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step1);
  EXPECT_EQ(m_Statuses, (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_EQ(m_Boxes, (QStringList{"AP Changing...", "Auto login..."}));
  EXPECT_TRUE(ModalTexts().isEmpty());

  // The ticked box kept the pairing, its word enciphered.
  const QVariant stored = UserDefaults::standardUserDefaults()->objectForKey(QStringLiteral("PairingRouterWord1"));
  EXPECT_EQ(stored.toString(), DESEncrypt(QString::fromLatin1(kWifiWord)).value_or(QString()));
  EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey(QStringLiteral("PairingName1")).toString(),
            "QRX-Meeting");
  EXPECT_EQ(wordLogged.count(), 0);
  EXPECT_EQ(codeLogged.count(), 0);
}

// A failed change: the alert, the found lists emptied, the box gone, the window
// back in the step of the chosen row's kind.
struct FailedChangeCase {
  const char* name;
  const char* ssid;    // the row chosen
  int type;            // its type
  std::vector<int> statuses;
  int step;
};

class FailedChangeTest : public WifiPairingConnectionRoadsTest,
                         public ::testing::WithParamInterface<FailedChangeCase> {};

TEST_P(FailedChangeTest, ShowsTheAlertAndReturns) {
  const FailedChangeCase& c = GetParam();
  m_Backend->QueueAssociateResults({kWifiAssociateFailed});
  if (c.type == 0) SavePairing(1, "QRX-Home", "HomeNet", "homeword");
  Controller& window = Open();
  Choose(c.ssid, c.type);
  Found({"QRX-Old", "127.0.0.22"});
  ASSERT_FALSE(window.DiscoveredRecords().empty());
  m_Statuses.clear();
  window.imSelect_Click();
  // A secured access point waits for its password; an open one changes at once.
  if (c.type == 2 && window.wifiPwd() == 1) {
    Panel()->imWifiPwd->setText(QStringLiteral("wrong"));
    window.imWifiOK_Click();
  }
  ASSERT_EQ(m_Backend->associations().size(), 1u);
  EXPECT_EQ(ModalTexts(), (QStringList{"System Message|Unable to find AP after scanning."}));
  ASSERT_EQ(Modals().size(), 1u);
  EXPECT_EQ(Modals()[0].alert.buttons, (QStringList{"Yes"}));
  EXPECT_EQ(m_Statuses, c.statuses);
  EXPECT_EQ(window.currentSceneState(), c.step);
  EXPECT_EQ(window.WindowsChangedFlag(), 0);
  EXPECT_TRUE(window.DiscoveredRecords().empty());
  EXPECT_TRUE(window.DeviceRecords().empty());
  EXPECT_FALSE(window.ReConnect());
  EXPECT_EQ(m_Boxes, (QStringList{"AP Changing..."}));
  std::shared_ptr<::SystemPreparationPanelController> box = window.m_SystemPreparationController();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->window() != nullptr && box->window()->isVisible());
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_TRUE(m_Facade->Logins().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, FailedChangeTest,
    ::testing::Values(FailedChangeCase{"SecuredAccessPoint", "Pellory3-Office", 2, {3, 2, 3}, 1},
                      FailedChangeCase{"OpenAccessPoint", "OpenCafe", 2, {3}, 1},
                      FailedChangeCase{"SavedPairing", "QRX-Home", 0, {1}, 0}),
    [](const ::testing::TestParamInfo<FailedChangeCase>& info) { return std::string(info.param.name); });

TEST_F(WifiPairingConnectionRoadsTest, WithoutADiscoveryFlowTheServiceRoadFailsCleanly) {
  Controller& window = Open(false, /*withFlow=*/false);
  window.OnWifiScanDone({{"OpenCafe", "AA:BB:CC:DD:EE:02"}});
  ASSERT_TRUE(RunLoopWaitUntil(false, [this] { return Row("OpenCafe", 2) >= 0; }, uitest::kWaitSeconds));
  Choose("OpenCafe", 2);
  window.imSelect_Click();
  // Nothing can tell that it is open: the password is asked for.
  EXPECT_EQ(window.WifiPairingFlowStatus(), 3);
  window.imWifiOK_Click();
  EXPECT_EQ(ModalTexts(), (QStringList{"System Message|Unable to find AP after scanning."}));
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step2);
  EXPECT_TRUE(Panel()->isVisible());
}

// ---- The saved-receiver road

TEST_F(WifiPairingConnectionRoadsTest, ADoubleClickedSavedPairingWaitsForItsReceiverAndLogsIn) {
  SavePairing(1, "QRX-Home", "HomeNet", "homeword");
  m_DiscoveryTimerMs = kNoQuestionMs;
  Controller& window = Open();
  ReportWhenWaiting({"QRX-Home", "127.0.0.23"});
  const int64_t row = Row("QRX-Home", 0);
  ASSERT_GE(row, 0);
  window.Selection().selectDeviceAndAPRow(static_cast<int>(row));
  m_Statuses.clear();
  window.OnDeviceAndAPDoubleClick();

  ASSERT_EQ(m_Backend->associations().size(), 1u);
  EXPECT_EQ(m_Backend->associations()[0].ssid, "HomeNet");
  EXPECT_EQ(m_Backend->associations()[0].psk, "homeword");
  EXPECT_EQ(m_Shell, (std::vector<std::string>{"SetDiscoveryTimer:NO"}));
  // The receiver needs a code: the login-code window asks for it.
  LoginCodeWindowController* codeWindow = window.LoginCodeWindow();
  ASSERT_NE(codeWindow, nullptr);
  ASSERT_NE(codeWindow->window(), nullptr);
  EXPECT_TRUE(codeWindow->window()->isVisible());
  EXPECT_TRUE(m_Facade->Logins().empty());
  codeWindow->setLoginCode(QString::fromLatin1(kCode));
  codeWindow->btnOK_Click();

  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Facade->Logins()[0].name, "QRX-Home");
  EXPECT_EQ(m_Facade->Logins()[0].password, kCode);
  EXPECT_EQ(m_Facade->Logins()[0].ownerId, kJoiner);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 7);
  EXPECT_EQ(m_Statuses.back(), 7);
  EXPECT_EQ(m_Boxes, (QStringList{"AP Changing...", "Waiting for device response...", "Auto login..."}));
  EXPECT_TRUE(ModalTexts().isEmpty());
}

TEST_F(WifiPairingConnectionRoadsTest, TheKeepWaitingQuestionRearmsOnYesAndEndsTheRoadOnNo) {
  qvtest::LogCounter failed("WiFiPairingWindow - step3 - discovery device fail");
  SavePairing(1, "QRX-Home", "HomeNet", "homeword");
  Controller& window = Open();
  Choose("QRX-Home", 0);
  alerts().ScriptModal(0);  // "Yes": wait once more
  alerts().ScriptModal(1);  // "No"
  window.imSelect_Click();

  const QString question = "Warning|Timeout for waiting device, keep waiting?";
  EXPECT_EQ(ModalTexts(), (QStringList{question, question}));
  EXPECT_EQ(Modals()[0].alert.buttons, (QStringList{"Yes", "No"}));
  EXPECT_EQ(failed.count(), 1);
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step1);
  EXPECT_EQ(window.CurrentRecord(), nullptr);
  EXPECT_TRUE(m_Facade->Logins().empty());
  // "Yes" turned the shell's wait off again and scanned again.
  EXPECT_EQ(m_Shell, (std::vector<std::string>{"SetDiscoveryTimer:NO", "SetDiscoveryTimer:NO"}));
  EXPECT_TRUE(Panel()->isVisible());
  std::shared_ptr<::SystemPreparationPanelController> box = window.m_SystemPreparationController();
  EXPECT_FALSE(box != nullptr && box->window() != nullptr && box->window()->isVisible());
}

TEST_F(WifiPairingConnectionRoadsTest, TheQuestionWaitsWhileAControlPanelIsInFront) {
  qvtest::LogCounter ticks("onDiscoveryTick: ASK waiting belonging record timer");
  SavePairing(1, "QRX-Home", "HomeNet", "homeword");
  Controller& window = Open();
  apptest::FakeShellWindow* panel = static_cast<apptest::FakeShellWindow*>(m_Parts.basic->PanelWindow());
  panel->m_Visible = true;
  int questionsWhileShown = -1;
  // The third tick finds the panel gone (it went at that tick's start).
  OnLogLine hide("onDiscoveryTick: ASK waiting belonging record timer", [&](int count) {
    if (count == 3) {
      questionsWhileShown = static_cast<int>(Modals().size());
      panel->m_Visible = false;
    }
  });
  Choose("QRX-Home", 0);
  alerts().ScriptModal(1);  // "No"
  window.imSelect_Click();

  EXPECT_EQ(questionsWhileShown, 0);
  EXPECT_EQ(ticks.count(), 3);
  EXPECT_EQ(Modals().size(), 1u);
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step1);
}

// ---- The dongle road

class DongleRoadTest : public WifiPairingConnectionRoadsTest {
 protected:
  // The utility lists three access points and describes two: one secured, one open.
  Controller& ListBrisola() {
    m_Mode = QStringLiteral("Brisola");
    m_Dongle->m_WifiSecurityData = {{"Pellory3-Office", "4"}, {"OpenCafe", "0"}};
    m_Dongle->m_WifiReady = true;
    Controller& window = Open();
    m_Utility = std::make_unique<uitest::FakeWifiUtility>(m_Dongle, &window);
    // The utility's list, as the bridge hands it over.
    window.OnWifiScanDone({{"Pellory3-Office", "AA:BB:CC:DD:EE:01"},
                           {"OpenCafe", "AA:BB:CC:DD:EE:02"},
                           {"Undescribed-Lounge", "AA:BB:CC:DD:EE:03"}});
    EXPECT_TRUE(RunLoopWaitUntil(false, [this] { return Row("Undescribed-Lounge", 2) >= 0; }, uitest::kWaitSeconds));
    return window;
  }
  Controller& OpenBrisola() {
    Controller& window = ListBrisola();
    Choose("Pellory3-Office", 2);
    window.imSelect_Click();
    EXPECT_EQ(window.wifiPwd(), 1);
    Panel()->imWifiPwd->setText(QString::fromLatin1(kWifiWord));
    m_Statuses.clear();
    return window;
  }
};

TEST_F(DongleRoadTest, TheUtilityJoinsWithTheEncipheredWord) {
  qvtest::LogCounter wordLogged(kWifiWord);
  Controller& window = OpenBrisola();
  EXPECT_TRUE(m_Parts.log->Has("dongle.RequestWifiList"));
  window.imWifiOK_Click();
  ASSERT_EQ(m_Utility->Requests().size(), 1u);
  EXPECT_EQ(m_Utility->Requests()[0].ssid, "Pellory3-Office");
  EXPECT_EQ(m_Utility->Requests()[0].flag, "2");
  EXPECT_EQ(m_Utility->Requests()[0].encipheredPwd, DESEncrypt(QString::fromLatin1(kWifiWord))->toStdString());
  EXPECT_TRUE(m_Backend->associations().empty());
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step3);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 4);
  EXPECT_FALSE(window.WifiConnectingState());
  EXPECT_TRUE(ModalTexts().isEmpty());
  EXPECT_EQ(wordLogged.count(), 0);
}

TEST_F(DongleRoadTest, AUtilityThatNeverAnswersFailsTheChangeAtTheBound) {
  m_WifiBound = 0.5;
  Controller& window = OpenBrisola();
  m_Utility->Script({uitest::FakeWifiUtility::kSilent});
  window.imWifiOK_Click();
  EXPECT_EQ(m_Utility->Requests().size(), 1u);
  EXPECT_EQ(ModalTexts(), (QStringList{"System Message|Unable to find AP after scanning."}));
  EXPECT_EQ(m_Statuses, (std::vector<int>{2, 3}));
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step2);
}

TEST_F(DongleRoadTest, ALateAnswerDoesNotEndTheNextWait) {
  m_WifiBound = 0.5;
  Controller& window = OpenBrisola();
  m_Utility->Script({uitest::FakeWifiUtility::kHeld, uitest::FakeWifiUtility::kHeld});
  window.imWifiOK_Click();
  ASSERT_EQ(Modals().size(), 1u);
  // The first answer comes after the window gave up on it.
  ASSERT_TRUE(m_Utility->Release(false));
  ASSERT_TRUE(m_Utility->WaitDelivered(30000));
  // The user tries again; the utility answers this request only once it was made
  // (and well within the bound): the window must wait for that answer.
  std::thread answer([this] {
    if (m_Utility->WaitForRequests(2, 30000)) m_Utility->Release(true);
  });
  window.setWifiResultBoundSeconds(30);
  window.imWifiOK_Click();
  answer.join();
  EXPECT_EQ(m_Utility->Requests().size(), 2u);
  EXPECT_EQ(Modals().size(), 1u);
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step3);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 4);
  EXPECT_FALSE(window.WifiConnectingState());
}

// The window closed while the Wi-Fi utility's answer is awaited: the answer that
// comes after the close (a failed join) ends the road at the change, with no
// alert and no step after it.
TEST_F(DongleRoadTest, AWindowClosedInsideTheUtilitysWaitEndsTheRoadAtTheChange) {
  Controller& window = OpenBrisola();
  m_Utility->Script({uitest::FakeWifiUtility::kHeld});
  std::vector<std::string> steps;
  bool closed = false;
  window.Road().setStepListener([&](qvui::WifiRoadStep step) {
    steps.push_back(qvui::WifiRoadStepName(step));
    if (step != qvui::WifiRoadStep::kWifiChange) return;
    // Runs at the loop's next turn: inside the wait for the utility's answer.
    ASSERT_TRUE(GuiThread::Post([&] {
      ASSERT_EQ(m_Utility->Requests().size(), 1u) << "not inside the utility's wait";
      window.close();
      closed = true;
      ASSERT_TRUE(m_Utility->Release(false));
    }));
  });
  window.imWifiOK_Click();

  EXPECT_TRUE(closed);
  EXPECT_TRUE(m_Utility->WaitDelivered(30000));
  EXPECT_EQ(steps, (std::vector<std::string>{"kWifiOK", "kWifiAnnounce", "kWifiChange", "kDone"}));
  EXPECT_TRUE(ModalTexts().isEmpty());
  EXPECT_EQ(window.Panel(), nullptr);
  EXPECT_EQ(window.Road().CurrentStep(), qvui::WifiRoadStep::kIdle);
}

struct DescribedCase {
  const char* name;
  const char* ssid;
  int wifiPwd;  // 1: the window asks for the password
};

class DongleSecurityTest : public DongleRoadTest, public ::testing::WithParamInterface<DescribedCase> {};

// The password is asked for unless the utility described the access point as
// open: one it did not describe counts as secured.
TEST_P(DongleSecurityTest, ThePasswordIsAskedUnlessTheUtilityDescribedTheAccessPointAsOpen) {
  const DescribedCase& c = GetParam();
  Controller& window = ListBrisola();
  Choose(c.ssid, 2);
  window.imSelect_Click();
  EXPECT_EQ(window.wifiPwd(), c.wifiPwd);
  // Secured: nothing is asked of the utility before the user typed the password.
  EXPECT_EQ(m_Utility->Requests().size(), c.wifiPwd == 1 ? 0u : 1u);
  if (c.wifiPwd == 1) {
    EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, DongleSecurityTest,
    ::testing::Values(DescribedCase{"Secured", "Pellory3-Office", 1}, DescribedCase{"Open", "OpenCafe", 0},
                      DescribedCase{"Undescribed", "Undescribed-Lounge", 1}),
    [](const ::testing::TestParamInfo<DescribedCase>& info) { return std::string(info.param.name); });

// ---- Connect by IP

struct ByAddressCase {
  const char* name;
  bool switchOn;
  const char* text;
  bool answers;         // a receiver answers the probe
  int32_t login;        // the login's result
  const char* alert;    // "" none
  int probes;
  const char* address;  // the login's address; "" none
  int status;
  int step;
};

class ConnectByIPTest : public WifiPairingConnectionRoadsTest, public ::testing::WithParamInterface<ByAddressCase> {};

TEST_P(ConnectByIPTest, ChecksTheAddressProbesItAndLogsIn) {
  const ByAddressCase& c = GetParam();
  ScriptedReceiverFacade::Answers answers = Answers();
  answers.probe = c.answers;
  answers.login = c.login;
  m_Facade->SetAnswers(answers);
  Controller& window = Open(c.switchOn);
  Panel()->imLoginCode->setText(QStringLiteral("typed-code"));
  m_Statuses.clear();
  window.imFindByIP_Click();
  EXPECT_EQ(m_Statuses, (std::vector<int>{5, 3, 4, 5}));
  EXPECT_TRUE(m_Backend->associations().empty());
  Panel()->InputIP->setText(QString::fromLatin1(c.text));
  window.imDeviceOK();
  // The probe's answer comes through the GUI thread's queue.
  EXPECT_EQ(window.AddressProbing(), c.probes == 1);
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !window.AddressProbing(); }, uitest::kWaitSeconds));

  EXPECT_EQ(ModalTexts(), std::string(c.alert).empty() ? QStringList() : QStringList{QString::fromLatin1(c.alert)});
  EXPECT_EQ(Count("ProbeBelonging:"), c.probes);
  if (std::string(c.address).empty()) {
    EXPECT_TRUE(m_Facade->Logins().empty());
  } else {
    ASSERT_EQ(m_Facade->Logins().size(), 1u);
    EXPECT_EQ(m_Facade->Logins()[0].address, c.address);
    EXPECT_EQ(m_Facade->Logins()[0].password, kTester);
    EXPECT_EQ(m_Facade->Logins()[0].ownerId, kJoiner);
  }
  EXPECT_EQ(window.WifiPairingFlowStatus(), c.status);
  EXPECT_EQ(window.currentSceneState(), c.step);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ConnectByIPTest,
    ::testing::Values(
        ByAddressCase{"LeadingZeros", true, "127.000.000.010", true, 0, "", 1, "127.0.0.10", 7, 0},
        ByAddressCase{"NumberAbove255", true, "256.1.1.1", true, 0, "|Please check IP format.", 0, "", 6, 2},
        ByAddressCase{"ThreeNumbers", true, "1.2.3", true, 0, "|Please check IP format.", 0, "", 6, 2},
        ByAddressCase{"TrailingText", true, "127.0.0.1 ", true, 0, "|Please check IP format.", 0, "", 6, 2},
        ByAddressCase{"NoAnswer", true, "127.0.0.99", false, 0, "|Device not found.", 1, "", 6, 2},
        ByAddressCase{"SwitchOff", false, "127.0.0.10", true, 0, "", 0, "", 6, 2},
        // Refused by the receiver at the address: back to the first step's list.
        ByAddressCase{"LoginRefused", true, "127.0.0.10", true, 4,
                      "Connection Error|Login Fail! Please check login code again.", 1, "127.0.0.10", 1, 0}),
    [](const ::testing::TestParamInfo<ByAddressCase>& info) { return std::string(info.param.name); });

// A typed address's probe that waits: device OK returns at once, with the probe
// on a thread of its own; the window takes events meanwhile, with device OK
// disabled and the spinner shown. Closing back to the first step abandons the
// probe: a second one may start at once, and only its answer logs in.
TEST_F(WifiPairingConnectionRoadsTest, AProbeThatWaitsLeavesTheWindowWorkingAndCloseAbandonsIt) {
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::thread::id thread;
  };
  auto held = std::make_shared<Held>();
  ScriptedReceiverFacade::Answers answers = Answers();
  answers.duringProbe = [held] {
    std::unique_lock<std::mutex> lock(held->mutex);
    held->entered = true;
    held->thread = std::this_thread::get_id();
    held->changed.notify_all();
    // Bounded: a probe held on the GUI thread would hold the test too.
    held->changed.wait_for(lock, std::chrono::duration<double>(uitest::kWaitSeconds),
                           [&] { return held->released; });
  };
  m_Facade->SetAnswers(answers);
  auto release = [held] {
    std::lock_guard<std::mutex> lock(held->mutex);
    held->released = true;
    held->changed.notify_all();
  };
  auto entered = [held] {
    std::lock_guard<std::mutex> lock(held->mutex);
    return held->entered;
  };
  Controller& window = Open(/*byAddress=*/true);
  window.imFindByIP_Click();
  Panel()->InputIP->setText(QStringLiteral("127.0.0.10"));
  window.imDeviceOK();
  EXPECT_TRUE(window.AddressProbing()) << "the probe ran inside device OK";
  EXPECT_FALSE(Panel()->imDeviceOK->isEnabled());
  EXPECT_FALSE(Panel()->cpiDeviceRefresh->isHidden());
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = window.AddressProbing(); });
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return timerRan && entered(); }, uitest::kWaitSeconds));
  {
    std::lock_guard<std::mutex> lock(held->mutex);
    EXPECT_NE(held->thread, std::this_thread::get_id()) << "probed on the GUI thread";
  }
  window.imDeviceOK();
  EXPECT_EQ(Count("ProbeBelonging:"), 1) << "one probe at a time";

  // Back to the first step while the probe waits; then it answers.
  window.imClose_Click();
  EXPECT_FALSE(window.AddressProbing());
  EXPECT_TRUE(Panel()->imDeviceOK->isEnabled());
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step1);

  // By address again at once: a second probe starts while the first still waits.
  window.imFindByIP_Click();
  Panel()->InputIP->setText(QStringLiteral("127.0.0.11"));
  window.imDeviceOK();
  EXPECT_TRUE(window.AddressProbing());
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return Count("ProbeBelonging:") == 2; }, uitest::kWaitSeconds));
  // Both answer: only the second is taken.
  release();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !window.AddressProbing(); }, uitest::kWaitSeconds));
  m_Controller.reset();  // waits for the probes' threads
  Drain();
  ASSERT_EQ(m_Facade->Logins().size(), 1u) << "an abandoned probe logged in";
  EXPECT_EQ(m_Facade->Logins()[0].address, "127.0.0.11");
  EXPECT_TRUE(Modals().empty());
}

// ---- Login results

struct LoginCase {
  int32_t code;
  const char* alert;  // "" none
};

class LoginResultTest : public WifiPairingConnectionRoadsTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginResultTest, AReceiverOnThisNetworkExplainsItsResult) {
  const LoginCase& c = GetParam();
  ScriptedReceiverFacade::Answers answers = Answers();
  answers.login = c.code;
  m_Facade->SetAnswers(answers);
  Controller& window = Open();
  Found({"QRX-Desk", "127.0.0.30", 1});
  Choose("QRX-Desk", 1);
  m_Statuses.clear();
  window.imSelect_Click();

  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Facade->Logins()[0].password, "");
  EXPECT_EQ(m_Facade->Logins()[0].ownerId, kJoiner);
  EXPECT_EQ(ModalTexts(), std::string(c.alert).empty() ? QStringList() : QStringList{QString::fromLatin1(c.alert)});
  EXPECT_EQ(m_Statuses, (std::vector<int>{6, c.code == 0 ? 7 : 2}));
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step1);
  EXPECT_FALSE(window.ReConnect());
  EXPECT_EQ(m_Boxes, (QStringList{"Auto login..."}));
  if (c.code != 0) {
    EXPECT_EQ(window.WindowsChangedFlag(), 0);
    EXPECT_TRUE(Panel()->isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LoginResultTest,
    ::testing::Values(LoginCase{0, ""}, LoginCase{4, "Connection Error|Login Fail! Please check login code again."},
                      LoginCase{12,
                                "Version Incompatible|New version of firmware is avalible. Please update to the "
                                "newest version or connect to another server."},
                      LoginCase{9, "Connection Error|System error!"}, LoginCase{10, "Connection Error|System error!"},
                      LoginCase{13, "Connection Error|System error!"}, LoginCase{-1, "Connection Error|System error!"}),
    [](const ::testing::TestParamInfo<LoginCase>& info) {
      return info.param.code < 0 ? "Minus" + std::to_string(-info.param.code) : "Code" + std::to_string(info.param.code);
    });

// ---- The mode change after a login as the Brisola host

struct ModeChangeCase {
  const char* name;
  const char* role;
  int32_t controlMode;
  bool changes;
};

class ModeChangeTest : public WifiPairingConnectionRoadsTest, public ::testing::WithParamInterface<ModeChangeCase> {};

TEST_P(ModeChangeTest, OnlyTheHostInNormalControlSwitchesToConference) {
  const ModeChangeCase& c = GetParam();
  ScriptedReceiverFacade::Answers answers = Answers();
  answers.controlMode = c.controlMode;
  m_Facade->SetAnswers(answers);
  m_Mode = QStringLiteral("Brisola");
  m_Role = QString::fromLatin1(c.role);
  Controller& window = Open();
  Found({"QRX-Desk", "127.0.0.30", 1});
  Choose("QRX-Desk", 1);
  window.imSelect_Click();

  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 7);
  EXPECT_EQ(m_Parts.log->Has("basic.imConference_Click"), c.changes);
  EXPECT_EQ(m_Boxes, c.changes ? (QStringList{"Auto login...", "Changing mode....."}) : QStringList{"Auto login..."});
  if (c.changes) {
    EXPECT_EQ(window.WindowsChangedFlag(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ModeChangeTest,
                         ::testing::Values(ModeChangeCase{"HostInAnyCase", "host", 0, true},
                                           ModeChangeCase{"HostInConferenceControl", "Host", 1, false},
                                           ModeChangeCase{"Client", "ClientA", 0, false}),
                         [](const ::testing::TestParamInfo<ModeChangeCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Reconnect, the flow's exception, a stale row

TEST_F(WifiPairingConnectionRoadsTest, ReconnectFindsTheLaterOfTwoSameNamedRowsAndConfirmsTheTesterCode) {
  SavePairing(1, "QRX-Twin", "NetA", "worda");
  SavePairing(2, "qrx-twin", "NetB", "wordb");
  m_DiscoveryTimerMs = kNoQuestionMs;
  Controller& window = Open();
  int64_t later = -1;
  int first = -1;
  for (size_t i = 0; i < window.AllDataDic().size(); ++i) {
    if (window.AllDataDic()[i].Type() == 0) {
      if (first < 0) first = static_cast<int>(i);
      later = static_cast<int64_t>(i);
    }
  }
  ASSERT_GT(later, first);
  const std::shared_ptr<DeviceSaveEntity> laterRow = window.AllDataDic()[later].DataAs<DeviceSaveEntity>();
  ASSERT_NE(laterRow, nullptr);
  EXPECT_EQ(Row("QRX-TWIN", 0), later);

  // The earlier login's row stays chosen; the connection is lost; the mode keeps
  // the tester code.
  window.SelectPairingData(QStringLiteral("QRX-Twin"));
  window.Selection().selectDeviceAndAPRow(first);
  m_Mode = QStringLiteral("Tamsink");
  ReportWhenWaiting({laterRow->DeviceName().toStdString(), "127.0.0.24"});
  window.setReConnect(true);
  window.Reconnect();

  ASSERT_EQ(m_Backend->associations().size(), 1u);
  EXPECT_EQ(QString::fromStdString(m_Backend->associations()[0].ssid), laterRow->WiFiName());
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Facade->Logins()[0].password, kTester);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 7);
  EXPECT_FALSE(window.ReConnect());
  ASSERT_FALSE(m_Boxes.isEmpty());
  EXPECT_EQ(m_Boxes.front(), "Start reconnect...");
}

// Where a reconnect ends the shell is told, once, and only then: after its login,
// or after its failure alert was answered (the shell then brings its session-end
// alert back in front); a login it started that answers later ends it then. A
// road that is no reconnect tells nothing. A receiver gone from the list before
// the reconnect looks for its row is no login: the window, hidden for the
// reconnect, comes back with its list and scan, and the shell is told.
struct ReconnectEndCase {
  const char* name;
  int32_t login;  // the reconnect's login result
  bool held;      // answered after the road's last run
  bool lost;      // the receiver's row goes before the reconnect looks for it
  std::vector<std::string> order;
};

void PrintTo(const ReconnectEndCase& c, std::ostream* os) { *os << c.name; }

class ReconnectEndTest : public WifiPairingConnectionRoadsTest,
                         public ::testing::WithParamInterface<ReconnectEndCase> {};

TEST_P(ReconnectEndTest, TellsTheShellOnceWhereTheReconnectEnds) {
  const ReconnectEndCase& c = GetParam();
  Controller& window = Open();
  std::vector<std::string> order;
  m_ShellHost.reconnectEnded = [&] { order.push_back("ended"); };
  alerts().SetListener([&](const FakeShellAlerts::Shown& shown) {
    if (shown.kind == FakeShellAlerts::Shown::kModal) order.push_back("alert");
  });
  Found({"QRX-Plain", "127.0.0.41", 1});
  Choose("QRX-Plain", 1);
  window.imSelect_Click();
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 7);
  EXPECT_EQ(m_ShellHost.reconnectsEnded, 0);

  ScriptedReceiverFacade::Answers answers = Answers();
  answers.login = c.login;
  answers.holdLogins = c.held;
  m_Facade->SetAnswers(answers);
  if (c.lost) {
    window.Road().setStepListener([&](qvui::WifiRoadStep step) {
      if (step != qvui::WifiRoadStep::kReconnectSelect) return;
      // After the box's wait, before the row is looked for.
      std::thread tracer([&] { m_Facade->ReportLost(MakeRecord({"QRX-Plain", "127.0.0.41", 1}).get()); });
      tracer.join();
      Drain();
    });
  }
  window.setReConnect(true);
  window.Reconnect();
  window.Road().setStepListener(nullptr);
  if (c.lost) {
    EXPECT_LT(Row("QRX-Plain", 1), 0) << "the row was not gone when the reconnect looked for it";
    EXPECT_EQ(m_Facade->Logins().size(), 1u);
    ASSERT_NE(Panel(), nullptr);
    EXPECT_TRUE(Panel()->isVisible()) << "no window is left on the screen";
    EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step1);
    EXPECT_TRUE(Panel()->imDeviceAndAPList->isVisibleTo(Panel())) << "the window does not show its list";
    EXPECT_GE(Row("OpenCafe", 2), 0);
    EXPECT_TRUE(window.m_bStartScanBelongings()) << "the list's scan does not run";
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(m_ShellHost.reconnectsEnded, 1);
    m_ShellHost.reconnectEnded = nullptr;
    alerts().SetListener(nullptr);
    return;
  }
  ASSERT_EQ(m_Facade->Logins().size(), 2u);
  if (c.held) {
    EXPECT_TRUE(order.empty()) << "told before the login answered";
    ASSERT_TRUE(m_Facade->AnswerHeldLogin(c.login));
  }
  EXPECT_EQ(order, c.order);
  EXPECT_EQ(m_ShellHost.reconnectsEnded, 1);
  m_ShellHost.reconnectEnded = nullptr;
  alerts().SetListener(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Road, ReconnectEndTest,
    ::testing::Values(ReconnectEndCase{"Failed", 2, false, false, {"alert", "ended"}},
                      ReconnectEndCase{"FailedLate", 2, true, false, {"alert", "ended"}},
                      ReconnectEndCase{"Succeeded", 0, false, false, {"ended"}},
                      ReconnectEndCase{"SucceededLate", 0, true, false, {"ended"}},
                      ReconnectEndCase{"ReceiverGone", 0, false, true, {"ended"}}),
    [](const ::testing::TestParamInfo<ReconnectEndCase>& info) { return std::string(info.param.name); });

// A session logged in to a typed address ends: the reconnect makes no new attempt
// and brings the window back, hidden for the session (the shell leaves it to the
// reconnect).
TEST_F(WifiPairingConnectionRoadsTest, AReconnectAfterALogInByAddressBringsTheWindowBack) {
  Controller& window = Open(/*byAddress=*/true);
  window.imFindByIP_Click();
  Panel()->InputIP->setText(QStringLiteral("127.0.0.10"));
  window.imDeviceOK();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !window.AddressProbing(); }, uitest::kWaitSeconds));
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  ASSERT_EQ(window.WifiPairingFlowStatus(), 7);
  Panel()->hide();

  window.setReConnect(true);
  window.Reconnect();
  EXPECT_TRUE(Panel()->isVisible()) << "the window did not come back";
  EXPECT_EQ(m_Facade->Logins().size(), 1u) << "a new attempt was made";
  EXPECT_EQ(std::count(m_Shell.begin(), m_Shell.end(), "HideAdminControlPanel"), 1);
  EXPECT_EQ(m_ShellHost.reconnectsEnded, 1);
}

// The window closes while a reconnect's login waits: the shell is told once that
// the reconnect has ended (else it would count the next log-in as the
// reconnect's); the login's late answer tells nothing more.
TEST_F(WifiPairingConnectionRoadsTest, ClosingTheWindowDuringAReconnectTellsTheShellItEnded) {
  Controller& window = Open();
  Found({"QRX-Plain", "127.0.0.41", 1});
  Choose("QRX-Plain", 1);
  window.imSelect_Click();
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  ScriptedReceiverFacade::Answers answers = Answers();
  answers.holdLogins = true;
  m_Facade->SetAnswers(answers);
  window.setReConnect(true);
  window.Reconnect();
  ASSERT_EQ(m_Facade->Logins().size(), 2u);
  EXPECT_EQ(m_ShellHost.reconnectsEnded, 0) << "told before the login answered";
  window.close();
  EXPECT_EQ(m_ShellHost.reconnectsEnded, 1);
  EXPECT_TRUE(m_Facade->AnswerHeldLogin(0));
  EXPECT_EQ(m_ShellHost.reconnectsEnded, 1);
}

TEST_F(WifiPairingConnectionRoadsTest, AReceiverAskingForACodeIsLoggedInWithTheTypedCodeOrLeftWhenClosed) {
  Controller& window = Open();
  Found({"QRX-Code", "127.0.0.31"});
  Choose("QRX-Code", 1);
  window.imSelect_Click();
  LoginCodeWindowController* codeWindow = window.LoginCodeWindow();
  ASSERT_NE(codeWindow, nullptr);
  ASSERT_NE(codeWindow->window(), nullptr);
  EXPECT_TRUE(codeWindow->window()->isVisible());
  EXPECT_FALSE(Panel()->isVisible());
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step3);

  // Closed without a code: the window comes back, nothing logs in.
  codeWindow->imClose_Click();
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_EQ(window.WindowsChangedFlag(), 0);
  EXPECT_TRUE(m_Facade->Logins().empty());

  // Asked again and answered: the typed code goes with the login.
  Choose("QRX-Code", 1);
  window.imSelect_Click();
  codeWindow->setLoginCode(QString::fromLatin1(kCode));
  codeWindow->btnOK_Click();
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Facade->Logins()[0].name, "QRX-Code");
  EXPECT_EQ(m_Facade->Logins()[0].password, kCode);
  EXPECT_FALSE(codeWindow->window() != nullptr && codeWindow->window()->isVisible());
  EXPECT_EQ(window.WifiPairingFlowStatus(), 7);
}

TEST_F(WifiPairingConnectionRoadsTest, SearchAnswersTheLastRowOfTheTypeInAnyCase) {
  SavePairing(1, "Alpha", "NetA", "worda");
  Controller& window = Open();
  EXPECT_EQ(Row("ALPHA", 1), -1);
  EXPECT_GE(Row("alpha", 0), 0);
  EXPECT_EQ(Row("Alph", 0), -1);
  EXPECT_EQ(Row("opencafe", 2), Row("OpenCafe", 2));
  (void)window;
}

TEST_F(WifiPairingConnectionRoadsTest, NoWifiInterfaceDropsTheHelperWindowsAndTheRoadsGoOnWithoutThem) {
  m_Backend->SetPowerFails(true);
  Controller& window = Open(/*byAddress=*/true, /*withFlow=*/true, /*waitForList=*/false);
  EXPECT_EQ(window.LoginCodeWindow(), nullptr);
  EXPECT_EQ(window.m_SystemPreparationController(), nullptr);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 1);
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step1);

  // A receiver that needs a code can no longer be asked for one.
  Found({"QRX-Code", "127.0.0.31"});
  Choose("QRX-Code", 1);
  window.imSelect_Click();
  EXPECT_TRUE(m_Facade->Logins().empty());

  // Connect by IP still logs in; no box shows (the wait for it is bounded).
  window.imFindByIP_Click();
  Panel()->InputIP->setText(QStringLiteral("127.0.0.10"));
  window.imDeviceOK();
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return !window.AddressProbing(); }, uitest::kWaitSeconds));
  EXPECT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_TRUE(m_Boxes.isEmpty());
}

// The flow's report that the Wi-Fi cannot be switched on any more, as it comes
// from a scan (the helper windows go).
void ReportNoWifiPower(qvtest::FakeWifiBackend& backend, Controller& window) {
  backend.SetPowerFails(true);
  ASSERT_NE(window.DiscoveryFlow(), nullptr);
  EXPECT_FALSE(window.DiscoveryFlow()->ScanWifi([](const QMap<QString, QString>&) {}));
}

// The login-code window's OK leads into the window's device OK, whose waits turn
// the GUI loop; the flow's "no Wi-Fi power" handled there drops the login-code
// window while its click is still on the stack. The click returns to a live
// controller, the road goes on with the confirmed code, and the dropped window
// goes at the next turn of the loop.
struct CodeWindowDropCase {
  const char* name;
  // true: the report comes inside the progress wait (a box that cannot answer:
  // the progress state is "Auto login..." already, left by an earlier login);
  // false: inside the login's own wait.
  bool inProgressWait;
};

class CodeWindowDropTest : public WifiPairingConnectionRoadsTest,
                           public ::testing::WithParamInterface<CodeWindowDropCase> {};

TEST_P(CodeWindowDropTest, TheClickOutlivesTheDropAndTheRoadGoesOn) {
  const CodeWindowDropCase& c = GetParam();
  bool reported = false;
  ScriptedReceiverFacade::Answers answers = Answers();
  Controller* opened = nullptr;
  answers.duringLogin = [&] {
    // The shell's login waits turning the loop; the report arrives meanwhile.
    if (opened == nullptr || c.inProgressWait) return;
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return reported; }, uitest::kWaitSeconds));
  };
  m_Facade->SetAnswers(answers);
  Controller& window = Open();
  Found({"QRX-Free", "127.0.0.30", 1});
  Found({"QRX-Code", "127.0.0.31"});
  if (c.inProgressWait) {
    // A receiver without a code first: its login leaves the progress state at 3.
    Choose("QRX-Free", 1);
    window.imSelect_Click();
    ASSERT_EQ(m_Facade->Logins().size(), 1u);
    ASSERT_EQ(window.WindowsChangedFlag(), 3);
  }
  opened = &window;
  Choose("QRX-Code", 1);
  window.imSelect_Click();
  LoginCodeWindowController* codeWindow = window.LoginCodeWindow();
  ASSERT_NE(codeWindow, nullptr);
  ASSERT_NE(codeWindow->window(), nullptr);
  const std::weak_ptr<LoginCodeWindowController> codeWatch = codeWindow->weak_from_this();
  codeWindow->setLoginCode(QString::fromLatin1(kCode));
  ASSERT_TRUE(GuiThread::Post([&] {
    ReportNoWifiPower(*m_Backend, window);
    reported = true;
  }));
  codeWindow->ButtonOk()->click();

  EXPECT_TRUE(reported);
  EXPECT_EQ(window.LoginCodeWindow(), nullptr);
  EXPECT_EQ(window.m_SystemPreparationController(), nullptr);
  ASSERT_FALSE(m_Facade->Logins().empty());
  EXPECT_EQ(m_Facade->Logins().back().name, "QRX-Code");
  EXPECT_EQ(m_Facade->Logins().back().password, kCode);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 7);
  // Hidden at once, destroyed once the click has returned.
  ASSERT_FALSE(codeWatch.expired());
  EXPECT_FALSE(codeWindow->window() != nullptr && codeWindow->window()->isVisible());
  Drain();
  EXPECT_TRUE(codeWatch.expired());
}

INSTANTIATE_TEST_SUITE_P(Roads, CodeWindowDropTest,
                         ::testing::Values(CodeWindowDropCase{"InTheProgressWait", true},
                                           CodeWindowDropCase{"InTheLoginWait", false}),
                         [](const ::testing::TestParamInfo<CodeWindowDropCase>& info) {
                           return std::string(info.param.name);
                         });

// Wi-Fi OK holds the discovery flow through its waits: the window closed inside the
// progress wait (a box that cannot answer: it went with the Wi-Fi power) lets the
// flow go, and the road ends there without changing the Wi-Fi; the flow goes at
// the next turn of the loop.
TEST_F(WifiPairingConnectionRoadsTest, AWindowClosedInsideWifiOKsWaitEndsTheRoadAndLetsTheFlowGo) {
  Controller& window = Open();
  Choose("Pellory3-Office", 2);
  window.imSelect_Click();
  ASSERT_EQ(window.WifiPairingFlowStatus(), 3);
  Panel()->imWifiPwd->setText(QString::fromLatin1(kWifiWord));
  ReportNoWifiPower(*m_Backend, window);
  ASSERT_EQ(window.m_SystemPreparationController(), nullptr);
  ASSERT_NE(window.DiscoveryFlow(), nullptr);
  const std::weak_ptr<WifiDiscoveryFlowController> flowWatch = window.DiscoveryFlow()->weak_from_this();
  bool closed = false;
  ASSERT_TRUE(GuiThread::Post([&] {
    window.close();
    closed = true;
  }));
  window.imWifiOK_Click();

  EXPECT_TRUE(closed);
  EXPECT_EQ(window.DiscoveryFlow(), nullptr);
  EXPECT_EQ(window.Panel(), nullptr);
  EXPECT_TRUE(m_Backend->associations().empty());
  EXPECT_EQ(m_Backend->disassociateCount(), 0);
  EXPECT_TRUE(ModalTexts().isEmpty());
  Drain();
  EXPECT_TRUE(flowWatch.expired());
}

TEST_F(WifiPairingConnectionRoadsTest, DeviceOKUsesTheRowChosenNowNeverAStaleIndex) {
  Controller& window = Open();
  Found({"QRX-A", "127.0.0.41", 1});
  Found({"QRX-B", "127.0.0.42", 1});
  Choose("QRX-B", 1);
  ASSERT_EQ(window.m_CurrentDeviceAndAP(), Row("QRX-B", 1));
  // QRX-B goes; the list is rebuilt shorter and nothing stays chosen.
  std::thread worker([&] {
    m_Facade->ReportLost(MakeRecord({"QRX-B", "127.0.0.42", 1}).get());
  });
  worker.join();
  Drain();
  ASSERT_EQ(Row("QRX-B", 1), -1);
  window.imDeviceOK();
  EXPECT_TRUE(m_Facade->Logins().empty());

  Choose("QRX-A", 1);
  window.imDeviceOK();
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Facade->Logins()[0].name, "QRX-A");
}

}  // namespace wifiroadstest

namespace wifiroadstest {

// The roads as the step machine runs them: the steps each run enters, in order (a
// nested road's steps stand between the steps of the road that started it).
class WifiRoadStepsTest : public WifiPairingConnectionRoadsTest {
 protected:
  void Follow(Controller& window) {
    window.Road().setStepListener(
        [this](qvui::WifiRoadStep step) { m_Steps.push_back(qvui::WifiRoadStepName(step)); });
  }
  std::vector<std::string> m_Steps;
};

// The saved-receiver road: the Wi-Fi change runs to its end as a nested Wi-Fi OK
// before the road waits for its outcome, and the wait for the receiver is the
// step the road stands on while the shell's own wait is turned off.
TEST_F(WifiRoadStepsTest, TheSavedReceiverRoadGoesThroughItsSteps) {
  SavePairing(1, "QRX-Home", "HomeNet", "homeword");
  m_DiscoveryTimerMs = kNoQuestionMs;
  Controller& window = Open();
  ReportWhenWaiting({"QRX-Home", "127.0.0.23"});
  std::vector<std::string> stepWhenWaiting;
  m_ShellHost.setDiscoveryTimer = [&](bool arm) {
    stepWhenWaiting.push_back(qvui::WifiRoadStepName(window.Road().CurrentStep()));
    if (!arm) ReceiverWaitArmed();
  };
  Choose("QRX-Home", 0);
  Follow(window);
  window.imSelect_Click();

  EXPECT_EQ(m_Steps, (std::vector<std::string>{"kSelect", "kSelectRow", "kSavedChangeWifi",
                                               // Wi-Fi OK, nested.
                                               "kWifiOK", "kWifiAnnounce", "kWifiChange", "kWifiChanged", "kDone",
                                               "kSavedAwaitChange", "kSavedProbeStop", "kSavedAwaitDevice",
                                               "kSavedDeviceFound", "kDone"}));
  EXPECT_EQ(stepWhenWaiting, (std::vector<std::string>{"kSavedAwaitDevice"}));
  EXPECT_EQ(window.Road().CurrentStep(), qvui::WifiRoadStep::kIdle);
  // The receiver needs a code: the road ended with the login-code window up.
  ASSERT_NE(window.LoginCodeWindow(), nullptr);
  EXPECT_TRUE(window.LoginCodeWindow()->window()->isVisible());
}

// The window closed while the road waits for the saved receiver: the road ends at
// that step, without the failure's step, log line or window changes.
TEST_F(WifiRoadStepsTest, AWindowClosedDuringTheReceiverWaitEndsTheRoadAtThatStep) {
  qvtest::LogCounter failed("WiFiPairingWindow - step3 - discovery device fail");
  SavePairing(1, "QRX-Home", "HomeNet", "homeword");
  Controller& window = Open();
  bool closed = false;
  m_ShellHost.setDiscoveryTimer = [&](bool arm) {
    if (arm) return;
    // Runs inside the wait that follows.
    ASSERT_TRUE(GuiThread::Post([&] {
      window.close();
      closed = true;
    }));
  };
  Choose("QRX-Home", 0);
  Follow(window);
  window.imSelect_Click();

  EXPECT_TRUE(closed);
  ASSERT_GE(m_Steps.size(), 2u);
  EXPECT_EQ(m_Steps[m_Steps.size() - 2], "kSavedAwaitDevice");
  EXPECT_EQ(m_Steps.back(), "kDone");
  EXPECT_EQ(failed.count(), 0);
  EXPECT_EQ(window.Panel(), nullptr);
  EXPECT_EQ(window.CurrentRecord(), nullptr);
  EXPECT_TRUE(m_Facade->Logins().empty());
  EXPECT_EQ(window.Road().CurrentStep(), qvui::WifiRoadStep::kIdle);
}

}  // namespace wifiroadstest
