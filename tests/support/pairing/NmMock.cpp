/*
 * Starts a private D-Bus daemon in a temporary folder, connects to it over sd-bus and, when asked,
 * runs python-dbusmock there until it owns NetworkManager's bus name. One deadline covers both the
 * daemon's start and the wait for the name. Later calls go through that one connection: most of
 * them script the mock's objects, methods and properties, and the getters read properties back.
 * Calls that change the mock add a test failure when they fail, while the getters only answer
 * false. Whatever was started belongs to the object, so a start that fails halfway is undone by
 * its destructor.
 */
#include "support/pairing/NmMock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/platform/ServerProcess.h"

// POSIX leaves the declaration of environ to the program; Start copies it for the mock's process.
extern char** environ;

namespace pairingtest {

namespace {

constexpr char kName[] = "org.freedesktop.NetworkManager";
constexpr char kManagerPath[] = "/org/freedesktop/NetworkManager";
constexpr char kMockIface[] = "org.freedesktop.DBus.Mock";
// Only this interpreter is sure to have dbusmock: a PATH python3 may be another.
constexpr char kPython[] = "/usr/bin/python3";

// The time left is cut to whole milliseconds and never negative: 0.9 ms left gives 0, which ends
// the wait in Start just as a passed deadline does.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The bus sends name, old owner and new owner. An empty new owner means the name was given up, so
// only a non-empty one sets the flag that |userdata| points to.
int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  // Any name may change owner (the mock's unique name comes first): only ours counts.
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 && name != nullptr &&
      std::strcmp(name, kName) == 0 && newOwner != nullptr && *newOwner != 0) {
    *static_cast<bool*>(userdata) = true;
  }
  // Zero tells sd-bus that the message was not consumed, so other handlers may still see it.
  return 0;
}

// Reads one "s" reply into |out|.
bool CallForPath(sd_bus* bus, const char* member, std::string* out,
                 const std::function<int(sd_bus_message*)>& append) {
  // Every step below runs only if the ones before it succeeded, so |r| keeps the first error and
  // the cleanup at the end serves all paths. Both messages start as null because the unref calls
  // accept null.
  sd_bus_message* request = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &request, kName, kManagerPath, kMockIface, member);
  if (r >= 0) r = append(request);
  // sd-bus counts in microseconds: 10000 ms becomes 10000000. The multiplication is done in 64
  // bits.
  if (r >= 0) r = sd_bus_call(bus, request, uint64_t{NmMock::kCallTimeoutMs} * 1000, &error, &reply);
  const char* path = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "s", &path);
  // The string read points into the reply, so it is copied before the reply is released. On
  // failure |out| keeps its old value, which is empty for the callers here.
  if (r >= 0) *out = path;
  if (r < 0) {
    ADD_FAILURE() << member << " failed: " << (error.message != nullptr ? error.message : "")
                  << " (" << -r << ")";
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(request);
  return r >= 0;
}

}  // namespace

// The programs are checked before anything is created, so a missing one leaves nothing to undo.
// From the moment |mock| exists, each early return destroys it and with it whatever has been
// started so far.
std::unique_ptr<NmMock> NmMock::Start(std::string* why, bool withNetworkManager) {
  const std::string daemon = qvtest::FindServerProgram("dbus-daemon");
  if (daemon.empty()) {
    *why = "dbus-daemon is not installed (apt-get install dbus-daemon)";
    return nullptr;
  }
  // The import is tried with the same interpreter that later runs the mock; a non-zero exit status
  // means that the module cannot be loaded. The bus alone needs no Python, so the check is left
  // out then.
  if (withNetworkManager &&
      std::system((std::string(kPython) + " -c 'import dbusmock' >/dev/null 2>&1").c_str()) != 0) {
    *why = "python3-dbusmock is not installed (apt-get install python3-dbusmock)";
    return nullptr;
  }
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/qv-nm.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp failed";
    return nullptr;
  }
  std::unique_ptr<NmMock> mock(new NmMock());
  // Stored at once, so that the destructor removes the folder even if the daemon does not start.
  mock->folder_ = pattern;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  std::string address;
  mock->busPid_ = qvtest::StartDbusDaemon(
      daemon, {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + mock->folder_ + "/bus"},
      deadline, &address);
  if (mock->busPid_ < 0) {
    *why = "dbus-daemon gave no address within the bound";
    return nullptr;
  }
  mock->address_ = address;
  if (!mock->Connect(why)) return nullptr;
  // Without the mock no process answers the scripting calls; only the address and the bare bus are
  // of use.
  if (!withNetworkManager) return mock;

  bool owned = false;
  sd_bus_slot* slot = nullptr;
  // The match is in place before the mock is spawned, so a name taken right after its start is not
  // missed. The slot holds a pointer to the local |owned| and must therefore be released before
  // this function returns.
  sd_bus_match_signal(mock->bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, &owned);
  std::vector<std::string> env;
  // Inherited bus addresses are dropped and not just followed by new ones: with two entries of the
  // same name, a lookup commonly finds the first, and the mock would join the machine's real bus.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0) continue;
    if (text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
    env.push_back(text);
  }
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  // The --system option makes dbusmock use the system bus, which the environment built above
  // points at the private daemon.
  mock->mockPid_ = qvtest::SpawnServerProcess(
      {kPython, "-m", "dbusmock", "--system", "--template", "networkmanager"}, &env, -1);
  // NameOwnerChanged wakes the wait; NameHasOwner covers an owner that came first.
  while (!owned && RemainingMs(deadline) > 0 && mock->mockPid_ > 0 &&
         ::waitpid(mock->mockPid_, nullptr, WNOHANG) == 0) {
    int has = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Asked anew on each turn. The blocking call can also queue signals that arrive while it waits
    // for its reply, which is why the queue is drained before the next wait.
    if (sd_bus_call_method(mock->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           kName) >= 0 &&
        sd_bus_message_read(reply, "b", &has) >= 0 && has) {
      owned = true;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    // sd_bus_process handles one step at a time and answers above 0 while there may be more.
    // Waiting with messages still queued would delay a signal that is already here.
    while (!owned && sd_bus_process(mock->bus_, nullptr) > 0) {
    }
    // A short slice bounds each turn, so a mock that dies is noticed.
    if (!owned) sd_bus_wait(mock->bus_, 100 * 1000);
    while (!owned && sd_bus_process(mock->bus_, nullptr) > 0) {
    }
  }
  // Released on success and on failure alike: later signals on this connection would otherwise
  // write to |owned| after it is gone.
  sd_bus_slot_unref(slot);
  if (!owned) {
    *why = "dbusmock did not own " + std::string(kName) + " within the bound";
    return nullptr;
  }
  return mock;
}

