#include "player/QVPlayer.h"

#include "base/Check.h"
#include "base/Logging.h"
#include "base/Thread.h"
#include "base/ThreadManager.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "core/NumBaseException.h"
#include "domain/BelongingsManager.h"
#include "domain/QVLiveDomain.h"
#include "domain/QVStreamHub.h"
#include "player/QVDisplayViewManager.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/QVPlayerConfiguration.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "player/QVVariant.h"
#include "services/CommandServiceImp.h"
#include "services/DataManager.h"
#include "services/DataService.h"
#include "services/QVBroker.h"
#include "services/QVChannelFlagCollector.h"
#include "services/QVCommandManager.h"

namespace {

constexpr char kCmdCalStatistics[] = "QVS_Command_Cal_Statistics";
constexpr char kCmdLaunchIperf[] = "QVS_Command_Launch_Iperf";
constexpr char kArgCalStatistics[] = "Cal_Statistics";
constexpr char kNotificationCalStatistics[] = "QV_VS_Config_Cal_Statistics";

// Supported-feature bits of each configuration switch.
constexpr uint32_t kDesktopBits = kQVFeature_Desktop | kQVFeature_PushDesktop;
constexpr uint32_t kCamBits = kQVFeature_Cam;
constexpr uint32_t kFTBits = kQVFeature_FileTransporter;

// The wanted features Connect (and PlayMediaWithPlayback) can serve.
constexpr uint32_t kConnectFeatures = kQVFeature_Desktop | kQVFeature_Cam |
                                      kQVFeature_PushDesktop | kQVFeature_PushCam |
                                      kQVFeature_ImageCast | kQVFeature_ConferenceInfo |
                                      kQVFeature_FileTransporter;

}  // namespace

QVPlayer::QVPlayer() { SetPlayerBulletinBoard(&m_BulletinBoard); }

QVPlayer::~QVPlayer() {
  // Nothing may call in from the broker's receptions while the player goes.
  if (m_pBroker != nullptr) m_pBroker->StopListen();
  if (m_pCommandManager != nullptr) {
    m_pCommandManager->RemoveCommandHandler(kCmdCalStatistics, this);
    m_pCommandManager->RemoveCommandHandler(kCmdLaunchIperf, this);
  }

  // Controllers first: each is stopped and deleted while its hub's domain and its
  // services still exist; the media controller is one of them.
  std::list<QVPlaybackController*> controllers;
  {
    talk_base::CritScope lock(&m_PBCListLock);
    controllers.swap(m_PBCList);
  }
  QVPlayerFeature* mediaFeature = nullptr;
  {
    talk_base::CritScope lock(&m_MediaLock);
    if (m_pMediaController != nullptr) {
      bool listed = false;
      for (QVPlaybackController* c : controllers) listed = listed || c == m_pMediaController;
      if (!listed) controllers.push_back(m_pMediaController);
    } else {
      // Owned by the player only without a media controller (the controller owns
      // its feature).
      mediaFeature = m_pMediaFeature;
    }
    m_pMediaController = nullptr;
    m_pMediaFeature = nullptr;
  }
  for (QVPlaybackController* controller : controllers) {
    UntrackLive(controller);
    controller->Stop();
    controller->SetServiceProvider(kPlayerService_CommandService, nullptr);
    controller->SetServiceProvider(kPlayerService_DataService, nullptr);
    QVStreamHub* outer = controller->GetOuterStreamHub();
    delete controller;
    RemoveServices(outer);
    ReleaseHub(outer);
  }

  // Features the player runs itself: the media feature of a direct play or
  // broadcast, and features hosted without a controller.
  std::vector<void*> features = LiveObjects(LiveKind::kHostedFeature);
  if (mediaFeature != nullptr) {
    bool listed = false;
    for (void* f : features) listed = listed || f == mediaFeature;
    if (!listed) features.push_back(mediaFeature);
  }
  for (void* object : features) {
    auto* feature = static_cast<QVPlayerFeature*>(object);
    WithdrawOwnEntry(feature);
    StopHostedFeature(feature);
  }

  // The broker and the belongings manager reach into the domains' receptions and
  // tracers: they go before the domains.
  delete m_pBroker;
  m_pBroker = nullptr;
  delete m_pBelongingsManager;
  m_pBelongingsManager = nullptr;
  delete m_pCommandManager;
  m_pCommandManager = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
    delete m_pDataManager;
    m_pDataManager = nullptr;
  }
  delete m_pDisplayViewManager;
  m_pDisplayViewManager = nullptr;

  std::map<QVLiveDomain*, LiveDomainInfo*> loggedIn;
  std::map<QVLiveDomain*, LiveDomainInfo*> pending;
  {
    talk_base::CritScope lock(&m_DomainLock);
    loggedIn.swap(m_LoggedInDomains);
    pending.swap(m_PendingDomains);
  }
  for (auto* domains : {&loggedIn, &pending}) {
    for (auto& entry : *domains) {
      delete entry.second->m_pDomain;
      delete entry.second;
    }
  }

  if (GetPlayerBulletinBoard() == &m_BulletinBoard) SetPlayerBulletinBoard(nullptr);
}

