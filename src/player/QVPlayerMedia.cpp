/*
 * Takes a media play from request to end. The play methods hold the log-in lock and answer OK at
 * once when a play is running; a direct play or broadcast then checks the wanted code, makes and
 * records its feature, and goes through authentication, channels and services, or only the board
 * for a receive-only receiver, to InitAndPlay. A play with playback leaves these steps to the
 * connector and records the controller through hooks. A stop, the feature's exit message and a
 * failing play can compete to end an owned feature, and ClaimMediaFeature lets one of them delete
 * it.
 */
#include "player/QVPlayerMedia.h"

#include <arpa/inet.h>

#include "base/Logging.h"
#include "base/Thread.h"
#include "base/ThreadManager.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomainGroup.h"
#include "domain/QVStreamHub.h"
#include "player/QVAuthVideoSize.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerChannels.h"
#include "player/QVPlayerConnector.h"
#include "player/QVPlayerExec.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "player/QVPlayerLiveSet.h"
#include "services/CommandServiceImp.h"
#include "services/DataService.h"
#include "services/QVBroker.h"
#include "services/QVChannelFlagCollector.h"
#include "wire/WireFields.h"

namespace {

// The wanted features of a direct play and of a broadcast.
constexpr uint32_t kPlayFeatures = kQVFeature_Desktop | kQVFeature_Cam |
                                   kQVFeature_PushDesktop | kQVFeature_PushCam |
                                   kQVFeature_ImageCast | kQVFeature_OnlyRX;
// Narrower than the play mask: execBroadcastMedia refuses the plain desktop and camera features
// with a log line before it looks at this one.
constexpr uint32_t kBroadcastFeatures =
    kQVFeature_PushDesktop | kQVFeature_PushCam | kQVFeature_ImageCast;

// RequestFeature of a direct play's request: the push camera asks for 4; codes
// that are no single feature a receiver serves ask for 0.
uint32_t RequestedFeatureOf(uint32_t code) {
  if (code == kQVFeature_PushCam) return kQVFeature_PushDesktop;
  if (code == 3 || (code >= 5 && code <= 7)) return 0;
  if (code > kQVFeature_PushCam && code != kQVFeature_ImageCast) return 0;
  return code;
}

// The receiver's address as a host-order IPv4 word; 0 when it is not dotted IPv4.
uint32_t HostOrderIPv4(const std::string& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return 0;
  // After ntohl the first octet sits in the top byte whatever the byte order of the machine.
  return ntohl(parsed.s_addr);
}

}  // namespace

QVPlayerMedia::QVPlayerMedia(const QVPlayerExec& exec, QVPlayerLiveSet* live,
                             QVPlayerChannels* channels, QVPlayerConnector* connector,
                             QVBroker* broker, QVPlayerBulletinBoard* board)
    : m_Exec(exec),
      m_pLive(live),
      m_pChannels(channels),
      m_pConnector(connector),
      m_pBroker(broker),
      m_pBoard(board) {}

QVPlayerMedia::~QVPlayerMedia() {
  QVPlayerFeature* feature = nullptr;
  {
    talk_base::CritScope lock(&m_MediaLock);
    // Owned here only without a media controller (the controller owns its feature).
    if (m_pMediaController == nullptr) feature = m_pMediaFeature;
    m_pMediaFeature = nullptr;
    m_pMediaController = nullptr;
    m_bMediaPlaying = false;
  }
  if (feature == nullptr) return;
  // Untracked before the teardown, so a state message still queued for this feature no longer
  // matches a live generation, and a state signalled from now on is not posted.
  m_pLive->Untrack(feature);
  QVPlayerChannels::WithdrawOwnEntry(feature);
  m_pChannels->ShutDownFeature(feature);
  delete feature;
}

// ---- Plays (caller's thread) ----

int QVPlayerMedia::PlayMedia(const BelongingsRecord& record) {
  // Held until the play has started or failed, so a second caller waits here and then sees the
  // outcome in m_bMediaPlaying.
  std::unique_lock<std::mutex> login = m_pConnector->LockLogIn();
  // With a play running the answer is OK although this record is not played.
  if (m_bMediaPlaying.load()) return kQVPlayer_OK;
  return execPlayMedia(record);
}

