#include "player/PBCMultiMode.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/Message.h"
#include "base/MessageData.h"
#include "base/TimeUtils.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "core/QVPropertySheet.h"
#include "core/QVScheduler.h"
#include "core/SchedulerContext.h"
#include "domain/ChannelType.h"
#include "domain/ProxyStreamHub.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStreamHub.h"
#include "player/MMCommandReturnHandler.h"
#include "player/PBCMultiModeConfiguration.h"
#include "player/PBCMultiModeFactory.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerFeature.h"
#include "player/TransactionAlarm.h"
#include "player/VRStreamHub.h"
#include "player/VRVideoPumper.h"
#include "services/CommandService.h"
#include "services/QVSError.h"

namespace {

constexpr uint32_t kMsgSetStreamMode = 1;
// The frame rate of the video mode, and of the presentation mode when the
// configuration holds none.
constexpr int32_t kMultiModeFrameRate = 35;
// The requirement of the no-peer video mode: AAC audio.
constexpr uint32_t kRequirementAAC = 0x2000;
// Reconstruct flags of a switch: a new mode, and a restart in the current one.
constexpr uint32_t kReconstructNewMode = 8;
constexpr uint32_t kReconstructSameMode = 1;
// The pause between "SetStreamModeDone" and the wait for its return.
constexpr int kDoneSettleMs = 100;
// How often a bounded wait looks whether the thread is told to quit.
constexpr int kQuitPollMs = 20;

int WaitFromScheduler(int next) { return next < 0 ? talk_base::kForever : next; }

void SetErrorCode(Map* values, int32_t code) { (*values)[kQVSErrorCodeKey] = QVObj(code); }

}  // namespace

struct PBCMultiMode::SetStreamModeRequest : public talk_base::MessageData {
  SetStreamModeRequest(std::string n, const Map& a, QVCommandHandler* h)
      : name(std::move(n)), args(a), handler(h) {}
  std::string name;
  Map args;
  QVCommandHandler* handler;
};

PBCMultiMode::PBCMultiMode(int transactionTimeoutMs)
    // The relay transmitter a rebuild makes finds the controller in the slot.
    : ThreadedPlaybackController(kPBCMultiModeName, this, &VRAdapterController::ForCurrentThread,
                                 &VRAdapterController::SetForCurrentThread),
      m_TransactionTimeoutMs(std::max(transactionTimeoutMs, 1)) {}

PBCMultiMode::~PBCMultiMode() {
  // A restart running on the GUI executor finishes first, so the end procedure
  // never stops the feature under its rebuild; a later one finds no controller.
  m_GuiLink->Clear();
  Stop();
  CloseQueue();
  // A controller that never ran still holds its command service.
  if (CommandService* service = m_CommandService.Exchange(nullptr)) {
    WithdrawFromCommandService(service);
  }
  m_DataService.store(nullptr);
  DrainQueue();
  StopTransactionAlarm();
  m_InitSlots.Restore(this);
  // The features go before the pumper and the hub they may read from.
  m_BaseFeature.store(nullptr);
  ReleaseFeatures();
  m_InitSlots.Reset();
  if (VRVideoPumper* pumper = m_pVideoPumper.exchange(nullptr)) {
    pumper->Stop();
    delete pumper;
  }
  delete m_InnerStreamHub.exchange(nullptr);
}

// ---- Set-up (connecting thread) ----

bool PBCMultiMode::Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
                        QVPlayerBulletinBoard* playerBoard, bool hostMode) {
  if (!QVPlaybackController::Init(thread, feature, kind, playerBoard, hostMode)) return false;
  m_BaseFeature.store(feature);
  m_StreamMode.store(kModePresentation);
  ApplyPresentationSettings();
  AdoptOwnThread();
  return true;
}

bool PBCMultiMode::SetupFeature(QVPlayerFeature* feature) {
  if (feature == nullptr) return false;
  m_StreamMode.store(kModeVideoNoPeer);
  ApplyVideoSettings();
  uint32_t agreed = 0;
  if (!feature->SetRequirement(kRequirementAAC, &agreed)) {
    LOG(LS_ERROR) << "Feature - Set requirement failed!";
    return false;
  }
  int width = 0;
  int height = 0;
  feature->GetPresetResolution(true, &width, &height);
  feature->SetVideoSize(width, height);
  feature->SetOptions(feature->GetDefaultOptions());
  return true;
}

