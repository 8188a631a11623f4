/*
 * Builds a feature and its controller, logs in through the broker where the record needs it, binds
 * the services and starts the controller, then keeps it listed until it ends. Everything up to the
 * start runs on the caller's thread; a disconnect or a reported end is posted and handled by the
 * exec methods. A disconnect just stops the controller, and its deletion follows from the end it
 * reports. The running list decides whether a pointer may still be used, so the exec methods check
 * it before they touch the controller.
 */
#include "player/QVPlayerConnector.h"

#include <vector>

#include "base/Logging.h"
#include "base/Thread.h"
#include "base/ThreadManager.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVStreamHub.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerChannels.h"
#include "player/QVPlayerExec.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "player/QVPlayerLiveSet.h"
#include "services/CommandServiceImp.h"
#include "services/DataService.h"
#include "services/QVBroker.h"
#include "services/QVChannelFlagCollector.h"

namespace {

// The wanted features Connect (and PlayMediaWithPlayback) can serve.
constexpr uint32_t kConnectFeatures = kQVFeature_Desktop | kQVFeature_Cam |
                                      kQVFeature_PushDesktop | kQVFeature_PushCam |
                                      kQVFeature_ImageCast | kQVFeature_ConferenceInfo |
                                      kQVFeature_FileTransporter;

}  // namespace

QVPlayerConnector::QVPlayerConnector(const QVPlayerExec& exec, QVPlayerLiveSet* live,
                                     QVPlayerChannels* channels, QVBroker* broker,
                                     QVPlayerBulletinBoard* board)
    : m_Exec(exec), m_pLive(live), m_pChannels(channels), m_pBroker(broker), m_pBoard(board) {}

// The swap empties the list under the lock, so the controllers are stopped without it and a lookup
// made meanwhile finds none of them.
QVPlayerConnector::~QVPlayerConnector() {
  std::list<QVPlaybackController*> controllers;
  {
    talk_base::CritScope lock(&m_PBCListLock);
    controllers.swap(m_PBCList);
  }
  // Each is stopped and deleted while its hub's domain and its services still
  // exist.
  for (QVPlaybackController* controller : controllers) {
    // Untracked before Stop, so that an end reported while stopping comes from a controller the
    // live set no longer knows.
    m_pLive->Untrack(controller);
    controller->Stop();
    DiscardController(controller, controller->GetOuterStreamHub());
  }
}

int QVPlayerConnector::Connect(const BelongingsRecord& record, const std::string& pbcName,
                               QVPlaybackController** controller) {
  // Held until ConnectLocked has returned, so no other log-in can replace the token and port
  // between the broker's answer and SetupChannels.
  std::unique_lock<std::mutex> login = LockLogIn();
  return ConnectLocked(record, pbcName, controller, "Connect", nullptr);
}

