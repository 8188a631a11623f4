// Ipv4Watcher over NetworkManager: the service id is a profile's uuid; its
// "interface-name" (or WatchInterface's name) names the device
// (GetDeviceByIpIface), whose Ip4Config's first
// "AddressData" entry is the address (the prefix as a dotted netmask). A thread of
// its own, on a connection of its own, re-reads the address whenever
// NetworkManager reports a property change and at least every second, and calls
// the callback when it differs from the last one seen (the address at Watch is
// the first seen, not reported).
//
// Threading: Watch and Unwatch from one thread; the callback runs on the
// watcher's thread ("Ipv4Watcher"). Unwatch returns within about 100 ms plus a
// callback in progress plus one bounded read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/Ipv4Watcher.h"

class NmBus;

// "255.255.255.0" for 24; "" for a prefix above 32.
std::string NmNetmaskOfPrefix(uint32_t prefix);

class NmIpv4Watcher : public Ipv4Watcher {
 public:
  // |busAddress| empty: DBUS_SYSTEM_BUS_ADDRESS, else the default system bus.
  NmIpv4Watcher(std::string busAddress, int callTimeoutMs);
  ~NmIpv4Watcher() override;

  bool Watch(const std::string& serviceId, Callback onChange) override;
  bool WatchInterface(const std::string& interfaceName, Callback onChange) override;
  void Unwatch() override;

 private:
  // Opens the watcher's connection; false (logged) when it cannot.
  bool OpenBus();
  // Starts the thread on |interfaceName|'s device; false (connection dropped)
  // when there is none. |what| names the watch in the log.
  bool WatchDevice(const std::string& interfaceName, const std::string& what, Callback onChange);
  void Run(std::string device, std::string address, Callback onChange);
  // The device's first IPv4 address and its netmask; both empty when none.
  void ReadAddress(const std::string& device, std::string* address, std::string* netmask);

  const std::string busAddress_;
  const int callTimeoutMs_;
  std::unique_ptr<NmBus> bus_;  // made by Watch; used by the watcher's thread while it runs
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> changed_{false};
};

std::unique_ptr<Ipv4Watcher> MakeNmIpv4Watcher(const std::string& busAddress);
