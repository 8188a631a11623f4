#include "conference/CSStreamMode.h"

#include <algorithm>
#include <utility>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/Thread.h"
#include "base/TimeUtils.h"
#include "conference/CSCommandNames.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/CSTransactionAlarm.h"
#include "conference/CS_VRTransmitAdapter.h"
#include "conference/PBCConferenceService.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "domain/QVStreamHub.h"
#include "media/tVideoConfig.h"
#include "player/GuiOperationLink.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerFeature.h"
#include "player/VRVideoPumper.h"
#include "services/QVSError.h"

namespace {

constexpr char kModeKey[] = "Mode";
constexpr char kModeWidthKey[] = "Width";
constexpr char kModeHeightKey[] = "Height";
constexpr char kOpRestartHosterMode[] = "SetMode_Restart_Feature_Hoster";
constexpr char kOpRestartJoinerMode[] = "SetMode_Restart_Feature_Joiner";
constexpr int32_t kVideoModeFrameRate = 35;
// How often an intake waiting for the controller's thread looks whether it ends.
constexpr int kSyncPollMs = 50;

void ModeHoldOn(QVStreamHub* hub) {
  if (hub != nullptr) hub->HoldOn(CSStreamMode::kKeptWhileHeld);
}

void ModeContinue(QVStreamHub* hub) {
  if (hub != nullptr) hub->Continue();
}

// A peer's side for a resize: 1..kVideoConfigMaxSide, else 0 (logged by the caller).
bool ModeSideValid(int32_t side) {
  return side >= 1 && static_cast<uint32_t>(side) <= kVideoConfigMaxSide;
}

}  // namespace

CSStreamMode::CSStreamMode(PBCConferenceService& owner) : m_Owner(owner) {}

CSStreamMode::~CSStreamMode() {
  std::unique_ptr<CSTransactionAlarm> alarm;
  {
    std::lock_guard<std::mutex> lock(m_TransactionLock);
    alarm = std::move(m_TransactionAlarm);
  }
  // Joined here: nothing is posted by it once it has gone.
  alarm.reset();
}

bool CSStreamMode::IsArmed() {
  std::lock_guard<std::mutex> lock(m_TransactionLock);
  return m_TransactionAlarm != nullptr;
}

void CSStreamMode::End() {
  std::unique_ptr<CSTransactionAlarm> alarm = Disarm(0, nullptr, nullptr);
  if (alarm != nullptr) LOG(LS_INFO) << "SetMode - transaction timer stopped at the end";
}

std::unique_ptr<CSTransactionAlarm> CSStreamMode::Disarm(uint64_t onlySerial, std::string* name,
                                                         CSFeatureRegistry::Serial* serial) {
  std::unique_ptr<CSTransactionAlarm> alarm;
  {
    std::lock_guard<std::mutex> lock(m_TransactionLock);
    if (m_TransactionAlarm == nullptr) return nullptr;
    if (onlySerial != 0 && m_TransactionAlarm->serial() != onlySerial) return nullptr;
    if (name != nullptr) *name = m_TransactionAlarm->name();
    if (serial != nullptr) *serial = m_AlarmFeature;
    alarm = std::move(m_TransactionAlarm);
    m_AlarmFeature = CSFeatureRegistry::kNone;
    // Disarmed under the lock: an expiry from now on finds it no longer armed.
    alarm->Stop();
  }
  return alarm;
}

void CSStreamMode::ConfigVideoModeStream() {
  m_Owner.SetBoardProperty("QV_VS_PaceControl_Mode", QVObj(int32_t{2}));
  m_Owner.SetBoardProperty("QV_VS_Current_BPS", QVObj(int32_t{0}));
  m_Owner.SetBoardProperty("QV_VSP_VSMainTransmitter_Name", QVObj(kCSVRTransmitAdapterName));
  m_Owner.SetBoardProperty(QV_Feature_Video_FPS, QVObj(kVideoModeFrameRate));
  m_Owner.SetBoardProperty("QV_VS_AudioReader_Option_SilencePacket", QVObj(true));
  m_Owner.SetBoardProperty("QV_VS_Config_Stream_Mode", QVObj(int32_t{1}));
}

void CSStreamMode::RemoveFeature(const std::string& name) {
  m_Owner.m_Stops.execStopFeature(name, nullptr);
}

