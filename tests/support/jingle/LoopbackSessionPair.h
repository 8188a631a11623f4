// Two sessions in one process that carry their session messages to each other
// directly (no XMPP): the initiator's offer and the receiver's answer travel with
// their ICE credentials and gathered candidates, so the two ICE transports connect
// for real over 127.0.0.1. States 1 to 4, reject and terminate as the signalling
// layer would give them.
//
// The pair owns one signalling thread and one worker thread (shared by both
// sessions). Helpers run the protocol on the signalling thread and wait, each with a
// bound.
//
// Threading: the helpers are called from the test's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "jingle/BaseSession.h"
#include "jingle/JingleWorkerThread.h"
#include "jingle/QVJingleDomainOptions.h"
#include "jingle/TaskHandler.h"

namespace qvtest {

class LoopbackSession : public qvjingle::BaseSession {
 public:
  LoopbackSession(talk_base::Thread* signaling, qvjingle::JingleWorkerThread* worker,
                  const QVJingleDomainOptions& options, const std::string& sid, bool initiator);
  ~LoopbackSession() override;

  void set_peer(LoopbackSession* peer) { peer_ = peer; }

  bool Initiate(const std::string& to, qvjingle::SessionDescription* offer) override;
  bool Accept(qvjingle::SessionDescription* answer) override;
  bool Reject(const std::string& reason) override;
  bool Terminate(const std::string& reason) override;


 private:
  void ReceiveInitiate(qvjingle::SessionDescription* offer, std::vector<qvjingle::TransportInfo> infos);
  void ReceiveAccept(qvjingle::SessionDescription* answer, std::vector<qvjingle::TransportInfo> infos);
  void ReceiveEnd(bool reject, const std::string& reason);
  void PostToPeer(std::function<void(LoopbackSession*)> task);
  // Takes |description| as local, gathers, then enters |sent| and hands a copy with
  // the candidates to the peer's |receive|.
  void SendDescription(qvjingle::SessionDescription* description, State sent,
                       void (LoopbackSession::*receive)(qvjingle::SessionDescription*,
                                                        std::vector<qvjingle::TransportInfo>));

  LoopbackSession* peer_ = nullptr;
  qvjingle::TaskHandler tasks_;
};

class LoopbackSessionPair {
 public:
  explicit LoopbackSessionPair(const QVJingleDomainOptions& options);
  // Destroys both sessions on the signalling thread, then stops the threads.
  ~LoopbackSessionPair();

  LoopbackSession* initiator() const { return initiator_.get(); }
  LoopbackSession* receiver() const { return receiver_.get(); }
  talk_base::Thread* signaling_thread() const { return signaling_.get(); }
  qvjingle::JingleWorkerThread* worker() const { return worker_.get(); }
  const QVJingleDomainOptions& options() const { return options_; }

  // Runs |task| on the signalling thread and waits for it.
  void OnSignaling(const std::function<void()>& task);

  // The initiator sends |offer|; true once the receiver reached state 2 within
  // |timeout_ms|.
  bool Initiate(qvjingle::SessionDescription* offer, int timeout_ms);
  // The receiver accepts with |answer|; true once the initiator reached state 4.
  bool Accept(qvjingle::SessionDescription* answer, int timeout_ms);
  void Terminate(qvjingle::BaseSession* session, const std::string& reason);

  // Whether |session| has reached |state| (now or before) within |timeout_ms|.
  bool WaitForState(qvjingle::BaseSession* session, qvjingle::BaseSession::State state,
                    int timeout_ms);
  std::vector<qvjingle::BaseSession::State> States(qvjingle::BaseSession* session);
  std::string TerminateReason(qvjingle::BaseSession* session);

 private:
  class Recorder : public sigslot::has_slots<> {
   public:
    explicit Recorder(LoopbackSessionPair* pair) : pair_(pair) {}
    void OnState(qvjingle::BaseSession* session, qvjingle::BaseSession::State state);
    void OnReason(qvjingle::BaseSession* session, const std::string& reason);

   private:
    LoopbackSessionPair* pair_;
  };

  const QVJingleDomainOptions options_;
  std::unique_ptr<talk_base::Thread> signaling_;
  std::unique_ptr<qvjingle::JingleWorkerThread> worker_;
  std::unique_ptr<LoopbackSession> initiator_;
  std::unique_ptr<LoopbackSession> receiver_;
  Recorder recorder_{this};
  qvjingle::TaskHandler tasks_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<qvjingle::BaseSession*, std::vector<qvjingle::BaseSession::State>> states_;
  std::map<qvjingle::BaseSession*, std::string> reasons_;
};

}  // namespace qvtest
