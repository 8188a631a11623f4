/*
 * Runs this client's session with a receiver: login and log-out, its own presentation and, while
 * it is administrator, the list of joiners and their features. Requests go out through the
 * controller in m_CSPBC, and many wait for their answer while the main loop keeps running. Reports
 * and commands from other threads are moved to the main thread before they touch the state. That
 * state can therefore change inside any wait, so methods note the controller and m_FeatureSerial
 * first and compare them afterwards. A log-out and an end from the other side both lead to
 * SetOutContextInMainThread.
 */
#include "app/OVCServer.h"

#include <QByteArray>
#include <QVariantList>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "app/BelongingsRecordApple.h"
#include "app/FacadeSelectors.h"
#include "app/GuiThread.h"
#include "app/NotificationInfo.h"
#include "app/OVCJoiner.h"
#include "app/OneShotResult.h"
#include "app/QVObjConversion.h"
#include "app/QVPBCAppleTranslator.h"
#include "app/QVPlayerAppleTranslator.h"
#include "app/QVSystem.h"
#include "app/QVVariantApple.h"
#include "base/Logging.h"
#include "base/ThreadManager.h"
#include "core/ProgramExit.h"
#include "core/RunLoopWaitUntil.h"
#include "core/SocketAbort.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayer.h"
#include "services/CommandManagerApple.h"
#include "services/QVJobApple.h"

namespace {

constexpr int32_t kServerNoAnswer = PBCCommandAssistant::kNoAnswer;
// The transporter's own return for a command sent while the message channel is
// being restored: no answer of the receiver's.
constexpr int32_t kServerChannelRestoring = 10;
// "RoleType" of a "QV_PBC_CMD_Set_Attributes": take the administrator role, give it up.
constexpr int32_t kServerRoleAdministrator = 2;
constexpr int32_t kServerRoleLeave = 1;
// The conference-information feature a login asks for.
constexpr uint32_t kConferenceInfoFeature = 128;
// Longest joiner id, presenter or feature name taken from the receiver.
constexpr int kMaxReceiverTextBytes = 256;

std::shared_ptr<OVCServer>& DefaultServer() {
  // The holder is allocated and never deleted, so no static destructor takes the server down at
  // program exit; only releaseDefaultOVCServer empties it.
  static std::shared_ptr<OVCServer>* const server = new std::shared_ptr<OVCServer>;
  return *server;
}

// A receiver's text value: a non-empty string of at most kMaxReceiverTextBytes.
bool ReceiverText(const QVariantMap& args, const char* key, QString* out) {
  auto it = args.constFind(QLatin1String(key));
  if (it == args.constEnd()) return false;
  if (it.value().typeId() != QMetaType::QString) return false;
  const QString text = it.value().toString();
  // The limit counts UTF-8 bytes, not characters: 100 characters of three bytes each make 300 and
  // are refused, while 256 ASCII characters pass. The output is written only on success, so a
  // caller's value survives a refusal.
  const qsizetype bytes = text.toUtf8().size();
  if (bytes == 0 || bytes > kMaxReceiverTextBytes) return false;
  *out = text;
  return true;
}

// A receiver's number: the integer kinds only (text, bools and maps are not).
bool ReceiverNumber(const QVariant& value, uint32_t* out) {
  // An accepted number is cut to its low 32 bits: -1 becomes 4294967295, and 4294967297 becomes 1.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      *out = static_cast<uint32_t>(value.toLongLong());
      return true;
    default:
      return false;
  }
}

}  // namespace

// What the login thread of StartLogin hands back to the main thread.
struct OVCServer::PendingLogin {
  // Owned here and not by the caller: the login thread holds this struct through a shared pointer,
  // so the record stays valid for the whole connect.
  std::unique_ptr<BelongingsRecordApple> record;
  std::function<void(int32_t)> done;
  std::mutex mutex;
  int32_t code = -1;                           // guarded by mutex
  std::unique_ptr<QVPBCAppleTranslator> made;  // guarded by mutex
  // The login thread's current thread once the connect returned.
  talk_base::Thread* current = nullptr;  // guarded by mutex
  // The connect's socket waits, cut short when the server goes first.
  SocketAbort abort;
};

// The wait for one "QV_PBC_CMD_Set_Attributes" return.
struct OVCServer::CallCompletion : OneShotResult {
  explicit CallCompletion(int32_t role) : OneShotResult(-1), roleType(role) {}
  // Lets the answer's callback tell a login as administrator from a leave; only a login answered
  // too late has to be undone.
  const int32_t roleType;
  // Set before the finish when the controller's end cut the call short.
  std::atomic<bool> cutShortByEnd{false};
  // Set before the finish when the controller's own bound ended the call: the
  // receiver may still take the request.
  std::atomic<bool> unansweredByPeer{false};
};

// The data in which a suspend and a resume differ; both run through the same two methods. The
// statuses decide more than the job: a request made in the target status succeeds at once, and a
// bound that fires in any status but the starting one is dropped because the report has come.
struct OVCServer::SuspensionRoad {
  const char* job;
  const char* verb;  // in the log lines
  OVCFeatureStatus from;  // the status the job is issued from
  OVCFeatureStatus to;    // the status the receiver's report brings
  FeatureBound bound;     // on a receiver that accepted the job and did not follow it
  // A failure ends the feature here rather than leaving it as it was.
  bool failureEndsFeature;
  OVCEvent OVCServer::*notFollowed;  // raised when not answered or not followed in time
  const char* unansweredLeaves;      // what the job left unanswered leaves, logged
  const char* unfollowedLeaves;      // what the job accepted and not followed leaves, logged
};

const OVCServer::SuspensionRoad OVCServer::kSuspendRoad{
    "OVC_CMD_SuspendFeature", "suspend", OVCFeatureStatus::kRunning, OVCFeatureStatus::kSuspended,
    FeatureBound::kSuspend, false, &OVCServer::m_FeatureNotSuspendedEvent, "the screen is still shown",
    "the screen is still shown"};

// Unlike a suspend, a resume that is refused or not answered ends the feature. One that was
// accepted but not followed leaves it paused, and the user may try again.
const OVCServer::SuspensionRoad OVCServer::kResumeRoad{
    "OVC_CMD_ResumeFeature", "resume", OVCFeatureStatus::kSuspended, OVCFeatureStatus::kRunning,
    FeatureBound::kResume, true, &OVCServer::m_FeatureNotResumedEvent, "the presentation is ended",
    "it stays paused"};

// The server has to live in a shared pointer: its timers, hand-offs and command handlers all hold
// it weakly through weak_from_this, and its waiting methods keep it alive through
// shared_from_this.
std::shared_ptr<OVCServer> OVCServer::Create(QVPlayerAppleTranslator* player,
                                             const OVCServerOptions& options) {
  return std::shared_ptr<OVCServer>(new OVCServer(player, options));
}

std::shared_ptr<OVCServer> OVCServer::defaultOVCServer() {
  std::shared_ptr<OVCServer>& server = DefaultServer();
  if (server != nullptr) return server;
  if (QVSystem::defaultQVSystem() == nullptr) new QVSystem();  // becomes the default one
  QVSystem* system = QVSystem::defaultQVSystem();
  // Without a player nothing is stored in the holder, so a later call tries again.
  if (system == nullptr || system->QVPlayer() == nullptr) return nullptr;
  OVCServerOptions options;
  options.loginPort = system->Options().receiverLoginPort;
  options.jobLimitSeconds = system->Options().jobLimitSeconds;
  options.startRunWaitSeconds = system->Options().startRunWaitSeconds;
  options.stopEndWaitSeconds = system->Options().stopEndWaitSeconds;
  options.stopAnswerWaitSeconds = system->Options().stopAnswerWaitSeconds;
  options.suspendFollowWaitSeconds = system->Options().suspendFollowWaitSeconds;
  server = Create(system->QVPlayer(), options);
  return server;
}

// Drops the holder's reference only. A method inside a wait keeps one of its own, and the
// destructor then runs when that method returns.
void OVCServer::releaseDefaultOVCServer() { DefaultServer().reset(); }

OVCServer::OVCServer(QVPlayerAppleTranslator* player, const OVCServerOptions& options)
    : m_Options(options), m_pPlayer(player), m_CommandAssistant(options.assistant) {}

OVCServer::~OVCServer() {
  // A login still connecting is cut short (its receiver may hold it for as long
  // as the connect's waits allow); a connect it made that nobody took is ended
  // here.
  if (m_PendingLogin != nullptr && m_LoginThread.joinable()) {
    LOG(LS_INFO) << "OVCServer: the login in progress is cut short";
    m_PendingLogin->abort.Abort();
  }
  // The join comes before the result is looked at: afterwards the thread can no longer store a
  // controller that nobody would disconnect.
  JoinLoginThread();
  if (m_PendingLogin != nullptr) {
    std::unique_ptr<QVPBCAppleTranslator> made;
    {
      std::lock_guard<std::mutex> lock(m_PendingLogin->mutex);
      made = std::move(m_PendingLogin->made);
    }
    if (made != nullptr) {
      LOG(LS_INFO) << "OVCServer: a login connected after its server went; disconnected";
      m_pPlayer->Disconnect(made.get());
    }
    m_PendingLogin.reset();
  }
  CancelFeatureBound();
  EndLateStartRefusal();
  m_Hops.Cancel();
  m_CommandAssistant.CancelWait();
  UnregisterAll();
  // The delegate is a plain pointer to this server, and someone else may hold the controller
  // longer, so it is cleared before the reference goes.
  if (m_CSPBC != nullptr) m_CSPBC->SetGUIDelegate(nullptr);
  m_CSPBC.reset();
  RemoveAllJoiners();
  // The feature is shared and may outlive the server. Its link back is cleared only if it still
  // points here, since another server may have taken the feature over.
  if (m_CurrentFeature != nullptr && m_CurrentFeature->oVCServer() == this) {
    m_CurrentFeature->setOVCServer(nullptr);
  }
}

