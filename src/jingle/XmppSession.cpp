#include "jingle/XmppSession.h"

#include <gloox/client.h>
#include <gloox/event.h>
#include <gloox/presence.h>

#include <ios>

#include "base/Logging.h"
#include "base/PhysicalSocketServer.h"
#include "base/Thread.h"
#include "jingle/XmppConnection.h"
#include "jingle/XmppError.h"
#include "jingle/XmppTls.h"

namespace qvjingle {
namespace {

enum SessionMessage : uint32_t {
  kMsgLoginDeadline = 1,
  kMsgPing = 2,
  kMsgPingDeadline = 3,
};

// gloox's log lines are cut to this many bytes: they may quote what the server sent.
constexpr size_t kMaxLogLineBytes = 256;

}  // namespace

XmppSession::XmppSession(talk_base::Thread* thread, const QVJingleXmppOptions& options,
                         const gloox::JID& jid, const std::string& password)
    : thread_(thread), options_(options), domain_(jid.server()) {
  gloox::JID self(jid);
  self.setResource(kJingleResource);
  client_ = std::make_unique<gloox::Client>(self, password);
  client_->setTls(gloox::TLSRequired);
  // Compression inside TLS leaks what it compresses; servers rarely offer it anyway.
  client_->setCompression(false);
  // A log-in is always as the account: never anonymous, never by certificate.
  client_->setSASLMechanisms(gloox::SaslMechAll & ~(gloox::SaslMechAnonymous | gloox::SaslMechExternal));
  client_->disableRoster();
  client_->removePresenceExtension(gloox::ExtCaps);
  client_->presence().setPresence(gloox::Presence::Invalid);
  client_->registerConnectionListener(this);
  client_->logInstance().registerLogHandler(
      gloox::LogLevelWarning,
      gloox::LogAreaAll & ~(gloox::LogAreaXmlIncoming | gloox::LogAreaXmlOutgoing), this);

  // The name checked in the certificate is the JID's domain, whatever host the
  // connection reaches.
  auto* tls = new XmppTls(client_.get(), domain_, options_.caFiles);
  if (!tls->init(gloox::EmptyString, gloox::EmptyString, gloox::StringList())) {
    LOG(LS_ERROR) << "XmppSession: the TLS layer did not initialise";
  }
  client_->setEncryptionImpl(tls);

  const std::string host = options_.serverHost.empty() ? domain_ : options_.serverHost;
  auto* ss = static_cast<talk_base::PhysicalSocketServer*>(thread_->socketserver());
  client_->setConnectionImpl(new XmppConnection(client_.get(), client_->logInstance(), ss, host,
                                                options_.serverPort, options_.keepAliveReplyMs));
}

XmppSession::~XmppSession() {
  QV_DCHECK_RUN_ON(&thread_checker_);
  thread_->Clear(this);
  client_.reset();
}

void XmppSession::Start() {
  QV_DCHECK_RUN_ON(&thread_checker_);
  thread_->PostDelayed(options_.loginDeadlineMs, this, kMsgLoginDeadline);
  client_->connect(false);
}

void XmppSession::Disconnect() {
  QV_DCHECK_RUN_ON(&thread_checker_);
  if (closed_) return;
  own_disconnect_ = true;
  client_->disconnect();
  own_disconnect_ = false;
  closed_ = true;
  thread_->Clear(this);
}

void XmppSession::Fail(int code) {
  if (closed_) return;
  pending_error_ = code;
  client_->disconnect();
  // gloox reports nothing for a connection that was never made.
  if (!closed_) onDisconnect(gloox::ConnUserDisconnected);
}

void XmppSession::onConnect() {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // gloox also calls a stream open that it never authenticated (no password, no
  // mechanism in common): that is no log-in.
  if (!client_->authed()) {
    LOG(LS_ERROR) << "onConnect: the stream opened without authentication";
    Fail(kXmppErrorUnauthorized);
    return;
  }
  open_ = true;
  thread_->Clear(this, kMsgLoginDeadline);
  SchedulePing();
  SignalOpen.emit();
}

void XmppSession::onDisconnect(gloox::ConnectionError reason) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  if (closed_) return;
  closed_ = true;
  open_ = false;
  thread_->Clear(this);
  if (own_disconnect_ && pending_error_ == 0) return;
  const int code = pending_error_ != 0 ? pending_error_ : XmppErrorFromConnection(reason);
  if (code != kXmppErrorNone) SignalError.emit(code);
  SignalClosed.emit();
}

void XmppSession::onResourceBindError(const gloox::Error* /*error*/) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  Fail(kXmppErrorBind);
}

void XmppSession::onSessionCreateError(const gloox::Error* /*error*/) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  Fail(kXmppErrorStream);
}

bool XmppSession::onTLSConnect(const gloox::CertInfo& info) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  if (info.status == gloox::CertOk) return true;
  // gloox then ends the stream with a TLS failure.
  LOG(LS_ERROR) << "onTLSConnect: the certificate of " << domain_ << " is refused (status 0x"
                << std::hex << info.status << std::dec << ")";
  return false;
}

void XmppSession::handleEvent(const gloox::Event& event) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  // An error reply proves the server alive as well as a pong does.
  if (event.eventType() != gloox::Event::PingPong && event.eventType() != gloox::Event::PingError) {
    return;
  }
  if (!ping_outstanding_ || closed_) return;
  ping_outstanding_ = false;
  thread_->Clear(this, kMsgPingDeadline);
  SchedulePing();
}

void XmppSession::handleLog(gloox::LogLevel /*level*/, gloox::LogArea area,
                            const std::string& message) {
  LOG(LS_WARNING) << "gloox (area 0x" << std::hex << static_cast<int>(area) << std::dec
                  << "): " << message.substr(0, kMaxLogLineBytes);
}

void XmppSession::SchedulePing() {
  thread_->PostDelayed(options_.keepAliveIntervalMs, this, kMsgPing);
}

void XmppSession::OnMessage(talk_base::Message* msg) {
  QV_DCHECK_RUN_ON(&thread_checker_);
  switch (msg->message_id) {
    case kMsgLoginDeadline:
      if (!open_ && !closed_) {
        LOG(LS_ERROR) << "OnMessage: the log-in did not complete within "
                      << options_.loginDeadlineMs << " ms";
        Fail(kXmppErrorNetworkTimeout);
      }
      break;
    case kMsgPing:
      if (!open_ || closed_) break;
      ping_outstanding_ = true;
      client_->xmppPing(gloox::JID(domain_), this);
      thread_->PostDelayed(options_.keepAliveReplyMs, this, kMsgPingDeadline);
      break;
    case kMsgPingDeadline:
      if (ping_outstanding_ && !closed_) {
        LOG(LS_ERROR) << "OnMessage: the server did not answer a ping within "
                      << options_.keepAliveReplyMs << " ms";
        Fail(kXmppErrorNetworkTimeout);
      }
      break;
    default:
      break;
  }
}

}  // namespace qvjingle
