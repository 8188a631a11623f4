// Lists the IPv4 addresses of the host's network interfaces (getifaddrs). It only
// reads the system's tables: no traffic.
//
// Threading: every call is safe from any thread.
#pragma once

#include <vector>

#include "base/Network.h"

namespace talk_base {

class BasicNetworkManager {
 public:
  BasicNetworkManager() = default;
  virtual ~BasicNetworkManager() = default;

  // Every IPv4 address of every interface, up or down, loopback included, in the
  // system's order. False (and |networks| empty) when the list cannot be read.
  static bool GetInterfaces(std::vector<Network>* networks);

  // The addresses that can reach other hosts: interfaces that are up, not loopback.
  virtual bool GetNetworks(std::vector<Network>* networks);
};

}  // namespace talk_base
