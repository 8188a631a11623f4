/*
 * Drives an XmppSession on a private thread for a caller on another one. The public calls wrap
 * their work in a closure that Invoke posts to thread_, where OnMessage runs it and wakes the
 * caller. Connect and Sync then wait for a second event, set by the session's open signal or the
 * ping's reply.
 */
#include "support/jingle/XmppTestClient.h"

#include <gloox/client.h>
#include <gloox/tag.h>

#include "base/MessageData.h"
#include "jingle/XmppSession.h"
#include "support/jingle/ProsodyFixture.h"
#include "support/kit/KitTime.h"

namespace jingletest {
namespace {

struct Work : talk_base::MessageData {
  Work(std::function<void()> f, std::shared_ptr<talk_base::Event> d)
      : function(std::move(f)), done(std::move(d)) {}
  std::function<void()> function;
  std::shared_ptr<talk_base::Event> done;
};

}  // namespace

XmppTestClient::XmppTestClient(const QVJingleXmppOptions& options, const TestAccount& account,
                               const std::string& resource)
    : options_(options), jid_(account.Jid()), password_(account.password), resource_(resource) {
  thread_.SetName("XmppTestClient", nullptr);
  thread_.Start();
}

XmppTestClient::~XmppTestClient() {
  Disconnect();
  Invoke([this] { session_.reset(); });
  thread_.Stop();
}

bool XmppTestClient::Invoke(std::function<void()> work) {
  // Shared with the Work: after a wait that timed out, the client thread still sets this event.
  auto done = std::make_shared<talk_base::Event>(true, false);
  thread_.Post(this, 0, new Work(std::move(work), done));
  return done->Wait(qvtest::kLongWaitMs);
}

void XmppTestClient::OnMessage(talk_base::Message* msg) {
  auto* work = static_cast<Work*>(msg->pdata);
  work->function();
  work->done->Set();
}

bool XmppTestClient::Connect() {
  // Reset before the work is posted, or an open signal from this attempt could be wiped out.
  opened_.Reset();
  const bool started = Invoke([this] {
    session_ = std::make_unique<qvjingle::XmppSession>(&thread_, options_, gloox::JID(jid_),
                                                       password_);
    session_->client()->setResource(resource_);
    session_->SignalOpen.connect(sigc::mem_fun(*this, &XmppTestClient::OnOpen));
    session_->Start();
  });
  // The session's own log-in deadline ends the wait first, unless it hangs.
  return started && opened_.Wait(options_.loginDeadlineMs + qvtest::kLongWaitMs);
}

void XmppTestClient::OnOpen() { opened_.Set(); }

bool XmppTestClient::Send(gloox::Tag* stanza) {
  // Shared with the work, which may still run after a wait that timed out.
  auto sent = std::make_shared<bool>(false);
  const bool ran = Invoke([this, stanza, sent] {
    if (session_ != nullptr && session_->IsOpen()) {
      session_->client()->send(stanza);
      *sent = true;
    } else {
      // Send has taken the stanza over, so it is freed here when there is no open stream to pass
      // it to.
      delete stanza;
    }
  });
  // True means handed to the gloox client; Sync is what shows that the server got that far.
  return ran && *sent;
}

std::string XmppTestClient::Jid() {
  auto jid = std::make_shared<std::string>();
  const bool ran = Invoke([this, jid] {
    if (session_ != nullptr) *jid = session_->client()->jid().full();
  });
  return ran ? *jid : std::string();
}

bool XmppTestClient::Sync() {
  synced_.Reset();
  const bool ran = Invoke([this] {
    if (session_ != nullptr && session_->IsOpen()) {
      // Without an open session no ping goes out, and the wait below runs its full time and gives
      // false.
      session_->client()->xmppPing(gloox::JID(kTestDomain), this);
    }
  });
  return ran && synced_.Wait(qvtest::kLongWaitMs);
}

void XmppTestClient::handleEvent(const gloox::Event& /*event*/) { synced_.Set(); }

bool XmppTestClient::WithClient(std::function<void(gloox::Client*)> work) {
  // The closure copies work, as it may run after the caller has stopped waiting.
  return Invoke([this, work] { work(session_ != nullptr ? session_->client() : nullptr); });
}

void XmppTestClient::Disconnect() {
  Invoke([this] {
    if (session_ != nullptr) session_->Disconnect();
  });
}

}  // namespace jingletest