QVStreamHub* PBCMultiMode::SetStreamHub(QVStreamHub* outer) {
  QVStreamHub* oldHub = m_InnerStreamHub.load();
  VRVideoPumper* oldPumper = m_pVideoPumper.load();
  QVPlayerFeature* feature = m_BaseFeature.load();
  // A pipeline may still read the old pumper: the feature stops before it goes.
  if (oldPumper != nullptr && feature != nullptr) feature->Stop();

  QVStreamHub* inner = nullptr;
  VRVideoPumper* pumper = nullptr;
  if (m_StreamMode.load() == kModePresentation) {
    inner = new ProxyStreamHub(outer, this);
  } else {
    pumper = new VRVideoPumper();
    pumper->Init();
    inner = new VRStreamHub(pumper, outer, this);
  }
  m_OuterStreamHub.store(outer);
  m_InnerStreamHub.store(inner);
  m_pVideoPumper.store(pumper);
  if (oldHub != nullptr && feature != nullptr) feature->SetStreamHub(inner);
  delete oldHub;
  if (oldPumper != nullptr) {
    oldPumper->Stop();
    delete oldPumper;
  }
  return inner;
}

QVStreamHub* PBCMultiMode::GetInnerStreamHub() { return m_InnerStreamHub.load(); }

QVStreamHub* PBCMultiMode::GetOuterStreamHub() { return m_OuterStreamHub.load(); }

VRVideoPumper* PBCMultiMode::GetVideoPumper() { return m_pVideoPumper.load(); }

VRTransmitAdapterSettings PBCMultiMode::GetTransmitAdapterSettings() {
  PBCMultiModeConfiguration* config = PBCMultiModeConfiguration::GetInstance();
  VRTransmitAdapterSettings settings;
  settings.OutputFileName = config->GetString(kVRAdapterOutputFileNameKey);
  settings.Broadcast = config->GetBool(kVRAdapterBroadcastKey);
  settings.BroadcastBackup = config->GetBool(kVRAdapterBroadcastBackupKey);
  return settings;
}

bool PBCMultiMode::SetServiceProvider(const std::string& name, void* service) {
  if (name == kPlayerService_CommandService) {
    auto* commands = static_cast<CommandService*>(service);
    CommandService* old = m_CommandService.Exchange(commands);
    if (old == commands && commands != nullptr) return true;
    // Also when nothing was bound any more: the end procedure may have taken the
    // service and still withdraw from it. A switch waiting on the old service sees
    // it go within a poll and lets go of its executor. The service may be deleted
    // once this returns.
    m_CommandService.WaitEarlierUses();
    if (old != nullptr) WithdrawFromCommandService(old);
    if (commands != nullptr) {
      commands->AddCommandHandler(kCmdSetStreamModeBegin, this, true);
      commands->AddCommandHandler(kCmdSetStreamModeDone, this, true);
      commands->AddErrorObserver(this);
    }
  } else if (name == kPlayerService_DataService) {
    m_DataService.store(static_cast<DataService*>(service));
  }
  return true;
}

bool PBCMultiMode::GetServiceProvider(const std::string& name, void** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (name == kPlayerService_CommandService) {
    *out = m_CommandService.Peek();
  } else if (name == kPlayerService_DataService) {
    *out = m_DataService.load();
  } else {
    return false;
  }
  return *out != nullptr;
}

void PBCMultiMode::WithdrawFromCommandService(CommandService* service) {
  service->RemoveCommandHandler(kCmdSetStreamModeBegin, this, true);
  service->RemoveCommandHandler(kCmdSetStreamModeDone, this, true);
  service->RemoveErrorObserver(this);
  // A peer command already handed to this controller finishes before it may go.
  service->WaitHandlerIdle(this);
}

// ---- Calls from the user interface and the services ----

bool PBCMultiMode::Command(const std::string& name, Map& args, QVCommandHandler* handler) {
  if (name != kCmdSetStreamMode) return true;
  auto* request = new SetStreamModeRequest(name, args, handler);
  if (PostUnlessEnding(kMsgSetStreamMode, request)) return true;
  delete request;
  LOG(LS_WARNING) << "Command, SetStreamMode: the controller is ending; refused";
  if (handler != nullptr) {
    Map returns;
    SetErrorCode(&returns, kTransactionFailed);
    handler->OnCommand(name + "Return", &returns, nullptr);
  }
  return true;
}

void PBCMultiMode::OnFeatureEvent(void* feature, int state) {
  if (state != kQVFeatureState_Exit) return;
  if (IsSender(feature, m_BaseFeature.load())) Quit();
}

