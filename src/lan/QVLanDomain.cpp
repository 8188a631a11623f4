/*
 * Holds the local network domain's settings, account and per-thread current peers, and makes its
 * tracers, reception, authentication streams and unicast groups. The constructor fills in default
 * ports, then Init overwrites them with configured numbers and subscribes to later changes, which
 * land in the same atomics the getters read. Tracers and the reception are made on first request
 * under m_Mutex and stay until destruction. GetPeerAuthChannel files its target under the calling
 * thread's id before it connects; the requesting channel set-ups look the peer up there, so it has
 * to run first on the same thread.
 */
#include "lan/QVLanDomain.h"

#include <sys/socket.h>

#include <memory>
#include <string>

#include "base/Logging.h"
#include "base/SocketAddress.h"
#include "base/XmlElement.h"
#include "core/QVAsyncSocket.h"
#include "core/QVObj.h"
#include "core/QVSocketManager.h"
#include "lan/LanDomainFactory.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanPeerReception.h"
#include "lan/QVLanPeerTracer.h"
#include "lan/QVLanPeerTracerDirectProbe.h"
#include "lan/QVLanStream.h"
#include "lan/QVLanUnicastGroup.h"

namespace {

// A configuration value that is no number (text, map, nil) keeps |fallback|.
bool LanDomainIsUsable(const QVObj& value, const std::string& key) {
  if (value.IsNumeric()) return true;
  LOG(LS_WARNING) << "QVLanDomain: " << key << " is not a number, the former value stays";
  return false;
}

}  // namespace

QVLanDomain::QVLanDomain() : QVLanDomain(QVLanDomainOptions()) {}

QVLanDomain::QVLanDomain(const QVLanDomainOptions& options)
    : m_Options(options),
      m_VideoPort(QVLanDomainConfiguration::kDefaultVideoPort),
      m_AudioPort(QVLanDomainConfiguration::kDefaultAudioPort),
      m_ReceptionPort(QVLanDomainConfiguration::kDefaultReceptionPort),
      m_bTransporterEnabled(true),
      m_ChannelsTakenByTransporter(QVLanDomainConfiguration::kDefaultChannelsTakenByTransporter) {}

QVLanDomain::~QVLanDomain() {
  // Its scanner reads the login.
  m_pTracer.reset();
  m_pSweepTracer.reset();
  // Cut before the members go: the slot writes this object's atomics, so a notification must not
  // reach it after destruction.
  m_ConfigConnection.disconnect();
  // Hubs and the reception were constructed with a pointer to this domain, so they are deleted
  // here in the body, while its mutexes and maps still exist.
  ReleaseAllHubs();
  m_pReception.reset();
}

QVLanDomainConfiguration* QVLanDomain::Configuration() const {
  // A configuration given in the options takes the place of the process-wide one for reading and
  // for the change signal alike.
  return m_Options.configuration != nullptr ? m_Options.configuration
                                            : QVLanDomainConfiguration::GetInstance();
}

// Each key is checked by itself, so one unusable value leaves its own member unchanged and the
// remaining keys are still read.
bool QVLanDomain::Init() {
  QVLanDomainConfiguration* config = Configuration();
  QVObj value = config->GetProperty(kQVLanConfigReceptionPort);
  if (LanDomainIsUsable(value, kQVLanConfigReceptionPort)) m_ReceptionPort = value.ToInt32();
  value = config->GetProperty(kQVLanConfigVideoPort);
  if (LanDomainIsUsable(value, kQVLanConfigVideoPort)) m_VideoPort = value.ToInt32();
  value = config->GetProperty(kQVLanConfigAudioPort);
  if (LanDomainIsUsable(value, kQVLanConfigAudioPort)) m_AudioPort = value.ToInt32();
  value = config->GetProperty(kQVLanConfigEnablePacketTransporter);
  if (LanDomainIsUsable(value, kQVLanConfigEnablePacketTransporter)) {
    m_bTransporterEnabled = value.ToBool();
  }
  value = config->GetProperty(kQVLanConfigChannelsTakenByTransporter);
  if (LanDomainIsUsable(value, kQVLanConfigChannelsTakenByTransporter)) {
    m_ChannelsTakenByTransporter = value.ToUInt32();
  }
  value = config->GetProperty(kQVLanConfigAdvProtocol);
  if (LanDomainIsUsable(value, kQVLanConfigAdvProtocol)) m_AdvProtocol = value.ToInt32();
  // Only the emptiness is kept, so the password text itself is not stored in the domain.
  m_bDesktopPasswordEmpty = config->GetProperty(kQVLanConfigDesktopPassword).ToString().empty();
  // Dropping the former connection first keeps a repeated Init from leaving two subscriptions,
  // which would run the slot twice per change.
  m_ConfigConnection.disconnect();
  m_ConfigConnection = config->SignalConfigChanged.connect(
      sigc::mem_fun(*this, &QVLanDomain::OnConfigurationChanged));
  return true;
}

// Finds the atomic that belongs to the key and stores the new number there. A key that matches
// none leaves the pointer null and is ignored. A new port is seen by the next reader of the
// atomic; the reception is handed its port once, when GetPeerReception makes it.
void QVLanDomain::OnConfigurationChanged(const std::string& key, QVObj& value) {
  if (key == kQVLanConfigAdvProtocol) {
    if (LanDomainIsUsable(value, key)) m_AdvProtocol = value.ToInt32();
    return;
  }
  if (key == kQVLanConfigDesktopPassword) {
    m_bDesktopPasswordEmpty = value.ToString().empty();
    return;
  }
  std::atomic<int>* port = nullptr;
  if (key == kQVLanConfigReceptionPort) {
    port = &m_ReceptionPort;
  } else if (key == kQVLanConfigVideoPort) {
    port = &m_VideoPort;
  } else if (key == kQVLanConfigAudioPort) {
    port = &m_AudioPort;
  }
  if (port != nullptr && LanDomainIsUsable(value, key)) *port = value.ToInt32();
}

