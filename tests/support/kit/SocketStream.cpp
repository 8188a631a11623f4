/*
 * Runs a stream over a connected socket, with transfers that time out and can be cut short from
 * another thread. Reads and writes try the non-blocking socket first; the timed ones, when it
 * would block, go through WaitToRetry to Wait, which polls the socket together with an eventfd.
 * HoldOn and Close set their flag before they signal that eventfd, so the waiter that wakes sees
 * why. StartReadEvents adds a pump thread that turns socket readiness into SE_READ and SE_CLOSE,
 * and successful reads report back to it through bytes_read_. The descriptors live until the
 * destructor; Close only shuts the socket down.
 */
#include "support/kit/SocketStream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "base/Check.h"
#include "base/Logging.h"
#include "support/kit/KitTime.h"
#include "support/kit/LoopbackListener.h"

namespace qvtest {

using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

struct SocketStream::PumpState {
  PumpState() : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~PumpState() {
    if (wake_fd >= 0) close(wake_fd);
  }
  // Shared with the pump thread, so that it outlives a stream deleted by its own
  // read-event handler.
  std::atomic<bool> stop{false};
  // Signalled by StopReadEvents, Close and NotifyProgress to end the pump's poll; the pump drains
  // it.
  const int wake_fd;
  // Held while StartReadEvents records the thread; the pump takes it first, so a
  // handler that deletes the stream finds the thread recorded.
  std::mutex start;
};

namespace {

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

SocketStream::SocketStream(int fd)
    : fd_(fd),
      read_wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      write_wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      pump_(std::make_shared<PumpState>()) {
  QV_CHECK(fd_ >= 0 && read_wake_ >= 0 && write_wake_ >= 0 && pump_->wake_fd >= 0);
  SetNonBlocking(fd_);
}

SocketStream::~SocketStream() {
  if (pump_thread_.joinable()) {
    if (pump_thread_.get_id() == std::this_thread::get_id()) {
      // Deleted by its own read-event handler: the pump sees the stop flag as soon
      // as the handler returns and leaves without touching this stream again.
      pump_->stop.store(true);
      pump_thread_.detach();
    } else {
      // Joins the pump before the descriptors below are closed, so it cannot poll a number that
      // has since been given to something else.
      StopReadEvents();
    }
  }
  close(fd_);
  close(read_wake_);
  close(write_wake_);
}

SocketStream::Pair SocketStream::CreateSocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    LOG_ERRNO(LS_ERROR) << "socketpair";
    return {};
  }
  return {std::make_unique<SocketStream>(fds[0]), std::make_unique<SocketStream>(fds[1])};
}

SocketStream::Pair SocketStream::CreateTcpPair() {
  LoopbackListener listener;
  if (!listener.IsListening()) return {};
  Pair pair;
  // One thread can do both halves, as the kernel completes the handshake for a listening socket
  // before Accept is called.
  pair.first = ConnectLoopback("127.0.0.1", listener.Port(), kLongWaitMs);
  if (!pair.first) return {};
  pair.second = listener.Accept(kLongWaitMs);
  if (!pair.second) return {};
  return pair;
}

std::unique_ptr<SocketStream> SocketStream::ConnectLoopback(const std::string& address,
                                                            int port, int timeout_ms,
                                                            int* error) {
  in_addr ip{};
  if (inet_pton(AF_INET, address.c_str(), &ip) != 1 || (ntohl(ip.s_addr) >> 24) != 127 ||
      port <= 0 || port > 65535) {
    LOG(LS_ERROR) << "ConnectLoopback: refused " << address << ":" << port;
    SetError(error, EINVAL);
    return nullptr;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetError(error, errno);
    return nullptr;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = ip;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  int err = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      int ready;
      do {
        // A negative time-out would make poll wait without end, so it is raised to 0.
        ready = poll(&pfd, 1, std::max(timeout_ms, 0));
      } while (ready < 0 && errno == EINTR);
      socklen_t len = sizeof(err);
      if (ready == 1) {
        // POLLOUT says only that the attempt is over; SO_ERROR tells how, and replaces EINPROGRESS
        // in err with 0 on success.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      } else {
        err = ready == 0 ? ETIMEDOUT : errno;
      }
    }
  }
  if (err != 0) {
    SetError(error, err);
    close(fd);
    return nullptr;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return std::make_unique<SocketStream>(fd);
}

// Ends only this direction: the peer reads what was sent and then the end of stream, while this
// end can go on reading.
void SocketStream::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

