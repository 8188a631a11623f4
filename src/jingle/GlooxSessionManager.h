// The Jingle session machinery of one XMPP client, over gloox's Jingle session
// manager (in place of libjingle's): it registers the prototypes gloox needs to
// read a message (content, ICE-UDP, our description plugin), makes outgoing
// sessions, and turns a received session-initiate into a GlooxSession for the
// client registered for its first content's type.
//
// A received initiate is taken only from the own account's "brastovel" clients
// (QVJinglePeerTracer::IsOwnPeer on the prepared JID the server stamped), and a
// message of a session only from that session's peer; only while fewer than
// kMaxWaitingReceivedSessions received sessions wait for an accept or reject, and
// only with contents ReadWireContents accepts and a registered type. Anything else
// is declined (a description that does not parse: failed-application with its
// error text) before any session, ICE agent or channel exists; a refused sender is
// logged once.
//
// Sessions live until DestroySession (or the manager's end); the object itself is
// deleted on a later turn of the signalling thread, so a client may destroy a
// session from inside its signals.
//
// Threading: made, used and destroyed on the signalling thread, where the gloox
// client runs; destroy it before the client. The worker must run while sessions are
// made and destroyed.
#pragma once

#include <gloox/iqhandler.h>
#include <gloox/jid.h>
#include <gloox/jinglesessionhandler.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/ThreadChecker.h"
#include "jingle/BaseSession.h"
#include "jingle/QVJingleDomainOptions.h"
#include "jingle/TaskHandler.h"

namespace gloox {
class Client;
namespace Jingle {
class SessionManager;
}
}  // namespace gloox

namespace qvjingle {

class GlooxSession;
class SessionClient;

inline constexpr size_t kMaxWaitingReceivedSessions = 4;
// Refused senders remembered for logging once; beyond, refusals are not logged.
inline constexpr size_t kMaxLoggedRefusedSenders = 256;

class GlooxSessionManager : public gloox::Jingle::SessionHandler, public gloox::IqHandler {
 public:
  GlooxSessionManager(talk_base::Thread* signaling_thread, JingleWorkerThread* worker_thread,
                      const QVJingleDomainOptions& options, gloox::Client* client);
  // Destroys every session (telling its client), then leaves the gloox client.
  ~GlooxSessionManager() override;
  GlooxSessionManager(const GlooxSessionManager&) = delete;
  GlooxSessionManager& operator=(const GlooxSessionManager&) = delete;

  talk_base::Thread* signaling_thread() const { return signaling_thread_; }
  JingleWorkerThread* worker_thread() const { return worker_thread_; }
  const QVJingleDomainOptions& options() const { return options_; }
  // The client's full JID.
  gloox::JID jid() const;

  // The client of sessions whose (first content's) type is |content_type|.
  void AddClient(const std::string& content_type, SessionClient* client);
  void RemoveClient(const std::string& content_type);
  SessionClient* GetClient(const std::string& content_type) const;

  // A new outgoing session (state 0) under a fresh random id; its client (of
  // |content_type|) learns of it. |local_name| is this client's JID.
  BaseSession* CreateSession(const std::string& local_name, const std::string& content_type);
  // Tells the client, forgets the session and deletes it on a later turn.
  void DestroySession(BaseSession* session);
  std::vector<BaseSession*> sessions() const;
  // gloox sessions still known (live ones and refused ones not yet discarded).
  size_t wire_session_count() const { return wire_sessions_.size(); }

  // gloox::Jingle::SessionHandler.
  void handleSessionAction(gloox::Jingle::Action action, gloox::Jingle::Session* session,
                           const gloox::Jingle::Session::Jingle* jingle) override;
  void handleSessionActionError(gloox::Jingle::Action action, gloox::Jingle::Session* session,
                                const gloox::Error* error) override;
  void handleIncomingSession(gloox::Jingle::Session* session) override;
  // gloox::IqHandler, called before gloox's session manager for every Jingle
  // message: notes the sender the server stamped (gloox passes on only the claimed
  // initiator). Claims nothing.
  bool handleIq(const gloox::IQ& iq) override;
  void handleIqID(const gloox::IQ& iq, int context) override;

 private:
  friend class GlooxSession;
  // A wire session for an outgoing session to |to| under |sid|.
  gloox::Jingle::Session* CreateWireSession(const std::string& to, const std::string& sid);
  void OnInitiate(gloox::Jingle::Session* wire, const gloox::Jingle::Session::Jingle& jingle);
  // Declines |wire| (|reason| with |text|) and discards it later.
  void Refuse(gloox::Jingle::Session* wire, gloox::Jingle::Session::Reason::Reasons reason,
              const std::string& text);
  void DiscardLater(gloox::Jingle::Session* wire);
  GlooxSession* FindByWire(gloox::Jingle::Session* wire) const;
  size_t WaitingReceivedSessions() const;
  void Bury();

  talk_base::Thread* const signaling_thread_;
  JingleWorkerThread* const worker_thread_;
  const QVJingleDomainOptions options_;
  gloox::Client* const client_;
  std::unique_ptr<gloox::Jingle::SessionManager> wire_manager_;
  std::map<std::string, SessionClient*> clients_;
  std::vector<std::unique_ptr<GlooxSession>> sessions_;
  // Destroyed sessions and refused wire sessions, deleted by Bury.
  std::vector<std::unique_ptr<GlooxSession>> graveyard_;
  std::vector<gloox::Jingle::Session*> wire_graveyard_;
  std::set<gloox::Jingle::Session*> wire_sessions_;
  std::set<std::string> logged_senders_;
  // The sender of the Jingle message being handled.
  gloox::JID sender_;
  TaskHandler tasks_;
  talk_base::ThreadChecker thread_checker_;
};

}  // namespace qvjingle
