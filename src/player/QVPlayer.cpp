/*
 * Builds the player's managers and helpers, wires the broker's signals to them and forwards the
 * public calls to the domain, connector, media or hosting helper. Work posted to the exec thread
 * arrives in OnMessage, which hands it to the helpers' exec methods. The connector, media and
 * hosting share the player's live set and bulletin board; the live set lets a late state message
 * be matched to the object it was meant for. Until Init has made the helpers, a forwarded call
 * reaches nobody and returns a fixed value. Commands and configuration changes are handled here,
 * the former by posting notifications, the latter by updating the board and the log file.
 */
#include "player/QVPlayer.h"

#include "base/Check.h"
#include "base/Logging.h"
#include "base/Thread.h"
#include "base/TypedMessageData.h"
#include "core/NotificationManager.h"
#include "core/NumBaseException.h"
#include "domain/BelongingsManager.h"
#include "player/QVDisplayViewManager.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayerChannels.h"
#include "player/QVPlayerConfiguration.h"
#include "player/QVPlayerConnector.h"
#include "player/QVPlayerDomains.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerHosting.h"
#include "player/QVPlayerMedia.h"
#include "player/QVVariant.h"
#include "services/DataManager.h"
#include "services/QVBroker.h"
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

}  // namespace

// Makes |board| the current player board for as long as this object lives.
QVPlayer::BoardInstallation::BoardInstallation(QVPlayerBulletinBoard* board) : m_pBoard(board) {
  SetPlayerBulletinBoard(board);
}

QVPlayer::BoardInstallation::~BoardInstallation() {
  // Clears the current board only while it is still this one, so a board installed later by
  // someone else survives.
  if (GetPlayerBulletinBoard() == m_pBoard) SetPlayerBulletinBoard(nullptr);
}

QVPlayer::QVPlayer() = default;

QVPlayer::~QVPlayer() {
  QV_DCHECK(!m_Exec.IsOwnThread());
  // The rest goes member by member, last-declared first.
  if (m_pCommandManager != nullptr) {
    // The command manager was given this player's address, so the handlers go while the manager
    // still exists. Without Init there is no manager and nothing to remove.
    m_pCommandManager->RemoveCommandHandler(kCmdCalStatistics, this);
    m_pCommandManager->RemoveCommandHandler(kCmdLaunchIperf, this);
  }
}

