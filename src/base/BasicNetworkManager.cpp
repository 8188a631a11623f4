/*
 * Copies the IPv4 entries of getifaddrs into Network records, addresses in host byte order.
 * GetInterfaces takes them all, and GetNetworks filters that result down to interfaces that are up
 * and not loopback.
 */
#include "base/BasicNetworkManager.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/Logging.h"

namespace talk_base {
namespace {

uint32_t IPv4Of(const sockaddr* sa) {
  // A missing or non-IPv4 address, such as an absent netmask, reads as 0.
  if (!sa || sa->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
}

}  // namespace

bool BasicNetworkManager::GetInterfaces(std::vector<Network>* networks) {
  networks->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    LOG_ERRNO(LS_ERROR) << "GetInterfaces: getifaddrs";
    return false;
  }
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !ifa->ifa_name) continue;
    Network network;
    network.name = ifa->ifa_name;
    network.ip = IPv4Of(ifa->ifa_addr);
    network.netmask = IPv4Of(ifa->ifa_netmask);
    network.flags = ifa->ifa_flags;
    // This field shares storage with a point-to-point peer's address; the flag tells that it holds
    // a broadcast address.
    if (ifa->ifa_flags & IFF_BROADCAST) network.broadcast = IPv4Of(ifa->ifa_broadaddr);
    networks->push_back(network);
  }
  freeifaddrs(list);
  return true;
}

bool BasicNetworkManager::GetNetworks(std::vector<Network>* networks) {
  std::vector<Network> all;
  networks->clear();
  if (!GetInterfaces(&all)) return false;
  for (const Network& network : all) {
    if (network.IsUp() && !network.IsLoopback()) networks->push_back(network);
  }
  return true;
}

}  // namespace talk_base
