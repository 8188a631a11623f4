/*
 * Ends features, reports their state to the GUI delegate and carries suspend and resume orders in
 * both directions. A feature's status signal becomes a posted message that execFeatureStatus hands
 * to the delegate; an exit report and a stop request meet in StopEntry, which removes the entry,
 * closes the channels, stops the feature and deletes it. A local suspend or resume request is sent
 * to the peer, while the peer's order runs as an operation on the feature here. Features change on
 * the controller's thread, so calls from other threads post a message first. m_Kept holds features
 * whose operation would not end, until ReleaseKept.
 */
#include "conference/CSFeatureStops.h"

#include <utility>

#include "base/Check.h"
#include "base/Logging.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/PBCConferenceService.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerFeature.h"
#include "services/QVSError.h"

namespace {

constexpr char kStopsSuspendOperation[] = "Suspend_Feature_Hoster";
constexpr char kStopsResumeOperation[] = "Resume_Feature_Hoster";
constexpr char kStopsFeatureNameKey[] = "FeatureName";

void StopsTellDelegate(QVPBCGUIDelegate* delegate, const std::string& name, void* feature,
                       int state) {
  if (delegate == nullptr) return;
  Map info;
  delegate->OnFeatureStatusChanged(name, feature, state, info);
}

}  // namespace

CSFeatureStops::CSFeatureStops(PBCConferenceService& owner) : m_Owner(owner) {}

CSFeatureStops::~CSFeatureStops() = default;

void CSFeatureStops::ConnectFeatureStatus(QVPlayerFeature* feature, const std::string& name,
                                          CSFeatureRegistry::Serial serial) {
  if (feature == nullptr) return;
  // Not tracked by the controller: its list of tracked slots is not to be changed
  // from the thread that installs a feature while its own thread deletes another.
  // The controller deletes its features before it goes, so the slot never
  // outlives it.
  PBCConferenceService* owner = &m_Owner;
  // Name and serial are captured by value, since the slot fires long after the caller's arguments
  // have gone.
  feature->SignalStatus.connect([owner, name, serial](void* sender, int state) {
    owner->OnRunningFeatureEvent(sender, state, name, serial);
  });
}

// ---- Status reports ----

void CSFeatureStops::OnFeatureStatus(void* feature, int state, const std::string& name,
                                     CSFeatureRegistry::Serial serial) {
  // Told at once instead of posted: StopEntry removes the entry before it calls Stop, so a posted
  // report raised from there would find no feature under its serial.
  if (state == kQVFeatureState_Stopped) {
    // Only on the controller's thread: the delegate is called there alone.
    if (m_Owner.IsOwnThread()) StopsTellDelegate(m_Owner.GetGUIDelegate(), name, feature, state);
    return;
  }
  if (state != kQVFeatureState_Running && state != kQVFeatureState_Suspended &&
      state != kQVFeatureState_Exit) {
    return;
  }
  // The sender's pointer is left out on purpose: the feature may be deleted before the message
  // runs, and the serial shows whether it still exists.
  m_Owner.PostMessage(kCSMsg_FeatureStatus, new CSFeatureStatus(name, serial, state));
}

void CSFeatureStops::execFeatureStatus(const std::string& name, CSFeatureRegistry::Serial serial,
                                       int state) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "feature reports are handled on the controller's thread");
  // kNone names the controller's own feature, which stays valid until the
  // controller goes; any other serial is looked up, and what has gone is ignored.
  QVPlayerFeature* feature = serial == CSFeatureRegistry::kNone
                                 ? m_Owner.m_BaseFeature.load()
                                 : m_Owner.m_Features.FindSerial(serial);
  if (feature == nullptr) {
    LOG(LS_INFO) << "Feature status " << state << " of " << name << ": the feature has gone";
    return;
  }
  QVPBCGUIDelegate* delegate = m_Owner.GetGUIDelegate();
  switch (state) {
    case kQVFeatureState_Running:
      StopsTellDelegate(delegate, name, feature, state);
      LOG(LS_INFO) << "info delegate the feature becomes running. Delegate:"
                   << static_cast<const void*>(delegate);
      return;
    case kQVFeatureState_Suspended:
      StopsTellDelegate(delegate, name, feature, state);
      return;
    case kQVFeatureState_Exit:
      // The controller's own feature (kNone) is not stopped by its exit report. A second report
      // for the same serial finds no entry, so the checkpoint is posted once per stopped feature.
      if (serial != CSFeatureRegistry::kNone && StopEntry(serial)) {
        LOG(LS_INFO) << "Player notify UI feature exiting";
        PostPlayerCheckpoint(kQVCheckPoint_FeatureExiting);
      }
      return;
    default:
      return;
  }
}