bool QVPlayer::Init(talk_base::Thread* execThread) {
  m_Exec.SetThread(execThread);

  // Logging is configured before the managers are made, so that what they log while starting
  // already follows these settings.
  talk_base::LogMessage::LogTimestamps(true);
  talk_base::LogMessage::LogThreads(true);
  talk_base::LogMessage::SetLogToStderr(true);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_INFO);
  QVPlayerConfiguration* config = QVPlayerConfiguration::GetInstance();
  const std::string logFile = config->GetString(kQVPlayerConfigLogFile);
  // An empty path changes nothing; a file that cannot be opened leaves file
  // logging off.
  if (!logFile.empty()) talk_base::LogMessage::SetLogFile(logFile, /*truncate=*/true);
  LOG(LS_INFO) << "Init: QVPlayer init";

  // The order follows the raw pointers passed along: each object is made after the ones it is
  // given, from the broker, which most of the others take, down to the hosting, which takes the
  // connector and the channels. A new helper must be placed after everything its constructor
  // receives.
  m_pBroker = std::make_unique<QVBroker>();
  m_pBroker->Init();
  m_pBelongingsManager = std::make_unique<BelongingsManager>();
  m_pBelongingsManager->Init();
  m_pCommandManager = std::make_unique<QVCommandManager>();
  m_pCommandManager->Init();
  m_pCommandManager->SetBroker(m_pBroker.get());
  m_pDataManager = std::make_unique<DataManager>();
  m_pDataManager->Init();
  m_pDisplayViewManager = std::make_unique<QVDisplayViewManager>();
  m_pDisplayViewManager->Reset();

  m_pDomains =
      std::make_unique<QVPlayerDomains>(m_Exec, m_pBroker.get(), m_pBelongingsManager.get());
  m_pChannels = std::make_unique<QVPlayerChannels>(m_pBroker.get(), m_pCommandManager.get(),
                                                   m_pDataManager.get());
  m_pConnector = std::make_unique<QVPlayerConnector>(m_Exec, &m_Live, m_pChannels.get(),
                                                     m_pBroker.get(), &m_BulletinBoard);
  m_pMedia = std::make_unique<QVPlayerMedia>(m_Exec, &m_Live, m_pChannels.get(),
                                             m_pConnector.get(), m_pBroker.get(),
                                             &m_BulletinBoard);
  m_pHosting = std::make_unique<QVPlayerHosting>(m_Exec, &m_Live, m_pChannels.get(),
                                                 m_pConnector.get(), m_pBroker.get(),
                                                 m_pCommandManager.get(), &m_BulletinBoard);

  // The broker's host-side slots; the broker goes after the hosting, which stops
  // its listening first.
  m_pBroker->SignalCheckAuthRequest.connect(
      [this](AuthRequestType* request, bool* accept) { OnCheckAuthRequest(request, accept); });
  m_pBroker->SignalCheckChallenge.connect(
      [this](unsigned char* user, unsigned char* password, bool* accept) {
        CheckPeerCredentials(user, password, accept);
      });
  m_pBroker->SignalAuthRequest.connect(
      [this](AuthRequestType* request, AuthResponseType* response, int* result) {
        OnPeerRequestCheck(request, response, result);
      });
  m_pBroker->SignalDomainAuthRequest.connect([this](QVLiveDomain* domain,
                                                    AuthRequestType* request,
                                                    AuthResponseType* response, int* result) {
    OnDomainAuthRequest(domain, request, response, result);
  });
  m_pBroker->SignalAuthAnswered.connect([this](QVLiveDomain* domain, uint32_t token,
                                               bool delivered) {
    // Called without a null check, unlike the forwarding methods: m_pHosting was already made when
    // this slot was connected.
    m_pHosting->OnAuthAnswered(domain, token, delivered);
  });
  m_pBroker->SignalPacketReceived.connect(
      [this](QVPacketHeader& header, unsigned char* body, int length, unsigned char** reply,
             int& replyLength) {
        OnPeerAuthorizedCommand(header, body, length, reply, replyLength);
      });

  m_pCommandManager->AddCommandHandler(kCmdCalStatistics, this);
  m_pCommandManager->AddCommandHandler(kCmdLaunchIperf, this);

  config->SignalConfigChanged.connect(sigc::mem_fun(*this, &QVPlayer::OnPlayerConfigChanged));

  // Collected in a local and stored once, so the board never shows a half-built mask. With none of
  // the switches configured, the fallback values give the desktop and camera bits but not the file
  // transporter bits.
  uint32_t supported = 0;
  if (config->GetBool(kQVDesktopEnable, true)) supported |= kDesktopBits;
  if (config->GetBool(kQVCamEnable, true)) supported |= kCamBits;
  if (config->GetBool(kQVFTEnable, false)) supported |= kFTBits;
  m_BulletinBoard.m_SupportedFeatures = supported;

  // Posted last, when the helpers, slots and supported features are all in place.
  PostCheckpoint(kQVCheckPoint_Initialised);
  return true;
}

bool QVPlayer::InitAndStart(talk_base::Thread* execThread) {
  if (execThread == nullptr) return false;
  execThread->SetName("QVPlayerExecThread", nullptr);
  // Init comes before the thread's start, so the exec thread handles no message until every helper
  // exists; anything posted during Init waits in the thread's queue.
  if (!Init(execThread)) return false;
  if (!execThread->Start()) return false;
  execThread->SetName("QVPlayer_ExecThread", nullptr);
  return true;
}

