#include "conference/PBCConferenceService.h"

#include <algorithm>
#include <cstring>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/Message.h"
#include "conference/CSInfo.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/DesktopPreviewServiceCommon.h"
#include "conference/DesktopPreviewServiceFactoryBase.h"
#include "conference/PBCConferenceServiceConfiguration.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "core/QVScheduler.h"
#include "core/SchedulerContext.h"
#include "domain/ChannelType.h"
#include "domain/ProxyStreamHub.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStreamHub.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPBCGUIDelegate.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerFeature.h"
#include "services/CommandService.h"
#include "services/CommandServiceImp.h"
#include "services/DataService.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVMessageExchangeManager.h"
#include "services/QVSError.h"

namespace {

// QVStreamMode.
constexpr int32_t kStreamModePresentation = 1;
// The frame rate written when the feature configuration holds none.
constexpr int32_t kDefaultFrameRate = 35;

constexpr char kPropertyIsAdminExist[] = "IsAdminExist";
constexpr char kPropertyIsConferenceControlDisable[] = "IsConferenceControlDisable";
// The peer command whose reply is left as the service made it.
constexpr char kPeerStopFeature[] = "StopFeature";

// A wait in milliseconds from the scheduler's answer: negative means none pending.
int WaitFromSchedule(int next) { return next < 0 ? talk_base::kForever : next; }

template <class Record>
Record* PayloadOf(talk_base::Message* msg) {
  return dynamic_cast<Record*>(msg->pdata);
}

// Joins |service| to exchange |id| of |manager| and records it in |ids|. A join
// that failed is left at once (unless the exchange was joined before): one that
// the worker began after the caller gave up must not keep the observer.
template <class Manager, class Service>
void JoinExchangeOf(Manager* manager, Service* service, uint32_t id, const std::string& joint,
                    QVExchangeObserver* observer, std::vector<uint32_t>* ids) {
  if (manager == nullptr || service == nullptr) {
    LOG(LS_ERROR) << "JoinExchange: no exchange manager or service for exchange " << id;
    return;
  }
  if (manager->JoinExchange(id, service, joint, observer)) {
    ids->push_back(id);
    return;
  }
  LOG(LS_ERROR) << "JoinExchange: joining exchange " << id << " failed";
  // An exchange joined before stays joined.
  if (std::find(ids->begin(), ids->end(), id) == ids->end()) {
    manager->LeaveExchange(id, service, joint, observer);
  }
}

// Leaves exchange |id| when |ids| lists it, and forgets its first occurrence.
template <class Manager, class Service>
void LeaveExchangeOf(Manager* manager, Service* service, uint32_t id, const std::string& joint,
                     QVExchangeObserver* observer, std::vector<uint32_t>* ids) {
  auto it = std::find(ids->begin(), ids->end(), id);
  if (it == ids->end()) return;
  ids->erase(it);
  if (manager != nullptr) manager->LeaveExchange(id, service, joint, observer);
}

}  // namespace

// The controller's thread: its body is the controller's Run. Stop on the thread's
// own OS thread only quits: the library's Stop would make the thread delete itself,
// and the controller owns it.
class PBCConferenceService::ControllerThread : public talk_base::Thread {
 public:
  explicit ControllerThread(PBCConferenceService* owner) : m_pOwner(owner) {}
  ~ControllerThread() override { Stop(); }

  void Run() override { m_pOwner->Run(); }
  void Stop() override {
    if (IsOwnThread()) {
      Quit();
      return;
    }
    talk_base::Thread::Stop();
  }

 private:
  PBCConferenceService* const m_pOwner;
};

const std::vector<std::string>& PBCConferenceService::PeerCommandNames() {
  static const std::vector<std::string> names = {
      "SetAttributes",      "StartFeature",        "HostStartFeature",   "StopFeature",
      "HostSuspendFeature", "HostResumeFeature",   "SetStreamModeBegin", "SetStreamModeDone",
      "OpenExchange",       "OpenMsgDataExchange",
  };
  return names;
}