int QVPlayerMedia::PlayMediaWithPlayback(const BelongingsRecord& record,
                                         const std::string& pbcName) {
  std::unique_lock<std::mutex> login = m_pConnector->LockLogIn();
  // One media play at a time, as for the other plays: a second one would replace
  // the media controller while the first still runs.
  if (m_bMediaPlaying.load()) return kQVPlayer_OK;
  QVPlayerConnector::StartHooks hooks;
  hooks.starting = [this](QVPlaybackController* controller, QVPlayerFeature* feature,
                          uint32_t code) {
    // Feature, code, controller and flag change under one lock, so WithMediaFeature and
    // execStopMedia never see the new controller paired with an older feature.
    talk_base::CritScope lock(&m_MediaLock);
    m_pMediaFeature = feature;
    m_MediaFeatureCode = code;
    m_pMediaController = controller;
    m_bMediaPlaying = true;
  };
  hooks.start_failed = [this](QVPlaybackController* controller) {
    talk_base::CritScope lock(&m_MediaLock);
    // ForgetController may have cleared the state already, so only a controller that is still the
    // recorded one is cleared here.
    if (m_pMediaController != controller) return;
    m_pMediaFeature = nullptr;
    m_pMediaController = nullptr;
    m_bMediaPlaying = false;
  };
  // Needed only as the output argument; the starting hook is what records the controller for this
  // class.
  QVPlaybackController* controller = nullptr;
  return m_pConnector->ConnectLocked(record, pbcName, &controller, "execPlayMedia", &hooks);
}

int QVPlayerMedia::BroadcastMedia(QVLiveDomainGroup* group) {
  std::unique_lock<std::mutex> login = m_pConnector->LockLogIn();
  if (m_bMediaPlaying.load()) return kQVPlayer_OK;
  return execBroadcastMedia(group);
}

QVPlayerFeature* QVPlayerMedia::MakeMediaFeature(uint32_t code, const char* op) {
  QVPlayerFeature* feature = QVPlayerFeatureFactory::CreateFeatureForCode(code);
  if (feature == nullptr) {
    LOG(LS_ERROR) << op << ": Feature not support";
    return nullptr;
  }
  // Recorded before authentication because the broker slots read the feature and its code from
  // these members. m_bMediaPlaying stays false until InitAndPlay, so a stop asked for before then
  // does nothing.
  talk_base::CritScope lock(&m_MediaLock);
  m_pMediaFeature = feature;
  m_MediaFeatureCode = code;
  return feature;
}

int QVPlayerMedia::execPlayMedia(const BelongingsRecord& record) {
  const uint32_t code = record.m_WantedFeature;
  if (!QVPlayerFeatureFactory::IsCodeIn(code, kPlayFeatures)) return kQVPlayer_NotSupported;
  QVPlayerFeature* feature = MakeMediaFeature(code, "execPlayMedia");
  if (feature == nullptr) return kQVPlayer_NotSupported;
  // Must come before Authenticate, which takes no argument and works on the target set here.
  m_pBroker->SetTarget(record);
  // An equality, not a bit test: a receiver that supports receive-only together with something
  // else takes the network road below.
  if (record.m_SupportedFeatures == kQVFeature_OnlyRX) return PlayReceiveOnly(record, feature);

  // The channel-type listeners of this play only.
  QVChannelFlagCollector flags;
  QVPlayerChannels::ListenForChannelFlags(&flags, feature);
  // The slots are lambdas, which sigc does not track, so both connections are cut by hand after
  // the play. Left connected, they would run again during a later play's authentication.
  sigc::connection prepare = m_pBroker->SignalPrepareAuthRequest.connect(
      [this](BelongingsRecord* target, AuthRequestType* request) {
        OnPrepareAuthRequest(target, request);
      });
  sigc::connection done = m_pBroker->SignalAuthResponse.connect(
      [this](BelongingsRecord* target, AuthResponseType* response) {
        OnAuthDone(target, response);
      });
  feature->SetBulletinBoard(m_pBoard);

  QVStreamHub* hub = nullptr;
  const int result = PlayRecordedFeature(feature, &flags, &hub);
  prepare.disconnect();
  done.disconnect();
  // The hub is still null here when authentication or the channel set-up failed; after a later
  // failure it is the one to release.
  if (result != kQVPlayer_OK) DiscardFailedPlay(feature, hub);
  return result;
}

