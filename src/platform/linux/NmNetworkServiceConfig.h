// NetworkServiceConfig over NetworkManager: a service is a saved profile (id =
// its uuid, name = its "id", bound to its "interface-name"); an interface is a
// device, shown by its USB parent's "product" text (udev's ID_MODEL has "_" for
// blanks, so the sysfs attribute is read), else by its name. The service order
// is ipv4.route-metric ascending (a profile without one takes NetworkManager's
// default for its type); SetServiceOrder rewrites only the metrics of the
// profiles that are out of place, preferring those named after their interface
// (the adapter's service this system made) over the user's own profiles. NetworkManager stores each change as it is
// made, so Commit and End have nothing left to do. Settings are never logged.
//
// Threading: one caller at a time; each request is bounded by the call time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/NetworkServiceConfig.h"

class NmBus;

// The USB parent's "product" of the network interface |name|; "" when none.
std::string UsbProductOfInterface(const std::string& name);

class NmNetworkServiceConfig : public NetworkServiceConfig {
 public:
  using DisplayNameOf = std::function<std::string(const std::string& interfaceName)>;

  // |busAddress| empty: DBUS_SYSTEM_BUS_ADDRESS, else the default system bus.
  // |displayNameOf| (tests) replaces the USB product lookup.
  NmNetworkServiceConfig(std::string busAddress, DisplayNameOf displayNameOf = nullptr);
  ~NmNetworkServiceConfig() override;

  std::vector<NetworkInterfaceInfo> Interfaces() override;
  std::vector<NetworkServiceInfo> Services() override;
  NetworkServiceOutcome Begin() override;
  NetworkServiceOutcome AddService(const std::string& serviceName,
                                   const NetworkInterfaceInfo& interface) override;
  NetworkServiceOutcome SetServiceOrder(const std::vector<std::string>& ids) override;
  NetworkServiceOutcome Commit() override;
  NetworkServiceOutcome End() override;

  // A profile as read: its object path and route metric (default applied).
  struct Profile {
    std::string path;
    NetworkServiceInfo info;
    int64_t metric = 0;
  };

 private:
  std::vector<Profile> Profiles();
  NetworkInterfaceInfo InterfaceInfo(const std::string& name);
  bool SetMetric(const std::string& path, int64_t metric);

  const std::unique_ptr<NmBus> bus_;
  const DisplayNameOf displayNameOf_;
};

// The metrics that put |current| (metrics in the wanted order) in strictly
// ascending order, rewriting few and |movable| ones first: the ascending run with
// the most fixed entries (then the most movable ones) stays; each other entry gets
// a value between its neighbours, or one above the previous when no gap is left
// (the entries after it then follow). A service that keeps its value is untouched.
std::vector<int64_t> NmOrderMetrics(const std::vector<int64_t>& current,
                                    const std::vector<bool>& movable);

std::unique_ptr<NetworkServiceConfig> MakeNmNetworkServiceConfig(const std::string& busAddress);
