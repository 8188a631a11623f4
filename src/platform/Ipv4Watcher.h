// Watches the IPv4 address of one network service's interface and reports each
// change (address and netmask texts, both possibly empty when the address went).
//
// Threading: Watch and Unwatch from one thread (the main thread). The callback
// runs on the watcher's own thread; the caller posts what it needs to its thread.
// After Unwatch (or the destructor) returns, no callback runs or will run.
#pragma once

#include <functional>
#include <memory>
#include <string>

class Ipv4Watcher {
 public:
  using Callback = std::function<void(const std::string& address, const std::string& netmask)>;
  virtual ~Ipv4Watcher() = default;
  // Starts watching the service |serviceId| (NetworkServiceInfo::id), ending any
  // earlier watch. False (logged) when the watch cannot be set up.
  virtual bool Watch(const std::string& serviceId, Callback onChange) = 0;
  // The same for the interface |interfaceName| ("wlan0") itself.
  virtual bool WatchInterface(const std::string& interfaceName, Callback onChange) = 0;
  // Ends the watch; nothing when none runs. Waits for a callback in progress.
  virtual void Unwatch() = 0;
};

// Watches nothing: Watch answers false.
std::unique_ptr<Ipv4Watcher> MakeNullIpv4Watcher();
// This platform's (Linux: NetworkManager on the system bus).
std::unique_ptr<Ipv4Watcher> MakeDefaultIpv4Watcher();
