/*
 * Runs gloox's TCP connection on a socket server's thread without blocking in connect. connect
 * starts a SocketDispatcher; when that succeeds, OnConnectEvent gives gloox a duplicate descriptor
 * and registers this object with the server, whose events then drive recv. Failures reach the
 * handler through handleDisconnect. connecting_ holds the pending socket and watching_ records the
 * registration; StopWatching undoes both and has to run before the base class closes m_socket.
 */
#include "jingle/XmppConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Logging.h"
#include "base/PhysicalSocketServer.h"
#include "base/SocketAddress.h"
#include "base/SocketDispatcher.h"

namespace qvjingle {

XmppConnection::XmppConnection(gloox::ConnectionDataHandler* handler, const gloox::LogSink& log,
                               talk_base::PhysicalSocketServer* ss, const std::string& host,
                               int port, int sendTimeoutMs)
    : ConnectionTCPClient(handler, log, host, port), ss_(ss), send_timeout_ms_(sendTimeoutMs) {}

XmppConnection::~XmppConnection() {
  // The base destructor closes the descriptor; the server must forget it first.
  StopWatching();
}

// The new object has the same settings but no socket of its own yet; the caller owns it.
gloox::ConnectionBase* XmppConnection::newInstance() const {
  return new XmppConnection(m_handler, m_logInstance, ss_, m_server, m_port, send_timeout_ms_);
}

gloox::ConnectionError XmppConnection::connect() {
  if (m_handler == nullptr || m_socket >= 0) return gloox::ConnNotConnected;
  // A connect already in progress answers success without starting a second one.
  if (m_state > gloox::StateDisconnected) return gloox::ConnNoError;
  m_state = gloox::StateConnecting;
  auto* socket = new talk_base::SocketDispatcher(ss_);
  if (!socket->Create(SOCK_STREAM)) {
    LOG(LS_ERROR) << "connect: no socket: " << talk_base::ErrnoText(socket->GetError());
    delete socket;
    m_state = gloox::StateDisconnected;
    m_handler->handleDisconnect(this, gloox::ConnIoError);
    return gloox::ConnIoError;
  }
  socket->SignalConnectEvent.connect(sigc::mem_fun(*this, &XmppConnection::OnConnectEvent));
  socket->SignalCloseEvent.connect(sigc::mem_fun(*this, &XmppConnection::OnCloseEvent));
  // Stored before Connect, so that StopWatching can delete it after an immediate failure as well
  // as during a later cleanup.
  connecting_ = socket;
  if (socket->Connect(talk_base::SocketAddress(m_server, m_port)) != 0) {
    const int err = socket->GetError();
    LOG(LS_ERROR) << "connect: " << m_server << ":" << m_port << ": " << talk_base::ErrnoText(err);
    StopWatching();
    // Reset before the handler is told, so a connect made from inside handleDisconnect is not
    // taken for one in progress.
    m_state = gloox::StateDisconnected;
    const gloox::ConnectionError reason =
        err == ECONNREFUSED ? gloox::ConnConnectionRefused : gloox::ConnIoError;
    m_handler->handleDisconnect(this, reason);
    return reason;
  }
  return gloox::ConnNoError;
}

void XmppConnection::OnConnectEvent(talk_base::AsyncSocket* socket) {
  auto* connected = static_cast<talk_base::SocketDispatcher*>(socket);
  // gloox owns a blocking descriptor of its own; the dispatcher's goes with it.
  const int fd = fcntl(connected->GetDescriptor(), F_DUPFD_CLOEXEC, 0);
  connecting_ = nullptr;
  delete connected;
  if (fd < 0) {
    LOG_ERRNO(LS_ERROR) << "OnConnectEvent: dup";
    m_state = gloox::StateDisconnected;
    m_handler->handleDisconnect(this, gloox::ConnIoError);
    return;
  }
  // A duplicate shares its status flags with the original, so O_NONBLOCK would carry over. It has
  // to go, because the send timeout below works only on a blocking socket.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval bound{};
  // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. A value of 0 would
  // mean no bound.
  bound.tv_sec = send_timeout_ms_ / 1000;
  bound.tv_usec = (send_timeout_ms_ % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  setSocket(fd);
  // GetDescriptor needs the socket set above. Registering before handleConnect lets a cleanup made
  // from that callback find watching_ set and undo it.
  ss_->Add(this);
  watching_ = true;
  m_handler->handleConnect(this);
}

void XmppConnection::OnCloseEvent(talk_base::AsyncSocket* socket, int err) {
  // Cleared before the handler runs, so a cleanup from there cannot delete the socket a second
  // time.
  connecting_ = nullptr;
  delete socket;
  LOG(LS_ERROR) << "OnCloseEvent: " << m_server << ":" << m_port << ": "
                << talk_base::ErrnoText(err);
  m_state = gloox::StateDisconnected;
  gloox::ConnectionError reason = gloox::ConnIoError;
  if (err == ECONNREFUSED) {
    reason = gloox::ConnConnectionRefused;
  } else if (err == EHOSTUNREACH) {
    // What the resolver reports for a name it cannot find.
    reason = gloox::ConnDnsError;
  }
  m_handler->handleDisconnect(this, reason);
}

void XmppConnection::StopWatching() {
  // The pointer and the flag are each cleared before the action they guard, so repeated calls,
  // such as the destructor's after cleanup, do nothing.
  if (connecting_ != nullptr) {
    talk_base::AsyncSocket* socket = connecting_;
    connecting_ = nullptr;
    delete socket;
  }
  if (watching_) {
    watching_ = false;
    ss_->Remove(this);
  }
}

void XmppConnection::cleanup() {
  StopWatching();
  ConnectionTCPClient::cleanup();
}

gloox::ConnectionError XmppConnection::recv(int timeout) {
  m_recvMutex.lock();
  if (m_cancel || m_socket < 0) {
    m_recvMutex.unlock();
    return gloox::ConnNotConnected;
  }
  pollfd ready{};
  ready.fd = m_socket;
  ready.events = POLLIN;
  // Microseconds are rounded up to poll's milliseconds, so a short wait does not turn into none: 1
  // gives 1, 1500 gives 2, and 0 stays 0.
  const int waitMs = timeout < 0 ? -1 : (timeout + 999) / 1000;
  // A timeout and a failed poll, such as one interrupted by a signal, both count as no data yet.
  if (poll(&ready, 1, waitMs) <= 0) {
    m_recvMutex.unlock();
    return gloox::ConnNoError;
  }
  const ssize_t size = ::recv(m_socket, m_buf, m_bufsize, 0);
  // Saved at once, because later calls may overwrite errno.
  const int err = errno;
  if (size > 0) {
    m_totalBytesIn += size;
    AckNow();
  }
  // Released before the handler is called, since the handler may come back into this connection.
  m_recvMutex.unlock();
  if (size < 0 && (err == EINTR || err == EAGAIN)) return gloox::ConnNoError;
  // Zero bytes is the peer's orderly close, a negative size a socket error; the handler hears of
  // both as a disconnect.
  if (size <= 0) {
    const gloox::ConnectionError reason = size == 0 ? gloox::ConnStreamClosed : gloox::ConnIoError;
    if (m_handler != nullptr) m_handler->handleDisconnect(this, reason);
    return reason;
  }
  if (m_handler != nullptr) m_handler->handleReceivedData(this, std::string(m_buf, size));
  return gloox::ConnNoError;
}

bool XmppConnection::send(const std::string& data) {
  m_sendMutex.lock();
  if (data.empty() || m_socket < 0) {
    m_sendMutex.unlock();
    return false;
  }
  size_t done = 0;
  bool failed = false;
  // The kernel may take only part of the data, so each round goes on from done. The send bound
  // applies to each round and not to the whole, so a slow peer that keeps taking bytes can hold
  // the call longer.
  while (done < data.size()) {
    const ssize_t sent = ::send(m_socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // EAGAIN here is the send bound running out.
      LOG_ERRNO(LS_ERROR) << "send";
      failed = true;
      break;
    }
    done += static_cast<size_t>(sent);
  }
  // Bytes sent before a failure are counted too.
  m_totalBytesOut += static_cast<long>(done);
  m_sendMutex.unlock();
  if (failed && m_handler != nullptr) m_handler->handleDisconnect(this, gloox::ConnIoError);
  return !failed;
}

void XmppConnection::AckNow() {
  // Linux leaves quick-ack mode by itself once we answer promptly; re-armed after
  // every read, it also sends the ACK that the kernel would have delayed.
  const int on = 1;
  setsockopt(m_socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
}

uint32_t XmppConnection::GetRequestedEvents() { return talk_base::DE_READ; }

void XmppConnection::OnPreEvent(uint32_t /*ff*/) {}

// recv(0) polls without waiting, so an event with nothing to read returns at once although the
// descriptor is blocking.
void XmppConnection::OnEvent(uint32_t ff, int /*err*/) {
  // A closed or failed socket reads as end of stream or an error: recv reports it.
  if (ff & (talk_base::DE_READ | talk_base::DE_CLOSE)) recv(0);
}

int XmppConnection::GetDescriptor() { return m_socket; }

// Stays false even after the peer has closed; the close shows up as recv's read of zero bytes.
bool XmppConnection::IsDescriptorClosed() { return false; }

}  // namespace qvjingle
