/*
 * Pushes a camera to the peer or displays the peer's. The capturing side builds its producer
 * directly in Init and starts it in Start. The displaying side works by request and answer: Init
 * and Start each post a notification, and the commands that come back through OnNotification build
 * the consumer and later start it. The awaiting flags decide which command is accepted, and mutex_
 * guards them together with the device and the streamer. Posts and status signals are made with
 * the mutex released, because their receivers may call back into the feature.
 */
#include "features/QVPushCam.h"

#include "base/Logging.h"
#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "features/Cam.h"
#include "features/FeatureScopes.h"
#include "features/FeatureSupport.h"
#include "features/QVPushCamConfiguration.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"
#include "player/QVPlayer.h"

QVPushCam::QVPushCam(CamMaker maker) : StreamingFeature<Cam>(std::move(maker), kCamFacilityId) {
  // A short-lived camera gives the board its resolution before Init makes the real one.
  std::unique_ptr<Cam> temporary(NewDevice());
  if (temporary) QueryCamResolution(temporary.get(), &m_FeatureBulletinBoard);
}

QVPushCam::~QVPushCam() {
  // No command reaches the feature once this returns.
  StopObserving();
  std::lock_guard<std::mutex> lock(mutex_);
  ClearPipeline();
}

void QVPushCam::Observe() {
  // The flag keeps one registration however often Init runs; Stop removes it and a later Init adds
  // it again.
  if (observing_) return;
  observing_ = true;
  DefaultNotificationManager()->AddObserver(kNotificationCommand, this);
}

void QVPushCam::StopObserving() {
  if (!observing_) return;
  observing_ = false;
  DefaultNotificationManager()->RemoveObserver(kNotificationCommand, this);
}

void QVPushCam::ClearPipeline() {
  // The renders come from the device, so the pointers are dropped before the device can go.
  m_pVideoRender = nullptr;
  m_pAudioRender = nullptr;
  DisposePipeline();
}

void QVPushCam::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgExit) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One leave is reported once: further exit messages stop here until Init clears the flag.
    if (leaving_) return;
    leaving_ = true;
    // A start command that arrives after this is ignored, as the streamer it would start is being
    // disposed of.
    awaiting_play_ = false;
    m_State = kQVFeatureState_Exit;
    if (m_pDevice) m_pDevice->Stop();
    DisposeStreamer(&m_pStreamer);
  }
  LOG(LS_INFO) << "Feature PDT exiting";
  SignalStatus.emit(this, kQVFeatureState_Exit);
}

void QVPushCam::OnExitSignal(void* sender, int code) {
  if (m_State == kQVFeatureState_Exit) return;
  StreamingFeature<Cam>::OnExitSignal(sender, code);
}

bool QVPushCam::Init(talk_base::Thread* owner, bool displaying) {
  m_pOwnerThread = owner;
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  // Written before either build, which runs with this board published.
  m_FeatureBulletinBoard.FrameRate = kFrameRate;
  m_State = kQVFeatureState_Initialised;
  m_bDisplaying = displaying;
  if (!displaying) {
    std::lock_guard<std::mutex> lock(mutex_);
    leaving_ = false;
    return CaptureBuild();
  }
  Observe();
  {
    // The lock ends before the post below. The answer may arrive on this same thread inside the
    // post and takes the mutex itself, so holding it would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    leaving_ = false;
    m_bDisplayBuildResult = false;
    awaiting_build_ = true;
  }
  // The user interface answers with command 101 while this post runs.
  DefaultNotificationManager()->PostNotification(kNotificationFeatureRequestInit, Map{});
  std::lock_guard<std::mutex> lock(mutex_);
  // Closes the time for answers: a build command that comes later is ignored. With no answer the
  // result is still the false set above, and Init fails.
  awaiting_build_ = false;
  return m_bDisplayBuildResult;
}

// Runs with mutex_ held by Init. A camera without a video reader fails the build.
bool QVPushCam::CaptureBuild() {
  ClearPipeline();
  if (!RenewDevice(false)) return false;
  VideoFrameReader* video = m_pDevice->Prepare() ? m_pDevice->GetVideoFrameReader() : nullptr;
  bool ok = video != nullptr;
  if (ok) {
    AudioReader* audio = m_pDevice->GetAudioReader();
    // A missing microphone is not a failure here: the null reader is passed on and the build
    // continues with video.
    if (audio == nullptr) LOG(LS_INFO) << "No audio device existing";
    ok = BuildProducer(m_pOwnerThread, this, video, audio, m_pStreamHub, &m_pStreamer);
  }
  if (!ok) {
    LOG(LS_ERROR) << "QVPushCam: the capturing side's pipeline could not be built";
    ClearPipeline();
  }
  return ok;
}