// ---- Requesting side (message 12) ----

void CSStreamMode::execSetStreamMode(CSStreamModeRequest& request) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "the stream-mode transaction runs on the controller's thread");
  const Map& args = *request.arguments;
  int32_t mode = 0;
  const bool readMode = PBCConferenceService::GetInt32Arg(args, kModeKey, &mode);
  LOG(LS_INFO) << "Command, SetStreamMode; Mode:" << mode;
  if (m_SettingStreamMode) {
    LOG(LS_WARNING) << "SetStreamMode - Re-enter";
    request.AnswerError(kReentered);
    return;
  }
  m_SettingStreamMode = true;
  const std::string& name = request.featureName;
  int32_t code = 0;
  bool fatal = false;
  CSFeatureRegistry::Serial serial = CSFeatureRegistry::kNone;
  QVPlayerFeature* feature = nullptr;
  if (readMode && mode == m_Owner.m_StreamMode.load()) {
    code = 0;
  } else if (!readMode || mode < kModePresentation || mode > kModeResize) {
    // 0 and 4, and anything else that names no mode.
    LOG(LS_ERROR) << "SetStreamMode - mode refused";
    code = kBadMode;
  } else if ((feature = m_Owner.m_Features.Find(name, &serial)) == nullptr ||
             !feature->IsActive()) {
    LOG(LS_ERROR) << "SetStreamMode - " << name << " is not running";
    code = kNoFeature;
  } else if (m_Owner.m_Features.IsDisplayed(serial)) {
    // Rebuilt as the presenting side it would send this computer's screen.
    LOG(LS_ERROR) << "SetStreamMode - " << name << " is displayed here, not presented";
    code = kNoFeature;
  } else {
    code = Transact(mode, args, name, serial, &fatal);
  }
  m_SettingStreamMode = false;
  request.AnswerError(code);
  if (fatal) {
    LOG(LS_ERROR) << "SetStreamMode - the transaction failed; the controller ends";
    m_Owner.Quit();
  }
}

int32_t CSStreamMode::Transact(int32_t mode, const Map& guiArgs, const std::string& name,
                               CSFeatureRegistry::Serial serial, bool* fatal) {
  PBCConferenceService& owner = m_Owner;
  QVStreamHub* outer = owner.m_OuterStreamHub.load();
  LOG(LS_INFO) << "SetStreamMode - Holding on streams";
  ModeHoldOn(outer);
  LOG(LS_INFO) << "SetStreamMode - send command to peer";
  Map begin(guiArgs);
  begin[kArgFeatureName] = QVObj(name);
  int32_t code = owner.RemoteCall(kBegin, begin, PBCConferenceService::kRemoteCallFailed, nullptr);
  if (code != 0) {
    ModeContinue(outer);
    LOG(LS_ERROR) << "SetStreamMode - send command to peer failed";
    *fatal = true;
    return code;
  }
  // A stop or the peer's end may have removed it during the wait.
  QVPlayerFeature* feature = owner.m_Features.FindSerial(serial);
  if (feature == nullptr) {
    ModeContinue(outer);
    LOG(LS_ERROR) << "SetStreamMode - " << name << " went during the begin";
    return kNoFeature;
  }
  if (VRVideoPumper* pumper = owner.m_VideoPumper.load()) pumper->Stop();
  LOG(LS_INFO) << "SetStreamMode - stopping features";
  feature->SetReconstructFlags(kReconstructStop);
  feature->Stop();
  LOG(LS_INFO) << "SetStreamMode - continuing streams";
  ModeContinue(outer);

  talk_base::Thread::SleepMs(owner.m_Timings.stream_done_pause_ms);
  LOG(LS_INFO) << "Issue command - CS_CMD_SetStreamModeDone";
  Map done;
  done[kModeKey] = QVObj(mode);
  done[kArgFeatureName] = QVObj(name);
  bool sent = false;
  code = owner.RemoteCall(kDone, done, PBCConferenceService::kRemoteCallFailed, nullptr, &sent);
  if (!sent) {
    // Stopped, it would stay among the running ones and block its name.
    LOG(LS_ERROR) << "SetStreamMode - SetStreamModeDone was not sent; " << name << " removed";
    RemoveFeature(name);
    return PBCConferenceService::kRemoteCallFailed;
  }
  if (code != 0) {
    LOG(LS_ERROR) << "SetStreamMode - send command to peer failed, error code:" << code;
    *fatal = true;
    return code;
  }
  feature = owner.m_Features.FindSerial(serial);
  if (feature == nullptr) {
    LOG(LS_ERROR) << "SetStreamMode - " << name << " went during the done";
    return kNoFeature;
  }

  if (mode == kModePresentation) {
    owner.m_StreamMode.store(kModePresentation);
    owner.ConfigVideoStream();
  } else if (mode == kModeVideo) {
    owner.m_StreamMode.store(kModeVideo);
    ConfigVideoModeStream();
  } else {
    feature->SetReconstructFlags(kReconstructResize);
  }
  // The new hub reaches the base feature and every running feature (this one
  // too) before the old one goes.
  QVStreamHub* inner = owner.SetStreamHub(outer);
  if (QVPlayerFeature* base = owner.m_BaseFeature.load()) base->SetStreamHub(inner);
  feature->SetStreamHub(inner);
  feature->SetServiceProvider(kPlayerService_CommandService,
                              static_cast<void*>(owner.m_CommandService.Peek()));
  feature->SetServiceProvider(kPlayerService_DataService,
                              static_cast<void*>(owner.m_DataService.Peek()));
  if (VRVideoPumper* pumper = owner.m_VideoPumper.load()) {
    if (!pumper->Start()) LOG(LS_ERROR) << "Start Video pumper failed!!!";
  }
  talk_base::Thread* thread = &owner.m_Thread;
  const int32_t rebuilt = owner.RunFeatureOperation(
      kOpRestartHosterMode, feature, [thread](QVPlayerFeature* f) -> int32_t {
        return f->Reinit(thread, true) ? 0 : kFailed;
      });
  if (rebuilt != 0) {
    LOG(LS_ERROR) << "SetStreamMode - " << name << " was not rebuilt; removed";
    RemoveFeature(name);
    return kFailed;
  }
  talk_base::Thread::SleepMs(owner.m_Timings.stream_rebuild_pause_ms);
  return 0;
}

