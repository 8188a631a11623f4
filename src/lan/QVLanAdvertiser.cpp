/*
 * Lets scanners on the LAN find this host. One thread waits on the query socket and checks two
 * timers: a matching query only marks an answer as due, and the loop then broadcasts one advert
 * for the queries marked so far, or an unsolicited one after a quiet spell. Probes take a separate
 * path, answered on the caller's thread without the socket or the process flag. Init must come
 * before Start, and queries are ignored until SetProcessFlag(true).
 */
#include "lan/QVLanAdvertiser.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/Logging.h"
#include "base/SocketAddress.h"
#include "lan/LanAdvFormat.h"
#include "lan/LanDatagram.h"
#include "lan/QVLanDomain.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"
#include "wire/XMLLanAdvMsgTranslator.h"

namespace {

// Datagrams read in one turn before the timers get a look.
constexpr int kLanAdvertiserReadBudget = 64;

}  // namespace

QVLanAdvertiser::QVLanAdvertiser(QVLanDomain* domain, const QVLanDomainOptions& options,
                                 int receptionPort)
    : m_pDomain(domain), m_Options(options), m_ReceptionPort(receptionPort) {}

QVLanAdvertiser::~QVLanAdvertiser() {
  // The thread polls m_Socket, so it is joined before the descriptor is closed.
  Stop();
  if (m_Socket >= 0) {
    LOG(LS_INFO) << "QVLanAdvertiser shutdown socket!";
    ::shutdown(m_Socket, SHUT_RDWR);
    ::close(m_Socket);
  }
}

bool QVLanAdvertiser::Init() {
  if (m_Socket >= 0) return true;
  m_Socket = LanBindUdp(m_Options.udpAddress, m_Options.queryPort);
  if (m_Socket < 0) {
    LOG(LS_INFO) << (LanIsBindFailure(errno) ? "Init: Failed to bind a lan advertising port!!!"
                         : "Init: Failed to create a lan advertising socket");
    return false;
  }
  LOG(LS_INFO) << "Init: Successfully bind a lan advertising port!!!";
  return true;
}

void QVLanAdvertiser::SetProcessFlag(bool process) {
  m_bProcess = process;
  LOG(LS_INFO) << "advertiser set process flag:" << (process ? "true" : "false");
}

bool QVLanAdvertiser::Start() {
  if (m_Thread.joinable()) return true;
  if (m_Socket < 0) return false;
  // Set before the thread exists; otherwise Run could see false and return at once.
  m_bRunning = true;
  m_Thread = std::thread([this] { Run(); });
  return true;
}

void QVLanAdvertiser::Stop() {
  m_bRunning = false;
  if (m_Thread.joinable()) m_Thread.join();
  m_bProcess = false;
}

// Clears the outputs first, so each early return after that leaves no reply, and changes the
// header only once the XML exists. The login is compared as it stands at the call.
void QVLanAdvertiser::AnswerProbe(QVPacketHeader& header, const uint8_t* body, int length,
                                     uint8_t** reply, int* replyLength) {
  if (reply == nullptr || replyLength == nullptr) return;
  *reply = nullptr;
  *replyLength = 0;
  if (body == nullptr || length <= 0) {
    LOG(LS_WARNING) << "AnswerProbe: a probe without a body is not answered";
    return;
  }
  LanAdv_Message challenge;
  XMLLanAdvMsgTranslator translator;
  if (!translator.Decode(XMLLanAdvMsgTranslator::kLanAdvChallenge, &challenge, body, length)) {
    LOG(LS_WARNING) << "AnswerProbe: a malformed probe is not answered";
    return;
  }
  const QVLanIdentity identity = LanLocalIdentity(m_Options);
  std::string user;
  std::string password;
  m_pDomain->GetLogin(&user, &password);
  if (!LanProbeMatchesLogin(challenge, identity.hostName, user, password)) {
    LOG(LS_INFO) << "AnswerProbe: the probe does not match this host's login";
    return;
  }
  const LanAdv_Message answer =
      LanMakeProbeAnswer(identity, m_pDomain->IsDesktopPasswordEmpty(), m_ReceptionPort);
  void* encoded = nullptr;
  const int encodedLength =
      translator.Encode(XMLLanAdvMsgTranslator::kLanAdvResponse, &answer, &encoded);
  if (encoded == nullptr || encodedLength <= 0) {
    LOG(LS_WARNING) << "AnswerProbe: the answer cannot be written as XML";
    std::free(encoded);
    return;
  }
  *reply = static_cast<uint8_t*>(encoded);
  *replyLength = encodedLength;
  header.Type = PT_PROBE_ANSWER;
  header.Length = static_cast<uint16_t>(encodedLength);
}