// Address, client mode and timeout have to be set before sd_bus_start. A connection left half made
// stays in bus_, where the destructor releases it.
bool NmMock::Connect(std::string* why) {
  int r = sd_bus_new(&bus_);
  if (r >= 0) r = sd_bus_set_address(bus_, address_.c_str());
  // A bus client introduces itself to the daemon with Hello and gets a unique name; without this
  // the connection would be treated as a direct link to one peer.
  if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
  // This default bounds the calls that pass no timeout of their own, such as sd_bus_call_method
  // and the property reads below.
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus_, uint64_t{kCallTimeoutMs} * 1000);
  if (r >= 0) r = sd_bus_start(bus_);
  if (r < 0) *why = "cannot connect to the private bus";
  return r >= 0;
}

// The order is the reverse of the start: the connection closes first, then the mock stops while
// its bus is still up, then the daemon, and last the folder with the socket goes. The guards skip
// whatever a failed Start never reached.
NmMock::~NmMock() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  if (mockPid_ > 0) qvtest::StopServerProcess(mockPid_, kStopTimeoutMs);
  if (busPid_ > 0) qvtest::StopServerProcess(busPid_, kStopTimeoutMs);
  // The overload with an error code reports a failed removal there and does not throw out of the
  // destructor.
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

// The lambda runs before CallForPath returns, so its references to the arguments stay valid. The
// state is converted because the signature's "i" takes a signed 32-bit value.
std::string NmMock::AddWiFiDevice(const std::string& name, const std::string& iface,
                                  uint32_t state) {
  std::string path;
  CallForPath(bus_, "AddWiFiDevice", &path, [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "ssi", name.c_str(), iface.c_str(),
                                 static_cast<int32_t>(state));
  });
  return path;
}

// Nine type letters match nine values in order. The fifth and seventh are fixed here and the
// others come from the caller; "y" takes the strength as one byte.
std::string NmMock::AddAccessPoint(const std::string& device, const std::string& name,
                                   const std::string& ssid, const std::string& bssid,
                                   uint32_t frequency, uint8_t strength, uint32_t security) {
  std::string path;
  CallForPath(bus_, "AddAccessPoint", &path, [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "ssssuuuyu", device.c_str(), name.c_str(), ssid.c_str(),
                                 bssid.c_str(), uint32_t{2}, frequency, uint32_t{54000},
                                 strength, security);
  });
  return path;
}

std::string NmMock::AddWiFiConnection(const std::string& device, const std::string& name,
                                      const std::string& ssid) {
  std::string path;
  CallForPath(bus_, "AddWiFiConnection", &path, [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "ssss", device.c_str(), name.c_str(), ssid.c_str(), "");
  });
  return path;
}

// The call goes to the object at |path| itself, so that object must already exist in the mock. The
// five strings are passed on unchanged, and true means that the mock accepted them.
bool NmMock::AddMethod(const std::string& path, const std::string& iface,
                       const std::string& member, const std::string& in, const std::string& out,
                       const std::string& code) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, kName, path.c_str(), kMockIface, "AddMethod", &error,
                                   nullptr, "sssss", iface.c_str(), member.c_str(), in.c_str(),
                                   out.c_str(), code.c_str());
  if (r < 0) ADD_FAILURE() << "AddMethod " << member << ": " << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  return r >= 0;
}

