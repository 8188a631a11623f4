/*
 * Turns system socket calls that could block without limit into waits measured against a deadline.
 * A client starts open, either from a resolved and connected host or around a given descriptor,
 * and close ends it for good. Reads and writes try the call first without blocking and go to poll
 * only when the kernel has no data or room, then try again. The two directions report trouble
 * differently: a failed write throws, while a failed read logs and returns the bytes it has.
 */
#include "core/SocketClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/Logging.h"
#include "base/SocketSyscalls.h"
#include "base/TimeUtils.h"
#include "core/SocketException.h"

namespace {

// Waits until |fd| is ready for |events| or |deadline| (TimeMillis) has passed.
// 1 ready (or in error: the next call reports it), 0 time-out, -1 poll failed.
int WaitReady(int fd, short events, int64_t deadline) {
  // The time left is worked out anew each turn, so signals that interrupt poll do not extend the
  // wait. The cap of 1 << 30 ms keeps the value within an int; a poll that ends at the cap just
  // loops. With no time left the result is 0 without a look at the descriptor.
  for (;;) {
    const int64_t left = deadline - talk_base::TimeMillis();
    if (left <= 0) return 0;
    pollfd pfd{fd, events, 0};
    const int rv = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (rv > 0) return 1;
    if (rv < 0 && errno != EINTR) return -1;
  }
}

int64_t DeadlineAfter(int timeout_ms) {
  // A negative time-out counts as 0, which gives a deadline that has already been reached.
  return talk_base::TimeMillisAfter(std::max(timeout_ms, 0));
}

bool SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Connects |fd| to |addr| within |timeout_ms|; errno holds the cause on failure.
bool ConnectWithin(int fd, const sockaddr_in& addr, int timeout_ms) {
  // In non-blocking mode connect returns at once with EINPROGRESS, which leaves the waiting to
  // poll and its deadline.
  if (!SetNonBlocking(fd, true)) return false;
  const int64_t deadline = DeadlineAfter(timeout_ms);
  int rv = talk_base::GetSocketSyscalls().connect(fd, reinterpret_cast<const sockaddr*>(&addr),
                                                  sizeof(addr));
  // After EINTR the kernel carries on with the connection attempt, so it is awaited like
  // EINPROGRESS instead of being started again.
  if (rv != 0 && errno != EINPROGRESS && errno != EINTR) return false;
  if (rv != 0) {
    const int ready = WaitReady(fd, POLLOUT, deadline);
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (ready < 0) return false;
    // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the cause, which goes into errno for the caller's log line.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    if (err != 0) {
      errno = err;
      return false;
    }
  }
  // Only success restores blocking mode; after a failure the caller closes the descriptor, so its
  // mode no longer matters.
  return SetNonBlocking(fd, false);
}

}  // namespace

SocketClient::SocketClient() = default;

SocketClient::SocketClient(int fd, std::string host, int port)
    : fd_(fd), port_(port), host_(std::move(host)), state_(kOpen) {}

SocketClient::~SocketClient() {
  // close throws on a client that is not open, and an exception leaving a destructor would end the
  // program, hence the test.
  if (isOpen()) close();
}