bool QVPlayer::Init(talk_base::Thread* execThread) {
  m_pExecThread = execThread;

  talk_base::LogMessage::LogTimestamps(true);
  talk_base::LogMessage::LogThreads(true);
  talk_base::LogMessage::SetLogToStderr(true);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_INFO);
  QVPlayerConfiguration* config = QVPlayerConfiguration::GetInstance();
  const std::string logFile = config->GetString(kQVPlayerConfigLogFile);
  if (!logFile.empty()) OpenLogFile(logFile);
  LOG(LS_INFO) << "Init: QVPlayer init";

  m_pBroker = new QVBroker();
  m_pBroker->Init();
  m_pBroker->SignalCheckAuthRequest.connect(sigc::mem_fun(*this, &QVPlayer::OnCheckAuthRequest));
  m_pBroker->SignalCheckChallenge.connect(sigc::mem_fun(*this, &QVPlayer::CheckPeerCredentials));
  m_pBroker->SignalAuthRequest.connect(sigc::mem_fun(*this, &QVPlayer::OnPeerRequestCheck));
  m_pBroker->SignalDomainAuthRequest.connect(
      sigc::mem_fun(*this, &QVPlayer::OnDomainAuthRequest));
  m_pBroker->SignalPacketReceived.connect(
      sigc::mem_fun(*this, &QVPlayer::OnPeerAuthorizedCommand));

  m_pBelongingsManager = new BelongingsManager();
  m_pBelongingsManager->Init();
  m_pCommandManager = new QVCommandManager();
  m_pCommandManager->Init();
  m_pCommandManager->SetBroker(m_pBroker);
  {
    std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
    m_pDataManager = new DataManager();
    m_pDataManager->Init();
  }
  m_pDisplayViewManager = new QVDisplayViewManager();
  m_pDisplayViewManager->Reset();

  m_pCommandManager->AddCommandHandler(kCmdCalStatistics, this);
  m_pCommandManager->AddCommandHandler(kCmdLaunchIperf, this);

  config->SignalConfigChanged.connect(sigc::mem_fun(*this, &QVPlayer::OnPlayerConfigChanged));

  uint32_t supported = 0;
  if (config->GetBool(kQVDesktopEnable, true)) supported |= kDesktopBits;
  if (config->GetBool(kQVCamEnable, true)) supported |= kCamBits;
  if (config->GetBool(kQVFTEnable, false)) supported |= kFTBits;
  m_BulletinBoard.m_SupportedFeatures = supported;

  PostCheckpoint(kQVCheckPoint_Initialised);
  return true;
}

bool QVPlayer::InitAndStart(talk_base::Thread* execThread) {
  if (execThread == nullptr) return false;
  execThread->SetName("QVPlayerExecThread", nullptr);
  if (!Init(execThread)) return false;
  if (!execThread->Start()) return false;
  execThread->SetName("QVPlayer_ExecThread", nullptr);
  return true;
}

bool QVPlayer::IsOnExecThread() const {
  return m_pExecThread != nullptr && m_pExecThread->IsOwnThread();
}

