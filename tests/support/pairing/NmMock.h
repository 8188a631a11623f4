// A NetworkManager of the test's own: a private dbus-daemon (--session, on a
// socket in a temporary folder) and python3-dbusmock's networkmanager template on
// it, which the backend under test takes as its system bus (address()). Scripted
// through dbusmock's own interface (AddWiFiDevice, AddAccessPoint, AddMethod).
// The destructor stops both processes by their PIDs and removes the folder.
//
// Start answers null with the reason when a program is missing or does not come
// up within kStartTimeoutMs: tests skip (CI installs both).
//
// Threading: one test thread.
#pragma once

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pairingtest {

class NmMock {
 public:
  static constexpr int kStartTimeoutMs = 20000;
  static constexpr int kStopTimeoutMs = 5000;
  static constexpr int kCallTimeoutMs = 10000;

  // |withNetworkManager| false: the bus alone (no one owns NetworkManager's name).
  static std::unique_ptr<NmMock> Start(std::string* why, bool withNetworkManager = true);
  ~NmMock();
  NmMock(const NmMock&) = delete;
  NmMock& operator=(const NmMock&) = delete;

  const std::string& address() const { return address_; }

  // dbusmock's template calls; each answers the new object path ("" on failure,
  // with a test failure added).
  std::string AddWiFiDevice(const std::string& name, const std::string& iface, uint32_t state);
  std::string AddAccessPoint(const std::string& device, const std::string& name,
                             const std::string& ssid, const std::string& bssid,
                             uint32_t frequency, uint8_t strength, uint32_t security);
  std::string AddWiFiConnection(const std::string& device, const std::string& name,
                                const std::string& ssid);
  // Replaces (or adds) |member| of |iface| on |path| with Python |code| (dbusmock's
  // AddMethod: args, self, objects, dbus and dbusmock in scope; ret answers).
  bool AddMethod(const std::string& path, const std::string& iface, const std::string& member,
                 const std::string& in, const std::string& out, const std::string& code);
  // A saved profile (Settings.AddConnection) of type 802-3-ethernet with |id|,
  // |uuid| and |iface| as its interface-name; its object path.
  // With |metric| >= 0 the profile has an ipv4 group with that route-metric.
  std::string AddProfile(const std::string& id, const std::string& uuid, const std::string& iface,
                         int64_t metric = -1);
  // An IP4Config object at |path| whose AddressData holds |address|/|prefix|.
  bool AddIp4Config(const std::string& path, const std::string& address, uint32_t prefix);
  // The template's SetProperty with an object-path value (PropertiesChanged follows).
  bool SetObjectPathProperty(const std::string& path, const std::string& iface,
                             const std::string& name, const std::string& value);
  // dbusmock's AddProperty with an "o" value.
  bool AddObjectPathProperty(const std::string& path, const std::string& iface,
                             const std::string& name, const std::string& value);
  // dbusmock's AddProperty with an "x" value.
  bool AddPropertyI64(const std::string& path, const std::string& iface, const std::string& name,
                      int64_t value);
  // A property as the process sees it now (dbusmock's Get).
  bool GetU32(const std::string& path, const char* iface, const char* name, uint32_t* value);
  bool GetBool(const std::string& path, const char* iface, const char* name, bool* value);

 private:
  NmMock() = default;
  bool Connect(std::string* why);

  std::string folder_;
  std::string address_;
  pid_t busPid_ = -1;
  pid_t mockPid_ = -1;
  sd_bus* bus_ = nullptr;
};

}  // namespace pairingtest
