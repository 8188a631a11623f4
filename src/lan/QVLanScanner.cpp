#include "lan/QVLanScanner.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "base/Logging.h"
#include "lan/LanAdvFormat.h"
#include "lan/LanDatagram.h"
#include "lan/QVLanDomain.h"

namespace {

// The longest single wait, so Stop is prompt.
constexpr int kLanScannerPollMs = 100;
// Adverts read in one turn before the query timer gets a look.
constexpr int kLanScannerReadBudget = 64;

}  // namespace

QVLanScanner::QVLanScanner(QVLanDomain* domain, const QVLanDomainOptions& options, int intervalMs)
    : m_pDomain(domain), m_Options(options), m_IntervalMs(std::max(intervalMs, 1)) {}

QVLanScanner::~QVLanScanner() {
  Stop();
  if (m_Socket >= 0) ::close(m_Socket);
}

bool QVLanScanner::Init() {
  if (m_Socket >= 0) return true;
  m_Socket = LanBindUdp(m_Options.udpAddress, m_Options.advertPort);
  if (m_Socket < 0) {
    LOG(LS_INFO) << (LanIsBindFailure(errno) ? "Init: Failed to bind a lan scanner socket"
                         : "Init: Failed to create a lan scanner socket");
    return false;
  }
  LOG(LS_INFO) << "Init: Create lan scanner successfully";
  return true;
}

bool QVLanScanner::Start() {
  if (m_Thread.joinable()) return true;
  if (m_Socket < 0) return false;
  m_bRunning = true;
  m_Thread = std::thread([this] { Run(); });
  return true;
}

void QVLanScanner::Stop() {
  m_bRunning = false;
  if (m_Thread.joinable()) m_Thread.join();
}

void QVLanScanner::Run() {
  const int32_t advProtocol = m_pDomain->GetAdvProtocol();
  const bool acceptEveryKind = (advProtocol & 0x10000) != 0;
  const uint16_t expectedKind = LanAdvertKind(advProtocol);
  std::string user;
  std::string password;
  m_pDomain->GetLogin(&user, &password);
  uint8_t query[kLanQuerySize];
  LanEncodeQuery(LanMakeQuery(advProtocol, LanLocalIdentity(m_Options), user, password), query);

  int64_t nextQuery = 0;
  while (m_bRunning.load()) {
    int64_t now = LanNowMs();
    if (now >= nextQuery) {
      if (BroadcastOnAllInterfaces(query, sizeof(query), m_Options.queryPort, m_Options.networks) <
          0) {
        LOG(LS_INFO) << "Run: Lan Advertiser - Sending Adv error";
        std::printf("Lan Advertiser - Sending Adv error\n");
      }
      nextQuery = now + m_IntervalMs;
    }
    pollfd entry{m_Socket, POLLIN, 0};
    const int wait = static_cast<int>(std::clamp<int64_t>(nextQuery - now, 0, kLanScannerPollMs));
    if (::poll(&entry, 1, wait) > 0 && (entry.revents & POLLIN)) {
      Receive(acceptEveryKind, expectedKind);
    }
  }
}

void QVLanScanner::Receive(bool acceptEveryKind, uint16_t expectedKind) {
  uint8_t buffer[1024];
  for (int i = 0; i < kLanScannerReadBudget; ++i) {
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t n = ::recvfrom(m_Socket, buffer, sizeof(buffer), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return;
    LanAdv_Message advert = LanDecodeAdvert(buffer, static_cast<size_t>(n));
    if (advert.Response.Kind != expectedKind && !acceptEveryKind) continue;
    if (m_Callback) {
      m_Callback(talk_base::SocketAddress(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)),
                 advert);
    }
  }
}