// Works as a chain on |result|: each stage runs only while it is kQVPlayer_OK, and a failure after
// the controller exists falls through to the single DiscardController at the end. |*out| is
// written on success only.
int QVPlayerConnector::ConnectLocked(const BelongingsRecord& record, const std::string& pbcName,
                                     QVPlaybackController** out, const char* op,
                                     const StartHooks* hooks) {
  const uint32_t code = record.m_WantedFeature;
  if (!QVPlayerFeatureFactory::IsCodeIn(code, kConnectFeatures)) return kQVPlayer_NotSupported;
  QVPlayerFeature* feature = QVPlayerFeatureFactory::CreateFeatureForCode(code);
  if (feature == nullptr) {
    LOG(LS_ERROR) << op << ": Feature not support";
    return kQVPlayer_NotSupported;
  }
  QVPlaybackController* controller = QVPlaybackControllerFactory::CreateController(pbcName);
  if (controller == nullptr) {
    LOG(LS_ERROR) << op << ": Playback controller not support";
    // Still owned here, as no controller has taken the feature over yet.
    delete feature;
    return kQVPlayer_NotSupported;
  }

  talk_base::Thread* execThread = m_Exec.GetThread();
  int result = kQVPlayer_OK;
  QVStreamHub* hub = nullptr;
  uint32_t serviceFlags = 0;
  std::vector<sigc::connection> brokerLinks;
  // The channel-type listeners of this log-in only.
  QVChannelFlagCollector flags;

  // The controller owns the feature from Init on, also when Init fails.
  if (!controller->Init(execThread, feature, code, m_pBoard, false)) {
    LOG(LS_INFO) << "Playback controller init failed!!";
    result = kQVPlayer_InitFailed;
  }
  if (result == kQVPlayer_OK) {
    controller->SetName(pbcName);
    feature->SetBulletinBoard(controller->GetBulletinBoard());
    // A record in state 2 skips the broker: |hub| stays null and |serviceFlags| stays 0, which the
    // later stages use to tell the two roads apart.
    if (record.m_DiscoveringState == 2) {
      if (!controller->SetupFeature(feature)) {
        LOG(LS_INFO) << "Playback controller setup feature failed!!";
        result = kQVPlayer_InitFailed;
      }
    } else {
      m_pBroker->SetTarget(record);
      QVPlayerChannels::ListenForChannelFlags(&flags, feature);
      brokerLinks.push_back(m_pBroker->SignalPrepareAuthRequest.connect(
          [controller](BelongingsRecord* target, QVBroker::AuthRequestType* request) {
            controller->PrepareAuthRequest(*target, *request);
          }));
      brokerLinks.push_back(m_pBroker->SignalAuthResponse.connect(
          [controller](BelongingsRecord* target, AuthResponseType* response) {
            controller->OnAuthDone(*target, *response);
          }));
      brokerLinks.push_back(m_pBroker->SignalAuthResponse.connect(
          [this](BelongingsRecord*, AuthResponseType* response) { OnAuthResponse(response); }));
      // Cleared so that an answer from an earlier log-in cannot be taken for this one's if no
      // response arrives.
      m_ChannelToken = 0;
      m_ChannelPort = 0;
      result = m_pBroker->Authenticate();
      if (result == kQVPlayer_OK) {
        talk_base::Thread::SleepMs(3);
        serviceFlags = feature->GetServiceChannelFlags();
        int error = 0;
        // The cast undoes the signed storage of the token: one held as -1 goes out as 4294967295.
        // |flags| is passed along because the feature was connected to it above.
        hub = m_pBroker->SetupChannels(m_ChannelPort,
                                       QVPlayerChannels::ChannelMaskFor(serviceFlags),
                                       static_cast<unsigned>(m_ChannelToken), &error, &flags);
        if (hub == nullptr) {
          // A positive error is the domain's own code (12: no message channel);
          // anything else means the channels could not be opened.
          result = error > 0 ? error : kQVPlayer_ChannelFailed;
          LOG(LS_INFO) << "Setup channels failed!!";
        }
      }
      // Cut after success and failure alike: the slots hold the bare controller pointer, and the
      // broker outlives this log-in, so a later one would otherwise call into this controller.
      for (sigc::connection& link : brokerLinks) link.disconnect();
    }
  }

  CommandServiceImp* command = nullptr;
  DataService* data = nullptr;
  if (result == kQVPlayer_OK) {
    // Changes only what the calling thread reports as its current thread; the code below still
    // runs on the caller's own thread.
    talk_base::ThreadManager::SetCurrent(execThread);
    // Without a hub there was no channel set-up to exchange the flags, so the controller's own
    // signals carry them to and from the feature.
    if (hub == nullptr) {
      controller->SignalCollectChannelFlags.connect(
          sigc::mem_fun(*feature, &QVPlayerFeature::GetChannelTypes));
      controller->SignalPeerChannelFlags.connect(
          sigc::mem_fun(*feature, &QVPlayerFeature::SetPeerChannelFlags));
    }
    // The feature gets what SetStreamHub returns, not |hub| itself, because the controller may
    // wrap the hub it is given.
    feature->SetStreamHub(controller->SetStreamHub(hub));
    // Without a hub no services are made, and BindServices below receives two null pointers and
    // zero flags.
    if (hub != nullptr) m_pChannels->MakeServices(hub, &command, &data);
    QVPlayerChannels::BindServices(feature, controller, serviceFlags, command, data);
    // Bound: what the peer sent since its channels came is reported now.
    if (hub != nullptr) hub->StartDelivery();
    if (!feature->Init(controller->GetThread(), false)) {
      LOG(LS_INFO) << "Feature init failed!!";
      result = kQVPlayer_InitFailed;
    } else {
      LOG(LS_INFO) << "Feature init successfully!";
    }
  }
  if (result == kQVPlayer_OK) {
    if (hooks != nullptr) hooks->starting(controller, feature, code);
    // From here on the controller's thread may end the feature (and the feature
    // may be deleted there): nothing below touches it.
    if (!StartController(controller)) {
      LOG(LS_INFO) << "Playback controller start failed!!";
      // Called while the controller still exists; DiscardController deletes it further down.
      if (hooks != nullptr) hooks->start_failed(controller);
      result = kQVPlayer_InitFailed;
    } else {
      LOG(LS_INFO) << "Playback start successfully!";
    }
  }

  if (result == kQVPlayer_OK) {
    *out = controller;
    return kQVPlayer_OK;
  }
  // The controller (with its feature) goes before the hub it may still wrap.
  DiscardController(controller, hub);
  return result;
}