PBCConferenceService::PBCConferenceService(const ConferenceTimings& timings)
    : m_Timings(timings),
      m_pControllerThread(std::make_unique<ControllerThread>(this)),
      m_Thread(*m_pControllerThread),
      m_MsgExchangeHandler(std::make_unique<MessageExchangeEventHandler>(this)),
      m_DataExchangeHandler(std::make_unique<DataExchangeEventHandler>(this)) {
  m_Thread.SetName(kPBCConferenceServiceName, this);
}

PBCConferenceService::~PBCConferenceService() {
  // The end procedure, when the thread ran, has run once this returns.
  Stop();
  {
    std::lock_guard<std::mutex> lock(m_PostLock);
    m_bEnding = true;
  }
  // A controller that never ran still holds its services.
  if (CommandService* service = m_CommandService.exchange(nullptr)) WithdrawPeerCommands(service);
  if (DataService* data = m_DataService.exchange(nullptr)) data->SetThread(nullptr);
  DrainQueue();
  RestoreInitThreadSlots();

  std::vector<QVPlayerFeature*> running;
  {
    talk_base::CritScope lock(&m_FeatureLock);
    for (auto& entry : m_Features) running.push_back(entry.second);
    m_Features.clear();
  }
  for (QVPlayerFeature* feature : running) {
    WithdrawFeature(feature);
    delete feature;
  }
  m_BaseFeature.store(nullptr);
  // The features go before the hub they may hold.
  ReleaseFeatures();
  delete m_InnerStreamHub.exchange(nullptr);
  m_PreviewService.reset();
  m_Scheduler.reset();
  m_SchedulerContext.reset();
}

// ---- Set-up (calling thread) ----

bool PBCConferenceService::Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
                                QVPlayerBulletinBoard* playerBoard, bool hostMode) {
  m_BaseFeature.store(feature);
  if (!QVPlaybackController::Init(thread, feature, kind, playerBoard, hostMode)) return false;
  m_StreamMode = kStreamModePresentation;
  ConfigVideoStream();
  m_pThread = &m_Thread;

  const pthread_key_t key = GetSchedulerContextKey();
  if (!m_bInitSlotsSet) {
    m_InitThread = std::this_thread::get_id();
    m_pPreviousController = PBCConferenceServiceFactory::GetCurrentController();
    m_pPreviousContext = GetSchedulerContext(key);
    m_bInitSlotsSet = true;
  }
  PBCConferenceServiceFactory::SetCurrentController(this);
  if (m_Scheduler == nullptr) {
    m_Scheduler = std::make_unique<QVScheduler>();
    m_Scheduler->Init(&m_Thread);
    m_SchedulerContext = std::make_unique<SchedulerContext>();
    m_SchedulerContext->thread = &m_Thread;
    m_SchedulerContext->scheduler = m_Scheduler.get();
  }
  SetSchedulerContext(key, m_SchedulerContext.get());
  return true;
}

void PBCConferenceService::ConfigVideoStream() {
  QVPropertySheet* sheet =
      m_pBulletinBoard != nullptr ? m_pBulletinBoard->m_PropertySheet : nullptr;
  if (sheet == nullptr) return;
  int32_t fps = QVFeatureBulletinBoardConfiguration::Instance()->GetVideoFPS();
  if (fps == QVFeatureBulletinBoardConfiguration::kNoFrameRate) fps = kDefaultFrameRate;
  sheet->SetProperty("QV_VSP_VSMainTransmitter_Name", QVObj("Default"));
  sheet->SetProperty(QV_Feature_Video_FPS, QVObj(fps));
  sheet->SetProperty("QV_VS_AudioReader_Option_SilencePacket", QVObj(true));
  sheet->SetProperty("QV_VS_Config_Stream_Mode", QVObj(int32_t{0}));
  sheet->SetProperty("QV_VS_PaceControl_Mode", QVObj(int32_t{0}));
}

void PBCConferenceService::RestoreInitThreadSlots() {
  if (!m_bInitSlotsSet || std::this_thread::get_id() != m_InitThread) return;
  m_bInitSlotsSet = false;
  if (PBCConferenceServiceFactory::GetCurrentController() == this) {
    PBCConferenceServiceFactory::SetCurrentController(m_pPreviousController);
  }
  const pthread_key_t key = GetSchedulerContextKey();
  if (m_SchedulerContext != nullptr && GetSchedulerContext(key) == m_SchedulerContext.get()) {
    SetSchedulerContext(key, m_pPreviousContext);
  }
}

