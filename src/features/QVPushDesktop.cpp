#include "features/QVPushDesktop.h"

#include "base/Logging.h"
#include "base/Thread.h"
#include "features/Desktop.h"
#include "features/FeatureScopes.h"
#include "features/QVPushDesktopConfiguration.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"

QVPushDesktop::QVPushDesktop(DesktopMaker maker) : maker_(std::move(maker)) {
  std::unique_ptr<Desktop> temporary(MakeDesktop(maker_));
  if (temporary) QueryDesktopResolution(temporary.get(), true, &m_FeatureBulletinBoard);
}

QVPushDesktop::~QVPushDesktop() {
  ReleaseFeatureView(&m_bViewAcquired, m_ViewID);
  DisposePipeline();
}

void QVPushDesktop::DisposePipeline() {
  DisposeStreamer(&m_pStreamer);
  m_pDesktop.reset();
}

void QVPushDesktop::ConnectDesktop() {
  m_pDesktop->SignalEvent.connect(sigc::mem_fun(*this, &QVPushDesktop::OnExitSignal));
}

void QVPushDesktop::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgExit || m_bLeaving) return;
  LOG(LS_INFO) << "QVPushDesktop prepare to leave!";
  m_bLeaving = true;
  SignalStatus.emit(this, kQVFeatureState_Exit);
}

void QVPushDesktop::OnExitSignal(void* sender, int code) {
  if (code != kQVFeatureState_Exit) return;
  if (m_pOwnerThread != nullptr) m_pOwnerThread->Post(this, kMsgExit);
}

bool QVPushDesktop::Init(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_State = kQVFeatureState_Initialised;
  m_bOwnerSide = ownerSide;
  if (ownerSide) {
    // An earlier answer never stands for this one.
    m_bInitResult = false;
    if (!RunOnGuiExecutor(this, "FeatureInit", "QVPushDesktop::Init")) return false;
    return m_bInitResult;
  }
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  return CaptureInit();
}

bool QVPushDesktop::CaptureInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  DisposeStreamer(&m_pStreamer);
  const bool made = QVPushDesktopConfiguration::Instance()->Reconstruct() || !m_pDesktop;
  if (made) {
    m_pDesktop.reset(MakeDesktop(maker_));
    if (!m_pDesktop) {
      LOG(LS_ERROR) << "QVPushDesktop: no platform desktop";
      return false;
    }
  }
  QueryDesktopResolution(m_pDesktop.get(), false, &m_FeatureBulletinBoard);
  bool ok = true;
  if (made) {
    ok = m_pDesktop->Init(false);
    if (ok) m_pDesktop->AttachTransport(m_pStreamHub);
  }
  VideoFrameReader* video = ok ? m_pDesktop->GetVideoFrameReader() : nullptr;
  if (video != nullptr) {
    AudioReader* audio = nullptr;
    if (m_FeatureBulletinBoard.Audio) {
      audio = m_pDesktop->GetAudioReader();
      if (audio == nullptr) LOG(LS_ERROR) << "Get audio reader failed!!!";
    }
    // A kept desktop is connected already.
    if (made) ConnectDesktop();
    ok = BuildProducer(m_pOwnerThread, this, video, audio, m_pStreamHub, &m_pStreamer);
  } else {
    ok = false;
  }
  if (!ok) {
    LOG(LS_ERROR) << "QVPushDesktop: the capturing side's pipeline could not be built";
    DisposePipeline();
  }
  return ok;
}

void QVPushDesktop::CaptureStart() {
  m_State = kQVFeatureState_Running;
  m_bLeaving = false;
  if (m_pDesktop) m_pDesktop->Start();
  if (m_pStreamer != nullptr) {
    FeatureOwnerScope owner(m_pOwnerThread);
    m_pStreamer->Start();
  }
  SignalStatus.emit(this, kQVFeatureState_Running);
}

