/*
 * Runs the life of a feature that moves pictures and sound between a platform device and a
 * streamer. A build makes both, StartPipeline starts them, and DisposePipeline takes them down,
 * user before used. Exit and halt events become messages, which OnMessage handles one at a time.
 * m_State, m_bLeaving and m_bHalted together decide whether an exit is still reported and whether
 * a rebuild is allowed.
 */
#include "features/StreamingFeature.h"

#include "base/Logging.h"
#include "base/Message.h"
#include "base/Thread.h"
#include "core/FacilityRegistry.h"
#include "features/Cam.h"
#include "domain/ChannelType.h"
#include "domain/QVStreamHub.h"
#include "features/Desktop.h"
#include "features/FeatureChannelWatch.h"
#include "features/FeatureHaltWatch.h"
#include "features/FeatureScopes.h"
#include "features/FeatureSupport.h"
#include "media/QVVideoConsumer.h"
#include "media/QVVideoStreamer.h"

template <typename Device>
StreamingFeature<Device>::StreamingFeature(DeviceMaker maker, int32_t facilityId)
    : maker_(std::move(maker)), m_FacilityId(facilityId) {}

template <typename Device>
StreamingFeature<Device>::~StreamingFeature() {
  // No halt is posted once this returns; one pending is purged with the handler.
  m_pHaltWatch.reset();
  ReleaseFeatureView(&m_bViewAcquired, m_ViewID);
  DisposePipeline();
}

template <typename Device>
Device* StreamingFeature<Device>::NewDevice() const {
  // A maker that returns null is not backed up by the registry; the facility id serves only when
  // no maker was given.
  if (maker_) return maker_();
  return static_cast<Device*>(DefaultFacilityRegistry()->CreateFacility(m_FacilityId));
}

template <typename Device>
bool StreamingFeature<Device>::RenewDevice(bool keep, bool* made) {
  // Without a device |keep| has no effect and one is made. *made tells that a making was tried, so
  // it is true even when the result is null.
  const bool renew = !keep || !m_pDevice;
  if (made != nullptr) *made = renew;
  // NewDevice runs before reset deletes the old device, so both exist for a moment.
  if (renew) m_pDevice.reset(NewDevice());
  return m_pDevice != nullptr;
}

template <typename Device>
void StreamingFeature<Device>::DisposePipeline() {
  EndChannelWatch();
  DisposeStreamer(&m_pStreamer);
  m_pDevice.reset();
}

template <typename Device>
void StreamingFeature<Device>::EndChannelWatch() {
  m_pChannelWatch.reset();
}

template <typename Device>
void StreamingFeature<Device>::PostExit() {
  if (m_pOwnerThread != nullptr) m_pOwnerThread->Post(this, kMsgExit);
}

template <typename Device>
void StreamingFeature<Device>::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kMsgHalt) {
    HaltOwnStream();
    return;
  }
  if (msg->message_id == kMsgHaltedChannelEnded) {
    // Still halted and not stopped: the receiver closed what it was sent on.
    if (m_pChannelWatch == nullptr || m_State != kQVFeatureState_Running) return;
    // Reset before the emit, so a second posted message finds no watch and reports no second exit.
    m_pChannelWatch.reset();
    SignalStatus.emit(this, kQVFeatureState_Exit);
    return;
  }
  if (msg->message_id != kMsgExit || m_bLeaving) return;
  // Marked before the emit, so further exit messages are dropped until StartPipeline clears the
  // flag. A halt sets it too, which silences the exits its own stopping causes.
  m_bLeaving = true;
  SignalStatus.emit(this, kQVFeatureState_Exit);
}

// The exchange stands last in the test, so a refused halt leaves m_bHalted false and only the
// first accepted one goes on. The device is stopped but kept; DisposePipeline deletes it later.
template <typename Device>
void StreamingFeature<Device>::HaltOwnStream() {
  // Only a sending side that runs: a stop that came first has ended it all.
  if (!m_bOwnerSide || m_State != kQVFeatureState_Running || m_bHalted.exchange(true)) return;
  LOG(LS_INFO) << "The stop halts what this feature sends; its channels stay until the stop ends it";
  // From here on the end is the stop's: a stage's failure is no leave of its own.
  m_bLeaving = true;
  DisposeStreamer(&m_pStreamer);
  if (m_pDevice) m_pDevice->Stop();
  QVStream* slice0 = m_pStreamHub != nullptr ? m_pStreamHub->GetStream(CT_VIDEO_SLICE_0) : nullptr;
  if (slice0 == nullptr || m_pOwnerThread == nullptr) return;
  // A local copy for the lambda, so the callback does not read the member when it runs.
  talk_base::Thread* owner = m_pOwnerThread;
  m_pChannelWatch = std::make_unique<FeatureChannelWatch>(
      slice0, [this, owner] { owner->Post(this, kMsgHaltedChannelEnded); });
}

