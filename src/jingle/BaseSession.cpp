/*
 * Keeps a session's state, its two descriptions and its ICE transport, and confines work on the
 * transport to the worker thread. Calls from elsewhere wrap that work in OnWorker and wait for it,
 * while the channel methods must already be on the worker. Setting a description registers its
 * contents with the transport; gathering and the exchange of transport infos build on that.
 * Entering an ended state closes the transport, but the object itself lives until the destructor.
 */
#include "jingle/BaseSession.h"

#include "base/Logging.h"
#include "jingle/IceTransport.h"

namespace qvjingle {

BaseSession::BaseSession(talk_base::Thread* signaling_thread, JingleWorkerThread* worker_thread,
                         const QVJingleDomainOptions& options, const std::string& sid,
                         const std::string& content_type, bool initiator)
    : signaling_thread_(signaling_thread),
      worker_thread_(worker_thread),
      options_(options),
      sid_(sid),
      content_type_(content_type),
      initiator_(initiator) {
  OnWorker([this] { transport_ = std::make_unique<IceTransport>(worker_thread_, options_, initiator_); });
}

BaseSession::~BaseSession() {
  OnWorker([this] { transport_.reset(); });
}

// Callers pass lambdas that capture their locals by reference and read the results afterwards, so
// the task must have finished when this returns.
void BaseSession::OnWorker(const std::function<void()>& task) {
  if (worker_thread_->IsWorker()) {
    task();
    return;
  }
  if (worker_tasks_.Invoke(worker_thread_, task)) return;
  // The worker has stopped: nobody else runs libnice for this session now.
  LOG(LS_WARNING) << "OnWorker: the worker thread is not running (session " << sid_ << ")";
  task();
}

bool BaseSession::ended() const {
  switch (state_) {
    case STATE_SENTREJECT:
    case STATE_RECEIVEDREJECT:
    case STATE_SENTTERMINATE:
    case STATE_RECEIVEDTERMINATE:
    case STATE_DEINIT:
      return true;
    default:
      return false;
  }
}

void BaseSession::SetState(State state) {
  if (state == state_) return;
  state_ = state;
  // ended() reads state_, so the new state is stored first. Listeners of SignalState then find the
  // transport already closed.
  if (ended()) EndTransport();
  SignalState(this, state);
}

void BaseSession::SetError(Error error) {
  if (error == error_) return;
  error_ = error;
  SignalError(this, error);
}

bool BaseSession::AddContents(const SessionDescription* description) {
  bool ok = true;
  OnWorker([&] {
    if (!transport_) {
      ok = false;
      return;
    }
    for (const ContentInfo& content : description->contents()) {
      const ContentTransport transport =
          content.description ? content.description->GetTransport() : ContentTransport::None();
      // A content that fails does not stop the rest: with three contents and the second refused,
      // the third is still added and the answer is false.
      if (!transport_->AddContent(content.name, transport)) ok = false;
    }
  });
  return ok;
}

bool BaseSession::SetLocalDescription(SessionDescription* description) {
  // Takes ownership and destroys the previous description, so pointers into that one become
  // invalid. Null clears it and counts as success; contents already added to the transport stay
  // there.
  local_description_.reset(description);
  return description ? AddContents(description) : true;
}

bool BaseSession::SetRemoteDescription(SessionDescription* description) {
  remote_description_.reset(description);
  return description ? AddContents(description) : true;
}

void BaseSession::GatherTransport(std::function<void(bool)> done) {
  auto report = [this, done = std::move(done)](bool ok) {
    // The transport may report on another thread, so |done| is posted to the signalling thread,
    // also when there is no transport and the answer is false.
    signaling_tasks_.Post(signaling_thread_, [done, ok] { done(ok); });
  };
  OnWorker([&] {
    if (!transport_) {
      report(false);
      return;
    }
    transport_->Gather(report);
  });
}

std::vector<TransportInfo> BaseSession::GetLocalTransportInfos() {
  std::vector<TransportInfo> infos;
  OnWorker([&] {
    if (!transport_ || !local_description_) return;
    for (const ContentInfo& content : local_description_->contents()) {
      TransportInfo info;
      // Contents without local info are left out, so the result can be shorter than the
      // description; match entries by content, not by position.
      if (transport_->GetLocalInfo(content.name, &info)) infos.push_back(std::move(info));
    }
  });
  return infos;
}

bool BaseSession::SetRemoteTransportInfos(const std::vector<TransportInfo>& infos) {
  bool ok = true;
  OnWorker([&] {
    for (const TransportInfo& info : infos) {
      // Later infos are still applied after a failure. An empty list gives true, even without a
      // transport.
      if (!transport_ || !transport_->SetRemoteInfo(info)) ok = false;
    }
  });
  return ok;
}

void BaseSession::EndTransport() {
  OnWorker([this] {
    if (transport_) transport_->Close();
  });
}

TransportChannel* BaseSession::CreateChannel(const std::string& content_name,
                                             const std::string& channel_name) {
  QV_DCHECK_RUN_ON_WORKER(worker_thread_);
  TransportChannel* channel = transport_ ? transport_->GetChannel(content_name, channel_name) : nullptr;
  // Counts uses per pair of names; a new entry starts at 0. GetChannel looks up the same channel
  // without counting.
  if (channel) ++channel_uses_[{content_name, channel_name}];
  return channel;
}

TransportChannel* BaseSession::GetChannel(const std::string& content_name,
                                          const std::string& channel_name) {
  QV_DCHECK_RUN_ON_WORKER(worker_thread_);
  return transport_ ? transport_->GetChannel(content_name, channel_name) : nullptr;
}

void BaseSession::DestroyChannel(const std::string& content_name, const std::string& channel_name) {
  QV_DCHECK_RUN_ON_WORKER(worker_thread_);
  auto it = channel_uses_.find({content_name, channel_name});
  // Two creations need two calls: the count goes 2, 1, then 0, and the entry is erased. Only this
  // record changes, not the transport's channel, and unknown names are ignored.
  if (it != channel_uses_.end() && --it->second <= 0) channel_uses_.erase(it);
}

}  // namespace qvjingle
