#include "pairing/ShellWifiUtilityHost.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/app/FakeShellAlerts.h"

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

}  // namespace
