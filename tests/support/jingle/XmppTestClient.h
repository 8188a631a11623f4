// A second XMPP client for the Jingle tests: signs on with any account and
// resource (on the domain's own session code) and sends the stanzas a test builds,
// to play the account's other clients and other accounts.
//
// Threading: the client runs on a thread of its own; the calls are made from one
// test thread and wait for that thread, each at most kLongWaitMs.
#pragma once

#include <gloox/eventhandler.h>

#include <functional>
#include <memory>
#include <string>

#include "base/Event.h"
#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/Thread.h"
#include "jingle/QVJingleXmppOptions.h"

namespace gloox {
class Client;
class Tag;
}

namespace qvjingle {
class XmppSession;
}

namespace jingletest {

struct TestAccount;

class XmppTestClient : public talk_base::MessageHandler,
                       public gloox::EventHandler,
                       public sigslot::has_slots<> {
 public:
  XmppTestClient(const QVJingleXmppOptions& options, const TestAccount& account,
                 const std::string& resource);
  // Closes the stream (the server then tells the others) and stops the thread.
  ~XmppTestClient() override;

  // Signs on; false when the stream is not open in time.
  bool Connect();
  // Sends |stanza| (taken over) on the open stream; false when it is not open.
  bool Send(gloox::Tag* stanza);
  // The full JID the server bound; empty before Connect.
  std::string Jid();
  // Closes the stream.
  void Disconnect();
  // Runs |work| with the gloox client (null before Connect) on the client's thread;
  // false when it did not run in time.
  bool WithClient(std::function<void(gloox::Client*)> work);
  // A ping round trip to the server: what this client sent before has been routed
  // (and written to its receivers) once it returns true.
  bool Sync();

  // gloox::EventHandler: the ping's reply.
  void handleEvent(const gloox::Event& event) override;
  void OnMessage(talk_base::Message* msg) override;

 private:
  // Runs |work| on the client's thread and waits for it; false when it did not run
  // in time.
  bool Invoke(std::function<void()> work);
  void OnOpen();

  const QVJingleXmppOptions options_;
  const std::string jid_;
  const std::string password_;
  const std::string resource_;
  talk_base::Thread thread_;
  talk_base::Event opened_{true, false};
  talk_base::Event synced_{true, false};
  std::unique_ptr<qvjingle::XmppSession> session_;  // client thread
};

}  // namespace jingletest
