/*
 * Matches gloox's Jingle sessions with GlooxSession objects and carries the peer's messages from
 * one to the other. A Jingle IQ passes handleIq first, which notes its sender; gloox then reads it
 * and calls handleSessionAction, which routes it to the session with that wire, or to OnInitiate
 * when it opens a new one. OnInitiate either refuses the wire or makes a session and hands it to
 * the client of its type. Ended sessions and wires wait in two graveyards until Bury empties them
 * on a later turn.
 */
#include "jingle/GlooxSessionManager.h"

#include <gloox/client.h>
#include <gloox/jinglecontent.h>
#include <gloox/jingleiceudp.h>
#include <gloox/jinglesessionmanager.h>

#include <algorithm>

#include "base/Logging.h"
#include "base/Random.h"
#include "jingle/DescriptionPlugin.h"
#include "jingle/GlooxSession.h"
#include "jingle/JingleWireContents.h"
#include "jingle/QVJinglePeerTracer.h"
#include "jingle/SessionClient.h"

namespace qvjingle {
namespace {

using Reason = gloox::Jingle::Session::Reason;
constexpr size_t kSessionIdLength = 16;

}  // namespace

GlooxSessionManager::GlooxSessionManager(talk_base::Thread* signaling_thread, JingleWorkerThread* worker_thread,
                                         const QVJingleDomainOptions& options, gloox::Client* client)
    : signaling_thread_(signaling_thread),
      worker_thread_(worker_thread),
      options_(options),
      client_(client) {
  // Before gloox's session manager: handlers of one extension run in the order
  // they were registered.
  client_->registerIqHandler(this, gloox::ExtJingle);
  wire_manager_ = std::make_unique<gloox::Jingle::SessionManager>(client, this);
  // In place of the prototype gloox's manager registered, which leaks each element;
  // it stays with the client after this manager goes.
  client_->registerStanzaExtension(new ReceivedJingle());
  // Without the content prototype gloox reads no content at all.
  wire_manager_->registerPlugin(new gloox::Jingle::Content());
  wire_manager_->registerPlugin(new gloox::Jingle::ICEUDP());
  wire_manager_->registerPlugin(new DescriptionPlugin());
}

GlooxSessionManager::~GlooxSessionManager() {
  QV_DCHECK_RUN_ON(&thread_checker_);
  while (!sessions_.empty()) DestroySession(sessions_.back().get());
  // The destroyed sessions are only queued so far, and the posted Bury may never run.
  // wire_manager_ must still exist here, as it discards the gloox sessions.
  Bury();
  // gloox's session manager does not leave the client's handlers by itself.
  client_->removeIqHandler(wire_manager_.get(), gloox::ExtJingle);
  client_->removeIqHandler(this, gloox::ExtJingle);
  // Freed only after both handlers have left the client, which would otherwise route the next
  // Jingle IQ into a deleted object.
  wire_manager_.reset();
}

gloox::JID GlooxSessionManager::jid() const { return client_->jid(); }

void GlooxSessionManager::AddClient(const std::string& content_type, SessionClient* client) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // A second client for the same type replaces the first. The pointer is not owned, and
  // DestroySession calls through it, so remove a client before deleting it.
  clients_[content_type] = client;
}

void GlooxSessionManager::RemoveClient(const std::string& content_type) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // Sessions of this type stay alive, but no client is told when they are destroyed, and a new
  // initiate of the type is refused as unsupported.
  clients_.erase(content_type);
}

SessionClient* GlooxSessionManager::GetClient(const std::string& content_type) const {
  auto it = clients_.find(content_type);
  return it == clients_.end() ? nullptr : it->second;
}

BaseSession* GlooxSessionManager::CreateSession(const std::string& local_name, const std::string& content_type) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  auto session = std::make_unique<GlooxSession>(this, talk_base::CreateRandomString(kSessionIdLength),
                                                content_type, true, nullptr);
  session->set_local_name(local_name);
  GlooxSession* made = session.get();
  sessions_.push_back(std::move(session));
  // The session is already in the list, so the client may destroy it from this call. |made| can
  // still be returned then, since deletion waits for a later turn.
  if (SessionClient* client = GetClient(content_type)) client->OnSessionCreate(made, false);
  return made;
}