void QVPlayer::OnMessage(talk_base::Message* msg) {
  QV_DCHECK(m_Exec.IsOwnThread());
  // The message id alone decides which type the payload is cast to, and nothing checks it at run
  // time. Whoever posts an id must attach exactly the type named in its case.
  switch (msg->message_id) {
    case kQVPlayerMsg_LoginDomain: {
      auto* args = static_cast<LoginDomainArgs*>(msg->pdata);
      m_pDomains->execLoginDomain(args->arg1, args->arg2, args->arg3, args->arg4);
      break;
    }
    case kQVPlayerMsg_LogoutDomain:
      m_pDomains->execLogoutDomain(static_cast<LogoutDomainArgs*>(msg->pdata)->arg1);
      break;
    case kQVPlayerMsg_StopMedia:
      m_pMedia->execStopMedia();
      break;
    case kQVPlayerMsg_StartService:
      m_pHosting->execStartService();
      break;
    case kQVPlayerMsg_StopService:
      m_pHosting->execStopService();
      break;
    case kQVPlayerMsg_Disconnect: {
      auto* args = static_cast<DisconnectArgs*>(msg->pdata);
      // The third argument is the generation sent with the request. If it was 4 and the address
      // now belongs to a controller of generation 7, the request was meant for an earlier object
      // and is dropped. Zero is refused before the comparison, so it cannot match even if the live
      // set answers zero too.
      if (args->arg3 != 0 && m_Live.Generation(args->arg1) == args->arg3) {
        m_pConnector->execDisconnect(args->arg1, args->arg2);
      }
      break;
    }
    case kQVPlayerMsg_DomainStatus: {
      auto* args = static_cast<DomainStatusArgs*>(msg->pdata);
      m_pDomains->execDomainStatus(args->arg1, args->arg2);
      break;
    }
    case kQVPlayerMsg_PeerHosting: {
      auto* args = static_cast<PeerHostingArgs*>(msg->pdata);
      m_pHosting->execOnPeerHosting(args->arg1, args->arg2);
      break;
    }
    case kQVPlayerMsg_HostChannels:
      m_pHosting->execHostChannels(
          static_cast<talk_base::TypedMessageData<uint64_t>*>(msg->pdata)->data());
      break;
    case kQVPlayerMsg_FeatureState:
    case kQVPlayerMsg_ControllerState: {
      auto* args = static_cast<ObjectStateArgs*>(msg->pdata);
      // Both ids share one payload and one path. The id is passed on because the live set needs it
      // to post the same message again when the end has to wait.
      execObjectState(msg->message_id, args->arg1, args->arg2, args->arg3);
      break;
    }
    default:
      break;
  }
}

void QVPlayer::execObjectState(uint32_t id, void* object, int state, uint64_t generation) {
  // Only the end acts; an object deleted after the post is no longer live, and one
  // a caller's thread is inside comes again once the call has returned.
  if (state != kQVFeatureState_Exit || generation == 0) return;
  // The posted object is a bare void*, so its type is learned from the live set: Retire fills
  // |kind| when it answers true. When it answers false, |object| may already be deleted and must
  // not be touched.
  QVPlayerLiveSet::Kind kind = QVPlayerLiveSet::Kind::kController;
  if (!m_Live.Retire(object, generation, id, state, &kind)) return;
  switch (kind) {
    case QVPlayerLiveSet::Kind::kController: {
      // Casting from void* adjusts no address, so this is right only if the live set holds the
      // QVPlaybackController base pointer rather than a derived object's own address.
      auto* controller = static_cast<QVPlaybackController*>(object);
      // The media drops its reference first, because the controller may be gone once the connector
      // has finished with it.
      m_pMedia->ForgetController(controller);
      m_pConnector->execControllerFinished(controller);
      break;
    }
    case QVPlayerLiveSet::Kind::kMediaFeature:
      // The kind also tells which helper holds a feature: media features end here, hosted ones in
      // the hosting.
      m_pMedia->execFeatureExiting(static_cast<QVPlayerFeature*>(object));
      break;
    case QVPlayerLiveSet::Kind::kHostedFeature:
      m_pHosting->execFeatureExiting(static_cast<QVPlayerFeature*>(object));
      break;
  }
}

QVPlayer::LiveEntry::LiveEntry(QVPlayer* player, void* object, uint64_t generation)
    : m_pObject(object) {
  // Entering marks a caller's thread as being inside the object, which makes execObjectState put
  // off its end. Enter refuses an object that is no longer live under |generation|; m_pLive is
  // then not set, and the caller must not use the object.
  if (player != nullptr && object != nullptr && player->m_Live.Enter(object, generation)) {
    m_pLive = &player->m_Live;
  }
}

QVPlayer::LiveEntry::~LiveEntry() {
  // Balances a successful Enter only; a refused entry has nothing to leave.
  if (m_pLive != nullptr) m_pLive->Leave(m_pObject);
}