void QVPlayer::OnMessage(talk_base::Message* msg) {
  QV_DCHECK(IsOnExecThread());
  switch (msg->message_id) {
    case kQVPlayerMsg_LoginDomain: {
      auto* args = static_cast<LoginDomainArgs*>(msg->pdata);
      execLoginDomain(args->arg1, args->arg2, args->arg3, args->arg4);
      break;
    }
    case kQVPlayerMsg_LogoutDomain:
      execLogoutDomain(static_cast<LogoutDomainArgs*>(msg->pdata)->arg1);
      break;
    case kQVPlayerMsg_StopMedia: {
      talk_base::Thread* previous = talk_base::ThreadManager::CurrentThread();
      talk_base::ThreadManager::SetCurrent(m_pStopMediaThread != nullptr ? m_pStopMediaThread
                                                                          : previous);
      execStopMedia();
      talk_base::ThreadManager::SetCurrent(previous);
      break;
    }
    case kQVPlayerMsg_StartService:
      execStartService();
      break;
    case kQVPlayerMsg_StopService:
      execStopService();
      break;
    case kQVPlayerMsg_Disconnect: {
      auto* args = static_cast<DisconnectArgs*>(msg->pdata);
      if (args->arg3 != 0 && LiveGeneration(args->arg1) == args->arg3) {
        execDisconnect(args->arg1, args->arg2);
      }
      break;
    }
    case kQVPlayerMsg_DomainStatus: {
      auto* args = static_cast<DomainStatusArgs*>(msg->pdata);
      execDomainStatus(args->arg1, args->arg2);
      break;
    }
    case kQVPlayerMsg_PeerHosting: {
      auto* args = static_cast<PeerHostingArgs*>(msg->pdata);
      execOnPeerHosting(args->arg1, args->arg2, args->arg3, args->arg4);
      break;
    }
    case kQVPlayerMsg_FeatureState: {
      auto* args = static_cast<ObjectStateArgs*>(msg->pdata);
      // A feature that was deleted after the post is no longer live.
      if (args->arg3 != 0 && LiveGeneration(args->arg1) == args->arg3) {
        execFeatureExiting(args->arg1, args->arg2);
      }
      break;
    }
    case kQVPlayerMsg_ControllerState: {
      auto* args = static_cast<ObjectStateArgs*>(msg->pdata);
      if (args->arg3 != 0 && LiveGeneration(args->arg1) == args->arg3) {
        execControllerFinished(args->arg1, args->arg2);
      }
      break;
    }
    default:
      break;
  }
}

std::list<QVPlaybackController*> QVPlayer::GetPlaybackControllers() {
  talk_base::CritScope lock(&m_PBCListLock);
  return m_PBCList;
}

// ---- Domains ----

void QVPlayer::LoginDomain(const std::string& name, const std::string& user,
                           const std::string& password, const std::string& notification) {
  if (m_pExecThread == nullptr) return;  // not initialised
  m_pExecThread->Post(this, kQVPlayerMsg_LoginDomain,
                      new LoginDomainArgs(name, user, password, notification));
}

void QVPlayer::LogoutDomain(const std::string& name) {
  if (m_pExecThread == nullptr) return;
  m_pExecThread->Post(this, kQVPlayerMsg_LogoutDomain, new LogoutDomainArgs(name));
}

namespace {

LiveDomainInfo* FindByName(const std::map<QVLiveDomain*, LiveDomainInfo*>& domains,
                           const std::string& name) {
  for (const auto& entry : domains) {
    if (entry.second->m_RegistryName == name && entry.second->m_pDomain != nullptr) {
      return entry.second;
    }
  }
  return nullptr;
}

}  // namespace

QVLiveDomain* QVPlayer::GetDomain(const std::string& name, const std::string& notification) {
  {
    talk_base::CritScope lock(&m_DomainLock);
    if (LiveDomainInfo* info = FindByName(m_PendingDomains, name)) return info->m_pDomain;
    if (LiveDomainInfo* info = FindByName(m_LoggedInDomains, name)) return info->m_pDomain;
  }
  return CreateDomain(name, notification, "GetDomain", nullptr);
}

QVLiveDomain* QVPlayer::CreateDomain(const std::string& name, const std::string& notification,
                                     const char* op, bool* created) {
  if (created != nullptr) *created = false;
  auto* domain = static_cast<QVLiveDomain*>(DefaultFacilityRegistry()->CreateFacility(name));
  if (domain == nullptr) {
    LOG(LS_ERROR) << op << ": Login domain error - no domain found";
    return nullptr;
  }
  if (!domain->Init()) {
    LOG(LS_ERROR) << op << ": Login domain error - init domain error";
    delete domain;
    return nullptr;
  }
  {
    talk_base::CritScope lock(&m_DomainLock);
    // GetDomain (caller's thread) and a log-in (exec thread) may race to make the
    // same name: the first one listed wins.
    LiveDomainInfo* existing = FindByName(m_PendingDomains, name);
    if (existing == nullptr) existing = FindByName(m_LoggedInDomains, name);
    if (existing == nullptr) {
      domain->SignalDomainState.connect(sigc::mem_fun(*this, &QVPlayer::OnDomainStatus));
      m_PendingDomains[domain] = new LiveDomainInfo{domain, name, notification};
      if (created != nullptr) *created = true;
      return domain;
    }
    QVLiveDomain* winner = existing->m_pDomain;
    delete domain;
    return winner;
  }
}