void CSFeatureStops::execFeatureStatus(const CSFeatureStatus& status) {
  execFeatureStatus(status.featureName, status.serial, status.state);
}

// ---- Stop ----

void CSFeatureStops::execStopFeature(const std::string& name, CSReturnPayload* answer) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "a stop runs on the controller's thread");
  CSFeatureRegistry::Serial serial = CSFeatureRegistry::kNone;
  // The name is turned into a serial first, so the stop applies to the entry found now and not to
  // a later one of the same name.
  if (m_Owner.m_Features.Find(name, &serial) != nullptr) StopEntry(serial);
  // A name that does not run is no error.
  if (answer != nullptr) answer->AnswerError(0);
  LOG(LS_INFO) << "Player notify UI feature exiting";
  // Posted whether or not a feature ran, unlike after an exit report, which needs StopEntry to
  // have succeeded.
  PostPlayerCheckpoint(kQVCheckPoint_FeatureExiting);
}

// Returns false when the serial has no feature, and then nothing was closed, stopped or reported.
// The name is fetched along with the lookup because the delegate needs it after the entry has
// gone.
bool CSFeatureStops::StopEntry(CSFeatureRegistry::Serial serial) {
  std::string name;
  if (m_Owner.m_Features.FindSerial(serial, &name) == nullptr) return false;
  // Taken out before anything else happens: from here on a queued report, another stop or an order
  // by name no longer finds the feature.
  std::unique_ptr<QVPlayerFeature> feature = m_Owner.m_Features.Remove(serial);
  if (feature == nullptr) return false;
  // Read now because it is needed once more at the end, when the feature may be deleted.
  const uint32_t mask = feature->GetPeerChannelFlags();
  // An operation on the user interface's thread may hold the feature: one not
  // begun does nothing now, one running is awaited (bounded) before the feature
  // is stopped and deleted.
  const bool idle = m_Owner.CancelFeatureOperations(feature.get());
  m_Owner.CloseFeatureChannels(mask);
  feature->Stop();
  if (!feature->IsPublished()) m_Owner.WithdrawFeature(feature.get());
  // The delegate gets the raw pointer, so it is told before the feature is deleted; the pointer is
  // good for the length of that call.
  StopsTellDelegate(m_Owner.GetGUIDelegate(), name, feature.get(), kQVFeatureState_Exit);
  if (idle) {
    feature.reset();
  } else {
    LOG(LS_ERROR) << "StopFeature: an operation still runs on " << name
                  << "; the feature is kept until the controller goes";
    m_Kept.push_back(std::move(feature));
  }
  // Last, so the channels are given back after the feature has stopped using them.
  m_Owner.ReturnFeatureChannels(mask);
  return true;
}

// Deletes the features parked by StopEntry, so call it only when no operation can be running on
// them any more.
void CSFeatureStops::ReleaseKept() { m_Kept.clear(); }

// ---- Orders to the peer ----

void CSFeatureStops::execHostSuspendFeature(CSNamedRequest& request) {
  OrderPeer(request, kHostSuspendFeature, "Command, Host SuspendFeature; FeatureName:",
            "CS_CMD_SuspendFeature succeed!!");
}

void CSFeatureStops::execHostResumeFeature(CSNamedRequest& request) {
  OrderPeer(request, kHostResumeFeature, "Command, Host ResumeFeature; FeatureName:",
            "CS_CMD_ResumeFeature succeed!!");
}

