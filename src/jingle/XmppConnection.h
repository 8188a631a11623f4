// gloox's TCP client connection, made to live on the Jingle domain's signalling
// thread: the connect goes through the thread's socket server (resolution and
// connect without blocking, so the log-in deadline and a log-out can always end
// it), and once connected the connection is one of the server's dispatchers, which
// calls recv(0) whenever the socket is readable. gloox's own connect would block
// for minutes on a silent address.
//
// Reads poll (gloox selects, which fails for descriptors past FD_SETSIZE), sends
// use MSG_NOSIGNAL (a closed peer gives an error, never SIGPIPE) and wait at most
// the send bound for a peer that takes nothing.
//
// Every read is acknowledged at once (TCP_QUICKACK, re-armed after each read). An
// XMPP server that keeps Nagle's algorithm on its sockets (Prosody's default) holds
// a stanza back until the previous one is acknowledged; a delayed ACK on our side
// (up to 40 ms on Linux whenever we are not about to answer) would hold it that long.
//
// Threading: everything runs on the thread whose socket server is given (gloox
// calls the connection from its client, which runs there too).
#pragma once

#include <gloox/connectiontcpclient.h>

#include <string>

#include "base/Dispatcher.h"
#include "base/Sigslot.h"

namespace talk_base {
class AsyncSocket;
class PhysicalSocketServer;
}  // namespace talk_base

namespace qvjingle {

class XmppConnection : public gloox::ConnectionTCPClient,
                       public talk_base::Dispatcher,
                       public sigslot::has_slots<> {
 public:
  // |handler| is the gloox client; |ss| the signalling thread's socket server, which
  // outlives the connection. |sendTimeoutMs| bounds one blocked send.
  XmppConnection(gloox::ConnectionDataHandler* handler, const gloox::LogSink& log,
                 talk_base::PhysicalSocketServer* ss, const std::string& host, int port,
                 int sendTimeoutMs);
  ~XmppConnection() override;
  XmppConnection(const XmppConnection&) = delete;
  XmppConnection& operator=(const XmppConnection&) = delete;

  // Starts the connect and answers ConnNoError; its end reaches the handler
  // (handleConnect, or handleDisconnect with ConnConnectionRefused, ConnDnsError or
  // ConnIoError). A connect that cannot even start reports at once and answers
  // that error.
  gloox::ConnectionError connect() override;
  // Waits up to |timeout| microseconds (-1: no limit) for data and hands what one
  // read gives to the handler.
  gloox::ConnectionError recv(int timeout) override;
  bool send(const std::string& data) override;
  void cleanup() override;
  gloox::ConnectionBase* newInstance() const override;

  // talk_base::Dispatcher: the connected socket, read events only.
  uint32_t GetRequestedEvents() override;
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override;
  bool IsDescriptorClosed() override;

 private:
  void OnConnectEvent(talk_base::AsyncSocket* socket);
  void OnCloseEvent(talk_base::AsyncSocket* socket, int err);
  // Sends the ACK of what was just read now rather than after the delayed-ACK timer.
  void AckNow();
  // Ends a connect in progress (without a report) and stops watching the socket.
  void StopWatching();

  talk_base::PhysicalSocketServer* const ss_;
  const int send_timeout_ms_;
  talk_base::AsyncSocket* connecting_ = nullptr;
  bool watching_ = false;
};

}  // namespace qvjingle