void QVPlayer::execLoginDomain(const std::string& name, const std::string& user,
                               const std::string& password, const std::string& notification) {
  QVLiveDomain* domain = nullptr;
  {
    talk_base::CritScope lock(&m_DomainLock);
    if (LiveDomainInfo* info = FindByName(m_PendingDomains, name)) {
      domain = info->m_pDomain;
    } else if (FindByName(m_LoggedInDomains, name) != nullptr) {
      return;
    }
  }
  if (domain == nullptr) {
    bool created = false;
    domain = CreateDomain(name, notification, "execLoginDomain", &created);
    if (domain == nullptr) return;
    // Made by a GetDomain meanwhile and already logged in: nothing to do.
    if (!created) {
      talk_base::CritScope lock(&m_DomainLock);
      if (m_PendingDomains.count(domain) == 0) return;
    }
  }
  domain->Login(user, password);
}

void QVPlayer::execLogoutDomain(const std::string& name) {
  QVLiveDomain* domain = nullptr;
  {
    talk_base::CritScope lock(&m_DomainLock);
    if (LiveDomainInfo* info = FindByName(m_LoggedInDomains, name)) domain = info->m_pDomain;
  }
  if (domain != nullptr) domain->Logout();
}

void QVPlayer::OnDomainStatus(QVLiveDomain* domain, int status) {
  // The OS thread decides, not the current-thread slot: Connect makes the exec
  // thread the caller's current thread, and the status work must still run on the
  // exec thread itself.
  if (IsOnExecThread()) {
    execDomainStatus(domain, status);
  } else if (m_pExecThread != nullptr) {
    m_pExecThread->Post(this, kQVPlayerMsg_DomainStatus, new DomainStatusArgs(domain, status));
  }
}

void QVPlayer::execDomainStatus(QVLiveDomain* domain, int status) {
  std::string notification;
  bool notify = true;
  bool addDomain = false;
  bool removeDomain = false;
  {
    talk_base::CritScope lock(&m_DomainLock);
    auto pending = m_PendingDomains.find(domain);
    auto loggedIn = m_LoggedInDomains.find(domain);
    switch (status) {
      case kQVDomainLoggedOut:
        if (loggedIn != m_LoggedInDomains.end()) {
          notification = loggedIn->second->m_StatusNotification;
          m_PendingDomains[domain] = loggedIn->second;
          m_LoggedInDomains.erase(loggedIn);
        } else if (pending != m_PendingDomains.end()) {
          notification = pending->second->m_StatusNotification;
        } else {
          notify = false;
        }
        break;
      case kQVDomainLoggedIn:
        if (pending != m_PendingDomains.end()) {
          notification = pending->second->m_StatusNotification;
          m_LoggedInDomains[domain] = pending->second;
          m_PendingDomains.erase(pending);
          addDomain = true;
        } else if (loggedIn != m_LoggedInDomains.end()) {
          // A repeated log-in report: registered already.
          notification = loggedIn->second->m_StatusNotification;
        } else {
          notify = false;  // not one of the player's domains
        }
        break;
      case kQVDomainLoggingOut:
        if (loggedIn != m_LoggedInDomains.end()) {
          notification = loggedIn->second->m_StatusNotification;
          removeDomain = true;
        } else {
          notify = false;
        }
        break;
      default:
        if (pending != m_PendingDomains.end()) {
          notification = pending->second->m_StatusNotification;
        } else if (loggedIn != m_LoggedInDomains.end()) {
          notification = loggedIn->second->m_StatusNotification;
        }
        break;
    }
  }
  if (addDomain) {
    m_pBroker->AddDomain(domain);
    m_pBelongingsManager->AddDomain(domain);
  }
  if (removeDomain) {
    m_pBroker->RemoveDomain(domain);
    m_pBelongingsManager->RemoveDomain(domain);
  }
  if (!notify) return;
  Map info;
  info["STATE"] = QVObj(static_cast<int32_t>(status));
  info["DOMAINHANDLE"] = QVObj(static_cast<void*>(domain));
  DefaultNotificationManager()->PostNotification(notification, info);
}

// ---- Connecting ----

QVPlaybackController* QVPlayer::CreateController(const std::string& name) {
  return QVPlaybackControllerFactory::CreateController(name);
}

uint32_t QVPlayer::ChannelMaskFor(uint32_t serviceFlags) {
  uint32_t mask = 0;
  if (serviceFlags & kQVServiceChannel_Command) mask |= kQVCommandChannelMask;
  if (serviceFlags & kQVServiceChannel_Data) mask |= kQVDataChannelMask;
  return mask;
}

