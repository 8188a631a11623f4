#include "jingle/QVJinglePeerService.h"

#include <gloox/client.h>

#include <map>

#include "base/Event.h"
#include "base/Logging.h"
#include "base/MessageData.h"
#include "jingle/ContentDescriptions.h"
#include "jingle/GlooxSessionManager.h"
#include "jingle/JingleWorkerThread.h"
#include "jingle/QVJingleDataChannel.h"
#include "jingle/QVJingleDomain.h"
#include "jingle/QVJingleMediaSession.h"
#include "jingle/QVJingleSessionManager.h"
#include "jingle/QVJingleStreamHub.h"
#include "jingle/VideoRenderer.h"

using qvjingle::BaseSession;
using qvjingle::QVJingleBaseChannel;
using qvjingle::QVJingleMediaSession;
using qvjingle::QVJingleStreamHub;

namespace {

// Linux keeps 15 characters of a thread's name.
constexpr char kReceptionThreadName[] = "QVJingle_Recept";
// The reception thread's message: one incoming stream to emit.
constexpr uint32_t kMsgIncomingStream = 10;

// A result handed from the signalling thread to a waiting caller. The caller takes
// it once; a result that comes after the caller gave up is not stored, and the task
// undoes what it made.
template <class T>
struct PeerServiceCallSlot {
  std::mutex mutex;
  bool closed = false;
  bool filled = false;
  T value{};

  // Signalling thread: false when the caller is gone (the value was not taken).
  bool Fill(const T& v) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return false;
    value = v;
    filled = true;
    return true;
  }
  // Caller: the value, when it came; closes the slot either way.
  bool Take(T* v) {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    if (filled) *v = value;
    return filled;
  }
};

// A media session's hub or channel handed over with what the caller waits on.
struct PeerServiceHandout {
  QVJingleStreamHub* hub = nullptr;
  QVJingleBaseChannel* channel = nullptr;
  std::shared_ptr<QVJingleMediaSession::Readiness> readiness;
  std::string peer;
};

// An incoming stream on its way to the reception thread, with a reference that the
// message's end drops (never on the pump thread that raised it).
struct IncomingStreamData : talk_base::MessageData {
  explicit IncomingStreamData(QVJingleBaseChannel* c) : channel(c) { channel->AddRef(); }
  ~IncomingStreamData() override { channel->Release(); }
  QVJingleBaseChannel* const channel;
};

struct MediaSessionIdData : talk_base::MessageData {
  explicit MediaSessionIdData(uint32_t i) : id(i) {}
  const uint32_t id;
};

}  // namespace

// Logs the size it is given and takes every frame: nothing draws the video.
class QVJinglePeerService::NullRenderer : public qvjingle::VideoRenderer {
 public:
  explicit NullRenderer(const std::string& name) : name_(name) {}
  bool SetSize(int width, int height, int /*reserved*/) override {
    LOG(LS_INFO) << "Video size for " << name_ << ": " << width << "x" << height;
    return true;
  }
  bool RenderFrame(const void* /*frame*/) override { return true; }

 private:
  const std::string name_;
};

// A posted call; its end (run or cleared with the queue) releases the caller.
struct QVJinglePeerService::CallData : talk_base::MessageData {
  CallData(std::function<void()> t, std::shared_ptr<talk_base::Event> d) : task(std::move(t)), done(std::move(d)) {}
  ~CallData() override { done->Set(); }
  std::function<void()> task;
  std::shared_ptr<talk_base::Event> done;
};

QVJinglePeerService::QVJinglePeerService(QVJingleDomain* domain)
    : QVPeerReception(domain), m_pDomain(domain), m_Options(domain->options()) {
  m_Reception.SetName(kReceptionThreadName, nullptr);
  m_Reception.Start();
}

QVJinglePeerService::~QVJinglePeerService() {
  // Pending streams are dropped with their references.
  m_Reception.Stop();
  m_Reception.Clear(this);
}

bool QVJinglePeerService::Init(talk_base::Thread* signalling, gloox::Client* client) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_pSignalling = signalling;
  m_pClient = client;
  m_SignedOn = false;
  return true;
}