bool QVPlayerConnector::StartController(QVPlaybackController* controller) {
  // The controller's own pointer is what the live set knows, whatever address a
  // concrete controller puts into the signal.
  controller->SignalStatus.connect(
      [this, controller](void*, int state) { OnControllerState(controller, state); });
  // Listed (and live) before it starts, so that a 1007 it reports at once is not
  // dropped as coming from an unknown controller; entered, so that such an end
  // waits until its Start has returned to this caller.
  AddRunningController(controller);
  m_pLive->Enter(controller);
  // The result is kept because Leave has to follow on both outcomes; returning early on a failure
  // would leave the controller entered.
  const bool started = controller->Start();
  // Unlisted while still entered: an end it reported is then dropped, and the
  // caller alone disposes of it.
  if (!started) RemoveRunningController(controller);
  m_pLive->Leave(controller);
  return started;
}

// |hub| is a parameter because it is needed after the controller is gone: callers read it
// beforehand, as the destructor does with GetOuterStreamHub. It is null for a log-in that got no
// channels or needed none.
void QVPlayerConnector::DiscardController(QVPlaybackController* controller, QVStreamHub* hub) {
  // Unbound before the services go.
  QVPlayerChannels::UnbindServices(controller);
  delete controller;
  m_pChannels->RemoveServices(hub);
  m_pChannels->ReleaseHub(hub);
}

// A generation of 0 means the live set does not know the controller, and the call does nothing.
// Otherwise the generation travels with the message, so that a later controller at the same
// address can be told from this one.
void QVPlayerConnector::Disconnect(QVPlaybackController* controller) {
  const uint64_t generation = m_pLive->Generation(controller);
  if (generation == 0) return;
  m_Exec.Post(kQVPlayerMsg_Disconnect,
              new QVPlayer::DisconnectArgs(controller, talk_base::ThreadManager::CurrentThread(),
                                           generation));
}

// Connected for the length of one log-in, and so called with the log-in lock held by
// ConnectLocked's caller.
void QVPlayerConnector::OnAuthResponse(AuthResponseType* response) {
  m_ChannelToken = static_cast<int32_t>(response->Token);
  m_ChannelPort = static_cast<int32_t>(response->VideoPort);
}

// The pointer is passed on without being dereferenced, and every state goes through; none is
// filtered here.
void QVPlayerConnector::OnControllerState(void* controller, int state) {
  m_pLive->PostState(kQVPlayerMsg_ControllerState, controller, state);
}

// Stop runs with the caller's thread in the current-thread slot, and the exec thread's previous
// entry is put back afterwards; a null |callerThread| leaves the slot as it is. The controller
// stays listed, since execControllerFinished takes it down later.
void QVPlayerConnector::execDisconnect(QVPlaybackController* controller,
                                       talk_base::Thread* callerThread) {
  if (!IsRunningController(controller)) return;
  talk_base::Thread* previous = talk_base::ThreadManager::CurrentThread();
  if (callerThread != nullptr) talk_base::ThreadManager::SetCurrent(callerThread);
  controller->Stop();
  LOG(LS_INFO) << "PBC Stopped!";
  talk_base::ThreadManager::SetCurrent(previous);
}

void QVPlayerConnector::execControllerFinished(QVPlaybackController* controller) {
  if (!IsRunningController(controller)) return;
  QVPlayerChannels::UnbindServices(controller);
  // Read while the controller exists, because the hub is given back only after the controller has
  // been deleted.
  QVStreamHub* outer = controller->GetOuterStreamHub();
  m_pChannels->RemoveServices(outer);
  // Unlisted before the delete, so that GetPlaybackControllers cannot hand out a pointer to a
  // deleted controller.
  RemoveRunningController(controller);
  delete controller;
  m_pChannels->ReleaseHub(outer);
}

// The copy lets a caller walk the list without the lock. The controllers stay owned by the
// connector.
std::list<QVPlaybackController*> QVPlayerConnector::GetPlaybackControllers() {
  talk_base::CritScope lock(&m_PBCListLock);
  return m_PBCList;
}

void QVPlayerConnector::AddRunningController(QVPlaybackController* controller) {
  m_pLive->Track(controller, QVPlayerLiveSet::Kind::kController);
  talk_base::CritScope lock(&m_PBCListLock);
  m_PBCList.push_back(controller);
  LOG(LS_INFO) << "PBCList add - PBCList count:" << m_PBCList.size();
}

// Untracks in any case, even when the controller is not listed; the result says whether it was.
bool QVPlayerConnector::RemoveRunningController(QVPlaybackController* controller) {
  m_pLive->Untrack(controller);
  talk_base::CritScope lock(&m_PBCListLock);
  for (auto it = m_PBCList.begin(); it != m_PBCList.end(); ++it) {
    if (*it == controller) {
      m_PBCList.erase(it);
      LOG(LS_INFO) << "PBCList remove - PBCList count:" << m_PBCList.size();
      return true;
    }
  }
  return false;
}

// Compares addresses without dereferencing |controller|, so it can be asked about one that has
// already been deleted.
bool QVPlayerConnector::IsRunningController(QVPlaybackController* controller) {
  talk_base::CritScope lock(&m_PBCListLock);
  for (QVPlaybackController* c : m_PBCList) {
    if (c == controller) return true;
  }
  return false;
}
