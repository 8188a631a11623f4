#include "jingle/QVJingleDomain.h"

#include <gloox/client.h>
#include <pthread.h>

#include <chrono>
#include <ios>

#include "base/Check.h"
#include "base/Event.h"
#include "base/Logging.h"
#include "base/MessageData.h"
#include "base/Runnable.h"
#include "base/Thread.h"
#include "base/ThreadChecker.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "jingle/PresenceOutTask.h"
#include "jingle/QVJinglePeerService.h"
#include "jingle/QVJinglePeerTracer.h"
#include "jingle/QVJingleBaseChannel.h"
#include "jingle/QVJingleStreamHub.h"
#include "jingle/QVStreamAdapters.h"
#include "jingle/Status.h"
#include "jingle/XmppError.h"
#include "jingle/XmppSession.h"

namespace {

std::atomic<QVJingleDomain*> g_CurrentJingleDomain{nullptr};

// Linux keeps 15 characters of a thread's name.
constexpr char kSignallingThreadName[] = "QVJingle_Signal";

// The answer to one SendOwnPresence, shared by the caller and the message.
struct PresenceReply {
  talk_base::Event done{true, false};
  std::atomic<int> result{QVJingleDomain::kPresenceBadState};
};

// Releases the caller however the message ends: dispatched, or cleared with the
// signalling thread's queue.
struct PresenceRequest : talk_base::MessageData {
  explicit PresenceRequest(std::shared_ptr<PresenceReply> r) : reply(std::move(r)) {}
  ~PresenceRequest() override { reply->done.Set(); }
  std::shared_ptr<PresenceReply> reply;
};

}  // namespace

// One session's signalling thread and what lives on it.
struct QVJingleDomain::SignallingRun {
  talk_base::Thread thread;  // with its own PhysicalSocketServer
  // Set when the thread's body has discarded the session.
  talk_base::Event ended{true, false};
  std::unique_ptr<SignallingBody> body;
  // Signalling thread only.
  std::unique_ptr<qvjingle::XmppSession> session;
  std::unique_ptr<qvjingle::PresenceOutTask> presenceOut;
  // The default engine of the session layer; never handed out.
  std::unique_ptr<qvjingle::QVJingleStreamHub> loginHub;
  // The session's client while it lives; guarded by the domain's m_StateLock.
  gloox::ClientBase* client = nullptr;
  talk_base::ThreadChecker checker{false};
};

class QVJingleDomain::SignallingBody : public talk_base::Runnable {
 public:
  SignallingBody(QVJingleDomain* domain, SignallingRun* run) : domain_(domain), run_(run) {}
  void Run(talk_base::Thread* /*thread*/) override { domain_->execLogin(run_); }

 private:
  QVJingleDomain* const domain_;
  SignallingRun* const run_;
};

QVJingleDomain::QVJingleDomain(const QVJingleDomainOptions& options, const std::string& name)
    : m_Options(options), m_Name(name) {}

QVJingleDomain::~QVJingleDomain() {
  Logout();
  {
    // A signalling thread that outlived Logout's bound: asked once more, then
    // waited for as long as it takes (its messages still find the run). Under the
    // log-out lock, so that a log-out thread it starts meanwhile finds it gone.
    std::unique_ptr<SignallingRun> ended;
    {
      std::lock_guard<std::recursive_mutex> serial(m_LogoutLock);
      SignallingRun* run;
      {
        std::lock_guard<std::mutex> lock(m_StateLock);
        run = m_Run.get();
      }
      if (run != nullptr) {
        run->thread.Post(this, kJingleDomainMsgLogout);
        run->thread.Join();
        std::lock_guard<std::mutex> lock(m_StateLock);
        ended = std::move(m_Run);
        m_LoginProgress = kProgressNone;
      }
    }
  }
  JoinLogoutThreads(true);
  delete m_pService;
  delete m_pTracer;
  QVJingleDomain* self = this;
  g_CurrentJingleDomain.compare_exchange_strong(self, nullptr);
}

QVJingleDomain* QVJingleDomain::Current() { return g_CurrentJingleDomain.load(); }

bool QVJingleDomain::Init() {
  g_CurrentJingleDomain.store(this);
  return true;
}

