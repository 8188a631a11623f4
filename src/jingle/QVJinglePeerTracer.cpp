#include "jingle/QVJinglePeerTracer.h"

#include <gloox/clientbase.h>

#include "base/Event.h"
#include "base/Logging.h"
#include "base/MessageData.h"
#include "base/Thread.h"
#include "domain/BelongingsRecord.h"
#include "jingle/PresencePushTask.h"
#include "jingle/Status.h"
#include "jingle/XmppSession.h"

namespace {

// m_CommWay of a receiver reached through the Jingle domain.
constexpr int32_t kJingleCommWay = 2;

// Releases Stop's caller however the message ends: taken, or cleared with the
// signalling thread's queue.
struct StopRequest : talk_base::MessageData {
  explicit StopRequest(std::shared_ptr<talk_base::Event> e) : taken(std::move(e)) {}
  ~StopRequest() override { taken->Set(); }
  std::shared_ptr<talk_base::Event> taken;
};

}  // namespace

QVJinglePeerTracer::QVJinglePeerTracer(QVLiveDomain* domain, unsigned intervalMs)
    : QVPeerTracer(domain, intervalMs) {}

QVJinglePeerTracer::~QVJinglePeerTracer() = default;

bool QVJinglePeerTracer::Init() { return false; }

bool QVJinglePeerTracer::Start() {
  wanted_ = true;
  std::lock_guard<std::mutex> lock(lock_);
  if (thread_ != nullptr) thread_->Post(this, kJingleTracerMsgStart);
  return true;
}

void QVJinglePeerTracer::Stop() {
  wanted_ = false;
  auto taken = std::make_shared<talk_base::Event>(true, false);
  {
    // Posted under the lock: Detach, which clears the thread, runs on that
    // thread before it ends, so the thread is there to take the message.
    std::lock_guard<std::mutex> lock(lock_);
    if (thread_ == nullptr) {
      running_ = false;
      return;
    }
    if (thread_->IsOwnThread()) {
      running_ = false;
      return;
    }
    thread_->Post(this, kJingleTracerMsgStop, new StopRequest(taken));
  }
  if (!taken->Wait(kStopWaitMs)) {
    LOG(LS_WARNING) << "Stop: the signalling thread did not take the stop within " << kStopWaitMs
                    << " ms";
  }
}

void QVJinglePeerTracer::SetInterval(unsigned ms) { m_Interval = ms; }

bool QVJinglePeerTracer::Attach(talk_base::Thread* thread, gloox::ClientBase* client,
                                const std::string& ownJid) {
  std::lock_guard<std::mutex> lock(lock_);
  thread_ = thread;
  client_ = client;
  own_jid_ = ownJid;
  running_ = false;
  signalling_.Detach();
  return true;
}

void QVJinglePeerTracer::Detach() {
  QV_DCHECK_RUN_ON(&signalling_);
  running_ = false;
  // Leaves the client's handlers while the client still lives.
  receiver_.reset();
  own_full_jid_.clear();
  std::lock_guard<std::mutex> lock(lock_);
  if (thread_ != nullptr) thread_->Clear(this);
  thread_ = nullptr;
  client_ = nullptr;
}

void QVJinglePeerTracer::StartPresenceListener() {
  QV_DCHECK_RUN_ON(&signalling_);
  gloox::ClientBase* client;
  {
    std::lock_guard<std::mutex> lock(lock_);
    client = client_;
  }
  if (client == nullptr) return;
  if (receiver_ == nullptr) {
    // One receiver per session: a restart only lets its reports through again.
    receiver_ = std::make_unique<qvjingle::PresencePushTask>(client);
    receiver_->SignalPresence.connect(sigc::mem_fun(*this, &QVJinglePeerTracer::OnStatusUpdate));
    receiver_->Start();
  }
  // Known once the resource is bound (the server may have changed it).
  own_full_jid_ = client->jid().full();
  running_ = wanted_.load();
}

void QVJinglePeerTracer::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case kJingleTracerMsgStart:
      StartPresenceListener();
      break;
    case kJingleTracerMsgStop:
      running_ = false;  // the request's data releases the caller
      break;
    default:
      break;
  }
}

bool QVJinglePeerTracer::IsOwnPeer(const std::string& ownJid, const std::string& peerJid) {
  const std::string prefix =
      ownJid.substr(0, ownJid.find('/')) + "/" + qvjingle::kJingleResource;
  return peerJid.compare(0, prefix.size(), prefix) == 0;
}

void QVJinglePeerTracer::OnStatusUpdate(const qvjingle::Status& status) {
  QV_DCHECK_RUN_ON(&signalling_);
  if (!running_.load()) return;
  const std::string peer = status.jid.full();
  std::string ownJid;
  {
    std::lock_guard<std::mutex> lock(lock_);
    ownJid = own_jid_;
  }
  // The server reflects this client's own presence back to it.
  if (!IsOwnPeer(ownJid, peer) || peer == own_full_jid_) return;
  BelongingsRecord record;
  record.m_bValid = status.available;
  record.m_DiscoveringState = status.available ? 1 : 0;
  record.m_SupportedFeatures = static_cast<uint32_t>(status.feature);
  record.m_Name = status.version;
  record.jid = peer;
  record.m_CommWay = kJingleCommWay;
  record.DomainHandle = m_Domain;
  SignalStatusReport.emit(m_Domain, kQVTracerFound, record);
}