gloox::Jingle::Session* GlooxSessionManager::CreateWireSession(const std::string& to, const std::string& sid) {
  gloox::JID callee(to);
  if (!callee) return nullptr;
  gloox::Jingle::Session* wire = wire_manager_->createSession(callee, this);
  if (!wire) return nullptr;
  // gloox matches the peer's messages to a session by this id, so it has to be set before the
  // first message leaves.
  wire->setSID(sid);
  wire_sessions_.insert(wire);
  return wire;
}

void GlooxSessionManager::DestroySession(BaseSession* session) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [session](const std::unique_ptr<GlooxSession>& s) { return s.get() == session; });
  // A session already destroyed is no longer in the list, so a second call does nothing.
  if (it == sessions_.end()) return;
  if (SessionClient* client = GetClient(session->content_type())) client->OnSessionDestroy(session);
  // Once out of the list, the session is not found by FindByWire, so no message reaches it while
  // it waits for Bury.
  std::unique_ptr<GlooxSession> doomed = std::move(*it);
  sessions_.erase(it);
  if (doomed->wire()) DiscardLater(doomed->wire());
  // The session may be in the middle of its own signal: deleted on a later turn.
  graveyard_.push_back(std::move(doomed));
  tasks_.Post(signaling_thread_, [this] { Bury(); });
}

std::vector<BaseSession*> GlooxSessionManager::sessions() const {
  std::vector<BaseSession*> out;
  for (const auto& session : sessions_) out.push_back(session.get());
  return out;
}

void GlooxSessionManager::DiscardLater(gloox::Jingle::Session* wire) {
  // Bury would otherwise discard the same wire twice, the second time after gloox has deleted it.
  if (std::find(wire_graveyard_.begin(), wire_graveyard_.end(), wire) != wire_graveyard_.end()) return;
  wire_graveyard_.push_back(wire);
  // gloox still runs code of the session after its handler returns.
  tasks_.Post(signaling_thread_, [this] { Bury(); });
}

void GlooxSessionManager::Bury() {
  // Sessions go before wires, because a GlooxSession holds a bare pointer to its wire. Several
  // calls may be posted: the first to run empties both lists and the later ones find nothing.
  graveyard_.clear();
  for (gloox::Jingle::Session* wire : wire_graveyard_) {
    wire_sessions_.erase(wire);
    wire_manager_->discardSession(wire);
  }
  wire_graveyard_.clear();
}

GlooxSession* GlooxSessionManager::FindByWire(gloox::Jingle::Session* wire) const {
  for (const auto& session : sessions_) {
    if (session->wire() == wire) return session.get();
  }
  return nullptr;
}

size_t GlooxSessionManager::WaitingReceivedSessions() const {
  return static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                           [](const std::unique_ptr<GlooxSession>& s) { return s->waiting(); }));
}

bool GlooxSessionManager::handleIq(const gloox::IQ& iq) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // Holds for this one message, as the next Jingle IQ overwrites it. Returning false lets the same
  // IQ go on to gloox's session manager, whose calls to handleSessionAction then compare against
  // it.
  sender_ = iq.from();
  return false;
}

void GlooxSessionManager::handleIqID(const gloox::IQ& /*iq*/, int /*context*/) {}

void GlooxSessionManager::handleIncomingSession(gloox::Jingle::Session* session) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // gloox makes a session for any message with an unknown id; its action decides.
  wire_sessions_.insert(session);
}

