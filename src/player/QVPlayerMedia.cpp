// Media played by the player itself: a direct play to one receiver (PlayMedia), a
// play through a media controller (PlayMediaWithPlayback, Connect's road) and a
// broadcast to a domain group; their stop, suspend and resume, and the end of a
// feature the player runs itself (message 13), hosted features included.
//
// At most one media play runs. Its feature is the media feature (under
// m_MediaLock); whoever clears m_pMediaFeature of a direct play or broadcast owns
// its deletion, so a failing play and the feature's own end never both delete it.
#include "player/QVPlayer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "base/Logging.h"
#include "base/Thread.h"
#include "base/ThreadManager.h"
#include "core/FacilityRegistry.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVLiveDomainGroup.h"
#include "domain/QVStreamHub.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "services/CommandServiceImp.h"
#include "services/DataService.h"
#include "services/QVBroker.h"
#include "services/QVChannelFlagCollector.h"

namespace {

// The wanted features of a direct play and of a broadcast.
constexpr uint32_t kPlayFeatures = kQVFeature_Desktop | kQVFeature_Cam |
                                   kQVFeature_PushDesktop | kQVFeature_PushCam |
                                   kQVFeature_ImageCast | kQVFeature_OnlyRX;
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

uint16_t ClampToU16(int value) {
  if (value < 0) return 0;
  return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
}

// The receiver's address as a host-order IPv4 word; 0 when it is not dotted IPv4.
uint32_t HostOrderIPv4(const std::string& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return 0;
  return ntohl(parsed.s_addr);
}

}  // namespace

// ---- Plays (caller's thread) ----

int QVPlayer::PlayMedia(const BelongingsRecord& record) {
  std::lock_guard<std::mutex> login(m_LoginLock);
  if (m_bMediaPlaying.load()) return kQVPlayer_OK;
  return execPlayMedia(record);
}

int QVPlayer::PlayMediaWithPlayback(const BelongingsRecord& record, const std::string& pbcName) {
  std::lock_guard<std::mutex> login(m_LoginLock);
  // One media play at a time, as for the other plays: a second one would replace
  // the media controller while the first still runs.
  if (m_bMediaPlaying.load()) return kQVPlayer_OK;
  QVPlaybackController* controller = nullptr;
  return DoConnect(record, pbcName, &controller, true);
}

int QVPlayer::BroadcastMedia(QVLiveDomainGroup* group) {
  std::lock_guard<std::mutex> login(m_LoginLock);
  if (m_bMediaPlaying.load()) return kQVPlayer_OK;
  return execBroadcastMedia(group);
}