void PBCMultiMode::OnServiceError(const std::string& name, int) {
  if (!name.empty()) return;
  LOG(LS_ERROR) << "Command service error, PBC quit!!!";
  Quit();
}

bool PBCMultiMode::IsInTransaction() {
  std::lock_guard<std::mutex> lock(m_AlarmLock);
  return m_pTransactionAlarm != nullptr;
}

// ---- The peer's half of a switch (command service's thread) ----

void PBCMultiMode::OnCommand(const std::string& name, Map* arguments, Map* returns) {
  Map scratch;
  if (returns == nullptr) returns = &scratch;
  const Map noArguments;
  const Map& args = arguments != nullptr ? *arguments : noArguments;
  QVStreamHub* outer = m_OuterStreamHub.load();
  QVPlayerFeature* feature = m_BaseFeature.load();

  if (name == kCmdSetStreamModeBegin) {
    int32_t mode = 0;
    if (!GetInt32Arg(args, "Mode", &mode) || mode < kModePresentation || mode > kModeRestart) {
      LOG(LS_ERROR) << "Mode not support";
      SetErrorCode(returns, kPeerRefused);
      return;
    }
    auto alarm = std::make_unique<TransactionAlarm>(m_TransactionTimeoutMs);
    {
      std::lock_guard<std::mutex> lock(m_AlarmLock);
      if (m_pTransactionAlarm != nullptr) {
        LOG(LS_ERROR) << "PBC still in transaction";
        SetErrorCode(returns, kPeerRefused);
        return;
      }
      m_pTransactionAlarm = alarm.get();
    }
    LOG(LS_INFO) << "SetMode - Start holding on streams";
    if (outer != nullptr) outer->HoldOn(CT_MESSAGE_TRANSPORTER);
    LOG(LS_INFO) << "SetMode - Start stopping feature";
    if (feature != nullptr) feature->Stop();
    SetErrorCode(returns, 0);
    if (mode == kModeRestart && feature != nullptr) {
      int32_t width = 0;
      int32_t height = 0;
      if (GetInt32Arg(args, "Width", &width) && GetInt32Arg(args, "Height", &height) && width > 0 &&
          height > 0) {
        feature->SetVideoSize(width, height);
      }
    }
    PostPlayerCheckpoint(kCheckPointStreamModeSwitch);
    alarm->SignalExpired.connect(sigc::mem_fun(*this, &PBCMultiMode::OnAlarmExpired));
    LOG(LS_INFO) << "SetMode - Start transaction timer";
    // Started under the lock: a restart that stops it waits for the start. Its
    // expiry takes no lock.
    std::lock_guard<std::mutex> lock(m_AlarmLock);
    if (m_pTransactionAlarm == alarm.get()) alarm.release()->Start();
    return;
  }

  if (name == kCmdSetStreamModeDone) {
    bool running = false;
    {
      std::lock_guard<std::mutex> lock(m_AlarmLock);
      running = m_pTransactionAlarm != nullptr && !m_pTransactionAlarm->expired();
    }
    if (!running) {
      LOG(LS_ERROR) << "SetMode - transaction has gone. The command becomes invalid";
      SetErrorCode(returns, kPeerRefused);
      return;
    }
    int32_t mode = 0;
    if (!GetInt32Arg(args, "Mode", &mode) || mode < kModePresentation || mode > kModeRestart) {
      // The streams stay held: the transaction's alarm ends it.
      LOG(LS_ERROR) << "Mode not support";
      SetErrorCode(returns, kPeerRefused);
      return;
    }
    LOG(LS_INFO) << "SetMode - continue streaming";
    if (outer != nullptr) outer->Continue();
    if (mode == kModePresentation) {
      LOG(LS_INFO) << "Command, SetStreamMode - Mode: Presentation mode";
      ApplyPresentationSettings();
    } else if (mode == kModeVideo) {
      LOG(LS_INFO) << "Command, SetStreamMode - Mode: Video mode";
      ApplyVideoSettings();
    }
    SetErrorCode(returns, 0);
    LOG(LS_INFO) << "SetMode - Restarting feature";
    m_bRestartSucceeded.store(true);
    if (!RequestRestart(false)) {
      LOG(LS_ERROR) << "SetMode - no GUI executor to restart the feature";
    }
    return;
  }
}