int QVPlayerMedia::PlayReceiveOnly(const BelongingsRecord& record, QVPlayerFeature* feature) {
  // From here on the calling thread's current talk_base thread is the exec thread, and a later
  // StopMedia from this thread records that one unless it has been changed since.
  talk_base::ThreadManager::SetCurrent(m_Exec.GetThread());
  m_pBoard->m_WantedFeature = record.m_WantedFeature;
  m_pBoard->m_ReceiverDeviceType = record.m_DeviceType;
  uint32_t* words = m_pBoard->m_ExtValues;
  const uint32_t* ext = record.m_ExtValues;
  words[0] = HostOrderIPv4(record.m_Address);
  // The board's order differs from the record's: slot 0 is the address, slots 1 to 4 take ext[3]
  // to ext[6], slot 5 takes ext[7], slots 6 and 7 take ext[0] and ext[1], and slot 8 takes ext[8].
  // ext[2] is not copied.
  for (int i = 1; i <= 4; ++i) words[i] = ext[i + 2];
  words[5] = ext[7];
  words[6] = ext[0];
  words[7] = ext[1];
  words[8] = ext[8];
  for (int i = 0; i < QVPlayerBulletinBoard::kExtStringCount; ++i) {
    m_pBoard->m_ExtStrings[i] = record.m_ExtStrings[i];
  }
  m_pBoard->m_ExtFlag = record.m_ExtFlag;
  feature->SetBulletinBoard(m_pBoard);

  bool played = false;
  // The && binds tighter than the ?:, and played is read only after InitAndPlay has returned true,
  // so both Init and Play must succeed for OK.
  const int result = InitAndPlay(feature, &played) && played ? kQVPlayer_OK
                                                             : kQVPlayer_NotSupported;
  if (result != kQVPlayer_OK) DiscardFailedPlay(feature, nullptr);
  return result;
}

int QVPlayerMedia::execBroadcastMedia(QVLiveDomainGroup* group) {
  if (group == nullptr) return kQVPlayer_NotSupported;
  BelongingsRecord common;
  group->GetCommonProperties(common);
  // One code stands for the whole group, taken from the properties its receivers have in common.
  const uint32_t code = common.m_WantedFeature;
  if (code == kQVFeature_Desktop || code == kQVFeature_Cam) {
    LOG(LS_ERROR) << "execBroadcastMedia: "
                  << (code == kQVFeature_Desktop ? "Desktop" : "Cam") << " Feature not support";
    return kQVPlayer_NotSupported;
  }
  if (!QVPlayerFeatureFactory::IsCodeIn(code, kBroadcastFeatures)) return kQVPlayer_NotSupported;
  QVPlayerFeature* feature = MakeMediaFeature(code, "execBroadcastMedia");
  if (feature == nullptr) return kQVPlayer_NotSupported;
  // The group takes the place of a single target. This road does not connect OnPrepareAuthRequest
  // or OnAuthDone to the broker, as execPlayMedia does.
  m_pBroker->SetAuthStream(group);
  QVChannelFlagCollector flags;
  QVPlayerChannels::ListenForChannelFlags(&flags, feature);
  feature->SetBulletinBoard(m_pBoard);

  QVStreamHub* hub = nullptr;
  const int result = PlayRecordedFeature(feature, &flags, &hub);
  if (result != kQVPlayer_OK) DiscardFailedPlay(feature, hub);
  return result;
}