int QVPlayer::execPlayMedia(const BelongingsRecord& record) {
  const uint32_t code = record.m_WantedFeature;
  if (!QVPlayerFeatureFactory::IsCodeIn(code, kPlayFeatures)) return kQVPlayer_NotSupported;
  QVPlayerFeature* feature = QVPlayerFeatureFactory::CreateFeatureForCode(code);
  if (feature == nullptr) {
    LOG(LS_ERROR) << "execPlayMedia: Feature not support";
    return kQVPlayer_NotSupported;
  }
  {
    talk_base::CritScope lock(&m_MediaLock);
    m_pMediaFeature = feature;
    m_MediaFeatureCode = code;
  }
  m_pBroker->SetTarget(record);

  if (record.m_SupportedFeatures == kQVFeature_OnlyRX) {
    // Receive only: the receiver's description goes into the board, no network.
    talk_base::ThreadManager::SetCurrent(m_pExecThread);
    m_BulletinBoard.m_WantedFeature = record.m_WantedFeature;
    m_BulletinBoard.m_ReceiverDeviceType = record.m_DeviceType;
    uint32_t* words = m_BulletinBoard.m_ExtValues;
    const uint32_t* ext = record.m_ExtValues;
    words[0] = HostOrderIPv4(record.m_Address);
    for (int i = 1; i <= 4; ++i) words[i] = ext[i + 2];
    words[5] = ext[7];
    words[6] = ext[0];
    words[7] = ext[1];
    words[8] = ext[8];
    for (int i = 0; i < QVPlayerBulletinBoard::kExtStringCount; ++i) {
      m_BulletinBoard.m_ExtStrings[i] = record.m_ExtStrings[i];
    }
    m_BulletinBoard.m_ExtFlag = record.m_ExtFlag;
    feature->SetBulletinBoard(&m_BulletinBoard);

    int result = kQVPlayer_OK;
    if (!feature->Init(m_pExecThread, false)) {
      LOG(LS_INFO) << "Feature init failed!!";
      result = kQVPlayer_NotSupported;
    } else {
      LOG(LS_INFO) << "Feature init successfully!";
      StartWatchingMediaFeature(feature);
      const bool played = feature->Play();
      FinishPlayCall(feature);
      if (played) {
        LOG(LS_INFO) << "Feature play successfully!";
      } else {
        LOG(LS_INFO) << "Feature play failed!!";
        result = kQVPlayer_NotSupported;
      }
    }
    if (result != kQVPlayer_OK) DiscardFailedPlay(feature, nullptr);
    return result;
  }

  // The channel-type listeners of this play only.
  QVChannelFlagCollector flags;
  flags.SignalCollectChannelFlags.connect(
      sigc::mem_fun(*feature, &QVPlayerFeature::GetChannelTypes));
  flags.SignalPeerChannelFlags.connect(
      sigc::mem_fun(*feature, &QVPlayerFeature::SetPeerChannelFlags));
  sigc::connection prepare = m_pBroker->SignalPrepareAuthRequest.connect(
      sigc::mem_fun(*this, &QVPlayer::OnPrepareAuthRequest));
  sigc::connection done =
      m_pBroker->SignalAuthResponse.connect(sigc::mem_fun(*this, &QVPlayer::OnAuthDone));
  feature->SetBulletinBoard(&m_BulletinBoard);

  QVStreamHub* hub = nullptr;
  const int result = PlayRecordedFeature(feature, &flags, &hub);
  prepare.disconnect();
  done.disconnect();
  if (result != kQVPlayer_OK) DiscardFailedPlay(feature, hub);
  return result;
}

int QVPlayer::execBroadcastMedia(QVLiveDomainGroup* group) {
  if (group == nullptr) return kQVPlayer_NotSupported;
  BelongingsRecord common;
  group->GetCommonProperties(common);
  const uint32_t code = common.m_WantedFeature;
  if (code == kQVFeature_Desktop || code == kQVFeature_Cam) {
    LOG(LS_ERROR) << "execBroadcastMedia: "
                  << (code == kQVFeature_Desktop ? "Desktop" : "Cam") << " Feature not support";
    return kQVPlayer_NotSupported;
  }
  if (!QVPlayerFeatureFactory::IsCodeIn(code, kBroadcastFeatures)) return kQVPlayer_NotSupported;
  QVPlayerFeature* feature = QVPlayerFeatureFactory::CreateFeatureForCode(code);
  if (feature == nullptr) {
    LOG(LS_ERROR) << "execBroadcastMedia: Feature not support";
    return kQVPlayer_NotSupported;
  }
  {
    talk_base::CritScope lock(&m_MediaLock);
    m_pMediaFeature = feature;
    m_MediaFeatureCode = code;
  }
  m_pBroker->SetAuthStream(group);
  QVChannelFlagCollector flags;
  flags.SignalCollectChannelFlags.connect(
      sigc::mem_fun(*feature, &QVPlayerFeature::GetChannelTypes));
  flags.SignalPeerChannelFlags.connect(
      sigc::mem_fun(*feature, &QVPlayerFeature::SetPeerChannelFlags));
  feature->SetBulletinBoard(&m_BulletinBoard);

  QVStreamHub* hub = nullptr;
  const int result = PlayRecordedFeature(feature, &flags, &hub);
  if (result != kQVPlayer_OK) DiscardFailedPlay(feature, hub);
  return result;
}