// ---- Answering side ----

void CSStreamMode::OnBegin(const Map& args, Map* returns) {
  std::string name;
  PBCConferenceService::GetStringArg(args, kArgFeatureName, &name);
  if (name.empty() || m_Owner.m_Features.Find(name) == nullptr) {
    LOG(LS_ERROR) << "CS_CMD_SetStreamModeBegin - feature not exist!!!";
    (*returns)[kQVSErrorCodeKey] = QVObj(kNoFeature);
    return;
  }
  LOG(LS_INFO) << "CS_CMD_SetStreamModeBegin feature name: " << name;
  (*returns)[kQVSErrorCodeKey] = QVObj(RunSynchronous(kCSMsg_RxSetStreamConfigBegin, name, args));
}

void CSStreamMode::OnDone(const Map& args, Map* returns) {
  std::unique_ptr<CSTransactionAlarm> alarm = Disarm(0, nullptr, nullptr);
  if (alarm == nullptr) {
    LOG(LS_ERROR) << "SetMode - transaction has gone. The command becomes invalid";
    (*returns)[kQVSErrorCodeKey] = QVObj(kFailed);
    return;
  }
  LOG(LS_INFO) << "SetMode - stopping transaction timer";
  alarm.reset();
  std::string name;
  PBCConferenceService::GetStringArg(args, kArgFeatureName, &name);
  if (name.empty() || m_Owner.m_Features.Find(name) == nullptr) {
    LOG(LS_ERROR) << "CS_CMD_SetStreamModeDone - feature not exist!!!";
    // The begin held the streams; with the alarm gone nobody else lets them go.
    ModeContinue(m_Owner.m_OuterStreamHub.load());
    (*returns)[kQVSErrorCodeKey] = QVObj(kNoFeature);
    return;
  }
  LOG(LS_INFO) << "CS_CMD_SetStreamModeDone feature name: " << name;
  (*returns)[kQVSErrorCodeKey] = QVObj(RunSynchronous(kCSMsg_RxSetStreamConfigDone, name, args));
}

