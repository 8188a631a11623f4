// An IPv4 address and port, or a host name and port still to be resolved.
// The IP is kept in host byte order (a.b.c.d is a<<24 | b<<16 | c<<8 | d).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace talk_base {

class SocketAddress {
 public:
  // The nil address: no host, IP 0, port 0.
  SocketAddress() = default;
  // |host| is a dotted IPv4 address or a host name to resolve later.
  SocketAddress(const std::string& host, int port);
  SocketAddress(uint32_t ip, int port);

  void Clear();

  // No host name, IP and port all 0.
  bool IsNil() const;
  // An IP that is not 0 and a port that is not 0.
  bool IsComplete() const;
  // A host name whose IP is not known yet.
  bool IsUnresolved() const { return ip_ == 0 && !hostname_.empty(); }

  // Sets the IP and clears the host name.
  void SetIP(uint32_t ip);
  // A dotted IPv4 address sets the IP (and clears the host name); any other text is
  // kept as a host name with IP 0. Returns false (address unchanged) for an empty or
  // malformed text (characters other than letters, digits, '.', '-', '_').
  bool SetIP(const std::string& host);
  // Sets the IP found by a resolver and keeps the host name.
  void SetResolvedIP(uint32_t ip) { ip_ = ip; }
  // Ports outside 0-65535 are stored as 0.
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  uint32_t ip() const { return ip_; }
  uint16_t port() const { return port_; }

  // The host name when there is one, else the dotted IP.
  std::string IPAsString() const;
  std::string PortAsString() const;
  // "host:port", e.g. "192.168.1.10:6618".
  std::string ToString() const;
  // Parses "host:port" with a dotted IPv4 address or a host name and a decimal port
  // 0-65535. Returns false, leaving the address unchanged, on malformed text.
  bool FromString(const std::string& str);

  // INADDR_ANY without a host name.
  bool IsAnyIP() const { return ip_ == 0 && hostname_.empty(); }
  // 127.0.0.0/8, or the unresolved host name "localhost".
  bool IsLoopbackIP() const;
  // 10/8, 172.16/12, 192.168/16 and loopback.
  bool IsPrivateIP() const;

  // Equal IPs (and, when both IPs are 0, equal host names).
  bool EqualIPs(const SocketAddress& addr) const;
  bool EqualPorts(const SocketAddress& addr) const { return port_ == addr.port_; }
  bool operator==(const SocketAddress& addr) const { return EqualIPs(addr) && EqualPorts(addr); }
  bool operator!=(const SocketAddress& addr) const { return !(*this == addr); }
  // By IP, then host name (when both IPs are 0), then port.
  bool operator<(const SocketAddress& addr) const;
  size_t Hash() const;

  void ToSockAddr(sockaddr_in* saddr) const;
  // Only AF_INET addresses are taken; the host name is cleared.
  bool FromSockAddr(const sockaddr_in& saddr);

  static std::string IPToString(uint32_t ip);
  // Parses a strict dotted quad (four decimal parts 0-255); false otherwise.
  static bool StringToIP(const std::string& str, uint32_t* ip);

 private:
  std::string hostname_;
  uint32_t ip_ = 0;
  uint16_t port_ = 0;
};

}  // namespace talk_base
