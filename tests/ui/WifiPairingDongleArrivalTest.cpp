// A pairing dongle plugged in after launch: its arrival, reported by the dongle
// controller, goes through the application delegate to the Wi-Fi pairing window,
// whose list then shows the saved pairings. Offscreen: the delegate with the real
// window and the real dongle controller over a fake USB watch; the other windows
// are fakes.
#include "ui/WifiPairingPanelController.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/DriveInfo.h"
#include "app/OVCServer.h"
#include "app/ProfileData.h"
#include "app/QVSystem.h"
#include "app/QVSystemOptions.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "app/UserDefaults.h"
#include "core/RunLoopWaitUntil.h"
#include "lan/QVLanChannelCreator.h"
#include "pairing/PairingCipher.h"
#include "pairing/TableViewEntity.h"
#include "pairing/UsbDongleController.h"
#include "pairing/WifiPairingDataStore.h"
#include "platform/Ipv4Watcher.h"
#include "platform/NetworkServiceConfig.h"
#include "platform/UsbWatcher.h"
#include "support/app/AppTestRig.h"
#include "support/app/FakeAbilityInstaller.h"
#include "support/app/FakePlaybackController.h"
#include "support/app/FakeShellHost.h"
#include "support/app/FakeShellParts.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/platform/FakeDisplayServices.h"
#include "support/platform/FakeHidTransport.h"
#include "support/platform/FakeUsbWatcher.h"
#include "support/platform/FakeVolumeList.h"
#include "support/platform/FakeWifiBackend.h"
#include "ui/SavedPairingRig.h"
#include "ui/SkinTestRig.h"
#include "ui/WifiPairingTableModel.h"
#include "ui/WifiRoadsRig.h"

namespace wifiarrivaltest {

constexpr uint16_t kDongleVid = 0x1234;
constexpr uint16_t kDonglePid = 0x5678;

// The dongle flow as the delegate holds it, answering the real dongle controller.
class FlowWithDongle : public apptest::FakeDongleFlow {
 public:
  FlowWithDongle(std::shared_ptr<apptest::ShellCallLog> log, std::shared_ptr<KRDongleController> dongle)
      : FakeDongleFlow(std::move(log)), m_Real(std::move(dongle)) {}
  std::shared_ptr<KRDongleController> DongleController() override { return m_Real; }