// The first element of the events' argument lists: a plain pointer that keeps nothing alive, so a
// handler must not store it beyond the server's life.
QVariant OVCServer::Sender() { return QVariant::fromValue(this); }

QString OVCServer::OwnJoinerID() const {
  return m_CurrentLoginRecord != nullptr ? m_CurrentLoginRecord->m_OwnerID() : QString();
}

void OVCServer::setConnectStatus(OVCConnectStatus status) {
  const int32_t value = static_cast<int32_t>(status);
  if (value == m_ConnectStatus) return;
  const int32_t old = m_ConnectStatus;
  m_ConnectStatus = value;
  // Counts only sessions that were established: connected or logging out to idle adds one, while
  // connecting to idle, a failed login, does not. The count is raised before the event, so its
  // handlers already see the new number.
  if (status == OVCConnectStatus::kIdle &&
      (ConnectStatusOf(old) == OVCConnectStatus::kConnected || ConnectStatusOf(old) == OVCConnectStatus::kLoggingOut)) {
    ++m_SessionEnds;
  }
  m_ConnectStatusChanged.Raise(QVariantList{Sender(), old, value});
}

// Raises the event only on a change, with the new value already stored. The handlers run inside
// this call and may veto through CancelOperation, which is why a start and a stop clear
// m_OperationError before the change and read it right after.
void OVCServer::setFeatureStatus(OVCFeatureStatus status) {
  const int32_t value = static_cast<int32_t>(status);
  if (value == m_FeatureStatus) return;
  const int32_t old = m_FeatureStatus;
  m_FeatureStatus = value;
  m_FeatureStatusChanged.Raise(QVariantList{Sender(), old, value});
}

void OVCServer::setCurrentControlMode(int32_t value) {
  if (value == m_CurrentControlMode) return;
  const int32_t old = m_CurrentControlMode;
  m_CurrentControlMode = value;
  m_CurrentControlModeChanged.Raise(QVariantList{Sender(), old, value});
}

// On the main thread the task runs at once, before this returns. From another thread the caller
// waits for it, but no longer than mainThreadWaitMs, so it must not rely on the task having run.
bool OVCServer::PerformOnMain(std::function<void()> task) {
  if (GuiThread::IsGuiThread()) {
    task();
    return true;
  }
  if (weak_from_this().expired()) return false;  // the server is going
  // The waiter may be released by the bound first, so the task may run after the
  // server has gone: it finds that out there.
  return GuiThread::Perform(MainThreadTask(std::move(task)), m_Options.mainThreadWaitMs, &m_Hops);
}

// Queues the task even when called on the main thread, so it runs on a later turn of the loop,
// which may be one inside a wait. A queue that takes nothing is only logged; the caller does not
// learn of it.
void OVCServer::PostOnMain(std::function<void()> task) {
  if (weak_from_this().expired()) return;  // the server is going
  if (!GuiThread::Post(MainThreadTask(std::move(task)))) {
    LOG(LS_WARNING) << "OVCServer: the main thread takes no hand-off";
  }
}

std::function<void()> OVCServer::MainThreadTask(std::function<void()> task) {
  // Held weakly while queued: a queued task must not keep the server past its
  // owner (the application delegate), which frees the player the server's
  // destructor still uses right after letting the server go. A task dropped
  // unrun, or one that runs after that, then finds no server.
  return [weak = weak_from_this(), task = std::move(task)] {
    // The strong reference is held for the whole task: tasks capture a plain this, which must stay
    // valid even if the task lets the last other owner go.
    const std::shared_ptr<OVCServer> self = weak.lock();
    if (self != nullptr) task();
  };
}

// The blocking form, which connects on the calling thread. Returns 0 when connected, 3 when a
// login or session exists already, -1 without a record, else the connect's code or kServerNoAnswer
// when the controller ended before the login was done.
int32_t OVCServer::Login(BelongingsRecordApple* record) {
  const int32_t refused = BeginLogin(record);
  if (refused != 0) return refused;
  std::unique_ptr<QVPBCAppleTranslator> made;
  const int32_t code = m_pPlayer->Connect(record, m_Options.playbackName, &made);
  return FinishLogin(record, code, std::move(made));
}

// Runs the same steps as Login with the connect on a thread of its own. A refusal calls the
// callback before this returns; otherwise it is called later on the main thread, from
// OnLoginConnected. If the server goes first, it is not called.
void OVCServer::StartLogin(std::unique_ptr<BelongingsRecordApple> record,
                           std::function<void(int32_t)> done) {
  const int32_t refused = BeginLogin(record.get());
  if (refused != 0) {
    if (done) done(refused);
    return;
  }
  // The previous login's thread has handed its answer back already (the status
  // was 2 until then): this join is short.
  JoinLoginThread();
  auto pending = std::make_shared<PendingLogin>();
  pending->record = std::move(record);
  pending->done = std::move(done);
  m_PendingLogin = pending;
  std::weak_ptr<OVCServer> weak = weak_from_this();
  QVPlayerAppleTranslator* const player = m_pPlayer;
  const QString playback = m_Options.playbackName;
  // The thread works on the player and the shared pending struct only. Its weak reference is
  // locked on the main thread alone, so the login thread can never be the one that runs the
  // server's destructor, which would have to join it.
  m_LoginThread = std::thread([weak, player, playback, pending] {
    pthread_setname_np(pthread_self(), "OVCServerLogin");
    std::unique_ptr<QVPBCAppleTranslator> made;
    int32_t code = -1;
    {
      // Ties the socket waits made inside this scope to the pending login's abort, which is how
      // the destructor cuts a connect short instead of waiting it out.
      const SocketAbort::Scope abandonable(&pending->abort);
      code = player->Connect(pending->record.get(), playback, &made);
    }
    {
      // Stored before the hand-off is posted: OnLoginConnected or the destructor, whichever comes
      // first, takes the controller from here, and moving it out keeps the other from using it
      // again.
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->code = code;
      pending->made = std::move(made);
      pending->current = talk_base::ThreadManager::CurrentThread();
    }
    // Only the main thread touches the server; gone by then, its destructor ends
    // the connect.
    if (!GuiThread::Post([weak, pending] {
          if (std::shared_ptr<OVCServer> self = weak.lock()) self->OnLoginConnected(pending);
        })) {
      LOG(LS_WARNING) << "OVCServer: the main thread takes no login answer";
    }
  });
}

void OVCServer::OnLoginConnected(const std::shared_ptr<PendingLogin>& pending) {
  // An answer counts only for the login still pending; that of any other attempt is dropped.
  if (pending != m_PendingLogin) return;
  int32_t code = -1;
  std::unique_ptr<QVPBCAppleTranslator> made;
  talk_base::Thread* current = nullptr;
  {
    std::lock_guard<std::mutex> lock(pending->mutex);
    code = pending->code;
    made = std::move(pending->made);
    current = pending->current;
  }
  // Cleared before FinishLogin, whose waits run the main loop. The struct itself lives on through
  // the hand-off's reference.
  m_PendingLogin.reset();
  // The connect makes its caller's current thread the player's exec thread; the
  // main thread keeps that as when it connected itself (a later disconnect names
  // it to the exec thread).
  if (current != nullptr) talk_base::ThreadManager::SetCurrent(current);
  const int32_t result = FinishLogin(pending->record.get(), code, std::move(made));
  // Called last, with the status final, so the callback may begin another login at once after a
  // failure.
  std::function<void(int32_t)> done = std::move(pending->done);
  if (done) done(result);
}

void OVCServer::JoinLoginThread() {
  if (m_LoginThread.joinable()) m_LoginThread.join();
}

// The checks and resets both logins share. A refusal changes nothing. The status becomes
// connecting before the connect starts, so a second login during it gets 3 and cannot replace the
// first.
int32_t OVCServer::BeginLogin(BelongingsRecordApple* record) {
  if (ConnectStatusOf(m_ConnectStatus) != OVCConnectStatus::kIdle) return 3;
  if (record == nullptr) return -1;
  record->setM_bValid(true);
  record->setM_Port(m_Options.loginPort);
  record->setM_WantedFeature(kConferenceInfoFeature);
  m_LastSessionEnd = SessionEnd::kNone;
  setConnectStatus(OVCConnectStatus::kConnecting);
  setCurrentControlMode(0);
  m_isAdm = false;
  // Receivers below 0x10002 are not asked: an earlier login's answer must not stay.
  m_isConferenceControlDisable = false;
  // The last session's end cancelled this group of hand-offs; it has to be open again before the
  // new controller reports.
  m_Hops.Reopen();
  return 0;
}

