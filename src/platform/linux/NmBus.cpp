/*
 * A blocking wrapper around one sd-bus connection to NetworkManager. Open must succeed first;
 * until then bus_ is null and the property, call, match and wait methods fail at once. The typed
 * getters go through GetProperty, and CallPaths through Call, both of which hand the reply to a
 * reader function while mutex_ is held. Signals registered with AddMatch reach their handlers when
 * WaitUntil processes the connection. Because mutex_ is not recursive, readers, appenders and
 * handlers must not call back into the same NmBus.
 */
#include "platform/linux/NmBus.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/Logging.h"

namespace {

// Upper limit of one sleep in WaitUntil, and so of the time it keeps mutex_ from other threads
// while the bus is quiet.
constexpr int kWaitSliceMs = 100;

// Frees an sd-bus error and reply at scope end.
struct CallState {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  ~CallState() {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
};

}  // namespace

NmBus::NmBus(std::string address, int callTimeoutMs)
    : address_(std::move(address)), callTimeoutMs_(callTimeoutMs) {}

NmBus::~NmBus() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

// May be called again: an open connection is kept and gives true, and after a failure the next
// call starts afresh.
bool NmBus::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bus_ != nullptr) return true;
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address_.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  // sd-bus counts in microseconds: 5000 ms becomes 5000000.
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus, static_cast<uint64_t>(callTimeoutMs_) * 1000);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    LOG(LS_WARNING) << "NetworkManager: the system bus at " << address_
                    << " is unreachable: " << talk_base::ErrnoText(-r);
    sd_bus_unref(bus);
    return false;
  }
  // Stored once all the steps have succeeded, so a non-null bus_ means a started connection.
  bus_ = bus;
  return true;
}

// |read| gets the reply positioned at the value and returns a negative errno to make the whole
// call fail. Strings and arrays it obtains point into the reply, which is freed when this method
// returns, so it must copy what it keeps.
bool NmBus::GetProperty(const std::string& path, const char* iface, const char* name,
                        const char* type, const std::function<int(sd_bus_message*)>& read) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bus_ == nullptr) return false;
  CallState call;
  int r = sd_bus_get_property(bus_, kService, path.c_str(), iface, name, &call.error, &call.reply,
                              type);
  if (r >= 0) r = read(call.reply);
  if (r < 0) {
    // The error has a name when the bus or the service answered with an error; a failure found
    // locally leaves just the errno in r.
    LOG(LS_VERBOSE) << "NetworkManager: " << name << " of " << path << " unreadable: "
                    << (call.error.name != nullptr ? call.error.name : talk_base::ErrnoText(-r));
    return false;
  }
  return true;
}

bool NmBus::GetU32(const std::string& path, const char* iface, const char* name,
                   uint32_t* value) {
  return GetProperty(path, iface, name, "u",
                     [&](sd_bus_message* m) { return sd_bus_message_read(m, "u", value); });
}

bool NmBus::GetI64(const std::string& path, const char* iface, const char* name,
                   int64_t* value) {
  return GetProperty(path, iface, name, "x",
                     [&](sd_bus_message* m) { return sd_bus_message_read(m, "x", value); });
}

bool NmBus::GetBool(const std::string& path, const char* iface, const char* name, bool* value) {
  // sd-bus stores a 'b' as an int, so reading straight into the bool would write past it.
  int flag = 0;
  const bool ok = GetProperty(path, iface, name, "b",
                              [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &flag); });
  if (ok) *value = flag != 0;
  return ok;
}

// Object paths and strings are different D-Bus types, and asking for the wrong one fails the read;
// |objectPath| picks "o" or "s" for both the property request and the read.
bool NmBus::GetString(const std::string& path, const char* iface, const char* name,
                      bool objectPath, std::string* value) {
  const char* type = objectPath ? "o" : "s";
  return GetProperty(path, iface, name, type, [&](sd_bus_message* m) {
    const char* text = nullptr;
    const int r = sd_bus_message_read(m, type, &text);
    if (r >= 0) *value = text != nullptr ? text : "";
    return r;
  });
}

// Takes the bytes by length, so the result may contain zero bytes and need not be valid text.
bool NmBus::GetBytes(const std::string& path, const char* iface, const char* name,
                     std::string* value) {
  return GetProperty(path, iface, name, "ay", [&](sd_bus_message* m) {
    const void* data = nullptr;
    size_t size = 0;
    const int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0) value->assign(static_cast<const char*>(data), size);
    return r;
  });
}

bool NmBus::SetBool(const std::string& path, const char* iface, const char* name, bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bus_ == nullptr) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_set_property(bus_, kService, path.c_str(), iface, name, &error, "b",
                                    static_cast<int>(value));
  if (r < 0) {
    LOG(LS_WARNING) << "NetworkManager: setting " << name << " failed: "
                    << (error.name != nullptr ? error.name : talk_base::ErrnoText(-r));
  }
  sd_bus_error_free(&error);
  return r >= 0;
}

