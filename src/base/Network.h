// One IPv4 address of a network interface, as the system lists it.
#pragma once

#include <cstdint>
#include <string>

namespace talk_base {

struct Network {
  // True when the interface is up (IFF_UP).
  bool IsUp() const;
  bool IsLoopback() const;
  // Whether |ip| lies in this network (same bits under the netmask).
  bool Contains(uint32_t ip) const { return (ip & netmask) == (this->ip & netmask); }
  // e.g. "eth0 192.168.1.10/255.255.255.0".
  std::string ToString() const;

  std::string name;
  // Host byte order, as SocketAddress keeps them; broadcast is 0 when the interface
  // has none.
  uint32_t ip = 0;
  uint32_t netmask = 0;
  uint32_t broadcast = 0;
  // IFF_* flags of the interface.
  unsigned int flags = 0;
};

}  // namespace talk_base