int QVPlayer::PlayRecordedFeature(QVPlayerFeature* feature, QVChannelFlagCollector* flags,
                                  QVStreamHub** hub) {
  int result = m_pBroker->Authenticate();
  if (result != kQVPlayer_OK) return result;

  // The receiver prepares its channel listener after it answered.
  talk_base::Thread::SleepMs(3);
  const uint32_t serviceFlags = feature->GetServiceChannelFlags();
  *hub = m_pBroker->SetupChannels(ChannelMaskFor(serviceFlags), flags);
  if (*hub == nullptr) {
    LOG(LS_INFO) << "Setup channels failed!!";
    return kQVPlayer_ChannelFailed;
  }
  LOG(LS_INFO) << "Setup channels successfully!";
  feature->SetStreamHub(*hub);
  CommandServiceImp* command = nullptr;
  DataService* data = nullptr;
  // The services made on this play's hub, never another connection's.
  MakeServices(*hub, &command, &data);
  BindServices(feature, nullptr, serviceFlags, command, data);

  talk_base::ThreadManager::SetCurrent(m_pExecThread);
  if (!feature->Init(m_pExecThread, false)) {
    LOG(LS_INFO) << "Feature init failed!!";
    return kQVPlayer_InitFailed;
  }
  LOG(LS_INFO) << "Feature init successfully!";
  StartWatchingMediaFeature(feature);
  const bool played = feature->Play();
  FinishPlayCall(feature);
  if (!played) {
    LOG(LS_INFO) << "Feature play failed!!";
    return kQVPlayer_InitFailed;
  }
  LOG(LS_INFO) << "Feature play successfully!";
  return kQVPlayer_OK;
}

void QVPlayer::DiscardFailedPlay(QVPlayerFeature* feature, QVStreamHub* hub) {
  bool owned = false;
  {
    talk_base::CritScope lock(&m_MediaLock);
    if (m_pMediaFeature == feature && m_pMediaController == nullptr) {
      m_pMediaFeature = nullptr;
      m_MediaFeatureCode = 0;
      m_bMediaPlaying = false;
      owned = true;
    }
  }
  // Otherwise the feature's own end (message 13) took it, its hub and services.
  if (!owned) return;
  UntrackLive(feature);
  feature->SetServiceProvider(kPlayerService_CommandService, nullptr);
  feature->SetServiceProvider(kPlayerService_DataService, nullptr);
  delete feature;
  RemoveServices(hub);
  ReleaseHub(hub);
}

void QVPlayer::StartWatchingMediaFeature(QVPlayerFeature* feature) {
  // Marked playing, then tracked, before Play: an end it reports at once finds
  // the play and clears flag and feature together.
  {
    talk_base::CritScope lock(&m_MediaLock);
    m_bMediaPlaying = true;
    m_pFeatureInPlay = feature;
    m_bExitDuringPlay = false;
  }
  TrackLive(feature, LiveKind::kMediaFeature);
  WatchFeatureState(feature);
}

void QVPlayer::FinishPlayCall(QVPlayerFeature* feature) {
  bool exited = false;
  {
    talk_base::CritScope lock(&m_MediaLock);
    if (m_pFeatureInPlay != feature) return;
    m_pFeatureInPlay = nullptr;
    exited = m_bExitDuringPlay;
    m_bExitDuringPlay = false;
  }
  // A failed play that discards the feature first untracks it, and the reposted
  // end then finds nothing.
  if (exited) OnFeatureState(feature, kQVFeatureState_Exit);
}

void QVPlayer::WatchFeatureState(QVPlayerFeature* feature) {
  // The feature's own pointer is what the live set knows, whatever address the
  // concrete feature puts into the signal.
  feature->SignalStatus.connect(sigc::track_obj(
      [this, feature](void*, int state) { OnFeatureState(feature, state); }, *this));
}

// ---- Broker slots of a direct play (caller's thread, inside Authenticate) ----

