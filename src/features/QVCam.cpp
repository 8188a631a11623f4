#include "features/QVCam.h"

#include "base/Logging.h"
#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "features/Cam.h"
#include "features/FeatureScopes.h"
#include "features/FeatureSupport.h"
#include "features/QVCamConfiguration.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"

QVCam::QVCam(CamMaker maker) : maker_(std::move(maker)) {
  std::unique_ptr<Cam> temporary(NewCam());
  if (temporary) {
    QVSRect rect;
    temporary->Query("Resolution", &rect);
    m_FeatureBulletinBoard.ResolutionWidth = static_cast<uint32_t>(rect.width);
    m_FeatureBulletinBoard.ResolutionHeight = static_cast<uint32_t>(rect.height);
  }
}

QVCam::~QVCam() {
  ReleaseFeatureView(&m_bViewAcquired, m_ViewID);
  DisposePipeline();
  WithdrawBoard();
}

Cam* QVCam::NewCam() {
  if (maker_) return maker_();
  return static_cast<Cam*>(DefaultFacilityRegistry()->CreateFacility(kCamFacilityId));
}

void QVCam::PublishBoard() {
  if (board_published_) return;
  board_published_ =
      DefaultFacilityRegistry()->RegisterObject(kQVFeatureBulletinBoardObjectName,
                                                &m_FeatureBulletinBoard);
}

void QVCam::WithdrawBoard() {
  if (!board_published_) return;
  board_published_ = false;
  DefaultFacilityRegistry()->UnregisterObjectIf(kQVFeatureBulletinBoardObjectName,
                                                &m_FeatureBulletinBoard);
}

void QVCam::DisposePipeline() {
  DisposeStreamer(&m_pStreamer);
  m_pCam.reset();
}

void QVCam::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgExit || m_bStopping) return;
  m_bStopping = true;
  SignalStatus.emit(this, kQVFeatureState_Exit);
}

void QVCam::OnExitSignal(void* sender, int code) {
  if (code != kQVFeatureState_Exit || m_State == kQVFeatureState_Exit) return;
  if (m_pOwnerThread != nullptr) m_pOwnerThread->Post(this, kMsgExit);
}

bool QVCam::Init(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  PublishBoard();
  m_FeatureBulletinBoard.FrameRate = kFrameRate;
  m_bOwnerSide = ownerSide;
  if (ownerSide) {
    // An earlier answer never stands for this one.
    m_bInitResult = false;
    if (!RunOnGuiExecutor(this, "FeatureInit", "QVCam::Init")) return false;
    return m_bInitResult;
  }
  bool ok = false;
  {
    FeatureBoardScope board(&m_FeatureBulletinBoard);
    ok = JoinerInit();
  }
  if (ok) m_State = kQVFeatureState_Initialised;
  return ok;
}

void QVCam::ConnectCam() {
  m_pCam->SignalStatus.connect(sigc::mem_fun(*this, &QVCam::OnExitSignal));
}

bool QVCam::HosterInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  DisposePipeline();
  m_pCam.reset(NewCam());
  if (!m_pCam) {
    LOG(LS_ERROR) << "QVCam: no platform camera";
    return false;
  }
  QVSRect rect;
  m_pCam->Query("Resolution", &rect);
  m_FeatureBulletinBoard.ResolutionWidth = static_cast<uint32_t>(rect.width);
  m_FeatureBulletinBoard.ResolutionHeight = static_cast<uint32_t>(rect.height);
  bool ok = m_pCam->Init(0);
  VideoFrameReader* video = ok ? m_pCam->GetVideoFrameReader() : nullptr;
  if (video != nullptr) {
    // Without sound negotiated the microphone stays closed.
    AudioReader* audio = nullptr;
    if (m_FeatureBulletinBoard.Audio) {
      audio = m_pCam->GetAudioReader();
      if (audio == nullptr) LOG(LS_ERROR) << "Get audio reader failed!!!";
    }
    ConnectCam();
    // The controller gives the hub before Init: what is made now needs it too.
    ok = BuildProducer(m_pOwnerThread, this, video, audio, m_pStreamHub, &m_pStreamer);
    if (ok && m_pStreamHub != nullptr) m_pCam->AttachTransport(m_pStreamHub);
  } else {
    ok = false;
  }
  if (!ok) {
    LOG(LS_ERROR) << "QVCam: the owner side's pipeline could not be built";
    DisposePipeline();
  }
  return ok;
}

void QVCam::HosterStart() {
  m_State = kQVFeatureState_Running;
  m_bStopping = false;
  if (m_pCam) m_pCam->Start();
  if (m_pStreamer != nullptr) {
    FeatureOwnerScope owner(m_pOwnerThread);
    m_pStreamer->Start();
  }
  SignalStatus.emit(this, kQVFeatureState_Running);
}

