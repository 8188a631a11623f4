// Several receivers of one domain addressed as one (the LAN unicast group): one
// authentication stream and one stream hub reach every member.
//
// Ownership: the caller of QVLiveDomain::CreateGroup owns the group; the group does
// not own its domain. The caller owns the stream of GetPeerAuthChannel; hubs are
// given back with QVStreamHub::Release, which ends in ReleaseStreamHub.
//
// Threading: the caller's thread; SignalDomainState as QVLiveDomain's.
#pragma once

#include "base/Sigslot.h"

class BelongingsRecord;
class QVLiveDomain;
class QVStream;
class QVStreamHub;

class QVLiveDomainGroup {
 public:
  explicit QVLiveDomainGroup(QVLiveDomain* domain);
  virtual ~QVLiveDomainGroup();
  QVLiveDomainGroup(const QVLiveDomainGroup&) = delete;
  QVLiveDomainGroup& operator=(const QVLiveDomainGroup&) = delete;

  virtual bool Init() = 0;
  // Base: the two words (0 unless a group writes them).
  virtual int GetStatus();
  virtual int GetLoginState();
  // The owning domain.
  virtual QVLiveDomain* GetDomain();
  // One stream over the authentication channels of every member, owned by the
  // caller; null when no member could be reached.
  virtual QVStream* GetPeerAuthChannel() = 0;
  // Channels to every member behind one hub; *openedMask gets the bits opened.
  virtual QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) = 0;
  // Host side for a group; nothing calls it. Base: null.
  virtual QVStreamHub* OpenHostChannels();
  // Called by the group's hub when it is released.
  virtual void ReleaseStreamHub(QVStreamHub* hub) = 0;
  // Adds a valid record of the same domain that is not yet a member.
  virtual bool AddMember(const BelongingsRecord& record) = 0;
  virtual bool RemoveMember(const BelongingsRecord& record) = 0;
  // The properties the members share, written into |out|.
  virtual bool GetCommonProperties(BelongingsRecord& out) = 0;
  virtual bool SetCommonProperties(const BelongingsRecord& record) = 0;

  // (domain, QVDomainState)
  sigslot::signal2<QVLiveDomain*, int> SignalDomainState;

 protected:
  QVLiveDomain* m_Domain;
  int m_Status = 0;
  int m_LoginState = 0;
};
