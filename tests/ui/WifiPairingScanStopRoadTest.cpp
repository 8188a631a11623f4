// The Wi-Fi pairing window's LAN probe stopped by a click while one of its probes
// is held in a connect, through the program's shell (the road rig in the Wi-Fi
// pairing mode: the application delegate with the program's windows over the real
// system and server objects). The LAN domain sweeps 127.0.0.0/24 at the port of a
// held-connect listener on 127.0.0.77, each connect bounded at 30 s: the probe
// the window starts (its Wi-Fi refresh) holds there. Find by IP stops the probe
// and waits for its end before it shows the address form; Select (the list's
// double click) on a receiver found on this network does so before it asks for
// the receiver's code. The form, or the login-code window, is there within a
// second, the probe idle, its spinner off, the held connect given up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/BelongingsRecordApple.h"
#include "app/OVCEvent.h"
#include "app/QVSystem.h"
#include "base/Network.h"
#include "support/kit/KitTime.h"
#include "support/lan/HeldConnectListener.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/lan/LanTestEnvironment.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/LoginCodeWindow.h"
#include "ui/ShellRoadRig.h"
#include "ui/WifiConnectionRoad.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelController.h"

namespace wifi_scan_stop_road_test {

constexpr char kCode[] = "4406";
constexpr char kHeldSweepDomainName[] = "LiveDomain_Lan_HeldSweepRoad";
// Far past the bound: a click that waits for the held probe is seen waiting.
constexpr int kHeldConnectMs = 30000;
constexpr int64_t kFormBoundMs = 1000;

std::atomic<int> g_HeldProbePort{0};
lantest::LanOptionsDomainFactory g_HeldSweepDomains(kHeldSweepDomainName, [] {
  static lantest::LanFixedNetworks networks([] {
    talk_base::Network network;
    network.name = "t1";
    network.ip = 0x7F0000C8;  // 127.0.0.200
    network.netmask = 0xFFFFFF00;
    network.broadcast = 0x7F0000FF;
    return std::vector<talk_base::Network>{network};
  }());
  QVLanDomainOptions options = uitest::RoadLanOptions();
  options.networks = &networks;
  options.sweepProbePort = g_HeldProbePort.load();
  options.sweepWidth = 4;
  options.sweepConnectMs = kHeldConnectMs;
  return options;
});

class WifiPairingScanStopRoadTest : public uitest::ShellRoad {
 protected:
  void SetUp() override {
    held_ = std::make_unique<lantest::HeldConnectListener>("127.0.0.77");
    ASSERT_TRUE(held_->Holding());
    g_HeldProbePort = held_->Port();
    uitest::ShellRoadStart start = uitest::RoadStart("QV_UI_WIFI_SCAN_STOP_ROAD", "ui.wifi_scan_stop_road", kCode);
    start.wifiPairing = true;
    start.system = [](QVSystemOptions* system) { system->lanDomainName = QLatin1String(kHeldSweepDomainName); };
    StartRoad(std::move(start));
  }

  void TearDown() override {
    statusSubscription_.Reset();
    ShellRoad::TearDown();
    held_.reset();
  }

  // The window's probe running, one of its connects held.
  void ProbeHeld() {
    ASSERT_TRUE(Wait([] {
      QVSystem* system = QVSystem::defaultQVSystem();
      return system != nullptr && system->DomainHandle() != nullptr;
    })) << "the LAN domain did not log in";
    // Shown before the domain logged in, the window had no probe to start.
    if (wifi_->m_ProbeState() == qvui::WifiPairingPanelController::kProbeIdle) {
      ASSERT_TRUE(Wait([&] { return wifi_->Panel()->imWifiRefresh->isEnabled(); }));
      ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), wifi_->Panel()->imWifiRefresh));
    }
    ASSERT_TRUE(Wait([&] { return wifi_->m_ProbeState() == qvui::WifiPairingPanelController::kProbing; }))
        << "the window's probe did not start";
    ASSERT_TRUE(held_->WaitForHeldConnects(1, 3 * qvtest::kLongWaitMs)) << "no probe reached the held address";
    ASSERT_EQ(wifi_->m_ProbeState(), qvui::WifiPairingPanelController::kProbing);
  }

  // The probe ended by the click, not by its wait's bound.
  void ExpectTheProbeEnded() {
    EXPECT_EQ(wifi_->m_ProbeState(), qvui::WifiPairingPanelController::kProbeIdle);
    EXPECT_FALSE(wifi_->Panel()->cpiWifiRefresh->isVisible()) << "the probe's spinner still turns";
    EXPECT_EQ(held_->HeldConnects(), 0) << "the probe's connect is still under way";
  }

  std::unique_ptr<lantest::HeldConnectListener> held_;
  // The window's pairing statuses from the subscription on.
  std::vector<int> statuses_;
  OVCEvent::Subscription statusSubscription_;
};