void QVJinglePeerService::Detach() {
  talk_base::Thread* thread;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    thread = m_pSignalling;
    m_pSignalling = nullptr;
    m_pClient = nullptr;
    m_pEngine = nullptr;
  }
  // Calls still queued are dropped: their callers wake at once.
  if (thread != nullptr) thread->Clear(this);
}

void QVJinglePeerService::SetMediaEngine(qvjingle::MediaEngine* engine) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_pEngine = engine;
}

bool QVJinglePeerService::Start() {
  {
    std::lock_guard<std::mutex> emit(m_EmitLock);
    m_Listening = true;
  }
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_pSignalling != nullptr && !m_SignedOn) m_pSignalling->Post(this, kMsgSignOn);
  return true;
}

void QVJinglePeerService::Stop() {
  {
    // Once this returns, the listener may go.
    std::lock_guard<std::mutex> emit(m_EmitLock);
    m_Listening = false;
  }
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_pSignalling != nullptr && m_SignedOn) m_pSignalling->Post(this, kMsgSignOff);
}

bool QVJinglePeerService::IsSignedOn() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_SignedOn;
}

bool QVJinglePeerService::OnSignallingThread() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_pSignalling != nullptr && m_pSignalling->IsOwnThread();
}

void QVJinglePeerService::OnSignedOn() {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_SignedOn || m_pSignalling == nullptr || m_pClient == nullptr) return;
  }
  BuildSessionMachinery();
  StartPresence();
  std::lock_guard<std::mutex> lock(m_Lock);
  m_SignedOn = true;
}

void QVJinglePeerService::BuildSessionMachinery() {
  talk_base::Thread* signalling;
  gloox::Client* client;
  qvjingle::MediaEngine* engine;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    signalling = m_pSignalling;
    client = m_pClient;
    engine = m_pEngine;
  }
  // ICE is configured from the options (addresses, ports, STUN and TURN servers):
  // there is no relay information to fetch.
  m_pWorker = std::make_unique<qvjingle::JingleWorkerThread>();
  m_pWorker->Start();
  m_pSessionManager =
      std::make_unique<qvjingle::GlooxSessionManager>(signalling, m_pWorker.get(), m_Options, client);
  // A null engine of its own when the domain lent none.
  m_pMediaSessions = std::make_unique<qvjingle::QVJingleSessionManager>(client->jid().full(),
                                                                       m_pSessionManager.get(), engine);
  m_pMediaSessions->set_domain(static_cast<QVLiveDomain*>(m_pDomain));
  m_pMediaSessions->SignalMediaSessionCreated.connect(
      sigc::mem_fun(*this, &QVJinglePeerService::OnMediaSessionCreate));
  m_pMediaSessions->SignalMediaSessionDestroyed.connect(
      sigc::mem_fun(*this, &QVJinglePeerService::OnMediaSessionDestroy));
}

void QVJinglePeerService::StartPresence() {
  if (m_pDomain->execSendOwnPresence() != QVJingleDomain::kPresenceSent) {
    LOG(LS_WARNING) << "StartPresence: the presence was not sent";
  }
}

void QVJinglePeerService::OnSignedOff() {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_SignedOn) return;
  }
  if (m_pCurrent != nullptr) {
    // Ended at once: its peer hears the end, its channels go with it.
    QVJingleMediaSession* current = m_pCurrent;
    current->Terminate();
    m_pMediaSessions->DestroyMediaSession(current);
    m_pCurrent = nullptr;
  }
  talk_base::Thread* signalling;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    signalling = m_pSignalling;
  }
  if (signalling != nullptr) signalling->Clear(this, kMsgCheckTaken);
  m_pMediaSessions.reset();
  // Before the client, with the worker running.
  m_pSessionManager.reset();
  m_pWorker->Stop();
  m_pWorker.reset();
  m_pLocalRenderer.reset();
  m_pRemoteRenderer.reset();
  m_pCurrent = nullptr;
  m_CurrentReceived = false;
  m_CurrentTaken = false;
  m_HandedOut.clear();
  std::lock_guard<std::mutex> lock(m_Lock);
  m_SignedOn = false;
}