std::list<QVPlaybackController*> QVPlayer::GetPlaybackControllers() {
  // The list is returned by value, so a caller walks its own copy. Holding a pointer from it does
  // not keep that controller alive.
  if (m_pConnector == nullptr) return {};
  return m_pConnector->GetPlaybackControllers();
}

// ---- Domains ----

void QVPlayer::LoginDomain(const std::string& name, const std::string& user,
                           const std::string& password, const std::string& notification) {
  if (m_pDomains != nullptr) m_pDomains->LoginDomain(name, user, password, notification);
}

void QVPlayer::LogoutDomain(const std::string& name) {
  if (m_pDomains != nullptr) m_pDomains->LogoutDomain(name);
}

QVLiveDomain* QVPlayer::GetDomain(const std::string& name, const std::string& notification) {
  return m_pDomains != nullptr ? m_pDomains->GetDomain(name, notification) : nullptr;
}

void QVPlayer::OnDomainStatus(QVLiveDomain* domain, int status) {
  if (m_pDomains != nullptr) m_pDomains->OnDomainStatus(domain, status);
}

// ---- Connecting ----

int QVPlayer::Connect(const BelongingsRecord& record, const std::string& pbcName,
                      QVPlaybackController** controller) {
  // |controller| is not written in this case, so callers must look at the result first.
  if (m_pConnector == nullptr) return kQVPlayer_InitFailed;  // Init has not run
  return m_pConnector->Connect(record, pbcName, controller);
}

void QVPlayer::Disconnect(QVPlaybackController* controller) {
  if (m_pConnector != nullptr) m_pConnector->Disconnect(controller);
}

void QVPlayer::OnAuthResponse(BelongingsRecord* target, AuthResponseType* response) {
  (void)target;
  // Only the response is passed on; |target| plays no part.
  if (m_pConnector != nullptr) m_pConnector->OnAuthResponse(response);
}

void QVPlayer::OnControllerState(void* controller, int state) {
  // Runs on whatever thread the controller emits from and only posts, so the controller is not
  // ended inside its own signal. The message carries a generation, which keeps a late one from
  // ending a newer object at the same address.
  m_Live.PostState(kQVPlayerMsg_ControllerState, controller, state);
}

// ---- Media ----

int QVPlayer::PlayMedia(const BelongingsRecord& record) {
  return m_pMedia != nullptr ? m_pMedia->PlayMedia(record) : kQVPlayer_InitFailed;
}

int QVPlayer::PlayMediaWithPlayback(const BelongingsRecord& record, const std::string& pbcName) {
  return m_pMedia != nullptr ? m_pMedia->PlayMediaWithPlayback(record, pbcName)
                             : kQVPlayer_InitFailed;
}

int QVPlayer::BroadcastMedia(QVLiveDomainGroup* group) {
  return m_pMedia != nullptr ? m_pMedia->BroadcastMedia(group) : kQVPlayer_InitFailed;
}

void QVPlayer::StopMedia() {
  if (m_pMedia != nullptr) m_pMedia->StopMedia();
}

void QVPlayer::SuspendMedia() {
  if (m_pMedia != nullptr) m_pMedia->SuspendMedia();
}

void QVPlayer::ResumeMedia() {
  if (m_pMedia != nullptr) m_pMedia->ResumeMedia();
}

bool QVPlayer::IsMediaPlaying() const { return m_pMedia != nullptr && m_pMedia->IsMediaPlaying(); }

void QVPlayer::OnPrepareAuthRequest(BelongingsRecord* target, AuthRequestType* request) {
  if (m_pMedia != nullptr) m_pMedia->OnPrepareAuthRequest(target, request);
}

void QVPlayer::OnAuthDone(BelongingsRecord* target, AuthResponseType* response) {
  if (m_pMedia != nullptr) m_pMedia->OnAuthDone(target, response);
}

void QVPlayer::OnFeatureState(void* feature, int state) {
  // Takes the same route as a controller's state; execObjectState later picks the media or the
  // hosting by the kind recorded in the live set.
  m_Live.PostState(kQVPlayerMsg_FeatureState, feature, state);
}

// ---- Hosting ----

void QVPlayer::OnCheckAuthRequest(AuthRequestType* request, bool* accept) {
  *accept = false;
  // The refusal is written beforehand, so it stands when there is no hosting or when the hosting
  // leaves |accept| alone.
  if (m_pHosting != nullptr) m_pHosting->OnCheckAuthRequest(request, accept);
}

