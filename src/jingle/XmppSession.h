// One XMPP session of the Jingle domain: the gloox client with its connection,
// TLS and listeners, the log-in deadline and the keep-alive.
//
// The client signs on as the account's node at the JID's domain with the resource
// "brastovel". TLS is required (no authentication in clear, never a fall-back to
// plain TCP) and the server's certificate must verify for the JID's domain; the TCP
// endpoint from the options only says where to connect. gloox would send its stored
// presence (with its own capabilities) at log-in: the session makes that presence
// one that is never sent, so the account's other clients learn of this one only
// from the presence the domain sends itself.
//
// Outcomes, each reported once: SignalOpen when the stream is open (authenticated,
// bound); SignalError with an XmppError code, then SignalClosed, when the stream or
// the socket ends for any reason but Disconnect. The log-in deadline and a keep-alive
// ping without a reply within its bound end the session with
// kXmppErrorNetworkTimeout.
//
// Nothing of the client is logged at the detail levels: its XML log carries the
// SASL exchange. The password is handed to the client and kept nowhere else here.
//
// Threading: made, used and destroyed on the signalling thread, whose socket server
// must be a PhysicalSocketServer; the signals are emitted there. A slot must not
// destroy the session.
#pragma once

#include <gloox/connectionlistener.h>
#include <gloox/eventhandler.h>
#include <gloox/jid.h>
#include <gloox/loghandler.h>

#include <memory>
#include <string>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/ThreadChecker.h"
#include "jingle/QVJingleXmppOptions.h"

namespace gloox {
class Client;
}

namespace talk_base {
class Thread;
}

namespace qvjingle {

// The resource every player of this system signs on with.
inline constexpr char kJingleResource[] = "brastovel";

class XmppSession : public gloox::ConnectionListener,
                    public gloox::EventHandler,
                    public gloox::LogHandler,
                    public talk_base::MessageHandler {
 public:
  // |jid| has a node and a domain (its resource is replaced). |thread| is the
  // calling thread and outlives the session.
  XmppSession(talk_base::Thread* thread, const QVJingleXmppOptions& options,
              const gloox::JID& jid, const std::string& password);
  ~XmppSession() override;
  XmppSession(const XmppSession&) = delete;
  XmppSession& operator=(const XmppSession&) = delete;

  // Starts the log-in and arms its deadline; the outcome comes on the signals.
  void Start();
  // Ends the session (closing the stream when it is open) and reports nothing.
  void Disconnect();

  gloox::Client* client() const { return client_.get(); }
  bool IsOpen() const { return open_; }

  sigslot::signal0<> SignalOpen;
  // (XmppError)
  sigslot::signal1<int> SignalError;
  sigslot::signal0<> SignalClosed;

  // gloox::ConnectionListener.
  void onConnect() override;
  void onDisconnect(gloox::ConnectionError reason) override;
  void onResourceBindError(const gloox::Error* error) override;
  void onSessionCreateError(const gloox::Error* error) override;
  bool onTLSConnect(const gloox::CertInfo& info) override;
  // gloox::EventHandler: the keep-alive's replies.
  void handleEvent(const gloox::Event& event) override;
  // gloox::LogHandler: warnings and errors of gloox's classes, never its XML.
  void handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) override;
  // talk_base::MessageHandler: the deadline and keep-alive timers.
  void OnMessage(talk_base::Message* msg) override;

 private:
  // Reports |code| and ends the stream.
  void Fail(int code);
  void SchedulePing();

  talk_base::Thread* const thread_;
  const QVJingleXmppOptions options_;
  const std::string domain_;
  std::unique_ptr<gloox::Client> client_;
  bool open_ = false;
  bool closed_ = false;
  // Set while Disconnect runs: the disconnect it causes is not reported.
  bool own_disconnect_ = false;
  // The code a failure found before gloox's own disconnect reason.
  int pending_error_ = 0;
  bool ping_outstanding_ = false;
  talk_base::ThreadChecker thread_checker_;
};

}  // namespace qvjingle