bool QVJinglePeerService::CallOnSignalling(std::function<void()> task, int timeout_ms) {
  auto done = std::make_shared<talk_base::Event>(true, false);
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_pSignalling == nullptr || !m_SignedOn) return false;
    if (m_pSignalling->IsOwnThread()) {
      // A caller on the signalling thread itself (a slot of the session layer).
      task();
      return true;
    }
    m_pSignalling->Post(this, kMsgCall, new CallData(std::move(task), done));
  }
  if (!done->Wait(timeout_ms)) {
    LOG(LS_WARNING) << "CallOnSignalling: the signalling thread did not answer within " << timeout_ms << " ms";
    return false;
  }
  return true;
}

QVJingleMediaSession* QVJinglePeerService::FindMediaSession(uint32_t id) const {
  return m_pMediaSessions ? m_pMediaSessions->FindMediaSession(id) : nullptr;
}

std::string QVJinglePeerService::PeerText(const QVJingleMediaSession* media) {
  return media->sessions().empty() ? media->remote_jid() : media->sessions().front()->remote_name();
}

void QVJinglePeerService::EndMediaSession(QVJingleMediaSession* media) {
  if (media == m_pCurrent) {
    m_pCurrent = nullptr;
    m_CurrentReceived = false;
    m_CurrentTaken = false;
  }
  if (media->sessions().empty()) {
    // Never initiated: nothing would end it later.
    m_pMediaSessions->DestroyMediaSession(media);
    return;
  }
  media->Terminate();
}

uint32_t QVJinglePeerService::StartSession(const std::string& jid, bool video, int32_t feature) {
  auto slot = std::make_shared<PeerServiceCallSlot<uint32_t>>();
  CallOnSignalling(
      [this, slot, jid, video, feature] {
        // Never to this client itself.
        if (!m_pMediaSessions || m_pCurrent != nullptr || jid == m_pSessionManager->jid().full()) {
          slot->Fill(0);
          return;
        }
        QVJingleMediaSession* media = m_pMediaSessions->CreateMediaSession(video);
        media->set_remote_jid(jid);
        media->set_wanted_feature(feature);
        m_pCurrent = media;
        m_CurrentReceived = false;
        m_CurrentTaken = false;
        if (!slot->Fill(media->GetId())) EndMediaSession(media);
      },
      m_Options.signallingCallTimeoutMs);
  uint32_t id = 0;
  slot->Take(&id);
  return id;
}

QVJingleBaseChannel* QVJinglePeerService::GetSessionStream(uint32_t id, int timeout_ms) {
  auto slot = std::make_shared<PeerServiceCallSlot<PeerServiceHandout>>();
  CallOnSignalling(
      [this, slot, id] {
        PeerServiceHandout out;
        QVJingleMediaSession* media = FindMediaSession(id);
        if (media != nullptr && media->sessions().empty()) {
          BaseSession* session = media->InitiateSession(media->remote_jid(), qvjingle::kNsControl);
          QVJingleStreamHub* hub = media->stream_hub();
          if (session != nullptr && !session->ended() && hub != nullptr) {
            out.channel = hub->GetChannel(QVJingleStreamHub::kKeyControl);
            out.readiness = media->readiness();
            out.peer = PeerText(media);
          }
        }
        if (!slot->Fill(out) && out.channel != nullptr) out.channel->Release();
      },
      m_Options.signallingCallTimeoutMs);
  PeerServiceHandout out;
  slot->Take(&out);
  if (out.channel == nullptr) return nullptr;
  if (!QVJingleMediaSession::WaitReady(out.readiness, out.peer, qvjingle::kReadyInitiator, timeout_ms)) {
    LOG(LS_WARNING) << "GetSessionStream: the control channel was not ready within " << timeout_ms << " ms";
    out.channel->Release();
    return nullptr;
  }
  return out.channel;
}

QVJingleStreamHub* QVJinglePeerService::GetSessionHub(uint32_t id, int timeout_ms) {
  return HandOutHub([this, id] { return FindMediaSession(id); }, timeout_ms, false);
}

QVJingleStreamHub* QVJinglePeerService::GetIncomingSessionHub(int timeout_ms) {
  return HandOutHub(
      [this]() -> QVJingleMediaSession* {
        if (m_pCurrent == nullptr || !m_CurrentReceived) return nullptr;
        m_CurrentTaken = true;
        return m_pCurrent;
      },
      timeout_ms, true);
}