bool PBCConferenceService::SetupFeature(QVPlayerFeature*) { return false; }

QVPlayerFeature* PBCConferenceService::GetFeature() { return m_BaseFeature.load(); }

QVStreamHub* PBCConferenceService::SetStreamHub(QVStreamHub* outer) {
  if (m_StreamMode != kStreamModePresentation) {
    LOG(LS_WARNING) << "SetStreamHub: stream mode " << m_StreamMode
                    << " is not served; the presentation hub is used";
  }
  auto* inner = new ProxyStreamHub(outer, this);
  m_OuterStreamHub.store(outer);
  QVStreamHub* old = m_InnerStreamHub.exchange(inner);
  if (old != nullptr) {
    // Whoever holds the old hub gets the new one before it goes.
    if (QVPlayerFeature* base = m_BaseFeature.load()) base->SetStreamHub(inner);
    std::vector<QVPlayerFeature*> running;
    {
      talk_base::CritScope lock(&m_FeatureLock);
      for (auto& entry : m_Features) running.push_back(entry.second);
    }
    for (QVPlayerFeature* feature : running) feature->SetStreamHub(inner);
    delete old;
  }
  return inner;
}

QVStreamHub* PBCConferenceService::GetInnerStreamHub() { return m_InnerStreamHub.load(); }

QVStreamHub* PBCConferenceService::GetOuterStreamHub() { return m_OuterStreamHub.load(); }

bool PBCConferenceService::SetServiceProvider(const std::string& name, void* service) {
  if (name == kPlayerService_CommandService) {
    auto* commands = static_cast<CommandService*>(service);
    CommandService* old = m_CommandService.exchange(commands);
    if (old == commands) return true;
    if (old != nullptr) WithdrawPeerCommands(old);
    if (commands != nullptr) {
      for (const std::string& command : PeerCommandNames()) {
        commands->AddCommandHandler(command, this, true);
      }
      commands->AddErrorObserver(this);
    }
  } else if (name == kPlayerService_DataService) {
    auto* data = static_cast<DataService*>(service);
    DataService* old = m_DataService.exchange(data);
    if (old == data) return true;
    if (old != nullptr) old->SetThread(nullptr);
    if (data != nullptr) data->SetThread(&m_Thread);
  }
  return true;
}

bool PBCConferenceService::GetServiceProvider(const std::string& name, void** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (name == kPlayerService_CommandService) {
    *out = m_CommandService.load();
  } else if (name == kPlayerService_DataService) {
    *out = m_DataService.load();
  } else {
    return false;
  }
  return *out != nullptr;
}

void PBCConferenceService::WithdrawPeerCommands(CommandService* service) {
  for (const std::string& command : PeerCommandNames()) {
    service->RemoveCommandHandler(command, this, true);
  }
  service->RemoveErrorObserver(this);
  // A command already handed to this controller finishes before it may go.
  if (auto* imp = dynamic_cast<CommandServiceImp*>(service)) imp->WaitHandlerIdle(this);
}

void PBCConferenceService::OnAuthRequest(AuthRequestType& request, AuthResponseType& response,
                                         bool* accepted) {
  bool accept = true;
  response.Accept = kAuthAcceptAccepted;
  response.DeviceID =
      m_pBulletinBoard != nullptr ? static_cast<uint16_t>(m_pBulletinBoard->m_DeviceType) : 0;
  response.Requirements = request.Requirements;
  response.ReservedA = 1;
  response.ReservedB = 0;

  // A field full to its last byte holds a 128-byte id; nothing past it is read.
  m_JoinerID.assign(request.PeerName, strnlen(request.PeerName, sizeof(request.PeerName)));
  if (m_JoinerID.empty()) {
    LOG(LS_ERROR) << "OnAuthRequest: the peer gave no PeerName; refused";
    accept = false;
  }
  m_DefaultFeature = request.FeatureFlag != 0 ? static_cast<int32_t>(request.FeatureFlag) : 1;
  LOG(LS_INFO) << "m_DefaultFeature from client is " << m_DefaultFeature;
  if (m_bHostMode) {
    response.AdminExist = QVConferenceHost::GetInstance()->IsAdminExist() ? 1 : 0;
  }
  if (accepted != nullptr) *accepted = accept;
}

