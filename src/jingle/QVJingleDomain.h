// The Jingle transport domain: signs on to an XMPP service as the account's player
// (resource "brastovel"), learns its peers from XMPP presence and will reach a peer
// through Jingle sessions. Registered as "LiveDomain_Jingle" (JingleDomainFactory).
//
// States on SignalDomainState: 2 when Login starts, 1 when the stream is open, 4
// for an invalid or refused account, 5 for a network time-out (the log-in deadline,
// a missed keep-alive) or a Logout that could not end the session in time, 3 and 0
// around every log-out. Every stream or socket that closes while logged in (or
// logging in) leads to a full log-out (3, 0): a failed log-in reports 2, 4, 3, 0.
// XMPP errors are logged as "OnXmppStateChange:XMPP Related Error Happened(...)."
// (see XmppError.h).
//
// The peer tracer and the peer reception (QVJinglePeerService) live as long as the
// domain (their holders keep them across sessions); each log-in attaches them to
// the session, each log-out detaches them. The reception is signed on when the
// stream opens and signed off on the signalling thread at every log-out, before
// the client goes: the current media session ends at once, and hubs still held
// become closed objects that their holders release.
//
// Channels: GetPeerAuthChannel starts a media session to a player of the own
// account only ("brastovel" resource; anything else is refused, logged) and
// answers its control channel; SetupChannels (short form) its hub; the long form
// answers null (-1) and ends that media session. OpenHostChannels (long form)
// answers the hub of the received media session; ReleaseStreamHub ends the media
// session whose hub it is and drops the caller's reference. A client media session
// whose hub no SetupChannels took is ended by the next GetPeerAuthChannel.
//
// Ownership: the domain owns its signalling thread, the session on it, the login
// hub (one per log-in, the default engine of the session layer), the tracer and the
// reception. The password is kept in memory only, for the log-in; it is never
// logged.
//
// Threading: Login, Logout, the getters and the channel operations run on the
// caller's thread (never on the signalling thread; the getters also on it). The signalling thread (made by each Login, ended by each
// log-out) runs the XMPP client and is the only thread that touches gloox. Logout
// waits for it at most the options' bound. A log-out caused by the stream or the
// socket closing runs on a thread of its own, which the next Login, Logout or the
// destructor joins. State emissions are serialised: the signal is never emitted
// from two threads at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gloox/jid.h>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomain.h"
#include "jingle/QVJingleDomainOptions.h"

class QVJinglePeerService;
class QVJinglePeerTracer;

inline constexpr char kJingleDomainName[] = "LiveDomain_Jingle";

// Messages of the domain on its signalling thread.
enum QVJingleDomainMessage : uint32_t {
  kJingleDomainMsgLogout = 1,
  kJingleDomainMsgSendPresence = 5,
};

