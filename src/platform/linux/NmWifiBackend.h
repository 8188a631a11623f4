// WifiBackend over NetworkManager on the system bus (sd-bus): the adapter is the
// first device of DeviceType 2; scans are RequestScan (a refusal is no error),
// a bounded wait for a new "LastScan" where the device has one, then
// GetAllAccessPoints; association activates the SSID's saved profile (its psk
// updated) or adds and activates a new one, then waits for the device's State
// within the association bound. Settings (they carry the psk) are never logged.
//
// Threading: every call is safe from any thread (one connection under its lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WifiBackend.h"

class NmBus;
struct NmStateWatch;

// NetworkManager's values as the service reads them.
// Strength (percent) to dBm: Strength / 2 - 100.
int32_t NmSignalStrength(uint32_t strength);
// WpaFlags|RsnFlags 0x200 "WPA-EAP", 0x100 or 0x400 "WPA-PSK"; else Flags bit 0
// "WEP-PSK"; else "None".
const char* NmSecurity(uint32_t flags, uint32_t wpaFlags, uint32_t rsnFlags);
// Below 3000 MHz 2400, else 5000.
int32_t NmBand(uint32_t frequencyMhz);
// Device State 100 ok; 120 with StateReason 11 or 5 a time-out, 7 or 8 an invalid
// key, else a failure; any other state a failure.
WifiAssociateResult NmAssociateResult(uint32_t state, uint32_t reason);

class NmWifiBackend : public WifiBackend {
 public:
  explicit NmWifiBackend(const WifiBackendOptions& options);
  ~NmWifiBackend() override;

  bool Init() override;
  std::string InterfaceName() override;
  bool Scan(std::vector<WifiAccessPoint>* out, int* error) override;
  bool CachedAccessPoints(std::vector<WifiAccessPoint>* out) override;
  std::string CurrentSsid() override;
  std::string CurrentBssid() override;
  WifiLinkState LinkState() override;
  WifiAssociateResult Associate(const std::string& ssid, const std::string& psk) override;
  void Disassociate() override;
  bool SetPower(bool on) override;
  bool GetSavedPassword(const std::string& ssid, std::string* psk) override;

 private:
  std::string Device();
  bool ReadAccessPoints(const std::string& device, std::vector<WifiAccessPoint>* out,
                        std::vector<std::string>* paths);
  // The current access point's object path, "" when none.
  std::string CurrentAccessPoint(const std::string& device);
  // The saved profile whose 802-11-wireless ssid is |ssid|, "" when none.
  std::string ProfileOf(const std::string& ssid);
  bool UpdatePsk(const std::string& profile, const std::string& psk);
  WifiAssociateResult AwaitActivation(const std::string& device, const std::string& active,
                                      NmStateWatch* watch);

  const WifiBackendOptions options_;
  const std::unique_ptr<NmBus> bus_;
  std::mutex mutex_;
  std::string device_;     // guarded by mutex_
  std::string interface_;  // guarded by mutex_
};
