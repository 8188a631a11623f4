// The Wi-Fi pairing window's dongle road through the real dongle controller and its
// Wi-Fi utility bridge, offscreen, to a Wi-Fi utility on loopback: the list the
// utility gives, what it is asked when the window joins an access point (the SSID,
// the enciphered password, who asks), and how the window's wait for its answer
// ends: joined, silent until the bound, and an answer that comes too late for its
// own request.
#include "ui/WifiPairingPanelController.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/DriveInfo.h"
#include "app/ProfileData.h"
#include "app/UserDefaults.h"
#include "core/RunLoopWaitUntil.h"
#include "pairing/PairingCipher.h"
#include "pairing/UsbDongleController.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "pairing/WifiPairingDataStore.h"
#include "platform/Ipv4Watcher.h"
#include "platform/NetworkServiceConfig.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellHost.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/platform/FakeHidTransport.h"
#include "support/platform/FakeIpv4Watcher.h"
#include "support/platform/FakeNetworkServiceConfig.h"
#include "support/platform/FakeUsbWatcher.h"
#include "support/platform/FakeVolumeList.h"
#include "support/platform/FakeWifiBackend.h"
#include "support/platform/LogCounter.h"
#include "ui/SkinTestRig.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiRoadsRig.h"

namespace wifibridgeroadtest {

using Controller = qvui::WifiPairingPanelController;
using Utility = uitest::LoopbackWifiUtility;

constexpr char kWifiWord[] = "s3cret-wifi";
constexpr char kSecured[] = "Pellory3-Office";
constexpr char kFailedChange[] = "System Message|Unable to find AP after scanning.";

class WifiPairingBridgeRoadTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    if (!PairingCipherAvailable()) GTEST_SKIP() << "no DES on this machine";
    AppSetting::defaultSetting()->setJoinerID(QStringLiteral("joiner-42"));
    WritePacked("UI/Default/FeatureSet.dat", "<Functions FindServerByIP=\"false\"/>");
    m_Utility = std::make_unique<Utility>(std::vector<Utility::AccessPoint>{
        {kSecured, "AA:BB:CC:DD:EE:01", "4"}, {"OpenCafe", "AA:BB:CC:DD:EE:02", "0"}});
    ASSERT_NE(m_Utility->Port(), 0);
    m_Shell.mode = QStringLiteral("Brisola");
    MakeDongle();
  }
  void TearDown() override {
    // The window first (it holds the dongle), then the utility, then the bridge.
    m_Host->window = nullptr;
    m_Controller.reset();
    m_Utility.reset();
    m_Dongle.reset();
    SkinTestRig::TearDown();
  }

  // The dongle controller with the dongle's adapter in place (its Wi-Fi ready) and
  // the bridge serving replies, the utility answering on its reply port.
  void MakeDongle() {
    UsbDongleControllerOptions options;
    options.hid = std::make_shared<qvtest::FakeHidTransport>();
    options.usbWatcher = std::make_shared<qvtest::FakeUsbWatcher>();
    options.volumes = std::make_shared<qvtest::FakeVolumeList>();
    options.bridge.requestPort = m_Utility->Port();
    options.bridge.replyPort = 0;
    options.bridgeHost = m_Host;
    options.makeNetworkConfig = []() -> std::unique_ptr<NetworkServiceConfig> {
      auto config = std::make_unique<FakeNetworkServiceConfig>();
      const NetworkInterfaceInfo adapter{"wlx001a2b3c4d5e", "802.11ac WLAN Adapter "};
      config->interfaces = {adapter};
      config->services = {{"ac", "802.11ac WLAN Adapter ", adapter}};
      return config;
    };
    options.makeIpv4Watcher = []() -> std::unique_ptr<Ipv4Watcher> { return std::make_unique<FakeIpv4Watcher>(); };
    options.hidCheckMask = 0xA5;
    options.shell = &m_Shell;
    options.featureSetPath = QStringLiteral("/nonexistent/FeatureSet.dat");
    m_Dongle = UsbDongleController::Create(QStringLiteral("QVPresenter.app"), std::move(options));
    ASSERT_TRUE(m_Dongle->AdjustWifiNetworkService());
    ASSERT_TRUE(m_Dongle->isWifiReady());
    // The product starts the reply server with the dongle's HID device.
    ASSERT_TRUE(m_Dongle->Bridge().StartSocketServer());
    ASSERT_TRUE(RunLoopWaitUntil(false, [this] { return m_Dongle->Bridge().ReplyPort() != 0; },
                                 uitest::kWaitSeconds));
    const int replyPort = m_Dongle->Bridge().ReplyPort();
    ASSERT_TRUE(m_Utility->Start([replyPort] { return replyPort; }));
  }

  // Opens the window in the "Brisola" mode on the dongle, waits for the utility's
  // list, chooses the secured access point, presses Select (the window asks for
  // the password) and types the password.
  Controller& OpenAndChooseSecured() {
    QuietFacade();
    qvui::WifiPairingPanelOptions options =
        uitest::RoadsWindowOptions(m_Facade, m_Shell, std::make_shared<qvtest::FakeWifiBackend>());
    std::shared_ptr<UsbDongleController> dongle = m_Dongle;
    m_Shell.dongle = [dongle] { return std::shared_ptr<KRDongleController>(dongle); };
    m_Shell.quit = [](int) {};
    options.testerPassword = [] { return QStringLiteral("Tester-9731"); };
    options.wifiResultBoundSeconds = m_WifiBound;
    options.windowsChangedBoundSeconds = uitest::kWaitSeconds;
    options.probeStopBoundSeconds = uitest::kWaitSeconds;
    m_Controller = std::make_unique<Controller>(QStringLiteral("WifiPairingPanel"), std::move(options));
    m_Host->window = m_Controller.get();
    m_StatusSubscription = m_Controller->WifiPairingFlowChanged().AddHandler(this, "test", [this](const QVariant& argument) {
      m_Statuses.push_back(argument.toList().value(2).toInt());
    });
    m_Controller->showWindow();
    // The window asked for the list twice (at awake and by its refresh press); each
    // list sets the pairing status back to 1, so both must be in before the choice.
    EXPECT_TRUE(RunLoopWaitUntil(false, [this] { return m_Host->scanLists == 2; }, uitest::kWaitSeconds));
    const auto row = [this] { return m_Controller->searchAPAndDeviceRow(QString::fromLatin1(kSecured), 2); };
    EXPECT_GE(row(), 0);
    m_Controller->Selection().selectDeviceAndAPRow(static_cast<int>(row()));
    m_Controller->OnDeviceAndAPSelected();
    m_Controller->imSelect_Click();
    EXPECT_EQ(m_Controller->wifiPwd(), 1);  // the utility's security text "4"
    EXPECT_EQ(m_Controller->WifiPairingFlowStatus(), 3);
    m_Controller->Panel()->imWifiPwd->setText(QString::fromLatin1(kWifiWord));
    m_Statuses.clear();
    return *m_Controller;
  }

  // The LAN probe does not start (its stop would wait for a report that the
  // scripted facade never gives).
  void QuietFacade() {
    apptest::ScriptedReceiverFacade::Answers answers;
    answers.probeDomain = false;
    m_Facade->SetAnswers(answers);
  }

  QStringList ModalTexts() {
    QStringList texts;
    for (const apptest::FakeShellAlerts::Shown& shown : alerts().Alerts()) {
      if (shown.kind == apptest::FakeShellAlerts::Shown::kModal) {
        texts << shown.alert.messageText + "|" + shown.alert.informativeText;
      }
    }
    return texts;
  }

  static std::string Enciphered() {
    return DESEncrypt(QString::fromLatin1(kWifiWord)).value_or(QString()).toStdString();
  }

  std::shared_ptr<uitest::WindowBridgeHost> m_Host = std::make_shared<uitest::WindowBridgeHost>();
  // The shell: the "Brisola" mode, role "None", the dongle once made.
  apptest::FakeShellHost m_Shell;
  std::shared_ptr<apptest::ScriptedReceiverFacade> m_Facade = std::make_shared<apptest::ScriptedReceiverFacade>();
  std::unique_ptr<Utility> m_Utility;
  std::shared_ptr<UsbDongleController> m_Dongle;
  std::unique_ptr<Controller> m_Controller;
  double m_WifiBound = uitest::kWaitSeconds;
  std::vector<int> m_Statuses;
  OVCEvent::Subscription m_StatusSubscription;
};