bool QVPushDesktop::DisplayInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  DisposePipeline();
  m_pDesktop.reset(MakeDesktop(maker_));
  if (!m_pDesktop) {
    LOG(LS_ERROR) << "QVPushDesktop: no platform desktop";
    return false;
  }
  bool ok = AcquireFeatureView(m_FeatureBulletinBoard, &m_bViewAcquired, &m_ViewID) &&
            m_pDesktop->Init(true) && m_pDesktop->GetVideoRender() != nullptr;
  if (ok) {
    ConnectDesktop();
    // Initialised at the start, when the renderers are asked for again.
    ok = MakeConsumer(m_pOwnerThread, this, "QVPushDesktop", &m_pStreamer) != nullptr;
  }
  if (!ok) {
    DisposePipeline();
    return false;
  }
  // The controller gives the hub before Init: what is made now needs it too.
  if (m_pStreamHub != nullptr) {
    m_pStreamer->AttachTransport(m_pStreamHub);
    m_pDesktop->AttachTransport(m_pStreamHub);
  }
  return true;
}

void QVPushDesktop::HosterStart() {
  bool ok = false;
  {
    FeatureBoardScope board(&m_FeatureBulletinBoard);
    m_State = kQVFeatureState_Initialised;
    // After a failed build there is nothing to show.
    auto* consumer = static_cast<QVVideoConsumer*>(m_pStreamer);
    if (consumer != nullptr && m_pDesktop) {
      FeatureOwnerScope owner(m_pOwnerThread);
      ok = consumer->Init(m_pDesktop->GetVideoRender(), m_pDesktop->GetAudioRender());
    }
  }
  if (!ok) {
    FailStart();
    return;
  }
  m_State = kQVFeatureState_Running;
  m_bLeaving = false;
  m_pDesktop->Start();
  {
    FeatureOwnerScope owner(m_pOwnerThread);
    m_pStreamer->Start();
  }
  SignalStatus.emit(this, kQVFeatureState_Running);
}

void QVPushDesktop::FailStart() {
  LOG(LS_ERROR) << "HosterStart" << ": " << "PDT Start error!";
  m_State = kQVFeatureState_Exit;
  LOG(LS_INFO) << "Feature PDT exiting";
  if (m_bLeaving) return;
  // A later exit signal for the same leave emits nothing more.
  m_bLeaving = true;
  SignalStatus.emit(this, kQVFeatureState_Exit);
}

void QVPushDesktop::ExecOperation(const std::string& name, Map& args, Map& results) {
  if (name == "FeatureInit") {
    m_bInitResult = DisplayInit();
  } else if (name == "FeatureStart") {
    HosterStart();
  } else if (name == "FeatureJoinerInit") {
    m_bInitResult = CaptureInit();
  } else if (name == "FeatureJoinerStart") {
    CaptureStart();
  }
}

void QVPushDesktop::OnOperationReturn(const std::string& name, Map& results) {
  if (name == "FeatureInit" && OperationFailed(results)) m_bInitResult = false;
}

void QVPushDesktop::SetStreamHub(QVStreamHub* hub) {
  m_pStreamHub = hub;
  if (m_pStreamer != nullptr) m_pStreamer->AttachTransport(hub);
  if (m_pDesktop) m_pDesktop->AttachTransport(hub);
}

bool QVPushDesktop::Play() {
  Start();
  return true;
}

void QVPushDesktop::Suspend() {
  if (m_pStreamer != nullptr) m_pStreamer->Suspend();
  SignalStatus.emit(this, kQVFeatureState_Suspended);
}

void QVPushDesktop::Resume() {
  if (m_pStreamer != nullptr) m_pStreamer->Resume();
  SignalStatus.emit(this, kQVFeatureState_Running);
}

bool QVPushDesktop::Start() {
  if (m_bOwnerSide) return RunOnGuiExecutor(this, "FeatureStart", "QVPushDesktop::Start");
  CaptureStart();
  return true;
}

