#include "features/QVCam.h"

#include "base/Logging.h"
#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "core/QVOperationManager.h"
#include "core/QVPropertySheet.h"
#include "features/Cam.h"
#include "features/FeatureScopes.h"
#include "features/QVCamConfiguration.h"
#include "features/QVDesktop.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"
#include "player/QVDisplayViewManager.h"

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
  if (m_bViewAcquired) {
    if (QVDisplayViewManager* pool = QVDisplayViewManager::GetInstance()) {
      pool->ReleaseDisplayView(m_ViewID);
    }
  }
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

void QVCam::DisposeStreamer() {
  if (m_pStreamer == nullptr) return;
  QVVideoStreamer* streamer = m_pStreamer;
  m_pStreamer = nullptr;
  streamer->Stop();
}

void QVCam::DisposePipeline() {
  DisposeStreamer();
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
    if (!DefaultOperationManager()->ExecOperation(kGUIThreadExecutorName, this, "FeatureInit",
                                                  Map{}, true)) {
      LOG(LS_ERROR) << "QVCam::Init: no single " << kGUIThreadExecutorName;
      return false;
    }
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

void QVCam::ConnectStreamer() {
  m_pStreamer->SignalEvent.connect(
      [this](VSPipelineStage* stage, int code) { OnExitSignal(stage, code); });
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
    FeatureOwnerScope owner(m_pOwnerThread);
    m_pStreamer = static_cast<QVVideoStreamer*>(
        DefaultFacilityRegistry()->CreateFacility("VideoStreamer_Producer"));
    ok = m_pStreamer != nullptr && m_pStreamer->Init(video, audio);
    if (m_pStreamer != nullptr) ConnectStreamer();
    // The controller gives the hub before Init: what is made now needs it too.
    if (ok && m_pStreamHub != nullptr) {
      m_pStreamer->AttachTransport(m_pStreamHub);
      m_pCam->AttachTransport(m_pStreamHub);
    }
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

bool QVCam::AcquireView() {
  QVPropertySheet* sheet = FeaturePropertySheet(m_FeatureBulletinBoard);
  QVObj mode;
  if (m_bViewAcquired || sheet == nullptr || !sheet->GetProperty(QV_Display_Mode, mode) ||
      !mode.IsNumeric()) {
    return true;
  }
  QVDisplayViewManager* pool = QVDisplayViewManager::GetInstance();
  const int32_t wanted = mode.ToInt32();
  if (pool == nullptr || (pool->GetDisplayMode() != wanted && !pool->SetDisplayMode(wanted))) {
    LOG(LS_ERROR) << "Change display mode failed!!!";
    return false;
  }
  QVObj id;
  const int32_t view_id =
      sheet->GetProperty(QV_Display_DisplayViewID, id) && id.IsNumeric() ? id.ToInt32() : 0;
  void* view = pool->AcquireDisplayView(view_id);
  if (view == nullptr) {
    LOG(LS_ERROR) << "Acquire display view failed!!!";
    return false;
  }
  sheet->SetProperty("QV_Display_DisplayView", QVObj(view));
  m_bViewAcquired = true;
  m_ViewID = view_id;
  return true;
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
  bool ok = AcquireView() && m_pCam->Init(1);
  VideoFrameRender* render = nullptr;
  if (ok) {
    m_pCam->AttachTransport(m_pStreamHub);
    render = m_pCam->GetVideoRender();
    ok = render != nullptr;
  }
  if (ok) {
    AudioRender* audio = m_pCam->GetAudioRender();
    ConnectCam();
    FeatureOwnerScope owner(m_pOwnerThread);
    auto* consumer = static_cast<QVVideoConsumer*>(
        DefaultFacilityRegistry()->CreateFacility(kVideoStreamerConsumerName));
    m_pStreamer = consumer;
    if (consumer == nullptr) {
      LOG(LS_ERROR) << "QVCam: no " << kVideoStreamerConsumerName;
      ok = false;
    } else {
      consumer->AttachTransport(m_pStreamHub);
      ok = consumer->Init(render, audio);
      ConnectStreamer();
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
  if (name != "FeatureInit") return;
  auto it = results.find("ErrorCode");
  if (it != results.end() && it->second.IsNumeric() && it->second.ToInt32() < 0) {
    m_bInitResult = false;
  }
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
  if (m_bOwnerSide) {
    if (!DefaultOperationManager()->ExecOperation(kGUIThreadExecutorName, this, "FeatureStart",
                                                  Map{}, true)) {
      LOG(LS_ERROR) << "QVCam::Start: no single " << kGUIThreadExecutorName;
      return false;
    }
    return true;
  }
  JoinerStart();
  return true;
}

void QVCam::Stop() {
  if (m_State == kQVFeatureState_Stopped) return;
  m_bStopping = true;
  // The producer's Stop ends its readers, which closes the camera.
  DisposeStreamer();
  if (m_pCam) m_pCam->Stop();
  if (m_bViewAcquired) {
    LOG(LS_INFO) << "Release Display View!";
    if (QVDisplayViewManager* pool = QVDisplayViewManager::GetInstance()) {
      pool->ReleaseDisplayView(m_ViewID);
    }
    m_bViewAcquired = false;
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
  const uint32_t mode = (options >> 16) & 0xF;
  if (mode == 0) return;
  const uint32_t view = (options >> 20) & 0xF;
  if (QVPropertySheet* sheet = FeaturePropertySheet(m_FeatureBulletinBoard)) {
    sheet->SetProperty(QV_Display_Mode, QVObj(mode));
    sheet->SetProperty(QV_Display_DisplayViewID, QVObj(view));
  }
  LOG(LS_INFO) << "Feature CAM, displayMode:" << mode << ", displayViewID:" << view;
}

uint16_t QVCam::GetRequirement() {
  uint32_t requirement = QVCamConfiguration::Instance()->Requirement();
  QVPropertySheet* sheet = FeaturePropertySheet(m_FeatureBulletinBoard);
  QVObj value;
  if (sheet != nullptr && sheet->GetProperty(QV_Feature_Requirement, value) &&
      value.IsNumeric()) {
    requirement = value.ToUInt32();
  }
  return static_cast<uint16_t>(requirement);
}

uint32_t QVCam::GetServiceChannelFlags() {
  return (m_Options & (kQVFeatureOption_PeerCommand | kQVFeatureOption_PeerData)) << 20;
}

bool QVCam::SetServiceProvider(const std::string& name, void* service) {
  if (name == kPlayerService_CommandService) {
    m_pCommandService = static_cast<CommandService*>(service);
  } else if (name == kPlayerService_DataService) {
    m_pDataService = static_cast<DataService*>(service);
  }
  return true;
}

bool QVCam::IsRunning() { return m_State == kQVFeatureState_Running; }

bool QVCam::IsActive() { return m_State == kQVFeatureState_Running && !m_bStopping; }

bool QVCam::IsPublished() { return true; }

uint32_t QVCam::GetPeerChannelFlags() { return m_PeerChannelFlags; }

void QVCam::GetChannelTypes(uint32_t* mask) {
  uint32_t types = 0x881;
  if (m_FeatureBulletinBoard.Audio) types |= 0x2;
  if (m_FeatureBulletinBoard.PeerHIDControl) types |= 0x4;
  *mask |= types;
}

void QVCam::SetPeerChannelFlags(uint32_t flags) { m_PeerChannelFlags = flags; }
