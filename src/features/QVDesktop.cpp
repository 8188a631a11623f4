/*
 * Mirrors a desktop from either end of a session: the owner side captures into a producer, the
 * joiner side plays a consumer into a view. Init and Start go through the base, which calls back
 * HosterInit or JoinerInit to renew the platform desktop and build the streamer on it. The feature
 * board carries sizes and options between these steps. After Stop, Reinit puts the state back to
 * 1001 so that Reconstruct accepts it, and the reconstruct mark is set again from the saved flags.
 */
#include "features/QVDesktop.h"

#include "base/Logging.h"
#include "base/Thread.h"
#include "features/Desktop.h"
#include "features/FeatureScopes.h"
#include "features/QVDesktopConfiguration.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"

QVDesktop::QVDesktop(DesktopMaker maker)
    : StreamingFeature<Desktop>(std::move(maker), kDesktopFacilityId) {
  // A short-lived desktop fills the board with size, flag and parameters before Init has made the
  // real one. When none can be made the board keeps the values it had.
  std::unique_ptr<Desktop> temporary(NewDevice());
  if (temporary) {
    QueryDesktopResolution(temporary.get(), true, &m_FeatureBulletinBoard);
    m_FeatureBulletinBoard.DesktopFlag = temporary->GetDesktopFlag();
    m_FeatureBulletinBoard.DesktopParam1 = temporary->GetDesktopParam1();
    m_FeatureBulletinBoard.DesktopParam2 = temporary->GetDesktopParam2();
  }
}

// The base gives the view back and disposes of the streamer before the desktop.
QVDesktop::~QVDesktop() = default;

void QVDesktop::SetState(int32_t state, bool emit) {
  // The state is stored before the signal, so a slot that reads it while being called sees the new
  // value.
  m_State = state;
  if (emit) SignalStatus.emit(this, state);
}

void QVDesktop::OnExitSignal(void* sender, int code) {
  if (code == kQVFeatureState_Exit) LOG(LS_INFO) << "QVDesktop got exit signal";
  StreamingFeature<Desktop>::OnExitSignal(sender, code);
}

bool QVDesktop::Init(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_bOwnerSide = ownerSide;
  const bool ok = InitOnSide(this, "QVDesktop::Init");
  // Only the joiner side moves to 1001 here, and silently. The owner side's state is not touched
  // by this method.
  if (ok && !ownerSide) SetState(kQVFeatureState_Initialised, false);
  return ok;
}

void QVDesktop::ConnectDevice() {
  m_pDevice->SignalEvent.connect(sigc::mem_fun(*this, &QVDesktop::OnExitSignal));
}

bool QVDesktop::HosterInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  // A kept desktop is connected already.
  bool made = false;
  // The first argument asks to keep the present desktop. With QV_Desktop_Reconstruct at true it is
  // false, so a new desktop is made, and made tells the producer build below which case it was.
  if (!RenewDevice(!QVDesktopConfiguration::Instance()->Reconstruct(), &made)) {
    LOG(LS_ERROR) << "QVDesktop: no platform desktop";
    return false;
  }
  QueryDesktopResolution(m_pDevice.get(), false, &m_FeatureBulletinBoard);
  // A hub given before the desktop existed reaches it now, so remote input runs.
  if (m_pStreamHub != nullptr) m_pDevice->AttachTransport(m_pStreamHub);
  // The desktop must be initialised before the producer is built on it; when its Init fails the
  // producer is not tried.
  const bool ok = m_pDevice->Init(false) && BuildProducerOnDevice(made);
  if (!ok) {
    LOG(LS_ERROR) << "QVDesktop: the owner side's pipeline could not be built";
    DisposePipeline();
  }
  return ok;
}

bool QVDesktop::JoinerInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  if (!RenewDevice(false)) {
    LOG(LS_ERROR) << "QVDesktop: no platform desktop";
    return false;
  }
  // The order matters: the view is taken first, then the desktop is initialised, then the consumer
  // is built. The first failure skips the rest, and whatever was built is disposed of.
  const bool ok = AcquireFeatureView(m_FeatureBulletinBoard, &m_bViewAcquired, &m_ViewID) &&
                  m_pDevice->Init(true) && BuildConsumerOnDevice("QVDesktop");
  if (!ok) DisposePipeline();
  return ok;
}

