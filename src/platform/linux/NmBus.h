// One sd-bus connection to the system bus, shared by a NetworkManager client's
// calls: sd-bus is single-threaded, so every use holds the connection's mutex.
// Each method call is bounded by the call time-out; WaitUntil lets signals in for
// a bounded time, releasing the mutex between short slices so other callers are
// not held up by a long wait.
//
// Threading: every call is safe from any thread.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class NmBus {
 public:
  static constexpr const char* kService = "org.freedesktop.NetworkManager";
  static constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";

  NmBus(std::string address, int callTimeoutMs);
  ~NmBus();
  NmBus(const NmBus&) = delete;
  NmBus& operator=(const NmBus&) = delete;

  // Connects once (later calls reuse the connection); false when the bus is
  // unreachable (logged).
  bool Open();

  // Reads one property of NetworkManager's object |path|; |read| takes its value
  // from the reply (positioned at the value). False on any failure; failures are
  // logged at verbose level only (absent properties are expected).
  bool GetProperty(const std::string& path, const char* iface, const char* name,
                   const char* type, const std::function<int(sd_bus_message*)>& read);
  bool GetU32(const std::string& path, const char* iface, const char* name, uint32_t* value);
  bool GetI64(const std::string& path, const char* iface, const char* name, int64_t* value);
  bool GetBool(const std::string& path, const char* iface, const char* name, bool* value);
  // "s" and "o" properties.
  bool GetString(const std::string& path, const char* iface, const char* name, bool objectPath,
                 std::string* value);
  bool GetBytes(const std::string& path, const char* iface, const char* name,
                std::string* value);
  bool SetBool(const std::string& path, const char* iface, const char* name, bool value);

  // Calls |member| with the arguments |append| writes (may be empty) and hands the
  // reply to |read| (may be empty). |error| gets the D-Bus error name on failure.
  bool Call(const std::string& path, const char* iface, const char* member,
            const std::function<int(sd_bus_message*)>& append,
            const std::function<int(sd_bus_message*)>& read, std::string* error = nullptr);
  // An "ao" reply of a call without arguments.
  bool CallPaths(const std::string& path, const char* iface, const char* member,
                 std::vector<std::string>* paths);

  // Subscribes |handler| to a signal of NetworkManager (an empty |path|: from any
  // object, a null |member|: any signal of |iface|); the handler runs inside
  // WaitUntil (under the mutex). The subscription ends with the returned slot
  // (sd_bus_slot_unref, which the caller does under no lock: use DropMatch).
  sd_bus_slot* AddMatch(const std::string& path, const char* iface, const char* member,
                        sd_bus_message_handler_t handler, void* userdata);
  void DropMatch(sd_bus_slot* slot);
  // Dispatches incoming messages and runs |done| between them until it answers
  // true (true) or |timeoutMs| passes (false). The mutex is released every 100 ms.
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  const std::string address_;
  const int callTimeoutMs_;
  std::mutex mutex_;
  sd_bus* bus_ = nullptr;  // guarded by mutex_
};

// Walks the a{sv} at the reader's position, calling |entry| with each key; |entry|
// reads or skips the variant. Negative: the sd-bus error.
int NmForEachSetting(sd_bus_message* m, const std::function<int(const char*)>& entry);
// Walks an a{sa{sv}} (a profile's settings), calling |group| with each group name
// and the reader at the group's a{sv}, which |group| must consume.
int NmForEachGroup(sd_bus_message* m, const std::function<int(const char*)>& group);