void PBCMultiMode::OnAlarmExpired(TransactionAlarm*) {
  LOG(LS_ERROR) << "Transaction time out. Something wrong!!! Stop PBC!!!";
  if (QVStreamHub* outer = m_OuterStreamHub.load()) outer->Continue();
  Quit();
}

void PBCMultiMode::StopTransactionAlarm() {
  TransactionAlarm* alarm = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_AlarmLock);
    alarm = m_pTransactionAlarm;
    m_pTransactionAlarm = nullptr;
  }
  if (alarm == nullptr) return;
  alarm->Stop();
  delete alarm;
}

// ---- "Restart_Feature" (GUI executor's thread) ----

void PBCMultiMode::execRestartFeature(Map& results) {
  LOG(LS_INFO) << "SetMode - stopping transaction timer";
  StopTransactionAlarm();
  QVPlayerFeature* feature = m_BaseFeature.load();
  const bool rebuilt = feature != nullptr && feature->Reconstruct();
  SetErrorCode(&results, rebuilt ? 0 : -1);
}

void PBCMultiMode::OnRestartReturn(const Map& results) {
  int32_t code = -1;
  m_bRestartSucceeded.store(GetInt32Arg(results, kQVSErrorCodeKey, &code) && code == 0);
}

bool PBCMultiMode::RequestRestart(bool wait) {
  auto call = m_GuiLink->Post(
      kGUIThreadExecutor, kOpRestartFeature, m_BaseFeature.load(),
      [this](Map&, Map& results) { execRestartFeature(results); },
      [this](const Map& results) { OnRestartReturn(results); });
  if (!call->Handed()) return false;
  if (!wait) return true;
  // Not abandoned on time-out: a late rebuild still restarts the feature.
  if (!call->Wait(m_TransactionTimeoutMs, [this] { return m_Thread.IsQuitting(); })) {
    LOG(LS_ERROR) << "SetStreamMode - the feature's restart did not end in time";
    return false;
  }
  return true;
}

// ---- The controller's thread ----

void PBCMultiMode::Run() {
  bool go = EnterOwnThread();
  QVScheduler* scheduler = m_InitSlots.Scheduler();
  if (go && m_pVideoPumper.load() != nullptr && !m_pVideoPumper.load()->Start()) {
    LOG(LS_ERROR) << "Start Video pumper failed!!!";
    go = false;
  }
  if (go) {
    int wait = WaitFromScheduler(scheduler->ProcessDue());
    while (!m_Thread.IsQuitting()) {
      talk_base::Message msg;
      if (m_Thread.Get(&msg, wait, true)) m_Thread.Dispatch(&msg);
      wait = WaitFromScheduler(scheduler->ProcessDue());
    }
  }
  EndProcedure();
}

void PBCMultiMode::EndProcedure() {
  LOG(LS_INFO) << "PBC end procedure start";
  BeginEndProcedure();
  {
    // Held until withdrawn: an unbinding meanwhile waits, so the service is not
    // deleted under the withdrawal.
    ServiceBinding<CommandService>::Use service(m_CommandService,
                                                ServiceBinding<CommandService>::kTake);
    if (m_WithdrawHook) m_WithdrawHook();
    if (service) WithdrawFromCommandService(service.get());
  }
  DrainQueue();

  if (VRVideoPumper* pumper = m_pVideoPumper.load()) pumper->Stop();
  if (QVStreamHub* outer = m_OuterStreamHub.load()) {
    outer->CloseAllStreams();
    LOG(LS_INFO) << "Outer streamHub all channel closed!!!";
  }
  CloseAllChannels();
  // Retired, not deleted: the destructor deletes it before the pumper and hubs.
  if (QVPlayerFeature* feature = m_BaseFeature.exchange(nullptr)) RetireFeature(feature);

  LOG(LS_INFO) << "PBC Stopped and notify UI";
  // Taken: a delegate set from here on would never hear the end, so it is refused.
  if (QVPBCGUIDelegate* delegate = TakeDelegateForEnd()) {
    Map info;
    delegate->OnPBCStatusChanged(this, kQVFeatureState_Stopped, info);
  }
  LeaveOwnThread();
  LOG(LS_INFO) << "PBCMultiMode exited!!!";
  // The last act: the player may delete the controller as soon as it hears this.
  SignalStatus(this, kQVFeatureState_Exit);
}