// The order is fixed: authentication, channels, services on the new hub, delivery, then Init and
// Play. *hub is written as soon as the channels exist, so the caller can release it when a later
// step fails.
int QVPlayerMedia::PlayRecordedFeature(QVPlayerFeature* feature, QVChannelFlagCollector* flags,
                                       QVStreamHub** hub) {
  int result = m_pBroker->Authenticate();
  if (result != kQVPlayer_OK) return result;

  // The receiver prepares its channel listener after it answered.
  talk_base::Thread::SleepMs(3);
  // Asked only after Authenticate, during which OnAuthDone has given a direct play's feature the
  // agreed requirement, options and video size.
  const uint32_t serviceFlags = feature->GetServiceChannelFlags();
  *hub = m_pBroker->SetupChannels(QVPlayerChannels::ChannelMaskFor(serviceFlags), flags);
  if (*hub == nullptr) {
    LOG(LS_INFO) << "Setup channels failed!!";
    return kQVPlayer_ChannelFailed;
  }
  LOG(LS_INFO) << "Setup channels successfully!";
  feature->SetStreamHub(*hub);
  CommandServiceImp* command = nullptr;
  DataService* data = nullptr;
  // The services made on this play's hub, never another connection's.
  m_pChannels->MakeServices(*hub, &command, &data);
  QVPlayerChannels::BindServices(feature, nullptr, serviceFlags, command, data);
  // Bound: what the receiver sent since its channels came is reported now.
  (*hub)->StartDelivery();

  talk_base::ThreadManager::SetCurrent(m_Exec.GetThread());
  bool played = false;
  if (!InitAndPlay(feature, &played)) return kQVPlayer_InitFailed;
  return played ? kQVPlayer_OK : kQVPlayer_InitFailed;
}

bool QVPlayerMedia::InitAndPlay(QVPlayerFeature* feature, bool* played) {
  *played = false;
  // A feature that fails here was never tracked or marked playing, so the caller has only the
  // recorded feature and the hub to undo.
  if (!feature->Init(m_Exec.GetThread(), false)) {
    LOG(LS_INFO) << "Feature init failed!!";
    return false;
  }
  LOG(LS_INFO) << "Feature init successfully!";
  // Watched and entered, then marked playing, before Play: an end it reports or a
  // stop asked for at once finds the play, and is carried out once Play has
  // returned here.
  m_pLive->Track(feature, QVPlayerLiveSet::Kind::kMediaFeature);
  // Tracking has to come first, since PostState drops a state whose object has no live generation.
  m_pLive->WatchFeatureState(feature);
  m_pLive->Enter(feature);
  {
    talk_base::CritScope lock(&m_MediaLock);
    // Until this is set, StopMedia, SuspendMedia and ResumeMedia return without doing anything.
    m_bMediaPlaying = true;
  }
  *played = feature->Play();
  // A play that failed is undone by this caller, whatever the feature reported
  // meanwhile: no longer live, what was held back for it is dropped.
  if (!*played) m_pLive->Untrack(feature);
  // After a successful Play this posts again any end or stop held back meanwhile, and the exec
  // thread may then delete the feature at any moment, so it must not be used below. After a failed
  // one the entry is gone and Leave simply returns.
  m_pLive->Leave(feature);
  LOG(LS_INFO) << (*played ? "Feature play successfully!" : "Feature play failed!!");
  return true;
}

bool QVPlayerMedia::ClaimMediaFeature(QVPlayerFeature* feature) {
  talk_base::CritScope lock(&m_MediaLock);
  // Comparing and clearing under one lock lets a single claimant win: a second one with the same
  // pointer finds null and gets false. With a media controller set the claim is refused, because
  // the controller owns the feature.
  if (m_pMediaFeature != feature || m_pMediaController != nullptr) return false;
  m_pMediaFeature = nullptr;
  m_MediaFeatureCode = 0;
  m_bMediaPlaying = false;
  return true;
}