// Init and Start arrive here again as named operations, and the name picks the body to run.
void QVDesktop::ExecOperation(const std::string& name, Map& args, Map& results) {
  RunFeatureOperation(name);
}

void QVDesktop::OnOperationReturn(const std::string& name, Map& results) {
  NoteOperationReturn(name, results);
}

void QVDesktop::SetBulletinBoard(QVPlayerBulletinBoard* board) {
  QVPlayerFeature::SetBulletinBoard(board);
  const uint32_t requirement = FeatureRequirement(
      m_FeatureBulletinBoard, QVDesktopConfiguration::Instance()->Requirement());
  uint32_t agreed = 0;
  SetRequirement(requirement, &agreed);
}

void QVDesktop::Suspend() {
  LOG(LS_INFO) << "QVDesktop::Suspend()";
  StreamingFeature<Desktop>::Suspend();
}

void QVDesktop::Resume() {
  LOG(LS_INFO) << "QVDesktop::Resume()";
  StreamingFeature<Desktop>::Resume();
}

bool QVDesktop::Start() { return StartOnSide(this, "QVDesktop::Start"); }

void QVDesktop::Stop() {
  LOG(LS_INFO) << "Enter QVDesktop Stop!!!, state:" << m_State.load();
  // A second Stop does nothing, so 1004 is emitted once for each stop.
  if (m_State == kQVFeatureState_Stopped) return;
  m_bLeaving = true;
  EndChannelWatch();
  DisposeStreamer(&m_pStreamer);
  if (m_pDevice) {
    // Takes the mark off the desktop but leaves the flag bit, which Reconstruct reads later to set
    // the mark again.
    if (m_bOwnerSide && (m_ReconstructFlags & kReconstructMark) != 0) {
      m_pDevice->SetReconstructMark(false);
    }
    m_pDevice->Stop();
  }
  SetState(kQVFeatureState_Stopped, true);
  LOG(LS_INFO) << "Feature DT exited!";
}

bool QVDesktop::Reconstruct() {
  // Only state 1001 may rebuild; a running or stopped feature gets here through Reinit, which sets
  // that state first.
  if (m_State != kQVFeatureState_Initialised) return false;
  PrepareDesktopRebuild(QVDesktopConfiguration::Instance()->Reconstruct(), maker_,
                        m_ReconstructFlags, &m_pStreamer, &m_pDevice);
  if (!RebuildOnSide()) return false;
  // The rebuild may have made a new desktop, so the mark is set on the one now held. Flags of 0xA
  // contain 0x8 and set it; flags of 0x2 do not.
  if (m_bOwnerSide && (m_ReconstructFlags & kReconstructMark) != 0) {
    m_pDevice->SetReconstructMark(true);
  }
  // Cleared only after success: a failed rebuild returns above and keeps the flags for the next
  // try.
  m_ReconstructFlags = 0;
  return true;
}

bool QVDesktop::Reinit(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_bOwnerSide = ownerSide;
  m_State = kQVFeatureState_Initialised;
  return Reconstruct();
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

// With asked true the caller receives the board's size. With asked false the caller's size goes
// into the query and comes back as the query left it: 1920 by 1080 returns unchanged when no
// desktop can be made. The result repeats asked, so false does not mean failure.
bool QVDesktop::GetPresetResolution(bool asked, int* width, int* height) {
  std::unique_ptr<Desktop> temporary(NewDevice());
  QVSRect rect{0, 0, 0, 0};
  if (!asked) {
    rect.width = static_cast<float>(*width);
    rect.height = static_cast<float>(*height);
  }
  if (temporary) {
    temporary->Query("PresetResolution", &rect, true);
    // The query's answer also replaces the board's size, in both modes; the cast cuts fractions,
    // so 1079.5 is stored as 1079.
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
