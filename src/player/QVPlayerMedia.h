// The player's road of media plays: one feature played by the player itself to a
// receiver directly (PlayMedia), through a controller it records as its media
// controller (PlayMediaWithPlayback, Connect's road), or to every receiver of a
// domain group (BroadcastMedia); the play's stop, suspend and resume, and its end.
//
// At most one media play runs; its feature is the media feature. The feature of a
// direct play or broadcast is owned here, and whoever clears m_pMediaFeature under
// m_MediaLock owns its deletion, so a failing play and the feature's own end never
// both delete it. A controller's feature is the controller's.
//
// Calls into the play from the caller's thread (the feature's Play, Suspend and
// Resume, a controller's GetFeature) run with no lock held; the live set keeps
// their object from being taken down meanwhile (an end or a stop that comes during
// the call is carried out once it has returned).
//
// Threading: the plays run on the caller's thread under the connector's log-in
// lock; StopMedia posts (message 6); SuspendMedia and ResumeMedia run on the
// caller's thread; exec* on the exec thread. m_MediaLock guards the media members
// and is never held while a feature or controller is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/CriticalSection.h"
#include "wire/Broker_MSG_Auth.h"

namespace talk_base {
class Thread;
}

class BelongingsRecord;
class QVBroker;
class QVChannelFlagCollector;
class QVLiveDomainGroup;
class QVPlaybackController;
class QVPlayerChannels;
class QVPlayerConnector;
class QVPlayerExec;
class QVPlayerFeature;
class QVPlayerLiveSet;
class QVStreamHub;
struct QVPlayerBulletinBoard;

class QVPlayerMedia {
 public:
  using AuthRequestType = Broker_MSG_Auth::PayloadType::AuthRequestType;
  using AuthResponseType = Broker_MSG_Auth::PayloadType::AuthResponseType;

  QVPlayerMedia(const QVPlayerExec& exec, QVPlayerLiveSet* live, QVPlayerChannels* channels,
                QVPlayerConnector* connector, QVBroker* broker, QVPlayerBulletinBoard* board);
  // Ends and deletes the feature of a direct play or broadcast still running (a
  // media controller is the connector's to end).
  ~QVPlayerMedia();
  QVPlayerMedia(const QVPlayerMedia&) = delete;
  QVPlayerMedia& operator=(const QVPlayerMedia&) = delete;

  // See QVPlayer.h.
  int PlayMedia(const BelongingsRecord& record);
  int PlayMediaWithPlayback(const BelongingsRecord& record, const std::string& pbcName);
  int BroadcastMedia(QVLiveDomainGroup* group);
  void StopMedia();
  void SuspendMedia();
  void ResumeMedia();
  bool IsMediaPlaying() const { return m_bMediaPlaying.load(); }
  // Broker slots of a direct play (caller's thread, inside Authenticate).
  void OnPrepareAuthRequest(BelongingsRecord* target, AuthRequestType* request);
  void OnAuthDone(BelongingsRecord* target, AuthResponseType* response);

  // Exec side: message 6.
  void execStopMedia();
  // Exec side: the end (1007) of a media feature that the live set has retired.
  void execFeatureExiting(QVPlayerFeature* feature);
  // Exec side: a controller that the live set has retired is ending; when it is
  // the media controller, the play is over.
  void ForgetController(QVPlaybackController* controller);

 private:
  int execPlayMedia(const BelongingsRecord& record);
  int execBroadcastMedia(QVLiveDomainGroup* group);
  // Makes the feature of |code| and records it as the media feature; null (and
  // logged under |op|) when it cannot be made.
  QVPlayerFeature* MakeMediaFeature(uint32_t code, const char* op);
  // The receive-only road: the receiver's description goes into the board, the
  // feature plays without any network exchange.
  int PlayReceiveOnly(const BelongingsRecord& record, QVPlayerFeature* feature);
  // The network part of a direct play or broadcast, once the feature is made and
  // the broker's target chosen: authenticate, set up the channels (*hub gets the
  // hub), bind the services, Init and Play. Returns the play's result.
  int PlayRecordedFeature(QVPlayerFeature* feature, QVChannelFlagCollector* flags,
                          QVStreamHub** hub);
  // Init, then Play with the feature watched and entered, on the calling thread.
  // Returns whether Init succeeded; *played whether Play did.
  bool InitAndPlay(QVPlayerFeature* feature, bool* played);
  // Takes a direct play's or broadcast's feature out of the media state: true when
  // it was the media feature, and the caller now owns its deletion.
  bool ClaimMediaFeature(QVPlayerFeature* feature);
  // Undoes a failed play: the feature (when it is still the media feature), the
  // services made on |hub| and the hub.
  void DiscardFailedPlay(QVPlayerFeature* feature, QVStreamHub* hub);
  // Suspend or Resume on the feature of the current play, if any.
  void WithMediaFeature(void (QVPlayerFeature::*call)());

  const QVPlayerExec& m_Exec;
  QVPlayerLiveSet* const m_pLive;
  QVPlayerChannels* const m_pChannels;
  QVPlayerConnector* const m_pConnector;
  QVBroker* const m_pBroker;
  QVPlayerBulletinBoard* const m_pBoard;

  talk_base::CriticalSection m_MediaLock;
  QVPlayerFeature* m_pMediaFeature = nullptr;         // guarded by m_MediaLock
  uint32_t m_MediaFeatureCode = 0;                    // guarded by m_MediaLock
  QVPlaybackController* m_pMediaController = nullptr;  // guarded by m_MediaLock
  // Written under m_MediaLock, read anywhere.
  std::atomic<bool> m_bMediaPlaying{false};
  // The caller's current thread of the last StopMedia, taken on by the exec thread
  // while it stops the play.
  std::atomic<talk_base::Thread*> m_pStopMediaThread{nullptr};
};