void PBCMultiMode::DrainQueue() {
  talk_base::MessageList removed;
  m_Thread.Clear(this, talk_base::MQID_ANY, &removed);
  for (talk_base::Message& msg : removed) {
    // A switch that never ran is answered, so no caller waits for it in vain.
    if (auto* request = dynamic_cast<SetStreamModeRequest*>(msg.pdata)) {
      if (request->handler != nullptr) {
        Map returns;
        SetErrorCode(&returns, kTransactionFailed);
        request->handler->OnCommand(request->name + "Return", &returns, nullptr);
      }
    }
    delete msg.pdata;
  }
}

void PBCMultiMode::OnMessage(talk_base::Message* msg) {
  QV_DCHECK_MSG(IsOwnThread(), "controller messages run on the controller's thread");
  if (msg->message_id != kMsgSetStreamMode) return;
  if (auto* request = dynamic_cast<SetStreamModeRequest*>(msg->pdata)) execSetStreamMode(*request);
}

void PBCMultiMode::execSetStreamMode(SetStreamModeRequest& request) {
  int32_t mode = 0;
  const bool hasMode = GetInt32Arg(request.args, "Mode", &mode);
  LOG(LS_INFO) << "Command, SetStreamMode; Mode:" << mode;
  Map returns;
  bool stop = false;
  auto returnHandler = std::make_unique<MMCommandReturnHandler>(this);
  if (hasMode && mode == m_StreamMode.load()) {
    SetErrorCode(&returns, 0);
  } else if (!hasMode || mode < kModePresentation || mode > kModeRestart) {
    // Only 1 to 3 are switches the peer takes; nothing is sent.
    LOG(LS_ERROR) << "Command, SetStreamMode: mode refused";
    SetErrorCode(&returns, kModeRefused);
  } else {
    const int32_t code = RunSwitch(mode, request.args, returnHandler.get());
    SetErrorCode(&returns, code);
    stop = code != 0;
  }
  returnHandler.reset();
  if (stop) {
    LOG(LS_ERROR) << "MultiMode controller set mode failed. Stop PBC";
    Quit();
  }
  if (request.handler != nullptr) {
    request.handler->OnCommand(request.name + "Return", &returns, nullptr);
  }
}

int32_t PBCMultiMode::RunSwitch(int32_t mode, const Map& args, QVCommandHandler* returnHandler) {
  QVStreamHub* outer = m_OuterStreamHub.load();
  QVPlayerFeature* feature = m_BaseFeature.load();
  if (m_CommandService.Peek() == nullptr || outer == nullptr || feature == nullptr) {
    LOG(LS_ERROR) << "SetStreamMode - no peer to switch with";
    return kTransactionFailed;
  }
  LOG(LS_INFO) << "SetStreamMode - Holding on streams";
  outer->HoldOn(CT_MESSAGE_TRANSPORTER);
  LOG(LS_INFO) << "SetStreamMode - send command to peer";
  Map begin = args;
  int32_t code = Transact(kCmdSetStreamModeBegin, begin, returnHandler, 0);
  if (code != 0) {
    outer->Continue();
    LOG(LS_ERROR) << "SetStreamMode - send command to peer failed";
    return code;
  }

  if (VRVideoPumper* pumper = m_pVideoPumper.load()) pumper->Stop();
  LOG(LS_INFO) << "SetStreamMode - stopping features";
  if (mode == kModePresentation || mode == kModeVideo) {
    feature->SetReconstructFlags(kReconstructNewMode);
  }
  feature->Stop();
  LOG(LS_INFO) << "SetStreamMode - continuing streams";
  outer->Continue();
  LOG(LS_INFO) << "SetStreamMode - send command to peer";
  Map done;
  done["Mode"] = QVObj(mode);
  code = Transact(kCmdSetStreamModeDone, done, returnHandler, kDoneSettleMs);
  if (code != 0) {
    LOG(LS_ERROR) << "SetStreamMode - send command to peer failed, error code:" << code;
    return code;
  }

  if (mode == kModePresentation) {
    m_StreamMode.store(kModePresentation);
    ApplyPresentationSettings();
  } else if (mode == kModeVideo) {
    m_StreamMode.store(kModeVideo);
    ApplyVideoSettings();
  } else {
    feature->SetReconstructFlags(kReconstructSameMode);
  }
  feature->SetStreamHub(SetStreamHub(outer));
  StartVideoPumper();
  LOG(LS_INFO) << "SetStreamMode - restarting features";
  if (!RequestRestart(true)) LOG(LS_ERROR) << "SetStreamMode - the feature was not restarted";
  return 0;
}

