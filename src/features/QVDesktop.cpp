#include "features/QVDesktop.h"

#include "base/Logging.h"
#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "core/QVOperationManager.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "features/Desktop.h"
#include "features/FeatureScopes.h"
#include "features/QVDesktopConfiguration.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"
#include "player/QVDisplayViewManager.h"

QVDesktop::QVDesktop(DesktopMaker maker) : maker_(std::move(maker)) {
  std::unique_ptr<Desktop> temporary(NewDesktop());
  if (temporary) {
    QVSRect rect;
    temporary->Query("Resolution", &rect, true);
    m_FeatureBulletinBoard.ResolutionWidth = static_cast<uint32_t>(rect.width);
    m_FeatureBulletinBoard.ResolutionHeight = static_cast<uint32_t>(rect.height);
    m_FeatureBulletinBoard.DesktopFlag = temporary->GetDesktopFlag();
    m_FeatureBulletinBoard.DesktopParam1 = temporary->GetDesktopParam1();
    m_FeatureBulletinBoard.DesktopParam2 = temporary->GetDesktopParam2();
  }
}

QVDesktop::~QVDesktop() {
  if (m_bViewAcquired) {
    if (QVDisplayViewManager* pool = QVDisplayViewManager::GetInstance()) {
      pool->ReleaseDisplayView(m_ViewID);
    }
  }
  // The streamer first: it reads from the desktop's reader.
  DisposeStreamer();
  m_pDesktop.reset();
}

Desktop* QVDesktop::NewDesktop() {
  if (maker_) return maker_();
  return static_cast<Desktop*>(DefaultFacilityRegistry()->CreateFacility(kDesktopFacilityId));
}

void QVDesktop::DisposeStreamer() {
  if (m_pStreamer == nullptr) return;
  QVVideoStreamer* streamer = m_pStreamer;
  m_pStreamer = nullptr;
  streamer->Stop();
}

void QVDesktop::SetState(int32_t state, bool emit) {
  m_State = state;
  if (emit) SignalStatus.emit(this, state);
}

void QVDesktop::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgExit || m_bLeaving) return;
  m_bLeaving = true;
  SignalStatus.emit(this, kQVFeatureState_Exit);
}

void QVDesktop::OnExitSignal(void* sender, int code) {
  if (code != kQVFeatureState_Exit) return;
  LOG(LS_INFO) << "QVDesktop got exit signal";
  if (m_pOwnerThread != nullptr) m_pOwnerThread->Post(this, kMsgExit);
}

bool QVDesktop::Init(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_bOwnerSide = ownerSide;
  if (ownerSide) {
    m_bInitResult = false;
    if (!DefaultOperationManager()->ExecOperation(kGUIThreadExecutorName, this, "FeatureInit",
                                                  Map{}, true)) {
      LOG(LS_ERROR) << "QVDesktop::Init: no single " << kGUIThreadExecutorName;
      return false;
    }
    return m_bInitResult;
  }
  bool ok = false;
  {
    FeatureBoardScope board(&m_FeatureBulletinBoard);
    ok = JoinerInit();
  }
  if (!ok) return false;
  SetState(kQVFeatureState_Initialised, false);
  return true;
}

void QVDesktop::ConnectDesktop() {
  m_pDesktop->SignalEvent.connect(sigc::mem_fun(*this, &QVDesktop::OnExitSignal));
}

void QVDesktop::ConnectStreamer() {
  m_pStreamer->SignalEvent.connect(
      [this](VSPipelineStage* stage, int code) { OnExitSignal(stage, code); });
}