void QVPlayerMedia::DiscardFailedPlay(QVPlayerFeature* feature, QVStreamHub* hub) {
  if (!ClaimMediaFeature(feature)) return;
  // The feature may be untracked already, after a failed Play, or never tracked, when an earlier
  // step failed; erasing a missing entry does nothing.
  m_pLive->Untrack(feature);
  // The feature lets go of its services before it is deleted, and the services are removed before
  // the hub they were made on.
  QVPlayerChannels::UnbindServices(feature);
  delete feature;
  m_pChannels->RemoveServices(hub);
  m_pChannels->ReleaseHub(hub);
}

// ---- Broker slots of a direct play (caller's thread, inside Authenticate) ----

void QVPlayerMedia::OnPrepareAuthRequest(BelongingsRecord* target, AuthRequestType* request) {
  QVPlayerFeature* feature = nullptr;
  uint32_t code = 0;
  {
    // Copied out under the lock, so that the feature is called below with no lock held.
    talk_base::CritScope lock(&m_MediaLock);
    feature = m_pMediaFeature;
    code = m_MediaFeatureCode;
  }
  if (feature == nullptr || request == nullptr) return;
  request->RequestFeature = RequestedFeatureOf(code);
  request->Requirements = feature->GetRequirement();
  request->Default = 0;
  const uint32_t options =
      target != nullptr ? target->m_FeatureOptions : BelongingsRecord::kFeatureOptionsUnset;
  // The upper 16 bits pass through unchanged, while a lower bit survives only if the feature
  // supports it. With options 0x00020007 and supported options 0x0005 the request carries
  // 0x00020005.
  request->Options = options & (feature->GetSupportedOptions() | 0xFFFF0000u);
  int width = 0;
  int height = 0;
  feature->GetVideoSize(&width, &height);
  // The request's size fields are narrower than the feature's int values, so they are clamped
  // rather than cut off.
  request->VideoWidth = WireFields::Clamp16(width);
  request->VideoHeight = WireFields::Clamp16(height);
  request->UsingServerVideoDim = 0;
  request->DeviceID = static_cast<uint16_t>(m_pBoard->m_DeviceType & 0xFFFF);
  WireFields::StoreText(m_pBoard->m_Name, request->PeerName, /*utf8=*/true);
}

void QVPlayerMedia::OnAuthDone(BelongingsRecord* target, AuthResponseType* response) {
  (void)target;
  QVPlayerFeature* feature = nullptr;
  {
    talk_base::CritScope lock(&m_MediaLock);
    feature = m_pMediaFeature;
  }
  if (feature == nullptr || response == nullptr) return;
  // Width is in the upper half and height in the lower: 0x07800438 gives 1920 x 1080.
  const int width = static_cast<int>(response->VideoSize >> 16);
  const int height = static_cast<int>(response->VideoSize & 0xFFFF);
  // A zero size skips only the log line; SetVideoSize below is still called, with 0 x 0.
  if (response->VideoSize != 0) {
    LOG(LS_INFO) << "OnAuthDone: Authentication - Video Resolution: Using peer's resolution "
                 << width << " x " << height;
  }
  // The call needs somewhere to put its result, but the value is not used here.
  uint32_t agreed = 0;
  feature->SetRequirement(response->Requirements, &agreed);
  feature->SetOptions(response->Options);
  feature->SetVideoSize(width, height);
  m_pConnector->OnAuthResponse(response);
}

// ---- Stop, suspend, resume ----

void QVPlayerMedia::StopMedia() {
  if (!m_bMediaPlaying.load()) return;
  // Stored before the message is posted, so execStopMedia finds it. With several stops pending the
  // last caller's thread is the one taken on.
  m_pStopMediaThread = talk_base::ThreadManager::CurrentThread();
  m_Exec.Post(kQVPlayerMsg_StopMedia);
}

void QVPlayerMedia::SuspendMedia() { WithMediaFeature(&QVPlayerFeature::Suspend); }

void QVPlayerMedia::ResumeMedia() { WithMediaFeature(&QVPlayerFeature::Resume); }