TEST_F(WifiPairingBridgeRoadTest, TheUtilityGetsFlagTwoAndTheEncipheredPasswordAndItsStatusTwoJoins) {
  qvtest::LogCounter wordLogged(kWifiWord);
  qvtest::LogCounter cipherLogged(Enciphered());
  Controller& window = OpenAndChooseSecured();
  // The list came through the bridge: ready first, then the list.
  const std::vector<int> types = m_Utility->RequestTypes();
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], WifiUtilityBridge::kRequestReady);
  EXPECT_EQ(types[1], WifiUtilityBridge::kRequestList);

  window.imWifiOK_Click();
  const std::vector<std::map<std::string, std::string>> requests = m_Utility->ConnectRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("name"), kSecured);
  EXPECT_EQ(requests[0].at("flag"), "2");
  EXPECT_EQ(requests[0].at("pwd"), Enciphered());
  EXPECT_NE(requests[0].at("pwd"), kWifiWord);
  EXPECT_EQ(m_Host->semaphoreSignals, 1);
  EXPECT_FALSE(m_Host->listFailed);
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step3);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 4);
  EXPECT_EQ(m_Statuses, (std::vector<int>{4}));
  EXPECT_FALSE(window.WifiConnectingState());
  EXPECT_TRUE(ModalTexts().isEmpty());
  EXPECT_EQ(wordLogged.count(), 0);
  EXPECT_EQ(cipherLogged.count(), 0);
}