// Turns a connected controller into a session. The order matters: the delegate is set first so
// that an end is noticed, then the receiver is asked about an administrator, then the handlers are
// registered, and connected is announced last, so those who hear it find the control mode set.
int32_t OVCServer::FinishLogin(BelongingsRecordApple* record, int32_t code,
                               std::unique_ptr<QVPBCAppleTranslator> made) {
  if (code != 0 || made == nullptr) {
    setConnectStatus(OVCConnectStatus::kIdle);
    // A connect that reports 0 but brings no controller is a failure too and reads as -1.
    return code != 0 ? code : -1;
  }
  m_CSPBC = std::shared_ptr<QVPBCAppleTranslator>(std::move(made));
  m_hCSPBC = m_CSPBC->GetHandle();
  m_CurrentLoginRecord = record->copyWithZone();
  // A controller that ended before the server was its delegate told nobody.
  if (!m_CSPBC->SetGUIDelegate(this) || !m_CSPBC->Link().IsLive()) {
    LOG(LS_WARNING) << "OVCServer: the controller ended before the login was done";
    SetOutContextInMainThread();
    m_CurrentLoginRecord.reset();
    return kServerNoAnswer;
  }
  // A copy for the steps below: the session's end resets m_CSPBC during a wait, and comparing the
  // two tells whether that happened.
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;

  bool adminExists = false;
  const uint32_t version = m_CurrentLoginRecord->m_Version();
  // From 0x10002 two properties are read, from 0x10000 to 0x10001 only IsAdminExist, and below
  // that the receiver is asked by a command with a wait. A property that cannot be read leaves its
  // value false.
  if (version >= 0x10002) {
    QVariant value;
    if (pbc->GetProperty(QStringLiteral("IsConferenceControlDisable"), &value)) {
      m_isConferenceControlDisable = value.toBool();
    }
    LOG(LS_INFO) << "conference control is "
                 << (m_isConferenceControlDisable ? "disabled" : "enabled");
    value = QVariant();
    if (pbc->GetProperty(QStringLiteral("IsAdminExist"), &value)) adminExists = value.toBool();
  } else if (version >= 0x10000) {
    QVariant value;
    if (pbc->GetProperty(QStringLiteral("IsAdminExist"), &value)) adminExists = value.toBool();
  } else {
    adminExists = CheckAdminExist(pbc);
    // The controller may have ended during the wait (its logged-out context ran).
    if (m_CSPBC != pbc) {
      LOG(LS_WARNING) << "OVCServer: the controller ended during the login";
      m_CurrentLoginRecord.reset();
      return kServerNoAnswer;
    }
  }
  // Mode 1 here means that the conference has an administrator, not that this client is one:
  // m_isAdm stays false until EnableConferenceControl succeeds.
  setCurrentControlMode(adminExists ? 1 : 0);
  m_isAdm = false;
  RegisterLoginHandlers();
  setConnectStatus(OVCConnectStatus::kConnected);
  setFeatureStatus(OVCFeatureStatus::kIdle);
  return 0;
}

bool OVCServer::CheckAdminExist(const std::shared_ptr<QVPBCAppleTranslator>& pbc) {
  // Shared and atomic because the callback may run on another thread, and after a wait that has
  // given up. A failed command, a missing key and a value that is not a bool all read as no
  // administrator.
  auto answer = std::make_shared<std::atomic<bool>>(false);
  const int32_t result = m_CommandAssistant.IssueTo(
      pbc.get(), QStringLiteral("CheckAdminExist"), QVariantMap(),
      [answer](const QVariant& reply, QVariant&) {
        const QVariant exists = reply.toMap().value(QStringLiteral("AdminExist"));
        answer->store(exists.typeId() == QMetaType::Bool && exists.toBool());
      },
      true);
  if (result != 0) {
    LOG(LS_WARNING) << "Issue command faile!!!";
    return false;
  }
  return answer->load();
}

// Does nothing unless connected with no feature on, so whoever wants to end a presenting session
// has to stop the feature first, as EndSessionForExit does.
void OVCServer::Logout() {
  if (ConnectStatusOf(m_ConnectStatus) != OVCConnectStatus::kConnected ||
      FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kIdle) {
    return;
  }
  m_LastSessionEnd = SessionEnd::kNone;
  setConnectStatus(OVCConnectStatus::kLoggingOut);
  // Cleared before the disconnect: the controller's report may set it as soon as the disconnect is
  // under way, and clearing it later would lose that report and use up the whole wait.
  m_LogoutComplete = false;
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
  m_pPlayer->Disconnect(pbc.get());
  if (!RunLoopWaitUntil(false, [this] { return m_LogoutComplete; },
                        m_Options.logoutWaitSeconds)) {
    if (ProgramExitBegun()) {
      LOG(LS_INFO) << "OVCServer: the controller did not report its end within the Exit's bound; logged out anyway";
    } else {
      LOG(LS_WARNING) << "OVCServer: the controller did not report its end within " << m_Options.logoutWaitSeconds
                      << " s; logged out anyway";
    }
  }
  // The logged-out context may have run already (the controller's end came first).
  if (ConnectStatusOf(m_ConnectStatus) != OVCConnectStatus::kIdle) SetOutContextInMainThread();
  m_CurrentLoginRecord.reset();
}

// With a joiner given, that joiner's feature is stopped; with null, this client's own. The stop
// may wait and the session may end meanwhile, so the connect status is read again before the
// log-out.
void OVCServer::EndSessionForExit(const std::shared_ptr<OVCJoiner>& presenterJoiner) {
  const std::shared_ptr<OVCServer> keep = shared_from_this();
  if (presenterJoiner != nullptr) {
    if (FeatureStatusOf(presenterJoiner->FeatureStatus()) == OVCFeatureStatus::kRunning) {
      StopJoinerFeature(presenterJoiner, presenterJoiner->CurrentFeature());
    }
  } else {
    const std::shared_ptr<OVCFeature> current = m_CurrentFeature;
    StopFeature(current);
  }
  if (ConnectStatusOf(m_ConnectStatus) != OVCConnectStatus::kConnected) return;
  // A stop the receiver accepted gets no time to be followed, a start or stop
  // still waiting for its answer none to get one: the log-out goes now.
  if (FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kIdle) EndFeatureForExit();
  Logout();
}

void OVCServer::EndFeatureForExit() {
  const OVCFeatureStatus status = FeatureStatusOf(m_FeatureStatus);
  LOG(LS_INFO) << "OVCServer: the program ends while the presentation is "
               << (status == OVCFeatureStatus::kStarting   ? "starting"
                   : status == OVCFeatureStatus::kStopping ? "stopping"
                                                           : "still on")
               << "; ended here before the log-out";
  // The start or stop that waits below is no longer the current road.
  ++m_FeatureSerial;
  CancelFeatureBound();
  // A handle means that the controller reported the feature as running: it is closed there and
  // goes through the regular stopped steps. Without one the start was only asked for, and the
  // feature is dropped without OnFeatureDidStop.
  if (m_hFeatureDT != nullptr) {
    CloseFeatureHere(m_FeatureNameDT);
    SetScreenMirrorStoppedContextInMainThread();
    return;
  }
  FailOwnFeature();
}

// Takes the session down after a log-out, after an end reported by the controller, or when a login
// finds its controller dead. Waits are released first, then handlers, controller and joiners go,
// and idle is announced last, so a handler may log in again at once. The feature fields are left
// alone: a start, stop or resume caught in its wait sees this through LeftBySession and clears
// them itself.
void OVCServer::SetOutContextInMainThread() {
  CancelFeatureBound();
  EndLateStartRefusal();
  m_Hops.Cancel();
  m_CommandAssistant.CancelWait();
  // Releases a SetAttributes still waiting, which would otherwise sit out its full bound on a
  // session that is gone.
  if (m_CallCompletion != nullptr) m_CallCompletion->Finish(kServerNoAnswer);
  m_LeaveOwed = false;
  UnregisterAll();
  if (m_CSPBC != nullptr) m_CSPBC->SetGUIDelegate(nullptr);
  m_CSPBC.reset();
  m_hCSPBC = nullptr;
  m_JoinerListOpen = false;
  RemoveAllJoiners();
  setConnectStatus(OVCConnectStatus::kIdle);
}

bool OVCServer::CanFeatureStart(const QString&) { return true; }

// Reports about this client's own feature. Suspended and stopped count only for the recorded
// handle, so a late report of an earlier feature changes nothing. Running is judged in its own
// method, because the first such report is what brings the handle.
void OVCServer::OnFeatureStatusChanged(const QString& featureName, void* handle, uint32_t state,
                                       const QVariantMap&) {
  switch (state) {
    case kQVFeatureState_Running:
      PerformOnMain([this, featureName, handle] {
        SetScreenMirroringContextInMainThread(featureName, handle);
      });
      break;
    case kQVFeatureState_Suspended:
      PerformOnMain([this, handle] {
        if (m_hFeatureDT == nullptr || handle != m_hFeatureDT) return;
        // The suspend was followed (a stop's bound, from stopping, stays).
        if (FeatureStatusOf(m_FeatureStatus) == OVCFeatureStatus::kRunning) CancelFeatureBound();
        setFeatureStatus(OVCFeatureStatus::kSuspended);
      });
      break;
    case kQVFeatureState_Stopped:
      PerformOnMain([this, handle] {
        if (m_hFeatureDT != nullptr && handle == m_hFeatureDT) {
          SetScreenMirrorStoppedContextInMainThread();
        }
      });
      break;
    default:
      break;
  }
}

void OVCServer::OnPBCStatusChanged(void* handle, uint32_t state, const QVariantMap& info) {
  if (state != kQVFeatureState_Stopped) return;
  // The receiver's answered end outweighs an earlier silence: it spoke last.
  const SessionEnd end = info.value(QStringLiteral("PeerEnded")).toBool()
                             ? SessionEnd::kReceiverEnded
                         : info.value(QStringLiteral("PeerSilent")).toBool()
                             ? SessionEnd::kReceiverStoppedAnswering
                             : SessionEnd::kConnectionLost;
  // Posted, not waited for: the logged-out context detaches this very delegate.
  PostOnMain([this, handle, end] {
    // A report of an earlier controller, queued before a new login, carries another handle and
    // must not end the new session.
    if (m_CSPBC == nullptr || handle != m_hCSPBC) return;
    // During a log-out the report only sets the flag that Logout waits for, and Logout does the
    // rest. Otherwise nobody waits, so the reason is kept for the panels and the session is taken
    // down here.
    if (ConnectStatusOf(m_ConnectStatus) == OVCConnectStatus::kLoggingOut) {
      m_LogoutComplete = true;
    } else {
      m_LastSessionEnd = end;
      LOG(LS_WARNING) << "OVCServer: the session ended by itself: "
                      << (end == SessionEnd::kReceiverEnded ? "the receiver ended it"
                          : end == SessionEnd::kReceiverStoppedAnswering
                              ? "the receiver stopped answering"
                              : "the connection was lost");
      SetOutContextInMainThread();
    }
  });
}