int32_t CSStreamMode::RunSynchronous(uint32_t id, const std::string& name, const Map& args) {
  if (m_Owner.IsOwnThread()) {
    return id == kCSMsg_RxSetStreamConfigBegin ? execRxSetStreamConfigBegin(name, args)
                                               : execRxSetStreamConfigDone(name, args);
  }
  auto call = std::make_shared<CSSyncCall>(name, args);
  // Bounded: the delivery thread serves every command and return of this
  // controller. A late answer goes into the shared call and is dropped.
  // Posted, then waited for in slices: an ending controller withdraws from the
  // command service, which waits for this intake, before it drops the queue.
  bool answered = m_Owner.PostSynchronous(id, call, 0);
  const uint32_t deadline = talk_base::TimeAfter(m_Owner.m_Timings.stream_sync_ms);
  while (!answered) {
    const int left = talk_base::TimeUntil(deadline);
    if (left <= 0 || m_Owner.m_Thread.IsQuitting()) break;
    answered = call->Wait(std::min(left, kSyncPollMs), nullptr);
  }
  if (!answered) {
    LOG(LS_ERROR) << "SetMode - the controller's thread did not answer ("
                  << (m_Owner.m_Thread.IsQuitting() ? "it ends" : "busy past the bound") << ")";
    // Claims the answer: a step not begun will not run. One that answered first
    // meanwhile counts.
    call->Finish(kNoFeature);
  }
  int32_t result = kNoFeature;
  call->Wait(0, &result);
  return result;
}

void CSStreamMode::execRxSetStreamConfigBegin(CSSynchronousRequest& request) {
  // The peer has heard a failure already: the step must not act behind its back.
  if (request.call->Wait(0, nullptr)) {
    LOG(LS_WARNING) << "SetMode - a begin whose intake gave up; not run";
    return;
  }
  if (m_Owner.m_Thread.IsQuitting()) {
    // Held streams and an alarm would outlive the controller's end.
    LOG(LS_WARNING) << "SetMode - the controller ends; begin refused";
    request.call->Finish(kNoFeature);
    return;
  }
  request.call->Finish(execRxSetStreamConfigBegin(request.call->featureName, request.call->arguments));
}

void CSStreamMode::execRxSetStreamConfigDone(CSSynchronousRequest& request) {
  if (request.call->Wait(0, nullptr)) {
    LOG(LS_WARNING) << "SetMode - a done whose intake gave up; not run";
    return;
  }
  if (m_Owner.m_Thread.IsQuitting()) {
    // Held streams and an alarm would outlive the controller's end.
    LOG(LS_WARNING) << "SetMode - the controller ends; done refused";
    request.call->Finish(kNoFeature);
    return;
  }
  request.call->Finish(execRxSetStreamConfigDone(request.call->featureName, request.call->arguments));
}

int32_t CSStreamMode::execRxSetStreamConfigBegin(const std::string& name, const Map& args) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "the stream-mode steps run on the controller's thread");
  LOG(LS_INFO) << "SetMode - Start holding on streams";
  if (IsArmed()) {
    // One transaction at a time: a second alarm would replace (and leak) the first.
    LOG(LS_ERROR) << "SetMode - a transaction is under way; begin refused";
    return kFailed;
  }
  CSFeatureRegistry::Serial serial = CSFeatureRegistry::kNone;
  QVPlayerFeature* feature = m_Owner.m_Features.Find(name, &serial);
  if (feature == nullptr) return kNoFeature;
  if (!feature->IsActive()) {
    LOG(LS_ERROR) << "execRxSetStreamConfigBegin - system busy";
    return kNoFeature;
  }
  ModeHoldOn(m_Owner.m_OuterStreamHub.load());
  LOG(LS_INFO) << "SetMode - Start stopping feature";
  feature->Stop();
  int32_t mode = 0;
  PBCConferenceService::GetInt32Arg(args, kModeKey, &mode);
  if (mode == kModeResize) {
    int32_t width = 0;
    int32_t height = 0;
    PBCConferenceService::GetInt32Arg(args, kModeWidthKey, &width);
    PBCConferenceService::GetInt32Arg(args, kModeHeightKey, &height);
    if (width != 0 && height != 0) {
      if (ModeSideValid(width) && ModeSideValid(height)) {
        feature->SetVideoSize(width, height);
      } else {
        LOG(LS_WARNING) << "SetMode - video size " << width << "x" << height << " outside 1.."
                        << kVideoConfigMaxSide << "; the size is kept";
      }
    }
  }
  PostPlayerCheckpoint(kCheckPointStreamModeBegin);

  auto alarm = std::make_unique<CSTransactionAlarm>(m_Owner.m_Timings.stream_alarm_ms, name);
  // Not a tracked slot: the alarm is stopped and deleted before this object goes.
  alarm->SignalTimeout.connect(
      [this](CSTransactionAlarm*, uint64_t alarmSerial) { PostTransactionTimeout(alarmSerial); });
  LOG(LS_INFO) << "SetMode - Start transaction timer";
  std::lock_guard<std::mutex> lock(m_TransactionLock);
  if (!alarm->Start()) {
    // Without an alarm nothing would let the streams go.
    LOG(LS_ERROR) << "SetMode - the transaction timer did not start";
    ModeContinue(m_Owner.m_OuterStreamHub.load());
    return kNoFeature;
  }
  m_TransactionAlarm = std::move(alarm);
  m_AlarmFeature = serial;
  return 0;
}