void QVPushDesktop::Stop() {
  if (m_State == kQVFeatureState_Stopped) return;
  m_bLeaving = true;
  DisposeStreamer(&m_pStreamer);
  if (m_pDesktop) {
    if ((m_ReconstructFlags & kReconstructMark) != 0) m_pDesktop->SetReconstructMark(false);
    m_pDesktop->Stop();
  }
  ReleaseFeatureView(&m_bViewAcquired, m_ViewID);
  m_State = kQVFeatureState_Stopped;
  LOG(LS_INFO) << "Feature PDT exited!";
}

bool QVPushDesktop::Reconstruct() {
  if (m_State != kQVFeatureState_Stopped) return false;
  DisposeStreamer(&m_pStreamer);
  if (QVPushDesktopConfiguration::Instance()->Reconstruct()) m_pDesktop.reset();
  if (m_ReconstructFlags != 0) {
    std::unique_ptr<Desktop> temporary(MakeDesktop(maker_));
    if (temporary && (m_ReconstructFlags & kReconstructCheckUpperBound) != 0) {
      temporary->CheckUpperBoundRes();
    }
  }
  if (m_bOwnerSide) {
    // DisplayInit hands the hub to the new consumer and platform desktop.
    if (!DisplayInit()) return false;
    HosterStart();
  } else {
    if (!CaptureInit()) return false;
    CaptureStart();
    if ((m_ReconstructFlags & kReconstructMark) != 0) m_pDesktop->SetReconstructMark(true);
  }
  m_ReconstructFlags = 0;
  return true;
}

bool QVPushDesktop::Reinit(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_bOwnerSide = ownerSide;
  m_State = kQVFeatureState_Stopped;
  return Reconstruct();
}

void QVPushDesktop::SetReconstructFlags(uint32_t flags) {
  m_ReconstructFlags = static_cast<int32_t>(flags);
}

uint32_t QVPushDesktop::GetSupportedOptions() {
  return kQVFeatureOption_PeerHIDControl | kQVFeatureOption_LipSync |
         kQVFeatureOption_SpecifyUnicode | kQVFeatureOption_PeerCommand |
         kQVFeatureOption_PeerData | kQVFeatureOption_HeadingVideoFrame | kQVFeatureOption_Audio;
}

uint32_t QVPushDesktop::GetDefaultOptions() { return kQVFeatureOption_LipSync; }

void QVPushDesktop::SetOptions(uint32_t options) {
  QVPlayerFeature::SetOptions(options);
  uint32_t mode = 0;
  uint32_t view = 0;
  SetDisplayOptions(m_FeatureBulletinBoard, options, &mode, &view);
}

uint16_t QVPushDesktop::GetRequirement() {
  return static_cast<uint16_t>(FeatureRequirement(
      m_FeatureBulletinBoard, QVPushDesktopConfiguration::Instance()->Requirement()));
}

uint32_t QVPushDesktop::GetServiceChannelFlags() { return FeatureServiceChannelFlags(m_Options); }

bool QVPushDesktop::SetServiceProvider(const std::string& name, void* service) {
  KeepFeatureService(name, service, &m_pCommandService, &m_pDataService);
  return true;
}

bool QVPushDesktop::IsRunning() { return m_State == kQVFeatureState_Running; }

bool QVPushDesktop::IsActive() { return m_State == kQVFeatureState_Running && !m_bLeaving; }

bool QVPushDesktop::IsPublished() { return true; }

uint32_t QVPushDesktop::GetPeerChannelFlags() { return m_PeerChannelFlags; }

void QVPushDesktop::GetChannelTypes(uint32_t* mask) {
  *mask |= FeatureChannelTypes(m_FeatureBulletinBoard);
}

void QVPushDesktop::SetPeerChannelFlags(uint32_t flags) { m_PeerChannelFlags = flags; }
