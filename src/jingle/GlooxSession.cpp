/*
 * Drives the signalling of one Jingle session over a gloox session. Initiate and Accept set the
 * local description, gather transport candidates and only then send; ReceiveInitiate gathers
 * before it announces the offer. The flag sending_, the generation counter and the deadline
 * message together describe the one gather in flight. Local endings and failures converge in
 * EndLocally, which cancels that gather, sends the terminate and sets the final state, while
 * ReceiveTerminate cancels it without replying.
 */
#include "jingle/GlooxSession.h"

#include "base/Logging.h"
#include "jingle/GlooxSessionManager.h"
#include "jingle/JingleWireContents.h"

namespace qvjingle {
namespace {

constexpr uint32_t kMsgGatherDeadline = 1;
using Reason = gloox::Jingle::Session::Reason;

}  // namespace

GlooxSession::GlooxSession(GlooxSessionManager* manager, const std::string& sid,
                           const std::string& content_type, bool initiator, gloox::Jingle::Session* wire)
    : BaseSession(manager->signaling_thread(), manager->worker_thread(), manager->options(), sid, content_type,
                  initiator),
      manager_(manager),
      wire_(wire) {}

// A deadline message still queued would otherwise be delivered to a destroyed handler.
GlooxSession::~GlooxSession() { signaling_thread()->Clear(this); }

bool GlooxSession::waiting() const {
  // STATE_INIT counts too: an incoming session stays there while its first gather runs.
  return !initiator() && (state() == STATE_INIT || state() == STATE_RECEIVEDINITIATE);
}

bool GlooxSession::Initiate(const std::string& to, SessionDescription* offer) {
  // The offer belongs to this method from the call on, so a refusal deletes it. A session that
  // already has a wire session cannot be initiated again.
  if (!initiator() || state() != STATE_INIT || sending_ || wire_) {
    delete offer;
    return false;
  }
  wire_ = manager_->CreateWireSession(to, id());
  if (!wire_) {
    LOG(LS_WARNING) << "Initiate: no session to \"" << to << "\"";
    delete offer;
    return false;
  }
  set_remote_name(to);
  SendDescription(offer, gloox::Jingle::SessionInitiate, STATE_SENTINITIATE);
  return true;
}

bool GlooxSession::Accept(SessionDescription* answer) {
  // Refused until ReceiveInitiate has finished gathering, and again while an earlier answer is
  // waiting to be sent.
  if (state() != STATE_RECEIVEDINITIATE || sending_) {
    delete answer;
    return false;
  }
  SendDescription(answer, gloox::Jingle::SessionAccept, STATE_SENTACCEPT);
  return true;
}

bool GlooxSession::Reject(const std::string& reason) {
  // Possible until the accept has gone out, even while the answer is still gathering; after that
  // only Terminate ends the session locally.
  if (initiator() || ended() || state() == STATE_SENTACCEPT) return false;
  EndLocally(STATE_SENTREJECT, Reason::Decline, reason);
  return true;
}

bool GlooxSession::Terminate(const std::string& reason) {
  if (ended()) return false;
  // A recognised reason name is sent as the Jingle condition itself; other text travels as the
  // text of a general error, so the peer receives it either way.
  if (IsReasonName(reason)) {
    EndLocally(STATE_SENTTERMINATE, ReasonFromName(reason), std::string());
  } else {
    EndLocally(STATE_SENTTERMINATE, Reason::GeneralError, reason);
  }
  return true;
}

void GlooxSession::EndLocally(State state, Reason::Reasons reason, const std::string& text) {
  // Cancelled before anything is sent: the new generation makes a late gather callback drop out,
  // and clearing the message stops the deadline from failing a session that has already ended.
  sending_ = false;
  ++gather_generation_;
  signaling_thread()->Clear(this, kMsgGatherDeadline);
  SendTerminate(reason, text);
  SetState(state);
}

void GlooxSession::SendTerminate(Reason::Reasons reason, const std::string& text) {
  // gloox sends only from a pending or active session; an initiate that never
  // left has nobody to tell.
  if (!wire_ || wire_->state() == gloox::Jingle::Session::Ended) return;
  auto* element = new Reason(reason, std::string(), text);
  // The element passes to gloox only when the call succeeds; otherwise it is still ours to delete.
  if (!wire_->sessionTerminate(element)) delete element;
}

void GlooxSession::SendDescription(SessionDescription* description, gloox::Jingle::Action action, State sent) {
  if (!SetLocalDescription(description)) {
    FailTransport();
    return;
  }
  SendWhenGathered(action, sent);
}

void GlooxSession::FailTransport() {
  SetError(ERROR_TRANSPORT);
  EndLocally(STATE_SENTTERMINATE, Reason::FailedTransport, std::string());
}

void GlooxSession::SendWhenGathered(gloox::Jingle::Action action, State sent) {
  sending_ = true;
  // Ties the callback to this gather. If gather 1 is cancelled the counter moves to 2, and a late
  // callback carrying 1 is ignored. Flag, counter and timer are set before GatherTransport, so
  // they are in place even if the callback runs at once.
  const unsigned generation = ++gather_generation_;
  signaling_thread()->PostDelayed(options().sessionGatherTimeoutMs, this, kMsgGatherDeadline);
  GatherTransport([this, generation, action, sent](bool ok) { OnGathered(generation, ok, action, sent); });
}

void GlooxSession::OnGathered(unsigned generation, bool ok, gloox::Jingle::Action action, State sent) {
  if (generation != gather_generation_ || !sending_) return;
  sending_ = false;
  signaling_thread()->Clear(this, kMsgGatherDeadline);
  if (!ok) {
    LOG(LS_WARNING) << "Session " << id() << ": gathering failed";
    FailTransport();
    return;
  }
  std::vector<std::string> skipped;
  gloox::Jingle::PluginList contents = WriteWireContents(*local_description(), GetLocalTransportInfos(), &skipped);
  for (const std::string& line : skipped) LOG(LS_INFO) << "Session " << id() << ": not sent: " << line;
  bool sent_ok = false;
  // With no content that can be written nothing is sent, and sent_ok stays false as if gloox had
  // refused the message.
  if (!contents.empty()) {
    sent_ok = action == gloox::Jingle::SessionInitiate ? wire_->sessionInitiate(contents)
                                                       : wire_->sessionAccept(contents);
  }
  if (!sent_ok) {
    // After a failed send the plugins are still ours; after a successful one they must not be
    // touched.
    for (const gloox::Jingle::Plugin* content : contents) delete content;
    LOG(LS_WARNING) << "Session " << id() << ": the description could not be sent";
    SetError(ERROR_CONTENT);
    EndLocally(STATE_SENTTERMINATE, Reason::FailedApplication, std::string());
    return;
  }
  SetState(sent);
}

void GlooxSession::OnMessage(talk_base::Message* msg) {
  // A deadline that finds no gather pending is ignored. Otherwise failing the session also
  // advances the generation, so candidates that turn up later have no effect.
  if (msg->message_id != kMsgGatherDeadline || !sending_) return;
  LOG(LS_WARNING) << "Session " << id() << ": candidates not gathered within "
                  << options().sessionGatherTimeoutMs << " ms";
  FailTransport();
}

void GlooxSession::ReceiveInitiate(SessionDescription* offer, const std::vector<TransportInfo>& infos) {
  if (initiator() || state() != STATE_INIT || sending_) {
    delete offer;
    return;
  }
  if (!SetRemoteDescription(offer)) {
    FailTransport();
    return;
  }
  // Gathered now, so that the answer can leave as soon as it is given.
  sending_ = true;
  const unsigned generation = ++gather_generation_;
  signaling_thread()->PostDelayed(options().sessionGatherTimeoutMs, this, kMsgGatherDeadline);
  // infos is captured by value because the callback may run after the caller's vector is gone. The
  // peer's transport data is applied only once gathering has succeeded, and the state changes
  // last, which is what lets Accept through.
  GatherTransport([this, generation, infos](bool ok) {
    if (generation != gather_generation_ || !sending_) return;
    sending_ = false;
    signaling_thread()->Clear(this, kMsgGatherDeadline);
    if (!ok || !SetRemoteTransportInfos(infos)) {
      FailTransport();
      return;
    }
    SetState(STATE_RECEIVEDINITIATE);
  });
}

void GlooxSession::ReceiveAccept(SessionDescription* answer, const std::vector<TransportInfo>& infos) {
  // Owns the answer so that each early return frees it; release() below hands it over once all its
  // names have been checked.
  std::unique_ptr<SessionDescription> owned(answer);
  if (!initiator() || state() != STATE_SENTINITIATE) {
    LOG(LS_INFO) << "Session " << id() << ": accept ignored in state " << state();
    return;
  }
  // The answer may only name contents of the offer.
  for (const ContentInfo& content : owned->contents()) {
    if (!local_description()->GetContentByName(content.name)) {
      LOG(LS_WARNING) << "Session " << id() << ": the accept names an unknown content \"" << content.name
                      << "\"";
      SetError(ERROR_CONTENT);
      EndLocally(STATE_SENTTERMINATE, Reason::IncompatibleParameters, std::string());
      return;
    }
  }
  SetRemoteDescription(owned.release());
  if (!SetRemoteTransportInfos(infos)) {
    FailTransport();
    return;
  }
  SetState(STATE_RECEIVEDACCEPT);
}

void GlooxSession::ReceiveTerminate(const std::string& condition, const std::string& text) {
  if (ended()) return;
  sending_ = false;
  ++gather_generation_;
  signaling_thread()->Clear(this, kMsgGatherDeadline);
  // Raised before the state changes, so that listeners have the reason by the time they see the
  // session end. The peer's text is preferred, with the bare condition as the fallback.
  SignalReceivedTerminateReason(this, text.empty() ? condition : text);
  // "decline" is a rejection only while our offer is unanswered; after an accept, or on an
  // incoming session, the same condition is an ordinary termination.
  const bool declined = condition == "decline" && state() == STATE_SENTINITIATE;
  SetState(declined ? STATE_RECEIVEDREJECT : STATE_RECEIVEDTERMINATE);
}

void GlooxSession::ReceiveError(gloox::Jingle::Action action) {
  if (ended()) return;
  LOG(LS_WARNING) << "Session " << id() << ": the peer refused message " << static_cast<int>(action);
  SetError(ERROR_RESPONSE);
  // Without an accepted initiate or accept there is no session to continue. A refusal of another
  // message, such as transport-info, records the error and leaves the state alone.
  if (action == gloox::Jingle::SessionInitiate || action == gloox::Jingle::SessionAccept) {
    EndLocally(STATE_SENTTERMINATE, Reason::GeneralError, std::string());
  }
}

// The explanation stays in the local log; the peer is sent the condition without text.
void GlooxSession::FailMalformed(const std::string& why) {
  if (ended()) return;
  LOG(LS_WARNING) << "Session " << id() << ": malformed message: " << why;
  SetError(ERROR_CONTENT);
  EndLocally(STATE_SENTTERMINATE, Reason::FailedApplication, std::string());
}

// Unlike FailMalformed, this passes the text on to the peer as well as logging it.
void GlooxSession::FailApplication(const std::string& text) {
  if (ended()) return;
  LOG(LS_WARNING) << "Session " << id() << ": " << text;
  SetError(ERROR_CONTENT);
  EndLocally(STATE_SENTTERMINATE, Reason::FailedApplication, text);
}

}  // namespace qvjingle
