/*
 * Answers questions about an interface address from its stored flags and formats it for display,
 * without querying the system.
 */
#include "base/Network.h"

#include <net/if.h>

#include "base/SocketAddress.h"

namespace talk_base {

bool Network::IsUp() const { return (flags & IFF_UP) != 0; }

bool Network::IsLoopback() const { return (flags & IFF_LOOPBACK) != 0; }

std::string Network::ToString() const {
  return name + " " + SocketAddress::IPToString(ip) + "/" + SocketAddress::IPToString(netmask);
}

}  // namespace talk_base
