#include "pairing/ShellWifiUtilityHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellHost.h"
#include "support/app/FakeShellParts.h"

namespace {

// Without a shell every call is a no-op; the
// list failure still tells the user, and ending that alert ends the application.
TEST(ShellWifiUtilityHost, WithoutADelegateOnlyTheListFailureAlertActs) {
  apptest::ScopedFakeShellAlerts alerts;
  alerts.alerts().HoldSheets(true);
  const std::shared_ptr<WifiUtilityBridgeHost> host = MakeShellWifiUtilityHost(nullptr);
  EXPECT_EQ(host->DravelinMode(), "");
  EXPECT_EQ(host->DongleFlow(), nullptr);
  host->OnWifiScanDone({{"Office", "AA:BB:CC:DD:EE:01"}});
  host->setWifiConnectingState(true);
  host->SetWifiSemaphore();
  host->setM_bGetListFail(true);

  host->ShowListFailureAlert("Warning", "Failed to get WiFi list!", "Ok");
  const auto shown = alerts.alerts().Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, apptest::FakeShellAlerts::Shown::kSheet);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].alert.messageText, "Warning");
  EXPECT_EQ(shown[0].alert.informativeText, "Failed to get WiFi list!");
  EXPECT_EQ(shown[0].alert.buttons, QStringList{"Ok"});
  EXPECT_TRUE(alerts.alerts().Quits().empty());
  ASSERT_TRUE(alerts.alerts().Answer(1));
  EXPECT_EQ(alerts.alerts().Quits(), std::vector<int>{0});
}

// Over a shell every answer is the shell's and every report reaches its Wi-Fi
// pairing window, asked at each call: a window that went reaches nothing.
TEST(ShellWifiUtilityHost, OverAShellReachesItsModeFlowMarkAndPairingWindow) {
  apptest::ScopedFakeShellAlerts alerts;
  apptest::FakeShellParts parts;
  apptest::FakeShellHost shell;
  shell.mode = QStringLiteral("Brisola");
  std::shared_ptr<WifiPairingPanelController> window = parts.wifi;
  shell.wifiPairingPanel = [&window] { return window; };
  shell.dongleFlow = [&parts]() -> std::shared_ptr<DongleFlowController> { return parts.flow; };
  const std::shared_ptr<WifiUtilityBridgeHost> host = MakeShellWifiUtilityHost(&shell);
  EXPECT_EQ(host->DravelinMode(), "Brisola");
  EXPECT_EQ(host->DongleFlow(), parts.flow);
  host->setM_bGetListFail(true);
  EXPECT_TRUE(shell.listFail);
  host->OnWifiScanDone({{"Office", "AA:BB:CC:DD:EE:01"}});
  host->setWifiConnectingState(true);
  host->SetWifiSemaphore();
  EXPECT_EQ(parts.log->Entries(),
            (std::vector<std::string>{"wifi.OnWifiScanDone:Office=AA:BB:CC:DD:EE:01", "wifi.setWifiConnectingState:1",
                                      "wifi.SetWifiSemaphore"}));
  window.reset();
  parts.log->Clear();
  host->SetWifiSemaphore();
  EXPECT_TRUE(parts.log->Entries().empty());
}

}  // namespace
