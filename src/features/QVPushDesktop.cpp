/*
 * Builds, starts, stops and rebuilds a pipeline made of a platform desktop and a streamer, on one
 * of two sides. HosterInit and HosterStart serve the displaying side and JoinerInit the capturing
 * side; Reconstruct comes back to these builds through RebuildOnSide. Stop ends the streamer and
 * stops the desktop but keeps the desktop object, so a later rebuild can reuse it. Stop and
 * FailStart share m_bLeaving, which keeps the exit status from going out twice.
 */
#include "features/QVPushDesktop.h"

#include "base/Logging.h"
#include "base/Thread.h"
#include "features/Desktop.h"
#include "features/FeatureScopes.h"
#include "features/QVPushDesktopConfiguration.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"

QVPushDesktop::QVPushDesktop(DesktopMaker maker)
    : StreamingFeature<Desktop>(std::move(maker), kDesktopFacilityId) {
  // This desktop lives only until the constructor ends; it is made to put the resolution on the
  // board before any Init. If none can be made, the query is skipped.
  std::unique_ptr<Desktop> temporary(NewDevice());
  if (temporary) QueryDesktopResolution(temporary.get(), true, &m_FeatureBulletinBoard);
}

// The base gives the view back and disposes of the streamer before the desktop.
QVPushDesktop::~QVPushDesktop() = default;

void QVPushDesktop::ConnectDevice() {
  m_pDevice->SignalEvent.connect(sigc::mem_fun(*this, &QVPushDesktop::OnExitSignal));
}

void QVPushDesktop::OnMessage(talk_base::Message* msg) {
  // The flag only limits the log line; the message goes on to the base in either case.
  if (msg->message_id == kMsgExit && !m_bLeaving) {
    LOG(LS_INFO) << "QVPushDesktop prepare to leave!";
  }
  StreamingFeature<Desktop>::OnMessage(msg);
}

bool QVPushDesktop::Init(talk_base::Thread* owner, bool ownerSide) {
  // The owner thread is stored before the build because HosterInit hands it to the consumer
  // streamer.
  m_pOwnerThread = owner;
  m_State = kQVFeatureState_Initialised;
  m_bOwnerSide = ownerSide;
  return InitOnSide(this, "QVPushDesktop::Init");
}

bool QVPushDesktop::JoinerInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  DisposeStreamer(&m_pStreamer);
  bool made = false;
  // The setting is inverted: Reconstruct() true passes false, which asks for a new desktop. |made|
  // reports whether one was made, and the steps below depend on it.
  if (!RenewDevice(!QVPushDesktopConfiguration::Instance()->Reconstruct(), &made)) {
    LOG(LS_ERROR) << "QVPushDesktop: no platform desktop";
    return false;
  }
  QueryDesktopResolution(m_pDevice.get(), false, &m_FeatureBulletinBoard);
  bool ok = true;
  // Only a new desktop needs Init and the hub. With |made| false, ok stays true and the kept
  // desktop goes straight to BuildProducerOnDevice.
  if (made) {
    ok = m_pDevice->Init(false);
    if (ok) m_pDevice->AttachTransport(m_pStreamHub);
  }
  // A kept desktop is connected already.
  ok = ok && BuildProducerOnDevice(made);
  if (!ok) {
    LOG(LS_ERROR) << "QVPushDesktop: the capturing side's pipeline could not be built";
    DisposePipeline();
  }
  return ok;
}

bool QVPushDesktop::HosterInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  DisposePipeline();
  if (!RenewDevice(false)) {
    LOG(LS_ERROR) << "QVPushDesktop: no platform desktop";
    return false;
  }
  // The checks run in order and stop at the first failure: the view, then the desktop, then its
  // video renderer. A desktop without a renderer thus fails the build here and not at the start.
  bool ok = AcquireFeatureView(m_FeatureBulletinBoard, &m_bViewAcquired, &m_ViewID) &&
            m_pDevice->Init(true) && m_pDevice->GetVideoRender() != nullptr;
  if (ok) {
    ConnectDevice();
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
    m_pDevice->AttachTransport(m_pStreamHub);
  }
  return true;
}

