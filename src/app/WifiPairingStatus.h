// The Wi-Fi pairing window's pairing status (WifiPairingFlowStatus): 0 at start,
// then the scene codes of its steps. It crosses to the shell as a number in
// WifiPairingFlowChanged's [window, old, new]; WifiPairingStatusOf turns a
// number outside the table into kUnknown, equal to no status.
#pragma once

#include <cstdint>

enum class WifiPairingStatus : int32_t {
  kUnknown = -1,
  kStart = 0,
  kWifiStandby = 1,
  kWifiSelecting = 2,
  kWifiSelected = 3,
  kDeviceStandby = 4,
  kDeviceSelecting = 5,
  kDeviceSelected = 6,
  kAutoPlaying = 7,
};

constexpr WifiPairingStatus WifiPairingStatusOf(int32_t number) {
  return number >= 0 && number <= 7 ? static_cast<WifiPairingStatus>(number) : WifiPairingStatus::kUnknown;
}