bool QVDesktop::HosterInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  // A kept desktop is connected already.
  const bool made = QVDesktopConfiguration::Instance()->Reconstruct() || !m_pDesktop;
  if (made) {
    m_pDesktop.reset(NewDesktop());
    if (!m_pDesktop) {
      LOG(LS_ERROR) << "QVDesktop: no platform desktop";
      return false;
    }
  }
  QVSRect rect;
  m_pDesktop->Query("Resolution", &rect, false);
  m_FeatureBulletinBoard.ResolutionWidth = static_cast<uint32_t>(rect.width);
  m_FeatureBulletinBoard.ResolutionHeight = static_cast<uint32_t>(rect.height);
  // A hub given before the desktop existed reaches it now, so remote input runs.
  if (m_pStreamHub != nullptr) m_pDesktop->AttachTransport(m_pStreamHub);
  bool ok = m_pDesktop->Init(false);
  VideoFrameReader* video = ok ? m_pDesktop->GetVideoFrameReader() : nullptr;
  AudioReader* audio = nullptr;
  if (video != nullptr) {
    if (m_FeatureBulletinBoard.Audio) {
      audio = m_pDesktop->GetAudioReader();
      if (audio == nullptr) LOG(LS_ERROR) << "Get audio reader failed!!!";
    }
    if (made) ConnectDesktop();
    FeatureOwnerScope owner(m_pOwnerThread);
    m_pStreamer = static_cast<QVVideoStreamer*>(
        DefaultFacilityRegistry()->CreateFacility("VideoStreamer_Producer"));
    ok = m_pStreamer != nullptr && m_pStreamer->Init(video, audio);
    if (m_pStreamer != nullptr) ConnectStreamer();
    // The controller gives the hub before Init: the new producer needs it too.
    if (ok && m_pStreamHub != nullptr) m_pStreamer->AttachTransport(m_pStreamHub);
  } else {
    ok = false;
  }
  if (!ok) {
    LOG(LS_ERROR) << "QVDesktop: the owner side's pipeline could not be built";
    // The streamer first: it reads from the desktop's reader.
    DisposeStreamer();
    m_pDesktop.reset();
  }
  return ok;
}

void QVDesktop::HosterStart() {
  m_State = kQVFeatureState_Running;
  m_bLeaving = false;
  if (m_pDesktop) m_pDesktop->Start();
  if (m_pStreamer != nullptr) {
    FeatureOwnerScope owner(m_pOwnerThread);
    m_pStreamer->Start();
  }
  SignalStatus.emit(this, kQVFeatureState_Running);
}

