/*
 * Follows the first IPv4 address of one NetworkManager device and reports each new value through a
 * callback. Watch turns a profile uuid into an interface name, then shares WatchDevice with
 * WatchInterface: it finds the device, reads a baseline address and starts the thread. Run then
 * loops: wait for a signal or the time-out, read again, compare with the last address. bus_ is
 * opened before the thread starts and stays in place until Unwatch has joined it; stop_ is how
 * Unwatch ends the loop.
 */
#include "platform/linux/NmIpv4Watcher.h"

#include <pthread.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/Logging.h"
#include "platform/linux/NmBus.h"

namespace {

constexpr const char* kIpv4ManagerIface = "org.freedesktop.NetworkManager";
constexpr const char* kIpv4DeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kIpv4ConfigIface = "org.freedesktop.NetworkManager.IP4Config";
constexpr const char* kIpv4SettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kIpv4SettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kIpv4ProfileIface = "org.freedesktop.NetworkManager.Settings.Connection";
// A missed signal is made up for by this re-read.
constexpr int kIpv4RereadMs = 1000;

// Runs inside WaitUntil with the connection's mutex held, so it only sets the flag: a call on the
// same NmBus from here would wait for that mutex forever. |userdata| must be the atomic flag given
// to AddMatch.
int OnIpv4PropertiesChanged(sd_bus_message* /*m*/, void* userdata, sd_bus_error* /*error*/) {
  static_cast<std::atomic<bool>*>(userdata)->store(true);
  return 0;
}

// The "interface-name" of the profile's "connection" group; "" when none.
std::string InterfaceOfProfile(NmBus& bus, const std::string& profile) {
  // Stays empty when the call fails or the key is absent; WatchDevice then treats the empty name
  // as no device.
  std::string name;
  bus.Call(profile, kIpv4ProfileIface, "GetSettings", nullptr, [&](sd_bus_message* m) {
    return NmForEachGroup(m, [&](const char* group) {
      if (std::strcmp(group, "connection") != 0) return sd_bus_message_skip(m, "a{sv}");
      return NmForEachSetting(m, [&](const char* key) {
        if (std::strcmp(key, "interface-name") != 0) return sd_bus_message_skip(m, "v");
        const char* text = nullptr;
        const int r = sd_bus_message_read(m, "v", "s", &text);
        // The text belongs to the message, so it is copied before the reply goes away.
        if (r >= 0) name = text != nullptr ? text : "";
        return r;
      });
    });
  });
  return name;
}

}  // namespace

std::string NmNetmaskOfPrefix(uint32_t prefix) {
  if (prefix > 32) return {};
  const uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
  return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xFF) + "." +
         std::to_string((mask >> 8) & 0xFF) + "." + std::to_string(mask & 0xFF);
}

NmIpv4Watcher::NmIpv4Watcher(std::string busAddress, int callTimeoutMs)
    : busAddress_(std::move(busAddress)), callTimeoutMs_(callTimeoutMs) {}

// Joins the thread first: it uses this object's members, and destroying a joinable std::thread
// ends the process.
NmIpv4Watcher::~NmIpv4Watcher() { Unwatch(); }

bool NmIpv4Watcher::OpenBus() {
  std::string address = busAddress_;
  if (address.empty()) {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A variable that is set but empty counts as unset.
    address = env != nullptr && *env != 0 ? env : "unix:path=/run/dbus/system_bus_socket";
  }
  bus_ = std::make_unique<NmBus>(address, callTimeoutMs_);
  if (bus_->Open()) return true;
  bus_.reset();
  return false;
}