void SocketStream::StartReadEvents() {
  // A pump that ended by itself is still joinable, so events start again only after StopReadEvents
  // has joined it.
  if (pump_thread_.joinable()) return;
  // The stop flag and leftover signals from an earlier run are cleared before the thread exists;
  // with the flag still set the new pump would quit at once.
  pump_->stop.store(false);
  Drain(pump_->wake_fd);
  pump_thread_running_.store(true);
  std::lock_guard<std::mutex> lock(pump_->start);
  pump_thread_ = std::thread([this, state = pump_] {
    { std::lock_guard<std::mutex> started(state->start); }
    PumpLoop(state);
  });
}

void SocketStream::StopReadEvents() {
  if (!pump_thread_.joinable()) return;
  pump_->stop.store(true);
  pump_thread_running_.store(false);
  Signal(pump_->wake_fd);
  if (pump_thread_.get_id() == std::this_thread::get_id()) return;  // it ends after the handler
  pump_thread_.join();
}

talk_base::StreamState SocketStream::GetState() const {
  return closed_.load() ? talk_base::SS_CLOSED : talk_base::SS_OPEN;
}

StreamResult SocketStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (closed_.load()) {
    SetError(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  if (held_.load()) {
    SetError(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  if (buffer_len == 0) {
    SetCount(read, 0);
    return SR_SUCCESS;
  }
  for (;;) {
    const ssize_t n = recv(fd_, buffer, buffer_len, MSG_DONTWAIT);
    if (n > 0) {
      // Raised before the pump is signalled, because the pump compares this count to decide
      // whether to arm itself again.
      bytes_read_.fetch_add(static_cast<uint64_t>(n));
      NotifyProgress();
      SetCount(read, static_cast<size_t>(n));
      return SR_SUCCESS;
    }
    if (n == 0) return SR_EOS;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SR_BLOCK;
    SetError(error, errno);
    return SR_ERROR;
  }
}

void SocketStream::Close() {
  if (closed_.exchange(true)) return;
  // Shutting down (not closing) the descriptor ends the peer's reads and any poll
  // on this end without letting the number be reused under a waiting thread.
  shutdown(fd_, SHUT_RDWR);
  Signal(read_wake_);
  Signal(write_wake_);
  Signal(pump_->wake_fd);
}

StreamResult SocketStream::ReadWithTimeout(void* buffer, size_t length, size_t* read,
                                           int* error, int seconds, int microseconds) {
  SetCount(read, 0);
  SetError(error, 0);
  if (closed_.load()) {
    SetError(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  if (held_.load()) {
    SetError(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  const int64_t deadline = DeadlineFor(seconds, microseconds);
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  while (total < length) {
    const ssize_t n = recv(fd_, bytes + total, length - total, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<size_t>(n);
      bytes_read_.fetch_add(static_cast<uint64_t>(n));
      NotifyProgress();
      continue;
    }
    SetCount(read, total);
    if (n == 0) {
      // This stream's own Close also makes recv return 0, so closed_ tells it apart from the
      // peer's end. A peer that sends 4 of 10 bytes and shuts down gives SR_EOS with a count of 4.
      if (closed_.load()) {
        SetError(error, kQVStreamErrorClosed);
        return SR_ERROR;
      }
      return SR_EOS;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetError(error, errno);
      return SR_ERROR;
    }
    const StreamResult waited = WaitToRetry(POLLIN, deadline, read_wake_, error);
    if (waited != SR_SUCCESS) return waited;
  }
  SetCount(read, total);
  return SR_SUCCESS;
}

StreamResult SocketStream::WaitToRetry(short events, int64_t deadline_ms, int wake_fd,
                                       int* error) {
  int wait_error = 0;
  const WaitOutcome outcome = Wait(events, deadline_ms, wake_fd, &wait_error);
  if (outcome == WaitOutcome::kFailed) {
    SetError(error, wait_error);
    return SR_ERROR;
  }
  // Closed comes before held and time-out, as Close wakes the waiter in the same way as HoldOn and
  // WakeUp do.
  if (closed_.load()) {
    SetError(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  if (outcome != WaitOutcome::kReady || held_.load()) {
    SetError(error, kQVStreamErrorHeld);  // timed out, woken or held
    return SR_BLOCK;
  }
  return SR_SUCCESS;
}

StreamResult SocketStream::WriteWithTimeout(const void* data, size_t length, size_t* written,
                                            int* error, int seconds, int microseconds) {
  SetCount(written, 0);
  SetError(error, 0);
  if (closed_.load()) {
    SetError(error, kQVStreamErrorClosed);
    return SR_ERROR;
  }
  if (held_.load()) {
    SetError(error, kQVStreamErrorHeld);
    return SR_BLOCK;
  }
  const int64_t deadline = DeadlineFor(seconds, microseconds);
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t total = 0;
  while (total < length) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by default
    // end the process.
    const ssize_t n = send(fd_, bytes + total, length - total, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    SetCount(written, total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetError(error, closed_.load() ? kQVStreamErrorClosed : errno);
      return SR_ERROR;
    }
    const StreamResult waited = WaitToRetry(POLLOUT, deadline, write_wake_, error);
    if (waited != SR_SUCCESS) return waited;
  }
  SetCount(written, total);
  return SR_SUCCESS;
}

bool SocketStream::HoldOn() {
  held_.store(true);
  WakeUp();
  return true;
}

void SocketStream::Continue() { held_.store(false); }

// The signals stay in the eventfds until a wait drains them, so one that arrives between a
// transfer's held check and its poll is not lost; it also ends the next wait when none is running.
void SocketStream::WakeUp() {
  Signal(read_wake_);
  Signal(write_wake_);
}

SocketStream::WaitOutcome SocketStream::Wait(short events, int64_t deadline_ms, int wake_fd,
                                             int* error) {
  *error = 0;
  for (;;) {
    int wait_ms = -1;
    if (deadline_ms >= 0) {
      const int64_t left = deadline_ms - NowMs();
      if (left <= 0) return WaitOutcome::kTimeout;
      // poll takes an int, so a longer wait is cut to INT_MAX and the loop works out the rest.
      wait_ms = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return WaitOutcome::kFailed;
    }
    if (ready == 0) continue;  // the deadline check above decides
    if (fds[1].revents) {
      Drain(wake_fd);
      return WaitOutcome::kWoken;
    }
    // Also reached on POLLHUP or POLLERR; the next recv or send finds out what happened.
    return WaitOutcome::kReady;
  }
}

void SocketStream::Signal(int event_fd) {
  const uint64_t one = 1;
  ssize_t ignored = write(event_fd, &one, sizeof(one));
  (void)ignored;
}

void SocketStream::Drain(int event_fd) {
  uint64_t count;
  // One read resets the counter, however many signals it holds, and the non-blocking descriptor
  // returns at once when it holds none.
  ssize_t ignored = read(event_fd, &count, sizeof(count));
  (void)ignored;
}

void SocketStream::NotifyProgress() {
  if (pump_thread_running_.load()) Signal(pump_->wake_fd);
}

void SocketStream::PumpLoop(std::shared_ptr<PumpState> state) {
  // Armed means the socket is in the poll. It goes off when nothing was read during an event,
  // since the unread bytes would keep poll returning, and on again once bytes_read_ changes.
  bool armed = true;
  uint64_t seen = bytes_read_.load();
  while (!state->stop.load()) {
    // Disarmed, the socket is left out of the poll (fd -1): a hung-up socket would
    // otherwise report POLLHUP without end.
    pollfd fds[2] = {{state->wake_fd, POLLIN, 0}, {armed ? fd_ : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) Drain(state->wake_fd);
    if (state->stop.load() || closed_.load()) break;
    if (bytes_read_.load() != seen) armed = true;
    if (!armed || !fds[1].revents) continue;
    char probe;
    // Peeks one byte without taking it, to tell data from the end of stream or an error before a
    // handler is called.
    const ssize_t n = recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      seen = bytes_read_.load();
      SignalEvent(this, talk_base::SE_READ, 0);
      // Only state may be used until this check has passed, as the stream may be gone.
      if (state->stop.load()) return;  // the handler stopped or deleted the stream
      // With 100 bytes waiting and seen at 0, a handler that reads 40 leaves the count at 40 and
      // the pump armed, so the other 60 raise another event; one that reads none disarms it.
      if (bytes_read_.load() == seen) armed = false;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    const int err = n < 0 ? errno : 0;
    // The pump's last event: error 0 for the peer's orderly end, errno otherwise. The handler may
    // delete the stream, so nothing of it is touched after this.
    SignalEvent(this, talk_base::SE_CLOSE, err);
    return;
  }
}

}  // namespace qvtest