template <typename Device>
void StreamingFeature<Device>::OnExitSignal(void* sender, int code) {
  if (code != kQVFeatureState_Exit) return;
  PostExit();
}

// The device is started even when there is no streamer, although the answer is false then.
template <typename Device>
bool StreamingFeature<Device>::StartDeviceAndStreamer() {
  if (m_pDevice) m_pDevice->Start();
  if (m_pStreamer == nullptr) return false;
  FeatureOwnerScope owner(m_pOwnerThread);
  return m_pStreamer->Start();
}

template <typename Device>
void StreamingFeature<Device>::StartPipeline() {
  m_State = kQVFeatureState_Running;
  // Cleared before anything starts: clearing it later could wipe out a leave marked during the
  // start.
  m_bLeaving = false;
  const uint32_t bit = OwnStreamBit();
  if (m_bOwnerSide && bit != 0) {
    // The watch is made once and kept over restarts; each start arms it again with the current
    // owner thread.
    if (!m_pHaltWatch) m_pHaltWatch = std::make_unique<FeatureHaltWatch>(this, kMsgHalt, bit);
    m_pHaltWatch->Arm(m_pOwnerThread);
  }
  StartDeviceAndStreamer();
  SignalStatus.emit(this, kQVFeatureState_Running);
}

// m_pDevice is used unchecked, so the caller must have made it first. A missing frame reader ends
// the build, while missing sound only leaves |audio| null.
template <typename Device>
bool StreamingFeature<Device>::BuildProducerOnDevice(bool connect) {
  VideoFrameReader* video = m_pDevice->GetVideoFrameReader();
  if (video == nullptr) return false;
  // Without sound negotiated the microphone stays closed.
  AudioReader* audio = nullptr;
  if (m_FeatureBulletinBoard.Audio) {
    audio = m_pDevice->GetAudioReader();
    if (audio == nullptr) LOG(LS_ERROR) << "Get audio reader failed!!!";
  }
  if (connect) ConnectDevice();
  // The controller gives the hub before Init: the new producer needs it too.
  return BuildProducer(m_pOwnerThread, this, video, audio, m_pStreamHub, &m_pStreamer);
}

// A missing picture renderer ends the build; a missing sound renderer does not and reaches Init as
// null. The hub goes to the device before its renderers are asked for, and to the consumer before
// Init.
template <typename Device>
bool StreamingFeature<Device>::BuildConsumerOnDevice(const char* who) {
  m_pDevice->AttachTransport(m_pStreamHub);
  VideoFrameRender* render = m_pDevice->GetVideoRender();
  if (render == nullptr) return false;
  AudioRender* audio = m_pDevice->GetAudioRender();
  ConnectDevice();
  // The consumer takes the renderers in place of the readers.
  QVVideoConsumer* consumer = MakeConsumer(m_pOwnerThread, this, who, &m_pStreamer);
  if (consumer == nullptr) return false;
  FeatureOwnerScope owner(m_pOwnerThread);
  consumer->AttachTransport(m_pStreamHub);
  return consumer->Init(render, audio);
}

// The cast from the streamer is unchecked, so only a feature whose build made a consumer may call
// this. The state becomes Initialised even when the answer is false.
template <typename Device>
bool StreamingFeature<Device>::InitConsumer(const std::function<bool(QVVideoConsumer*)>& init) {
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  m_State = kQVFeatureState_Initialised;
  // After a failed build there is nothing to show.
  auto* consumer = static_cast<QVVideoConsumer*>(m_pStreamer);
  if (consumer == nullptr) return false;
  FeatureOwnerScope owner(m_pOwnerThread);
  return init(consumer);
}

// On the owner side two answers count: the executor's, that the operation ran, and the body's,
// which RunFeatureOperation leaves in m_bInitResult.
template <typename Device>
bool StreamingFeature<Device>::InitOnSide(QVOperationDefs* defs, const char* who) {
  if (m_bOwnerSide) {
    // An earlier answer never stands for this one.
    m_bInitResult = false;
    if (!RunOnGuiExecutor(defs, "FeatureInit", who)) return false;
    return m_bInitResult;
  }
  FeatureBoardScope board(&m_FeatureBulletinBoard);
  return JoinerInit();
}

