/*
 * Runs a loopback listener whose blocking accept can be ended from another thread. listen builds a
 * Session, made of the listening socket and a wake pipe, and publishes it under the mutex.
 * acceptConnection takes a shared reference to it and polls both descriptors without the lock.
 * Stopping marks the session, writes to its pipe and drops the server's reference, after which
 * listen may be called again and builds a new one.
 */
#include "core/SocketServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "base/Logging.h"
#include "base/SocketSyscalls.h"
#include "core/SocketException.h"

namespace {
const char kNotOpen[] = "The server socket is not open.";
}  // namespace

struct SocketServer::Session {
  int fd = -1;
  int wake_rd = -1;
  int wake_wr = -1;
  std::atomic<bool> stopped{false};

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    // Descriptors still at -1 are skipped, so a session that listen abandoned halfway closes just
    // what it had opened.
    for (int f : {fd, wake_rd, wake_wr})
      if (f >= 0) ::close(f);
  }
};

SocketServer::SocketServer(int port) : port_(port) {
  if (port < 0 || port > 65535)
    throw InternalInconsistencyException("The port must be valid for TCP/IP.");
}

SocketServer::~SocketServer() {
  std::lock_guard<std::mutex> lock(mutex_);
  // stopServer would lock the mutex a second time and throws when not listening, so the destructor
  // tests the state and calls StopLocked itself.
  if (state_ == kListening) StopLocked();
}

std::unique_ptr<SocketServer> SocketServer::initListeningOnPort(int port) {
  return std::make_unique<SocketServer>(port);
}

int SocketServer::listeningPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

bool SocketServer::isListening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == kListening;
}

void SocketServer::listen() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == kListening)
    throw SocketServerListenFailedException("The socket server is already listening.");

  // The session stays local until every step has succeeded. A throw on the way destroys it, which
  // closes its descriptors, and leaves port_, session_ and state_ as they were.
  auto session = std::make_shared<Session>();
  // Non-blocking: a peer may give up between poll and accept, and accept must not
  // then block where stopServer cannot wake it.
  session->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (session->fd < 0) {
    LOG_ERRNO(LS_ERROR) << "SocketServer: socket";
    throw SocketServerListenFailedException("The socket could not be created.");
  }
  const int on = 1;
  // Lets bind succeed while old connections on the port linger in TIME_WAIT. A failure is only
  // logged, since bind may work without it.
  if (::setsockopt(session->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
    LOG(LS_WARNING) << "SocketServer: WARNING: setsockopt failed.";

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (::bind(session->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    LOG_ERRNO(LS_ERROR) << "SocketServer: bind 127.0.0.1:" << port_;
    throw SocketServerListenFailedException("Failed to bind() socket.");
  }
  if (::listen(session->fd, kBacklog) != 0) {
    LOG_ERRNO(LS_ERROR) << "SocketServer: listen on port " << port_;
    throw SocketServerListenFailedException("Failed to listen() on socket.");
  }
  // Reads back the address really bound: for port 0 this is where the number chosen by the system
  // comes from, and for any other port it equals the one asked for.
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  if (::getsockname(session->fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    LOG_ERRNO(LS_ERROR) << "SocketServer: getsockname";
    throw SocketServerListenFailedException("The socket could not be created.");
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    LOG_ERRNO(LS_ERROR) << "SocketServer: pipe";
    throw SocketServerListenFailedException("The socket could not be created.");
  }
  session->wake_rd = wake[0];
  session->wake_wr = wake[1];

  port_ = ntohs(bound.sin_port);
  session_ = std::move(session);
  state_ = kListening;
}

std::unique_ptr<SocketClient> SocketServer::acceptConnection() {
  std::shared_ptr<Session> session;
  {
    // The lock covers only the copy of the pointer. Held across poll, it would keep stopServer
    // from ever getting in to end the wait.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kListening || !session_) throw SocketServerNotOpenException(kNotOpen);
    session = session_;
  }
  for (;;) {
    if (session->stopped.load()) return nullptr;
    pollfd fds[2] = {{session->fd, POLLIN, 0}, {session->wake_rd, POLLIN, 0}};
    // Unbounded on purpose: waiting for the next peer is idle time, and stopServer
    // ends it through the wake pipe.
    const int rv = ::poll(fds, 2, -1);
    if (rv < 0) {
      if (errno == EINTR) continue;
      LOG_ERRNO(LS_ERROR) << "SocketServer: poll";
      throw SocketServerAcceptFailedException("The accept() call failed.");
    }
    // Stopping comes before accepting: a peer that is ready in the same poll round is not taken
    // once the stop is seen.
    if (session->stopped.load() || fds[1].revents != 0) return nullptr;

    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    // On Linux the accepted socket does not inherit the listener's non-blocking mode, so the
    // client gets a blocking descriptor; SOCK_CLOEXEC has to be asked for again.
    const int fd = talk_base::GetSocketSyscalls().accept4(
        session->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // Nothing to take after all, or the peer gave up before we took it.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
          errno == EPROTO)
        continue;
      LOG_ERRNO(LS_ERROR) << "SocketServer: accept";
      throw SocketServerAcceptFailedException("The accept() call failed.");
    }
    char text[INET_ADDRSTRLEN] = {};
    const int peer_port = ntohs(peer.sin_port);
    // These tests also guarantee what initWithFileDescriptor demands, a non-empty host and a port
    // from 1 to 65535. If it threw, nobody would close fd.
    if (len < sizeof(peer) || peer.sin_family != AF_INET || peer_port == 0 ||
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)) == nullptr) {
      LOG(LS_WARNING) << "SocketServer: dropped a connection with an unusable peer address";
      ::close(fd);
      continue;
    }
    return SocketClient::initWithFileDescriptor(fd, text, peer_port);
  }
}

void SocketServer::stopServer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != kListening) throw SocketServerNotOpenException(kNotOpen);
  StopLocked();
}

void SocketServer::StopLocked() {
  // The flag is set before the byte is written, so a thread woken by the pipe finds it set, and
  // one that has not yet reached poll sees it at the top of its loop.
  session_->stopped.store(true);
  const char byte = 0;
  // The pipe is empty until now, so this write cannot fail for want of room.
  if (::write(session_->wake_wr, &byte, 1) != 1) LOG_ERRNO(LS_WARNING) << "SocketServer: wake";
  ::shutdown(session_->fd, SHUT_RDWR);
  // A thread inside acceptConnection holds its own reference: the descriptors close
  // when it leaves, never under its feet.
  session_.reset();
  state_ = kStopped;
}