bool PBCConferenceService::Start() {
  if (m_bStarted.exchange(true)) return false;
  StartFeature();
  const bool started = m_Thread.Start();
  RestoreInitThreadSlots();
  return started;
}

void PBCConferenceService::Stop() {
  if (IsOwnThread()) {
    m_Thread.Quit();
    return;
  }
  std::lock_guard<std::mutex> lock(m_StopLock);
  m_Thread.Stop();
}

void PBCConferenceService::Quit() { m_Thread.Quit(); }

// ---- Calls from the user interface and the services ----

bool PBCConferenceService::Command(const std::string&, Map&, QVCommandHandler*) { return false; }

bool PBCConferenceService::IssueCommand2Peer(const std::string& name, Map& args,
                                             QVCommandHandler* handler, int exchangeId) {
  CommandService* service = m_CommandService.load();
  if (service == nullptr) return false;
  return service->IssueCommand(name, &args, handler, static_cast<unsigned>(exchangeId), nullptr);
}

QVJob* PBCConferenceService::IssueJob2Peer(const std::string& name, Map& args,
                                           QVJobEventHandler* handler) {
  CommandService* service = m_CommandService.load();
  return service != nullptr ? service->IssueJob(name, &args, handler) : nullptr;
}

bool PBCConferenceService::GetProperty(const std::string& name, QVObj& out) {
  if (name == kPropertyIsAdminExist) {
    out = QVObj(m_IsAdminExist.load());
    return true;
  }
  if (name == kPropertyIsConferenceControlDisable) {
    out = QVObj(m_IsConferenceControlDisable.load());
    return true;
  }
  return false;
}

void PBCConferenceService::OnFeatureEvent(void* feature, int state) {
  if (state != kQVFeatureState_Exit) return;
  if (IsSender(feature, m_BaseFeature.load())) {
    LOG(LS_INFO) << "The conference feature exited; PBC quits";
    Quit();
  }
}

void PBCConferenceService::OnCommand(const std::string& name, Map*, Map* returns) {
  if (name == kPeerStopFeature) return;
  LOG(LS_WARNING) << "OnCommand: " << name << " is not taken here yet; refused";
  if (returns != nullptr) (*returns)[kQVSErrorCodeKey] = QVObj(CSPayload::kRefusedCode);
}

void PBCConferenceService::OnServiceError(const std::string& name, int) {
  if (!name.empty()) return;
  LOG(LS_ERROR) << "Command service error, PBC quit!!!";
  Quit();
}

// ---- Posting ----

bool PBCConferenceService::PostMessage(uint32_t id, CSPayload* payload) {
  {
    std::lock_guard<std::mutex> lock(m_PostLock);
    if (!m_bEnding) {
      m_Thread.Post(this, id, payload);
      return true;
    }
  }
  if (payload != nullptr) payload->Drop();
  delete payload;
  return false;
}

bool PBCConferenceService::PostSynchronous(uint32_t id, const std::shared_ptr<CSSyncCall>& call,
                                           int waitMs) {
  // The controller's own thread cannot wait for itself.
  if (call == nullptr || IsOwnThread()) return false;
  PostMessage(id, new CSSynchronousRequest(call));
  return call->Wait(waitMs, nullptr);
}

bool PBCConferenceService::RequestJoinExchange(QVPlaybackController* controller,
                                               uint32_t exchangeId) {
  auto* conference = dynamic_cast<PBCConferenceService*>(controller);
  if (conference == nullptr) return false;
  conference->PostMessage(kCSMsg_JoinExchange, new CSExchangeNumber(exchangeId));
  return true;
}

bool PBCConferenceService::RequestJoinDataExchange(QVPlaybackController* controller,
                                                   uint32_t exchangeId) {
  auto* conference = dynamic_cast<PBCConferenceService*>(controller);
  if (conference == nullptr) return false;
  conference->PostMessage(kCSMsg_JoinDataExchange, new CSExchangeNumber(exchangeId));
  return true;
}

