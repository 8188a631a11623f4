#include "features/QVDesktop.h"

#include "base/Logging.h"
#include "base/Thread.h"
#include "features/Desktop.h"
#include "features/FeatureScopes.h"
#include "features/QVDesktopConfiguration.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"

QVDesktop::QVDesktop(DesktopMaker maker) : maker_(std::move(maker)) {
  std::unique_ptr<Desktop> temporary(MakeDesktop(maker_));
  if (temporary) {
    QueryDesktopResolution(temporary.get(), true, &m_FeatureBulletinBoard);
    m_FeatureBulletinBoard.DesktopFlag = temporary->GetDesktopFlag();
    m_FeatureBulletinBoard.DesktopParam1 = temporary->GetDesktopParam1();
    m_FeatureBulletinBoard.DesktopParam2 = temporary->GetDesktopParam2();
  }
}

QVDesktop::~QVDesktop() {
  ReleaseFeatureView(&m_bViewAcquired, m_ViewID);
  // The streamer first: it reads from the desktop's reader.
  DisposeStreamer(&m_pStreamer);
  m_pDesktop.reset();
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
    if (!RunOnGuiExecutor(this, "FeatureInit", "QVDesktop::Init")) return false;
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

bool QVDesktop::HosterInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  // A kept desktop is connected already.
  const bool made = QVDesktopConfiguration::Instance()->Reconstruct() || !m_pDesktop;
  if (made) {
    m_pDesktop.reset(MakeDesktop(maker_));
    if (!m_pDesktop) {
      LOG(LS_ERROR) << "QVDesktop: no platform desktop";
      return false;
    }
  }
  QueryDesktopResolution(m_pDesktop.get(), false, &m_FeatureBulletinBoard);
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
    // The controller gives the hub before Init: the new producer needs it too.
    ok = BuildProducer(m_pOwnerThread, this, video, audio, m_pStreamHub, &m_pStreamer);
  } else {
    ok = false;
  }
  if (!ok) {
    LOG(LS_ERROR) << "QVDesktop: the owner side's pipeline could not be built";
    // The streamer first: it reads from the desktop's reader.
    DisposeStreamer(&m_pStreamer);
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

bool QVDesktop::JoinerInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  m_pDesktop.reset(MakeDesktop(maker_));
  if (!m_pDesktop) {
    LOG(LS_ERROR) << "QVDesktop: no platform desktop";
    return false;
  }
  bool ok = AcquireFeatureView(m_FeatureBulletinBoard, &m_bViewAcquired, &m_ViewID) &&
            m_pDesktop->Init(true);
  VideoFrameRender* render = nullptr;
  if (ok) {
    m_pDesktop->AttachTransport(m_pStreamHub);
    render = m_pDesktop->GetVideoRender();
    ok = render != nullptr;
  }
  if (ok) {
    AudioRender* audio = m_pDesktop->GetAudioRender();
    ConnectDesktop();
    // The consumer takes the renderers in place of the readers.
    QVVideoConsumer* consumer = MakeConsumer(m_pOwnerThread, this, "QVDesktop", &m_pStreamer);
    ok = consumer != nullptr;
    if (ok) {
      FeatureOwnerScope owner(m_pOwnerThread);
      consumer->AttachTransport(m_pStreamHub);
      ok = consumer->Init(render, audio);
    }
  }
  if (!ok) {
    DisposeStreamer(&m_pStreamer);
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
  if (name == "FeatureInit" && OperationFailed(results)) m_bInitResult = false;
}

void QVDesktop::SetBulletinBoard(QVPlayerBulletinBoard* board) {
  QVPlayerFeature::SetBulletinBoard(board);
  const uint32_t requirement = FeatureRequirement(
      m_FeatureBulletinBoard, QVDesktopConfiguration::Instance()->Requirement());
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
  if (m_bOwnerSide) return RunOnGuiExecutor(this, "FeatureStart", "QVDesktop::Start");
  JoinerStart();
  return true;
}

void QVDesktop::Stop() {
  LOG(LS_INFO) << "Enter QVDesktop Stop!!!, state:" << m_State;
  if (m_State == kQVFeatureState_Stopped) return;
  m_bLeaving = true;
  DisposeStreamer(&m_pStreamer);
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
  DisposeStreamer(&m_pStreamer);
  if (QVDesktopConfiguration::Instance()->Reconstruct()) m_pDesktop.reset();
  if (m_ReconstructFlags != 0) {
    std::unique_ptr<Desktop> temporary(MakeDesktop(maker_));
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
  uint32_t mode = 0;
  uint32_t view = 0;
  if (!SetDisplayOptions(m_FeatureBulletinBoard, options, &mode, &view)) return;
  LOG(LS_INFO) << "Feature DT, displayMode:" << mode << ", displayViewID:" << view;
}

bool QVDesktop::GetPresetResolution(bool asked, int* width, int* height) {
  std::unique_ptr<Desktop> temporary(MakeDesktop(maker_));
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
  return FeatureServiceChannelFlags(m_Options);
}

bool QVDesktop::SetServiceProvider(const std::string& name, void* service) {
  KeepFeatureService(name, service, &m_pCommandService, &m_pDataService);
  return true;
}

bool QVDesktop::IsRunning() { return m_State == kQVFeatureState_Running; }

bool QVDesktop::IsActive() { return m_State == kQVFeatureState_Running && !m_bLeaving; }

bool QVDesktop::IsPublished() { return true; }

uint32_t QVDesktop::GetPeerChannelFlags() { return m_PeerChannelFlags; }

void QVDesktop::GetChannelTypes(uint32_t* mask) {
  *mask |= FeatureChannelTypes(m_FeatureBulletinBoard);
}

void QVDesktop::SetPeerChannelFlags(uint32_t flags) { m_PeerChannelFlags = flags; }
