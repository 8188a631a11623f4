// The session client of this system's Jingle sessions: it registers for their
// content types, builds offers and answers, groups the sessions of one remote peer
// into a media session and owns the channel manager that makes their channels.
//
// One remote client at a time: the first client whose session arrives occupies the
// manager, and a session from any other client is rejected with "Other client
// occuppied" until the occupant's own media session has been destroyed (the end of
// an outgoing media session leaves the occupant). A session that has ended is
// destroyed on a later turn of the signalling thread.
//
// Threading: made, used and destroyed on the signalling thread of its
// GlooxSessionManager; the worker must run while it lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gloox/jid.h>

#include "base/Sigslot.h"
#include "jingle/BaseSession.h"
#include "jingle/SessionClient.h"
#include "jingle/TaskHandler.h"

namespace qvjingle {

class ChannelManager;
class GlooxSessionManager;
class MediaEngine;
class QVJingleMediaSession;

inline constexpr char kOtherClientOccupied[] = "Other client occuppied";

class QVJingleSessionManager : public SessionClient, public sigslot::has_slots<> {
 public:
  // |engine|: the default engine of the channel manager, lent (the login hub); null
  // gives the manager a null media engine of its own.
  QVJingleSessionManager(const std::string& own_jid, GlooxSessionManager* session_manager, MediaEngine* engine);
  // Destroys every media session (and their channels), the channel manager, then
  // leaves the content types.
  ~QVJingleSessionManager() override;
  QVJingleSessionManager(const QVJingleSessionManager&) = delete;
  QVJingleSessionManager& operator=(const QVJingleSessionManager&) = delete;

  // The content types it is the client of, in registration order.
  static const char* const kContentTypes[5];

  GlooxSessionManager* session_manager() const { return session_manager_; }
  ChannelManager* channel_manager() const { return channel_manager_.get(); }
  talk_base::Thread* signaling_thread() const;
  // The Jingle domain (a QVLiveDomain) its media sessions' hubs are released to.
  void set_domain(void* domain) { domain_ = domain; }
  void* domain() const { return domain_; }
  const std::string& own_jid() const { return own_jid_; }
  // Empty while no client occupies the manager.
  std::string occupying_peer() const { return occupying_peer_.full(); }
  QVJingleMediaSession* current_media_session() const { return current_; }
  size_t media_session_count() const { return media_sessions_.size(); }

  // SessionClient.
  void OnSessionCreate(BaseSession* session, bool received) override;
  void OnSessionDestroy(BaseSession* session) override;

  QVJingleMediaSession* CreateMediaSession(bool video);
  // Raises SignalMediaSessionDestroyed and deletes it; the occupant leaves when it
  // was the occupant's media session.
  void DestroyMediaSession(QVJingleMediaSession* media_session);
  QVJingleMediaSession* FindMediaSession(uint32_t id) const;
  // A new outgoing session of |content_type| held by |media_session|.
  BaseSession* CreateSession(QVJingleMediaSession* media_session, const std::string& content_type);
  SessionDescription* CreateOffer(const std::string& session_type, bool video, const std::string& channel_name);
  SessionDescription* CreateAnswer(const SessionDescription* offer);
  void EnableMediaSession(QVJingleMediaSession* media_session);

  sigslot::signal1<QVJingleMediaSession*> SignalMediaSessionCreated;
  sigslot::signal1<QVJingleMediaSession*> SignalMediaSessionDestroyed;

 private:
  void OnSessionState(BaseSession* session, BaseSession::State state);
  // Any session of ours that ended: destroyed on a later turn.
  void OnAnySessionState(BaseSession* session, BaseSession::State state);

  const std::string own_jid_;
  void* domain_ = nullptr;
  gloox::JID occupying_peer_;
  GlooxSessionManager* const session_manager_;
  std::unique_ptr<ChannelManager> channel_manager_;
  QVJingleMediaSession* current_ = nullptr;
  std::map<uint32_t, std::unique_ptr<QVJingleMediaSession>> media_sessions_;
  std::map<std::string, QVJingleMediaSession*> by_session_id_;
  TaskHandler tasks_;
};

}  // namespace qvjingle