// Sends the name alone and asks for no values back. kFailed stands in when the call brings no
// answer, and the code reaches the requester unchanged, so the requester is answered in either
// case.
void CSFeatureStops::OrderPeer(CSNamedRequest& request, const char* command,
                               const char* startLog, const char* successLog) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "an order to the peer runs on the controller's thread");
  LOG(LS_INFO) << startLog << request.featureName;
  Map args;
  args[kStopsFeatureNameKey] = QVObj(request.featureName);
  // The local feature is untouched whatever the peer answers.
  const int32_t code = m_Owner.RemoteCall(command, args, kFailed, nullptr);
  if (code == 0) LOG(LS_INFO) << successLog;
  request.AnswerError(code);
}

// ---- The peer's orders ----

void CSFeatureStops::execSetupChannel_SuspendFeature(const std::string& name) {
  LOG(LS_INFO) << "execSetupChannel_SuspendFeature - start";
  RunOnHoster(name, kStopsSuspendOperation, true);
}

void CSFeatureStops::execSetupChannel_ResumeFeature(const std::string& name) {
  LOG(LS_INFO) << "execSetupChannel_ResumeFeature - start";
  RunOnHoster(name, kStopsResumeOperation, false);
}

// Unpacks the message OnHostOrder posts from the delivery thread; on the controller's own thread
// that method calls the name version directly.
void CSFeatureStops::execSuspendFeature(const CSFeatureName& request) {
  execSetupChannel_SuspendFeature(request.featureName);
}

void CSFeatureStops::execResumeFeature(const CSFeatureName& request) {
  execSetupChannel_ResumeFeature(request.featureName);
}

void CSFeatureStops::RunOnHoster(const std::string& name, const char* operation, bool suspend) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "features change on the controller's thread");
  // Valid on this thread until this thread removes it; a stop awaits the operation.
  QVPlayerFeature* feature = m_Owner.m_Features.Find(name);
  if (feature == nullptr) return;
  // The operation itself returns 0, so another code comes from RunFeatureOperation and means it
  // was not carried out. |suspend| is copied because the operation may run on another thread.
  const int32_t code =
      m_Owner.RunFeatureOperation(operation, feature, [suspend](QVPlayerFeature* target) {
        if (suspend) {
          target->Suspend();
        } else {
          target->Resume();
        }
        return int32_t{0};
      });
  // Counted as done either way: the peer was answered already.
  if (code != 0) LOG(LS_WARNING) << operation << " for " << name << " did not run";
}

void CSFeatureStops::OnHostSuspend(const Map& args, Map* returns) {
  OnHostOrder(args, returns, true);
}

void CSFeatureStops::OnHostResume(const Map& args, Map* returns) {
  OnHostOrder(args, returns, false);
}

void CSFeatureStops::OnHostOrder(const Map& args, Map* returns, bool suspend) {
  std::string name;
  const bool read = PBCConferenceService::GetStringArg(args, kStopsFeatureNameKey, &name);
  // The pointer is compared with null and not kept: on the delivery thread the controller may
  // delete the feature at any moment, so RunOnHoster looks the name up again.
  if (!read || m_Owner.m_Features.Find(name) == nullptr) {
    LOG(LS_ERROR) << (suspend ? "CS_CMD_HostSuspendFeature failed - feature not found!!!"
                              : "CS_CMD_HostResumeFeature failed - feature not found!!!");
    (*returns)[kQVSErrorCodeKey] = QVObj(kFailed);
    return;
  }
  LOG(LS_INFO) << "feature name: " << name;
  // On the controller's thread the order is carried out before the reply is filled in. From
  // another thread it is merely queued, so the 0 below means the order was accepted, not that the
  // feature has changed state.
  if (m_Owner.IsOwnThread()) {
    if (suspend) {
      execSetupChannel_SuspendFeature(name);
    } else {
      execSetupChannel_ResumeFeature(name);
    }
  } else {
    m_Owner.PostMessage(suspend ? kCSMsg_SuspendFeature : kCSMsg_ResumeFeature,
                        new CSFeatureName(name));
  }
  (*returns)[kQVSErrorCodeKey] = QVObj(int32_t{0});
}
