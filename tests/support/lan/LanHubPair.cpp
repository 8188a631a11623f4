/*
 * Builds two hubs that share one channel id and opens channels between them. The constructor
 * prepares the host to accept before it points the requester at the creator's port. Open then asks
 * from the requesting side and polls the host, and StartTransporters builds on Open to run a
 * message transporter over each hub. Teardown goes the other way: transporters first, hubs last.
 */
#include "support/lan/LanHubPair.h"

#include <mutex>

#include "base/SocketAddress.h"
#include "domain/ChannelType.h"
#include "domain/ChannelTypeRules.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanMSGTransporter.h"
#include "lan/QVLanStreamHub.h"
#include "support/kit/KitTime.h"

namespace lantest {

LanHubPair::LanHubPair(int creatorPort, const QVLanDomainOptions& options,
                       QVLiveDomain* requesterDomain, QVLiveDomain* hostDomain)
    : m_ChannelId(static_cast<int>(QVLanChannelCreator::NextChannelId())),
      m_pRequester(std::make_unique<QVLanStreamHub>(requesterDomain, options)),
      m_pHost(std::make_unique<QVLanStreamHub>(hostDomain, options)) {
  {
    std::lock_guard<std::recursive_mutex> lock(*m_pHost->GetSignalLock());
    m_HostRequests = m_pHost->SignalChannelRequest.connect(
        [](unsigned type, bool* accept, QVStream::OperationMode* mode, int kind) {
          // Other kinds leave *accept and *mode as the caller set them.
          if (kind != 1) return;
          *accept = true;
          *mode = ChannelOperationMode(type);
        });
  }
  m_pHost->BindPeer(talk_base::SocketAddress("127.0.0.1", 0), m_ChannelId);
  m_pRequester->SetRequestPeer(talk_base::SocketAddress("127.0.0.1", creatorPort), m_ChannelId);
}

LanHubPair::~LanHubPair() {
  // Both transporters stop before either is deleted, and both are gone before the hubs, since Init
  // gave them raw hub pointers.
  if (m_pRequesterTransporter) m_pRequesterTransporter->Stop();
  if (m_pHostTransporter) m_pHostTransporter->Stop();
  m_pRequesterTransporter.reset();
  m_pHostTransporter.reset();
  {
    std::lock_guard<std::recursive_mutex> lock(*m_pHost->GetSignalLock());
    m_HostRequests.disconnect();
  }
  m_pRequester.reset();
  m_pHost.reset();
}

bool LanHubPair::Open(unsigned type, unsigned hostType) {
  int error = 0;
  if (m_pRequester->RequestConnectedStream(ChannelOperationMode(type), type, hostType, 1,
                                           &error) == nullptr) {
    return false;
  }
  // The requester's success does not show that the host has its stream yet, so the host is polled
  // for it.
  return qvtest::WaitUntil([&] { return m_pHost->GetStream(hostType) != nullptr; });
}

bool LanHubPair::StartTransporters() {
  // A message channel the test opened earlier is reused.
  if (m_pHost->GetStream(CT_MESSAGE_TRANSPORTER) == nullptr &&
      !Open(CT_MESSAGE_TRANSPORTER, CT_MESSAGE_TRANSPORTER)) {
    return false;
  }
  m_pRequesterTransporter = std::make_unique<QVLanMSGTransporter>();
  m_pHostTransporter = std::make_unique<QVLanMSGTransporter>();
  // The requester gets its stream here; the host starts with null and receives its own through
  // SetChannel, after the four streams exist on both sides.
  if (!m_pRequesterTransporter->Init(nullptr, m_pRequester->GetStream(CT_MESSAGE_TRANSPORTER),
                                     m_pRequester.get(), false) ||
      !m_pHostTransporter->Init(nullptr, nullptr, m_pHost.get(), true)) {
    return false;
  }
  for (QVLanMSGTransporter* transporter :
       {m_pRequesterTransporter.get(), m_pHostTransporter.get()}) {
    for (int type : {CT_COMMAND_RECEIVE, CT_COMMAND_SEND, CT_DATA_RECEIVE, CT_DATA_SEND}) {
      transporter->GetOrCreateTransporterStream(type);
    }
  }
  // The && fixes the order: host channel, host start, requester start. A failure skips the rest,
  // and the destructor still stops both transporters.
  return m_pHostTransporter->SetChannel(m_pHost->GetStream(CT_MESSAGE_TRANSPORTER)) &&
         m_pHostTransporter->Start() && m_pRequesterTransporter->Start();
}

}  // namespace lantest