bool QVJingleDomain::Login(const std::string& user, const std::string& password) {
  std::unique_ptr<SignallingRun> ended;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (m_LoginProgress != kProgressNone) {
      LOG(LS_INFO) << "Login: Jingle Domain - Being login";
      return false;
    }
    QV_DCHECK(m_Run == nullptr || !m_Run->thread.IsOwnThread());
    // A run that ended by itself (an invalid account) is joined here.
    ended = std::move(m_Run);
    m_LoginProgress = kProgressStarting;
  }
  JoinLogoutThreads(false);
  if (ended != nullptr) ended->thread.Join();
  ended.reset();

  EmitState(kQVDomainLoggingIn);

  auto run = std::make_unique<SignallingRun>();
  run->body = std::make_unique<SignallingBody>(this, run.get());
  run->thread.SetName(kSignallingThreadName, nullptr);
  SignallingRun* started = run.get();
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_User = user;
    m_Password = password;
    m_Run = std::move(run);
  }
  if (!started->thread.Start(started->body.get())) {
    LOG(LS_ERROR) << "Login: the signalling thread did not start";
    std::unique_ptr<SignallingRun> failed;
    {
      std::lock_guard<std::mutex> lock(m_StateLock);
      failed = std::move(m_Run);
      m_LoginProgress = kProgressNone;
    }
    m_ProgressChanged.notify_all();
    EmitState(kQVDomainLoginFailed);
    return false;
  }
  return true;
}

void QVJingleDomain::execLogin(SignallingRun* run) {
  QV_DCHECK_RUN_ON(&run->checker);
  std::string user;
  std::string password;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    user = m_User;
    password = m_Password;
  }
  gloox::JID jid(user);
  if (!jid || jid.username().empty()) {
    LOG(LS_ERROR) << "execLogin: gTalk login error - Account invalid";
    {
      // Logged out before the 4 is seen, so a Login in answer to it is taken (and
      // its 2 comes after this 4).
      std::lock_guard<std::recursive_mutex> emit(m_EmitLock);
      {
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_LoginProgress = kProgressNone;
      }
      m_ProgressChanged.notify_all();
      EmitState(kQVDomainLoginFailed);
    }
    run->ended.Set();
    return;
  }

  run->session = std::make_unique<qvjingle::XmppSession>(&run->thread, m_Options.xmpp, jid, password);
  password.clear();
  run->session->SignalOpen.connect(sigc::mem_fun(*this, &QVJingleDomain::OnSessionOpen));
  run->session->SignalError.connect(sigc::mem_fun(*this, &QVJingleDomain::OnSessionError));
  run->session->SignalClosed.connect(sigc::mem_fun(*this, &QVJingleDomain::OnSessionClosed));
  run->loginHub = std::make_unique<qvjingle::QVJingleStreamHub>(static_cast<QVLiveDomain*>(this), 0, m_Options);
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_OwnJid = jid;
    run->client = run->session->client();
    if (m_pTracer != nullptr) m_pTracer->Attach(&run->thread, run->client, jid.full());
    m_LoginProgress = kProgressRunning;
  }
  m_ProgressChanged.notify_all();

  run->session->Start();
  run->thread.ProcessMessages(talk_base::kForever);

  // Message 1 ended the loop: the reception and the tracer leave the client before
  // it goes.
  SignOffReception();
  QVJinglePeerTracer* tracer;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    run->client = nullptr;
    tracer = m_pTracer;
  }
  if (tracer != nullptr) tracer->Detach();
  run->loginHub.reset();
  run->presenceOut.reset();
  run->session.reset();
  run->ended.Set();
}

bool QVJingleDomain::Logout() {
  // A run that ended is destroyed once every lock is released: the signalling
  // thread takes the domain's locks while it holds its socket server's, which the
  // run's destruction takes.
  std::unique_ptr<SignallingRun> ended;
  const bool loggedOut = LogoutAndTakeRun(&ended);
  ended.reset();
  return loggedOut;
}