QVJingleStreamHub* QVJinglePeerService::HandOutHub(std::function<QVJingleMediaSession*()> find, int timeout_ms,
                                                   bool end_unready) {
  auto slot = std::make_shared<PeerServiceCallSlot<PeerServiceHandout>>();
  CallOnSignalling(
      [this, slot, find] {
        PeerServiceHandout out;
        QVJingleMediaSession* media = find();
        if (media != nullptr && media->stream_hub() != nullptr) {
          out.hub = media->stream_hub();
          out.hub->AddRef();
          out.readiness = media->readiness();
          out.peer = PeerText(media);
          m_HandedOut[out.hub] = media->GetId();
        }
        if (!slot->Fill(out) && out.hub != nullptr) out.hub->RemoveRef();
      },
      m_Options.signallingCallTimeoutMs);
  PeerServiceHandout out;
  slot->Take(&out);
  if (out.hub == nullptr) return nullptr;
  if (!QVJingleMediaSession::WaitReady(out.readiness, out.peer, qvjingle::kReadyReceiver, timeout_ms)) {
    LOG(LS_WARNING) << "HandOutHub: the channels were not ready within " << timeout_ms << " ms";
    // Nobody will use it: the peer must not keep this side occupied.
    if (end_unready) CloseHubSession(out.hub);
    out.hub->RemoveRef();
    return nullptr;
  }
  return out.hub;
}

void QVJinglePeerService::CloseSession(uint32_t id) {
  auto slot = std::make_shared<PeerServiceCallSlot<QVJingleStreamHub*>>();
  CallOnSignalling(
      [this, slot, id] {
        QVJingleStreamHub* hub = nullptr;
        if (QVJingleMediaSession* media = FindMediaSession(id)) {
          hub = media->stream_hub();
          if (hub != nullptr) hub->AddRef();
          EndMediaSession(media);
        }
        if (!slot->Fill(hub) && hub != nullptr) hub->RemoveRef();
      },
      m_Options.signallingCallTimeoutMs);
  QVJingleStreamHub* hub = nullptr;
  slot->Take(&hub);
  if (hub == nullptr) return;
  // On the signalling thread the channels go only on a later turn of it.
  if (!OnSignallingThread()) hub->WaitUntilEmpty(m_Options.hubEmptyTimeoutMs);
  hub->RemoveRef();
}

uint32_t QVJinglePeerService::CloseHubSession(QVStreamHub* hub) {
  auto slot = std::make_shared<PeerServiceCallSlot<uint32_t>>();
  CallOnSignalling(
      [this, slot, hub] {
        uint32_t ended = 0;
        auto it = m_HandedOut.find(hub);
        if (it != m_HandedOut.end()) {
          QVJingleMediaSession* media = FindMediaSession(it->second);
          m_HandedOut.erase(it);
          if (media != nullptr && media->stream_hub() == hub) {
            ended = media->GetId();
            EndMediaSession(media);
          }
        }
        slot->Fill(ended);
      },
      m_Options.signallingCallTimeoutMs);
  uint32_t ended = 0;
  slot->Take(&ended);
  if (ended != 0 && !OnSignallingThread()) {
    static_cast<QVJingleStreamHub*>(hub)->WaitUntilEmpty(m_Options.hubEmptyTimeoutMs);
  }
  return ended;
}

uint32_t QVJinglePeerService::CurrentSessionId() {
  auto slot = std::make_shared<PeerServiceCallSlot<uint32_t>>();
  CallOnSignalling([this, slot] { slot->Fill(m_pCurrent ? m_pCurrent->GetId() : 0); },
                   m_Options.signallingCallTimeoutMs);
  uint32_t id = 0;
  slot->Take(&id);
  return id;
}

void QVJinglePeerService::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case kMsgSignOn:
      OnSignedOn();
      break;
    case kMsgSignOff:
      OnSignedOff();
      break;
    case kMsgCall:
      static_cast<CallData*>(msg->pdata)->task();
      break;
    case kMsgCheckTaken: {
      const uint32_t id = static_cast<MediaSessionIdData*>(msg->pdata)->id;
      if (m_pCurrent != nullptr && m_pCurrent->GetId() == id && m_CurrentReceived && !m_CurrentTaken) {
        LOG(LS_INFO) << "OnMessage: media session 0x" << std::hex << id << std::dec
                     << " was not taken within " << m_Options.channelsReadyTimeoutMs << " ms; ended";
        EndMediaSession(m_pCurrent);
      }
      break;
    }
    case kMsgIncomingStream: {
      // The reception thread: the one emitter of the signal.
      QVJingleBaseChannel* channel = static_cast<IncomingStreamData*>(msg->pdata)->channel;
      std::lock_guard<std::mutex> emit(m_EmitLock);
      if (m_Listening) {
        SignalIncomingStream.emit(static_cast<QVLiveDomain*>(m_pDomain), channel);
      } else {
        LOG(LS_INFO) << "OnMessage: not listening, an incoming stream is dropped";
      }
      break;
    }
    default:
      break;
  }
}

