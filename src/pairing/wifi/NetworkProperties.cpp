/*
 * Moves one network's record between a scan result, a property map and a place in the sorted list.
 * FillFromScan sets a record from an access point, ToPropertyMap writes it as a map with a nested
 * "WiFi" map, and FromPropertyMap reads such a map. The two map forms differ: reading demands
 * "Passphrase" and "AutoConnect", which ToPropertyMap does not write, so its output alone makes
 * FromPropertyMap throw.
 */
#include "pairing/wifi/NetworkProperties.h"

#include <cstring>

namespace wifi {

namespace {

// The result refers into |map|, so it must not be used after the map changes or goes away.
const QVObj& RequiredValue(const Map& map, const char* key) {
  const auto found = map.find(key);
  if (found == map.end()) throw NumBaseException();
  return found->second;
}

std::string RequiredText(const Map& map, const char* key) {
  return RequiredValue(map, key).ToCString();
}

// Byte-wise, as the platform's strings compare.
int CompareBytes(const std::string& a, const std::string& b) {
  // "ab" against "abc": the two common bytes are equal, so the lengths decide and the shorter
  // comes first (-1).
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  const int head = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (head != 0) return head;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

void NetworkProperties::FillFromScan(const WifiAccessPoint& point) {
  SSID = point.ssid;
  Name = point.ssid;
  Type = "WiFi";
  BSSID = point.bssid;
  // A band other than 2400 is recorded as 5000.
  Frequency = point.band == 2400 ? 2400 : 5000;
  // Added rather than assigned, so bands gathered from earlier access points survive a second
  // fill.
  FrequencyList.insert(Frequency);
  Security = point.security;
  SignalStrength = point.signalStrength;
}

Map NetworkProperties::ToPropertyMap(bool full) const {
  Map wifiMap;
  wifiMap["Security"] = QVObj(Security);
  wifiMap["SignalStrength"] = QVObj(SignalStrength);
  if (full) {
    if (Frequency != 0) wifiMap["Frequency"] = QVObj(Frequency);
    if (!FrequencyList.empty()) {
      Map bands;
      int index = 0;
      // The set iterates in ascending order, so {2400, 5000} becomes "0": 2400, "1": 5000.
      for (const int32_t band : FrequencyList) bands[std::to_string(index++)] = QVObj(band);
      wifiMap["FrequencyList"] = QVObj(bands);
    }
    if (!BSSID.empty()) wifiMap["BSSID"] = QVObj(BSSID);
    wifiMap["SSID"] = QVObj(SSID);
    wifiMap["HexSSID"] = QVObj(HexSSID(SSID));
  }
  Map map;
  map["GUID"] = QVObj(GUID);
  map["Name"] = QVObj(Name);
  map["ConnectionState"] = QVObj(ConnectionState);
  map["Type"] = QVObj(Type);
  map["Connectable"] = QVObj(true);
  map["WiFi"] = QVObj(wifiMap);
  return map;
}

bool NetworkProperties::FromPropertyMap(const Map& map) {
  const auto type = map.find("Type");
  if (type != map.end()) {
    if (std::strcmp(type->second.ToCString(), "WiFi") != 0) return false;
    Type = "WiFi";
  }
  const auto wifiEntry = map.find("WiFi");
  if (wifiEntry == map.end()) return false;
  const Map& wifiMap = wifiEntry->second.ToMap();
  // Fields are overwritten as they are read, and a throw further down leaves the earlier ones
  // changed; AddNetwork therefore reads into a local record.
  Name = RequiredText(map, "Name");
  GUID = RequiredText(map, "GUID");
  ConnectionState = RequiredText(map, "ConnectionState");
  Security = RequiredText(wifiMap, "Security");
  SSID = RequiredText(wifiMap, "SSID");
  Passphrase = RequiredText(wifiMap, "Passphrase");
  const QVObj& autoConnect = RequiredValue(wifiMap, "AutoConnect");
  if (!autoConnect.IsNumeric()) throw NumBaseException();
  AutoConnect = autoConnect.ToBool();
  return true;
}

std::string HexSSID(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xC3 would be negative and index before kDigits; as
    // unsigned it gives "C3".
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

bool NetworkOrder(const NetworkProperties& a, const NetworkProperties& b) {
  if (a.ConnectionState != b.ConnectionState) {
    // Byte order puts "Connected" before "Connecting" before "NotConnected", so the network in use
    // heads the list.
    return CompareBytes(a.ConnectionState, b.ConnectionState) < 0;
  }
  if (a.Type != b.Type) {
    // The types differ here, so at most one is "Ethernet" and the order stays consistent whichever
    // way round the two are passed.
    if (a.Type == "Ethernet") return true;
    if (b.Type == "Ethernet") return false;
    return CompareBytes(a.Type, b.Type) > 0;
  }
  return CompareBytes(a.GUID, b.GUID) < 0;
}

}  // namespace wifi