// Handles three reports: the first one of a start made here, the first one of a feature nobody
// here asked for, and a repeated one for the known handle, as after a resume, which only updates
// the status. A different handle is ignored while one is recorded.
void OVCServer::SetScreenMirroringContextInMainThread(const QString& name, void* handle) {
  if (m_hFeatureDT != nullptr && m_hFeatureDT != handle) return;
  if (m_hFeatureDT == nullptr) {
    if (m_CurrentFeature == nullptr && m_LateStartRefusal.active &&
        OVCFeature::TranslateFeatureName(name) == m_LateStartRefusal.featureId) {
      // The user was told that this start failed: it must not show the screen now.
      EndLateStartRefusal();
      LOG(LS_WARNING) << "OVCServer: " << name.toStdString()
                      << " started after its start was given up; stopped here";
      CloseFeatureHere(name);
      return;
    }
    if (m_CurrentFeature == nullptr) {
      const int32_t id = OVCFeature::TranslateFeatureName(name);
      // The slot lives on this stack and may be filled only while the event is raised. A handler
      // can put its own feature object in; if none does, a plain one is made from the id, so
      // m_CurrentFeature is not null below.
      FeatureSlot slot;
      m_FeatureIncomingEvent.Raise(
          QVariantList{Sender(), id, QVariant::fromValue(NotificationInfo(&slot))});
      m_CurrentFeature = slot.feature != nullptr ? slot.feature : std::make_shared<OVCFeature>(id);
      m_CurrentFeature->setOVCServer(this);
    }
    m_hFeatureDT = handle;
    m_FeatureNameDT = name;
    // Runs before running is announced, so the event's handlers find the feature with its own
    // state already up to date.
    m_CurrentFeature->OnFeatureDidStart();
  }
  // A running report is what a start or a resume waits for, so their bound ends here; a bound
  // armed in another status is left.
  if (FeatureStatusOf(m_FeatureStatus) == OVCFeatureStatus::kStarting ||
      FeatureStatusOf(m_FeatureStatus) == OVCFeatureStatus::kSuspended) {
    CancelFeatureBound();
  }
  setFeatureStatus(OVCFeatureStatus::kRunning);
}

// The regular end of a feature. The local reference keeps the object alive to the last line. The
// feature hears of its end while it still knows its server, and the handle is gone before idle is
// announced; the link to the server and m_CurrentFeature are cleared after the event.
void OVCServer::SetScreenMirrorStoppedContextInMainThread() {
  const std::shared_ptr<OVCFeature> feature = m_CurrentFeature;
  if (feature != nullptr) feature->OnFeatureDidStop();
  m_hFeatureDT = nullptr;
  m_FeatureNameDT.clear();
  CancelFeatureBound();
  setFeatureStatus(OVCFeatureStatus::kIdle);
  if (feature != nullptr) feature->setOVCServer(nullptr);
  m_CurrentFeature.reset();
}

// For mode changes the receiver orders. The role flag falls in both directions: only
// EnableConferenceControl, which waits for the receiver's grant, may set it.
void OVCServer::SetModeContextInMainThread(int32_t mode) {
  setCurrentControlMode(mode);
  m_isAdm = false;
}

QVariantMap OVCServer::OwnJobArguments(const char* jobName,
                                       const std::shared_ptr<OVCFeature>& feature) {
  QVariantMap arg;
  arg.insert(QStringLiteral("JobName"), QLatin1String(jobName));
  // JoinerID names whose feature it is, Requester who asks. For the own feature they are the same;
  // without a feature the id 0 is translated.
  arg.insert(QStringLiteral("JoinerID"), OwnJoinerID());
  arg.insert(QStringLiteral("Requester"), OwnJoinerID());
  arg.insert(QStringLiteral("FeatureID"),
             OVCFeature::TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));
  return arg;
}

int32_t OVCServer::StartFeature(const std::shared_ptr<OVCFeature>& feature) {
  return StartFeature(feature, QVariantMap());
}

int32_t OVCServer::StartFeature(const std::shared_ptr<OVCFeature>& feature,
                                const QVariantMap& options) {
  if (m_CSPBC == nullptr) return -1;
  return StartFeatureSelf(feature, options);
}

// True while controller, feature and serial are those noted before a wait. A start, a stop, a
// suspend and a resume each raise the serial: a start noted 7, a stop begun inside its wait makes
// it 8, and the start then knows that the state is no longer its own, although session and feature
// are the same.
bool OVCServer::StillOwnRoad(const std::shared_ptr<QVPBCAppleTranslator>& pbc,
                             const std::shared_ptr<OVCFeature>& feature, uint64_t serial) const {
  return m_CSPBC == pbc && m_CurrentFeature == feature && m_FeatureSerial == serial;
}

// The session ended inside the wait and no other road began since. The waiting method then has to
// clear the feature itself, because the logged-out context does not.
bool OVCServer::LeftBySession(const std::shared_ptr<OVCFeature>& feature, uint64_t serial) const {
  return m_CSPBC == nullptr && m_CurrentFeature == feature && m_FeatureSerial == serial;
}

// Drops a feature whose start did not come to anything. Unlike the stopped context it calls no
// OnFeatureDidStop, as no end of a running feature is to be told.
void OVCServer::FailOwnFeature() {
  if (m_CurrentFeature != nullptr) m_CurrentFeature->setOVCServer(nullptr);
  m_CurrentFeature.reset();
  setFeatureStatus(OVCFeatureStatus::kIdle);
}

int32_t OVCServer::StartFeatureSelf(const std::shared_ptr<OVCFeature>& feature,
                                    const QVariantMap& options) {
  // Event handlers and the wait below may let the last other reference go; this one keeps the
  // members valid until the return.
  const std::shared_ptr<OVCServer> keep = shared_from_this();
  const QVariantMap arg = OVCFeature::TransferJobArgs(OwnJoinerID(), feature, options);
  const uint64_t serial = ++m_FeatureSerial;
  CancelFeatureBound();
  EndLateStartRefusal();

  m_OperationError = 0;
  setFeatureStatus(OVCFeatureStatus::kStarting);
  // The first chance for a veto: a handler of the starting event called CancelOperation, and the
  // feature never becomes current. A veto from OnFeatureStart below comes later, skips the job and
  // drops the feature through FailOwnFeature.
  if (m_OperationError != 0) {
    setFeatureStatus(OVCFeatureStatus::kIdle);
    return m_OperationError;
  }
  m_CurrentFeature = feature;
  if (feature != nullptr) {
    feature->setOVCServer(this);
    // Cleared so that the next running report is taken as the first one of this start and brings
    // its handle and name.
    m_hFeatureDT = nullptr;
    feature->OnFeatureStart();
  }
  int32_t result = m_OperationError;
  if (result == 0) {
    const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
    std::unique_ptr<QVJobApple> job;
    bool unanswered = false;
    result = m_CommandAssistant.IssueJobTo(pbc.get(), QStringLiteral("KZ_CMD_Transfer"), arg, &job,
                                           true, m_Options.jobLimitSeconds, &unanswered);
    job.reset();
    // Whatever is current after the wait belongs to another road or session.
    if (!StillOwnRoad(pbc, feature, serial)) {
      if (result == 0) return 0;
      LOG(LS_WARNING) << "Issue command faile!!!";
      if (LeftBySession(feature, serial)) FailOwnFeature();
      return result;
    }
    // Still starting means that the answer came before the running report, so the bound watches
    // for that report. If the report came inside the wait, nothing is left to watch.
    if (result == 0 && FeatureStatusOf(m_FeatureStatus) == OVCFeatureStatus::kStarting) {
      ArmFeatureBound(FeatureBound::kStart);
    }
    // The running report outweighs a failed answer: the feature is on, so the start counts as done
    // whatever the job returned.
    if (result == 0 || FeatureStatusOf(m_FeatureStatus) == OVCFeatureStatus::kRunning) return 0;
    // The receiver may still take the job and start: the user is told it failed.
    if (unanswered) {
      RefuseLateStart(OVCFeature::TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));
    }
  }
  LOG(LS_WARNING) << "Issue command faile!!!";
  FailOwnFeature();
  return result;
}

void OVCServer::RefuseLateStart(int32_t featureId) {
  EndLateStartRefusal();
  m_LateStartRefusal.active = true;
  m_LateStartRefusal.featureId = featureId;
  // Ties the timer to this refusal. A callback queued before its timer was cancelled finds a newer
  // number and leaves the newer refusal in place.
  const uint64_t serial = ++m_LateStartRefusal.serial;
  std::weak_ptr<OVCServer> weak = weak_from_this();
  m_LateStartRefusal.timer = GuiThread::StartTimer(m_Options.jobLimitSeconds * 1000, [weak, serial] {
    const std::shared_ptr<OVCServer> self = weak.lock();
    if (self == nullptr || !self->m_LateStartRefusal.active || self->m_LateStartRefusal.serial != serial) return;
    // This timer has just fired; with 0 stored, ending the refusal does not try to cancel it.
    self->m_LateStartRefusal.timer = 0;
    self->EndLateStartRefusal();
    LOG(LS_INFO) << "OVCServer: a late start of the start given up is no longer refused";
  });
}

void OVCServer::EndLateStartRefusal() {
  if (m_LateStartRefusal.timer != 0) GuiThread::CancelTimer(m_LateStartRefusal.timer);
  m_LateStartRefusal.timer = 0;
  m_LateStartRefusal.active = false;
}

// Returns 0 without doing anything when there is no session or when the status is idle, starting
// or stopping. A 0 therefore does not prove that the feature is off, and a caller who needs that
// must read the status.
int32_t OVCServer::StopFeature(const std::shared_ptr<OVCFeature>& feature) {
  const OVCFeatureStatus status = FeatureStatusOf(m_FeatureStatus);
  if (m_CSPBC == nullptr || (status != OVCFeatureStatus::kRunning && status != OVCFeatureStatus::kSuspended)) return 0;
  return StopFeatureSelf(feature);
}