TEST_F(WifiPairingScanStopRoadTest, FindByIPDuringTheProbeShowsItsFormWithinASecond) {
  ASSERT_NO_FATAL_FAILURE(ProbeHeld());
  statusSubscription_ = wifi_->WifiPairingFlowChanged().AddHandler(
      this, "test", [this](const QVariant& argument) { statuses_.push_back(argument.toList().value(2).toInt()); });
  const std::vector<int>& statuses = statuses_;
  WifiPairingPanel* panel = wifi_->Panel();
  // The road after the probe's end: the Wi-Fi step (3) on to the address form (5).
  auto formShown = [&] {
    return wifi_->Road().CurrentStep() == qvui::WifiRoadStep::kIdle && statuses.size() >= 2 &&
           statuses.back() == 5 && std::find(statuses.begin(), statuses.end(), 3) != statuses.end() &&
           panel->InputIP->isVisible();
  };
  const qvtest::Stopwatch clicked;
  ASSERT_NO_FATAL_FAILURE(uitest::ClickWidget(clicks_.get(), panel->imFindByIP));
  ASSERT_TRUE(Wait(formShown, 2.0 * kHeldConnectMs / 1000))
      << "Find by IP did not show its form: step " << static_cast<int>(wifi_->Road().CurrentStep()) << ", "
      << statuses.size() << " statuses, the last " << (statuses.empty() ? -1 : statuses.back()) << ", the form "
      << (panel->InputIP->isVisible() ? "shown" : "hidden");
  const int64_t took = clicked.ElapsedMs();
  EXPECT_LT(took, kFormBoundMs) << "Find by IP waited for the held probe";
  ExpectTheProbeEnded();
  EXPECT_TRUE(panel->InputIP->isEnabled());
}

// A receiver on this network that asks for a code, as the scan reports it (the
// receiver stand-in's address).
TEST_F(WifiPairingScanStopRoadTest, SelectDuringTheProbeAsksForTheCodeWithinASecond) {
  ASSERT_NO_FATAL_FAILURE(ProbeHeld());
  const QString name = QStringLiteral("QRX-ScanStop");
  std::thread reporter([this, &name] {
    BelongingsRecordApple record;
    record.setM_Name(name);
    record.setM_Address(QStringLiteral("127.0.0.1"));
    record.setM_CommWay(1);
    record.setM_DiscoveringState(1);
    record.setM_bValid(true);
    record.setDomainHandle(QVSystem::defaultQVSystem()->DomainHandle());
    record.setM_Version(0x10002);
    // As the system object hands a report to its observers, from another thread.
    wifi_->addDiscoverBelongingRecord(&record);
  });
  reporter.join();
  ASSERT_TRUE(Wait([&] { return wifi_->searchAPAndDeviceRow(name, 1) >= 0; })) << "the receiver is not listed";
  wifi_->Selection().selectDeviceAndAPRow(static_cast<int>(wifi_->searchAPAndDeviceRow(name, 1)));
  ASSERT_EQ(wifi_->m_ProbeState(), qvui::WifiPairingPanelController::kProbing);
  // Looked up among the windows: the controller makes its window on first need.
  auto codeAsked = [&] {
    if (wifi_->Road().CurrentStep() != qvui::WifiRoadStep::kIdle) return false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (dynamic_cast<LoginCodeWindow*>(window) != nullptr && window->isVisible()) return true;
    }
    return false;
  };
  const qvtest::Stopwatch clicked;
  // The list's double action, as a double click on the row runs it.
  wifi_->OnDeviceAndAPDoubleClick();
  ASSERT_TRUE(Wait(codeAsked, 2.0 * kHeldConnectMs / 1000)) << "Select did not ask for the code";
  EXPECT_LT(clicked.ElapsedMs(), kFormBoundMs) << "Select waited for the held probe";
  ExpectTheProbeEnded();
}

}  // namespace wifi_scan_stop_road_test