int32_t CSStreamMode::execRxSetStreamConfigDone(const std::string& name, const Map& args) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "the stream-mode steps run on the controller's thread");
  PBCConferenceService& owner = m_Owner;
  LOG(LS_INFO) << "SetMode - continue streaming";
  ModeContinue(owner.m_OuterStreamHub.load());
  CSFeatureRegistry::Serial serial = CSFeatureRegistry::kNone;
  QVPlayerFeature* feature = owner.m_Features.Find(name, &serial);
  if (feature == nullptr) return kNoFeature;
  int32_t mode = 0;
  PBCConferenceService::GetInt32Arg(args, kModeKey, &mode);
  if (mode == kModePresentation) {
    LOG(LS_INFO) << "Command, SetStreamMode - Mode: Presentation mode";
    owner.ConfigVideoStream();
  } else if (mode == kModeVideo) {
    LOG(LS_INFO) << "Command, SetStreamMode - Mode: Video mode";
    ConfigVideoModeStream();
  }
  LOG(LS_INFO) << "SetMode - Restarting feature";
  // Not waited for. The call finds the feature again by its entry when it runs; a
  // stop or the end cancels it, or waits (bounded) for one under way.
  PBCConferenceService* controller = &owner;
  talk_base::Thread* thread = &owner.m_Thread;
  std::shared_ptr<GuiOperationLink::Call> call = owner.m_GuiLink->Post(
      kGUIThreadExecutorName, kOpRestartJoinerMode, feature,
      [controller, thread, serial, feature](Map&, Map& results) {
        int32_t code = kFailed;
        if (controller->m_Features.FindSerial(serial) == feature) {
          code = feature->Reinit(thread, false) ? 0 : kFailed;
        } else {
          LOG(LS_WARNING) << "SetMode_Restart_Feature_Joiner: the feature has gone";
        }
        results[kQVSErrorCodeKey] = QVObj(code);
      });
  if (!call->Handed()) LOG(LS_ERROR) << kOpRestartJoinerMode << ": no " << kGUIThreadExecutorName;
  return 0;
}

void CSStreamMode::PostTransactionTimeout(uint64_t serial) {
  m_Owner.PostMessage(kCSMsg_TransactionTimeout, new CSAlarmExpiry(serial));
}

void CSStreamMode::OnTransactionTimeout(uint64_t alarmSerial) {
  QV_DCHECK_MSG(m_Owner.IsOwnThread(), "an expiry is handled on the controller's thread");
  LOG(LS_ERROR) << "Transaction time out. Something wrong!!!";
  std::string name;
  CSFeatureRegistry::Serial serial = CSFeatureRegistry::kNone;
  std::unique_ptr<CSTransactionAlarm> alarm = Disarm(alarmSerial, &name, &serial);
  if (alarm == nullptr) {
    // Its transaction ended (or a later one is armed): not ours to release.
    LOG(LS_INFO) << "SetMode - a stale expiry; ignored";
    return;
  }
  alarm.reset();
  ModeContinue(m_Owner.m_OuterStreamHub.load());
  // Only the entry the begin stopped, never a new feature of the name.
  if (m_Owner.m_Features.FindSerial(serial) != nullptr) RemoveFeature(name);
}