template <typename Device>
bool StreamingFeature<Device>::StartOnSide(QVOperationDefs* defs, const char* who) {
  if (m_bOwnerSide) return RunOnGuiExecutor(defs, "FeatureStart", who);
  JoinerStart();
  return true;
}

// Calls the bodies directly, without the executor. A failed init returns before the start, so a
// half-built pipeline is not started.
template <typename Device>
bool StreamingFeature<Device>::RebuildOnSide() {
  if (m_bHalted.load()) {
    LOG(LS_WARNING) << "A halted feature is not built again; its stop ends it";
    return false;
  }
  if (m_bOwnerSide) {
    // The build hands the hub to what it makes.
    if (!HosterInit()) return false;
    HosterStart();
  } else {
    if (!JoinerInit()) return false;
    JoinerStart();
  }
  return true;
}

template <typename Device>
void StreamingFeature<Device>::RunFeatureOperation(const std::string& name) {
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

// Overrides what the body stored: an init reported as failed counts as failed even if HosterInit
// had answered true.
template <typename Device>
void StreamingFeature<Device>::NoteOperationReturn(const std::string& name, Map& results) {
  if (name == "FeatureInit" && OperationFailed(results)) m_bInitResult = false;
}

// Only what exists now gets the hub here; a streamer built later takes it from m_pStreamHub during
// its build.
template <typename Device>
void StreamingFeature<Device>::SetStreamHub(QVStreamHub* hub) {
  m_pStreamHub = hub;
  if (m_pStreamer != nullptr) m_pStreamer->AttachTransport(hub);
  if (m_pDevice) m_pDevice->AttachTransport(hub);
}

template <typename Device>
bool StreamingFeature<Device>::Play() {
  Start();
  return true;
}

// m_State stays Running, so IsRunning still answers true for a suspended feature. The signal is
// emitted even without a streamer.
template <typename Device>
void StreamingFeature<Device>::Suspend() {
  // A halted feature only waits for its stop: nothing changes it.
  if (m_bHalted.load()) return;
  if (m_pStreamer != nullptr) m_pStreamer->Suspend();
  SignalStatus.emit(this, kQVFeatureState_Suspended);
}

template <typename Device>
void StreamingFeature<Device>::Resume() {
  if (m_bHalted.load()) return;
  if (m_pStreamer != nullptr) m_pStreamer->Resume();
  SignalStatus.emit(this, kQVFeatureState_Running);
}

template <typename Device>
void StreamingFeature<Device>::SetReconstructFlags(uint32_t flags) {
  m_ReconstructFlags = static_cast<int32_t>(flags);
}

template <typename Device>
uint32_t StreamingFeature<Device>::GetServiceChannelFlags() {
  return FeatureServiceChannelFlags(m_Options);
}

template <typename Device>
bool StreamingFeature<Device>::SetServiceProvider(const std::string& name, void* service) {
  KeepFeatureService(name, service, &m_pCommandService, &m_pDataService);
  return true;
}

template <typename Device>
bool StreamingFeature<Device>::IsRunning() {
  return m_State == kQVFeatureState_Running;
}

// Differs from IsRunning once a leave or a halt has begun: m_State still says Running then, but
// m_bLeaving is set.
template <typename Device>
bool StreamingFeature<Device>::IsActive() {
  return m_State == kQVFeatureState_Running && !m_bLeaving;
}

template <typename Device>
bool StreamingFeature<Device>::IsPublished() {
  return true;
}

template <typename Device>
uint32_t StreamingFeature<Device>::GetPeerChannelFlags() {
  return m_PeerChannelFlags;
}

// Adds bits to those the caller already has in |mask|, which must not be null.
template <typename Device>
void StreamingFeature<Device>::GetChannelTypes(uint32_t* mask) {
  *mask |= FeatureChannelTypes(m_FeatureBulletinBoard);
}

template <typename Device>
void StreamingFeature<Device>::SetPeerChannelFlags(uint32_t flags) {
  m_PeerChannelFlags = flags;
}

// The member bodies are in this source file, so another device type needs its own instantiation
// here to link.
template class StreamingFeature<Desktop>;
template class StreamingFeature<Cam>;