void QVPlayerMedia::WithMediaFeature(void (QVPlayerFeature::*call)()) {
  // A cheap early exit without the lock; the pointers read under the lock below decide.
  if (!m_bMediaPlaying.load()) return;
  QVPlaybackController* controller = nullptr;
  QVPlayerFeature* feature = nullptr;
  void* entered = nullptr;
  {
    // Entered under the media lock: the play is the current one, and from here on
    // its end waits until the call has returned.
    talk_base::CritScope lock(&m_MediaLock);
    controller = m_pMediaController;
    if (controller == nullptr) feature = m_pMediaFeature;
    entered = controller != nullptr ? static_cast<void*>(controller) : feature;
    // Enter can still fail here, when the exec thread has retired the object but not yet cleared
    // the media members. The live set's lock is taken inside m_MediaLock, and as the live set
    // calls nothing out under its own lock, the reverse order cannot arise from there.
    if (entered == nullptr || !m_pLive->Enter(entered)) return;
  }
  // A controller's feature is asked of the controller, which forgets a feature
  // that exited.
  if (controller != nullptr) feature = controller->GetFeature();
  if (feature != nullptr) (feature->*call)();
  // Must be reached after every successful Enter, even when there was no feature to call;
  // otherwise the count never drops to 0 and the object could not be retired.
  m_pLive->Leave(entered);
}

void QVPlayerMedia::execStopMedia() {
  // The exec thread takes on the current thread of StopMedia's caller meanwhile.
  talk_base::Thread* previous = talk_base::ThreadManager::CurrentThread();
  talk_base::Thread* caller = m_pStopMediaThread.load();
  // With no caller's thread recorded the exec thread keeps its own.
  talk_base::ThreadManager::SetCurrent(caller != nullptr ? caller : previous);

  QVPlaybackController* controller = nullptr;
  QVPlayerFeature* feature = nullptr;
  {
    talk_base::CritScope lock(&m_MediaLock);
    controller = m_pMediaController;
    if (controller == nullptr) feature = m_pMediaFeature;
  }
  // For an owned feature, Retire goes before the claim. If a call is inside, Retire keeps the stop
  // message and returns false, the media members stay as they are, and the last Leave posts the
  // stop again, so this method starts over with fresh pointers. Claiming first would clear the
  // members and leave that second run with no feature to stop.
  if (controller != nullptr) {
    // The media state clears when the controller reports 1007.
    if (m_pConnector->IsRunningController(controller)) controller->Stop();
  } else if (feature != nullptr &&
             m_pLive->Retire(feature, 0, kQVPlayerMsg_StopMedia, kQVFeatureState_Stopped) &&
             ClaimMediaFeature(feature)) {
    // The feature is already retired, so a state it signals while shutting down is dropped in
    // PostState and does not start a second end.
    m_pChannels->ShutDownFeature(feature);
    delete feature;
  }
  LOG(LS_INFO) << "Peer Media Stopped!";
  // Without this the exec thread would go on handling later messages under the identity of the
  // stop's caller.
  talk_base::ThreadManager::SetCurrent(previous);
}

// ---- The end of a media play (exec thread) ----

void QVPlayerMedia::execFeatureExiting(QVPlayerFeature* feature) {
  // A stop or a failed play may have claimed and deleted the feature first. The claim only
  // compares the pointer, so nothing is touched in that case.
  if (!ClaimMediaFeature(feature)) return;
  m_pChannels->ShutDownFeature(feature);
  LOG(LS_INFO) << "Player notify UI feature exiting";
  // This road reports the end as a checkpoint; a stop carried out by execStopMedia posts none from
  // here.
  PostPlayerCheckpoint(kQVCheckPoint_FeatureExiting);
  QVPlayerChannels::WithdrawOwnEntry(feature);
  delete feature;
}

void QVPlayerMedia::ForgetController(QVPlaybackController* controller) {
  talk_base::CritScope lock(&m_MediaLock);
  // Other controllers end through here too, and they must not clear the state of a media play. The
  // feature pointer is only dropped, not deleted, since it belongs to the controller.
  if (controller != m_pMediaController) return;
  m_bMediaPlaying = false;
  m_pMediaFeature = nullptr;
  m_pMediaController = nullptr;
}