TEST_F(WifiPairingBridgeRoadTest, ASilentUtilityFailsTheChangeAtTheBound) {
  m_WifiBound = 0.5;
  Controller& window = OpenAndChooseSecured();
  m_Utility->Script({Utility::kSilent});
  window.imWifiOK_Click();
  EXPECT_EQ(m_Utility->ConnectRequests().size(), 1u);
  EXPECT_EQ(m_Host->semaphoreSignals, 0);
  EXPECT_EQ(ModalTexts(), (QStringList{kFailedChange}));
  // Back to the password of the same access point.
  EXPECT_EQ(m_Statuses, (std::vector<int>{2, 3}));
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step2);
  EXPECT_FALSE(window.WifiConnectingState());
}

TEST_F(WifiPairingBridgeRoadTest, AnAnswerTooLateForItsRequestDoesNotEndTheNextWait) {
  m_WifiBound = 0.5;
  Controller& window = OpenAndChooseSecured();
  m_Utility->Script({Utility::kHeld, Utility::kConnected});
  window.imWifiOK_Click();
  ASSERT_EQ(ModalTexts(), (QStringList{kFailedChange}));
  // The utility answers the first request after the window gave up on it.
  ASSERT_TRUE(m_Utility->Release(false));
  ASSERT_TRUE(RunLoopWaitUntil(false, [this] { return m_Host->semaphoreSignals == 1; }, uitest::kWaitSeconds));

  // The user tries again and the utility joins: the window must wait for this
  // answer, not end at once on the late one.
  window.setWifiResultBoundSeconds(uitest::kWaitSeconds);
  window.imWifiOK_Click();
  const std::vector<std::map<std::string, std::string>> requests = m_Utility->ConnectRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].at("flag"), "2");
  EXPECT_EQ(m_Host->semaphoreSignals, 2);
  EXPECT_EQ(ModalTexts(), (QStringList{kFailedChange}));
  EXPECT_EQ(window.currentSceneState(), Controller::kSceneState_Step3);
  EXPECT_EQ(window.WifiPairingFlowStatus(), 4);
  EXPECT_FALSE(window.WifiConnectingState());
}

}  // namespace wifibridgeroadtest
