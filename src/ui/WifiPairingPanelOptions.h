// What the Wi-Fi pairing window is made with: the facade, the settings object,
// the shell, the maker of its Wi-Fi discovery flow, the pairing store's options,
// the tester login code and the bounds of its waits.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "pairing/WifiPairingDataStore.h"

class AppSetting;
class ReceiverFacade;
class ShellHost;
class WifiDiscoveryFlowController;

namespace qvui {

struct WifiPairingPanelOptions {
  // Scans, probes, the login and the current login's record. Required.
  std::shared_ptr<ReceiverFacade> facade;
  // The settings object (joiner id; saved at exit); null: AppSetting::defaultSetting().
  AppSetting* setting = nullptr;
  // The shell: its dongle controller, pairing mode, dongle role and profile (asked
  // at each use; the profile's LabelName and ConfigPath before each store
  // operation), TerminateWifiUtility, the waiting-for-device timer, the admin
  // panel's hiding, the two control panels and the quit. Required; outlives the
  // window.
  ShellHost* shell = nullptr;
  // Makes the window's Wi-Fi discovery flow at awake; null answer: no flow (its
  // calls answer NO or nothing). Empty: WifiDiscoveryFlowController::Create() with the shell.
  std::function<std::shared_ptr<WifiDiscoveryFlowController>()> makeDiscoveryFlow;
  // The pairing store's options; none: WifiPairingDataStore::Options::FromShell().
  std::optional<WifiPairingDataStore::Options> store;
  // The tester login code: empty: the player configuration's
  // "QV_Desktop_TesterPassword".
  std::function<QString()> testerPassword;

  // Bounds of the waits.
  double wifiResultBoundSeconds = 60;      // the Wi-Fi utility's connect answer
  double probeStopBoundSeconds = 10;       // the LAN probe's end after a stop
  double windowsChangedBoundSeconds = 5;   // the progress box's answer
  int discoveryTimerMs = 20000;            // m_DiscoveryTimer: the wait for a saved receiver
};

}  // namespace qvui
