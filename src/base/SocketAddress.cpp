/*
 * Holds an IPv4 endpoint as a host-order address, a port and a host name, and converts it to and
 * from text and sockaddr_in. The setters keep name and address apart: a numeric address clears the
 * name, and a name sets the address to 0. Comparison, order and hash rely on this and look at the
 * name only when the address is 0.
 */
#include "base/SocketAddress.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <functional>

namespace talk_base {
namespace {

// Host names longer than a DNS name can be are not host names.
constexpr size_t kMaxHostNameLength = 253;

// Letters, digits, '.', '-' and '_', with at least one character that is not a
// digit or a dot: "1.2.3" and "1.2.3.256" are malformed addresses, not host names.
bool IsHostNameText(const std::string& s) {
  if (s.empty() || s.size() > kMaxHostNameLength) return false;
  bool numeric = true;
  for (char c : s) {
    const bool digit_or_dot = (c >= '0' && c <= '9') || c == '.';
    const bool ok = digit_or_dot || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                    c == '_';
    if (!ok) return false;
    if (!digit_or_dot) numeric = false;
  }
  return !numeric;
}

bool ParsePort(const std::string& s, uint16_t* port) {
  // Five digits are enough for 65535 and keep the sum far from overflow. Leading zeros pass, so
  // "00080" is port 80.
  if (s.empty() || s.size() > 5) return false;
  uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

SocketAddress::SocketAddress(const std::string& host, int port) {
  SetIP(host);
  SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip, int port) {
  SetIP(ip);
  SetPort(port);
}

void SocketAddress::Clear() {
  hostname_.clear();
  ip_ = 0;
  port_ = 0;
}

bool SocketAddress::IsNil() const { return hostname_.empty() && ip_ == 0 && port_ == 0; }

bool SocketAddress::IsComplete() const { return ip_ != 0 && port_ != 0; }

void SocketAddress::SetIP(uint32_t ip) {
  hostname_.clear();
  ip_ = ip;
}

bool SocketAddress::SetIP(const std::string& host) {
  uint32_t ip = 0;
  if (StringToIP(host, &ip)) {
    SetIP(ip);
    return true;
  }
  // Text that is neither an address nor a host name leaves the object as it was.
  if (!IsHostNameText(host)) return false;
  hostname_ = host;
  ip_ = 0;
  return true;
}

void SocketAddress::SetPort(int port) {
  // A port out of range becomes 0 instead of wrapping: 70000 would otherwise turn into 4464.
  port_ = (port >= 0 && port <= 65535) ? static_cast<uint16_t>(port) : 0;
}

std::string SocketAddress::IPAsString() const {
  if (!hostname_.empty()) return hostname_;
  return IPToString(ip_);
}

std::string SocketAddress::PortAsString() const { return std::to_string(port_); }

std::string SocketAddress::ToString() const { return IPAsString() + ":" + PortAsString(); }

bool SocketAddress::FromString(const std::string& str) {
  const size_t colon = str.rfind(':');
  if (colon == std::string::npos) return false;
  uint16_t port = 0;
  if (!ParsePort(str.substr(colon + 1), &port)) return false;
  // Parsed into a temporary, so that a bad host leaves this object untouched.
  SocketAddress parsed;
  if (!parsed.SetIP(str.substr(0, colon))) return false;
  parsed.port_ = port;
  *this = parsed;
  return true;
}

bool SocketAddress::IsLoopbackIP() const {
  // No lookup is made: of the unresolved names only "localhost" counts, in either case.
  if (ip_ == 0) return strcasecmp(hostname_.c_str(), "localhost") == 0;
  return (ip_ >> 24) == 127;
}

bool SocketAddress::IsPrivateIP() const {
  return (ip_ >> 24) == 127 || (ip_ >> 24) == 10 || (ip_ >> 20) == ((172 << 4) | 1) ||
         (ip_ >> 16) == ((192 << 8) | 168);
}

bool SocketAddress::EqualIPs(const SocketAddress& addr) const {
  // Ports are ignored. Two unresolved addresses both hold 0, so their names decide, with case
  // significant.
  return ip_ == addr.ip_ && (ip_ != 0 || hostname_ == addr.hostname_);
}

bool SocketAddress::operator<(const SocketAddress& addr) const {
  if (ip_ != addr.ip_) return ip_ < addr.ip_;
  if (ip_ == 0 && hostname_ != addr.hostname_) return hostname_ < addr.hostname_;
  return port_ < addr.port_;
}

size_t SocketAddress::Hash() const {
  size_t h = std::hash<uint32_t>()(ip_) ^ (static_cast<size_t>(port_) << 16);
  // Mixes in the name under the same condition as EqualIPs, so endpoints equal there and with the
  // same port hash alike.
  if (ip_ == 0) h ^= std::hash<std::string>()(hostname_);
  return h;
}

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const {
  std::memset(saddr, 0, sizeof(*saddr));
  saddr->sin_family = AF_INET;
  saddr->sin_port = htons(port_);
  saddr->sin_addr.s_addr = htonl(ip_);
}

bool SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  if (saddr.sin_family != AF_INET) return false;
  SetIP(ntohl(saddr.sin_addr.s_addr));
  port_ = ntohs(saddr.sin_port);
  return true;
}

std::string SocketAddress::IPToString(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
         std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
}

bool SocketAddress::StringToIP(const std::string& str, uint32_t* ip) {
  uint32_t result = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    uint32_t value = 0;
    while (i < str.size() && str[i] >= '0' && str[i] <= '9') {
      // The limit on digits also keeps the value from overflowing. Leading zeros are read as
      // decimal, so "010" is 10.
      if (++digits > 3) return false;
      value = value * 10 + static_cast<uint32_t>(str[i] - '0');
      ++i;
    }
    if (digits == 0 || value > 255) return false;
    result = (result << 8) | value;
    ++parts;
    if (parts < 4) {
      if (i >= str.size() || str[i] != '.') return false;
      ++i;
    }
  }
  // No dot is skipped after the fourth octet, so "1.2.3.4." stops short of the end and is refused.
  // The output is written only once the whole text has passed.
  if (i != str.size()) return false;
  *ip = result;
  return true;
}

}  // namespace talk_base
