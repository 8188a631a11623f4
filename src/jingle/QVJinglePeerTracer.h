// The peer tracer of the Jingle domain. It does not scan: it listens to the
// presence the XMPP service delivers to the logged-in account and reports every
// presence of another player of this system (same account, resource "brastovel"
// with or without a server-added suffix) as a found receiver.
//
// Report (SignalStatusReport with status kQVTracerFound and a record of defaults
// but): m_bValid and m_DiscoveringState (1/0) from the availability,
// m_SupportedFeatures the presence's "feature", m_Name its caps "ver" (the peer's
// host name), jid the peer's full JID, m_CommWay 2, DomainHandle the domain. The
// server's echo of this client's own presence is not reported.
//
// Life: the tracer lives as long as its domain. Each log-in attaches it to that
// session's signalling thread and XMPP client (the domain starts its presence
// listener once the stream is open), each log-out detaches it, which drops the
// listener; the next log-in attaches it again. So the belongings manager may keep
// it across sessions.
//
// Reports flow while the tracer's user wants them: from Start to Stop, in every
// session between. Start is asynchronous; Stop returns once the signalling thread
// has taken it (at most kStopWaitMs), so no report is emitted after it returns and
// the caller may then disconnect from the signal. (A signal is not safe to
// connect to or disconnect from while another thread emits it; the belongings
// manager connects before Start and disconnects after Stop.)
//
// Threading: Start, Stop and SetInterval are safe from any thread but the
// signalling thread's slots may call Stop too. Attach may be called from any
// thread; Detach, StartPresenceListener and everything gloox runs on the signalling
// thread, where the reports are emitted.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/ThreadChecker.h"
#include "domain/QVPeerTracer.h"

namespace gloox {
class ClientBase;
}

namespace talk_base {
class Thread;
}

namespace qvjingle {
class PresencePushTask;
struct Status;
}  // namespace qvjingle

// Messages on the signalling thread.
enum QVJinglePeerTracerMessage : uint32_t {
  kJingleTracerMsgStart = 0,
  kJingleTracerMsgStop = 1,
};

class QVJinglePeerTracer : public QVPeerTracer,
                           public talk_base::MessageHandler {
 public:
  // The longest Stop waits for the signalling thread.
  static constexpr int kStopWaitMs = 10000;

  QVJinglePeerTracer(QVLiveDomain* domain, unsigned intervalMs);
  ~QVJinglePeerTracer() override;

  // The tracer needs no preparation: false (the domain does not call it).
  bool Init() override;
  // Reports are wanted from now on (posted to the signalling thread while
  // attached; while logged out, the next log-in starts them); true.
  bool Start() override;
  // No more reports; waits for the signalling thread to take it (see above).
  void Stop() override;
  // Stored; nothing depends on it.
  void SetInterval(unsigned ms) override;

  // Binds the tracer to a session: its signalling thread, its client, and the
  // account's JID as the log-in gave it. True.
  bool Attach(talk_base::Thread* thread, gloox::ClientBase* client, const std::string& ownJid);
  // Signalling thread: stops, drops the receiver, forgets the session.
  void Detach();
  // Signalling thread: listens to the session's presence (one receiver per
  // session) and reports it when the user wants reports.
  void StartPresenceListener();

  // Whether |peerJid| is a player of the account of |ownJid|: it begins with the
  // account's bare JID followed by "/brastovel", compared byte for byte.
  static bool IsOwnPeer(const std::string& ownJid, const std::string& peerJid);

  void OnMessage(talk_base::Message* msg) override;

 private:
  void OnStatusUpdate(const qvjingle::Status& status);

  std::mutex lock_;
  talk_base::Thread* thread_ = nullptr;    // guarded by lock_
  gloox::ClientBase* client_ = nullptr;    // guarded by lock_
  std::string own_jid_;                    // guarded by lock_
  // The full JID the server bound for this client: its own presence comes back.
  std::string own_full_jid_;               // signalling thread
  std::unique_ptr<qvjingle::PresencePushTask> receiver_;  // signalling thread
  // Reports are emitted while running: wanted, and attached with a receiver.
  std::atomic<bool> running_{false};
  std::atomic<bool> wanted_{false};
  // The signalling thread of the session attached last (claimed by its first use).
  talk_base::ThreadChecker signalling_{false};
};
