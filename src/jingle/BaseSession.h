// A Jingle session, as the channels and the media session see it (libjingle's
// "session"): its states with their signal, its local and remote descriptions, its
// signalling and worker threads, and the transport channels of its contents by
// (content name, channel name). The signalling layer derives from it and carries the
// session's messages (initiate, accept, reject, terminate) to the peer.
//
// Transport: each content of a description that goes on the wire gets its ICE
// stream when the first description naming it is set (the initiator's offer, the
// receiver's received offer), so channels can be made before the accept; the
// implementation calls GatherTransport and sends the offer or answer with
// GetLocalTransportInfos once gathering is done, and applies the peer's with
// SetRemoteTransportInfos. Ending the session (a terminate or reject state) closes
// every transport channel.
//
// Threading: the protocol calls, the state and descriptions, and the signals run on
// the signalling thread. CreateChannel, GetChannel and DestroyChannel run on the
// worker thread, where the transport channels live. Destroy the session on the
// signalling thread with the worker running (its transport is released there).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Sigslot.h"
#include "base/Thread.h"
#include "jingle/JingleWorkerThread.h"
#include "jingle/QVJingleDomainOptions.h"
#include "jingle/SessionDescription.h"
#include "jingle/TaskHandler.h"
#include "jingle/TransportInfo.h"

namespace qvjingle {

class IceTransport;
class TransportChannel;

class BaseSession : public sigslot::has_slots<> {
 public:
  // libjingle's session states (values as the library numbers them).
  enum State {
    STATE_INIT = 0,
    STATE_SENTINITIATE = 1,
    STATE_RECEIVEDINITIATE = 2,
    STATE_SENTACCEPT = 3,
    STATE_RECEIVEDACCEPT = 4,
    STATE_SENTREJECT = 7,
    STATE_RECEIVEDREJECT = 8,
    STATE_SENTTERMINATE = 10,
    STATE_RECEIVEDTERMINATE = 11,
    STATE_DEINIT = 13,
  };
  enum Error {
    ERROR_NONE = 0,
    ERROR_TIME = 1,
    ERROR_RESPONSE = 2,
    ERROR_NETWORK = 3,
    ERROR_CONTENT = 4,
    ERROR_TRANSPORT = 5,
  };

  // The worker must run. |initiator|: this side sends the initiate (and controls
  // ICE).
  BaseSession(talk_base::Thread* signaling_thread, JingleWorkerThread* worker_thread,
              const QVJingleDomainOptions& options, const std::string& sid,
              const std::string& content_type, bool initiator);
  virtual ~BaseSession();
  BaseSession(const BaseSession&) = delete;
  BaseSession& operator=(const BaseSession&) = delete;

  talk_base::Thread* signaling_thread() const { return signaling_thread_; }
  JingleWorkerThread* worker_thread() const { return worker_thread_; }
  const QVJingleDomainOptions& options() const { return options_; }
  const std::string& id() const { return sid_; }
  const std::string& content_type() const { return content_type_; }
  bool initiator() const { return initiator_; }
  const std::string& local_name() const { return local_name_; }
  void set_local_name(const std::string& name) { local_name_ = name; }
  const std::string& remote_name() const { return remote_name_; }
  void set_remote_name(const std::string& name) { remote_name_ = name; }

  State state() const { return state_; }
  Error error() const { return error_; }
  // Ended: a reject or terminate was sent or received.
  bool ended() const;
  const SessionDescription* local_description() const { return local_description_.get(); }
  const SessionDescription* remote_description() const { return remote_description_.get(); }

  // (session, new state)
  sigslot::signal2<BaseSession*, State> SignalState;
  sigslot::signal2<BaseSession*, Error> SignalError;
  // (session, the peer's terminate reason text)
  sigslot::signal2<BaseSession*, const std::string&> SignalReceivedTerminateReason;

  // Worker thread. The transport channel of (content, channel name), counted as
  // used; null when the content does not go on the wire or has no such component.
  // The channel lives as long as the session.
  TransportChannel* CreateChannel(const std::string& content_name, const std::string& channel_name);
  TransportChannel* GetChannel(const std::string& content_name, const std::string& channel_name);
  // Ends one use of CreateChannel.
  void DestroyChannel(const std::string& content_name, const std::string& channel_name);

  // Signalling thread: the protocol. Each takes its description and answers false
  // when the session is not in a state for it.
  virtual bool Initiate(const std::string& to, SessionDescription* offer) = 0;
  virtual bool Accept(SessionDescription* answer) = 0;
  virtual bool Reject(const std::string& reason) = 0;
  virtual bool Terminate(const std::string& reason) = 0;

 protected:
  // For implementations, on the signalling thread.
  void SetState(State state);
  void SetError(Error error);
  // Take the description and add its contents that go on the wire to the transport
  // (false: one could not be made, logged).
  bool SetLocalDescription(SessionDescription* description);
  bool SetRemoteDescription(SessionDescription* description);
  // Gathers every content added so far; |done| runs later on the signalling thread
  // (never inside this call), true when all gathered. Not run when the session is
  // destroyed first.
  void GatherTransport(std::function<void(bool)> done);
  std::vector<TransportInfo> GetLocalTransportInfos();
  // False (logged) when one info is refused; the others are applied.
  bool SetRemoteTransportInfos(const std::vector<TransportInfo>& infos);
  // Closes every transport channel (PseudoTCP readers get close 8).
  void EndTransport();

 private:
  bool AddContents(const SessionDescription* description);
  // Runs |task| on the worker; inline when the worker is gone.
  void OnWorker(const std::function<void()>& task);

  talk_base::Thread* const signaling_thread_;
  JingleWorkerThread* const worker_thread_;
  const QVJingleDomainOptions options_;
  const std::string sid_;
  const std::string content_type_;
  const bool initiator_;
  std::string local_name_;
  std::string remote_name_;
  State state_ = STATE_INIT;
  Error error_ = ERROR_NONE;
  std::unique_ptr<SessionDescription> local_description_;
  std::unique_ptr<SessionDescription> remote_description_;
  // Made, used and destroyed on the worker.
  std::unique_ptr<IceTransport> transport_;
  std::map<std::pair<std::string, std::string>, int> channel_uses_;  // worker
  TaskHandler worker_tasks_;
  TaskHandler signaling_tasks_;
};

}  // namespace qvjingle
