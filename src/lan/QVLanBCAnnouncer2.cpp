/*
 * Answers small UDP questions with a fixed-size datagram that describes the current stream,
 * working on one thread of its own. Init has to succeed before Start launches that thread, and
 * Stop joins it before the destructor closes the socket it polls. A datagram goes from OnReadEvent
 * to OnAnnounce, then through the network check and the rate limits, before the parameter source
 * is asked and the answer sent. The owner's and the announcer's threads share two atomic flags and
 * the mutex-guarded source; the network list and answer records belong to the announcer's thread.
 */
#include "lan/QVLanBCAnnouncer2.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/BasicNetworkManager.h"
#include "base/Logging.h"
#include "base/SocketAddress.h"
#include "lan/LanDatagram.h"

namespace {

// Datagrams read in one turn before the running flag gets a look.
constexpr int kAnnouncerReadBudget = 64;

// One bit for each reason, so a single word can remember which ones were logged.
enum AnnouncerRefusal : unsigned {
  kRefusedOutsideNetworks = 1u << 0,
  kRefusedSenderInterval = 1u << 1,
  kRefusedOverallRate = 1u << 2,
};

// Shifting makes the result independent of the host's byte order: 1920 (0x780) is stored as 80 07
// 00 00.
void PutLittleEndian32(uint8_t* at, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(bits);
  at[1] = static_cast<uint8_t>(bits >> 8);
  at[2] = static_cast<uint8_t>(bits >> 16);
  at[3] = static_cast<uint8_t>(bits >> 24);
}

}  // namespace

QVLanBCAnnouncer2::QVLanBCAnnouncer2() : QVLanBCAnnouncer2(QVStreamAnnouncerSettings::Get()) {}

QVLanBCAnnouncer2::QVLanBCAnnouncer2(const QVStreamAnnouncerSettings& settings)
    : m_Settings(settings) {}

QVLanBCAnnouncer2::~QVLanBCAnnouncer2() {
  Stop();
  if (m_Socket >= 0) {
    LOG(LS_INFO) << "test shutdown socket!";
    ::shutdown(m_Socket, SHUT_RDWR);
    ::close(m_Socket);
  }
}

bool QVLanBCAnnouncer2::Init(int port) {
  if (m_Socket >= 0) return true;
  // A positive port in the settings wins over the caller's.
  const int listenPort = m_Settings.listenPort > 0 ? m_Settings.listenPort : port;
  m_Socket = LanBindUdp(m_Settings.bindAddress, listenPort);
  if (m_Socket < 0) {
    LOG(LS_INFO) << (LanIsBindFailure(errno) ? "Init: Failed to bind a lan advertising port!!!"
                                             : "Init: Failed to create a lan advertising socket");
    return false;
  }
  // Binding to port 0 lets the system choose, so the real port is read back.
  sockaddr_in bound{};
  socklen_t size = sizeof(bound);
  if (::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
    m_Port = ntohs(bound.sin_port);
  }
  return true;
}

void QVLanBCAnnouncer2::SetParameterSource(ParameterSource source) {
  std::lock_guard<std::mutex> lock(m_SourceMutex);
  m_Source = std::move(source);
}

void QVLanBCAnnouncer2::Start() {
  // Assigning to a joinable std::thread would terminate the process.
  if (m_Thread.joinable()) return;
  if (m_Socket < 0) {
    LOG(LS_INFO) << "QVLanBCAnnouncer2::Start: not initialised, nothing to answer on";
    return;
  }
  // Set before the thread exists; otherwise Run could see false and end at once.
  m_bRunning = true;
  m_Thread = std::thread([this] { Run(); });
}

void QVLanBCAnnouncer2::Stop() {
  m_bRunning = false;
  // The wait lasts at most about one poll plus whatever answer is under way. The socket stays
  // bound, so Start may follow.
  if (m_Thread.joinable()) m_Thread.join();
  // After a restart, questions are dropped until SetEnabled(true) is called again.
  m_bEnabled = false;
}

void QVLanBCAnnouncer2::MakeAnswer(const std::optional<QVStreamParameters>& parameters,
                                   uint8_t (&answer)[kAnswerSize]) {
  // Clears the whole buffer, so no stack contents travel in the unused bytes.
  std::memset(answer, 0, sizeof(answer));
  std::memcpy(answer, "YYY", 3);
  if (!parameters) return;
  PutLittleEndian32(answer + 3, parameters->width);
  PutLittleEndian32(answer + 7, parameters->height);
  PutLittleEndian32(answer + 11, parameters->bitsPerSample);
  PutLittleEndian32(answer + 15, parameters->channels);
  PutLittleEndian32(answer + 19, parameters->samplesPerSec);
}