// |append| fills in the arguments and |read| takes the results; either may be empty. |error| may
// be null, and is written when the call fails on an open connection, not when the connection was
// never opened.
bool NmBus::Call(const std::string& path, const char* iface, const char* member,
                 const std::function<int(sd_bus_message*)>& append,
                 const std::function<int(sd_bus_message*)>& read, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bus_ == nullptr) return false;
  CallState call;
  sd_bus_message* request = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &request, kService, path.c_str(), iface, member);
  if (r >= 0 && append) r = append(request);
  // A timeout of 0 selects the connection's default, the one set in Open.
  if (r >= 0) r = sd_bus_call(bus_, request, 0, &call.error, &call.reply);
  // Released on success and failure alike; the reply is a message of its own and stays readable.
  sd_bus_message_unref(request);
  if (r >= 0 && read) r = read(call.reply);
  if (r < 0) {
    const std::string why = call.error.name != nullptr ? call.error.name : talk_base::ErrnoText(-r);
    // Arguments are never logged: they may carry a password.
    LOG(LS_INFO) << "NetworkManager: " << member << " on " << path << " failed: " << why;
    if (error != nullptr) *error = why;
    return false;
  }
  return true;
}

bool NmBus::CallPaths(const std::string& path, const char* iface, const char* member,
                      std::vector<std::string>* paths) {
  return Call(path, iface, member, nullptr, [&](sd_bus_message* m) {
    char** strv = nullptr;
    const int r = sd_bus_message_read_strv(m, &strv);
    if (r < 0) return r;
    // Reached after a successful read, so on failure |paths| keeps its old contents; on success it
    // is replaced, not extended.
    paths->clear();
    for (char** item = strv; item != nullptr && *item != nullptr; ++item) {
      paths->emplace_back(*item);
      // sd_bus_message_read_strv hands over both the strings and the array holding them, so each
      // string is freed here and the array after the loop.
      free(*item);
    }
    free(strv);
    return r;
  });
}

// An empty |path| matches signals from any object. The caller owns the returned slot and gives it
// back through DropMatch; |userdata| must stay valid until then. Null means the match was not
// installed.
sd_bus_slot* NmBus::AddMatch(const std::string& path, const char* iface, const char* member,
                             sd_bus_message_handler_t handler, void* userdata) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bus_ == nullptr) return nullptr;
  sd_bus_slot* slot = nullptr;
  // Synchronous: the match is in force when this returns, so no signal of a call
  // made afterwards is missed.
  const int r = sd_bus_match_signal(bus_, &slot, kService, path.empty() ? nullptr : path.c_str(),
                                    iface, member, handler, userdata);
  if (r < 0) {
    LOG(LS_WARNING) << "NetworkManager: cannot watch " << member << ": "
                    << talk_base::ErrnoText(-r);
    return nullptr;
  }
  return slot;
}

void NmBus::DropMatch(sd_bus_slot* slot) {
  if (slot == nullptr) return;
  // Releasing the slot changes the connection's match list, so it needs the lock; a handler, which
  // runs with the lock held, must not call this.
  std::lock_guard<std::mutex> lock(mutex_);
  sd_bus_slot_unref(slot);
}

// Returns true as soon as |done| holds, false at the time limit or when waiting fails. |done| is
// called without the lock, so it may use the getters.
bool NmBus::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (bus_ == nullptr) return false;
      // One sd_bus_process call handles at most one message, so it is repeated until nothing is
      // left and |done| sees the effect of everything received so far.
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
    }
    // Tested before the time limit, so even a timeout of 0 processes what is pending and asks
    // once.
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // With 250 ms left and a quiet bus the sleeps are 100, 100 and 50 ms. Incoming traffic ends a
    // sleep early.
    const uint64_t slice = std::min<uint64_t>(static_cast<uint64_t>(left.count()),
                                              uint64_t{kWaitSliceMs} * 1000);
    std::lock_guard<std::mutex> lock(mutex_);
    if (sd_bus_wait(bus_, slice) < 0) return false;
  }
}

// Walks an a{sv} dictionary and calls |entry| with each key while the message stands at that key's
// variant. |entry| must read or skip the whole variant, because leaving the container fails while
// data in it is unread. A negative result stops the walk and is returned, with the message left in
// the middle of the dictionary.
int NmForEachSetting(sd_bus_message* m, const std::function<int(const char*)>& entry) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Entering gives 1 for another entry, 0 at the end of the array and a negative value on error,
  // so the check after the loop tells the last two apart.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r < 0) return r;
    r = entry(key);
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// The outer level of nested settings, a{sa{sv}}: |group| gets a group's name with the message
// standing at its inner dictionary, which it must consume completely, for instance with
// NmForEachSetting. A dictionary with the groups "connection" and "ipv4" leads to two calls.
int NmForEachGroup(sd_bus_message* m, const std::function<int(const char*)>& group) {
  int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* name = nullptr;
    r = sd_bus_message_read(m, "s", &name);
    if (r < 0) return r;
    r = group(name);
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}