int QVPlayer::Connect(const BelongingsRecord& record, const std::string& pbcName,
                      QVPlaybackController** controller) {
  if (m_pBroker == nullptr) return kQVPlayer_InitFailed;  // Init has not run
  std::lock_guard<std::mutex> login(m_LoginLock);
  return DoConnect(record, pbcName, controller, false);
}

int QVPlayer::DoConnect(const BelongingsRecord& record, const std::string& pbcName,
                        QVPlaybackController** out, bool asMedia) {
  const char* op = asMedia ? "execPlayMedia" : "Connect";
  const uint32_t code = record.m_WantedFeature;
  if (!QVPlayerFeatureFactory::IsCodeIn(code, kConnectFeatures)) return kQVPlayer_NotSupported;
  QVPlayerFeature* feature = QVPlayerFeatureFactory::CreateFeatureForCode(code);
  if (feature == nullptr) {
    LOG(LS_ERROR) << op << ": Feature not support";
    return kQVPlayer_NotSupported;
  }
  QVPlaybackController* controller = CreateController(pbcName);
  if (controller == nullptr) {
    LOG(LS_ERROR) << op << ": Playback controller not support";
    delete feature;
    return kQVPlayer_NotSupported;
  }

  int result = kQVPlayer_OK;
  QVStreamHub* hub = nullptr;
  uint32_t serviceFlags = 0;
  std::vector<sigc::connection> brokerLinks;
  // The channel-type listeners of this log-in only.
  QVChannelFlagCollector flags;

  // The controller owns the feature from Init on, also when Init fails.
  if (!controller->Init(m_pExecThread, feature, code, &m_BulletinBoard, false)) {
    LOG(LS_INFO) << "Playback controller init failed!!";
    result = kQVPlayer_InitFailed;
  }
  if (result == kQVPlayer_OK) {
    controller->SetName(pbcName);
    feature->SetBulletinBoard(controller->GetBulletinBoard());
    if (record.m_DiscoveringState == 2) {
      if (!controller->SetupFeature(feature)) {
        LOG(LS_INFO) << "Playback controller setup feature failed!!";
        result = kQVPlayer_InitFailed;
      }
    } else {
      m_pBroker->SetTarget(record);
      flags.SignalCollectChannelFlags.connect(
          sigc::mem_fun(*feature, &QVPlayerFeature::GetChannelTypes));
      flags.SignalPeerChannelFlags.connect(
          sigc::mem_fun(*feature, &QVPlayerFeature::SetPeerChannelFlags));
      brokerLinks.push_back(m_pBroker->SignalPrepareAuthRequest.connect(
          [controller](BelongingsRecord* target, AuthRequestType* request) {
            controller->PrepareAuthRequest(*target, *request);
          }));
      brokerLinks.push_back(m_pBroker->SignalAuthResponse.connect(
          [controller](BelongingsRecord* target, AuthResponseType* response) {
            controller->OnAuthDone(*target, *response);
          }));
      brokerLinks.push_back(
          m_pBroker->SignalAuthResponse.connect(sigc::mem_fun(*this, &QVPlayer::OnAuthResponse)));
      m_ChannelToken = 0;
      m_ChannelPort = 0;
      result = m_pBroker->Authenticate();
      if (result == kQVPlayer_OK) {
        talk_base::Thread::SleepMs(3);
        serviceFlags = feature->GetServiceChannelFlags();
        int error = 0;
        hub = m_pBroker->SetupChannels(m_ChannelPort, ChannelMaskFor(serviceFlags),
                                       static_cast<unsigned>(m_ChannelToken), &error, &flags);
        if (hub == nullptr) {
          // A positive error is the domain's own code (12: no message channel);
          // anything else means the channels could not be opened.
          result = error > 0 ? error : kQVPlayer_ChannelFailed;
          LOG(LS_INFO) << "Setup channels failed!!";
        }
      }
    }
  }

  CommandServiceImp* command = nullptr;
  DataService* data = nullptr;
  if (result == kQVPlayer_OK) {
    talk_base::ThreadManager::SetCurrent(m_pExecThread);
    if (hub == nullptr) {
      controller->SignalCollectChannelFlags.connect(
          sigc::mem_fun(*feature, &QVPlayerFeature::GetChannelTypes));
      controller->SignalPeerChannelFlags.connect(
          sigc::mem_fun(*feature, &QVPlayerFeature::SetPeerChannelFlags));
    }
    feature->SetStreamHub(controller->SetStreamHub(hub));
    if (hub != nullptr) MakeServices(hub, &command, &data);
    BindServices(feature, controller, serviceFlags, command, data);
    if (!feature->Init(controller->GetThread(), false)) {
      LOG(LS_INFO) << "Feature init failed!!";
      result = kQVPlayer_InitFailed;
    } else {
      LOG(LS_INFO) << "Feature init successfully!";
    }
  }
  if (result == kQVPlayer_OK) {
    controller->SignalStatus.connect(sigc::mem_fun(*this, &QVPlayer::OnControllerState));
    if (asMedia) {
      talk_base::CritScope lock(&m_MediaLock);
      m_pMediaFeature = feature;
      m_MediaFeatureCode = code;
      m_pMediaController = controller;
      m_bMediaPlaying = true;
    }
    // Listed (and live) before it starts, so that a 1007 it reports at once is
    // not dropped as coming from an unknown controller.
    AddRunningController(controller);
    if (!controller->Start()) {
      LOG(LS_INFO) << "Playback controller start failed!!";
      RemoveRunningController(controller);
      talk_base::CritScope lock(&m_MediaLock);
      if (m_pMediaController == controller) {
        m_pMediaFeature = nullptr;
        m_pMediaController = nullptr;
        m_bMediaPlaying = false;
      }
      result = kQVPlayer_InitFailed;
    } else {
      LOG(LS_INFO) << "Playback start successfully!";
    }
  }

  for (sigc::connection& link : brokerLinks) link.disconnect();

  if (result == kQVPlayer_OK) {
    *out = controller;
    return kQVPlayer_OK;
  }
  // Unbind before the services go; the controller (with its feature) goes before
  // the hub it may still wrap.
  controller->SetServiceProvider(kPlayerService_CommandService, nullptr);
  controller->SetServiceProvider(kPlayerService_DataService, nullptr);
  delete controller;
  RemoveServices(hub);
  ReleaseHub(hub);
  return result;
}

