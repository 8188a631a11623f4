// A transport over which receivers are found and reached (the LAN domain, the
// Jingle domain). The player creates domains by facility name, logs in to them and
// reaches receivers only through this interface: tracers find receivers, the
// reception takes receivers that connect here, an authentication channel and a
// stream hub carry the traffic of one connection.
//
// Ownership: the domain owns its tracers and its reception; the caller owns the
// streams of GetPeerAuthChannel and the groups of CreateGroup; hubs are given back
// with QVStreamHub::Release, which ends in ReleaseStreamHub.
//
// Threading: SignalDomainState is emitted on the thread that calls Login (LAN) or on
// the domain's own log-in thread (Jingle); the receiver hands it over to its own
// thread. The other calls run on the caller's thread; GetPeerAuthChannel and the
// channel set-ups block it for their time-outs.
#pragma once

#include <functional>
#include <string>

#include "base/Sigslot.h"

namespace buzz {
class XmlElement;
}

class BelongingsRecord;
class QVLiveDomainGroup;
class QVPeerReception;
class QVPeerTracer;
class QVStream;
class QVStreamHub;

// Log-in states carried by SignalDomainState.
enum QVDomainState : int {
  kQVDomainLoggedOut = 0,
  kQVDomainLoggedIn = 1,
  kQVDomainLoggingIn = 2,
  kQVDomainLoggingOut = 3,
  kQVDomainLoginFailed = 4,
  kQVDomainTimedOut = 5,
};

// Kinds of GetPeerTracer.
enum QVPeerTracerKind : int {
  // Reports receivers as they appear (the LAN broadcast scan, the Jingle presence).
  kQVTracerBroadcast = 0,
  // Sweeps for receivers by direct probes (LAN only).
  kQVTracerDirectProbe = 1,
};

class QVLiveDomain {
 public:
  QVLiveDomain();
  virtual ~QVLiveDomain();
  QVLiveDomain(const QVLiveDomain&) = delete;
  QVLiveDomain& operator=(const QVLiveDomain&) = delete;

  // Prepares the domain; a domain that answers false is deleted by the player.
  virtual bool Init() = 0;
  virtual bool Login(const std::string& user, const std::string& password) = 0;
  // Base: true.
  virtual bool Logout();
  // Base: the status word and the log-in-state word (both 0 unless a domain
  // writes them).
  virtual int GetStatus();
  virtual int GetLoginState();
  // One tracer per kind (QVPeerTracerKind), owned by the domain; null for a kind the
  // domain does not have or whose tracer failed its Init.
  virtual QVPeerTracer* GetPeerTracer(int kind) = 0;
  // The domain's listener, made on first use and owned by the domain; null when it
  // cannot be made.
  virtual QVPeerReception* GetPeerReception() = 0;
  // The facility name the domain was made under ("LiveDomain_Lan", ...).
  virtual std::string GetName() = 0;
  // A new stream connected to |target|'s authentication endpoint, owned by the
  // caller; null when the peer cannot be reached within |ms| (0: the domain's
  // default). The domain remembers |target| as its current peer.
  virtual QVStream* GetPeerAuthChannel(const BelongingsRecord& target, unsigned ms) = 0;
  // Connecting side, short form: opens the channels of every ChannelType bit of
  // |channelMask| to the current peer; *openedMask gets the bits opened (0 on
  // failure); null when nothing could be opened.
  virtual QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) = 0;
  // Host side, older form.
  virtual QVStreamHub* OpenHostChannels(unsigned channelMask) = 0;
  // Connecting side, long form: towards the peer's channel |port| under the host's
  // |channelId|. *error (may be null) is set to 0 first; on failure the half-made
  // hub is destroyed, *openedMask is 0, *error keeps a code already written or gets
  // the failing channel's code or -1, and the result is null.
  virtual QVStreamHub* SetupChannels(int port, unsigned channelMask, unsigned* openedMask,
                                     unsigned channelId, int* error) = 0;
  // Host side: a hub that accepts the channels the peer opens under |channelId|
  // (drawn with NextSerial), returned once the requested channels are there.
  virtual QVStreamHub* OpenHostChannels(unsigned channelMask, unsigned* openedMask,
                                        unsigned channelId) = 0;
  // As the host side above; |lastAccepted| (may be empty) runs at most once, on
  // the thread that takes the peer's channels and while this call lasts, when the
  // last channel the set-up expects has been accepted and before the peer is told
  // so: from then on the set-up waits for nothing the peer still has to send.
  // Base: the host side above; |lastAccepted| never runs.
  virtual QVStreamHub* OpenHostChannelsTelling(unsigned channelMask, unsigned* openedMask,
                                               unsigned channelId,
                                               const std::function<void()>& lastAccepted);
  // Stops and destroys a hub that this domain made.
  virtual void ReleaseStreamHub(QVStreamHub* hub) = 0;
  // A description of the domain's channel ports for authentication answers, owned
  // by the caller. Base: null.
  virtual buzz::XmlElement* GetChannelInfo();
  // Next value of a process-wide counter (channel ids). Base: 0.
  virtual unsigned NextSerial();
  // A new group of the named kind, owned by the caller; null for unknown names.
  virtual QVLiveDomainGroup* CreateGroup(const std::string& name) = 0;

  // (domain, QVDomainState)
  sigslot::signal2<QVLiveDomain*, int> SignalDomainState;

 protected:
  int m_Status = 0;
  int m_LoginState = 0;
};