bool QVLanDomain::Login(const std::string& user, const std::string& password) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_UserName = user;
    m_Password = password;
  }
  // Emitted after the lock is released: m_Mutex is not recursive, so a slot that calls GetLogin
  // would otherwise deadlock.
  SignalDomainState(this, kQVDomainLoggingIn);
  SignalDomainState(this, kQVDomainLoggedIn);
  return true;
}

void QVLanDomain::GetLogin(std::string* user, std::string* password) {
  // Both strings are copied under one lock, so a Login on another thread cannot mix an old name
  // with a new password.
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (user != nullptr) *user = m_UserName;
  if (password != nullptr) *password = m_Password;
}


bool QVLanDomain::Logout() {
  // The current peers are left in place; just the account is cleared.
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_UserName.clear();
  m_Password.clear();
  return true;
}

QVPeerTracer* QVLanDomain::GetPeerTracer(int kind) {
  if (kind == kQVTracerDirectProbe) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_pSweepTracer) {
      auto tracer = std::make_unique<QVLanPeerTracerDirectProbe>(this, m_Options);
      // A tracer whose Init fails is discarded and the member stays empty, so the next call tries
      // again. Init runs with m_Mutex held and must not call back into GetLogin or another method
      // that locks it.
      if (!tracer->Init()) return nullptr;
      m_pSweepTracer = std::move(tracer);
    }
    return m_pSweepTracer.get();
  }
  if (kind != kQVTracerBroadcast) return nullptr;
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_pTracer) m_pTracer = std::make_unique<QVLanPeerTracer>(this, m_Options);
  return m_pTracer.get();
}

QVPeerReception* QVLanDomain::GetPeerReception() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Init runs once, under m_Mutex, with the port value of that moment; later calls return the same
  // object.
  if (!m_pReception) {
    m_pReception = std::make_unique<QVLanPeerReception>(this, m_Options);
    m_pReception->Init(m_ReceptionPort.load());
  }
  return m_pReception.get();
}

std::string QVLanDomain::GetName() { return kQVLanDomainName; }

QVStream* QVLanDomain::GetPeerAuthChannel(const BelongingsRecord& target, unsigned ms) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces the thread's former peer before the connect is tried, so a failed connect still
    // changes where this thread's set-ups go.
    m_CurrentPeers[std::this_thread::get_id()] = target;
  }
  return OpenAuthStream(target, ms);
}

QVStream* QVLanDomain::OpenAuthStream(const BelongingsRecord& target, unsigned ms,
                                      talk_base::LoggingSeverity failSeverity) {
  uint32_t ip = 0;
  if (!talk_base::SocketAddress::StringToIP(target.m_Address, &ip) || ip == 0 ||
      target.m_Port <= 0 || target.m_Port > 0xFFFF) {
    LOG_V(failSeverity) << "GetPeerAuthChannel: Connect fail (no IPv4 address and port: \""
                 << target.m_Address << "\", " << target.m_Port << ")";
    return nullptr;
  }
  QVAsyncSocket* socket = DefaultSocketManager()->CreateAsyncSocket(SOCK_STREAM);
  if (socket == nullptr) {
    LOG_V(failSeverity) << "GetPeerAuthChannel: Connect fail (no socket)";
    return nullptr;
  }
  // Owned here until the connect succeeds, so the failure return below deletes the stream.
  std::unique_ptr<QVLanStream> stream(new QVLanStream(socket, m_Options.stream));
  socket->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  const unsigned wait = ms == 0 ? kDefaultAuthConnectMs : ms;
  int error = 0;
  // The wait is split into whole seconds and microseconds: 2500 ms becomes 2 and 500000, and 0 ms
  // becomes the default 10000 ms, so 10 and 0.
  const int result = stream->Connect(talk_base::SocketAddress(ip, target.m_Port), &error,
                                     static_cast<int>(wait / 1000),
                                     static_cast<int>((wait % 1000) * 1000));
  if (result != QVLanStream::kConnected) {
    LOG_V(failSeverity) << "GetPeerAuthChannel: Connect fail (result " << result << ", error " << error
                 << ")";
    return nullptr;
  }
  return stream.release();
}

buzz::XmlElement* QVLanDomain::GetChannelInfo() {
  // Read once, so that the test for 0 and the port put into the element use the same value even if
  // a creator starts or goes meanwhile.
  const int listening = QVLanChannelCreator::CurrentChannelPort();
  const unsigned videoPort = static_cast<unsigned>(listening != 0 ? listening : m_VideoPort.load());
  auto* element = new buzz::XmlElement(buzz::QName("ChannelInfo"));
  element->SetAttr(buzz::QName("VideoPort"), std::to_string(videoPort));
  element->SetAttr(buzz::QName("AudioPort"),
                   std::to_string(static_cast<unsigned>(m_AudioPort.load())));
  return element;
}

QVLiveDomainGroup* QVLanDomain::CreateGroup(const std::string& name) {
  if (name != kQVLanUnicastGroupName) return nullptr;
  return new QVLanUnicastGroup(this, m_Options);
}

bool QVLanDomain::GetCurrentPeer(BelongingsRecord* peer) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_CurrentPeers.find(std::this_thread::get_id());
  if (it == m_CurrentPeers.end()) return false;
  // The record is copied under the lock, so the caller's copy is unaffected by later changes. With
  // a null pointer the call just tells whether the thread has a peer.
  if (peer != nullptr) *peer = it->second;
  return true;
}
