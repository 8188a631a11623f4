/*
 * Runs a feature without media as a small state machine: Init, Start and Stop mainly store a
 * state. Leaving takes two steps: OnExitSignal posts a message to the owner thread, and OnMessage
 * turns the first such message into an exit status for the listeners. Init has to come first,
 * because an exit signal without an owner thread is dropped with a warning.
 */
#include "player/QVConferenceInfo.h"

#include "base/Logging.h"
#include "base/Message.h"
#include "base/Thread.h"

QVConferenceInfo::QVConferenceInfo() = default;

QVConferenceInfo::~QVConferenceInfo() = default;

void QVConferenceInfo::OnMessage(talk_base::Message* msg) {
  if (msg == nullptr || msg->message_id != kMsgExit) return;
  bool expected = false;
  // Only the first exit message swaps false for true; a second one finds true and returns, so
  // listeners hear one exit. The state is left at 1002, so until Stop a leaving feature is still
  // running but no longer active.
  if (!m_bLeaving.compare_exchange_strong(expected, true)) return;
  LOG(LS_INFO) << "QVConferenceInfo prepare to leave!";
  SignalStatus(this, kQVFeatureState_Exit);
}

bool QVConferenceInfo::Init(talk_base::Thread* owner, bool) {
  m_pOwnerThread = owner;
  m_State.store(kQVFeatureState_Initialised);
  return true;
}

void QVConferenceInfo::SetStreamHub(QVStreamHub* hub) { QVPlayerFeature::SetStreamHub(hub); }

bool QVConferenceInfo::Play() {
  Start();
  return true;
}

bool QVConferenceInfo::Start() {
  m_State.store(kQVFeatureState_Running);
  return true;
}

void QVConferenceInfo::Stop() {
  LOG(LS_INFO) << "Feature ConferenceInfo exited!";
  m_State.store(kQVFeatureState_Stopped);
}

bool QVConferenceInfo::SetServiceProvider(const std::string& name, void* service) {
  if (name == kPlayerService_CommandService) {
    // The cast from void* is unchecked, so the caller must pass a pointer of exactly the type that
    // belongs to the name.
    m_pCommandService = static_cast<CommandService*>(service);
  } else if (name == kPlayerService_DataService) {
    m_pDataService = static_cast<DataService*>(service);
  }
  return true;
}

bool QVConferenceInfo::IsRunning() { return m_State.load() == kQVFeatureState_Running; }

bool QVConferenceInfo::IsActive() {
  return m_State.load() == kQVFeatureState_Running && !m_bLeaving.load();
}

void QVConferenceInfo::GetChannelTypes(uint32_t* mask) {
  if (mask != nullptr) *mask = 0;
}

void QVConferenceInfo::SetPeerChannelFlags(uint32_t flags) { m_PeerChannelFlags = flags; }

void QVConferenceInfo::OnExitSignal(void*, int code) {
  if (code != kQVFeatureState_Exit) return;
  if (m_pOwnerThread == nullptr) {
    LOG(LS_WARNING) << "QVConferenceInfo: exit without an owner thread";
    return;
  }
  m_pOwnerThread->Post(this, kMsgExit);
}
