/*
 * Runs a complete offer and answer exchange between two sessions by posting closures from one to
 * the other on their common signalling thread. A description is set locally, candidates are
 * gathered, and a copy of both goes to the peer's receive method, whose state check decides
 * whether it is taken or deleted. The pair's recorder stores state changes and terminate reasons
 * under a mutex, and the test thread waits on that history. Sessions are created, linked and
 * destroyed on the signalling thread.
 */
#include "support/jingle/LoopbackSessionPair.h"

#include <algorithm>
#include <chrono>

#include "base/Logging.h"

namespace qvtest {

using qvjingle::BaseSession;
using qvjingle::SessionDescription;
using qvjingle::TransportInfo;

LoopbackSession::LoopbackSession(talk_base::Thread* signaling, qvjingle::JingleWorkerThread* worker,
                                 const QVJingleDomainOptions& options, const std::string& sid,
                                 bool initiator)
    : BaseSession(signaling, worker, options, sid, "test-session", initiator) {}

LoopbackSession::~LoopbackSession() = default;

void LoopbackSession::PostToPeer(std::function<void(LoopbackSession*)> task) {
  LoopbackSession* peer = peer_;
  if (!peer) return;
  // The peer's own handler: purged if the peer goes first.
  peer->tasks_.Post(signaling_thread(), [peer, task] { task(peer); });
}

// Takes ownership of the offer in either case: it is deleted on refusal. True means only that
// sending has begun, since the offer leaves later, from the gathering callback.
bool LoopbackSession::Initiate(const std::string& to, SessionDescription* offer) {
  if (state() != STATE_INIT || !initiator()) {
    delete offer;
    return false;
  }
  set_remote_name(to);
  SendDescription(offer, STATE_SENTINITIATE, &LoopbackSession::ReceiveInitiate);
  return true;
}

void LoopbackSession::SendDescription(SessionDescription* description, State sent,
                                      void (LoopbackSession::*receive)(SessionDescription*,
                                                                       std::vector<TransportInfo>)) {
  SetLocalDescription(description);
  // The description leaves only with every candidate gathered.
  GatherTransport([this, sent, receive](bool ok) {
    // Nothing is posted on failure, so the peer keeps its state and a test waiting on the peer
    // runs into its timeout.
    if (!ok) {
      SetError(ERROR_TRANSPORT);
      return;
    }
    auto infos = GetLocalTransportInfos();
    // The receiving method keeps or deletes the pointer it gets, so it must not be the object this
    // session still holds as its local description.
    SessionDescription* copy = local_description()->Copy();
    // Entered before the peer hears anything: ReceiveAccept deletes an answer that does not find
    // the initiator in STATE_SENTINITIATE.
    SetState(sent);
    PostToPeer([copy, infos, receive](LoopbackSession* peer) { (peer->*receive)(copy, infos); });
  });
}

void LoopbackSession::ReceiveInitiate(SessionDescription* offer, std::vector<TransportInfo> infos) {
  if (state() != STATE_INIT) {
    delete offer;
    return;
  }
  SetRemoteDescription(offer);
  // Gathered at once, so the answer can leave as soon as it is given.
  GatherTransport([this, infos](bool ok) {
    if (!ok) {
      SetError(ERROR_TRANSPORT);
      return;
    }
    SetRemoteTransportInfos(infos);
    // Set last, because Accept and Reject refuse in any other state and the pair's Initiate takes
    // this state as its sign that the receiver is ready.
    SetState(STATE_RECEIVEDINITIATE);
  });
}

bool LoopbackSession::Accept(SessionDescription* answer) {
  if (state() != STATE_RECEIVEDINITIATE) {
    delete answer;
    return false;
  }
  SendDescription(answer, STATE_SENTACCEPT, &LoopbackSession::ReceiveAccept);
  return true;
}

void LoopbackSession::ReceiveAccept(SessionDescription* answer, std::vector<TransportInfo> infos) {
  if (state() != STATE_SENTINITIATE) {
    delete answer;
    return;
  }
  SetRemoteDescription(answer);
  SetRemoteTransportInfos(infos);
  SetState(STATE_RECEIVEDACCEPT);
}

bool LoopbackSession::Reject(const std::string& reason) {
  if (state() != STATE_RECEIVEDINITIATE) return false;
  SetState(STATE_SENTREJECT);
  PostToPeer([reason](LoopbackSession* peer) { peer->ReceiveEnd(true, reason); });
  return true;
}

bool LoopbackSession::Terminate(const std::string& reason) {
  if (ended()) return false;
  SetState(STATE_SENTTERMINATE);
  PostToPeer([reason](LoopbackSession* peer) { peer->ReceiveEnd(false, reason); });
  return true;
}

void LoopbackSession::ReceiveEnd(bool reject, const std::string& reason) {
  // The first end wins: one that arrives after this session has ended changes neither state nor
  // reason.
  if (ended()) return;
  // Signalled before the state, so a test that has waited for STATE_RECEIVEDTERMINATE can read the
  // reason at once. A reject passes no reason on.
  if (!reject) SignalReceivedTerminateReason(this, reason);
  SetState(reject ? STATE_RECEIVEDREJECT : STATE_RECEIVEDTERMINATE);
}

LoopbackSessionPair::LoopbackSessionPair(const QVJingleDomainOptions& options)
    : options_(options),
      signaling_(std::make_unique<talk_base::Thread>()),
      worker_(std::make_unique<qvjingle::JingleWorkerThread>()) {
  signaling_->SetName("JingleSignaling", nullptr);
  signaling_->Start();
  worker_->Start();
  OnSignaling([this] {
    initiator_ = std::make_unique<LoopbackSession>(signaling_.get(), worker_.get(), options_, "sid-1", true);
    receiver_ = std::make_unique<LoopbackSession>(signaling_.get(), worker_.get(), options_, "sid-1", false);
    // Linked only when both exist, and still inside this one task, so no session message can run
    // in between.
    initiator_->set_peer(receiver_.get());
    receiver_->set_peer(initiator_.get());
    for (LoopbackSession* s : {initiator_.get(), receiver_.get()}) {
      s->SignalState.connect(sigc::mem_fun(recorder_, &Recorder::OnState));
      s->SignalReceivedTerminateReason.connect(sigc::mem_fun(recorder_, &Recorder::OnReason));
    }
  });
}

LoopbackSessionPair::~LoopbackSessionPair() {
  OnSignaling([this] {
    // Both links are cut before either session goes, so neither can post to a destroyed peer. The
    // threads stop only afterwards, since this task needs the signalling thread running.
    initiator_->set_peer(nullptr);
    receiver_->set_peer(nullptr);
    initiator_.reset();
    receiver_.reset();
  });
  signaling_->Stop();
  worker_->Stop();
}

void LoopbackSessionPair::OnSignaling(const std::function<void()>& task) {
  // Returns only when the task is done, which is why callers may capture their locals by
  // reference.
  tasks_.Invoke(signaling_.get(), task);
}

void LoopbackSessionPair::Recorder::OnState(BaseSession* session, BaseSession::State state) {
  std::lock_guard<std::mutex> lock(pair_->mutex_);
  pair_->states_[session].push_back(state);
  pair_->changed_.notify_all();
}

void LoopbackSessionPair::Recorder::OnReason(BaseSession* session, const std::string& reason) {
  std::lock_guard<std::mutex> lock(pair_->mutex_);
  pair_->reasons_[session] = reason;
}

bool LoopbackSessionPair::WaitForState(BaseSession* session, BaseSession::State state, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // Searches the whole history, not just the latest state: after STATE_SENTINITIATE and then
    // STATE_RECEIVEDACCEPT, a wait for the former still succeeds at once.
    const auto& seen = states_[session];
    return std::find(seen.begin(), seen.end(), state) != seen.end();
  });
}

std::vector<BaseSession::State> LoopbackSessionPair::States(BaseSession* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_[session];
}

std::string LoopbackSessionPair::TerminateReason(BaseSession* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  return reasons_[session];
}

bool LoopbackSessionPair::Initiate(SessionDescription* offer, int timeout_ms) {
  bool ok = false;
  OnSignaling([&] { ok = initiator_->Initiate("receiver@loopback/test", offer); });
  // Waits on the test's thread, outside the task, because the signalling thread must stay free to
  // run the posted messages that lead to this state.
  return ok && WaitForState(receiver_.get(), BaseSession::STATE_RECEIVEDINITIATE, timeout_ms);
}

bool LoopbackSessionPair::Accept(SessionDescription* answer, int timeout_ms) {
  bool ok = false;
  OnSignaling([&] { ok = receiver_->Accept(answer); });
  return ok && WaitForState(initiator_.get(), BaseSession::STATE_RECEIVEDACCEPT, timeout_ms);
}

void LoopbackSessionPair::Terminate(BaseSession* session, const std::string& reason) {
  OnSignaling([&] { session->Terminate(reason); });
}

}  // namespace qvtest
