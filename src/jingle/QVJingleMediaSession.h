// The Jingle sessions of one remote peer, seen as one media session: for each
// session it adopts it makes the channels its description names (sound, video,
// control, remote video, pvideo, data) through the session manager's channel
// manager, starts the data channels, enables the channels, reports when the sound,
// control and remote-video channels become writable, and destroys a session's
// channels when the session goes. When its last session has gone it asks the
// session manager to destroy it (on a later turn of the signalling thread).
//
// Readiness lives in a record shared with the waiters (WaitChannelsReady), so the
// destruction of the media session wakes a waiter with false instead of freeing the
// state it waits on.
//
// Threading: made, used and destroyed on the signalling thread, except
// WaitChannelsReady and Terminate (also any thread but the signalling and worker
// threads, whose work completes the wait) and the writable reports (worker).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "jingle/BaseSession.h"
#include "jingle/TaskHandler.h"

namespace qvjingle {

class ControlChannel;
class MediaEngine;
class QVJingleSessionManager;
class QVJingleStreamHub;
class SoundChannel;
class VideoChannel;

// Bits of the readiness mask.
inline constexpr int32_t kReadySound = 0x2;
inline constexpr int32_t kReadyControl = 0x4;
inline constexpr int32_t kReadyRVideo = 0x81;
// What an initiator and a receiver wait for.
inline constexpr int32_t kReadyInitiator = kReadyControl;
inline constexpr int32_t kReadyReceiver = kReadySound | kReadyControl | kReadyRVideo;
inline constexpr int kChannelsReadyTimeoutMs = 50000;

class QVJingleMediaSession : public talk_base::MessageHandler, public sigslot::has_slots<> {
 public:
  enum : uint32_t { MSG_CHECK_EMPTY = 1 };

  // By the session manager only (CreateMediaSession).
  QVJingleMediaSession(QVJingleSessionManager* manager, bool video);
  // By the session manager only (DestroyMediaSession): removes and destroys every
  // session, wakes a waiter with false.
  ~QVJingleMediaSession() override;
  QVJingleMediaSession(const QVJingleMediaSession&) = delete;
  QVJingleMediaSession& operator=(const QVJingleMediaSession&) = delete;

  uint32_t GetId() const { return id_; }
  const std::string& remote_jid() const { return remote_jid_; }
  void set_remote_jid(const std::string& jid) { remote_jid_ = jid; }
  int32_t wanted_feature() const { return wanted_feature_; }
  void set_wanted_feature(int32_t feature) { wanted_feature_ = feature; }
  bool video() const { return video_; }
  const std::vector<BaseSession*>& sessions() const { return sessions_; }
  bool HasSession(const BaseSession* session) const;

  // An outgoing session to |remote_jid| with the offer of |session_type| ("Common
  // session:<name>" adds the channel-name content <name>). Initiated only when all
  // its channels were made; otherwise they are destroyed and the session is ended
  // (the returned session is then in an ended state).
  BaseSession* InitiateSession(const std::string& remote_jid, const std::string& session_type);
  // Adopts a received session (from the session manager) and reports state 2; when
  // its channels cannot all be made they are destroyed and the session is ended.
  void IncomingSession(BaseSession* session, const SessionDescription* offer);
  // For sessions of this media session only.
  void AcceptSession(BaseSession* session);
  void TerminateSession(BaseSession* session);
  // Ends every session (on the signalling thread). Called from another thread, it
  // then waits (bounded) until the hub has destroyed every channel; on the
  // signalling thread it returns at once (the channels go on a later turn).
  void Terminate();
  // Forgets |session| and destroys its channels; then checks (later) whether any
  // session is left.
  void RemoveSession(BaseSession* session);
  void EnableChannels(bool enable);
  // Blocks until the channels of |mask| are ready (true), |timeout_ms| passed or the
  // media session was destroyed (false). False at once when |remote_jid_text| is
  // not the peer whose channels were made.
  bool WaitChannelsReady(const std::string& remote_jid_text, int32_t mask,
                         int timeout_ms = kChannelsReadyTimeoutMs);
  // The readiness record, for a wait that may outlive this media session: take it
  // on the signalling thread, wait with WaitReady on any other.
  struct Readiness;
  std::shared_ptr<Readiness> readiness() const { return readiness_; }
  static bool WaitReady(std::shared_ptr<Readiness> readiness, const std::string& remote_jid_text,
                        int32_t mask, int timeout_ms);
  int32_t ready_flags() const;
  // Waits for readiness that have begun and not ended (counted under the record's
  // lock, so a change made after this answered reaches them). From any thread while
  // the media session lives.
  int ready_waiters() const;
  // None until the first session.
  QVJingleStreamHub* stream_hub() const { return hub_; }

  // (media session, session)
  sigslot::signal2<QVJingleMediaSession*, BaseSession*> SignalSessionAdded;
  sigslot::signal2<QVJingleMediaSession*, BaseSession*> SignalSessionRemoved;
  sigslot::signal3<QVJingleMediaSession*, BaseSession*, BaseSession::State> SignalSessionState;
  sigslot::signal3<QVJingleMediaSession*, BaseSession*, BaseSession::Error> SignalSessionError;
  sigslot::signal3<QVJingleMediaSession*, BaseSession*, const std::string&> SignalTerminateReason;

  // talk_base::MessageHandler: MSG_CHECK_EMPTY.
  void OnMessage(talk_base::Message* msg) override;

 private:
  struct Channels {
    SoundChannel* sound = nullptr;
    std::vector<VideoChannel*> video;
    std::vector<ControlChannel*> control;
    // To the session's signals, while adopted.
    std::vector<sigc::connection> connections;
  };

  // Makes the channels of |offer| for |session|; false (its channels destroyed)
  // when one could not be made.
  bool AddSession(BaseSession* session, const SessionDescription* offer);
  void DestroyChannels(Channels* channels);
  void StartControlChannels(BaseSession* session);
  void EnableSessionChannels(const Channels& channels, bool enable);
  MediaEngine* engine() const;
  // The hub on first use: role 0 for an outgoing session, 1 for a received one.
  void EnsureStreamHub(uint8_t role);
  void RecordRemoteJidText(BaseSession* session);

  void OnSessionState(BaseSession* session, BaseSession::State state);
  void OnSessionError(BaseSession* session, BaseSession::Error error);
  void OnReceivedTerminateReason(BaseSession* session, const std::string& reason);
  void OnSoundChannelWritableState(SoundChannel* channel);
  void OnControlChannelWritableState(ControlChannel* channel);

  QVJingleSessionManager* const manager_;
  const bool video_;
  const uint32_t id_;
  std::string remote_jid_;
  int32_t wanted_feature_ = 0;
  std::vector<BaseSession*> sessions_;
  std::map<std::string, Channels> channels_;  // by session id
  std::shared_ptr<Readiness> readiness_;
  QVJingleStreamHub* hub_ = nullptr;  // one reference
  // Terminate's hand-over from other threads.
  TaskHandler tasks_;
};

}  // namespace qvjingle
