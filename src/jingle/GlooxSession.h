// A Jingle session whose messages travel over XMPP through gloox's Jingle session
// (made by GlooxSessionManager, which routes the peer's messages here).
//
// The initiate and the accept leave only when the transport has gathered every
// candidate: the call returns at once, and the message leaves when the worker
// reports gathering done. A gathering that takes longer than the options' bound
// terminates the session (failed-transport, ERROR_TRANSPORT). Contents without a
// wire form (the common and channel-name contents) stay in the local description
// and are left out of the message, logged once.
//
// Reject sends a session-terminate with decline and the reason as its text;
// Terminate sends the reason as the condition when it is a Jingle reason name
// ("success"), else general-error with it as text. A received terminate raises
// SignalReceivedTerminateReason with its text, or its condition's name when it has
// no text; a decline of our initiate ends in STATE_RECEIVEDREJECT, any other end in
// STATE_RECEIVEDTERMINATE.
//
// Threading: the signalling thread, as BaseSession says.
#pragma once

#include <gloox/jinglesession.h>

#include <string>
#include <vector>

#include "base/MessageHandler.h"
#include "jingle/BaseSession.h"

namespace qvjingle {

class GlooxSessionManager;

class GlooxSession : public BaseSession, public talk_base::MessageHandler {
 public:
  // |wire|: gloox's session of a received initiate (null for an outgoing one,
  // whose wire session Initiate makes). Not owned.
  GlooxSession(GlooxSessionManager* manager, const std::string& sid, const std::string& content_type,
               bool initiator, gloox::Jingle::Session* wire);
  ~GlooxSession() override;

  gloox::Jingle::Session* wire() const { return wire_; }
  // Received and neither accepted nor ended yet.
  bool waiting() const;

  bool Initiate(const std::string& to, SessionDescription* offer) override;
  bool Accept(SessionDescription* answer) override;
  bool Reject(const std::string& reason) override;
  bool Terminate(const std::string& reason) override;

  // From the manager: the peer's messages, already read and checked.
  void ReceiveInitiate(SessionDescription* offer, const std::vector<TransportInfo>& infos);
  void ReceiveAccept(SessionDescription* answer, const std::vector<TransportInfo>& infos);
  void ReceiveTerminate(const std::string& condition, const std::string& text);
  // The peer (or its server) answered our message of |action| with an error.
  void ReceiveError(gloox::Jingle::Action action);
  // Ends the session with failed-application and |text| (a description the peer
  // sent did not parse).
  void FailApplication(const std::string& text);
  // Ends the session with failed-application and no text: a message the peer sent
  // broke a bound (|why| is logged here only). The session's error says so.
  void FailMalformed(const std::string& why);

  // talk_base::MessageHandler: the gathering deadline.
  void OnMessage(talk_base::Message* msg) override;

 private:
  // Takes |description| as local, then SendWhenGathered.
  void SendDescription(SessionDescription* description, gloox::Jingle::Action action, State sent);
  // Ends the session with failed-transport (ERROR_TRANSPORT).
  void FailTransport();
  // Gathers, then sends the local description as |action| and enters |sent|.
  void SendWhenGathered(gloox::Jingle::Action action, State sent);
  void OnGathered(unsigned generation, bool ok, gloox::Jingle::Action action, State sent);
  // Sends a session-terminate when gloox's session can carry one.
  void SendTerminate(gloox::Jingle::Session::Reason::Reasons reason, const std::string& text);
  void EndLocally(State state, gloox::Jingle::Session::Reason::Reasons reason, const std::string& text);

  GlooxSessionManager* const manager_;
  gloox::Jingle::Session* wire_;
  // Set while a description waits for its candidates; bumped to drop a late report.
  bool sending_ = false;
  unsigned gather_generation_ = 0;
};

}  // namespace qvjingle