bool QVJingleDomain::LogoutAndTakeRun(std::unique_ptr<SignallingRun>* ended) {
  std::lock_guard<std::recursive_mutex> serial(m_LogoutLock);
  JoinLogoutThreads(false);
  std::unique_lock<std::mutex> lock(m_StateLock);
  QV_DCHECK(m_Run == nullptr || !m_Run->thread.IsOwnThread());
  if (m_LoginProgress == kProgressStarting) {
    const auto bound =
        std::chrono::milliseconds(m_Options.xmpp.logoutWaitSteps * m_Options.xmpp.logoutWaitStepMs);
    m_ProgressChanged.wait_for(lock, bound,
                               [this] { return m_LoginProgress != kProgressStarting; });
    if (m_LoginProgress == kProgressStarting) {
      lock.unlock();
      EmitState(kQVDomainTimedOut);
      return false;
    }
  }
  if (m_LoginProgress == kProgressNone) {
    // Nothing runs; a run that ended by itself is joined.
    *ended = std::move(m_Run);
    lock.unlock();
    if (*ended != nullptr) (*ended)->thread.Join();
    return true;
  }
  // Running, or still logging out after an earlier Logout ran out of time.
  SignallingRun* run = m_Run.get();
  if (m_LoginProgress == kProgressRunning) {
    lock.unlock();
    // The change and its 3 under the emission lock: the signalling thread's 1 (or
    // error state) comes before them or not at all.
    std::lock_guard<std::recursive_mutex> emit(m_EmitLock);
    {
      std::lock_guard<std::mutex> relock(m_StateLock);
      m_LoginProgress = kProgressLoggingOut;
    }
    EmitState(kQVDomainLoggingOut);
  } else {
    lock.unlock();
  }
  run->thread.Post(this, kJingleDomainMsgLogout);
  if (!run->ended.Wait(m_Options.xmpp.signallingJoinMs)) {
    LOG(LS_ERROR) << "Logout: the signalling thread did not end within "
                  << m_Options.xmpp.signallingJoinMs << " ms";
    EmitState(kQVDomainTimedOut);
    return false;
  }
  run->thread.Join();
  // Held across the change and the emission: a Login that sees the domain logged
  // out emits its 2 only after this 0.
  std::lock_guard<std::recursive_mutex> emit(m_EmitLock);
  {
    std::lock_guard<std::mutex> relock(m_StateLock);
    *ended = std::move(m_Run);
    m_LoginProgress = kProgressNone;
  }
  m_ProgressChanged.notify_all();
  EmitState(kQVDomainLoggedOut);
  return true;
}

void QVJingleDomain::OnMessage(talk_base::Message* msg) {
  SignallingRun* run;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    run = m_Run.get();
  }
  // Only the run's own thread dispatches these, so the run is there.
  QV_DCHECK(run != nullptr);
  QV_DCHECK_RUN_ON(&run->checker);
  switch (msg->message_id) {
    case kJingleDomainMsgLogout:
      // While the stream is open: the peer hears the end of the media session.
      SignOffReception();
      if (run->session != nullptr) run->session->Disconnect();
      run->thread.Clear(nullptr);
      run->thread.Quit();
      break;
    case kJingleDomainMsgSendPresence:
      static_cast<PresenceRequest*>(msg->pdata)->reply->result = execSendOwnPresence();
      break;
    default:
      break;
  }
}

void QVJingleDomain::OnSessionOpen() {
  SignallingRun* run;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    run = m_Run.get();
  }
  if (auto* service = static_cast<QVJinglePeerService*>(GetPeerReception())) {
    service->Init(&run->thread, run->session->client());
    service->SetMediaEngine(run->loginHub.get());
    service->OnSignedOn();
  }
  if (auto* tracer = static_cast<QVJinglePeerTracer*>(GetPeerTracer(kQVTracerBroadcast))) {
    tracer->StartPresenceListener();
  }
  EmitUnlessLoggingOut(kQVDomainLoggedIn);
}

void QVJingleDomain::OnSessionError(int code) {
  LOG(LS_ERROR) << "OnXmppStateChange" << qvjingle::XmppErrorText(code);
  const int state = qvjingle::XmppErrorState(code);
  if (state >= 0) EmitUnlessLoggingOut(state);
}

void QVJingleDomain::EmitUnlessLoggingOut(int state) {
  std::lock_guard<std::recursive_mutex> emit(m_EmitLock);
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (m_LoginProgress == kProgressLoggingOut) return;
  }
  EmitState(state);
}

void QVJingleDomain::OnSessionClosed() {
  // Logout waits for this thread, so it runs on one of its own.
  StartLogoutThread();
}

int QVJingleDomain::SendOwnPresence() {
  auto reply = std::make_shared<PresenceReply>();
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (m_LoginProgress != kProgressRunning || m_Run == nullptr) return kPresenceBadState;
    QV_DCHECK(!m_Run->thread.IsOwnThread());
    m_Run->thread.Post(this, kJingleDomainMsgSendPresence, new PresenceRequest(reply));
  }
  if (!reply->done.Wait(m_Options.xmpp.signallingJoinMs)) return kPresenceBadState;
  return reply->result.load();
}

