// The system's network services as the Wi-Fi bridge sets them up: one service per
// configured network profile (its name), bound to one interface, and an order of
// the services (first = preferred). Changes happen between Begin and End; Commit
// stores and applies them.
//
// Threading: one caller at a time (the main thread); every call blocks for at most
// kNetworkServiceCallTimeoutMs per request to the system.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Bound of one request to the system's network configuration.
constexpr int kNetworkServiceCallTimeoutMs = 5000;

enum class NetworkServiceOutcome {
  kOk,
  kPermissionDenied,  // the system refused the change to this user
  kFailed,            // any other failure (logged by the implementation)
};

struct NetworkInterfaceInfo {
  std::string name;         // kernel name, e.g. "wlx001a2b3c4d5e"
  std::string displayName;  // what the user reads, e.g. "802.11ac WLAN Adapter"
};

struct NetworkServiceInfo {
  std::string id;    // stable id of the service
  std::string name;  // the service's own name
  NetworkInterfaceInfo interface;
};

class NetworkServiceConfig {
 public:
  virtual ~NetworkServiceConfig() = default;

  // The network interfaces present, in the system's order.
  virtual std::vector<NetworkInterfaceInfo> Interfaces() = 0;
  // The services, in service order (first = preferred); empty when none or the
  // system does not answer.
  virtual std::vector<NetworkServiceInfo> Services() = 0;

  // Starts a change: kPermissionDenied when this user may not change the
  // configuration, kFailed when it cannot be locked.
  virtual NetworkServiceOutcome Begin() = 0;
  // Creates an enabled service named |serviceName| on |interface| whose IPv4 route
  // overrides the others (the IPv4 method of the interface kept).
  virtual NetworkServiceOutcome AddService(const std::string& serviceName,
                                           const NetworkInterfaceInfo& interface) = 0;
  // Stores the order of the services, by id, first = preferred. Only services whose
  // place changes need be touched.
  virtual NetworkServiceOutcome SetServiceOrder(const std::vector<std::string>& ids) = 0;
  // Stores and applies the changes made since Begin.
  virtual NetworkServiceOutcome Commit() = 0;
  // Ends the change begun by Begin (kOk also when nothing was begun).
  virtual NetworkServiceOutcome End() = 0;
};

// No network configuration: no interfaces, no services, Begin answers kFailed.
std::unique_ptr<NetworkServiceConfig> MakeNullNetworkServiceConfig();
// This platform's (Linux: NetworkManager on the system bus).
std::unique_ptr<NetworkServiceConfig> MakeDefaultNetworkServiceConfig();