bool QVDesktop::AcquireView() {
  QVPropertySheet* sheet = FeaturePropertySheet(m_FeatureBulletinBoard);
  QVObj mode;
  if (m_bViewAcquired || sheet == nullptr || !sheet->GetProperty(QV_Display_Mode, mode) ||
      !mode.IsNumeric()) {
    return true;
  }
  QVDisplayViewManager* pool = QVDisplayViewManager::GetInstance();
  const int32_t wanted = mode.ToInt32();
  if (pool == nullptr ||
      (pool->GetDisplayMode() != wanted && !pool->SetDisplayMode(wanted))) {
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

bool QVDesktop::JoinerInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  m_pDesktop.reset(NewDesktop());
  if (!m_pDesktop) {
    LOG(LS_ERROR) << "QVDesktop: no platform desktop";
    return false;
  }
  bool ok = AcquireView() && m_pDesktop->Init(true);
  VideoFrameRender* render = nullptr;
  if (ok) {
    m_pDesktop->AttachTransport(m_pStreamHub);
    render = m_pDesktop->GetVideoRender();
    ok = render != nullptr;
  }
  if (ok) {
    AudioRender* audio = m_pDesktop->GetAudioRender();
    ConnectDesktop();
    FeatureOwnerScope owner(m_pOwnerThread);
    // The consumer takes the renderers in place of the readers.
    auto* consumer = static_cast<QVVideoConsumer*>(
        DefaultFacilityRegistry()->CreateFacility(kVideoStreamerConsumerName));
    m_pStreamer = consumer;
    if (consumer == nullptr) {
      LOG(LS_ERROR) << "QVDesktop: no " << kVideoStreamerConsumerName;
      ok = false;
    } else {
      consumer->AttachTransport(m_pStreamHub);
      ok = consumer->Init(render, audio);
      ConnectStreamer();
    }
  }
  if (!ok) {
    DisposeStreamer();
    m_pDesktop.reset();
  }
  return ok;
}

void QVDesktop::JoinerStart() { HosterStart(); }

void QVDesktop::ExecOperation(const std::string& name, Map& args, Map& results) {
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

void QVDesktop::OnOperationReturn(const std::string& name, Map& results) {
  if (name != "FeatureInit") return;
  auto it = results.find("ErrorCode");
  if (it != results.end() && it->second.IsNumeric() && it->second.ToInt32() < 0) {
    m_bInitResult = false;
  }
}

void QVDesktop::SetBulletinBoard(QVPlayerBulletinBoard* board) {
  QVPlayerFeature::SetBulletinBoard(board);
  uint32_t requirement = QVDesktopConfiguration::Instance()->Requirement();
  QVPropertySheet* sheet = FeaturePropertySheet(m_FeatureBulletinBoard);
  QVObj value;
  if (sheet != nullptr && sheet->GetProperty(QV_Feature_Requirement, value) &&
      value.IsNumeric()) {
    requirement = value.ToUInt32();
  }
  uint32_t agreed = 0;
  SetRequirement(requirement, &agreed);
}

void QVDesktop::SetStreamHub(QVStreamHub* hub) {
  m_pStreamHub = hub;
  if (m_pStreamer != nullptr) m_pStreamer->AttachTransport(hub);
  if (m_pDesktop) m_pDesktop->AttachTransport(hub);
}

bool QVDesktop::Play() {
  Start();
  return true;
}

void QVDesktop::Suspend() {
  LOG(LS_INFO) << "QVDesktop::Suspend()";
  if (m_pStreamer != nullptr) m_pStreamer->Suspend();
  SignalStatus.emit(this, kQVFeatureState_Suspended);
}

void QVDesktop::Resume() {
  LOG(LS_INFO) << "QVDesktop::Resume()";
  if (m_pStreamer != nullptr) m_pStreamer->Resume();
  SignalStatus.emit(this, kQVFeatureState_Running);
}

bool QVDesktop::Start() {
  if (m_bOwnerSide) {
    if (!DefaultOperationManager()->ExecOperation(kGUIThreadExecutorName, this, "FeatureStart",
                                                  Map{}, true)) {
      LOG(LS_ERROR) << "QVDesktop::Start: no single " << kGUIThreadExecutorName;
      return false;
    }
    return true;
  }
  JoinerStart();
  return true;
}

void QVDesktop::Stop() {
  LOG(LS_INFO) << "Enter QVDesktop Stop!!!, state:" << m_State;
  if (m_State == kQVFeatureState_Stopped) return;
  m_bLeaving = true;
  DisposeStreamer();
  if (m_pDesktop) {
    if (m_bOwnerSide && (m_ReconstructFlags & kReconstructMark) != 0) {
      m_pDesktop->SetReconstructMark(false);
    }
    m_pDesktop->Stop();
  }
  SetState(kQVFeatureState_Stopped, true);
  LOG(LS_INFO) << "Feature DT exited!";
}

bool QVDesktop::Reconstruct() {
  if (m_State != kQVFeatureState_Initialised) return false;
  DisposeStreamer();
  if (QVDesktopConfiguration::Instance()->Reconstruct()) m_pDesktop.reset();
  if (m_ReconstructFlags != 0) {
    std::unique_ptr<Desktop> temporary(NewDesktop());
    if (temporary && (m_ReconstructFlags & kReconstructCheckUpperBound) != 0) {
      temporary->CheckUpperBoundRes();
    }
  }
  if (m_bOwnerSide) {
    // HosterInit hands the hub to the new producer and the platform desktop.
    if (!HosterInit()) return false;
    HosterStart();
    if ((m_ReconstructFlags & kReconstructMark) != 0) m_pDesktop->SetReconstructMark(true);
  } else {
    if (!JoinerInit()) return false;
    JoinerStart();
  }
  m_ReconstructFlags = 0;
  return true;
}

bool QVDesktop::Reinit(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_bOwnerSide = ownerSide;
  m_State = kQVFeatureState_Initialised;
  return Reconstruct();
}

void QVDesktop::SetReconstructFlags(uint32_t flags) {
  m_ReconstructFlags = static_cast<int32_t>(flags);
}

uint32_t QVDesktop::GetSupportedOptions() {
  return kQVFeatureOption_PeerHIDControl | kQVFeatureOption_LipSync |
         kQVFeatureOption_SpecifyUnicode | kQVFeatureOption_PeerCommand |
         kQVFeatureOption_PeerData | kQVFeatureOption_HeadingVideoFrame;
}

uint32_t QVDesktop::GetDefaultOptions() { return kQVFeatureOption_LipSync; }

void QVDesktop::SetOptions(uint32_t options) {
  QVPlayerFeature::SetOptions(options);
  const uint32_t mode = (options >> 16) & 0xF;
  if (mode == 0) return;
  const uint32_t view = (options >> 20) & 0xF;
  if (QVPropertySheet* sheet = FeaturePropertySheet(m_FeatureBulletinBoard)) {
    sheet->SetProperty(QV_Display_Mode, QVObj(mode));
    sheet->SetProperty(QV_Display_DisplayViewID, QVObj(view));
  }
  LOG(LS_INFO) << "Feature DT, displayMode:" << mode << ", displayViewID:" << view;
}

bool QVDesktop::GetPresetResolution(bool asked, int* width, int* height) {
  std::unique_ptr<Desktop> temporary(NewDesktop());
  QVSRect rect{0, 0, 0, 0};
  if (!asked) {
    rect.width = static_cast<float>(*width);
    rect.height = static_cast<float>(*height);
  }
  if (temporary) {
    temporary->Query("PresetResolution", &rect, true);
    m_FeatureBulletinBoard.ResolutionWidth = static_cast<uint32_t>(rect.width);
    m_FeatureBulletinBoard.ResolutionHeight = static_cast<uint32_t>(rect.height);
  }
  if (asked) {
    LOG(LS_INFO) << "m_FeatureBulletinBoard.ResolutionWidth "
                 << m_FeatureBulletinBoard.ResolutionWidth;
    LOG(LS_INFO) << "m_FeatureBulletinBoard.ResolutionHeight "
                 << m_FeatureBulletinBoard.ResolutionHeight;
    *width = static_cast<int>(m_FeatureBulletinBoard.ResolutionWidth);
    *height = static_cast<int>(m_FeatureBulletinBoard.ResolutionHeight);
    return true;
  }
  *width = static_cast<int>(rect.width);
  *height = static_cast<int>(rect.height);
  return false;
}

uint16_t QVDesktop::GetRequirement() { return static_cast<uint16_t>(m_Requirement); }

uint32_t QVDesktop::GetServiceChannelFlags() {
  return (m_Options & (kQVFeatureOption_PeerCommand | kQVFeatureOption_PeerData)) << 20;
}

bool QVDesktop::SetServiceProvider(const std::string& name, void* service) {
  if (name == kPlayerService_CommandService) {
    m_pCommandService = static_cast<CommandService*>(service);
  } else if (name == kPlayerService_DataService) {
    m_pDataService = static_cast<DataService*>(service);
  }
  return true;
}

bool QVDesktop::IsRunning() { return m_State == kQVFeatureState_Running; }

bool QVDesktop::IsActive() { return m_State == kQVFeatureState_Running && !m_bLeaving; }

bool QVDesktop::IsPublished() { return true; }

uint32_t QVDesktop::GetPeerChannelFlags() { return m_PeerChannelFlags; }

void QVDesktop::GetChannelTypes(uint32_t* mask) {
  uint32_t types = 0x881;
  if (m_FeatureBulletinBoard.Audio) types |= 0x2;
  if (m_FeatureBulletinBoard.PeerHIDControl) types |= 0x4;
  *mask |= types;
}

void QVDesktop::SetPeerChannelFlags(uint32_t flags) { m_PeerChannelFlags = flags; }