void GlooxSessionManager::handleSessionAction(gloox::Jingle::Action action, gloox::Jingle::Session* wire,
                                              const gloox::Jingle::Session::Jingle* jingle) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  if (!jingle || !wire) return;
  // A refused or destroyed wire lives until Bury. What arrives for it meanwhile is dropped here,
  // or a repeated initiate would be taken for a new one.
  if (std::find(wire_graveyard_.begin(), wire_graveyard_.end(), wire) != wire_graveyard_.end()) return;
  GlooxSession* session = FindByWire(wire);
  if (!session) {
    if (action == gloox::Jingle::SessionInitiate) {
      OnInitiate(wire, *jingle);
    } else {
      // Nothing of ours: forget what gloox made of it.
      DiscardLater(wire);
    }
    return;
  }
  // For a received session remote_name is the full JID, so another resource of the same account is
  // ignored too, and the session goes on unchanged.
  if (gloox::JID(session->remote_name()) != sender_) {
    LOG(LS_WARNING) << "Session " << session->id() << ": message from \"" << sender_.full() << "\" ignored";
    return;
  }
  switch (action) {
    case gloox::Jingle::SessionAccept: {
      WireContents contents;
      std::string why;
      const WireReadResult result = ReadWireContents(*jingle, &contents, &why);
      // Only a description that did not parse has its error text sent to the peer; for other
      // failures the text stays in the log.
      if (result == WireReadResult::kBadDescription) {
        session->FailApplication(why);
      } else if (result != WireReadResult::kOk) {
        session->FailMalformed("accept: " + why);
      } else {
        session->ReceiveAccept(contents.description.release(), contents.infos);
      }
      break;
    }
    case gloox::Jingle::SessionTerminate: {
      std::string condition, text;
      ReadTerminateReason(*jingle, &condition, &text);
      session->ReceiveTerminate(condition, text);
      break;
    }
    default:
      // Candidates sent later in a transport-info land here as well and change nothing.
      LOG(LS_INFO) << "Session " << session->id() << ": message " << static_cast<int>(action) << " ignored";
      break;
  }
}

void GlooxSessionManager::handleSessionActionError(gloox::Jingle::Action action, gloox::Jingle::Session* wire,
                                                   const gloox::Error* /*error*/) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  if (GlooxSession* session = FindByWire(wire)) session->ReceiveError(action);
}

void GlooxSessionManager::OnInitiate(gloox::Jingle::Session* wire, const gloox::Jingle::Session::Jingle& jingle) {
  const gloox::JID from = sender_;
  const gloox::JID own = client_->jid();
  if (!QVJinglePeerTracer::IsOwnPeer(own.bare(), from.full()) || from == own) {
    // The size is tested first, so a full set takes no new names. insert().second is true only the
    // first time a sender is seen: its second refusal is silent.
    if (logged_senders_.size() < kMaxLoggedRefusedSenders && logged_senders_.insert(from.full()).second) {
      LOG(LS_WARNING) << "Session initiate from \"" << from.full() << "\" declined: not a client of this account";
    }
    Refuse(wire, Reason::Decline, std::string());
    return;
  }
  // The new session is not in the list yet: with a limit of 4 it is let through while 3 wait and
  // declined when 4 do.
  if (WaitingReceivedSessions() >= kMaxWaitingReceivedSessions) {
    LOG(LS_WARNING) << "Session initiate from \"" << from.full() << "\" declined: "
                    << kMaxWaitingReceivedSessions << " sessions wait already";
    Refuse(wire, Reason::Decline, std::string());
    return;
  }
  WireContents contents;
  std::string why;
  const WireReadResult result = ReadWireContents(jingle, &contents, &why);
  if (result != WireReadResult::kOk) {
    LOG(LS_WARNING) << "Session initiate from \"" << from.full() << "\" declined: " << why;
    if (result == WireReadResult::kBadDescription) {
      Refuse(wire, Reason::FailedApplication, why);
    } else {
      Refuse(wire, Reason::Decline, std::string());
    }
    return;
  }
  SessionClient* client = GetClient(contents.first_type);
  if (!client) {
    LOG(LS_WARNING) << "Session initiate from \"" << from.full() << "\" declined: no client for \""
                    << contents.first_type << "\"";
    Refuse(wire, Reason::UnsupportedApplications, std::string());
    return;
  }
  auto session = std::make_unique<GlooxSession>(this, wire->sid(), contents.first_type, false, wire);
  session->set_local_name(own.full());
  session->set_remote_name(from.full());
  GlooxSession* made = session.get();
  sessions_.push_back(std::move(session));
  client->OnSessionCreate(made, true);
  // The client may have destroyed it at once.
  if (FindByWire(wire) == made) made->ReceiveInitiate(contents.description.release(), contents.infos);
}

void GlooxSessionManager::Refuse(gloox::Jingle::Session* wire, Reason::Reasons reason, const std::string& text) {
  auto* element = new Reason(reason, std::string(), text);
  // gloox takes over the element when it sends; on false it is still ours to delete.
  if (!wire->sessionTerminate(element)) delete element;
  DiscardLater(wire);
}

}  // namespace qvjingle