void PBCConferenceService::PostLeaveExchange(uint32_t exchangeId) {
  PostMessage(kCSMsg_LeaveExchange, new CSExchangeNumber(exchangeId));
}

void PBCConferenceService::PostLeaveDataExchange(uint32_t exchangeId) {
  PostMessage(kCSMsg_LeaveDataExchange, new CSExchangeNumber(exchangeId));
}

// ---- The controller's thread ----

void PBCConferenceService::Run() {
  PBCConferenceServiceFactory::SetCurrentController(this);
  SetSchedulerContext(GetSchedulerContextKey(), m_SchedulerContext.get());

  bool go = m_Scheduler != nullptr && m_Scheduler->Start();
  if (go && m_bHostMode) go = RegisterJoiner();
  if (go) ConfigDesktopPreviewService();
  LOG(LS_INFO) << "PBC operation start";
  if (go) {
    while (!m_Thread.IsQuitting()) ProcessMessagesWithScheduler();
  }
  EndProcedure();
}

bool PBCConferenceService::ProcessMessagesWithScheduler() {
  QV_DCHECK_MSG(IsOwnThread(), "the message loop runs on the controller's thread");
  int wait = WaitFromSchedule(m_Scheduler->ProcessDue());
  LOG(LS_INFO) << "ProcessMessagesWithScheduler start - m_Scheduler Next Schedule : " << wait;
  for (;;) {
    talk_base::Message msg;
    if (m_Thread.Get(&msg, wait, true)) {
      m_Thread.Dispatch(&msg);
    } else if (m_Thread.IsQuitting()) {
      return true;
    }
    wait = WaitFromSchedule(m_Scheduler->ProcessDue());
  }
}

bool PBCConferenceService::RegisterJoiner() {
  QVConferenceHost* host = QVConferenceHost::GetInstance();
  if (m_JoinerID.empty()) {
    LOG(LS_ERROR) << "ConferenceService-register joiner: no joiner id";
    return false;
  }
  if (host->IsJoinerExist(m_JoinerID)) {
    LOG(LS_INFO) << "Joiner," << m_JoinerID
                 << " exist!!! Need to kick out the joiner with the same id";
    if (host->KickJoiner(m_JoinerID)) {
      // The older controller leaves from its own thread's end; a bounded wait, cut
      // short when this controller is asked to end meanwhile.
      int polls = 0;
      while (host->IsJoinerExist(m_JoinerID)) {
        if (polls++ >= m_Timings.kick_poll_cap || m_Thread.IsQuitting()) {
          LOG(LS_ERROR) << "Joiner," << m_JoinerID << " did not leave in time; registration failed";
          return false;
        }
        talk_base::Thread::SleepMs(m_Timings.kick_poll_ms);
      }
      LOG(LS_INFO) << "Joiner," << m_JoinerID << " leave";
    }
  }
  LOG(LS_INFO) << "ConferenceService-register joiner:" << m_JoinerID;
  CSInfo info;
  info.RoleType = CSInfo::kRoleNormal;
  info.JoinerID = m_JoinerID;
  info.DefaultFeature = m_DefaultFeature;
  info.Controller = this;
  if (!host->Join(info)) {
    LOG(LS_ERROR) << "Join conference failed!!! ";
    return false;
  }
  m_bJoined = true;
  return true;
}

void PBCConferenceService::ConfigDesktopPreviewService() {
  const std::string name =
      PBCConferenceServiceConfiguration::GetInstance()->GetString(kQVDesktopPreviewServiceName);
  if (name.empty()) {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-none";
    return;
  }
  if (name == PBCConferenceServiceConfiguration::kDefaultPreviewServiceName) {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-default";
  } else {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-android";
  }
  m_PreviewService.reset(DesktopPreviewServiceFactoryBase::CreateService(name));
  if (m_PreviewService == nullptr) {
    LOG(LS_WARNING) << "No desktop preview service \"" << name << "\" here";
    return;
  }
  m_PreviewService->Init(&m_Thread, m_CommandService.load(), m_DataService.load());
  m_PreviewService->Start();
}