// Announces stopping, lets the feature stop its own part, then asks the receiver and waits. Once
// past the veto the stop is always carried through: by the receiver's report, by the bound armed
// after its acceptance, or here when it refuses or does not answer.
int32_t OVCServer::StopFeatureSelf(const std::shared_ptr<OVCFeature>& feature) {
  const std::shared_ptr<OVCServer> keep = shared_from_this();
  const auto former = static_cast<OVCFeatureStatus>(m_FeatureStatus);
  QVariantMap arg = OwnJobArguments("OVC_CMD_StopFeature", feature);
  ++m_FeatureSerial;
  CancelFeatureBound();
  m_OperationError = 0;
  setFeatureStatus(OVCFeatureStatus::kStopping);
  // Called before the job goes out, while the status is stopping, which is the only status in
  // which HaltOwnStream accepts the feature.
  if (m_CurrentFeature != nullptr) m_CurrentFeature->OnFeatureStop();
  if (m_OperationError != 0) {
    // A veto from the event's handlers or from OnFeatureStop takes the feature back to where it
    // was, running or suspended.
    setFeatureStatus(former);
    return m_OperationError;
  }
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
  const std::shared_ptr<OVCFeature> began = m_CurrentFeature;
  const uint64_t serial = m_FeatureSerial;
  std::unique_ptr<QVJobApple> job;
  const int32_t result = m_CommandAssistant.IssueJobTo(
      pbc.get(), QStringLiteral("OVC_CMD_StopFeature"), arg, &job, true, m_Options.stopAnswerWaitSeconds);
  job.reset();
  if (result == 0 && FeatureStatusOf(m_FeatureStatus) == OVCFeatureStatus::kStopping) {
    ArmFeatureBound(FeatureBound::kStop);
  }
  // Idle means that the stopped report arrived inside the wait: the feature has ended, so a failed
  // answer no longer matters.
  if (result == 0 || FeatureStatusOf(m_FeatureStatus) == OVCFeatureStatus::kIdle) return 0;
  LOG(LS_WARNING) << "Issue command faile!!!";
  // Only the stop this call began: a session or feature that changed during the
  // wait is not this stop's to end.
  if (m_CSPBC != pbc || m_CurrentFeature != began || m_FeatureSerial != serial ||
      FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kStopping) {
    // The session that held the feature ended it with itself: nothing is left
    // stopping for the next log-in to find.
    if (LeftBySession(began, serial) && FeatureStatusOf(m_FeatureStatus) == OVCFeatureStatus::kStopping) {
      SetScreenMirrorStoppedContextInMainThread();
    }
    return result;
  }
  // The user asked to stop what leaves this computer: a receiver that refused or
  // never answered does not keep it going. The feature ends here, as a resume
  // that failed ends it.
  LOG(LS_WARNING) << "OVCServer: the receiver did not stop " << m_FeatureNameDT.toStdString() << " (" << result
                  << "); stopped here";
  // Without a handle the controller has reported nothing open, so there is nothing to close; the
  // state here is cleared in either case.
  if (m_hFeatureDT != nullptr) CloseFeatureHere(m_FeatureNameDT);
  SetScreenMirrorStoppedContextInMainThread();
  m_FeatureNotStoppedEvent.Raise(QVariantList{Sender()});
  return result;
}

void OVCServer::HaltOwnStream(const OVCFeature* feature) {
  // Only the stop under way of the current feature, not vetoed.
  if (m_CSPBC == nullptr || m_pPlayer == nullptr || feature == nullptr || feature != m_CurrentFeature.get() ||
      FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kStopping || m_OperationError != 0) {
    return;
  }
  LOG(LS_INFO) << "OVCServer: what leaves this computer stops now; the receiver's answer ends the feature";
  const QVVariantApple bit = QVVariantApple::initWithint(OVCFeature::TranslateFeatureID(feature->FeatureID()));
  m_pPlayer->Command(kPlayerCmd_HaltOwnStream, &bit);
}

// One timer serves all bounds, so arming one cancels the one before. Both stages of a stop use
// stopEndWaitSeconds: with a setting of 5, the channels are closed 5 seconds after the receiver's
// acceptance and the feature is ended here after another 5 if no report comes.
void OVCServer::ArmFeatureBound(FeatureBound bound) {
  CancelFeatureBound();
  double seconds = m_Options.stopEndWaitSeconds;
  if (bound == FeatureBound::kStart) seconds = m_Options.startRunWaitSeconds;
  if (bound == FeatureBound::kSuspend || bound == FeatureBound::kResume) {
    seconds = m_Options.suspendFollowWaitSeconds;
  }
  // The timer remembers the road it was armed for; any later start, stop, suspend or resume makes
  // it void even if it fires.
  const uint64_t serial = m_FeatureSerial;
  std::weak_ptr<OVCServer> weak = weak_from_this();
  m_FeatureBoundTimer =
      GuiThread::StartTimer(static_cast<int>(seconds * 1000.0), [weak, serial, bound] {
        if (std::shared_ptr<OVCServer> self = weak.lock()) self->OnFeatureBound(serial, bound);
      });
}

void OVCServer::CancelFeatureBound() {
  if (m_FeatureBoundTimer != 0) GuiThread::CancelTimer(m_FeatureBoundTimer);
  m_FeatureBoundTimer = 0;
}

// Each case looks at the status again, because the awaited report may have changed it without
// cancelling the timer. A bound that finds its status left has nothing to do.
void OVCServer::OnFeatureBound(uint64_t serial, FeatureBound bound) {
  if (serial != m_FeatureSerial) return;
  m_FeatureBoundTimer = 0;
  switch (bound) {
    case FeatureBound::kStart:
      if (FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kStarting) return;
      LOG(LS_WARNING) << "OVCServer: the receiver accepted the start but did not start the feature within "
                      << m_Options.startRunWaitSeconds << " s; the start is given up";
      // Must come before FailOwnFeature, which clears the feature the id is read from.
      RefuseLateStart(OVCFeature::TranslateFeatureID(m_CurrentFeature != nullptr ? m_CurrentFeature->FeatureID() : 0));
      FailOwnFeature();
      m_FeatureNotStartedEvent.Raise(QVariantList{Sender()});
      return;
    case FeatureBound::kStop:
      if (FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kStopping) return;
      LOG(LS_WARNING) << "OVCServer: the receiver accepted the stop but did not end "
                      << m_FeatureNameDT.toStdString() << " within " << m_Options.stopEndWaitSeconds
                      << " s; its channels are closed here";
      CloseFeatureHere(m_FeatureNameDT);
      // The serial has not changed since the stop, so this second stage is still valid when it
      // fires. It waits for the report that the close should bring, and only without it is the
      // state cleared by hand.
      ArmFeatureBound(FeatureBound::kStopClosed);
      return;
    case FeatureBound::kStopClosed:
      if (FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kStopping) return;
      LOG(LS_ERROR) << "OVCServer: the controller did not report the end of "
                    << m_FeatureNameDT.toStdString() << " within " << m_Options.stopEndWaitSeconds
                    << " s; ended here";
      SetScreenMirrorStoppedContextInMainThread();
      return;
    case FeatureBound::kSuspend:
    case FeatureBound::kResume: {
      const SuspensionRoad& road = bound == FeatureBound::kSuspend ? kSuspendRoad : kResumeRoad;
      // Its report came: the status left the one the job found.
      if (FeatureStatusOf(m_FeatureStatus) != road.from) return;
      LOG(LS_WARNING) << "OVCServer: the receiver accepted the " << road.verb << " but did not " << road.verb << " "
                      << m_FeatureNameDT.toStdString() << " within " << m_Options.suspendFollowWaitSeconds << " s; "
                      << road.unfollowedLeaves;
      (this->*road.notFollowed).Raise(QVariantList{Sender()});
      return;
    }
  }
}

// Asks the controller to stop a feature and does not wait; true only says that the command was
// taken. No state changes here: the caller either runs the stopped steps itself or waits for the
// report. The name comes from the running report, so before that the current feature's id is sent
// instead.
bool OVCServer::CloseFeatureHere(const QString& name) {
  if (m_CSPBC == nullptr) return false;
  QVariantMap arg;
  if (!name.isEmpty()) {
    arg.insert(QStringLiteral("FeatureName"), name);
  } else {
    arg.insert(QStringLiteral("FeatureID"),
               OVCFeature::TranslateFeatureID(m_CurrentFeature != nullptr ? m_CurrentFeature->FeatureID() : 0));
  }
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
  if (pbc->Command(QStringLiteral("QV_PBC_CMD_StopFeature"), arg, TwoObjectSelector())) return true;
  LOG(LS_WARNING) << "OVCServer: the controller took no stop of " << name.toStdString();
  return false;
}

int32_t OVCServer::SuspendFeature(const std::shared_ptr<OVCFeature>& feature) {
  return RequestFeatureSuspension(feature, kSuspendRoad);
}

int32_t OVCServer::ResumeFeature(const std::shared_ptr<OVCFeature>& feature) {
  return RequestFeatureSuspension(feature, kResumeRoad);
}

// Returns 0 without a session or when the wanted status is there already, and -1 for a feature
// that is not the current one or a status that fits neither side, such as a suspend while the
// feature is still starting.
int32_t OVCServer::RequestFeatureSuspension(const std::shared_ptr<OVCFeature>& feature,
                                            const SuspensionRoad& road) {
  if (m_CSPBC == nullptr) return 0;
  if (feature == nullptr || feature != m_CurrentFeature) return -1;
  if (FeatureStatusOf(m_FeatureStatus) == road.from) return ChangeFeatureSuspension(feature, road);
  return FeatureStatusOf(m_FeatureStatus) == road.to ? 0 : -1;
}