class QVJingleDomain : public QVLiveDomain,
                       public talk_base::MessageHandler,
                       public sigslot::has_slots<> {
 public:
  // Results of SendOwnPresence.
  enum PresenceResult : int {
    kPresenceSent = 0,
    kPresenceBadState = 2,
  };

  // |name| is what GetName answers (the facility name the domain is made under).
  explicit QVJingleDomain(const QVJingleDomainOptions& options = QVJingleDomainOptions(),
                          const std::string& name = kJingleDomainName);
  // Logs out (bounded), joins the log-out threads and, should the signalling
  // thread have outlived Logout's bound, that thread too; deletes the tracer.
  ~QVJingleDomain() override;

  // Makes this the current Jingle domain; true.
  bool Init() override;
  // False, emitting nothing, while a log-in thread exists ("Jingle Domain - Being
  // login"); otherwise emits 2, starts the signalling thread and answers true. The
  // user name is a JID with a node and a domain (a resource is ignored).
  bool Login(const std::string& user, const std::string& password) override;
  // True when logged out at return (nothing emitted when there was no session);
  // false, after emitting 5, when a log-in did not reach its loop in time or the
  // signalling thread did not end within its bound.
  bool Logout() override;
  // The domain's one tracer for every kind but 1 (null).
  QVPeerTracer* GetPeerTracer(int kind) override;
  // The domain's one peer service, made on first use.
  QVPeerReception* GetPeerReception() override;
  std::string GetName() override;
  QVStream* GetPeerAuthChannel(const BelongingsRecord& target, unsigned ms) override;
  QVStreamHub* SetupChannels(unsigned channelMask, unsigned* openedMask) override;
  QVStreamHub* OpenHostChannels(unsigned channelMask) override;
  QVStreamHub* SetupChannels(int port, unsigned channelMask, unsigned* openedMask,
                             unsigned channelId, int* error) override;
  QVStreamHub* OpenHostChannels(unsigned channelMask, unsigned* openedMask,
                                unsigned channelId) override;
  void ReleaseStreamHub(QVStreamHub* hub) override;
  // The domain has no groups: null.
  QVLiveDomainGroup* CreateGroup(const std::string& name) override;

  // Sends this player's presence on the open session: the player board's host name
  // and features, online (show 5), priority 0, voice and video. kPresenceBadState
  // when no session is open or the signalling thread does not answer within its
  // bound. Caller's thread (never the signalling thread).
  int SendOwnPresence();

  // For tests: the id of the current client media session (0 for none).
  uint32_t CurrentMediaSessionId();

  // The current Jingle domain (the last one Init'ed that still lives), or null.
  static QVJingleDomain* Current();
  const QVJingleDomainOptions& options() const { return m_Options; }

  // talk_base::MessageHandler; signalling thread.
  void OnMessage(talk_base::Message* msg) override;

 private:
  friend class QVJinglePeerService;
  struct SignallingRun;
  class SignallingBody;
  struct LogoutThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Signalling thread.
  void execLogin(SignallingRun* run);
  void OnSessionOpen();
  void OnSessionError(int code);
  void OnSessionClosed();
  int execSendOwnPresence();
  // Signs the reception off and detaches it (message 1, the end of a run).
  void SignOffReception();
  // The reception, when it exists and is signed on.
  QVJinglePeerService* SignedOnService();
  // Ends the client media session |id| unless its hub was taken.
  void CloseUntakenClientSession(QVJinglePeerService* service);

  // Logout's work; *ended gets the run to destroy once the locks are released.
  bool LogoutAndTakeRun(std::unique_ptr<SignallingRun>* ended);
  void EmitState(int state);
  // A state of the signalling thread: dropped once a Logout has begun, so that
  // nothing follows its 3 but its own 0 (or 5).
  void EmitUnlessLoggingOut(int state);
  void StartLogoutThread();
  // Joins the log-out threads that have finished (all of them with |all|), never
  // the calling one.
  void JoinLogoutThreads(bool all);

  const QVJingleDomainOptions m_Options;
  const std::string m_Name;

  // Serialises Logout calls.
  std::recursive_mutex m_LogoutLock;
  // Serialises the emissions of SignalDomainState.
  std::recursive_mutex m_EmitLock;

  // Guards what follows up to the tracer.
  std::mutex m_StateLock;
  std::condition_variable m_ProgressChanged;
  enum LoginProgress {
    kProgressNone = 0,        // no signalling thread (or one that ended by itself)
    kProgressStarting = 1,    // Login started it
    kProgressRunning = 2,     // its loop runs
    kProgressLoggingOut = 3,  // a Logout ends it
  };
  int m_LoginProgress = kProgressNone;
  std::string m_User;
  std::string m_Password;
  // The account's JID as parsed at the last log-in.
  gloox::JID m_OwnJid;
  std::unique_ptr<SignallingRun> m_Run;
  QVJinglePeerTracer* m_pTracer = nullptr;
  QVJinglePeerService* m_pService = nullptr;

  // The client road: the record of the last GetPeerAuthChannel, its media session
  // and whether SetupChannels took that session's hub.
  std::mutex m_ChannelLock;
  BelongingsRecord m_Target;
  uint32_t m_MediaSessionId = 0;
  bool m_HubTaken = false;
  // The hub SetupChannels answered for that session (compared only).
  const QVStreamHub* m_pClientHub = nullptr;

  std::mutex m_LogoutThreadsLock;
  std::vector<LogoutThread> m_LogoutThreads;  // guarded by m_LogoutThreadsLock
};
