/*
 * Lists and orders NetworkManager's saved profiles as network services, and adds new ones.
 * Profiles reads every profile's settings and sorts them by effective route metric; Services hands
 * out that list, and SetServiceOrder uses it to look up ids. NmOrderMetrics then works out new
 * metrics without touching the bus, and SetMetric writes each changed one by copying the profile's
 * whole settings with one value replaced. Each public call that needs the bus opens it first,
 * directly or through Profiles, so the object can be built while the bus is down.
 */
#include "platform/linux/NmNetworkServiceConfig.h"

#include <libudev.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/Logging.h"
#include "platform/linux/NmBus.h"

namespace {

constexpr const char* kServiceManagerIface = "org.freedesktop.NetworkManager";
constexpr const char* kServiceDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kServiceSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kServiceSettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kServiceProfileIface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kModifySystem = "org.freedesktop.NetworkManager.settings.modify.system";
constexpr int kServiceCallTimeoutMs = kNetworkServiceCallTimeoutMs;

std::string ServiceBusAddress(std::string address) {
  if (!address.empty()) return address;
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // A variable that is set but empty falls through to the default socket.
  return env != nullptr && *env != 0 ? env : "unix:path=/run/dbus/system_bus_socket";
}

// NetworkManager's route metrics for a profile without one.
int64_t DefaultMetricOf(const std::string& type) {
  if (type == "802-3-ethernet") return 100;
  if (type == "802-11-wireless") return 600;
  return 700;
}

// What one GetSettings reply holds that the order and the lookups need.
struct ProfileFields {
  std::string id, uuid, type, interfaceName;
  // Negative means the profile sets no metric; Profiles then puts the type's default in its place.
  int64_t metric = -1;
};

int ReadProfileFields(sd_bus_message* m, ProfileFields* out) {
  return NmForEachGroup(m, [&](const char* group) {
    // The group is checked along with the key because other groups may use the same key names,
    // such as "id" or "type", for something else.
    const bool connection = std::strcmp(group, "connection") == 0;
    const bool ipv4 = std::strcmp(group, "ipv4") == 0;
    return NmForEachSetting(m, [&](const char* key) {
      std::string* text = nullptr;
      if (connection && std::strcmp(key, "id") == 0) text = &out->id;
      if (connection && std::strcmp(key, "uuid") == 0) text = &out->uuid;
      if (connection && std::strcmp(key, "type") == 0) text = &out->type;
      if (connection && std::strcmp(key, "interface-name") == 0) text = &out->interfaceName;
      if (text != nullptr) {
        const char* value = nullptr;
        const int r = sd_bus_message_read(m, "v", "s", &value);
        // Copied because the text lives in the reply, which the caller of this function does not
        // keep.
        if (r >= 0) *text = value != nullptr ? value : "";
        return r;
      }
      if (ipv4 && std::strcmp(key, "route-metric") == 0) {
        return sd_bus_message_read(m, "v", "x", &out->metric);
      }
      return sd_bus_message_skip(m, "v");
    });
  });
}

// Copies |settings| (a GetSettings reply) into |m| with ipv4.route-metric set.
int AppendWithMetric(sd_bus_message* m, sd_bus_message* settings, int64_t metric) {
  // Update replaces the whole profile, so every group has to be written again, not just ipv4.
  // |settings| must be positioned at its a{sa{sv}}, as the walk reads from there.
  int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  bool hadIpv4 = false;
  r = NmForEachGroup(settings, [&](const char* group) {
    const bool ipv4 = std::strcmp(group, "ipv4") == 0;
    hadIpv4 = hadIpv4 || ipv4;
    int g = sd_bus_message_open_container(m, 'e', "sa{sv}");
    if (g >= 0) g = sd_bus_message_append(m, "s", group);
    if (g < 0) return g;
    if (!ipv4) {
      // Copies the group's complete a{sv} unread, which also moves the reader past it as
      // NmForEachGroup requires.
      g = sd_bus_message_copy(m, settings, false);
    } else {
      if ((g = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return g;
      g = NmForEachSetting(settings, [&](const char* key) {
        // The old metric is dropped here and the new one appended after the loop; copying both
        // would put the key in the dictionary twice.
        if (std::strcmp(key, "route-metric") == 0) return sd_bus_message_skip(settings, "v");
        int e = sd_bus_message_open_container(m, 'e', "sv");
        if (e >= 0) e = sd_bus_message_append(m, "s", key);
        if (e >= 0) e = sd_bus_message_copy(m, settings, false);
        if (e >= 0) e = sd_bus_message_close_container(m);
        return e;
      });
      if (g >= 0) g = sd_bus_message_append(m, "{sv}", "route-metric", "x", metric);
      if (g >= 0) g = sd_bus_message_close_container(m);
    }
    if (g >= 0) g = sd_bus_message_close_container(m);
    return g;
  });
  if (r < 0) return r;
  // A profile without an ipv4 group gets one, with the method "auto" beside the metric.
  if (!hadIpv4) {
    r = sd_bus_message_append(m, "{sa{sv}}", "ipv4", 2, "method", "s", "auto", "route-metric",
                              "x", metric);
    if (r < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

}  // namespace

std::string UsbProductOfInterface(const std::string& name) {
  udev* context = udev_new();
  // Each failure on the way, and an interface without a USB parent, ends in an empty string;
  // InterfaceInfo then shows the interface's own name.
  if (context == nullptr) return {};
  std::string product;
  udev_device* device = udev_device_new_from_subsystem_sysname(context, "net", name.c_str());
  if (device != nullptr) {
    // The parent belongs to |device| and goes with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    const char* text = usb != nullptr ? udev_device_get_sysattr_value(usb, "product") : nullptr;
    // The text belongs to |device|, so it is copied before the unref.
    if (text != nullptr) product = text;
    udev_device_unref(device);
  }
  udev_unref(context);
  return product;
}

std::vector<int64_t> NmOrderMetrics(const std::vector<int64_t>& current,
                                    const std::vector<bool>& movable) {
  const size_t n = current.size();
  // The heaviest strictly ascending subsequence keeps its metrics: a fixed entry
  // outweighs every movable one together, so movable entries are rewritten first.
  std::vector<size_t> weight(n), total(n), previous(n, n);
  // With n entries, all movable ones together weigh at most n, less than the n + 1 of a single
  // fixed one. An entry beyond the end of |movable| counts as fixed.
  for (size_t i = 0; i < n; ++i) weight[i] = i < movable.size() && movable[i] ? 1 : n + 1;
  size_t best = n;
  for (size_t i = 0; i < n; ++i) {
    total[i] = weight[i];
    for (size_t j = 0; j < i; ++j) {
      // The comparison is strict, so equal metrics cannot both stay: two profiles at 100 come out
      // as 100 and 101.
      if (current[j] < current[i] && total[j] + weight[i] > total[i]) {
        total[i] = total[j] + weight[i];
        previous[i] = j;
      }
    }
    if (best == n || total[i] > total[best]) best = i;
  }
  std::vector<bool> kept(n, false);
  // previous holds n where a run begins, which ends this walk. With no entries best is n as well
  // and nothing is marked.
  for (size_t i = best; i < n; i = previous[i]) kept[i] = true;

  std::vector<int64_t> result = current;
  // For {700 movable, 100, 600} the run 100, 600 stays and the first entry becomes 50. For {600,
  // 100, 700}, all fixed, 600 and 700 stay and the middle entry becomes 600 + 100 / 2 = 650.
  for (size_t i = 0; i < n; ++i) {
    const bool hasLower = i > 0;
    // Taken from |result|, not |current|, so an entry is measured against its neighbour's new
    // value.
    const int64_t lower = hasLower ? result[i - 1] : 0;
    bool hasUpper = false;
    int64_t upper = 0;
    for (size_t j = i + 1; j < n && !hasUpper; ++j) {
      if (kept[j]) {
        hasUpper = true;
        upper = current[j];
      }
    }
    const bool aboveLower = !hasLower || current[i] > lower;
    const bool belowUpper = !hasUpper || current[i] < upper;
    // An entry outside the kept run also stays when its value happens to fit, which saves a write.
    if (aboveLower && belowUpper) continue;
    // Without a lower neighbour only the upper limit can have failed, so |upper| is set here. An
    // upper of 0 leaves no room below; this entry becomes 0 and the next one moves up to 1.
    if (!hasLower) {
      result[i] = upper >= 2 ? upper / 2 : 0;
    } else if (hasUpper && upper - lower >= 2) {
      result[i] = lower + (upper - lower) / 2;
    } else {
      // No gap: the entries after this one are renumbered as they come.
      result[i] = lower + 1;
    }
  }
  return result;
}

// An empty |displayNameOf| is replaced by the USB lookup, so InterfaceInfo can call it unchecked.
// The connection is only created here, not opened.
NmNetworkServiceConfig::NmNetworkServiceConfig(std::string busAddress, DisplayNameOf displayNameOf)
    : bus_(std::make_unique<NmBus>(ServiceBusAddress(std::move(busAddress)), kServiceCallTimeoutMs)),
      displayNameOf_(displayNameOf ? std::move(displayNameOf) : DisplayNameOf(UsbProductOfInterface)) {}

// Defined here because the header only declares NmBus, and unique_ptr needs the complete type to
// delete it.
NmNetworkServiceConfig::~NmNetworkServiceConfig() = default;

NetworkInterfaceInfo NmNetworkServiceConfig::InterfaceInfo(const std::string& name) {
  NetworkInterfaceInfo info;
  info.name = name;
  if (!name.empty()) info.displayName = displayNameOf_(name);
  if (info.displayName.empty()) info.displayName = name;
  return info;
}

// An unreachable bus and a failed call give the same empty list as having no devices. A device
// whose name cannot be read, or is empty, is left out.
std::vector<NetworkInterfaceInfo> NmNetworkServiceConfig::Interfaces() {
  std::vector<NetworkInterfaceInfo> list;
  std::vector<std::string> devices;
  if (!bus_->Open() ||
      !bus_->CallPaths(NmBus::kManagerPath, kServiceManagerIface, "GetDevices", &devices)) {
    return list;
  }
  for (const std::string& device : devices) {
    std::string name;
    if (bus_->GetString(device, kServiceDeviceIface, "Interface", false, &name) && !name.empty()) {
      list.push_back(InterfaceInfo(name));
    }
  }
  return list;
}

std::vector<NmNetworkServiceConfig::Profile> NmNetworkServiceConfig::Profiles() {
  std::vector<Profile> list;
  std::vector<std::string> paths;
  if (!bus_->Open() ||
      !bus_->CallPaths(kServiceSettingsPath, kServiceSettingsIface, "ListConnections", &paths)) {
    return list;
  }
  for (const std::string& path : paths) {
    // Fresh for each profile, so a key missing here cannot keep the value of the profile before.
    ProfileFields fields;
    if (!bus_->Call(path, kServiceProfileIface, "GetSettings", nullptr,
                    [&](sd_bus_message* m) { return ReadProfileFields(m, &fields); })) {
      // A profile whose settings cannot be read is left out rather than failing the list;
      // SetServiceOrder will then not find its id.
      continue;
    }
    Profile profile;
    profile.path = path;
    profile.info.id = fields.uuid;
    profile.info.name = fields.id;
    profile.info.interface = fields.interfaceName.empty() ? NetworkInterfaceInfo{}
                                                          : InterfaceInfo(fields.interfaceName);
    profile.metric = fields.metric >= 0 ? fields.metric : DefaultMetricOf(fields.type);
    list.push_back(std::move(profile));
  }
  // Stable, so profiles with equal metrics stay in the order ListConnections gave them.
  std::stable_sort(list.begin(), list.end(),
                   [](const Profile& a, const Profile& b) { return a.metric < b.metric; });
  return list;
}

std::vector<NetworkServiceInfo> NmNetworkServiceConfig::Services() {
  std::vector<NetworkServiceInfo> list;
  for (Profile& profile : Profiles()) list.push_back(std::move(profile.info));
  return list;
}

NetworkServiceOutcome NmNetworkServiceConfig::Begin() {
  if (!bus_->Open()) return NetworkServiceOutcome::kFailed;
  // Only an explicit "no" denies. Other answers, such as "auth", and a missing entry count as kOk,
  // so a later call can still be refused.
  bool denied = false;
  const bool read = bus_->Call(NmBus::kManagerPath, kServiceManagerIface, "GetPermissions", nullptr,
                               [&](sd_bus_message* m) {
    int r = sd_bus_message_enter_container(m, 'a', "{ss}");
    if (r < 0) return r;
    const char* key = nullptr;
    const char* value = nullptr;
    // Reads on after a match, because sd-bus refuses to leave a container that still has unread
    // entries.
    while ((r = sd_bus_message_read(m, "{ss}", &key, &value)) > 0) {
      if (std::strcmp(key, kModifySystem) == 0 && std::strcmp(value, "no") == 0) denied = true;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
  });
  if (!read) return NetworkServiceOutcome::kFailed;
  return denied ? NetworkServiceOutcome::kPermissionDenied : NetworkServiceOutcome::kOk;
}

NetworkServiceOutcome NmNetworkServiceConfig::AddService(const std::string& serviceName,
                                                         const NetworkInterfaceInfo& interface) {
  if (!bus_->Open()) return NetworkServiceOutcome::kFailed;
  // The profile's type follows the device's (Wi-Fi 2, else Ethernet).
  std::string device;
  bus_->Call(NmBus::kManagerPath, kServiceManagerIface, "GetDeviceByIpIface",
             [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", interface.name.c_str()); },
             [&](sd_bus_message* m) {
               const char* path = nullptr;
               const int r = sd_bus_message_read(m, "o", &path);
               if (r >= 0) device = path;
               return r;
             });
  // Stays 0 when the device or its type cannot be read, which makes the profile an Ethernet one;
  // the profile is added all the same.
  uint32_t deviceType = 0;
  if (!device.empty()) bus_->GetU32(device, kServiceDeviceIface, "DeviceType", &deviceType);
  const char* type = deviceType == 2 ? "802-11-wireless" : "802-3-ethernet";
  std::string error;
  const bool added = bus_->Call(kServiceSettingsPath, kServiceSettingsIface, "AddConnection",
                                [&](sd_bus_message* m) {
    // The numbers 2, 4 and 1 count the entries that follow in each dictionary and must match the
    // arguments, as the compiler does not check them. No route-metric is written, so Profiles
    // gives the new profile its type's default. SetServiceOrder will count it as movable only if
    // |serviceName| equals the interface's display name.
    return sd_bus_message_append(m, "a{sa{sv}}", 2, "connection", 4, "id", "s", serviceName.c_str(),
                                 "type", "s", type, "interface-name", "s", interface.name.c_str(),
                                 "autoconnect", "b", 1, "ipv4", 1, "method", "s", "auto");
  },
                                nullptr, &error);
  if (added) return NetworkServiceOutcome::kOk;
  // Searched as a part of the name, since D-Bus error names carry an interface prefix.
  return error.find("PermissionDenied") != std::string::npos
             ? NetworkServiceOutcome::kPermissionDenied
             : NetworkServiceOutcome::kFailed;
}

bool NmNetworkServiceConfig::SetMetric(const std::string& path, int64_t metric) {
  sd_bus_message* settings = nullptr;
  if (!bus_->Call(path, kServiceProfileIface, "GetSettings", nullptr, [&](sd_bus_message* m) {
        // The extra reference keeps the reply alive for the second call. Nothing is read from it
        // here, so AppendWithMetric finds the reader still at the start.
        settings = sd_bus_message_ref(m);
        return 0;
      })) {
    return false;
  }
  const bool updated = bus_->Call(path, kServiceProfileIface, "Update", [&](sd_bus_message* m) {
    return AppendWithMetric(m, settings, metric);
  }, nullptr);
  sd_bus_message_unref(settings);
  return updated;
}

NetworkServiceOutcome NmNetworkServiceConfig::SetServiceOrder(const std::vector<std::string>& ids) {
  const std::vector<Profile> profiles = Profiles();
  // Points into |profiles|, which must stay unchanged while these are in use.
  std::vector<const Profile*> wanted;
  for (const std::string& id : ids) {
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const Profile& p) { return p.info.id == id; });
    // Every id is resolved before the first write, so an unknown one fails with no profile
    // changed. An unreachable bus ends here too, as Profiles is then empty.
    if (found == profiles.end()) {
      LOG(LS_WARNING) << "NetworkManager: no profile " << id << " to order";
      return NetworkServiceOutcome::kFailed;
    }
    wanted.push_back(&*found);
  }
  std::vector<int64_t> current;
  std::vector<bool> movable;
  for (const Profile* profile : wanted) {
    current.push_back(profile->metric);
    // A service named after its interface is one this system made (the adapter's).
    movable.push_back(!profile->info.interface.displayName.empty() &&
                      profile->info.name == profile->info.interface.displayName);
  }
  const std::vector<int64_t> metrics = NmOrderMetrics(current, movable);
  for (size_t i = 0; i < wanted.size(); ++i) {
    // Profiles that keep their metric are not written, so one that relies on its type's default
    // goes on doing so.
    if (metrics[i] == current[i]) continue;
    // Stops at the first failure; metrics written before it stay as they are.
    if (!SetMetric(wanted[i]->path, metrics[i])) return NetworkServiceOutcome::kFailed;
  }
  return NetworkServiceOutcome::kOk;
}

NetworkServiceOutcome NmNetworkServiceConfig::Commit() { return NetworkServiceOutcome::kOk; }

NetworkServiceOutcome NmNetworkServiceConfig::End() { return NetworkServiceOutcome::kOk; }

std::unique_ptr<NetworkServiceConfig> MakeNmNetworkServiceConfig(const std::string& busAddress) {
  return std::make_unique<NmNetworkServiceConfig>(busAddress);
}

std::unique_ptr<NetworkServiceConfig> MakeDefaultNetworkServiceConfig() {
  return MakeNmNetworkServiceConfig(std::string());
}