// The status is not touched when the job goes out, unlike in a start or a stop: it moves only with
// the receiver's report. The panels thus show running until the suspend has really happened.
int32_t OVCServer::ChangeFeatureSuspension(const std::shared_ptr<OVCFeature>& feature,
                                           const SuspensionRoad& road) {
  const std::shared_ptr<OVCServer> keep = shared_from_this();
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
  const uint64_t serial = ++m_FeatureSerial;
  void* const handle = m_hFeatureDT;
  CancelFeatureBound();
  std::unique_ptr<QVJobApple> job;
  bool unanswered = false;
  int32_t result = m_CommandAssistant.IssueJobTo(pbc.get(), QLatin1String(road.job), OwnJobArguments(road.job, feature),
                                                 &job, true, m_Options.suspendFollowWaitSeconds, &unanswered);
  job.reset();
  // The handle is compared as well: a stop and a new incoming start reported inside the wait raise
  // no serial and may bring the same feature object back under another handle.
  const bool own = StillOwnRoad(pbc, feature, serial) && m_hFeatureDT == handle;
  // Carried out though the answer failed: the receiver did what was asked.
  if (result != 0 && own && FeatureStatusOf(m_FeatureStatus) == road.to) result = 0;
  if (result == 0) {
    // Only the receiver's own order changes the status here; it may not come.
    if (own && FeatureStatusOf(m_FeatureStatus) == road.from) ArmFeatureBound(road.bound);
    return 0;
  }
  LOG(LS_WARNING) << "Issue command faile!!!";
  // The session or the feature changed inside the wait: what is current now is
  // another's, and the session that held this feature ended it with itself.
  if (!own) {
    // Ends the feature only if it is still the one this job was for and the session's end left it
    // behind. A suspend never does this.
    if (road.failureEndsFeature && LeftBySession(feature, serial) && m_hFeatureDT == handle) {
      SetScreenMirrorStoppedContextInMainThread();
    }
    return result;
  }
  if (unanswered) {
    LOG(LS_WARNING) << "OVCServer: the receiver did not answer the " << road.verb << " of "
                    << m_FeatureNameDT.toStdString() << " within " << m_Options.suspendFollowWaitSeconds << " s; "
                    << road.unansweredLeaves;
    // Told while the feature is still the one the panel shows; a second value,
    // true, says that the presentation ends with it.
    QVariantList told{Sender()};
    if (road.failureEndsFeature) told.append(true);
    (this->*road.notFollowed).Raise(told);
  }
  // A failed suspend changes nothing: the feature runs on, the screen is still shown.
  if (!road.failureEndsFeature) return result;
  // The feature ends here: a receiver that refused or never answered may still
  // hold its channels, and the next start must find them gone.
  if (m_hFeatureDT != nullptr) CloseFeatureHere(m_FeatureNameDT);
  SetScreenMirrorStoppedContextInMainThread();
  return result;
}

// Returns -1 unless the feature is the current one and running. A 0 says only that the controller
// took the command, not that the receiver changed anything.
int32_t OVCServer::SendStreamMode(const std::shared_ptr<OVCFeature>& feature,
                                  const QVariantMap& arg) {
  if (m_CSPBC == nullptr || feature == nullptr || feature != m_CurrentFeature ||
      FeatureStatusOf(m_FeatureStatus) != OVCFeatureStatus::kRunning) {
    return -1;
  }
  // Runs before the command, so the configuration the feature posts here is out before the
  // receiver is told of the change.
  feature->OnFeatureRestart();
  // The return is not awaited (OnSetStreamModeReturn does nothing).
  const bool accepted = m_CSPBC->Command(QStringLiteral("QV_PBC_CMD_Set_StreamMode"), arg,
                                         [](const QVariant&, QVariant&) {});
  return accepted ? 0 : -1;
}

int32_t OVCServer::ChangeStreamMode(const std::shared_ptr<OVCFeature>& feature, int32_t mode) {
  QVariantMap arg;
  arg.insert(QStringLiteral("Mode"), mode);
  arg.insert(QStringLiteral("FeatureID"),
             OVCFeature::TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));
  return SendStreamMode(feature, arg);
}

int32_t OVCServer::ChangeVideoDimension(const std::shared_ptr<OVCFeature>& feature, int32_t width,
                                        int32_t height) {
  QVariantMap arg;
  // The mode is fixed here, and the new size travels in the same command; ChangeStreamMode sends
  // the caller's mode and no size.
  arg.insert(QStringLiteral("Mode"), 3);
  arg.insert(QStringLiteral("Width"), width);
  arg.insert(QStringLiteral("Height"), height);
  arg.insert(QStringLiteral("FeatureID"),
             OVCFeature::TranslateFeatureID(feature != nullptr ? feature->FeatureID() : 0));
  return SendStreamMode(feature, arg);
}

void OVCServer::EnableBlankView(bool enable) {
  if (m_CSPBC == nullptr) return;
  QVariantMap arg;
  arg.insert(QStringLiteral("Enable"), enable);
  m_CSPBC->Command(QStringLiteral("QV_PBC_CMD_EnableBlankDesktop"), arg, TwoObjectSelector());
}

void OVCServer::CancelOperation(int32_t code) {
  if (const std::shared_ptr<OVCJoiner> joiner = m_WorkingJoiner.lock()) {
    joiner->CancelOperation(code);
    return;
  }
  m_OperationError = code;
}

// Returns the handle that RemoveHandler needs later, or null without a command manager. The
// callback may run while the server is going, so it holds it weakly and takes a strong reference
// for the length of the call. Null arguments reach the handler as an empty map.
void* OVCServer::AddHandler(const char* name, void (OVCServer::*handler)(const QVariantMap&)) {
  CommandManagerApple* manager = m_pPlayer->GetCommandManager();
  if (manager == nullptr) return nullptr;
  std::weak_ptr<OVCServer> weak = weak_from_this();
  return manager->AddCommandHandler(name, [weak, handler](const Map* args, Map*) {
    const std::shared_ptr<OVCServer> self = weak.lock();
    if (self == nullptr) return;
    const QVariantMap dictionary = args != nullptr ? NSDictionaryFromQVObjMap(*args) : QVariantMap();
    ((*self).*handler)(dictionary);
  });
}

void OVCServer::RemoveHandler(const char* name, void** handle) {
  // A null handle means not registered. Because the handle is cleared after removal, the
  // unregister methods can be called repeatedly, as the destructor does after a log-out.
  if (*handle == nullptr) return;
  if (CommandManagerApple* manager = m_pPlayer->GetCommandManager()) {
    manager->RemoveCommandHandler(name, *handle);
  }
  *handle = nullptr;
}

// Each name has to be the same in UnregisterAll, since a handler is removed by its name together
// with its handle.
void OVCServer::RegisterLoginHandlers() {
  cmdHandleChangeToConfCtrl = AddHandler("ChangeToConfCtrl", &OVCServer::OnChangeToConfCtrl);
  cmdHandleChangeToNormal = AddHandler("ChangeToNormal", &OVCServer::OnChangeToNormal);
  cmdHandleStartFeatureRequest = AddHandler("KZ_CMD_Replay", &OVCServer::OnStartFeatureRequest);
}

// Registered only once the role is granted and removed with it, so these commands reach only an
// administrator.
void OVCServer::RegisterAdminHandlers() {
  cmdHandleAddJoiner = AddHandler("AddJoiner", &OVCServer::OnAddJoiner);
  cmdHandleRemoveJoiner = AddHandler("RemoveJoiner", &OVCServer::OnRemoveJoiner);
  cmdHandleUpdateAdmUIPlay = AddHandler("UpdateAdmUIPlay", &OVCServer::OnUpdateAdmUIPlay);
  cmdHandleUpdateAdmUIStop = AddHandler("UpdateAdmUIStop", &OVCServer::OnUpdateAdmUIStop);
}

void OVCServer::UnregisterAdminHandlers() {
  RemoveHandler("AddJoiner", &cmdHandleAddJoiner);
  RemoveHandler("RemoveJoiner", &cmdHandleRemoveJoiner);
  RemoveHandler("UpdateAdmUIPlay", &cmdHandleUpdateAdmUIPlay);
  RemoveHandler("UpdateAdmUIStop", &cmdHandleUpdateAdmUIStop);
}

void OVCServer::UnregisterAll() {
  RemoveHandler("ChangeToConfCtrl", &cmdHandleChangeToConfCtrl);
  RemoveHandler("ChangeToNormal", &cmdHandleChangeToNormal);
  RemoveHandler("KZ_CMD_Replay", &cmdHandleStartFeatureRequest);
  UnregisterAdminHandlers();
}

void OVCServer::OnChangeToConfCtrl(const QVariantMap&) {
  PerformOnMain([this] { SetModeContextInMainThread(1); });
}

void OVCServer::OnChangeToNormal(const QVariantMap&) {
  PerformOnMain([this] { SetModeContextInMainThread(0); });
}

void OVCServer::OnStartFeatureRequest(const QVariantMap& args) {
  auto it = args.constFind(QStringLiteral("FeatureID"));
  if (it == args.constEnd()) return;
  uint32_t featureId = 0;
  if (!ReceiverNumber(it.value(), &featureId)) {
    LOG(LS_WARNING) << "OVCServer: KZ_CMD_Replay with a FeatureID that is not a number";
    return;
  }
  // Posted and not waited for, so the thread that delivered the command is not held while a
  // handler starts a feature, which can wait a long time for its own answer.
  PostOnMain([this, featureId] {
    m_StartFeatureRequestEvent.Raise(QVariantList{Sender(), featureId});
  });
}

