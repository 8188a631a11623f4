/*
 * Accepts loopback TCP connections for a test and wraps each in a SocketStream. The listening
 * socket is non-blocking, so Accept tries first and then waits in poll on both the socket and an
 * eventfd. Close sets a flag and signals the eventfd to end that wait; the descriptors themselves
 * stay open until destruction.
 */
#include "support/kit/LoopbackListener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Logging.h"
#include "support/kit/SocketStream.h"

namespace qvtest {

LoopbackListener::LoopbackListener() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    LOG_ERRNO(LS_ERROR) << "LoopbackListener: socket";
    return;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  sa.sin_port = 0;
  socklen_t len = sizeof(sa);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    LOG_ERRNO(LS_ERROR) << "LoopbackListener: bind/listen";
    close(fd);
    return;
  }
  // Set only once every step has worked, so a failed set-up leaves IsListening false and Accept
  // returning null at once.
  fd_ = fd;
  port_ = ntohs(sa.sin_port);
}

LoopbackListener::~LoopbackListener() {
  Close();
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

talk_base::SocketAddress LoopbackListener::Address() const {
  return talk_base::SocketAddress("127.0.0.1", port_);
}

std::unique_ptr<SocketStream> LoopbackListener::Accept(int timeout_ms) {
  if (fd_ < 0) return nullptr;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (closed_.load()) return nullptr;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      const int one = 1;
      // Turns off Nagle's algorithm so small writes are not held back.
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return std::make_unique<SocketStream>(client);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      LOG_ERRNO(LS_ERROR) << "LoopbackListener: accept";
      return nullptr;
    }
    // One wait: a connection that is not there after it is not coming in time.
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the wait timed out. An event on the eventfd means Close was called, which wins
    // over a connection that is also waiting.
    if (ready <= 0 || fds[1].revents) return nullptr;
    // If the connection vanished before accept4 took it, the next poll returns at once and the
    // answer is null.
    timeout_ms = 0;  // ready: take it without waiting again
  }
}

void LoopbackListener::Close() {
  // The exchange lets just one caller go on, so a second Close, such as the destructor's, does
  // nothing.
  if (closed_.exchange(true)) return;
  // Shuts down without closing, because an Accept on another thread may still be using the
  // descriptor number.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  const uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
}

}  // namespace qvtest
