/*
 * Turns the session descriptions exchanged with one peer into channels and ties the life of those
 * channels to their sessions. Outgoing and received sessions meet in AddSession, which makes the
 * channels a description asks for or adopts nothing. Data channels are started at once on the
 * receiving side and when the accept arrives on the initiating side. Writable reports set bits in
 * a shared record on which other threads wait. Removal runs the other way: RemoveSession destroys
 * the channels and posts a check, and the check that finds no session left has the manager destroy
 * the object.
 */
#include "jingle/QVJingleMediaSession.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/Logging.h"
#include "base/Random.h"
#include "core/FacilityRegistry.h"
#include "jingle/ChannelManager.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/ControlChannel.h"
#include "jingle/GlooxSessionManager.h"
#include "jingle/JingleStreamHubFactory.h"
#include "jingle/QVJingleSessionManager.h"
#include "jingle/QVJingleStreamHub.h"
#include "jingle/SoundChannel.h"
#include "jingle/VideoChannel.h"

namespace qvjingle {

// What the waiters share with the writable reports. The channels are compared,
// never used.
struct QVJingleMediaSession::Readiness {
  std::mutex mutex;
  std::condition_variable changed;
  // kReady* bits, ORed in by the writable reports; a wait can therefore begin after the report and
  // still succeed.
  int32_t flags = 0;
  int32_t expected = 0;
  // Set once, by the destructor. It ends the running waits and makes later ones on a kept record
  // fail at once.
  bool closed = false;
  int waiters = 0;  // WaitReady calls inside their wait
  // Remote name of the session that last got a sound, control or remote-video channel. WaitReady
  // compares it as exact text, so it is empty and matches no real peer until such a channel
  // exists.
  std::string remote_jid_text;
  const SoundChannel* sound = nullptr;
  const ControlChannel* control = nullptr;
  const ControlChannel* rvideo = nullptr;
};

QVJingleMediaSession::QVJingleMediaSession(QVJingleSessionManager* manager, bool video)
    : manager_(manager), video_(video), id_(talk_base::CreateRandomId()), readiness_(std::make_shared<Readiness>()) {}

QVJingleMediaSession::~QVJingleMediaSession() {
  // RemoveSession comes first because it still needs the session's id and destroys the channels
  // made on it; it also shortens the list, which ends the loop.
  while (!sessions_.empty()) {
    BaseSession* session = sessions_.front();
    RemoveSession(session);
    manager_->session_manager()->DestroySession(session);
  }
  // Each RemoveSession above posted a MSG_CHECK_EMPTY to this object. They must be dropped here,
  // after the loop, or one would be delivered to a destroyed handler.
  manager_->signaling_thread()->Clear(this);
  {
    std::lock_guard<std::mutex> lock(readiness_->mutex);
    readiness_->closed = true;
    readiness_->sound = nullptr;
    readiness_->control = nullptr;
    readiness_->rvideo = nullptr;
  }
  readiness_->changed.notify_all();
  // Its channels are gone: nothing of the manager's uses the hub any more.
  if (hub_) hub_->RemoveRef();
}

bool QVJingleMediaSession::HasSession(const BaseSession* session) const {
  return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

MediaEngine* QVJingleMediaSession::engine() const {
  // Without a hub: the channel manager's default engine.
  return hub_;
}

// The first session fixes the role: later calls return early, so a received session joining a
// media session that began with an outgoing one leaves role 0 in place. When the facility cannot
// be made, the hub stays null and the next session tries again.
void QVJingleMediaSession::EnsureStreamHub(uint8_t role) {
  if (hub_) return;
  hub_ = static_cast<QVJingleStreamHub*>(
      DefaultFacilityRegistry()->CreateFacility(JingleStreamHubFactory::kFacilityName));
  if (!hub_) return;
  // Released to this manager's domain (not whichever is current) with its options.
  hub_->SetOwner(manager_->domain());
  hub_->SetOptions(manager_->session_manager()->options());
  hub_->SetRole(role);
  // This is the one reference that the destructor gives back.
  hub_->AddRef();
}

BaseSession* QVJingleMediaSession::InitiateSession(const std::string& remote_jid, const std::string& session_type) {
  std::string type = session_type;
  std::string channel_name;
  // With "Common session:files" the first colon is at index 14, so the channel name is "files" and
  // the type is cut to kContentTypeCommon. Without a colon the whole string serves as the name.
  // Other types go to CreateOffer unchanged with an empty name.
  if (type.find(kContentTypeCommon) != std::string::npos) {
    const size_t colon = type.find(':');
    channel_name = colon == std::string::npos ? type : type.substr(colon + 1);
    type = kContentTypeCommon;
  }
  EnsureStreamHub(0);
  SessionDescription* offer = manager_->CreateOffer(type, video_, channel_name);
  BaseSession* session = manager_->CreateSession(this, kNsJingleRtp);
  // The offer has not been handed to a session yet, so it is still this method's to delete; after
  // Initiate it no longer is.
  if (!session) {
    delete offer;
    return nullptr;
  }
  // The offer must be the session's local description before channels can be made
  // on its transport; the message itself leaves only once candidates are gathered,
  // so a session ended below never reaches the peer.
  if (!session->Initiate(remote_jid, offer)) {
    LOG(LS_WARNING) << "InitiateSession: the session to \"" << remote_jid << "\" could not be initiated";
    manager_->session_manager()->DestroySession(session);
    return nullptr;
  }
  if (!AddSession(session, session->local_description())) {
    LOG(LS_WARNING) << "InitiateSession: the channels of session " << session->id() << " could not be made";
    // The session was not adopted, so HasSession is false for it and none of its signals are
    // connected here. It is still returned, and a caller has to look at its state, not just test
    // for null.
    session->Terminate("failed-application");
  }
  return session;
}

void QVJingleMediaSession::IncomingSession(BaseSession* session, const SessionDescription* offer) {
  EnsureStreamHub(1);
  if (!AddSession(session, offer)) {
    LOG(LS_WARNING) << "IncomingSession: the channels of session " << session->id() << " could not be made";
    session->Terminate("failed-application");
    // Nothing adopted: an empty media session goes.
    manager_->signaling_thread()->Post(this, MSG_CHECK_EMPTY);
    return;
  }
  // The channels are started but not enabled here; on this side that is left to EnableChannels.
  StartControlChannels(session);
  SignalSessionState(this, session, BaseSession::STATE_RECEIVEDINITIATE);
}

void QVJingleMediaSession::AcceptSession(BaseSession* session) {
  if (!HasSession(session) || !session->remote_description()) return;
  session->Accept(manager_->CreateAnswer(session->remote_description()));
}

void QVJingleMediaSession::TerminateSession(BaseSession* session) {
  if (!HasSession(session)) return;
  session->Terminate("success");
}

void QVJingleMediaSession::Terminate() {
  QVJingleStreamHub* hub = nullptr;
  auto end_sessions = [this, &hub] {
    // A copy, because ending a session may lead to RemoveSession, which erases from sessions_ and
    // would invalidate the iteration.
    const std::vector<BaseSession*> sessions = sessions_;
    for (BaseSession* session : sessions) TerminateSession(session);
    hub = hub_;
  };
  talk_base::Thread* signaling = manager_->signaling_thread();
  if (signaling->IsCurrent()) {
    // The channels go only on a later turn of this thread: no wait here.
    end_sessions();
    return;
  }
  // From another thread (the peer service): the sessions are the signalling
  // thread's. This media session, and with it the hub's reference, may go while we
  // wait: the wait holds its own.
  const int timeout_ms = manager_->session_manager()->options().hubEmptyTimeoutMs;
  if (!tasks_.Invoke(signaling, [&] {
        end_sessions();
        // Taken inside the task, on the signalling thread, where this object is also destroyed, so
        // the hub cannot lose its last reference between being read and being held.
        if (hub) hub->AddRef();
      })) {
    return;
  }
  if (!hub) return;
  hub->WaitUntilEmpty(timeout_ms);
  hub->RemoveRef();
}

// Takes the readiness lock itself. The mutex is not recursive, so callers must have released it.
void QVJingleMediaSession::RecordRemoteJidText(BaseSession* session) {
  std::lock_guard<std::mutex> lock(readiness_->mutex);
  readiness_->remote_jid_text = session->remote_name();
}

// A channel that fails only clears |ok|; the decision falls at the end, where everything made so
// far is destroyed together. The sound channel is made first because the video channel is given
// it, or null when there is none.
bool QVJingleMediaSession::AddSession(BaseSession* session, const SessionDescription* offer) {
  ChannelManager* channels = manager_->channel_manager();
  MediaEngine* media_engine = engine();
  Channels made;
  bool ok = true;
  if (const ContentInfo* audio = FindAudioContent(offer)) {
    made.sound = channels->CreateSoundChannel(session, audio->name, false, media_engine);
    if (made.sound) {
      {
        // Recorded before the signal is connected, since OnSoundChannelWritableState drops a
        // report from a channel the record does not name.
        std::lock_guard<std::mutex> lock(readiness_->mutex);
        readiness_->sound = made.sound;
      }
      made.sound->SignalReadyToSend.connect(sigc::mem_fun(*this, &QVJingleMediaSession::OnSoundChannelWritableState));
      RecordRemoteJidText(session);
    } else {
      ok = false;
    }
  }
  if (const ContentInfo* video = FindVideoContent(offer)) {
    VideoChannel* channel = channels->CreateVideoChannel(session, video->name, true, made.sound, media_engine);
    if (channel) {
      made.video.push_back(channel);
    } else {
      ok = false;
    }
  }
  // The loop below tells the two entries apart by the address of the name, not by its text, so the
  // table must hold the constants themselves.
  const struct {
    const ContentInfo* content;
    const char* name;
  } data_contents[] = {
      {FindControlContent(offer), kContentNameControl},
      {FindRVideoContent(offer), kContentNameRVideo},
  };
  for (const auto& data : data_contents) {
    if (!data.content) continue;
    ControlChannel* channel = channels->CreateControlChannel(session, data.name, media_engine);
    if (!channel) {
      ok = false;
      continue;
    }
    made.control.push_back(channel);
    {
      std::lock_guard<std::mutex> lock(readiness_->mutex);
      (data.name == kContentNameControl ? readiness_->control : readiness_->rvideo) = channel;
    }
    channel->SignalWritable.connect(sigc::mem_fun(*this, &QVJingleMediaSession::OnControlChannelWritableState));
    RecordRemoteJidText(session);
  }
  if (FindPVideoContent(offer)) {
    // Unlike the video channel above, this one is given no sound channel.
    VideoChannel* channel = channels->CreateVideoChannel(session, kContentNamePVideo, true, nullptr, media_engine);
    if (channel) {
      made.video.push_back(channel);
    } else {
      ok = false;
    }
  }
  // This data channel is started and enabled with the other control channels, but it is not
  // entered in the readiness record, so no bit of the mask reports it.
  if (ok && FindCommonContent(offer)) {
    ControlChannel* channel = channels->CreateControlChannel(session, kContentNameData, media_engine);
    if (channel) {
      made.control.push_back(channel);
    } else {
      ok = false;
    }
  }
  if (!ok) {
    // Not adopted: nothing of it may outlive this call.
    DestroyChannels(&made);
    return false;
  }
  // Adoption begins here. The session's signals are connected only now, and the added signal comes
  // last so that its listeners find the session and its channels in place.
  sessions_.push_back(session);
  made.connections = {
      session->SignalState.connect(sigc::mem_fun(*this, &QVJingleMediaSession::OnSessionState)),
      session->SignalError.connect(sigc::mem_fun(*this, &QVJingleMediaSession::OnSessionError)),
      session->SignalReceivedTerminateReason.connect(
          sigc::mem_fun(*this, &QVJingleMediaSession::OnReceivedTerminateReason)),
  };
  channels_[session->id()] = std::move(made);
  SignalSessionAdded(this, session);
  return true;
}

void QVJingleMediaSession::DestroyChannels(Channels* made) {
  // Done first, so that nothing the session emits during the teardown comes back into this object.
  for (sigc::connection& connection : made->connections) connection.disconnect();
  ChannelManager* channels = manager_->channel_manager();
  {
    // A report of a channel about to go must not match a later one at its address.
    std::lock_guard<std::mutex> lock(readiness_->mutex);
    if (readiness_->sound == made->sound) readiness_->sound = nullptr;
    for (ControlChannel* channel : made->control) {
      if (readiness_->control == channel) readiness_->control = nullptr;
      if (readiness_->rvideo == channel) readiness_->rvideo = nullptr;
    }
  }
  // The readiness lock is already released: the writable reports take it on the worker thread, and
  // holding it while channels are destroyed could block them. The sound channel goes last because
  // a video channel was made with it.
  for (VideoChannel* channel : made->video) channels->DestroyVideoChannel(channel);
  for (ControlChannel* channel : made->control) channels->DestroyControlChannel(channel);
  channels->DestroySoundChannel(made->sound);
  *made = Channels();
}

void QVJingleMediaSession::StartControlChannels(BaseSession* session) {
  auto it = channels_.find(session->id());
  if (it == channels_.end()) return;
  for (ControlChannel* channel : it->second.control) {
    // A failure is logged only; the remaining channels are still tried and the session goes on.
    if (!channel->Connect()) LOG(LS_WARNING) << "StartControlChannels: \"" << channel->content_name() << "\" not connected";
  }
}

void QVJingleMediaSession::EnableSessionChannels(const Channels& channels, bool enable) {
  if (channels.sound) channels.sound->Enable(enable);
  for (VideoChannel* channel : channels.video) channel->Enable(enable);
  for (ControlChannel* channel : channels.control) channel->Enable(enable);
}

void QVJingleMediaSession::EnableChannels(bool enable) {
  for (BaseSession* session : sessions_) {
    auto it = channels_.find(session->id());
    if (it != channels_.end()) EnableSessionChannels(it->second, enable);
  }
  manager_->channel_manager()->SetLocalRenderer(nullptr);
}

void QVJingleMediaSession::RemoveSession(BaseSession* session) {
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it == sessions_.end()) return;
  // Erased before the channels go, so that HasSession already answers false to whatever their
  // destruction sets off. A second call for the same session stops at the search above and neither
  // signals nor posts again.
  sessions_.erase(it);
  auto found = channels_.find(session->id());
  if (found != channels_.end()) {
    DestroyChannels(&found->second);
    channels_.erase(found);
  }
  SignalSessionRemoved(this, session);
  manager_->signaling_thread()->Post(this, MSG_CHECK_EMPTY);
}

void QVJingleMediaSession::OnMessage(talk_base::Message* msg) {
  // The list is tested again because a session may have been added since the post. If two sessions
  // are removed in one turn, two checks are queued: the first destroys this object and the
  // destructor clears the second. Nothing may follow the call, as the object is gone.
  if (msg->message_id == MSG_CHECK_EMPTY && sessions_.empty()) manager_->DestroyMediaSession(this);
}

void QVJingleMediaSession::OnSessionState(BaseSession* session, BaseSession::State state) {
  if (!HasSession(session)) return;
  if (state == BaseSession::STATE_RECEIVEDACCEPT) {
    // Started and enabled before the state is passed on, so listeners to the accept find the
    // channels already running.
    StartControlChannels(session);
    // The initiator's side has no peer service call to enable it: the accept does.
    auto it = channels_.find(session->id());
    if (it != channels_.end()) EnableSessionChannels(it->second, true);
  }
  SignalSessionState(this, session, state);
}

void QVJingleMediaSession::OnSessionError(BaseSession* session, BaseSession::Error error) {
  if (HasSession(session)) SignalSessionError(this, session, error);
}

void QVJingleMediaSession::OnReceivedTerminateReason(BaseSession* session, const std::string& reason) {
  if (HasSession(session)) SignalTerminateReason(this, session, reason);
}

void QVJingleMediaSession::OnSoundChannelWritableState(SoundChannel* channel) {
  {
    std::lock_guard<std::mutex> lock(readiness_->mutex);
    // A channel that DestroyChannels has taken out of the record no longer matches, so its late
    // report is dropped without touching the channel.
    if (channel != readiness_->sound) return;
    LOG(LS_INFO) << "OnSoundChannelWritableState: Audio Channel ready";
    readiness_->flags |= kReadySound;
  }
  readiness_->changed.notify_all();
}

void QVJingleMediaSession::OnControlChannelWritableState(ControlChannel* channel) {
  {
    std::lock_guard<std::mutex> lock(readiness_->mutex);
    if (channel == readiness_->rvideo) {
      LOG(LS_INFO) << "OnControlChannelWritableState: Video Channel ready";
      // kReadyRVideo is 0x81, two bits set together, which is why the wait compares the whole mask
      // and does not test for any bit.
      readiness_->flags |= kReadyRVideo;
    } else if (channel == readiness_->control) {
      LOG(LS_INFO) << "OnControlChannelWritableState: control Channel ready";
      readiness_->flags |= kReadyControl;
    } else {
      return;
    }
  }
  readiness_->changed.notify_all();
}

bool QVJingleMediaSession::WaitChannelsReady(const std::string& remote_jid_text, int32_t mask, int timeout_ms) {
  // A copy: the record outlives this media session while we wait.
  std::shared_ptr<Readiness> readiness = readiness_;
  return WaitReady(std::move(readiness), remote_jid_text, mask, timeout_ms);
}

// Static and confined to the record, so it keeps working when the media session is destroyed
// during the wait.
bool QVJingleMediaSession::WaitReady(std::shared_ptr<Readiness> readiness,
                                     const std::string& remote_jid_text, int32_t mask, int timeout_ms) {
  if (!readiness) return false;
  std::unique_lock<std::mutex> lock(readiness->mutex);
  // The peer is checked once, before waiting. A wait begun before the channels are made therefore
  // fails at once and does not wait for them.
  if (readiness->closed || remote_jid_text != readiness->remote_jid_text) return false;
  readiness->expected = mask;
  ++readiness->waiters;
  // A receiver's mask is 0x2 | 0x4 | 0x81 = 0x87: sound gives 0x02, control makes it 0x06, and
  // only remote video brings 0x87 and ends the wait. An initiator needs 0x4 alone. Bits already
  // set end it at once.
  const bool ready = readiness->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return readiness->closed || (readiness->flags & mask) == mask;
  });
  --readiness->waiters;
  // Closing also satisfies the condition above, so it is ruled out here: a destroyed media session
  // answers false even if every bit was set.
  return ready && !readiness->closed;
}

int QVJingleMediaSession::ready_waiters() const {
  std::lock_guard<std::mutex> lock(readiness_->mutex);
  return readiness_->waiters;
}

int32_t QVJingleMediaSession::ready_flags() const {
  std::lock_guard<std::mutex> lock(readiness_->mutex);
  return readiness_->flags;
}

}  // namespace qvjingle
