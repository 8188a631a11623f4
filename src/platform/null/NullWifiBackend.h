// No Wi-Fi adapter: Init false, queries empty, actions refused.
//
// Threading: stateless; safe from any thread.
#pragma once

#include "platform/WifiBackend.h"

// Holds no state, so the shared instance from MakeNullWifiBackend needs no lock.
class NullWifiBackend : public WifiBackend {
 public:
  bool Init() override { return false; }
  std::string InterfaceName() override { return {}; }
  // Returns false with |out| unchanged; |error| may be null.
  bool Scan(std::vector<WifiAccessPoint>* out, int* error) override;
  bool CachedAccessPoints(std::vector<WifiAccessPoint>* out) override;
  std::string CurrentSsid() override { return {}; }
  std::string CurrentBssid() override { return {}; }
  // Constant, in step with the empty SSID and BSSID above.
  WifiLinkState LinkState() override { return WifiLinkState::kDown; }
  WifiAssociateResult Associate(const std::string& ssid, const std::string& psk) override;
  // Nothing to undo, since Associate never succeeds.
  void Disassociate() override {}
  bool SetPower(bool on) override;
  // False means |psk| was not written, not that an empty password was found.
  bool GetSavedPassword(const std::string& ssid, std::string* psk) override;
};