// This uses NetworkManager's own Settings interface, as a real client would. In the argument list
// each count precedes its entries: one or two groups, then 4 entries for "connection", each a key,
// a type and a value. Changing an entry means changing its count too. The two calls differ only in
// the "ipv4" group; a metric of 0 still includes it.
std::string NmMock::AddProfile(const std::string& id, const std::string& uuid,
                              const std::string& iface, int64_t metric) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string path;
  int r = metric < 0
              ? sd_bus_call_method(bus_, kName, "/org/freedesktop/NetworkManager/Settings",
                                   "org.freedesktop.NetworkManager.Settings", "AddConnection",
                                   &error, &reply, "a{sa{sv}}", 1, "connection", 4, "id", "s",
                                   id.c_str(), "uuid", "s", uuid.c_str(), "type", "s",
                                   "802-3-ethernet", "interface-name", "s", iface.c_str())
              : sd_bus_call_method(bus_, kName, "/org/freedesktop/NetworkManager/Settings",
                                   "org.freedesktop.NetworkManager.Settings", "AddConnection",
                                   &error, &reply, "a{sa{sv}}", 2, "connection", 4, "id", "s",
                                   id.c_str(), "uuid", "s", uuid.c_str(), "type", "s",
                                   "802-3-ethernet", "interface-name", "s", iface.c_str(), "ipv4",
                                   2, "method", "s", "auto", "route-metric", "x", metric);
  const char* out = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "o", &out);
  if (r >= 0) path = out;
  if (r < 0) ADD_FAILURE() << "AddConnection: " << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return path;
}

// Unlike AddMethod, this asks the manager object and names the new path as an argument. The counts
// read: 1 property, whose array has 1 dictionary of 2 entries; the closing 0 is an empty list of
// methods.
bool NmMock::AddIp4Config(const std::string& path, const std::string& address, uint32_t prefix) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(
      bus_, kName, kManagerPath, kMockIface, "AddObject", &error, nullptr, "ssa{sv}a(ssss)",
      path.c_str(), "org.freedesktop.NetworkManager.IP4Config", 1, "AddressData", "aa{sv}", 1, 2,
      "address", "s", address.c_str(), "prefix", "u", prefix, 0);
  if (r < 0) ADD_FAILURE() << "AddObject: " << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  return r >= 0;
}

// The variant is typed "o", so the value must be a valid object path; sd-bus refuses to build the
// message otherwise.
bool NmMock::SetObjectPathProperty(const std::string& path, const std::string& iface,
                                   const std::string& name, const std::string& value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, kName, kManagerPath, kMockIface, "SetProperty", &error,
                                   nullptr, "sssv", path.c_str(), iface.c_str(), name.c_str(), "o",
                                   value.c_str());
  if (r < 0) ADD_FAILURE() << "SetProperty: " << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  return r >= 0;
}

// Sent to the object that gets the property, whereas SetObjectPathProperty goes through the
// manager and passes the path along.
bool NmMock::AddObjectPathProperty(const std::string& path, const std::string& iface,
                                   const std::string& name, const std::string& value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, kName, path.c_str(), kMockIface, "AddProperty", &error,
                                   nullptr, "ssv", iface.c_str(), name.c_str(), "o", value.c_str());
  if (r < 0) ADD_FAILURE() << "AddProperty " << name << ": " << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  return r >= 0;
}

// The "x" type reads a 64-bit argument, which |value| already is; a plain int would not match it.
bool NmMock::AddPropertyI64(const std::string& path, const std::string& iface,
                            const std::string& name, int64_t value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus_, kName, path.c_str(), kMockIface, "AddProperty", &error,
                                   nullptr, "ssv", iface.c_str(), name.c_str(), "x", value);
  if (r < 0) ADD_FAILURE() << "AddProperty " << name << ": " << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  return r >= 0;
}

// The read fails if the property is missing or is not of type "u".
bool NmMock::GetU32(const std::string& path, const char* iface, const char* name,
                    uint32_t* value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_get_property_trivial(bus_, kName, path.c_str(), iface, name, &error, 'u',
                                            value);
  sd_bus_error_free(&error);
  return r >= 0;
}

// sd-bus stores a "b" as a whole int, so it is read into one and then reduced; writing straight
// into a bool would overrun it. On failure |value| stays as it was.
bool NmMock::GetBool(const std::string& path, const char* iface, const char* name, bool* value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int flag = 0;
  const int r = sd_bus_get_property_trivial(bus_, kName, path.c_str(), iface, name, &error, 'b',
                                            &flag);
  sd_bus_error_free(&error);
  if (r >= 0) *value = flag != 0;
  return r >= 0;
}

}  // namespace pairingtest