void QVPlayer::OnPrepareAuthRequest(BelongingsRecord* target, AuthRequestType* request) {
  QVPlayerFeature* feature = nullptr;
  uint32_t code = 0;
  {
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
  request->Options = options & (feature->GetSupportedOptions() | 0xFFFF0000u);
  int width = 0;
  int height = 0;
  feature->GetVideoSize(&width, &height);
  request->VideoWidth = ClampToU16(width);
  request->VideoHeight = ClampToU16(height);
  request->UsingServerVideoDim = 0;
  request->DeviceID = static_cast<uint16_t>(m_BulletinBoard.m_DeviceType & 0xFFFF);
  const std::string& name = m_BulletinBoard.m_Name;
  const size_t length = std::min(name.size(), sizeof(request->PeerName) - 1);
  std::memcpy(request->PeerName, name.data(), length);
  request->PeerName[length] = '\0';
}

void QVPlayer::OnAuthDone(BelongingsRecord* target, AuthResponseType* response) {
  (void)target;
  QVPlayerFeature* feature = nullptr;
  {
    talk_base::CritScope lock(&m_MediaLock);
    feature = m_pMediaFeature;
  }
  if (feature == nullptr || response == nullptr) return;
  const int width = static_cast<int>(response->VideoSize >> 16);
  const int height = static_cast<int>(response->VideoSize & 0xFFFF);
  if (response->VideoSize != 0) {
    LOG(LS_INFO) << "OnAuthDone: Authentication - Video Resolution: Using peer's resolution "
                 << width << " x " << height;
  }
  uint32_t agreed = 0;
  feature->SetRequirement(response->Requirements, &agreed);
  feature->SetOptions(response->Options);
  feature->SetVideoSize(width, height);
  m_ChannelToken = static_cast<int32_t>(response->Token);
  m_ChannelPort = static_cast<int32_t>(response->VideoPort);
}

// ---- Stop, suspend, resume ----

void QVPlayer::StopMedia() {
  if (!m_bMediaPlaying.load()) return;
  // Read by the exec thread when the message runs; the post orders the write.
  m_pStopMediaThread = talk_base::ThreadManager::CurrentThread();
  m_pExecThread->Post(this, kQVPlayerMsg_StopMedia);
}

void QVPlayer::SuspendMedia() { WithMediaFeature(&QVPlayerFeature::Suspend); }

void QVPlayer::ResumeMedia() { WithMediaFeature(&QVPlayerFeature::Resume); }

void QVPlayer::WithMediaFeature(void (QVPlayerFeature::*call)()) {
  if (!m_bMediaPlaying.load()) return;
  // Held through the call: a direct play's feature is deleted only after it
  // leaves m_pMediaFeature under this lock. A controller's feature is asked of the
  // controller, which forgets a feature that exited.
  talk_base::CritScope lock(&m_MediaLock);
  QVPlayerFeature* feature =
      m_pMediaController != nullptr ? m_pMediaController->GetFeature() : m_pMediaFeature;
  if (feature != nullptr) (feature->*call)();
}

void QVPlayer::execStopMedia() {
  QVPlaybackController* controller = nullptr;
  QVPlayerFeature* feature = nullptr;
  {
    talk_base::CritScope lock(&m_MediaLock);
    controller = m_pMediaController;
    if (controller == nullptr) {
      feature = m_pMediaFeature;
      m_pMediaFeature = nullptr;
      m_MediaFeatureCode = 0;
      m_bMediaPlaying = false;
    }
  }
  if (controller != nullptr) {
    // The media state clears when the controller reports 1007.
    if (IsRunningController(controller)) controller->Stop();
  } else if (feature != nullptr) {
    StopHostedFeature(feature);
  }
  LOG(LS_INFO) << "Peer Media Stopped!";
}

// ---- A feature's state (any thread) and its end (exec thread) ----

void QVPlayer::OnFeatureState(void* feature, int state) {
  PostObjectState(kQVPlayerMsg_FeatureState, feature, state);
}

void QVPlayer::execFeatureExiting(void* object, int state) {
  if (state != kQVFeatureState_Exit) return;
  auto* feature = static_cast<QVPlayerFeature*>(object);
  bool media = false;
  {
    talk_base::CritScope lock(&m_MediaLock);
    if (feature == m_pFeatureInPlay) {
      // Its Play still runs on the caller's thread; FinishPlayCall posts it again.
      m_bExitDuringPlay = true;
      return;
    }
    if (m_pMediaController == nullptr && m_pMediaFeature == feature) {
      m_pMediaFeature = nullptr;
      m_MediaFeatureCode = 0;
      m_bMediaPlaying = false;
      media = true;
    }
  }
  bool hosted = false;
  for (void* live : LiveObjects(LiveKind::kHostedFeature)) hosted = hosted || live == object;
  // Only features the player runs itself end here.
  if (!media && !hosted) return;

  ShutDownFeature(feature);
  LOG(LS_INFO) << "Player notify UI feature exiting";
  PostCheckpoint(kQVCheckPoint_FeatureExiting);
  WithdrawOwnEntry(feature);
  delete feature;
}