void QVPlayer::Disconnect(QVPlaybackController* controller) {
  const uint64_t generation = LiveGeneration(controller);
  if (generation == 0 || m_pExecThread == nullptr) return;
  m_pExecThread->Post(
      this, kQVPlayerMsg_Disconnect,
      new DisconnectArgs(controller, talk_base::ThreadManager::CurrentThread(), generation));
}

void QVPlayer::OnAuthResponse(BelongingsRecord* target, AuthResponseType* response) {
  (void)target;
  m_ChannelToken = static_cast<int32_t>(response->Token);
  m_ChannelPort = static_cast<int32_t>(response->VideoPort);
}

void QVPlayer::OnControllerState(void* controller, int state) {
  PostObjectState(kQVPlayerMsg_ControllerState, controller, state);
}

void QVPlayer::execDisconnect(QVPlaybackController* controller, talk_base::Thread* callerThread) {
  if (!IsRunningController(controller)) return;
  talk_base::Thread* previous = talk_base::ThreadManager::CurrentThread();
  if (callerThread != nullptr) talk_base::ThreadManager::SetCurrent(callerThread);
  controller->Stop();
  LOG(LS_INFO) << "PBC Stopped!";
  talk_base::ThreadManager::SetCurrent(previous);
}

void QVPlayer::execControllerFinished(void* object, int state) {
  if (state != kQVFeatureState_Exit) return;
  auto* controller = static_cast<QVPlaybackController*>(object);
  if (!IsRunningController(controller)) return;
  controller->SetServiceProvider(kPlayerService_CommandService, nullptr);
  controller->SetServiceProvider(kPlayerService_DataService, nullptr);
  QVStreamHub* outer = controller->GetOuterStreamHub();
  RemoveServices(outer);
  {
    talk_base::CritScope lock(&m_MediaLock);
    if (controller == m_pMediaController) {
      m_bMediaPlaying = false;
      m_pMediaFeature = nullptr;
      m_pMediaController = nullptr;
    }
  }
  RemoveRunningController(controller);
  delete controller;
  ReleaseHub(outer);
}

// ---- Services shared by the roads ----

void QVPlayer::MakeServices(QVStreamHub* hub, CommandServiceImp** command, DataService** data) {
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  *command = nullptr;
  *data = nullptr;
  if (!m_pCommandManager->AddCommandService(hub, command)) {
    *command = nullptr;
    LOG(LS_INFO) << "No command service";
  }
  if (!m_pDataManager->AddDataService(hub, data)) {
    *data = nullptr;
    LOG(LS_INFO) << "No Data service";
  }
}