void QVLanBCAnnouncer2::Run() {
  // Linux keeps 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), "QVLanBCAnnounce");
  m_ThreadChecker.Attach();
  while (m_bRunning.load()) {
    pollfd entry{m_Socket, POLLIN, 0};
    if (::poll(&entry, 1, kPollMs) > 0 && (entry.revents & POLLIN)) OnReadEvent();
  }
}

void QVLanBCAnnouncer2::OnReadEvent() {
  QV_DCHECK_RUN_ON(&m_ThreadChecker);
  uint8_t buffer[kReceiveBufferSize];
  // Datagrams beyond the budget stay queued, and the next poll reports them at once.
  for (int i = 0; i < kAnnouncerReadBudget && m_bRunning.load(); ++i) {
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t n = ::recvfrom(m_Socket, buffer, sizeof(buffer), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
    // An empty queue ends the turn here, as MSG_DONTWAIT turns it into an error.
    if (n < 0) return;
    // While disabled the socket stays bound and questions are read and dropped.
    if (!m_bEnabled.load() || from.sin_family != AF_INET) continue;
    OnAnnounce(buffer, static_cast<size_t>(n), ntohl(from.sin_addr.s_addr));
  }
}

void QVLanBCAnnouncer2::OnAnnounce(const uint8_t* data, size_t length, uint32_t senderIp) {
  QV_DCHECK_RUN_ON(&m_ThreadChecker);
  if (length < kQuestionSize || std::memcmp(data, kQuestion, kQuestionSize) != 0) return;
  const int64_t now = LanNowMs();
  // Checked before WithinLimits, which records an answer: an outsider must not use up the
  // allowance of listed senders.
  if (!IsOnListedNetwork(senderIp, now)) {
    LogRefusal(kRefusedOutsideNetworks, "a sender outside the listed networks");
    return;
  }
  if (!WithinLimits(senderIp, now)) return;

  ParameterSource source;
  {
    // The source is copied under the lock and called without it, so it may itself call
    // SetParameterSource. A source just replaced can still be called once more.
    std::lock_guard<std::mutex> lock(m_SourceMutex);
    source = m_Source;
  }
  uint8_t answer[kAnswerSize];
  MakeAnswer(source ? source() : std::nullopt, answer);
  const talk_base::SocketAddress reply(senderIp, m_Settings.replyPort);
  if (SendDatagram(answer, sizeof(answer), reply, nullptr) < 0) {
    LOG(LS_INFO) << "OnAnnounce: Lan BC Announcer - Sending Announce error";
  }
}

bool QVLanBCAnnouncer2::IsOnListedNetwork(uint32_t ip, int64_t now) {
  // -1 means the list was never read.
  if (m_NetworksReadMs < 0 || now - m_NetworksReadMs >= kNetworkListMs) {
    talk_base::BasicNetworkManager host;
    m_Networks.clear();
    (m_Settings.networks != nullptr ? m_Settings.networks : &host)->GetNetworks(&m_Networks);
    m_NetworksReadMs = now;
  }
  return std::any_of(m_Networks.begin(), m_Networks.end(),
                     [ip](const talk_base::Network& network) {
                       // A zero mask would match every address, so such a network admits nobody.
                       return network.netmask != 0 && network.Contains(ip);
                     });
}

bool QVLanBCAnnouncer2::WithinLimits(uint32_t ip, int64_t now) {
  // Forget what no longer limits, so the records stay as few as the answers.
  while (!m_RecentAnswers.empty() && now - m_RecentAnswers.front() >= 1000) {
    m_RecentAnswers.pop_front();
  }
  for (auto it = m_LastAnswerTo.begin(); it != m_LastAnswerTo.end();) {
    // With an interval of 500 ms and an answer at 10000, a question at 10499 is refused and one at
    // 10500 finds the record gone.
    it = now - it->second >= m_Settings.perSenderIntervalMs ? m_LastAnswerTo.erase(it) : ++it;
  }
  if (m_LastAnswerTo.count(ip) != 0) {
    LogRefusal(kRefusedSenderInterval, "a sender asking again within its interval");
    return false;
  }
  // A limit of zero or less refuses every question.
  if (static_cast<int>(m_RecentAnswers.size()) >= m_Settings.maxAnswersPerSecond) {
    LogRefusal(kRefusedOverallRate, "questions beyond the answers allowed per second");
    return false;
  }
  // The allowance is spent before sending, so a failed send counts too.
  m_RecentAnswers.push_back(now);
  if (m_Settings.perSenderIntervalMs > 0) m_LastAnswerTo[ip] = now;
  return true;
}

void QVLanBCAnnouncer2::LogRefusal(int reason, const char* text) {
  const unsigned bit = static_cast<unsigned>(reason);
  // The bits are never cleared, so "once" spans Stop and Start.
  if ((m_LoggedRefusals & bit) != 0) return;
  m_LoggedRefusals |= bit;
  LOG(LS_INFO) << "QVLanBCAnnouncer2: not answering " << text << " (logged once)";
}
