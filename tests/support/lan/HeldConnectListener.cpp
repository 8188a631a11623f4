/*
 * Keeps a loopback port whose accept queue is full and counts the sockets stuck connecting to it.
 * The constructor binds, listens, reads back the port and then fills the queue with a socket of
 * its own; a failure at any step returns early, and the descriptors still at -1 show how far it
 * got. Counting shares only the address and port with that setup: HeldConnects turns them into a
 * predicate for SynSentConnects, which scans the kernel's table, and WaitForHeldConnects repeats
 * the scan.
 */
#include "support/lan/HeldConnectListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace lantest {

namespace {

// The TCP table's state number of SYN-SENT (include/net/tcp_states.h).
constexpr unsigned kTcpSynSent = 2;

}  // namespace

HeldConnectListener::HeldConnectListener(const std::string& address) : m_Address(address) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) return;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  socklen_t size = sizeof(at);
  // The zeroed port in |at| lets the kernel choose one; getsockname writes it back into |at|,
  // which the filler's connect reuses as its target.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || ::listen(listener, 0) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    ::close(listener);
    return;
  }
  m_Listener = listener;
  m_Port = ntohs(at.sin_port);
  // The one connection a backlog of 0 queues; it is never accepted, so the queue
  // stays full. On loopback the handshake is done when connect returns.
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler < 0) return;
  if (::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
    ::close(filler);
    return;
  }
  m_Filler = filler;
}

HeldConnectListener::~HeldConnectListener() {
  if (m_Filler >= 0) ::close(m_Filler);
  if (m_Listener >= 0) ::close(m_Listener);
}

int SynSentConnects(const std::function<bool(uint32_t address, uint16_t port)>& to) {
  std::ifstream table("/proc/self/net/tcp");
  if (!table) return -1;
  std::string line;
  std::getline(table, line);  // the heading
  int held = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    // An address is printed as its 32-bit word in memory order, then ":" and the
    // port, in hex.
    const size_t colon = remote.find(':');
    if (colon == std::string::npos || std::strtoul(state.c_str(), nullptr, 16) != kTcpSynSent) continue;
    const auto address = static_cast<uint32_t>(std::strtoul(remote.substr(0, colon).c_str(), nullptr, 16));
    const auto port = static_cast<uint16_t>(std::strtoul(remote.c_str() + colon + 1, nullptr, 16));
    if (to(address, port)) ++held;
  }
  return held;
}

int HeldConnectListener::HeldConnects() const {
  if (m_Listener < 0) return 0;
  in_addr ip{};
  if (::inet_pton(AF_INET, m_Address.c_str(), &ip) != 1) return -1;
  return SynSentConnects([&](uint32_t address, uint16_t port) { return address == ip.s_addr && port == m_Port; });
}

bool HeldConnectListener::WaitForHeldConnects(int count, int ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The table is read before the deadline is checked, so an |ms| of 0 still gets one look. A
    // count of -1 never meets a |count| of 0 or more, so an unreadable table runs to the deadline.
    if (HeldConnects() >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lantest