bool NmIpv4Watcher::Watch(const std::string& serviceId, Callback onChange) {
  // Ends an earlier watch before bus_ is replaced, since its thread still uses the old connection.
  Unwatch();
  if (!OpenBus()) return false;
  std::string profile;
  bus_->Call(kIpv4SettingsPath, kIpv4SettingsIface, "GetConnectionByUuid",
             [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", serviceId.c_str()); },
             [&](sd_bus_message* m) {
               const char* path = nullptr;
               const int r = sd_bus_message_read(m, "o", &path);
               if (r >= 0) profile = path;
               return r;
             });
  const std::string interface = profile.empty() ? std::string() : InterfaceOfProfile(*bus_, profile);
  return WatchDevice(interface, "the service " + serviceId, std::move(onChange));
}

bool NmIpv4Watcher::WatchInterface(const std::string& interfaceName, Callback onChange) {
  Unwatch();
  if (!OpenBus()) return false;
  return WatchDevice(interfaceName, "the interface " + interfaceName, std::move(onChange));
}

bool NmIpv4Watcher::WatchDevice(const std::string& interfaceName, const std::string& what,
                                Callback onChange) {
  std::string device;
  if (!interfaceName.empty()) {
    bus_->Call(NmBus::kManagerPath, kIpv4ManagerIface, "GetDeviceByIpIface",
               [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", interfaceName.c_str()); },
               [&](sd_bus_message* m) {
                 const char* path = nullptr;
                 const int r = sd_bus_message_read(m, "o", &path);
                 if (r >= 0) device = path;
                 return r;
               });
  }
  // "/" is how NetworkManager writes "no object" in a path.
  if (device.empty() || device == "/") {
    LOG(LS_WARNING) << "Ipv4Watcher: no device for " << what;
    bus_.reset();
    return false;
  }
  std::string first, netmask;
  // Read before the thread exists, so this address is the baseline. A change between this read and
  // Run's subscription is still found, as the timed re-read compares with the baseline.
  ReadAddress(device, &first, &netmask);
  // Unwatch left stop_ true; without this reset before the thread starts, Run would leave its loop
  // at once.
  stop_ = false;
  changed_ = false;
  thread_ = std::thread(&NmIpv4Watcher::Run, this, device, first, std::move(onChange));
  return true;
}

void NmIpv4Watcher::Unwatch() {
  // Set before the join, or the join would never return. The callback must not call this, because
  // the watcher's thread would then join itself.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  bus_.reset();
}

void NmIpv4Watcher::ReadAddress(const std::string& device, std::string* address,
                                std::string* netmask) {
  address->clear();
  netmask->clear();
  std::string config;
  // A failed read and a device without a configuration both leave the two strings empty, so Run
  // sees either one as the address being gone.
  if (!bus_->GetString(device, kIpv4DeviceIface, "Ip4Config", true, &config) || config.empty() ||
      config == "/") {
    return;
  }
  bus_->GetProperty(config, kIpv4ConfigIface, "AddressData", "aa{sv}", [&](sd_bus_message* m) {
    int r = sd_bus_message_enter_container(m, 'a', "a{sv}");
    if (r < 0) return r;
    // The first entry only; the rest is left unread.
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) <= 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
      if (std::strcmp(key, "address") == 0) {
        const char* text = nullptr;
        if ((r = sd_bus_message_read(m, "v", "s", &text)) < 0) return r;
        *address = text != nullptr ? text : "";
      } else if (std::strcmp(key, "prefix") == 0) {
        uint32_t prefix = 0;
        if ((r = sd_bus_message_read(m, "v", "u", &prefix)) < 0) return r;
        *netmask = NmNetmaskOfPrefix(prefix);
      } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
        return r;
      }
      // Leaves this key's entry so that the next enter finds the following one; at the end of the
      // dictionary enter gives 0, which ends the loop.
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    return r;
  });
}

void NmIpv4Watcher::Run(std::string device, std::string address, Callback onChange) {
  pthread_setname_np(pthread_self(), "Ipv4Watcher");
  // Matches every object's property changes, so unrelated ones wake the loop too; the address
  // comparison below filters them out.
  sd_bus_slot* slot = bus_->AddMatch("", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                     OnIpv4PropertiesChanged, &changed_);
  while (!stop_) {
    bus_->WaitUntil([this] { return stop_.load() || changed_.load(); }, kIpv4RereadMs);
    if (stop_) break;
    // Cleared before the read, so a change signalled after it wakes the next wait again.
    changed_ = false;
    std::string now, netmask;
    ReadAddress(device, &now, &netmask);
    // Only the address is compared: a change of the netmask alone is not reported.
    if (now == address) continue;
    address = now;
    LOG(LS_INFO) << "Ipv4Watcher: address " << (now.empty() ? "gone" : now);
    if (onChange) onChange(now, netmask);
  }
  // Must come before the thread ends, while Unwatch still keeps bus_ alive for the join.
  bus_->DropMatch(slot);
}

std::unique_ptr<Ipv4Watcher> MakeNmIpv4Watcher(const std::string& busAddress) {
  return std::make_unique<NmIpv4Watcher>(busAddress, 5000);
}

std::unique_ptr<Ipv4Watcher> MakeDefaultIpv4Watcher() { return MakeNmIpv4Watcher(std::string()); }