void QVJinglePeerService::OnMediaSessionCreate(QVJingleMediaSession* media) {
  media->SignalSessionState.connect(sigc::mem_fun(*this, &QVJinglePeerService::OnMediaSessionState));
  media->SignalSessionAdded.connect(sigc::mem_fun(*this, &QVJinglePeerService::OnSessionCreate));
  if (media->video()) {
    m_pLocalRenderer = std::make_unique<NullRenderer>("local");
    m_pRemoteRenderer = std::make_unique<NullRenderer>("remote");
  }
  // A received one becomes current when its initiate is accepted.
}

void QVJinglePeerService::OnMediaSessionDestroy(QVJingleMediaSession* media) {
  for (auto it = m_HandedOut.begin(); it != m_HandedOut.end();) {
    it = it->second == media->GetId() ? m_HandedOut.erase(it) : std::next(it);
  }
  if (media != m_pCurrent) return;
  m_pLocalRenderer.reset();
  m_pRemoteRenderer.reset();
  m_pCurrent = nullptr;
  m_CurrentReceived = false;
  m_CurrentTaken = false;
}

void QVJinglePeerService::OnMediaSessionState(QVJingleMediaSession* media, BaseSession* session,
                                              BaseSession::State state) {
  if (state != BaseSession::STATE_RECEIVEDINITIATE) return;
  if (m_pCurrent != nullptr && m_pCurrent != media) {
    // One media session at a time: a peer that comes while another is served (or
    // while this side is a client) is refused as the occupied manager refuses.
    LOG(LS_INFO) << "OnMediaSessionState: session " << session->id() << " refused, a media session is current";
    session->Reject(qvjingle::kOtherClientOccupied);
    return;
  }
  const bool first = m_pCurrent == nullptr;
  m_pCurrent = media;
  if (first) {
    m_CurrentReceived = true;
    m_CurrentTaken = false;
  }
  AcceptIncomingSession(media, session);
  if (first) {
    talk_base::Thread* signalling;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      signalling = m_pSignalling;
    }
    // A hub nobody takes (a refused log-in, a peer that never authenticates) must
    // not keep the service occupied.
    if (signalling != nullptr) {
      signalling->PostDelayed(m_Options.channelsReadyTimeoutMs, this, kMsgCheckTaken,
                              new MediaSessionIdData(media->GetId()));
    }
  }
}

void QVJinglePeerService::AcceptIncomingSession(QVJingleMediaSession* media, BaseSession* session) {
  media->AcceptSession(session);
  m_pMediaSessions->EnableMediaSession(media);
}

void QVJinglePeerService::OnSessionCreate(QVJingleMediaSession* media, BaseSession* session) {
  // Only a received data-channel session hands its control channel over.
  if (session->initiator() || session->content_type() != qvjingle::kNsControl) return;
  QVJingleStreamHub* hub = media->stream_hub();
  if (hub == nullptr) return;
  QVJingleBaseChannel* channel = hub->GetChannel(QVJingleStreamHub::kKeyControl);
  if (channel == nullptr) return;
  if (auto* data = dynamic_cast<qvjingle::QVJingleDataChannel*>(channel)) {
    data->SignalReadEvent.connect(sigc::mem_fun(*this, &QVJinglePeerService::OnControlChannelReadEvent));
  }
  channel->Release();
}

void QVJinglePeerService::OnControlChannelReadEvent(qvjingle::QVJingleDataChannel* channel) {
  // Pull mode from now on: no more read events, the receiver reads what came.
  channel->SetReadBlocking(true);
  m_Reception.Post(this, kMsgIncomingStream, new IncomingStreamData(channel));
}
