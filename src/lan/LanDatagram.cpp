/*
 * Wraps the UDP socket calls that discovery needs. Receivers get a bound, non-blocking socket to
 * keep and close themselves, while each sending call makes a broadcast-capable socket, uses it and
 * closes it before returning, so sends share no state. Addresses and ports are held in host order
 * and swapped only when a sockaddr is filled.
 */
#include "lan/LanDatagram.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "base/BasicNetworkManager.h"
#include "base/Logging.h"
#include "base/Network.h"

namespace {

int LanUdpSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Without SO_BROADCAST the kernel refuses a send to a broadcast address.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  return fd;
}

int LanSendTo(int fd, const uint8_t* data, size_t length, uint32_t ip, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ip);
  to.sin_port = htons(static_cast<uint16_t>(port));
  return static_cast<int>(::sendto(fd, data, length, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
}

}  // namespace

int LanBindUdp(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  uint32_t ip = 0;
  if (!talk_base::SocketAddress::StringToIP(address, &ip)) ip = 0;
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(ip);
  bound.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0) {
    // close may change errno, which the caller still needs in order to tell a failed bind from a
    // failed socket.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool LanIsBindFailure(int error) {
  return error == EADDRINUSE || error == EACCES || error == EADDRNOTAVAIL;
}

// Only differences between two readings mean something; changes to the wall clock do not move
// them.
int64_t LanNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int BroadcastOnAllInterfaces(const uint8_t* data, size_t length, int port,
                             talk_base::BasicNetworkManager* networks) {
  const int fd = LanUdpSocket();
  if (fd < 0) {
    LOG(LS_ERROR) << "Create broadcast socket failed!!!";
    return -1;
  }
  talk_base::BasicNetworkManager host;
  std::vector<talk_base::Network> list;
  if (!(networks != nullptr ? networks : &host)->GetNetworks(&list)) {
    ::close(fd);
    return -1;
  }
  int result = 0;
  for (const talk_base::Network& network : list) {
    // The prefix test also drops other names starting with those two letters. A zero netmask would
    // make the broadcast address all ones.
    if (network.name.rfind("lo", 0) == 0 || network.ip == 0 || network.netmask == 0) continue;
    // The host bits become ones: 0x0A010203 with netmask 0xFFFF0000 gives 0x0A01FFFF.
    const uint32_t broadcast = network.ip | ~network.netmask;
    for (int i = 0; i < 3; ++i) {
      result = LanSendTo(fd, data, length, broadcast, port);
      if (result < 0) {
        // One network failing leaves the others their datagrams.
        LOG(LS_WARNING) << "BroadcastOnAllInterfaces: sending on " << network.name
                        << " failed, errno " << errno;
        // Ends the repeats for this network only; a later network's send then overwrites result.
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

int SendDatagram(const uint8_t* data, size_t length, const talk_base::SocketAddress& destination,
                 FILE* file) {
  const int fd = LanUdpSocket();
  if (fd < 0) return -1;
  // Written and flushed before the send, so the file also holds datagrams whose send fails.
  if (file != nullptr) {
    std::fwrite(data, 1, length, file);
    std::fflush(file);
  }
  const int result = LanSendTo(fd, data, length, destination.ip(), destination.port());
  ::close(fd);
  return result;
}