void QVLanAdvertiser::Run() {
  // Counts the start as an advert, so the first unsolicited one waits for the gap too.
  m_LastAdvertMs = LanNowMs();
  int64_t sliceEnd = m_LastAdvertMs + m_Options.advertSliceMs;
  while (m_bRunning.load()) {
    const int64_t now = LanNowMs();
    int64_t next = std::min<int64_t>(sliceEnd, now + kPollMs);
    // Wakes in time for a held-back answer. If answerCoalesceMs were 1000 and the last answer went
    // out at 5000, a query at 5200 would be answered at about 6000, together with others that came
    // in between.
    if (m_bAnswerDue) next = std::min(next, m_LastAnswerMs + m_Options.answerCoalesceMs);
    pollfd entry{m_Socket, POLLIN, 0};
    // An overdue time gives a zero timeout; a negative one would make poll wait without end.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(0, next - now)));
    if (ready > 0 && (entry.revents & POLLIN)) Receive();

    const int64_t after = LanNowMs();
    if (m_bAnswerDue &&
        (m_LastAnswerMs < 0 || after - m_LastAnswerMs >= m_Options.answerCoalesceMs)) {
      Advertise(m_bAnswerExtended, "OnAdvertise");
      m_LastAnswerMs = after;
      m_bAnswerDue = false;
      m_bAnswerExtended = false;
    }
    if (after >= sliceEnd) {
      // An answer sent just above has moved m_LastAdvertMs, so it puts off the unsolicited advert
      // as well. This advert does not depend on the process flag.
      if (after - m_LastAdvertMs >= m_Options.advertGapMs) Advertise(true, "AdvertiseSelf");
      sliceEnd = after + m_Options.advertSliceMs;
    }
  }
}

void QVLanAdvertiser::Receive() {
  uint8_t buffer[kReceiveBufferSize];
  const uint16_t expectedKind = LanQueryKind(m_pDomain->GetAdvProtocol());
  std::string localHost;
  for (int i = 0; i < kLanAdvertiserReadBudget; ++i) {
    const ssize_t n = ::recv(m_Socket, buffer, sizeof(buffer), MSG_DONTWAIT);
    // An empty queue ends the turn here, as does a socket error.
    if (n < 0) return;
    const LanAdv_Message query = LanDecodeQuery(buffer, static_cast<size_t>(n));
    // Queries are read and dropped while the flag is off, so old ones are not answered once it
    // goes on.
    if (query.Challenge.Kind != expectedKind || !m_bProcess.load()) continue;
    if (localHost.empty()) localHost = LanLocalIdentity(m_Options).hostName;
    std::string user;
    std::string password;
    m_pDomain->GetLogin(&user, &password);
    if (!LanQueryMatchesLogin(query, localHost, user, password)) continue;
    m_bAnswerDue = true;
    // Stays set until the answer is sent, so one wish for the long form decides it for the whole
    // batch.
    if (query.Challenge.ExtendedWanted & 1) m_bAnswerExtended = true;
  }
}

void QVLanAdvertiser::Advertise(bool extended, const char* caller) {
  const LanAdv_Message advert =
      LanMakeAdvert(m_pDomain->GetAdvProtocol(), LanLocalIdentity(m_Options),
                    m_pDomain->IsDesktopPasswordEmpty(), m_ReceptionPort, extended);
  uint8_t wire[LanAdv_Message::kSize];
  const size_t length = LanEncodeAdvert(advert, wire);
  if (BroadcastOnAllInterfaces(wire, length, m_Options.advertPort, m_Options.networks) < 0) {
    LOG(LS_INFO) << caller << ": Lan Advertiser - Sending Adv error";
  }
  // Set after a failed broadcast too, so the next unsolicited try waits a full gap.
  m_LastAdvertMs = LanNowMs();
}