std::unique_ptr<SocketClient> SocketClient::initWithRemoteHost(const std::string& host, int port,
                                                               int connect_timeout_ms) {
  if (port < 1 || port > 65535 || host.empty()) {
    LOG(LS_ERROR) << "SocketClient: invalid destination " << host << ":" << port;
    return nullptr;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG_ERRNO(LS_ERROR) << "SocketClient: socket";
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (gai != 0 || found == nullptr) {
    LOG(LS_ERROR) << "SocketClient: cannot resolve " << host << ": " << ::gai_strerror(gai);
    if (found) ::freeaddrinfo(found);
    ::close(fd);
    return nullptr;
  }
  sockaddr_in addr{};
  // The lookup named no service, so the port in the result carries nothing useful and is filled in
  // below in network byte order.
  std::memcpy(&addr, found->ai_addr, std::min<size_t>(sizeof(addr), found->ai_addrlen));
  ::freeaddrinfo(found);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The cause is logged before the descriptor is closed, because close may overwrite errno.
  if (!ConnectWithin(fd, addr, connect_timeout_ms)) {
    LOG_ERRNO(LS_ERROR) << "SocketClient: connect to " << host << ":" << port;
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SocketClient>(new SocketClient(fd, host, port));
}

std::unique_ptr<SocketClient> SocketClient::initWithFileDescriptor(int fd,
                                                                   const std::string& host,
                                                                   int port) {
  if (host.empty())
    throw InternalInconsistencyException("The host cannot be nil and must be specified.");
  if (port < 1 || port > 65535)
    throw InternalInconsistencyException("The port that was specified is not valid.");
  if (fd < 0) throw InternalInconsistencyException("The file descriptor provided is invalid.");
  return std::unique_ptr<SocketClient>(new SocketClient(fd, host, port));
}

void SocketClient::writeData(talk_base::ByteView bytes, int timeout_ms) {
  if (!isOpen())
    throw SKSocketNotOpenException("The socket cannot be written to because it is not open.");
  // One deadline serves the waits of all pieces; it does not start again after each one.
  const int64_t deadline = DeadlineAfter(timeout_ms);
  size_t done = 0;
  while (done < bytes.size()) {
    // A block of 150000 bytes is offered as 65536, 65536 and 18928 when each send takes its whole
    // piece. A send that takes less only moves done forward by that amount, and the next piece
    // starts there.
    const size_t piece = std::min(kMaxChunk, bytes.size() - done);
    // Non-blocking send with our own bounded wait: a peer that stops reading cannot
    // hold the caller past the deadline.
    const ssize_t sent = talk_base::GetSocketSyscalls().send(
        fd_, bytes.data() + done, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = WaitReady(fd_, POLLOUT, deadline);
      if (ready > 0) continue;
      if (ready == 0) {
        LOG(LS_ERROR) << "SocketClient: write to " << host_ << ":" << port_ << " timed out after "
                      << done << " of " << bytes.size() << " bytes";
        throw SKSocketWriteFailedException("The write timed out.");
      }
    }
    // Reached by a hard send error, a send that returned 0 and a failed poll. The peer may already
    // hold the first part of the block, and the client stays open until its owner closes it.
    LOG_ERRNO(LS_ERROR) << "SocketClient: write to " << host_ << ":" << port_;
    throw SKSocketWriteFailedException("Call to write() returned 0 or less.");
  }
}

std::vector<uint8_t> SocketClient::readData(size_t count, int timeout_ms) {
  if (!isOpen())
    throw SKSocketNotOpenException("The socket cannot be read from because it is not open.");
  std::vector<uint8_t> data;
  const int64_t deadline = DeadlineAfter(timeout_ms);
  while (data.size() < count) {
    const size_t piece = std::min(kMaxChunk, count - data.size());
    const size_t old_size = data.size();
    // Grows the buffer by one piece for recv, then trims it to what came: with 100 bytes held and
    // 500 received it goes to 65636 and back to 600. An error or an end of stream trims it to the
    // old size, so no filler bytes reach the caller.
    data.resize(old_size + piece);
    const ssize_t got =
        talk_base::GetSocketSyscalls().recv(fd_, data.data() + old_size, piece, MSG_DONTWAIT);
    data.resize(old_size + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0) continue;
    if (got == 0) break;  // the peer closed
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Bytes already queued are taken before any wait, so even a time-out of 0 returns what the
      // kernel holds.
      const int ready = WaitReady(fd_, POLLIN, deadline);
      if (ready > 0) continue;
      if (ready == 0) {
        LOG(LS_WARNING) << "SocketClient: read from " << host_ << ":" << port_
                        << " timed out with " << data.size() << " of " << count << " bytes";
        break;
      }
    }
    LOG_ERRNO(LS_ERROR) << "SocketClient: read from " << host_ << ":" << port_;
    break;
  }
  return data;
}

void SocketClient::close() {
  if (!isOpen())
    throw SKSocketNotOpenException("The socket is not open, and therefore cannot be closed.");
  // The state changes first and the descriptor becomes -1, so the destructor will not close a
  // number that the system may have given to another file.
  state_ = kClosed;
  ::close(fd_);
  fd_ = -1;
  host_.clear();
  port_ = 0;
}