void QVPlayer::CheckPeerCredentials(unsigned char* user, unsigned char* password, bool* accept) {
  *accept = false;
  if (m_pHosting != nullptr) m_pHosting->CheckPeerCredentials(user, password, accept);
}

void QVPlayer::OnPeerRequestCheck(AuthRequestType* request, AuthResponseType* response,
                                  int* result) {
  // Nothing is preset here, unlike in the two checks above: without a hosting, |response| and
  // |result| keep what the caller put in them.
  if (m_pHosting != nullptr) m_pHosting->OnPeerRequestCheck(request, response, result);
}

void QVPlayer::OnDomainAuthRequest(QVLiveDomain* domain, AuthRequestType* request,
                                   AuthResponseType* response, int* result) {
  if (m_pHosting != nullptr) m_pHosting->OnDomainAuthRequest(domain, request, response, result);
}

void QVPlayer::OnPeerAuthorizedCommand(QVPacketHeader& header, unsigned char* body, int length,
                                       unsigned char** reply, int& replyLength) {
  if (m_pHosting != nullptr) {
    m_pHosting->OnPeerAuthorizedCommand(header, body, length, reply, replyLength);
  }
}

// ---- Services and commands ----

bool QVPlayer::StartService() {
  if (m_pHosting != nullptr) m_pHosting->StartService();
  // True says only that the call was taken, also before Init. The start itself is
  // execStartService, which runs on the exec thread.
  return true;
}

void QVPlayer::StopService() {
  if (m_pHosting != nullptr) m_pHosting->StopService();
}

void QVPlayer::PostCheckpoint(int32_t value) { PostPlayerCheckpoint(value); }

uint32_t QVPlayer::ChannelMaskFor(uint32_t serviceFlags) {
  return QVPlayerChannels::ChannelMaskFor(serviceFlags);
}

// Turns a command into a notification for whoever observes it. Command 5 with an unsigned value 1
// is posted as CMD 5 and VALUE 1. With a null |value| the VALUE key is absent, while a variant of
// a type not listed below gives a VALUE holding an empty QVObj, so observers must expect both.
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
  // True whatever the observers do with the notification.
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
    // ToBool throws for a value it cannot read as a truth value. Catching that here keeps a peer's
    // bad argument from unwinding into the code that called this handler; no notification goes
    // out, so observers keep their present setting.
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

// ---- Configuration ----

void QVPlayer::SetSupportedFeatureBits(uint32_t bits, bool on) {
  // Touches only the given bits, so the switches stay independent of one another. With 0110
  // supported, switching 0010 off gives 0110 & 1101 = 0100, and switching it on again restores
  // 0110.
  if (on) {
    m_BulletinBoard.m_SupportedFeatures |= bits;
  } else {
    m_BulletinBoard.m_SupportedFeatures &= ~bits;
  }
}

void QVPlayer::OnPlayerConfigChanged(const std::string& key, QVObj& value) {
  bool on = false;
  try {
    // Only the three feature switches are converted. Other keys may carry text, such as the log
    // file's path, and must not be dropped for failing a conversion they do not need.
    if (key == kQVDesktopEnable || key == kQVCamEnable || key == kQVFTEnable) on = value.ToBool();
  } catch (const NumBaseException&) {
    LOG(LS_WARNING) << "OnPlayerConfigChanged: " << key << " is not a bool";
    // Leaves the supported bits as they were before the bad value.
    return;
  }
  if (key == kQVDesktopEnable) {
    SetSupportedFeatureBits(kDesktopBits, on);
  } else if (key == kQVCamEnable) {
    SetSupportedFeatureBits(kCamBits, on);
  } else if (key == kQVFTEnable) {
    SetSupportedFeatureBits(kFTBits, on);
  } else if (key == kQVPlayerConfigLogFile && value.GetType() == OT_STR) {
    // The type test in the condition comes first, so a log file value that is not text is ignored
    // instead of being read as a string.
    const std::string path = value.ToCString();
    // An empty path keeps the present log file. Any other path is opened truncated, so earlier
    // contents of that file are lost, even when it is the file already in use.
    if (!path.empty()) talk_base::LogMessage::SetLogFile(path, /*truncate=*/true);
  }
}
