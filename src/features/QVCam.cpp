/*
 * Runs the camera feature on either side of a session: the owner side builds a producer on the
 * camera device, the joining side a consumer that draws into an acquired view. Init publishes the
 * bulletin board and then builds the pipeline for its side; Start and Stop follow. Stop leaves the
 * object in the stopped state, from which Reconstruct can build the pipeline again. The board and
 * m_State are shared by nearly all of these steps.
 */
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

QVCam::QVCam(CamMaker maker) : StreamingFeature<Cam>(std::move(maker), kCamFacilityId) {
  // A throwaway device is made just to put the camera's resolution on the board before Init; it is
  // freed when the constructor ends, and a missing camera is tolerated here.
  std::unique_ptr<Cam> temporary(NewDevice());
  if (temporary) QueryCamResolution(temporary.get(), &m_FeatureBulletinBoard);
}

QVCam::~QVCam() {
  // The pipeline goes while the board is still published.
  ReleaseFeatureView(&m_bViewAcquired, m_ViewID);
  DisposePipeline();
  WithdrawBoard();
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
  // Passes this board's own address with the name, so that the request concerns this object's
  // entry and not another's under the same name.
  DefaultFacilityRegistry()->UnregisterObjectIf(kQVFeatureBulletinBoardObjectName,
                                                &m_FeatureBulletinBoard);
}

void QVCam::OnExitSignal(void* sender, int code) {
  // Once the feature is in the exit state, further exit signals are not passed to the base.
  if (m_State == kQVFeatureState_Exit) return;
  StreamingFeature<Cam>::OnExitSignal(sender, code);
}

bool QVCam::Init(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  PublishBoard();
  m_FeatureBulletinBoard.FrameRate = kFrameRate;
  m_bOwnerSide = ownerSide;
  const bool ok = InitOnSide(this, "QVCam::Init");
  // Only the joining side is marked initialised here; on the owner side this method leaves m_State
  // as it was.
  if (ok && !ownerSide) m_State = kQVFeatureState_Initialised;
  return ok;
}

void QVCam::ConnectDevice() {
  m_pDevice->SignalStatus.connect(sigc::mem_fun(*this, &QVCam::OnExitSignal));
}

bool QVCam::HosterInit() {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  DisposePipeline();
  if (!RenewDevice(false)) {
    LOG(LS_ERROR) << "QVCam: no platform camera";
    return false;
  }
  QueryCamResolution(m_pDevice.get(), &m_FeatureBulletinBoard);
  // The device is initialised with 0 on the owner side and 1 on the joining side, and the producer
  // is built only if that succeeds.
  const bool ok = m_pDevice->Init(0) && BuildProducerOnDevice(true);
  // What is made now needs the hub the controller gave before Init.
  if (ok && m_pStreamHub != nullptr) m_pDevice->AttachTransport(m_pStreamHub);
  if (!ok) {
    LOG(LS_ERROR) << "QVCam: the owner side's pipeline could not be built";
    DisposePipeline();
  }
  return ok;
}

bool QVCam::JoinerInit() {
  LOG(LS_INFO) << "QVCam::JoinerInit entered!!!";
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  DisposePipeline();
  if (!RenewDevice(false)) {
    LOG(LS_ERROR) << "CreateFacility - CAT_Cam failed!!!";
    return false;
  }
  // The view comes first, so without one the device is never initialised. If a later step fails,
  // m_bViewAcquired still records the view for Stop or the destructor to release.
  const bool ok = AcquireFeatureView(m_FeatureBulletinBoard, &m_bViewAcquired, &m_ViewID) &&
                  m_pDevice->Init(1) && BuildConsumerOnDevice("QVCam");
  if (!ok) DisposePipeline();
  return ok;
}

void QVCam::ExecOperation(const std::string& name, Map& args, Map& results) {
  RunFeatureOperation(name);
}

void QVCam::OnOperationReturn(const std::string& name, Map& results) {
  NoteOperationReturn(name, results);
}

bool QVCam::Start() { return StartOnSide(this, "QVCam::Start"); }

void QVCam::Stop() {
  // A second Stop returns here, so the teardown below runs once per stop.
  if (m_State == kQVFeatureState_Stopped) return;
  m_bLeaving = true;
  EndChannelWatch();
  // The producer's Stop ends its readers, which closes the camera.
  DisposeStreamer(&m_pStreamer);
  if (m_pDevice) m_pDevice->Stop();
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
  if (!RebuildOnSide()) return false;
  // Cleared only after a successful rebuild; a failure keeps the flags.
  m_ReconstructFlags = 0;
  return true;
}

bool QVCam::Reinit(talk_base::Thread* owner, bool ownerSide) {
  m_pOwnerThread = owner;
  m_bOwnerSide = ownerSide;
  // Reconstruct refuses any other state, so the state is forced to stopped. The side is set before
  // it because the rebuild depends on it.
  m_State = kQVFeatureState_Stopped;
  return Reconstruct();
}

uint32_t QVCam::GetSupportedOptions() { return CamFeatureOptions(); }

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
