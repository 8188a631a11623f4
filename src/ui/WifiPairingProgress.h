// The Wi-Fi pairing window's progress state (WindowsChangedFlag): which message
// the progress box shows. The window keeps it as a number and raises
// WindowsChangedFlagChanged with [window, old, new]; WifiPairingProgressOf turns
// a number outside the table into kUnknown, which the box never answers.
#pragma once

enum class WifiPairingProgress : int {
  kUnknown = -1,
  kNone = 0,
  kChangingAP = 1,
  kWaitingDevice = 2,
  kAutoLogin = 3,
  kChangingMode = 4,
  kReconnecting = 5,
};

constexpr WifiPairingProgress WifiPairingProgressOf(int number) {
  return number >= 0 && number <= 5 ? static_cast<WifiPairingProgress>(number) : WifiPairingProgress::kUnknown;
}
