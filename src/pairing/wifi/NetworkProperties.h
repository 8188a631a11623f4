// One Wi-Fi network as the pairing flows see it (one record per SSID), and its
// property map both ways.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/QVObj.h"
#include "platform/WifiBackend.h"

namespace wifi {

class NetworkProperties {
 public:
  // The record of the first access point with this SSID: every field but
  // ConnectionState and GUID, and its band added to FrequencyList.
  void FillFromScan(const WifiAccessPoint& point);

  // A new map; |full| adds Frequency, FrequencyList, BSSID, SSID and HexSSID to the
  // "WiFi" sub-map (the first two only when set).
  Map ToPropertyMap(bool full) const;
  // Reads "Type" (optional, must be "WiFi"), "Name", "GUID", "ConnectionState"
  // and the "WiFi" sub-map's "Security", "SSID", "Passphrase", "AutoConnect".
  // False for another Type or without "WiFi"; a missing or mistyped value throws
  // NumBaseException.
  bool FromPropertyMap(const Map& map);

  std::string ConnectionState = "NotConnected";
  std::string GUID;
  std::string Name;
  std::string SSID;
  std::string BSSID;
  std::string Type;
  std::string Security = "None";
  std::string Passphrase;
  int32_t SignalStrength = 0;
  bool AutoConnect = false;
  int32_t Frequency = 0;
  std::set<int32_t> FrequencyList;
};

// Each byte of |bytes| as two upper-case hexadecimal digits.
std::string HexSSID(const std::string& bytes);

// Is |a| before |b|: connection state ascending, then "Ethernet" first and types
// descending, then GUIDs ascending (byte by byte).
bool NetworkOrder(const NetworkProperties& a, const NetworkProperties& b);

}  // namespace wifi
