// SocketAbort over real loopback sockets: an abort from another thread ends the
// waits in progress of the threads that installed the handle (a read, a write to a
// peer that reads nothing, a connect that gets no answer) with ECONNABORTED, and
// the peer sees the connection end; once aborted, later waits of the scope fail at
// once; waits outside the scope, or under another handle, are left alone.
#include "core/SocketAbort.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Dispatcher.h"
#include "base/Socket.h"
#include "base/SocketAddress.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocket.h"
#include "support/BoundedCall.h"

namespace {

using talk_base::DE_CONNECT;
using talk_base::DE_READ;
using talk_base::DE_WRITE;
using talk_base::SocketAddress;

// The waits under test are far longer than an abort takes to end them, and than
// the deadlines below, which are upper bounds for a slow sanitizer machine.
constexpr int kAbortedWaitSeconds = 60;
constexpr int kAbortDeadlineMs = 30000;

// A listener on 127.0.0.1 (port drawn); -1 on failure.
int AbortTestListener(int backlog, int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

// A client connected over loopback to a listener of the test's, and the server's
// end of the connection; the server's end and the listener are closed first.
struct AbortTestConnection {
  void Open() {
    int port = 0;
    listener = AbortTestListener(1, &port);
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(client.Create(SOCK_STREAM));
    ASSERT_EQ(client.Connect(SocketAddress(INADDR_LOOPBACK, port)), 0);
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
  }
  ~AbortTestConnection() {
    if (server >= 0) close(server);
    if (listener >= 0) close(listener);
  }
  int listener = -1;
  QVAsyncSocket client{nullptr};
  int server = -1;
};

// Whether |fd| reads to its end of stream within |ms| (what was sent before is
// read and dropped).
bool AbortTestPeerSeesEnd(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<char> buffer(65536);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
}

// A blocking connect to 127.0.0.1:|port|, bounded by |ms|; the descriptor or -1.
int AbortTestConnect(int port, int ms) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{ms / 1000, (ms % 1000) * 1000};
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Whether |socket| has begun another wait that can block (|before| were begun)
// within |ms|. No event tells: looked at every millisecond.
bool AbortTestWaitBegun(const QVSocket& socket, uint64_t before, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (socket.waits_begun() == before) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the waiting thread got from its wait.
struct AbortedWait {
  int result = 99;
  int error = 0;
};

enum class WaitKind { kRead, kWrite, kConnect };

struct AbortCase {
  const char* label;
  WaitKind kind;
};

class SocketAbortWaitTest : public ::testing::TestWithParam<AbortCase> {};

TEST_P(SocketAbortWaitTest, AnAbortFromAnotherThreadEndsTheWaitInProgressAndTheConnection) {
  const WaitKind kind = GetParam().kind;
  int port = 0;
  const int listener = AbortTestListener(1, &port);
  ASSERT_GE(listener, 0);
  std::vector<int> fillers;
  if (kind == WaitKind::kConnect) {
    // Two connections nobody accepts fill the listener's queue (backlog 1): the
    // next connect's handshake goes unanswered.
    for (int i = 0; i < 2; ++i) {
      fillers.push_back(AbortTestConnect(port, kAbortDeadlineMs));
      ASSERT_GE(fillers.back(), 0) << "connect " << i;
    }
  }
  QVAsyncSocket client(nullptr);
  ASSERT_TRUE(client.Create(SOCK_STREAM));
  if (kind == WaitKind::kWrite) {
    const int small = 4096;
    ASSERT_EQ(setsockopt(client.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  }
  ASSERT_EQ(client.Connect(SocketAddress(INADDR_LOOPBACK, port)), 0);
  int server = -1;
  if (kind != WaitKind::kConnect) {
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
  }
  if (kind == WaitKind::kWrite) {
    // Until the peer, which reads nothing, takes no more.
    ASSERT_EQ(client.WaitForEvents(DE_CONNECT, kAbortedWaitSeconds, 0), QVSocket::kWaitReady);
    const std::vector<char> block(65536, 'x');
    while (client.Send(block.data(), block.size()) > 0) {
    }
    ASSERT_TRUE(talk_base::IsBlockingError(client.GetError())) << client.GetError();
  }

  auto abort = std::make_shared<SocketAbort>();
  const uint64_t begun = client.waits_begun();
  const uint32_t events = kind == WaitKind::kRead ? DE_READ : kind == WaitKind::kWrite ? DE_WRITE : DE_CONNECT;
  qvtest::BoundedCall waiter([abort, &client, events] {
    const SocketAbort::Scope scope(abort.get());
    AbortedWait got;
    got.result = client.WaitForEvents(events, kAbortedWaitSeconds, 0);
    got.error = client.GetError();
    return got;
  });
  // Registered with the handle from before the count grew.
  ASSERT_TRUE(AbortTestWaitBegun(client, begun, kAbortDeadlineMs));
  if (waiter.WaitFor(0)) {
    const AbortedWait early = waiter.Get();
    if (kind == WaitKind::kConnect && early.result == QVSocket::kWaitReady) {
      GTEST_SKIP() << "this system answers a connect to a full listener";
    }
    FAIL() << "the wait ended before the abort: " << early.result << ", error " << early.error;
  }
  abort->Abort();
  const AbortedWait got = waiter.Get(kAbortDeadlineMs);
  EXPECT_EQ(got.result, QVSocket::kWaitError);
  EXPECT_EQ(got.error, ECONNABORTED);
  EXPECT_TRUE(abort->Aborted());
  if (server >= 0) {
    EXPECT_TRUE(AbortTestPeerSeesEnd(server, kAbortDeadlineMs)) << "the connection was not shut down";
    close(server);
  }
  // The abort's wake-up was taken with the wait: a wait outside the scope is woken
  // by nothing.
  EXPECT_NE(client.WaitForEvents(DE_READ, 0, 0), QVSocket::kWaitWoken);
  for (const int fd : fillers) close(fd);
  close(listener);
}

INSTANTIATE_TEST_SUITE_P(Table, SocketAbortWaitTest,
                         ::testing::Values(AbortCase{"read_from_a_silent_peer", WaitKind::kRead},
                                           AbortCase{"write_to_a_peer_that_reads_nothing", WaitKind::kWrite},
                                           AbortCase{"connect_without_an_answer", WaitKind::kConnect}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SocketAbortTest, OnceAbortedEveryWaitOfTheScopeFailsAtOnceWhateverItsTime) {
  AbortTestConnection connection;
  ASSERT_NO_FATAL_FAILURE(connection.Open());
  QVAsyncSocket& client = connection.client;

  SocketAbort abort;
  abort.Abort();
  abort.Abort();  // twice is fine
  qvtest::BoundedCall waiter([&abort, &client] {
    const SocketAbort::Scope scope(&abort);
    std::vector<AbortedWait> got;
    for (const int seconds : {-1, kAbortedWaitSeconds, 0}) {
      AbortedWait one;
      one.result = client.WaitForEvents(DE_READ, seconds, 0);
      one.error = client.GetError();
      got.push_back(one);
    }
    return got;
  });
  const std::vector<AbortedWait> got = waiter.Get(kAbortDeadlineMs);
  ASSERT_EQ(got.size(), 3u);
  for (const AbortedWait& one : got) {
    EXPECT_EQ(one.result, QVSocket::kWaitError);
    EXPECT_EQ(one.error, ECONNABORTED);
  }
}

TEST(SocketAbortTest, WaitsOutsideTheScopeOrUnderAnotherHandleAreLeftAlone) {
  AbortTestConnection connection;
  ASSERT_NO_FATAL_FAILURE(connection.Open());
  QVAsyncSocket& client = connection.client;
  ASSERT_EQ(send(connection.server, "x", 1, 0), 1);

  SocketAbort aborted;
  aborted.Abort();
  SocketAbort other;
  EXPECT_EQ(SocketAbort::Current(), nullptr);
  {
    const SocketAbort::Scope outer(&aborted);
    {
      const SocketAbort::Scope inner(&other);
      EXPECT_EQ(SocketAbort::Current(), &other);
      EXPECT_EQ(client.WaitForEvents(DE_READ, kAbortedWaitSeconds, 0), QVSocket::kWaitReady);
    }
    EXPECT_EQ(SocketAbort::Current(), &aborted);
    EXPECT_EQ(client.WaitForEvents(DE_READ, kAbortedWaitSeconds, 0), QVSocket::kWaitError);
    // Another thread has no handle of its own.
    qvtest::BoundedCall elsewhere([&client] { return client.WaitForEvents(DE_READ, kAbortedWaitSeconds, 0); });
    EXPECT_EQ(elsewhere.Get(kAbortDeadlineMs), QVSocket::kWaitReady);
  }
  EXPECT_EQ(SocketAbort::Current(), nullptr);
  EXPECT_EQ(client.WaitForEvents(DE_READ, kAbortedWaitSeconds, 0), QVSocket::kWaitReady);
  char byte = 0;
  EXPECT_EQ(client.Recv(&byte, 1), 1);
  EXPECT_FALSE(other.Aborted());
}

}  // namespace
