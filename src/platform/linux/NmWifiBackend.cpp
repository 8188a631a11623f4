#include "platform/linux/NmWifiBackend.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "base/Logging.h"
#include "platform/linux/NmBus.h"

namespace {

constexpr const char* kManagerIface = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWirelessIface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPointIface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kProfileIface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kSecurityGroup = "802-11-wireless-security";
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";

constexpr uint32_t kDeviceTypeWifi = 2;
constexpr uint32_t kStatePrepare = 40;
constexpr uint32_t kStateSecondaries = 90;
constexpr uint32_t kStateActivated = 100;
constexpr uint32_t kStateFailed = 120;
// Scan results are re-read this often while waiting for LastScan to move.
constexpr int kScanPollMs = 250;

std::string SystemBusAddress(const WifiBackendOptions& options) {
  if (!options.busAddress.empty()) return options.busAddress;
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return env != nullptr && *env != 0 ? env : kDefaultSystemBus;
}

bool IsNullPath(const std::string& path) { return path.empty() || path == "/"; }

// Appends the group "802-11-wireless-security" = {key-mgmt: wpa-psk, psk: |psk|}.
int AppendPskGroup(sd_bus_message* m, const std::string& psk) {
  int r = sd_bus_message_open_container(m, 'e', "sa{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "s", kSecurityGroup);
  if (r >= 0) {
    r = sd_bus_message_append(m, "a{sv}", 2, "key-mgmt", "s", "wpa-psk", "psk", "s",
                              psk.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

// What the device's StateChanged signals said during one association. Atomic:
// whichever thread dispatches the bus's messages runs the handler.
struct NmStateWatch {
  std::atomic<bool> failed{false};
  std::atomic<uint32_t> reason{0};
};

namespace {

int OnDeviceStateChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  uint32_t state = 0, old = 0, reason = 0;
  if (sd_bus_message_read(m, "uuu", &state, &old, &reason) < 0) return 0;
  auto* watch = static_cast<NmStateWatch*>(userdata);
  if (state == kStateFailed) {
    watch->reason = reason;
    watch->failed = true;
  }
  return 0;
}

}  // namespace

int32_t NmSignalStrength(uint32_t strength) {
  return static_cast<int32_t>(strength / 2) - 100;
}

const char* NmSecurity(uint32_t flags, uint32_t wpaFlags, uint32_t rsnFlags) {
  const uint32_t keyManagement = wpaFlags | rsnFlags;
  if ((keyManagement & 0x200) != 0) return "WPA-EAP";
  if ((keyManagement & (0x100 | 0x400)) != 0) return "WPA-PSK";
  if ((flags & 0x1) != 0) return "WEP-PSK";
  return "None";
}

int32_t NmBand(uint32_t frequencyMhz) { return frequencyMhz < 3000 ? 2400 : 5000; }

WifiAssociateResult NmAssociateResult(uint32_t state, uint32_t reason) {
  if (state == kStateActivated) return kWifiAssociateOk;
  if (state == kStateFailed) {
    if (reason == 11 || reason == 5) return kWifiAssociateTimeout;
    if (reason == 7 || reason == 8) return kWifiAssociateInvalidKey;
  }
  return kWifiAssociateFailed;
}

NmWifiBackend::NmWifiBackend(const WifiBackendOptions& options)
    : options_(options),
      bus_(std::make_unique<NmBus>(SystemBusAddress(options), options.callTimeoutMs)) {}

NmWifiBackend::~NmWifiBackend() = default;

bool NmWifiBackend::Init() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_.clear();
    interface_.clear();
  }
  if (!bus_->Open()) return false;
  std::vector<std::string> devices;
  if (!bus_->CallPaths(NmBus::kManagerPath, kManagerIface, "GetDevices", &devices)) return false;
  for (const std::string& device : devices) {
    uint32_t type = 0;
    if (!bus_->GetU32(device, kDeviceIface, "DeviceType", &type) || type != kDeviceTypeWifi) {
      continue;
    }
    std::string name;
    bus_->GetString(device, kDeviceIface, "Interface", false, &name);
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = device;
    interface_ = name;
    return true;
  }
  LOG(LS_WARNING) << "NetworkManager has no Wi-Fi device";
  return false;
}

std::string NmWifiBackend::Device() {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

std::string NmWifiBackend::InterfaceName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return interface_;
}

bool NmWifiBackend::ReadAccessPoints(const std::string& device, std::vector<WifiAccessPoint>* out,
                                     std::vector<std::string>* paths) {
  std::vector<std::string> points;
  if (!bus_->CallPaths(device, kWirelessIface, "GetAllAccessPoints", &points)) return false;
  std::vector<WifiAccessPoint> list;
  for (const std::string& path : points) {
    WifiAccessPoint point;
    uint32_t flags = 0, wpa = 0, rsn = 0, frequency = 0;
    uint8_t strength = 0;
    // An access point that vanished between the list and its reads is skipped.
    if (!bus_->GetBytes(path, kAccessPointIface, "Ssid", &point.ssid)) continue;
    bus_->GetString(path, kAccessPointIface, "HwAddress", false, &point.bssid);
    bus_->GetU32(path, kAccessPointIface, "Flags", &flags);
    bus_->GetU32(path, kAccessPointIface, "WpaFlags", &wpa);
    bus_->GetU32(path, kAccessPointIface, "RsnFlags", &rsn);
    bus_->GetU32(path, kAccessPointIface, "Frequency", &frequency);
    bus_->GetProperty(path, kAccessPointIface, "Strength", "y",
                      [&](sd_bus_message* m) { return sd_bus_message_read(m, "y", &strength); });
    point.security = NmSecurity(flags, wpa, rsn);
    point.band = NmBand(frequency);
    point.signalStrength = NmSignalStrength(strength);
    list.push_back(std::move(point));
    if (paths != nullptr) paths->push_back(path);
  }
  *out = std::move(list);
  return true;
}

bool NmWifiBackend::Scan(std::vector<WifiAccessPoint>* out, int* error) {
  const std::string device = Device();
  if (device.empty()) {
    if (error != nullptr) *error = -1;
    return false;
  }
  int64_t lastScan = 0;
  const bool hasLastScan = bus_->GetI64(device, kWirelessIface, "LastScan", &lastScan);
  // NetworkManager refuses scans that come too often; the last results serve then.
  const bool requested = bus_->Call(device, kWirelessIface, "RequestScan",
                                    [](sd_bus_message* m) {
                                      return sd_bus_message_append(m, "a{sv}", 0);
                                    },
                                    nullptr);
  if (requested && hasLastScan) {
    const auto moved = [&] {
      int64_t now = lastScan;
      return bus_->GetI64(device, kWirelessIface, "LastScan", &now) && now != lastScan;
    };
    // Re-read in slices: the bus lock is free between them.
    bool done = moved();
    for (int waited = 0; !done && waited < options_.scanWaitMs; waited += kScanPollMs) {
      bus_->WaitUntil([] { return false; }, kScanPollMs);
      done = moved();
    }
    if (!done) LOG(LS_INFO) << "NetworkManager: no new scan within " << options_.scanWaitMs << " ms";
  }
  if (!ReadAccessPoints(device, out, nullptr)) {
    if (error != nullptr) *error = -1;
    return false;
  }
  return true;
}

bool NmWifiBackend::CachedAccessPoints(std::vector<WifiAccessPoint>* out) {
  const std::string device = Device();
  return !device.empty() && ReadAccessPoints(device, out, nullptr);
}

std::string NmWifiBackend::CurrentAccessPoint(const std::string& device) {
  std::string active;
  if (device.empty() || !bus_->GetString(device, kDeviceIface, "ActiveConnection", true, &active) ||
      IsNullPath(active)) {
    return {};
  }
  std::string point;
  if (!bus_->GetString(active, kActiveIface, "SpecificObject", true, &point) || IsNullPath(point)) {
    return {};
  }
  return point;
}

std::string NmWifiBackend::CurrentSsid() {
  const std::string point = CurrentAccessPoint(Device());
  std::string ssid;
  if (!point.empty()) bus_->GetBytes(point, kAccessPointIface, "Ssid", &ssid);
  return ssid;
}

std::string NmWifiBackend::CurrentBssid() {
  const std::string point = CurrentAccessPoint(Device());
  std::string bssid;
  if (!point.empty()) bus_->GetString(point, kAccessPointIface, "HwAddress", false, &bssid);
  return bssid;
}

WifiLinkState NmWifiBackend::LinkState() {
  const std::string device = Device();
  uint32_t state = 0;
  if (device.empty() || !bus_->GetU32(device, kDeviceIface, "State", &state)) {
    return WifiLinkState::kDown;
  }
  if (state == kStateActivated) return WifiLinkState::kConnected;
  if (state >= kStatePrepare && state <= kStateSecondaries) return WifiLinkState::kConnecting;
  return WifiLinkState::kDown;
}

std::string NmWifiBackend::ProfileOf(const std::string& ssid) {
  std::vector<std::string> profiles;
  if (!bus_->CallPaths(kSettingsPath, kSettingsIface, "ListConnections", &profiles)) return {};
  for (const std::string& profile : profiles) {
    std::string found;
    bool has = false;
    const bool read = bus_->Call(profile, kProfileIface, "GetSettings", nullptr,
                                 [&](sd_bus_message* m) {
      return NmForEachGroup(m, [&](const char* group) {
        const bool wireless = std::strcmp(group, "802-11-wireless") == 0;
        return NmForEachSetting(m, [&](const char* key) {
          if (!wireless || std::strcmp(key, "ssid") != 0) return sd_bus_message_skip(m, "v");
          int r = sd_bus_message_enter_container(m, 'v', "ay");
          if (r < 0) return r;
          const void* data = nullptr;
          size_t size = 0;
          r = sd_bus_message_read_array(m, 'y', &data, &size);
          if (r < 0) return r;
          found.assign(static_cast<const char*>(data), size);
          has = true;
          return sd_bus_message_exit_container(m);
        });
      });
    });
    if (read && has && found == ssid) return profile;
  }
  return {};
}

bool NmWifiBackend::UpdatePsk(const std::string& profile, const std::string& psk) {
  sd_bus_message* settings = nullptr;
  const bool read = bus_->Call(profile, kProfileIface, "GetSettings", nullptr,
                               [&](sd_bus_message* m) {
                                 settings = sd_bus_message_ref(m);
                                 return 0;
                               });
  if (!read) return false;
  // Every group but the security one is sent back as it came; the security group
  // is replaced by one carrying the new key.
  const bool updated = bus_->Call(profile, kProfileIface, "Update", [&](sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    if (r < 0) return r;
    r = NmForEachGroup(settings, [&](const char* group) {
      if (std::strcmp(group, kSecurityGroup) == 0) return sd_bus_message_skip(settings, "a{sv}");
      int w = sd_bus_message_open_container(m, 'e', "sa{sv}");
      if (w >= 0) w = sd_bus_message_append(m, "s", group);
      if (w >= 0) w = sd_bus_message_copy(m, settings, false);
      if (w >= 0) w = sd_bus_message_close_container(m);
      return w;
    });
    if (r >= 0) r = AppendPskGroup(m, psk);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }, nullptr);
  sd_bus_message_unref(settings);
  return updated;
}

WifiAssociateResult NmWifiBackend::AwaitActivation(const std::string& device,
                                                   const std::string& active,
                                                   NmStateWatch* watch) {
  WifiAssociateResult result = kWifiAssociateTimeout;
  const bool settled = bus_->WaitUntil([&] {
    if (watch->failed) {
      result = NmAssociateResult(kStateFailed, watch->reason);
      return true;
    }
    uint32_t state = 0;
    if (!bus_->GetU32(device, kDeviceIface, "State", &state)) return false;
    if (state == kStateFailed) {
      uint32_t reason = 0;
      bus_->GetProperty(device, kDeviceIface, "StateReason", "(uu)", [&](sd_bus_message* m) {
        uint32_t now = 0;
        return sd_bus_message_read(m, "(uu)", &now, &reason);
      });
      result = NmAssociateResult(state, reason);
      return true;
    }
    std::string current;
    if (state == kStateActivated &&
        bus_->GetString(device, kDeviceIface, "ActiveConnection", true, &current) &&
        current == active) {
      result = kWifiAssociateOk;
      return true;
    }
    return false;
  }, options_.associateTimeoutMs);
  if (!settled) {
    LOG(LS_INFO) << "NetworkManager: no outcome within " << options_.associateTimeoutMs << " ms";
    bus_->Call(NmBus::kManagerPath, kManagerIface, "DeactivateConnection",
               [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", active.c_str()); },
               nullptr);
  }
  return result;
}

WifiAssociateResult NmWifiBackend::Associate(const std::string& ssid, const std::string& psk) {
  const std::string device = Device();
  if (device.empty()) return kWifiAssociateFailed;
  std::vector<WifiAccessPoint> points;
  std::vector<std::string> paths;
  std::string accessPoint = "/";
  if (ReadAccessPoints(device, &points, &paths)) {
    for (size_t i = 0; i < points.size(); ++i) {
      if (points[i].ssid == ssid) {
        accessPoint = paths[i];
        break;
      }
    }
  }
  NmStateWatch watch;
  sd_bus_slot* slot =
      bus_->AddMatch(device, kDeviceIface, "StateChanged", OnDeviceStateChanged, &watch);
  std::string active;
  const auto readActive = [&](sd_bus_message* m) {
    const char* path = nullptr;
    const int r = sd_bus_message_read(m, "o", &path);
    if (r >= 0) active = path;
    return r;
  };
  bool started = false;
  const std::string profile = ProfileOf(ssid);
  if (!profile.empty()) {
    if (!psk.empty() && !UpdatePsk(profile, psk)) {
      bus_->DropMatch(slot);
      return kWifiAssociateFailed;
    }
    started = bus_->Call(NmBus::kManagerPath, kManagerIface, "ActivateConnection",
                         [&](sd_bus_message* m) {
                           return sd_bus_message_append(m, "ooo", profile.c_str(), device.c_str(),
                                                        accessPoint.c_str());
                         },
                         readActive);
  } else {
    started = bus_->Call(NmBus::kManagerPath, kManagerIface, "AddAndActivateConnection",
                         [&](sd_bus_message* m) {
      int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
      if (r >= 0) {
        r = sd_bus_message_append(m, "{sa{sv}}", "connection", 1, "type", "s", "802-11-wireless");
      }
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "s", "802-11-wireless");
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(m, "s", "ssid");
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', ssid.data(), ssid.size());
      for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m);
      if (r >= 0 && !psk.empty()) r = AppendPskGroup(m, psk);
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_append(m, "oo", device.c_str(), accessPoint.c_str());
      return r;
    },
                         [&](sd_bus_message* m) {
                           const char* settings = nullptr;
                           const char* path = nullptr;
                           const int r = sd_bus_message_read(m, "oo", &settings, &path);
                           if (r >= 0) active = path;
                           return r;
                         });
  }
  WifiAssociateResult result = kWifiAssociateFailed;
  if (started) result = AwaitActivation(device, active, &watch);
  bus_->DropMatch(slot);
  return result;
}

void NmWifiBackend::Disassociate() {
  const std::string device = Device();
  std::string active;
  if (device.empty() || !bus_->GetString(device, kDeviceIface, "ActiveConnection", true, &active) ||
      IsNullPath(active)) {
    return;
  }
  bus_->Call(NmBus::kManagerPath, kManagerIface, "DeactivateConnection",
             [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", active.c_str()); },
             nullptr);
}

bool NmWifiBackend::SetPower(bool on) {
  return bus_->Open() && bus_->SetBool(NmBus::kManagerPath, kManagerIface, "WirelessEnabled", on);
}

bool NmWifiBackend::GetSavedPassword(const std::string& ssid, std::string* psk) {
  const std::string profile = ProfileOf(ssid);
  if (profile.empty()) return false;
  std::string found;
  bool has = false;
  const bool read = bus_->Call(profile, kProfileIface, "GetSecrets",
                               [](sd_bus_message* m) {
                                 return sd_bus_message_append(m, "s", kSecurityGroup);
                               },
                               [&](sd_bus_message* m) {
    return NmForEachGroup(m, [&](const char* group) {
      const bool security = std::strcmp(group, kSecurityGroup) == 0;
      return NmForEachSetting(m, [&](const char* key) {
        if (!security || std::strcmp(key, "psk") != 0) return sd_bus_message_skip(m, "v");
        const char* text = nullptr;
        const int r = sd_bus_message_read(m, "v", "s", &text);
        if (r >= 0 && text != nullptr) {
          found = text;
          has = true;
        }
        return r;
      });
    });
  });
  if (!read || !has) return false;
  *psk = std::move(found);
  return true;
}

std::shared_ptr<WifiBackend> MakeNmWifiBackend(const WifiBackendOptions& options) {
  return std::make_shared<NmWifiBackend>(options);
}

std::shared_ptr<WifiBackend> MakeDefaultWifiBackend() { return MakeNmWifiBackend(WifiBackendOptions()); }