bool QVCam::JoinerInit() {
  LOG(LS_INFO) << "QVCam::JoinerInit entered!!!";
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  DisposePipeline();
  m_pCam.reset(NewCam());
  if (!m_pCam) {
    LOG(LS_ERROR) << "CreateFacility - CAT_Cam failed!!!";
    return false;
  }
  bool ok = AcquireFeatureView(m_FeatureBulletinBoard, &m_bViewAcquired, &m_ViewID) &&
            m_pCam->Init(1);
  VideoFrameRender* render = nullptr;
  if (ok) {
    m_pCam->AttachTransport(m_pStreamHub);
    render = m_pCam->GetVideoRender();
    ok = render != nullptr;
  }
  if (ok) {
    AudioRender* audio = m_pCam->GetAudioRender();
    ConnectCam();
    QVVideoConsumer* consumer = MakeConsumer(m_pOwnerThread, this, "QVCam", &m_pStreamer);
    ok = consumer != nullptr;
    if (ok) {
      FeatureOwnerScope owner(m_pOwnerThread);
      consumer->AttachTransport(m_pStreamHub);
      ok = consumer->Init(render, audio);
    }
  }
  if (!ok) DisposePipeline();
  return ok;
}

void QVCam::JoinerStart() { HosterStart(); }

void QVCam::ExecOperation(const std::string& name, Map& args, Map& results) {
  if (name == "FeatureInit") {
    m_bInitResult = HosterInit();
  } else if (name == "FeatureStart") {
    HosterStart();
  } else if (name == "FeatureJoinerInit") {
    m_bInitResult = JoinerInit();
  } else if (name == "FeatureJoinerStart") {
    JoinerStart();
  }
}

void QVCam::OnOperationReturn(const std::string& name, Map& results) {
  if (name == "FeatureInit" && OperationFailed(results)) m_bInitResult = false;
}

void QVCam::SetStreamHub(QVStreamHub* hub) {
  m_pStreamHub = hub;
  if (m_pStreamer != nullptr) m_pStreamer->AttachTransport(hub);
  if (m_pCam) m_pCam->AttachTransport(hub);
}

bool QVCam::Play() {
  Start();
  return true;
}

void QVCam::Suspend() {
  if (m_pStreamer != nullptr) m_pStreamer->Suspend();
  SignalStatus.emit(this, kQVFeatureState_Suspended);
}

void QVCam::Resume() {
  if (m_pStreamer != nullptr) m_pStreamer->Resume();
  SignalStatus.emit(this, kQVFeatureState_Running);
}

bool QVCam::Start() {
  if (m_bOwnerSide) return RunOnGuiExecutor(this, "FeatureStart", "QVCam::Start");
  JoinerStart();
  return true;
}

void QVCam::Stop() {
  if (m_State == kQVFeatureState_Stopped) return;
  m_bStopping = true;
  // The producer's Stop ends its readers, which closes the camera.
  DisposeStreamer(&m_pStreamer);
  if (m_pCam) m_pCam->Stop();
  if (m_bViewAcquired) {
    LOG(LS_INFO) << "Release Display View!";
    ReleaseFeatureView(&m_bViewAcquired, m_ViewID);
  }
  WithdrawBoard();
  m_State = kQVFeatureState_Stopped;
  LOG(LS_INFO) << "Feature CAM exited!";
}

bool QVCam::Reconstruct() {
  if (m_State != kQVFeatureState_Stopped) return false;
  DisposePipeline();
  if (m_bOwnerSide) {
    // HosterInit hands the hub to the new producer and camera.
    if (!HosterInit()) return false;
    HosterStart();
  } else {
    if (!JoinerInit()) return false;
    JoinerStart();
  }
  m_ReconstructFlags = 0;
  return true;
}

bool QVCam::Reinit(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_bOwnerSide = ownerSide;
  m_State = kQVFeatureState_Stopped;
  return Reconstruct();
}

void QVCam::SetReconstructFlags(uint32_t flags) {
  m_ReconstructFlags = static_cast<int32_t>(flags);
}

uint32_t QVCam::GetSupportedOptions() {
  return kQVFeatureOption_LipSync | kQVFeatureOption_SpecifyUnicode |
         kQVFeatureOption_PeerCommand | kQVFeatureOption_PeerData |
         kQVFeatureOption_HeadingVideoFrame;
}

uint32_t QVCam::GetDefaultOptions() {
  return kQVFeatureOption_LipSync | kQVFeatureOption_PeerCommand | kQVFeatureOption_PeerData;
}

void QVCam::SetOptions(uint32_t options) {
  QVPlayerFeature::SetOptions(options);
  uint32_t mode = 0;
  uint32_t view = 0;
  if (!SetDisplayOptions(m_FeatureBulletinBoard, options, &mode, &view)) return;
  LOG(LS_INFO) << "Feature CAM, displayMode:" << mode << ", displayViewID:" << view;
}

uint16_t QVCam::GetRequirement() {
  return static_cast<uint16_t>(FeatureRequirement(
      m_FeatureBulletinBoard, QVCamConfiguration::Instance()->Requirement()));
}

uint32_t QVCam::GetServiceChannelFlags() {
  return FeatureServiceChannelFlags(m_Options);
}

bool QVCam::SetServiceProvider(const std::string& name, void* service) {
  KeepFeatureService(name, service, &m_pCommandService, &m_pDataService);
  return true;
}

bool QVCam::IsRunning() { return m_State == kQVFeatureState_Running; }

bool QVCam::IsActive() { return m_State == kQVFeatureState_Running && !m_bStopping; }

bool QVCam::IsPublished() { return true; }

uint32_t QVCam::GetPeerChannelFlags() { return m_PeerChannelFlags; }

void QVCam::GetChannelTypes(uint32_t* mask) {
  *mask |= FeatureChannelTypes(m_FeatureBulletinBoard);
}

void QVCam::SetPeerChannelFlags(uint32_t flags) { m_PeerChannelFlags = flags; }