void PBCConferenceService::EndProcedure() {
  LOG(LS_INFO) << "PBC end procedure start";
  {
    // From here on nothing more is posted; what was posted is answered below.
    std::lock_guard<std::mutex> lock(m_PostLock);
    m_bEnding = true;
  }
  if (m_Scheduler != nullptr) m_Scheduler->Stop();

  CommandService* commands = m_CommandService.load();
  DataService* data = m_DataService.load();
  for (uint32_t id : std::vector<uint32_t>(m_MsgExchangeIDs)) {
    LeaveExchangeOf(GetMessageExchangeManager(), commands, id, m_JoinerID,
                    m_MsgExchangeHandler.get(), &m_MsgExchangeIDs);
  }
  for (uint32_t id : std::vector<uint32_t>(m_DataExchangeIDs)) {
    LeaveExchangeOf(GetDataExchangeManager(), data, id, m_JoinerID, m_DataExchangeHandler.get(),
                    &m_DataExchangeIDs);
  }

  // No service calls this controller, nor posts to its thread, after this.
  if (CommandService* service = m_CommandService.exchange(nullptr)) WithdrawPeerCommands(service);
  if (DataService* service = m_DataService.exchange(nullptr)) service->SetThread(nullptr);
  DrainQueue();

  if (m_PreviewService != nullptr) {
    m_PreviewService->Stop();
    m_PreviewService.reset();
  }
  if (QVStreamHub* outer = m_OuterStreamHub.load()) {
    outer->CloseAllStreams();
    LOG(LS_INFO) << "Outer streamHub all channel closed!!!";
  }
  CloseAllChannels();

  std::vector<QVPlayerFeature*> running;
  {
    talk_base::CritScope lock(&m_FeatureLock);
    for (auto& entry : m_Features) running.push_back(entry.second);
    m_Features.clear();
  }
  for (QVPlayerFeature* feature : running) {
    feature->Stop();
    WithdrawFeature(feature);
    delete feature;
  }
  // Retired, not deleted: a caller of GetFeature on another thread may still hold
  // it; it goes with the controller.
  if (QVPlayerFeature* base = m_BaseFeature.exchange(nullptr)) RetireFeature(base);

  if (m_bJoined) {
    CSInfo info;
    info.JoinerID = m_JoinerID;
    info.Controller = this;
    QVConferenceHost::GetInstance()->Leave(info);
    m_bJoined = false;
  }

  LOG(LS_INFO) << "PBC Stopped and notify UI";
  if (m_pGUIDelegate != nullptr) {
    Map info;
    m_pGUIDelegate->OnPBCStatusChanged(this, kQVFeatureState_Stopped, info);
  }
  LOG(LS_INFO) << "CurrentPresenter exit PBC";
  LOG(LS_INFO) << "Player notify UI PBC exiting";
  PostPlayerCheckpoint(kCheckPointControllerExited);

  if (PBCConferenceServiceFactory::GetCurrentController() == this) {
    PBCConferenceServiceFactory::SetCurrentController(nullptr);
  }
  SetSchedulerContext(GetSchedulerContextKey(), nullptr);
  LOG(LS_INFO) << "PBC Conference Service exited!!!";
  // The last act: the player may delete the controller as soon as it hears this.
  SignalStatus(this, kQVFeatureState_Exit);
}

void PBCConferenceService::DrainQueue() {
  talk_base::MessageList removed;
  m_Thread.Clear(this, talk_base::MQID_ANY, &removed);
  if (!removed.empty()) {
    LOG(LS_INFO) << "PBC end: " << removed.size() << " queued message(s) answered as dropped";
  }
  for (talk_base::Message& msg : removed) {
    if (auto* payload = dynamic_cast<CSPayload*>(msg.pdata)) payload->Drop();
    delete msg.pdata;
  }
}