void QVPlayer::BindServices(QVPlayerFeature* feature, QVPlaybackController* controller,
                            uint32_t serviceFlags, CommandServiceImp* command,
                            DataService* data) {
  if (serviceFlags & kQVServiceChannel_Command) {
    void* service = static_cast<CommandService*>(command);
    feature->SetServiceProvider(kPlayerService_CommandService, service);
    if (controller != nullptr) controller->SetServiceProvider(kPlayerService_CommandService, service);
  }
  if (serviceFlags & kQVServiceChannel_Data) {
    void* service = data;
    feature->SetServiceProvider(kPlayerService_DataService, service);
    if (controller != nullptr) controller->SetServiceProvider(kPlayerService_DataService, service);
  }
}

void QVPlayer::RemoveServices(QVStreamHub* hub) {
  if (hub == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_ServiceLock);
  if (m_pCommandManager != nullptr) m_pCommandManager->RemoveCommandService(hub);
  if (m_pDataManager != nullptr) m_pDataManager->RemoveDataService(hub);
}

void QVPlayer::ReleaseHub(QVStreamHub* hub) {
  if (hub == nullptr) return;
  if (m_pBroker != nullptr) {
    m_pBroker->ReleaseStream(hub);
  } else {
    hub->Release();
  }
}

void QVPlayer::AddRunningController(QVPlaybackController* controller) {
  TrackLive(controller, LiveKind::kController);
  talk_base::CritScope lock(&m_PBCListLock);
  m_PBCList.push_back(controller);
  LOG(LS_INFO) << "PBCList add - PBCList count:" << m_PBCList.size();
}

