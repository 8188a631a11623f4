/*
 * Sorts Jingle sessions into media sessions, letting one remote client in at a time. A received
 * session reaches OnSessionState through its state signal, where the occupant check either rejects
 * it or ties it to current_; outgoing ones are tied in CreateSession. The map by_session_id_ leads
 * from a session back to its media session and must lose its entries before that media session is
 * deleted. Ended sessions are destroyed by a posted task.
 */
#include "jingle/QVJingleSessionManager.h"

#include <algorithm>

#include "base/Logging.h"
#include "jingle/ChannelManager.h"
#include "jingle/CompositeMediaEngine.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/GlooxSessionManager.h"
#include "jingle/QVJingleMediaSession.h"

namespace qvjingle {

const char* const QVJingleSessionManager::kContentTypes[5] = {kContentTypeCommon, kNsJingleRtp, kNsControl,
                                                              kNsRVideo, kNsPVideo};

QVJingleSessionManager::QVJingleSessionManager(const std::string& own_jid, GlooxSessionManager* session_manager,
                                               MediaEngine* engine)
    : own_jid_(own_jid), session_manager_(session_manager) {
  // The login hub is lent (its domain releases it); only our own null engine is ours.
  const bool owned = engine == nullptr;
  channel_manager_ = std::make_unique<ChannelManager>(owned ? new NullMediaEngine : engine, owned,
                                                     session_manager_->worker_thread());
  for (const char* type : kContentTypes) session_manager_->AddClient(type, this);
  if (!channel_manager_->Init()) LOG(LS_WARNING) << "QVJingleSessionManager: the channel manager did not start";
}

// DestroyMediaSession erases the entry it is given, so taking begin() again each time empties the
// map without holding an iterator across the erase. The channel manager goes after the media
// sessions because their channels come from it.
QVJingleSessionManager::~QVJingleSessionManager() {
  while (!media_sessions_.empty()) DestroyMediaSession(media_sessions_.begin()->second.get());
  channel_manager_.reset();
  for (auto it = std::rbegin(kContentTypes); it != std::rend(kContentTypes); ++it) {
    session_manager_->RemoveClient(*it);
  }
}

talk_base::Thread* QVJingleSessionManager::signaling_thread() const { return session_manager_->signaling_thread(); }

void QVJingleSessionManager::OnSessionCreate(BaseSession* session, bool received) {
  session->SignalState.connect(sigc::mem_fun(*this, &QVJingleSessionManager::OnAnySessionState));
  // Outgoing sessions skip this slot: only sessions from outside have to pass the occupant check.
  if (received) session->SignalState.connect(sigc::mem_fun(*this, &QVJingleSessionManager::OnSessionState));
}

void QVJingleSessionManager::OnSessionDestroy(BaseSession* session) {
  auto it = by_session_id_.find(session->id());
  if (it == by_session_id_.end()) return;
  QVJingleMediaSession* media_session = it->second;
  // Erased first, so the map no longer names the session while the media session lets go of it.
  by_session_id_.erase(it);
  media_session->RemoveSession(session);
}

void QVJingleSessionManager::OnAnySessionState(BaseSession* session, BaseSession::State /*state*/) {
  if (!session->ended()) return;
  const std::string sid = session->id();
  // The session is still emitting its state signal here, so destroying it now would delete the
  // object under its own call. The id is captured as well because a new session could by then live
  // at the same address.
  tasks_.Post(signaling_thread(), [this, session, sid] {
    // Only if it still exists (a client may have destroyed it already).
    for (BaseSession* live : session_manager_->sessions()) {
      if (live == session && live->id() == sid) {
        session_manager_->DestroySession(session);
        return;
      }
    }
  });
}

void QVJingleSessionManager::OnSessionState(BaseSession* session, BaseSession::State state) {
  // A session already in the map belongs to a media session, so a repeated initiate does not offer
  // it twice.
  if (state != BaseSession::STATE_RECEIVEDINITIATE || by_session_id_.count(session->id())) return;
  const gloox::JID remote(session->remote_name());
  if (!occupying_peer_) {
    occupying_peer_ = remote;
  } else if (remote.full() != occupying_peer_.full()) {
    // Full JIDs are compared, resource included: a second device on the same account counts as
    // another client. The rejected session never enters by_session_id_, so OnSessionDestroy has
    // nothing to undo for it.
    LOG(LS_INFO) << "Session " << session->id() << " from \"" << remote.full() << "\" rejected: \""
                 << occupying_peer_.full() << "\" occupies the manager";
    session->Reject(kOtherClientOccupied);
    return;
  }
  const SessionDescription* offer = session->remote_description();
  if (!offer) return;
  // The occupant's first session makes the media session; its later ones, for other content types,
  // join the same one.
  if (!current_) {
    current_ = CreateMediaSession(true);
    current_->set_remote_jid(occupying_peer_.full());
  }
  by_session_id_[session->id()] = current_;
  current_->IncomingSession(session, offer);
}

QVJingleMediaSession* QVJingleSessionManager::CreateMediaSession(bool video) {
  auto media_session = std::make_unique<QVJingleMediaSession>(this, video);
  // Ids are random; a clash with a live one draws again.
  while (media_sessions_.count(media_session->GetId())) {
    media_session = std::make_unique<QVJingleMediaSession>(this, video);
  }
  QVJingleMediaSession* made = media_session.get();
  media_sessions_[made->GetId()] = std::move(media_session);
  SignalMediaSessionCreated(made);
  return made;
}

void QVJingleSessionManager::DestroyMediaSession(QVJingleMediaSession* media_session) {
  auto it = media_sessions_.find(media_session->GetId());
  // The pointer is compared as well as the id, so a media session this manager does not hold is
  // left alone. The id is read from the object, which must therefore still be alive.
  if (it == media_sessions_.end() || it->second.get() != media_session) return;
  if (media_session == current_) {
    // Only the occupant's own media session ends the occupancy.
    occupying_peer_ = gloox::JID();
    current_ = nullptr;
  }
  SignalMediaSessionDestroyed(media_session);
  // Its sessions, adopted or not, are its own to remove as it goes.
  for (auto entry = by_session_id_.begin(); entry != by_session_id_.end();) {
    entry = entry->second == media_session ? by_session_id_.erase(entry) : std::next(entry);
  }
  // Taken out of the map before it is deleted, so FindMediaSession no longer returns it while its
  // destructor runs.
  std::unique_ptr<QVJingleMediaSession> doomed = std::move(it->second);
  media_sessions_.erase(it);
  doomed.reset();
}

QVJingleMediaSession* QVJingleSessionManager::FindMediaSession(uint32_t id) const {
  auto it = media_sessions_.find(id);
  return it == media_sessions_.end() ? nullptr : it->second.get();
}

BaseSession* QVJingleSessionManager::CreateSession(QVJingleMediaSession* media_session,
                                                   const std::string& content_type) {
  BaseSession* session = session_manager_->CreateSession(own_jid_, content_type);
  if (session) by_session_id_[session->id()] = media_session;
  return session;
}

SessionDescription* QVJingleSessionManager::CreateOffer(const std::string& session_type, bool video,
                                                        const std::string& channel_name) {
  // The qualification picks the free function; the plain name would find this member and call
  // itself without end.
  return qvjingle::CreateOffer(session_type, video, channel_name);
}

SessionDescription* QVJingleSessionManager::CreateAnswer(const SessionDescription* offer) {
  return qvjingle::CreateAnswer(offer);
}

void QVJingleSessionManager::EnableMediaSession(QVJingleMediaSession* media_session) {
  media_session->EnableChannels(true);
}

}  // namespace qvjingle