void PBCConferenceService::OnMessage(talk_base::Message* msg) {
  QV_DCHECK_MSG(IsOwnThread(), "controller messages run on the controller's thread");
  switch (msg->message_id) {
    case kCSMsg_JoinExchange:
      if (auto* p = PayloadOf<CSExchangeNumber>(msg)) execJoinExchange(p->exchangeId);
      return;
    case kCSMsg_JoinDataExchange:
      if (auto* p = PayloadOf<CSExchangeNumber>(msg)) execJoinDataExchange(p->exchangeId);
      return;
    case kCSMsg_LeaveExchange:
      if (auto* p = PayloadOf<CSExchangeNumber>(msg)) execLeaveExchange(p->exchangeId);
      return;
    case kCSMsg_LeaveDataExchange:
      if (auto* p = PayloadOf<CSExchangeNumber>(msg)) execLeaveDataExchange(p->exchangeId);
      return;
    case kCSMsg_SetBitrate:
    case kCSMsg_CommandReturned:
      return;
    default:
      break;
  }
  LOG(LS_WARNING) << "OnMessage: message " << msg->message_id << " is not handled here";
  if (auto* payload = dynamic_cast<CSPayload*>(msg->pdata)) payload->Refuse();
}

void PBCConferenceService::execJoinExchange(uint32_t exchangeId) {
  QV_DCHECK_MSG(IsOwnThread(), "exchanges change on the controller's thread");
  JoinExchangeOf(GetMessageExchangeManager(), m_CommandService.load(), exchangeId, m_JoinerID,
                 m_MsgExchangeHandler.get(), &m_MsgExchangeIDs);
}

void PBCConferenceService::execJoinDataExchange(uint32_t exchangeId) {
  QV_DCHECK_MSG(IsOwnThread(), "exchanges change on the controller's thread");
  JoinExchangeOf(GetDataExchangeManager(), m_DataService.load(), exchangeId, m_JoinerID,
                 m_DataExchangeHandler.get(), &m_DataExchangeIDs);
}

void PBCConferenceService::execLeaveExchange(uint32_t exchangeId) {
  QV_DCHECK_MSG(IsOwnThread(), "exchanges change on the controller's thread");
  LeaveExchangeOf(GetMessageExchangeManager(), m_CommandService.load(), exchangeId, m_JoinerID,
                  m_MsgExchangeHandler.get(), &m_MsgExchangeIDs);
}

void PBCConferenceService::execLeaveDataExchange(uint32_t exchangeId) {
  QV_DCHECK_MSG(IsOwnThread(), "exchanges change on the controller's thread");
  LeaveExchangeOf(GetDataExchangeManager(), m_DataService.load(), exchangeId, m_JoinerID,
                  m_DataExchangeHandler.get(), &m_DataExchangeIDs);
}

// ---- Feature channels ----

std::vector<unsigned> PBCConferenceService::FeatureChannelTypes(uint32_t mask) {
  std::vector<unsigned> types;
  if (mask & CT_REMOTE_INPUT) types.push_back(CT_REMOTE_INPUT);
  if (mask & CT_VIDEO) {
    int slices = 0;
    if (mask & CT_VIDEO_SLICE_3) {
      slices = 4;
    } else if (mask & CT_VIDEO_SLICE_2) {
      slices = 3;
    } else if (mask & CT_VIDEO_SLICE_1) {
      slices = 2;
    } else if (mask & CT_VIDEO_SLICE_0) {
      slices = 1;
    }
    for (int i = 0; i < slices; ++i) types.push_back(static_cast<unsigned>(CT_VIDEO_SLICE_0) << i);
  }
  if (mask & CT_AUDIO) types.push_back(CT_AUDIO);
  return types;
}

void PBCConferenceService::CloseFeatureChannels(uint32_t mask) {
  QVStreamHub* hub = m_OuterStreamHub.load();
  if (hub == nullptr) return;
  for (unsigned type : FeatureChannelTypes(mask)) {
    if (QVStream* stream = hub->GetStream(type)) stream->Close();
  }
}

void PBCConferenceService::ReturnFeatureChannels(uint32_t mask) {
  QVStreamHub* hub = m_OuterStreamHub.load();
  if (hub == nullptr) return;
  for (unsigned type : FeatureChannelTypes(mask)) {
    if (QVStream* stream = hub->GetStream(type)) hub->ReturnConnectedStream(stream);
  }
}