int QVJingleDomain::execSendOwnPresence() {
  SignallingRun* run;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    run = m_Run.get();
  }
  if (run->session == nullptr || !run->session->IsOpen()) return kPresenceBadState;
  if (run->presenceOut == nullptr) {
    run->presenceOut = std::make_unique<qvjingle::PresenceOutTask>(run->session->client());
    run->presenceOut->Start();
  }
  qvjingle::Status own;
  own.jid = run->session->client()->jid();
  own.available = true;
  own.show = qvjingle::kShowOnline;
  own.priority = 0;
  own.knowCapabilities = true;
  own.voice = true;
  own.video = true;
  own.version = GetLocalHostName();
  if (const QVPlayerBulletinBoard* board = GetPlayerBulletinBoard()) {
    own.feature = static_cast<int32_t>(board->m_SupportedFeatures);
  }
  return run->presenceOut->Send(own);
}

void QVJingleDomain::EmitState(int state) {
  std::lock_guard<std::recursive_mutex> lock(m_EmitLock);
  SignalDomainState.emit(this, state);
}

void QVJingleDomain::StartLogoutThread() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, done] {
    pthread_setname_np(pthread_self(), "QVJingle_Logout");
    Logout();
    done->store(true);
  });
  std::lock_guard<std::mutex> lock(m_LogoutThreadsLock);
  m_LogoutThreads.push_back(LogoutThread{std::move(thread), std::move(done)});
}

void QVJingleDomain::JoinLogoutThreads(bool all) {
  std::vector<LogoutThread> finished;
  {
    std::lock_guard<std::mutex> lock(m_LogoutThreadsLock);
    for (auto it = m_LogoutThreads.begin(); it != m_LogoutThreads.end();) {
      const bool self = it->thread.get_id() == std::this_thread::get_id();
      if (!self && (all || it->done->load())) {
        finished.push_back(std::move(*it));
        it = m_LogoutThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (LogoutThread& t : finished) t.thread.join();
}

QVPeerTracer* QVJingleDomain::GetPeerTracer(int kind) {
  if (kind == kQVTracerDirectProbe) return nullptr;
  std::lock_guard<std::mutex> lock(m_StateLock);
  if (m_pTracer == nullptr) {
    m_pTracer = new QVJinglePeerTracer(this, 0);
    if (m_Run != nullptr && m_Run->client != nullptr) {
      m_pTracer->Attach(&m_Run->thread, m_Run->client, m_OwnJid.full());
    }
  }
  return m_pTracer;
}

QVPeerReception* QVJingleDomain::GetPeerReception() {
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (m_pService != nullptr) return m_pService;
  }
  // Made without the lock: its thread registers with the queue manager, whose lock
  // the signalling thread may hold while it waits for this one.
  std::unique_ptr<QVJinglePeerService> made = std::make_unique<QVJinglePeerService>(this);
  std::lock_guard<std::mutex> lock(m_StateLock);
  if (m_pService == nullptr) m_pService = made.release();
  return m_pService;
}

void QVJingleDomain::SignOffReception() {
  QVJinglePeerService* service;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    service = m_pService;
  }
  if (service == nullptr) return;
  service->OnSignedOff();
  service->Detach();
  std::lock_guard<std::mutex> lock(m_ChannelLock);
  m_MediaSessionId = 0;
  m_HubTaken = false;
  m_pClientHub = nullptr;
}

QVJinglePeerService* QVJingleDomain::SignedOnService() {
  QVJinglePeerService* service;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    service = m_pService;
  }
  return service != nullptr && service->IsSignedOn() ? service : nullptr;
}

uint32_t QVJingleDomain::CurrentMediaSessionId() {
  std::lock_guard<std::mutex> lock(m_ChannelLock);
  return m_MediaSessionId;
}

void QVJingleDomain::CloseUntakenClientSession(QVJinglePeerService* service) {
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(m_ChannelLock);
    id = m_HubTaken ? 0 : m_MediaSessionId;
    if (id != 0) m_MediaSessionId = 0;
  }
  if (id != 0) service->CloseSession(id);
}

std::string QVJingleDomain::GetName() { return m_Name; }

