// The computer's Wi-Fi adapter as the pairing flows need it: one interface, its
// scan list, the network it is on, association by SSID and password, power, and
// the password saved for a network. Linux: NetworkManager over the system bus
// (MakeNmWifiBackend); null: no adapter (Init false).
//
// Threading: an implementation serialises its calls, so every call is safe from
// any thread; each blocks for at most the bound its comment gives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One access point of a scan. |ssid| holds the raw bytes (may be empty).
struct WifiAccessPoint {
  std::string ssid;
  std::string bssid;        // "AA:BB:CC:DD:EE:FF", empty when unknown
  int32_t signalStrength = 0;  // dBm
  int32_t band = 2400;         // 2400 or 5000 (MHz)
  std::string security = "None";  // "None", "WEP-PSK", "WPA-PSK" or "WPA-EAP"
};

// Outcomes of Associate, valued as the platform error numbers the service logs.
enum WifiAssociateResult : int32_t {
  kWifiAssociateOk = 0,
  kWifiAssociateTimeout = -3905,
  kWifiAssociateInvalidKey = -3924,
  kWifiAssociateFailed = -3900,
};

// The adapter's link as ConnectionStateOf reads it.
enum class WifiLinkState { kDown, kConnecting, kConnected };

class WifiBackend {
 public:
  virtual ~WifiBackend() = default;
  // True when an adapter is open and able to associate; called again to reopen.
  virtual bool Init() = 0;
  // The adapter's interface name ("wlan0"); empty before Init.
  virtual std::string InterfaceName() = 0;
  // Asks for a new scan, waits (bounded) for it to end, then reads every access
  // point into |out| in the platform's order. False (|out| untouched, |error|
  // set when not null) when the list cannot be read; a refused scan request is no
  // failure (the previous results are read).
  virtual bool Scan(std::vector<WifiAccessPoint>* out, int* error) = 0;
  // The access points of the last scan, without a new one; false when unreadable.
  virtual bool CachedAccessPoints(std::vector<WifiAccessPoint>* out) = 0;
  // The network the adapter is on: raw SSID bytes / BSSID, empty when none.
  virtual std::string CurrentSsid() = 0;
  virtual std::string CurrentBssid() = 0;
  virtual WifiLinkState LinkState() = 0;
  // Joins |ssid| with |psk| (empty: open network or a saved secret) and waits for
  // the outcome within the backend's association bound.
  virtual WifiAssociateResult Associate(const std::string& ssid, const std::string& psk) = 0;
  // Leaves the current network; no effect when on none.
  virtual void Disassociate() = 0;
  // Switches the radio; true when accepted.
  virtual bool SetPower(bool on) = 0;
  // True with |psk| set when a saved profile of |ssid| holds one.
  virtual bool GetSavedPassword(const std::string& ssid, std::string* psk) = 0;
};

// Bounds of the NetworkManager backend; tests shorten them.
struct WifiBackendOptions {
  // The system bus address; empty: DBUS_SYSTEM_BUS_ADDRESS, else the default bus.
  std::string busAddress;
  int callTimeoutMs = 5000;
  int associateTimeoutMs = 30000;
  // How long a scan waits for a new "LastScan" after its request.
  int scanWaitMs = 10000;
};

// No adapter: Init false, every query empty, every action refused.
std::shared_ptr<WifiBackend> MakeNullWifiBackend();
// NetworkManager on the system bus.
std::shared_ptr<WifiBackend> MakeNmWifiBackend(const WifiBackendOptions& options);
// This platform's (Linux: NetworkManager with the default bounds).
std::shared_ptr<WifiBackend> MakeDefaultWifiBackend();