int32_t OVCServer::SetAttributes(const std::shared_ptr<QVPBCAppleTranslator>& pbc,
                                 int32_t roleType, const QString& userName,
                                 const QString& password) {
  // Returns 0 or 1 when the role change was taken, a negative code when it failed on this side,
  // else the receiver's own code.
  if (pbc == nullptr) return -1;
  QVariantMap arg;
  arg.insert(QStringLiteral("RoleType"), roleType);
  if (roleType == 2) {
    arg.insert(QStringLiteral("UserName"), userName);
    arg.insert(QStringLiteral("Password"), password);
  }
  auto completion = std::make_shared<CallCompletion>(roleType);
  // The field lets a cancel or the session's end finish this call from outside. The local
  // reference keeps the result even when another call puts its own completion into the field
  // during the wait.
  m_CallCompletion = completion;
  std::weak_ptr<OVCServer> weak = weak_from_this();
  std::weak_ptr<QVPBCAppleTranslator> weakPbc = pbc;
  const bool sent = pbc->Command(
      QStringLiteral("QV_PBC_CMD_Set_Attributes"), arg,
      [completion, weak, weakPbc](const QVariant& reply, QVariant&) {
        const QVariantMap answer = reply.toMap();
        // How an answer becomes the result: no ErrorCode counts as 0 and one that is not a number
        // as -1. ErrorCode 0 with FirstAuth true gives 1, and ErrorCode 10 gives kServerNoAnswer.
        // A failure marked NoReturn also gives kServerNoAnswer, whatever number it carries.
        int32_t code = 0;
        auto it = answer.constFind(QStringLiteral("ErrorCode"));
        if (it != answer.constEnd() && !FacadeIntValue(it.value(), &code)) code = -1;
        // Not the receiver's answer: the request may not have reached it.
        if (code == kServerChannelRestoring) code = kServerNoAnswer;
        const QVariant firstAuth = answer.value(QStringLiteral("FirstAuth"));
        if (code == 0 && firstAuth.typeId() == QMetaType::Bool && firstAuth.toBool()) code = 1;
        // The controller's own failure (not sent, not answered, dropped) reads as a
        // refusal's number: it is no answer of the receiver.
        const QVariant noReturn = answer.value(QStringLiteral("NoReturn"));
        if (code != 0 && noReturn.typeId() == QMetaType::Bool && noReturn.toBool()) {
          code = kServerNoAnswer;
          const QVariant ending = answer.value(QStringLiteral("ControllerEnding"));
          if (ending.typeId() == QMetaType::Bool && ending.toBool()) {
            completion->cutShortByEnd = true;
          } else {
            completion->unansweredByPeer = true;
          }
        }
        // Nothing more to do when this answer is the one that ended the wait, or when it belongs
        // to a leave.
        if (completion->Finish(code) || completion->roleType != kServerRoleAdministrator) return;
        // This side gave the login up (Cancel, its bound) before this answer: the
        // receiver may hold this client as administrator now, whatever the
        // answer says, and the controller takes commands again.
        // Only the main thread takes the server (its last holder may let it go).
        if (!GuiThread::Post([weak, weakPbc] {
              if (const std::shared_ptr<OVCServer> self = weak.lock()) self->SendOwedLeave(weakPbc.lock());
            })) {
          LOG(LS_WARNING) << "OVCServer: the main thread takes no leave of a given-up login";
        }
      });
  int32_t result = kServerNoAnswer;
  if (sent) {
    if (!RunLoopWaitUntil(false, [completion] { return completion->IsDone(); },
                          m_Options.setAttributesWaitSeconds)) {
      if (ProgramExitBegun()) {
        LOG(LS_INFO) << "OVCServer: the Exit ended the wait for the return to QV_PBC_CMD_Set_Attributes";
      } else {
        LOG(LS_WARNING) << "OVCServer: no return to QV_PBC_CMD_Set_Attributes within "
                        << m_Options.setAttributesWaitSeconds << " s";
      }
      // Closes the call, so an answer from now on is seen as late and leads to a leave. If the
      // answer came just before this, its result stands and is returned below.
      completion->Finish(kServerNoAnswer);
    }
    result = completion->Result();
  }
  // A role request begun inside the wait may have put its own completion here; that one must stay.
  if (m_CallCompletion == completion) m_CallCompletion.reset();
  if (roleType == kServerRoleAdministrator && result == kServerNoAnswer && completion->unansweredByPeer) {
    // The controller's bound ended the login: it drops a grant that comes later.
    SendOwedLeave(pbc);
  } else if (m_LeaveOwed && m_CallCompletion == nullptr) {
    // After the role request's own outcome (a role taken since holds it).
    PostOnMain([this, weakPbc] { SendOwedLeave(weakPbc.lock()); });
  }
  // Waits for the session's end to be handled here, so that the caller's comparison of m_CSPBC
  // afterwards shows the true state.
  if (result == kServerNoAnswer && completion->cutShortByEnd && m_CSPBC == pbc) {
    // The answer comes straight from the controller's thread, its end report through
    // the main thread's queue: until that has run here, the session looks alive and
    // the caller would tell a failure of a session that is over.
    LOG(LS_INFO) << "OVCServer: QV_PBC_CMD_Set_Attributes was cut short by the controller's end; "
                    "its outcome is the session's end";
    if (!RunLoopWaitUntil(false, [this, pbc] { return m_CSPBC != pbc; }, m_Options.controllerEndWaitSeconds)) {
      LOG(LS_WARNING) << "OVCServer: the controller's end did not come within "
                      << m_Options.controllerEndWaitSeconds << " s";
    }
  }
  return result;
}

// Takes the role in two waits: first the login, then the list of joiners. The control mode changes
// only after both, so the panels never see the mode with an empty, half-filled list. Returns
// SetAttributes' result on success.
int32_t OVCServer::EnableConferenceControl(const QString& userName, const QString& password) {
  if (m_isConferenceControlDisable) return -1;
  // In a conference that already has an administrator no login is sent: 0 when this client holds
  // the role, -1 when someone else does.
  if (ControlModeOf(m_CurrentControlMode) != OVCControlMode::kNormal) return m_isAdm ? 0 : -1;
  const std::shared_ptr<OVCServer> keep = shared_from_this();
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
  if (pbc == nullptr) return -1;
  // Marks the wait that CancelConferenceControlLogin may end; a leave uses the same completion
  // field and must not be cut short by it.
  m_EnablingControl = true;
  const int32_t role = SetAttributes(pbc, 2, userName, password);
  m_EnablingControl = false;
  if (role < 0) return role;
  if (m_CSPBC != pbc) return kServerNoAnswer;  // logged out during the wait

  // Registered before the list is asked for, so a joiner who arrives in between is not missed.
  // OnAddJoiner drops its command without m_isAdm, so the flag is set here too.
  RegisterAdminHandlers();
  m_isAdm = true;
  RemoveAllJoiners();

  // Number and open flag together guard the fill: an answer that comes after the wait finds the
  // list closed, and one of an earlier request finds another number. Both are dropped.
  const uint64_t fill = ++m_JoinerListFill;
  m_JoinerListOpen = true;
  std::weak_ptr<OVCServer> weak = weak_from_this();
  const int32_t list = m_CommandAssistant.IssueTo(
      pbc.get(), QStringLiteral("GetJoinerList"), QVariantMap(),
      [weak, fill](const QVariant& reply, QVariant&) {
        const std::shared_ptr<OVCServer> self = weak.lock();
        if (self == nullptr) return;
        const QVariantMap answer = reply.toMap();
        // The wait needs the list filled before it ends.
        // |server| is alive whenever the task runs (PerformOnMain).
        self->PerformOnMain([server = self.get(), fill, answer] {
          if (server->m_JoinerListOpen && server->m_JoinerListFill == fill) {
            server->FillJoinerList(answer);
          }
        });
      },
      true);
  m_JoinerListOpen = false;
  if (list == 0 && m_CSPBC == pbc) {
    setCurrentControlMode(1);
    return role;
  }
  LOG(LS_WARNING) << "Issue command failed!!!";
  if (m_CSPBC != pbc) return kServerNoAnswer;
  // The role was granted but its list did not come, so the role is given back. The local side
  // follows only after the receiver has taken the leave.
  const int32_t undo = SetAttributes(pbc, 1, QString(), QString());
  if (undo < 0) return undo;
  GiveUpRole();
  return -1;
}

// Gives back a role the receiver may have granted after this side stopped waiting. It is sent
// without a wait and only on the controller the login went out on.
void OVCServer::SendOwedLeave(const std::shared_ptr<QVPBCAppleTranslator>& pbc) {
  // A session that ended took the role with it.
  if (pbc == nullptr || m_CSPBC != pbc) return;
  // Taken since: this side holds the role and shows it.
  if (m_isAdm) {
    m_LeaveOwed = false;
    return;
  }
  // A leave sent now could undo the grant that the waiting request is about to get. SetAttributes
  // comes back to it once that request has its outcome.
  if (m_CallCompletion != nullptr) {
    m_LeaveOwed = true;  // after the role request that waits now
    return;
  }
  m_LeaveOwed = false;
  LOG(LS_INFO) << "OVCServer: an administrator login given up here; the role is left on the receiver";
  QVariantMap arg;
  arg.insert(QStringLiteral("RoleType"), kServerRoleLeave);
  const bool sent = pbc->Command(QStringLiteral("QV_PBC_CMD_Set_Attributes"), arg, [](const QVariant& reply, QVariant&) {
    const int32_t code = PBCCommandAssistant::ResultOfAnswer(reply);
    if (code != 0) LOG(LS_WARNING) << "OVCServer: the leave of a given-up login answered " << code;
  });
  if (!sent) LOG(LS_WARNING) << "OVCServer: the controller took no leave of a given-up login";
}

// Ends only the wait here. The request is out already, so an answer that still comes makes the
// callback in SetAttributes send the leave.
void OVCServer::CancelConferenceControlLogin() {
  if (!m_EnablingControl || m_CallCompletion == nullptr) return;
  LOG(LS_INFO) << "OVCServer: the conference control login was cancelled";
  m_CallCompletion->Finish(kServerNoAnswer);
}

// The local half of leaving the role. The receiver must have agreed first, which is why both
// callers run it only after SetAttributes succeeded.
void OVCServer::GiveUpRole() {
  UnregisterAdminHandlers();
  RemoveAllJoiners();
  m_isAdm = false;
}

int32_t OVCServer::DisableConferenceControl() {
  if (ControlModeOf(m_CurrentControlMode) != OVCControlMode::kConferenceControl) return -1;
  const std::shared_ptr<OVCServer> keep = shared_from_this();
  // A copy: the session's end resets m_CSPBC during the wait.
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
  const int32_t result = SetAttributes(pbc, 1, QString(), QString());
  // A refused or unanswered leave keeps role, joiners and mode as they were, so the client can try
  // again.
  if (result < 0) return result;
  GiveUpRole();
  setCurrentControlMode(0);
  return result;
}