bool QVPlayer::RemoveRunningController(QVPlaybackController* controller) {
  UntrackLive(controller);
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

bool QVPlayer::IsRunningController(QVPlaybackController* controller) {
  talk_base::CritScope lock(&m_PBCListLock);
  for (QVPlaybackController* c : m_PBCList) {
    if (c == controller) return true;
  }
  return false;
}

uint64_t QVPlayer::TrackLive(void* object, LiveKind kind) {
  std::lock_guard<std::mutex> lock(m_LiveLock);
  auto it = m_Live.find(object);
  if (it != m_Live.end()) {
    it->second.kind = kind;
    return it->second.generation;
  }
  const uint64_t generation = m_NextGeneration++;
  m_Live[object] = LiveEntry{generation, kind};
  return generation;
}

void QVPlayer::UntrackLive(void* object) {
  std::lock_guard<std::mutex> lock(m_LiveLock);
  m_Live.erase(object);
}

uint64_t QVPlayer::LiveGeneration(void* object) {
  std::lock_guard<std::mutex> lock(m_LiveLock);
  auto it = m_Live.find(object);
  return it == m_Live.end() ? 0 : it->second.generation;
}

std::vector<void*> QVPlayer::LiveObjects(LiveKind kind) {
  std::lock_guard<std::mutex> lock(m_LiveLock);
  std::vector<void*> objects;
  for (const auto& entry : m_Live) {
    if (entry.second.kind == kind) objects.push_back(entry.first);
  }
  return objects;
}

void QVPlayer::PostObjectState(uint32_t id, void* object, int state) {
  const uint64_t generation = LiveGeneration(object);
  if (generation == 0 || m_pExecThread == nullptr) return;
  m_pExecThread->Post(this, id, new ObjectStateArgs(object, state, generation));
}

void QVPlayer::PostCheckpoint(int32_t value) {
  Map info;
  info["CHECKPOINT"] = QVObj(value);
  DefaultNotificationManager()->PostNotification(kNotificationCheckPoints, info);
}

// ---- Services and commands ----

bool QVPlayer::StartService() {
  if (m_pExecThread == nullptr) return true;
  if (!m_bServiceRequested.exchange(true)) {
    m_pExecThread->Post(this, kQVPlayerMsg_StartService);
  }
  return true;
}

void QVPlayer::StopService() {
  if (m_pExecThread == nullptr) return;
  if (m_bServiceRequested.exchange(false)) {
    m_pExecThread->Post(this, kQVPlayerMsg_StopService);
  }
}

void QVPlayer::execStartService() {
  m_pBroker->StartListen();
  m_bListening = true;
  PostCheckpoint(kQVCheckPoint_Listening);
}

void QVPlayer::execStopService() {
  if (m_bListening) {
    m_pBroker->StopListen();
    for (QVPlaybackController* controller : GetPlaybackControllers()) {
      if (controller->IsHostMode()) controller->Stop();
    }
    // Only features the player published itself (hosted without a controller);
    // those of controllers and direct plays are not the service's to stop.
    for (void* object : LiveObjects(LiveKind::kHostedFeature)) {
      auto* feature = static_cast<QVPlayerFeature*>(object);
      WithdrawOwnEntry(feature);
      StopHostedFeature(feature);
    }
    m_bListening = false;
  }
  PostCheckpoint(kQVCheckPoint_StoppedListening);
}

void QVPlayer::WithdrawOwnEntry(QVPlayerFeature* feature) {
  // Only its own entry: another runner may have published a feature of that name.
  DefaultFacilityRegistry()->UnregisterObjectIf(feature->GetType(), feature->GetName(),
                                                static_cast<void*>(feature));
}

void QVPlayer::StopHostedFeature(QVPlayerFeature* feature) {
  ShutDownFeature(feature);
  delete feature;
}

void QVPlayer::ShutDownFeature(QVPlayerFeature* feature) {
  UntrackLive(feature);
  QVStreamHub* hub = feature->GetStreamHub();
  if (hub != nullptr) {
    hub->CloseAllStreams();
    LOG(LS_INFO) << "All Channels closed!";
  }
  feature->Stop();
  feature->SetServiceProvider(kPlayerService_CommandService, nullptr);
  feature->SetServiceProvider(kPlayerService_DataService, nullptr);
  RemoveServices(hub);
  ReleaseHub(hub);
}

bool QVPlayer::Command(int32_t command, const QVVariant* value) {
  Map info;
  info["CMD"] = QVObj(command);
  if (value != nullptr) {
    switch (value->m_Type) {
      case QVVariant::kUnsigned:
        info["VALUE"] = QVObj(value->m_UIntValue);
        break;
      case QVVariant::kPointer:
        info["VALUE"] = QVObj(value->m_PtrValue);
        break;
      case QVVariant::kBool:
        info["VALUE"] = QVObj(value->m_BoolValue);
        break;
      default:
        info["VALUE"] = QVObj();
        break;
    }
  }
  DefaultNotificationManager()->PostNotification(kNotificationCommand, info);
  return true;
}

void QVPlayer::OnCommand(const std::string& name, Map* arguments, Map* returns) {
  (void)returns;
  LOG(LS_INFO) << "System command handling, Command Name:" << name;
  if (name != kCmdCalStatistics) return;
  // The argument comes from a peer: a missing one or one without a truth value
  // is dropped.
  if (arguments == nullptr) return;
  auto it = arguments->find(kArgCalStatistics);
  if (it == arguments->end()) {
    LOG(LS_WARNING) << "Command, Cal_Statistics; no value";
    return;
  }
  bool on = false;
  try {
    on = it->second.ToBool();
  } catch (const NumBaseException&) {
    LOG(LS_WARNING) << "Command, Cal_Statistics; value is not a bool";
    return;
  }
  LOG(LS_INFO) << "Command, Cal_Statistics; Value:" << (on ? "Yes" : "No");
  Map info;
  info["VALUE"] = QVObj(on);
  DefaultNotificationManager()->PostNotification(kNotificationCalStatistics, info);
}

// ---- Configuration and log file ----

void QVPlayer::SetSupportedFeatureBits(uint32_t bits, bool on) {
  if (on) {
    m_BulletinBoard.m_SupportedFeatures |= bits;
  } else {
    m_BulletinBoard.m_SupportedFeatures &= ~bits;
  }
}

void QVPlayer::OnPlayerConfigChanged(const std::string& key, QVObj& value) {
  bool on = false;
  try {
    if (key == kQVDesktopEnable || key == kQVCamEnable || key == kQVFTEnable) on = value.ToBool();
  } catch (const NumBaseException&) {
    LOG(LS_WARNING) << "OnPlayerConfigChanged: " << key << " is not a bool";
    return;
  }
  if (key == kQVDesktopEnable) {
    SetSupportedFeatureBits(kDesktopBits, on);
  } else if (key == kQVCamEnable) {
    SetSupportedFeatureBits(kCamBits, on);
  } else if (key == kQVFTEnable) {
    SetSupportedFeatureBits(kFTBits, on);
  } else if (key == kQVPlayerConfigLogFile) {
    if (value.GetType() == OT_STR) OpenLogFile(value.ToCString());
  }
}

void QVPlayer::OpenLogFile(const std::string& path) {
  if (path.empty()) return;
  // A file that cannot be opened leaves file logging off.
  talk_base::LogMessage::SetLogFile(path, /*truncate=*/true);
}
