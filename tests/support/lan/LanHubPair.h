// Both hubs of one LAN connection in one process: a requesting hub and a host hub
// over the current channel creator (a ScopedLanChannelCreator of the test). The
// host hub is bound to a freshly drawn channel id admitting 127.0.0.1 and accepts
// every new channel (kind 1) in the operation mode its type's rules give; the
// requesting hub asks the creator's port under that id. Optionally a message
// transporter runs on each (active on the requesting side, passive on the host).
//
// Threading: build, use and destroy on the test's thread.
#pragma once

#include <memory>

#include "base/Sigslot.h"
#include "lan/QVLanDomainOptions.h"

class QVLanMSGTransporter;
class QVLanStreamHub;
class QVLiveDomain;

namespace lantest {

class LanHubPair {
 public:
  // |creatorPort|: where the current creator listens. The domains (may be null)
  // own the hubs in name only: the pair deletes them.
  LanHubPair(int creatorPort, const QVLanDomainOptions& options,
             QVLiveDomain* requesterDomain = nullptr, QVLiveDomain* hostDomain = nullptr);
  // Stops the transporters, then deletes both hubs.
  ~LanHubPair();
  LanHubPair(const LanHubPair&) = delete;
  LanHubPair& operator=(const LanHubPair&) = delete;

  // Opens a channel of |type| from the requesting side, named |hostType| on the
  // host (the twin of a command or data type), and waits until the host holds it.
  bool Open(unsigned type, unsigned hostType);
  // Opens 0x4000 when needed and starts an active transporter on the requesting
  // hub and a passive one on the host hub, each with its streams 0x8, 0x10, 0x20
  // and 0x40.
  bool StartTransporters();

  QVLanStreamHub* requester() const { return m_pRequester.get(); }
  QVLanStreamHub* host() const { return m_pHost.get(); }
  QVLanMSGTransporter* requesterTransporter() const { return m_pRequesterTransporter.get(); }
  QVLanMSGTransporter* hostTransporter() const { return m_pHostTransporter.get(); }
  int channelId() const { return m_ChannelId; }

 private:
  int m_ChannelId = 0;
  std::unique_ptr<QVLanStreamHub> m_pRequester;
  std::unique_ptr<QVLanStreamHub> m_pHost;
  std::unique_ptr<QVLanMSGTransporter> m_pRequesterTransporter;
  std::unique_ptr<QVLanMSGTransporter> m_pHostTransporter;
  sigc::connection m_HostRequests;
};

}  // namespace lantest