int32_t OVCServer::ChangeAdminPassword(const QString& oldPassword, const QString& newPassword) {
  QVariantMap arg;
  // A null string leaves its key out, while an empty one that is not null is sent. The new
  // password goes out under two keys. Every failure is returned as -1; the code itself is lost.
  if (!oldPassword.isNull()) arg.insert(QStringLiteral("OldPassword"), oldPassword);
  if (!newPassword.isNull()) {
    arg.insert(QStringLiteral("NewPassword"), newPassword);
    arg.insert(QStringLiteral("Password"), newPassword);
  }
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
  if (m_CommandAssistant.IssueTo(pbc.get(), QStringLiteral("SetAdminPassword"), arg, true) == 0) {
    return 0;
  }
  LOG(LS_WARNING) << "Issue command faile!!!";
  return -1;
}

int32_t OVCServer::ResetAdminPassword() {
  const std::shared_ptr<QVPBCAppleTranslator> pbc = m_CSPBC;
  if (m_CommandAssistant.IssueTo(pbc.get(), QStringLiteral("ResetAdminPassword"), QVariantMap(),
                                 true) == 0) {
    return 0;
  }
  LOG(LS_WARNING) << "Issue command faile!!!";
  return -1;
}

std::shared_ptr<OVCJoiner> OVCServer::MakeJoiner(const QString& joinerId) {
  auto joiner = std::make_shared<OVCJoiner>(joinerId, m_CSPBC, weak_from_this(),
                                            m_Options.jobLimitSeconds, m_Options.assistant);
  // The entry holds what AddHandler returned, under the joiner's address. ReleaseJoiner erases it
  // by the same key, so a joiner made here must be released there before it is let go.
  m_JoinerIncoming[joiner.get()] = joiner->FeatureIncomingEvent().AddHandler(
      this, "OnJoinersFeatureIncoming",
      [this](const QVariant& argument) { OnJoinersFeatureIncoming(argument); });
  return joiner;
}

// Cuts the server's ties to a joiner but leaves m_Joiners alone: the caller takes the joiner out
// or puts another in its place.
void OVCServer::ReleaseJoiner(const std::shared_ptr<OVCJoiner>& joiner) {
  m_JoinerIncoming.erase(joiner.get());
  // A call waiting on the joiner keeps its own reference and ends with -10.
  joiner->CancelWait();
  if (m_WorkingJoiner.lock() == joiner) m_WorkingJoiner.reset();
  if (m_Self == joiner) m_Self.reset();
}

void OVCServer::RemoveAllJoiners() {
  JoinerMap joiners;
  // Swapped out first, so whatever a release sets off finds the list already empty and cannot
  // disturb the loop.
  joiners.swap(m_Joiners);
  for (const auto& entry : joiners) ReleaseJoiner(entry.second);
  m_Self.reset();
  m_WorkingJoiner.reset();
}

void OVCServer::FillJoinerList(const QVariantMap& list) {
  bool skipped = false;
  bool refused = false;
  const QString self = OwnJoinerID();
  for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
    QVariantMap one;
    // The ids are the map's values and its keys are not used. Wrapping the value lets ReceiverText
    // apply the same checks as for a command's argument.
    one.insert(QStringLiteral("JoinerID"), it.value());
    QString joinerId;
    if (!ReceiverText(one, "JoinerID", &joinerId)) {
      skipped = true;
      continue;
    }
    auto known = m_Joiners.find(joinerId);
    // Only a new id counts against the limit; a known one replaces its joiner. With a limit of 2
    // and the ids a, b, a, c, the second a is taken and c is refused.
    if (known == m_Joiners.end() && m_Joiners.size() >= m_Options.maxJoiners) {
      refused = true;
      continue;
    }
    if (known != m_Joiners.end()) ReleaseJoiner(known->second);
    std::shared_ptr<OVCJoiner> joiner = MakeJoiner(joinerId);
    m_Joiners[joinerId] = joiner;
    // Remembered so that OnUpdateAdmUI can leave this client's own entry out.
    if (joinerId == self) m_Self = joiner;
  }
  if (skipped) LOG(LS_WARNING) << "OVCServer: GetJoinerList values that are no joiner id skipped";
  if (refused) {
    LOG(LS_WARNING) << "OVCServer: more than " << m_Options.maxJoiners << " joiners refused";
  }
}

// Reads back the argument that OnAddJoiner and OnRemoveJoiner raise: the server, 0 for added or 1
// for removed, and a map from id to joiner. Only the number and the ids are returned; any other
// shape gives no value.
std::optional<OVCJoinersChange> DecodeJoinersChange(const QVariant& argument) {
  if (argument.typeId() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList list = argument.toList();
  if (list.size() != 3 || list[1].typeId() != QMetaType::Int || list[2].typeId() != QMetaType::QVariantMap) {
    return std::nullopt;
  }
  return OVCJoinersChange{list[1].toInt(), list[2].toMap().keys()};
}

void OVCServer::OnJoinersFeatureIncoming(const QVariant& argument) {
  m_JoinerFeatureIncomingEvent.Raise(argument);
}

// Finds the joiner to work on by its id, not by the object passed in: a panel may still hold one
// that a repeated AddJoiner has replaced. The result is null unless this client is administrator
// in conference control and the id is listed. The joiner found becomes the one CancelOperation
// vetoes.
std::shared_ptr<OVCJoiner> OVCServer::WorkingJoinerFor(const std::shared_ptr<OVCJoiner>& joiner) {
  m_WorkingJoiner.reset();
  if (m_CSPBC == nullptr || ControlModeOf(m_CurrentControlMode) != OVCControlMode::kConferenceControl || !m_isAdm ||
      joiner == nullptr) {
    return nullptr;
  }
  auto it = m_Joiners.find(joiner->JoinerID());
  if (it == m_Joiners.end()) return nullptr;
  m_WorkingJoiner = it->second;
  return it->second;
}

int32_t OVCServer::StartJoinerFeature(const std::shared_ptr<OVCJoiner>& joiner,
                                      const std::shared_ptr<OVCFeature>& feature) {
  return StartJoinerFeature(joiner, feature, QVariantMap());
}

int32_t OVCServer::StartJoinerFeature(const std::shared_ptr<OVCJoiner>& joiner,
                                      const std::shared_ptr<OVCFeature>& feature,
                                      const QVariantMap& options) {
  const std::shared_ptr<OVCJoiner> working = WorkingJoinerFor(joiner);
  if (working == nullptr) return -1;
  return working->StartFeature(feature, options);
}

int32_t OVCServer::StopJoinerFeature(const std::shared_ptr<OVCJoiner>& joiner,
                                     const std::shared_ptr<OVCFeature>& feature) {
  const std::shared_ptr<OVCJoiner> working = WorkingJoinerFor(joiner);
  if (working == nullptr) return -1;
  return working->StopFeature(feature);
}

void OVCServer::OnAddJoiner(const QVariantMap& args) {
  QString joinerId;
  if (!ReceiverText(args, "JoinerID", &joinerId)) {
    if (args.contains(QStringLiteral("JoinerID"))) {
      LOG(LS_WARNING) << "OVCServer: AddJoiner with a JoinerID that is not a short text";
    }
    return;
  }
  // The text was checked on the delivering thread, but the role and the limit are checked here,
  // because the list and the flag belong to the main thread and may change before the task runs.
  PostOnMain([this, joinerId] {
    if (!m_isAdm) return;
    auto known = m_Joiners.find(joinerId);
    if (known == m_Joiners.end() && m_Joiners.size() >= m_Options.maxJoiners) {
      LOG(LS_WARNING) << "OVCServer: more than " << m_Options.maxJoiners << " joiners refused";
      return;
    }
    // A repeated id gets a new joiner in its place; the old one's waits end first, so nobody keeps
    // waiting on an object that has left the list.
    if (known != m_Joiners.end()) ReleaseJoiner(known->second);
    std::shared_ptr<OVCJoiner> joiner = MakeJoiner(joinerId);
    m_Joiners[joinerId] = joiner;
    QVariantMap changed;
    changed.insert(joinerId, QVariant::fromValue(joiner));
    m_JoinersChanged.Raise(QVariantList{Sender(), 0, changed});
  });
}

void OVCServer::OnRemoveJoiner(const QVariantMap& args) {
  QString joinerId;
  if (!ReceiverText(args, "JoinerID", &joinerId)) return;
  PostOnMain([this, joinerId] {
    auto known = m_Joiners.find(joinerId);
    if (known == m_Joiners.end()) return;
    // This reference and the one in the event's map keep the joiner alive until the handlers have
    // run, although the list has let it go. They find a list without it.
    const std::shared_ptr<OVCJoiner> joiner = known->second;
    m_Joiners.erase(known);
    ReleaseJoiner(joiner);
    QVariantMap changed;
    changed.insert(joinerId, QVariant::fromValue(joiner));
    m_JoinersChanged.Raise(QVariantList{Sender(), 1, changed});
  });
}

void OVCServer::OnUpdateAdmUIPlay(const QVariantMap& args) { OnUpdateAdmUI(args, 2); }

void OVCServer::OnUpdateAdmUIStop(const QVariantMap& args) { OnUpdateAdmUI(args, 5); }

void OVCServer::OnUpdateAdmUI(const QVariantMap& args, int32_t state) {
  QString presenter;
  if (!ReceiverText(args, "Presenter", &presenter)) return;
  QString featureName;
  // A missing or malformed name counts as no feature (id 0).
  if (!ReceiverText(args, "FeatureName", &featureName)) featureName.clear();
  PerformOnMain([this, presenter, featureName, state] {
    auto known = m_Joiners.find(presenter);
    // The entry of this client itself is passed over: the status of its own feature comes from the
    // controller's reports, not from presenter updates.
    if (known == m_Joiners.end() || known->second == m_Self) return;
    const std::shared_ptr<OVCJoiner> joiner = known->second;
    joiner->OnFeatureStatusChanged(featureName, state);
  });
}