 private:
  const std::shared_ptr<KRDongleController> m_Real;
};

class WifiPairingDongleArrivalTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    if (!PairingCipherAvailable()) GTEST_SKIP() << "no DES on this machine";
    QVLanChannelCreator::ResetForTesting();
    apptest::FakePlaybackController::ResetDefaultScript();
    WritePacked("UI/Default/FeatureSet.dat", "<Functions WiFiPairing=\"true\" FindServerByIP=\"false\"/>");
    m_Displays.SetDisplays({qvtest::FakeDisplayServices::Display{1, {0, 0, 1920, 1080}, {}, 0, 1.0}});
  }
  void TearDown() override {
    // The delegate leaves the dongle's event and closes the window; the system and
    // server objects go with it.
    m_Delegate.reset();
    m_Dongle.reset();
    QVLanChannelCreator::ResetForTesting();
    apptest::FakePlaybackController::ResetDefaultScript();
    SkinTestRig::TearDown();
  }

  // The dongle controller, watching the ids of one profile.
  void MakeDongle() {
    auto profile = std::make_shared<ProfileData>();
    profile->setMode(QStringLiteral("Normal_MultiSaved"));
    profile->setCheckUsbVidPid(true);
    profile->setUsbVid(kDongleVid);
    profile->setUsbPid(kDonglePid);
    UsbDongleControllerOptions options;
    options.hid = std::make_shared<qvtest::FakeHidTransport>();
    options.usbWatcher = m_Usb;
    options.volumes = std::make_shared<qvtest::FakeVolumeList>();
    options.bridge.replyPort = 0;
    options.makeNetworkConfig = []() -> std::unique_ptr<NetworkServiceConfig> { return nullptr; };
    options.makeIpv4Watcher = []() -> std::unique_ptr<Ipv4Watcher> { return nullptr; };
    options.hidCheckMask = 0xA5;
    m_DongleShell.profiles = {profile};
    m_DongleShell.mode = QStringLiteral("Normal_MultiSaved");
    // The Wi-Fi utility bridge's answers reach the delegate's pairing window.
    m_DongleShell.wifiPairingPanel = [this]() -> std::shared_ptr<::WifiPairingPanelController> {
      return m_Delegate != nullptr ? m_Delegate->GetWifiPairingPanelController() : nullptr;
    };
    m_DongleShell.dongleFlow = [this]() -> std::shared_ptr<DongleFlowController> {
      return m_Delegate != nullptr ? m_Delegate->GetDongleFlowController() : nullptr;
    };
    options.shell = &m_DongleShell;
    options.featureSetPath = QStringLiteral("/nonexistent/FeatureSet.dat");
    m_Dongle = UsbDongleController::Create(QStringLiteral("QVPresenter.app"), std::move(options));
  }

  // The product's window over a scripted facade (no LAN probe) and a Wi-Fi
  // discovery flow on a fake adapter.
  std::shared_ptr<::WifiPairingPanelController> MakeWindow(const QString& windowName, ShellHost& shell) {
    auto facade = std::make_shared<apptest::ScriptedReceiverFacade>();
    apptest::ScriptedReceiverFacade::Answers answers;
    answers.probeDomain = false;
    facade->SetAnswers(answers);
    qvui::WifiPairingPanelOptions options =
        uitest::RoadsWindowOptions(facade, shell, std::make_shared<qvtest::FakeWifiBackend>());
    auto window = std::make_shared<qvui::WifiPairingPanelController>(windowName, std::move(options));
    m_Window = window.get();
    return window;
  }

  // Launches the delegate in the Wi-Fi pairing mode and lets start-up end at the
  // pairing window.
  void Launch() {
    AppDelegateOptions options = apptest::TestDelegateOptions(root_);
    options.parts = m_Parts.Factory();
    options.parts.wifiPairingPanel = [this](const QString& name, ShellHost& shell) { return MakeWindow(name, shell); };
    auto flow = std::make_shared<FlowWithDongle>(m_Parts.log, m_Dongle);
    options.parts.dongleFlow = [flow](ShellHost& shell) -> std::shared_ptr<DongleFlowController> {
      flow->m_OnBind = [&shell] { shell.setM_sDravelinMode(QStringLiteral("Normal_MultiSaved")); };
      return flow;
    };
    options.displays = &m_Displays;
    options.pid = 4242;
    options.systemOptions = [] {
      QVSystemOptions system;
      system.lanDomainName = QLatin1String(lantest::kLanTestDomainName);
      system.player = apptest::TestPlayerOptions();
      return system;
    };
    options.server = [] {
      return OVCServer::Create(QVSystem::defaultQVSystem()->QVPlayer(), apptest::FakeControllerServerOptions());
    };
    options.makeInstaller = [this] { return std::make_unique<apptest::FakeAbilityInstaller>(m_InstallerCalls); };
    m_Delegate = std::make_unique<AppDelegate>(std::move(options));
    m_Delegate->applicationDidFinishLaunching({QStringLiteral("/usr/bin/qvpresenter")});
    // Every ability loaded: start-up ends at the pairing window.
    m_Delegate->OnEnablingStageChanged(apptest::AbilityStage(2, {{1, 0}}));
  }

  int64_t SavedRow(const char* name) const {
    return m_Window->searchAPAndDeviceRow(QString::fromUtf8(name), TableViewEntity::kSavedPairing);
  }

  qvtest::FakeDisplayServices m_Displays;
  // The dongle controller's shell (the delegate comes later).
  apptest::FakeShellHost m_DongleShell;
  std::shared_ptr<qvtest::FakeUsbWatcher> m_Usb = std::make_shared<qvtest::FakeUsbWatcher>();
  std::shared_ptr<UsbDongleController> m_Dongle;
  apptest::FakeShellParts m_Parts;
  std::shared_ptr<std::vector<std::string>> m_InstallerCalls = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<AppDelegate> m_Delegate;
  qvui::WifiPairingPanelController* m_Window = nullptr;  // the delegate's
};

TEST_F(WifiPairingDongleArrivalTest, AnArrivalBringsTheSavedPairingsToTheList) {
  MakeDongle();
  Launch();
  ASSERT_NE(m_Window, nullptr);
  ASSERT_EQ(m_Delegate->GetWifiPairingPanelController().get(), m_Window);
  ASSERT_NE(m_Window->Panel(), nullptr);
  EXPECT_TRUE(m_Window->Panel()->isVisible());
  // Saved after the window read the store: not listed yet.
  uitest::SavePairing(*UserDefaults::standardUserDefaults(), 1, "QRX-Home", "HomeNet", "homeword");
  EXPECT_LT(SavedRow("QRX-Home"), 0);

  ASSERT_TRUE(m_Usb->Add(UsbDeviceInfo{kDongleVid, kDonglePid, "QRX Dongle", "1/1.2"}));
  ASSERT_TRUE(RunLoopWaitUntil(false, [this] { return SavedRow("QRX-Home") >= 0; }, uitest::kWaitSeconds));
  const int64_t index = SavedRow("QRX-Home");
  ASSERT_LT(static_cast<size_t>(index), m_Window->AllDataDic().size());
  EXPECT_EQ(m_Window->AllDataDic()[static_cast<size_t>(index)].Name(), QStringLiteral("QRX-Home"));
  EXPECT_EQ(m_Window->TableModel()->rowCount(), static_cast<int>(m_Window->AllDataDic().size()));
}

}  // namespace wifiarrivaltest