int32_t PBCMultiMode::Transact(const std::string& name, Map& args, QVCommandHandler* returnHandler,
                               int settleMs) {
  // Held for the whole transaction: an unbinding waits for it, and the wait below
  // ends within a poll once the service is replaced.
  ServiceBinding<CommandService>::Use service(m_CommandService);
  if (!service) {
    LOG(LS_ERROR) << "SetStreamMode - no command service for " << name;
    return kTransactionFailed;
  }
  m_LastErrorCode.store(0);
  m_TransactionEvent.Reset();
  CommandExecutor* executor = nullptr;
  if (!service->IssueCommand(name, &args, returnHandler, 0, &executor)) {
    LOG(LS_ERROR) << "SetStreamMode - " << name << " was not sent";
    return kTransactionFailed;
  }
  if (settleMs > 0) talk_base::Thread::SleepMs(settleMs);
  const bool returned = WaitBounded(m_TransactionEvent, service.get());
  // The service may be handing the return over right now: it lets go first.
  if (executor != nullptr) service->ReleaseExecutor(executor);
  if (!returned) {
    LOG(LS_ERROR) << "SetStreamMode - no return of " << name << " in time";
    return kTransactionFailed;
  }
  return m_LastErrorCode.load();
}

bool PBCMultiMode::WaitBounded(talk_base::Event& event, CommandService* service) {
  const uint32_t deadline = talk_base::TimeAfter(m_TransactionTimeoutMs);
  for (;;) {
    const int left = talk_base::TimeUntil(deadline);
    if (left <= 0) return false;
    if (event.Wait(std::min(left, kQuitPollMs))) return true;
    if (m_Thread.IsQuitting()) return false;
    if (service != nullptr && m_CommandService.Peek() != service) return false;
  }
}

void PBCMultiMode::OnTransactionReturn(const std::string& name, Map* returns) {
  int32_t code = 0;
  if (returns != nullptr) {
    auto it = returns->find(kQVSErrorCodeKey);
    // The command layer and the peer set "ErrorCode" only on a failure or an
    // explicit answer; one that is no number is no answer.
    if (it != returns->end() && !GetInt32Arg(*returns, kQVSErrorCodeKey, &code)) {
      LOG(LS_ERROR) << "SetStreamMode - the return of " << name << " has no numeric ErrorCode";
      code = kTransactionFailed;
    }
  }
  m_LastErrorCode.store(code);
  m_TransactionEvent.Set();
}

void PBCMultiMode::StartVideoPumper() {
  VRVideoPumper* pumper = m_pVideoPumper.load();
  if (pumper != nullptr && !pumper->Start()) LOG(LS_ERROR) << "Start Video pumper failed!!!";
}

// ---- Board settings ----

void PBCMultiMode::ApplyPresentationSettings() {
  int32_t fps = PBCMultiModeConfiguration::GetInstance()->GetVideoFPS();
  if (fps == PBCMultiModeConfiguration::kNoFrameRate) fps = kMultiModeFrameRate;
  SetBoardProperty("QV_VSP_VSMainTransmitter_Name", QVObj("Default"));
  SetBoardProperty(QV_Feature_Video_FPS, QVObj(fps));
  SetBoardProperty("QV_VS_AudioReader_Option_SilencePacket", QVObj(false));
  SetBoardProperty("QV_VS_Config_Stream_Mode", QVObj(int32_t{0}));
  SetBoardProperty("QV_VS_PaceControl_Mode", QVObj(int32_t{0}));
}

void PBCMultiMode::ApplyVideoSettings() {
  SetBoardProperty("QV_VSP_VSMainTransmitter_Name", QVObj("VS_Transmitter_VR_Adapter"));
  SetBoardProperty(QV_Feature_Video_FPS, QVObj(kMultiModeFrameRate));
  SetBoardProperty("QV_VS_AudioReader_Option_SilencePacket", QVObj(true));
  SetBoardProperty("QV_VS_Config_Stream_Mode", QVObj(int32_t{1}));
  SetBoardProperty("QV_VS_PaceControl_Mode", QVObj(int32_t{2}));
  SetBoardProperty("QV_VS_Current_BPS", QVObj(int32_t{0}));
}

void PBCMultiMode::SetBoardProperty(const char* key, const QVObj& value) {
  QVPropertySheet* sheet =
      m_pBulletinBoard != nullptr ? m_pBulletinBoard->m_PropertySheet : nullptr;
  if (sheet != nullptr) sheet->SetProperty(key, value);
}