void QVPushDesktop::HosterStart() {
  // The renderers are fetched from the desktop at this moment. If there is no desktop, the lambda
  // answers false and the start ends in FailStart instead of using a null pointer.
  const bool ok = InitConsumer([this](QVVideoConsumer* consumer) {
    return m_pDevice && consumer->Init(m_pDevice->GetVideoRender(), m_pDevice->GetAudioRender());
  });
  if (!ok) {
    FailStart();
    return;
  }
  StartPipeline();
}

void QVPushDesktop::FailStart() {
  LOG(LS_ERROR) << "HosterStart" << ": " << "PDT Start error!";
  m_State = kQVFeatureState_Exit;
  LOG(LS_INFO) << "Feature PDT exiting";
  // The state is already Exit here; a leave under way suppresses only the signal.
  if (m_bLeaving) return;
  // A later exit signal for the same leave emits nothing more.
  m_bLeaving = true;
  SignalStatus.emit(this, kQVFeatureState_Exit);
}

void QVPushDesktop::ExecOperation(const std::string& name, Map& args, Map& results) {
  // Only the name is forwarded: |args| is not read and nothing is written to |results|.
  RunFeatureOperation(name);
}

void QVPushDesktop::OnOperationReturn(const std::string& name, Map& results) {
  NoteOperationReturn(name, results);
}

bool QVPushDesktop::Start() { return StartOnSide(this, "QVPushDesktop::Start"); }

void QVPushDesktop::Stop() {
  if (m_State == kQVFeatureState_Stopped) return;
  // Marked before anything is torn down, so that FailStart emits no status while the flag stays
  // set.
  m_bLeaving = true;
  // The streamer ends first because it works on the desktop that is stopped below.
  DisposeStreamer(&m_pStreamer);
  if (m_pDevice) {
    // Bit 0x8 of the flags selects the mark: Stop turns it off here, and Reconstruct turns it on
    // again after a successful rebuild of the capturing side.
    if ((m_ReconstructFlags & kReconstructMark) != 0) m_pDevice->SetReconstructMark(false);
    m_pDevice->Stop();
  }
  ReleaseFeatureView(&m_bViewAcquired, m_ViewID);
  m_State = kQVFeatureState_Stopped;
  LOG(LS_INFO) << "Feature PDT exited!";
}

bool QVPushDesktop::Reconstruct() {
  if (m_State != kQVFeatureState_Stopped) return false;
  PrepareDesktopRebuild(QVPushDesktopConfiguration::Instance()->Reconstruct(), maker_,
                        m_ReconstructFlags, &m_pStreamer, &m_pDevice);
  if (!RebuildOnSide()) return false;
  if (!m_bOwnerSide && (m_ReconstructFlags & kReconstructMark) != 0) {
    m_pDevice->SetReconstructMark(true);
  }
  // Cleared only after success; a failed rebuild returns earlier and keeps the flags for the next
  // attempt.
  m_ReconstructFlags = 0;
  return true;
}

bool QVPushDesktop::Reinit(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_bOwnerSide = ownerSide;
  // Reconstruct refuses any other state, so the state is set directly. Stop is not called, and
  // m_bLeaving is left as it was.
  m_State = kQVFeatureState_Stopped;
  return Reconstruct();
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
  // |mode| and |view| only receive output that the call requires; they are not used afterwards.
  SetDisplayOptions(m_FeatureBulletinBoard, options, &mode, &view);
}

uint16_t QVPushDesktop::GetRequirement() {
  // The cast keeps the low 16 bits: a combined requirement of 0x10004 is answered as 0x0004.
  return static_cast<uint16_t>(FeatureRequirement(
      m_FeatureBulletinBoard, QVPushDesktopConfiguration::Instance()->Requirement()));
}