// Runs inside OnNotification with mutex_ held. It only makes the consumer; the renders found here
// are given to it in DisplayStart. A video render is required, an audio render is not.
bool QVPushCam::DisplayBuild() {
  // The answer may come on another thread than Init's.
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  ClearPipeline();
  if (!RenewDevice(false)) return false;
  bool ok = m_pDevice->Prepare();
  if (ok) {
    m_pVideoRender = m_pDevice->GetVideoRender();
    m_pAudioRender = m_pDevice->GetAudioRender();
    ok = m_pVideoRender != nullptr &&
         MakeConsumer(m_pOwnerThread, this, "QVPushCam", &m_pStreamer) != nullptr;
  }
  if (!ok) {
    LOG(LS_ERROR) << "QVPushCam: the displaying side could not be built";
    ClearPipeline();
    return false;
  }
  // A hub given before the build reaches the new consumer.
  if (m_pStreamHub != nullptr) m_pStreamer->AttachTransport(m_pStreamHub);
  return true;
}

// Returns the status for OnNotification to emit once the mutex is released; 0 means there is
// nothing to emit. After a failure that is the case when the leave was already reported.
int QVPushCam::DisplayStart() {
  const bool ok = InitConsumer([this](QVVideoConsumer* consumer) {
    return consumer->Init(m_pVideoRender, m_pAudioRender);
  });
  if (!ok) {
    LOG(LS_ERROR) << "execHosterStart" << ": " << "PDT Start error!";
    m_State = kQVFeatureState_Exit;
    LOG(LS_INFO) << "Feature PDT exiting";
    if (leaving_) return 0;
    leaving_ = true;
    return kQVFeatureState_Exit;
  }
  m_State = kQVFeatureState_Running;
  StartDeviceAndStreamer();
  return kQVFeatureState_Running;
}

void QVPushCam::OnNotification(const std::string& name, Map& info) {
  if (name != kNotificationCommand) return;
  auto it = info.find("CMD");
  // A command without an integer "CMD" is ignored.
  if (it == info.end() || !it->second.IsInteger()) return;
  const int32_t command = it->second.ToInt32();
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each request accepts one answer. If the start command comes twice after one Start, the first
    // clears awaiting_play_ and the second does nothing.
    if (command == kCommandBuildDisplay && awaiting_build_) {
      awaiting_build_ = false;
      m_bDisplayBuildResult = DisplayBuild();
    } else if (command == kCommandStartDisplay && awaiting_play_) {
      awaiting_play_ = false;
      status = DisplayStart();
    }
  }
  if (status != 0) SignalStatus.emit(this, status);
}

void QVPushCam::SetStreamHub(QVStreamHub* hub) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept even when there is no streamer yet, because both builds read it afterwards.
  m_pStreamHub = hub;
  if (m_pStreamer != nullptr) m_pStreamer->AttachTransport(hub);
}

// The status is emitted even without a streamer, and m_State stays as it was, as in Resume.
void QVPushCam::Suspend() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (m_pStreamer != nullptr) m_pStreamer->Suspend();
  }
  SignalStatus.emit(this, kQVFeatureState_Suspended);
}

void QVPushCam::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (m_pStreamer != nullptr) m_pStreamer->Resume();
  }
  SignalStatus.emit(this, kQVFeatureState_Running);
}

// On the displaying side true says only that the request was posted; success or failure of the
// start follows through SignalStatus.
bool QVPushCam::Start() {
  if (m_bDisplaying) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      awaiting_play_ = true;
    }
    // The start follows on command 103, perhaps while this post runs.
    DefaultNotificationManager()->PostNotification(kNotificationFeatureRequestPlay, Map{});
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The capturing side cannot start before a successful Init, or after Stop has disposed of the
  // streamer.
  if (m_pStreamer == nullptr) return false;
  m_State = kQVFeatureState_Running;
  return StartDeviceAndStreamer();
}

void QVPushCam::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    awaiting_build_ = false;
    awaiting_play_ = false;
    if (m_pDevice) m_pDevice->Stop();
    DisposeStreamer(&m_pStreamer);
    m_State = kQVFeatureState_Stopped;
  }
  // Done after the mutex is released, since a command being handled needs it to finish. One that
  // slips in before the removal finds both awaiting flags false.
  StopObserving();
}

uint32_t QVPushCam::GetSupportedOptions() { return CamFeatureOptions(); }

uint32_t QVPushCam::GetDefaultOptions() { return kQVFeatureOption_LipSync; }

uint16_t QVPushCam::GetRequirement() {
  // The cast keeps the low 16 bits: a configured 0x10001 is returned as 1.
  return static_cast<uint16_t>(QVPushCamConfiguration::Instance()->Requirement());
}

uint32_t QVPushCam::GetServiceChannelFlags() { return QVPlayerFeature::GetServiceChannelFlags(); }

bool QVPushCam::SetServiceProvider(const std::string& name, void* service) {
  return QVPlayerFeature::SetServiceProvider(name, service);
}

bool QVPushCam::IsPublished() { return QVPlayerFeature::IsPublished(); }

uint32_t QVPushCam::GetPeerChannelFlags() { return QVPlayerFeature::GetPeerChannelFlags(); }

// Adds bits to the caller's mask and clears none, so the caller must set it first. The two values
// differ only by 4, which PeerHIDControl adds: a mask of 8 becomes 2191 with it and 2187 without.
void QVPushCam::GetChannelTypes(uint32_t* mask) {
  *mask |= m_FeatureBulletinBoard.PeerHIDControl ? 2183u : 2179u;
}