QVStream* QVJingleDomain::GetPeerAuthChannel(const BelongingsRecord& target, unsigned ms) {
  QVJinglePeerService* service = SignedOnService();
  if (service == nullptr) {
    LOG(LS_WARNING) << "GetPeerAuthChannel: not signed on";
    return nullptr;
  }
  std::string own;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    own = m_OwnJid.bare();
  }
  // An offer carries this computer's addresses: only to the account's own players.
  if (!QVJinglePeerTracer::IsOwnPeer(own, target.jid)) {
    LOG(LS_WARNING) << "GetPeerAuthChannel: \"" << target.jid << "\" is no player of this account; refused";
    return nullptr;
  }
  // A session whose log-in failed or was refused is not left occupying both sides.
  CloseUntakenClientSession(service);
  {
    std::lock_guard<std::mutex> lock(m_ChannelLock);
    m_Target = target;
    m_MediaSessionId = 0;
    m_HubTaken = false;
    m_pClientHub = nullptr;
  }
  const uint32_t id = service->StartSession(target.jid, false, static_cast<int32_t>(target.m_WantedFeature));
  if (id == 0) return nullptr;
  {
    std::lock_guard<std::mutex> lock(m_ChannelLock);
    m_MediaSessionId = id;
  }
  LOG(LS_INFO) << "execGetPeerAuthChannel: Target MediaSession ID:0x" << std::hex << id << std::dec;
  const int wait = ms != 0 ? static_cast<int>(ms) : m_Options.channelsReadyTimeoutMs;
  qvjingle::QVJingleBaseChannel* channel = service->GetSessionStream(id, wait);
  if (channel == nullptr) {
    CloseUntakenClientSession(service);
    return nullptr;
  }
  // The adapter holds its own reference: the caller owns it, the channel stays the
  // media session's.
  auto* adapter = new qvjingle::QVStreamAdapter_QVJingleChannel(channel);
  channel->Release();
  return adapter;
}

QVStreamHub* QVJingleDomain::SetupChannels(unsigned channelMask, unsigned* openedMask) {
  if (openedMask != nullptr) *openedMask = 0;
  QVJinglePeerService* service = SignedOnService();
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(m_ChannelLock);
    id = m_HubTaken ? 0 : m_MediaSessionId;
  }
  if (service == nullptr || id == 0) return nullptr;
  qvjingle::QVJingleStreamHub* hub = service->GetSessionHub(id, m_Options.channelsReadyTimeoutMs);
  if (hub == nullptr) {
    // A failed set-up leaves nothing.
    CloseUntakenClientSession(service);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(m_ChannelLock);
    m_HubTaken = true;
    m_pClientHub = hub;
  }
  if (openedMask != nullptr) *openedMask = qvjingle::QVJingleStreamHub::ServedTypes(channelMask);
  return hub;
}

QVStreamHub* QVJingleDomain::OpenHostChannels(unsigned /*channelMask*/) { return nullptr; }

QVStreamHub* QVJingleDomain::SetupChannels(int /*port*/, unsigned /*channelMask*/,
                                           unsigned* openedMask, unsigned /*channelId*/,
                                           int* error) {
  if (openedMask != nullptr) *openedMask = 0;
  if (error != nullptr) *error = -1;
  // This domain has no long set-up: the media session it would have served ends.
  if (QVJinglePeerService* service = SignedOnService()) CloseUntakenClientSession(service);
  return nullptr;
}

QVStreamHub* QVJingleDomain::OpenHostChannels(unsigned channelMask, unsigned* openedMask,
                                              unsigned /*channelId*/) {
  if (openedMask != nullptr) *openedMask = 0;
  QVJinglePeerService* service = SignedOnService();
  if (service == nullptr) return nullptr;
  qvjingle::QVJingleStreamHub* hub = service->GetIncomingSessionHub(m_Options.channelsReadyTimeoutMs);
  if (hub != nullptr && openedMask != nullptr) {
    *openedMask = qvjingle::QVJingleStreamHub::ServedTypes(channelMask);
  }
  return hub;
}

void QVJingleDomain::ReleaseStreamHub(QVStreamHub* hub) {
  auto* jingleHub = dynamic_cast<qvjingle::QVJingleStreamHub*>(hub);
  if (jingleHub == nullptr) return;
  // After a log-out the hub's channels are gone already: only the reference drops.
  if (QVJinglePeerService* service = SignedOnService()) {
    service->CloseHubSession(hub);
  }
  {
    // The client's session is over with its hub, even one its peer ended first.
    std::lock_guard<std::mutex> lock(m_ChannelLock);
    if (hub == m_pClientHub) {
      m_MediaSessionId = 0;
      m_HubTaken = false;
      m_pClientHub = nullptr;
    }
  }
  jingleHub->RemoveRef();
}

QVLiveDomainGroup* QVJingleDomain::CreateGroup(const std::string& /*name*/) { return nullptr; }
