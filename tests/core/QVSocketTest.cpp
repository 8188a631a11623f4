/*
 * Checks QVSocket's waits, wake-ups, error reporting, options, connecting and accepting against
 * real descriptors, and its send and receive error paths against replaced system calls. Most tests
 * give a QVSocket one end of a connected pair and drive the other end as a raw descriptor, which
 * the test closes itself. Faults that real sockets do not produce on demand come from a syscall
 * table installed for the whole process, so the tests that install one must take it out again
 * before the next test.
 */
#include "core/QVSocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Dispatcher.h"
#include "base/SocketAddress.h"
#include "base/SocketSyscalls.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "support/BoundedCall.h"

namespace {

using Clock = std::chrono::steady_clock;
using talk_base::DE_READ;
using talk_base::DE_WRITE;
using talk_base::Socket;
using talk_base::SocketAddress;

// Generous: machines may be slow and run under sanitizers.
constexpr int kDeadlineSeconds = 20;
// BoundedCall counts in milliseconds, while the socket waits take seconds and microseconds.
constexpr int kSocketDeadlineMs = kDeadlineSeconds * 1000;

// A connected pair of stream sockets; the caller owns both descriptors.
struct SocketPair {
  int a = -1;
  int b = -1;
};

SocketPair MakePair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return SocketPair{fds[0], fds[1]};
}

// A connected loopback TCP pair: the client wrapped by a QVSocket, the server end a
// raw descriptor (owned by the caller).
struct TcpPair {
  std::unique_ptr<QVSocket> client;
  int server = -1;
};

TcpPair MakeTcpPair(QVSocketManager* manager) {
  TcpPair pair;
  // Created without SOCK_NONBLOCK, so accept4 below blocks until the client's connection arrives.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks one; getsockname then writes it back into the
  // same struct for the connect.
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof(sa);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  pair.client = std::make_unique<QVSocket>(manager);
  EXPECT_TRUE(pair.client->Create(SOCK_STREAM));
  // A 0 means the connect has begun, not that it is complete, so a caller waits for writability
  // before sending.
  EXPECT_EQ(pair.client->Connect(SocketAddress(INADDR_LOOPBACK, ntohs(sa.sin_port))), 0);
  pair.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(pair.server, 0);
  // The accepted connection has its own descriptor and outlives the listener.
  close(listener);
  return pair;
}

double MsSince(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

TEST(QVSocketTest, TimedWaitTimesOutAfterItsTime) {
  SocketPair p = MakePair();
  QVSocket socket(nullptr, p.a);
  const auto start = Clock::now();
  // Zero seconds plus 100000 microseconds, that is 100 ms; the check below allows 5 ms less for
  // rounding.
  EXPECT_EQ(socket.WaitForEvents(DE_READ, 0, 100000), QVSocket::kWaitTimeout);
  const double elapsed = MsSince(start);
  EXPECT_GE(elapsed, 95.0);
  EXPECT_LT(elapsed, 10000.0);
  close(p.b);
}

TEST(QVSocketTest, WaitReportsReadinessOfEnabledOrGivenEvents) {
  SocketPair p = MakePair();
  QVSocket socket(nullptr, p.a);
  // A connected socket wants read and write: writable at once.
  EXPECT_EQ(socket.Wait(kDeadlineSeconds, 0), QVSocket::kWaitReady);
  ASSERT_EQ(write(p.b, "x", 1), 1);
  // Asks for reading alone, because the socket is writable all along and a plain Wait would return
  // with or without the byte.
  EXPECT_EQ(socket.WaitForEvents(DE_READ, kDeadlineSeconds, 0), QVSocket::kWaitReady);
  char c = 0;
  EXPECT_EQ(socket.Recv(&c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(p.b);
}

TEST(QVSocketTest, WakeUpBeforeWaitCountsOnce) {
  SocketPair p = MakePair();
  QVSocket socket(nullptr, p.a);
  socket.WakeUp();
  socket.WakeUp();
  const auto start = Clock::now();
  // -1 seconds means no limit, so only the stored wake-up can end this wait. Both WakeUp calls are
  // used up by it: the next wait runs its full 50 ms and times out.
  EXPECT_EQ(socket.WaitForEvents(DE_READ, -1, 0), QVSocket::kWaitWoken);
  EXPECT_LT(MsSince(start), 10000.0);
  EXPECT_EQ(socket.WaitForEvents(DE_READ, 0, 50000), QVSocket::kWaitTimeout);
  close(p.b);
}

TEST(QVSocketTest, WakeUpOrCloseFromAnotherThreadEndsAnUnlimitedWait) {
  for (bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "Close" : "WakeUp");
    SocketPair p = MakePair();
    QVSocket socket(nullptr, p.a);
    // Read before the waiter exists; read afterwards, it might already include the waiter's own
    // wait and the loop would never see a change.
    const uint64_t before = socket.waits_begun();
    qvtest::BoundedCall waiter([&socket] { return socket.WaitForEvents(DE_READ, -1, 0); });
    // Only once the wait has begun: a Close before it leaves no descriptor to wait on
    // (-1), and a WakeUp before it is another case (above). No event tells when the
    // waiter gets there, so the count is looked at every millisecond.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSocketDeadlineMs);
    while (socket.waits_begun() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(socket.waits_begun(), before) << "the waiter never began its wait";
    ASSERT_FALSE(waiter.WaitFor(0));
    if (by_close) {
      EXPECT_EQ(socket.Close(), 0);
    } else {
      socket.WakeUp();
    }
    // Close ends the wait with the same result as WakeUp, not with an error.
    EXPECT_EQ(waiter.Get(kSocketDeadlineMs), QVSocket::kWaitWoken);
    close(p.b);
  }
}

TEST(QVSocketTest, CloseSignalsThePipeEvenWithNobodyWaiting) {
  SocketPair p = MakePair();
  QVSocket socket(nullptr, p.a);
  // The socket already holds p.a, so Create has to close that first, which leaves a wake-up
  // pending although nobody waits.
  ASSERT_TRUE(socket.Create(SOCK_STREAM));
  EXPECT_EQ(socket.GetState(), Socket::CS_CLOSED);
  EXPECT_EQ(socket.WaitForEvents(DE_READ, 0, 0), QVSocket::kWaitWoken);
  // The wake-up was consumed (an unconnected TCP socket itself polls as hung up).
  EXPECT_NE(socket.WaitForEvents(DE_READ, 0, 0), QVSocket::kWaitWoken);
  socket.Close();
  // After Close there is no descriptor to wait on, and that error takes precedence over the
  // wake-up Close has left behind.
  EXPECT_EQ(socket.Wait(0, 0), QVSocket::kWaitError);
  close(p.b);
}

TEST(QVSocketTest, RecvAfterPeerClosedGivesEpipe) {
  SocketPair p = MakePair();
  QVSocket socket(nullptr, p.a);
  close(p.b);
  char buf[8];
  // A raw recv returns 0 at the end of the stream; Recv turns this into -1 with EPIPE, so a caller
  // sees a closed peer as a failure.
  EXPECT_EQ(socket.Recv(buf, sizeof(buf)), -1);
  EXPECT_EQ(socket.GetError(), EPIPE);
}

TEST(QVSocketTest, SendToResetPeerFailsWithoutSigpipe) {
  // Default disposition, as in a process that did not ignore SIGPIPE.
  struct sigaction old_action {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Under the default action a SIGPIPE would kill the whole test process, so merely getting past
  // the sends below is part of the check. The previous action is restored at the end.
  ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old_action), 0);

  SocketPair p = MakePair();
  QVSocket local(nullptr, p.a);
  close(p.b);
  const char data[] = "hello";
  EXPECT_EQ(local.Send(data, sizeof(data)), -1);
  EXPECT_EQ(local.GetError(), EPIPE);

  // A TCP peer that resets the connection.
  TcpPair tcp = MakeTcpPair(nullptr);
  // Lingering switched on with a time of zero makes close send a reset instead of an orderly end
  // of stream.
  linger lg{1, 0};
  ASSERT_EQ(setsockopt(tcp.server, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)), 0);
  close(tcp.server);
  int result = 0;
  // The first send may still be taken before the reset arrives.
  for (int i = 0; i < 100 && result >= 0; ++i) {
    // Only a timeout is ruled out, since a connection being reset may end the wait in more than
    // one way.
    ASSERT_NE(tcp.client->WaitForEvents(DE_WRITE, kDeadlineSeconds, 0), QVSocket::kWaitTimeout);
    result = tcp.client->Send(data, sizeof(data));
  }
  EXPECT_EQ(result, -1);
  // Which error appears depends on timing: the first call to meet the reset gets ECONNRESET, later
  // sends get EPIPE.
  EXPECT_TRUE(tcp.client->GetError() == EPIPE || tcp.client->GetError() == ECONNRESET)
      << tcp.client->GetError();
  sigaction(SIGPIPE, &old_action, nullptr);
}

TEST(QVSocketTest, CleanUpReceiveBufferDropsPendingInput) {
  SocketPair p = MakePair();
  QVSocket socket(nullptr, p.a);
  const int flags = fcntl(p.b, F_GETFL, 0);
  // Non-blocking, so that filling the pair stops when the buffer is full instead of hanging;
  // nobody reads the other end yet. How much of the 150000 bytes fits does not matter, as long as
  // some does.
  fcntl(p.b, F_SETFL, flags | O_NONBLOCK);
  std::vector<char> data(150000, 'z');
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t w = write(p.b, data.data() + written, data.size() - written);
    if (w <= 0) break;
    written += static_cast<size_t>(w);
  }
  ASSERT_GT(written, 0u);
  // Nothing more pending: the last receive fails with EAGAIN.
  EXPECT_EQ(socket.CleanUpReceiveBuffer(), -1);
  EXPECT_TRUE(socket.GetError() == EAGAIN || socket.GetError() == EWOULDBLOCK);
  char c = 0;
  // Reads the descriptor directly, so the emptiness is confirmed without relying on the socket's
  // own report.
  EXPECT_EQ(recv(p.a, &c, 1, MSG_DONTWAIT), -1);

  ASSERT_EQ(write(p.b, "abc", 3), 3);
  close(p.b);
  // With the peer closed, the three bytes are dropped and the end of the stream gives 0. This
  // differs from Recv, which reports the same end as a failure.
  EXPECT_EQ(socket.CleanUpReceiveBuffer(), 0);
}

struct OptionCase {
  Socket::Option option;
  int value;
  // The value read back is at least this (the kernel may round buffer sizes up).
  int at_least;
  // When false, both setting and getting must return -1, and at_least is not looked at.
  bool supported;
};

class QVSocketOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(QVSocketOptionTest, SetsAndReadsBackTranslatedOptions) {
  const OptionCase& c = GetParam();
  // A TCP pair rather than a local one, because options such as OPT_NODELAY exist only for TCP.
  TcpPair tcp = MakeTcpPair(nullptr);
  if (!c.supported) {
    EXPECT_EQ(tcp.client->SetOption(c.option, c.value), -1);
    int out = 0;
    EXPECT_EQ(tcp.client->GetOption(c.option, &out), -1);
  } else {
    ASSERT_EQ(tcp.client->SetOption(c.option, c.value), 0);
    // Starts below every expected minimum, so a call that succeeds without writing the value still
    // fails the comparison.
    int out = -1;
    ASSERT_EQ(tcp.client->GetOption(c.option, &out), 0);
    EXPECT_GE(out, c.at_least);
  }
  close(tcp.server);
}

// The values 4 and 9 go in through casts to check that those option numbers are refused in both
// directions.
INSTANTIATE_TEST_SUITE_P(
    Options, QVSocketOptionTest,
    ::testing::Values(OptionCase{Socket::OPT_DONTFRAGMENT, 1, 0, false},
                      OptionCase{Socket::OPT_RCVBUF, 1 << 20, 1 << 20, true},
                      OptionCase{Socket::OPT_SNDBUF, 1 << 20, 1 << 20, true},
                      OptionCase{Socket::OPT_NODELAY, 1, 1, true},
                      OptionCase{static_cast<Socket::Option>(4), 1, 0, false},
                      OptionCase{Socket::OPT_BROADCAST, 1, 1, true},
                      OptionCase{Socket::OPT_KEEPALIVE, 1, 1, true},
                      OptionCase{Socket::OPT_KEEPIDLE, 60, 60, true},
                      OptionCase{Socket::OPT_REUSEADDR, 1, 1, true},
                      OptionCase{static_cast<Socket::Option>(9), 1, 0, false}));

TEST(QVSocketTest, EstimateMtuIsNeverAvailable) {
  QVSocket socket(nullptr);
  ASSERT_TRUE(socket.Create(SOCK_STREAM));
  uint16_t mtu = 0;
  // The result is -1 with or without a connection; only the error differs, ENOTCONN before
  // connecting and EINVAL after.
  EXPECT_EQ(socket.EstimateMTU(&mtu), -1);
  EXPECT_EQ(socket.GetError(), ENOTCONN);
  TcpPair tcp = MakeTcpPair(nullptr);
  EXPECT_EQ(tcp.client->EstimateMTU(&mtu), -1);
  EXPECT_EQ(tcp.client->GetError(), EINVAL);
  close(tcp.server);
}

TEST(QVSocketTest, ConnectToHostNameWhileConnectingGivesEalready) {
  QVSocket socket(nullptr);
  // A name has to be resolved first, so Connect returns 0 at once and leaves the socket in
  // CS_CONNECTING. The second call finds that attempt under way and is refused.
  EXPECT_EQ(socket.Connect(SocketAddress("localhost", 9)), 0);
  EXPECT_EQ(socket.GetState(), Socket::CS_CONNECTING);
  EXPECT_EQ(socket.Connect(SocketAddress("localhost", 9)), -1);
  EXPECT_EQ(socket.GetError(), EALREADY);
  // Closing drops the resolver without waiting for it.
  EXPECT_EQ(socket.Close(), 0);
}

TEST(QVSocketTest, AcceptGivesARegisteredAsyncSocketOfTheSameManager) {
  QVSocketManager manager;
  std::unique_ptr<QVSocket> listener(manager.CreateSocket(SOCK_STREAM));
  ASSERT_TRUE(listener);
  ASSERT_EQ(listener->Bind(SocketAddress(INADDR_LOOPBACK, 0)), 0);
  ASSERT_EQ(listener->Listen(4), 0);
  // A listening socket reports CS_CONNECTING; do not read that state as an outgoing connection
  // only.
  EXPECT_EQ(listener->GetState(), Socket::CS_CONNECTING);
  const SocketAddress address = listener->GetLocalAddress();
  ASSERT_NE(address.port(), 0);
  QVSocket client(&manager);
  ASSERT_EQ(client.Connect(address), 0);
  // Readiness on a listener means that a connection is queued, so Accept has something to take.
  ASSERT_EQ(listener->Wait(kDeadlineSeconds, 0), QVSocket::kWaitReady);
  SocketAddress peer;
  std::unique_ptr<talk_base::AsyncSocket> accepted(listener->Accept(&peer));
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(peer.IsLoopbackIP());
  auto* async = dynamic_cast<QVAsyncSocket*>(accepted.get());
  ASSERT_NE(async, nullptr);
  EXPECT_TRUE(manager.IsRegistered(async));
  EXPECT_EQ(async->GetState(), Socket::CS_CONNECTED);
  EXPECT_TRUE(fcntl(async->descriptor(), F_GETFL, 0) & O_NONBLOCK);
  accepted.reset();
  // The accepted socket is gone and async dangles; the pointer serves only as the key to look up.
  EXPECT_FALSE(manager.IsRegistered(async));
}

// Descriptor numbers that select could not take: 0 and numbers above 1024.
TEST(QVSocketTest, AnyDescriptorNumberWaitsCorrectly) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  constexpr int kHigh = 1500;
  if (lim.rlim_cur <= static_cast<rlim_t>(kHigh)) {
    rlimit raised = lim;
    // For a soft limit of 1024 this asks for 1600, or for the hard limit if that is lower;
    // anything up to 1500 is not enough, since the limit must exceed the number used.
    raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, kHigh + 100);
    if (raised.rlim_cur <= static_cast<rlim_t>(kHigh) || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      GTEST_SKIP() << "cannot raise the descriptor limit above " << kHigh;
    }
  }
  for (int number : {kHigh, 0}) {
    SCOPED_TRACE(number);
    // dup2 below replaces standard input when the number is 0, so a copy is kept to put back
    // afterwards.
    const int saved_stdin = (number == 0) ? dup(0) : -1;
    SocketPair p = MakePair();
    ASSERT_EQ(dup2(p.a, number), number);
    close(p.a);
    {
      // The inner scope ends the socket before standard input is restored onto the same number.
      QVSocket socket(nullptr, number);
      EXPECT_EQ(socket.WaitForEvents(DE_READ, 0, 20000), QVSocket::kWaitTimeout);
      ASSERT_EQ(write(p.b, "q", 1), 1);
      EXPECT_EQ(socket.WaitForEvents(DE_READ, kDeadlineSeconds, 0), QVSocket::kWaitReady);
      char c = 0;
      EXPECT_EQ(socket.Recv(&c, 1), 1);
      socket.WakeUp();
      EXPECT_EQ(socket.WaitForEvents(DE_READ, kDeadlineSeconds, 0), QVSocket::kWaitWoken);
    }
    close(p.b);
    if (saved_stdin >= 0) {
      dup2(saved_stdin, 0);
      close(saved_stdin);
    }
  }
  setrlimit(RLIMIT_NOFILE, &lim);
}

// Fault injection through the syscall seam.
struct FakeSend {
  // Static, because the table holds plain function pointers that carry no object; the test sets
  // the values anew for each case.
  static inline ssize_t result = 0;
  static inline int error = 0;
  static inline int flags_seen = 0;
  static ssize_t Send(int /*fd*/, const void* /*buf*/, size_t /*len*/, int flags) {
    flags_seen = flags;
    // Like the real call, touches errno only on failure.
    if (result < 0) errno = error;
    return result;
  }
};

struct SendFault {
  const char* name;
  ssize_t result;
  int error;
  int expected;
  bool write_enabled;
};

class QVSocketSendFaultTest : public ::testing::TestWithParam<SendFault> {
 protected:
  // Also runs when an ASSERT leaves the test early, so a fake table never reaches the next test.
  void TearDown() override { talk_base::SetSocketSyscallsForTesting(nullptr); }
};

TEST_P(QVSocketSendFaultTest, ReportsTheFaultThroughResultAndError) {
  const SendFault& f = GetParam();
  static talk_base::SocketSyscalls table;
  // Starts from the real calls and replaces just send. The table is static, hence initialised
  // once, so it is filled again for each case.
  table = talk_base::SystemSocketSyscalls();
  table.send = &FakeSend::Send;
  FakeSend::result = f.result;
  FakeSend::error = f.error;
  FakeSend::flags_seen = 0;
  // A fresh stream socket enables no events of its own.
  QVSocket socket(nullptr);
  ASSERT_TRUE(socket.Create(SOCK_STREAM));
  // Confirms that DE_WRITE is off beforehand, so finding it on later can be blamed on Send.
  ASSERT_EQ(socket.enabled_events(), 0u);
  talk_base::SetSocketSyscallsForTesting(&table);
  const char data[100] = {};
  const int r = socket.Send(data, sizeof(data));
  talk_base::SetSocketSyscallsForTesting(nullptr);
  EXPECT_EQ(r, f.expected);
  EXPECT_EQ(socket.GetError(), f.error);
  EXPECT_TRUE(FakeSend::flags_seen & MSG_NOSIGNAL);
  // On EAGAIN, Send returns -1 and switches DE_WRITE on, so the socket can learn when it is
  // writable again. A short write of 37 out of 100 bytes returns 37 with no error and leaves
  // DE_WRITE off, as do the two fatal errors.
  EXPECT_EQ((socket.enabled_events() & DE_WRITE) != 0, f.write_enabled);
}

INSTANTIATE_TEST_SUITE_P(Faults, QVSocketSendFaultTest,
                         ::testing::Values(SendFault{"EAGAIN", -1, EAGAIN, -1, true},
                                           SendFault{"ShortWrite", 37, 0, 37, false},
                                           SendFault{"EPIPE", -1, EPIPE, -1, false},
                                           SendFault{"ECONNRESET", -1, ECONNRESET, -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A send on one thread and a receive on another share the socket's error. Here a
// receive fails with EAGAIN while a send that succeeds is under way: afterwards the
// receive's caller must still read EAGAIN, not what the send saw or got. Whether
// the socket already held an error (from an earlier failed receive) decides which
// send keeps it: a plain Send stores only a changed error, SendBeside stores only a
// failure.
struct SendDuringReceive {
  // A pointer, because a promise can be fulfilled only once and each case brings its own.
  static inline std::promise<void>* inside = nullptr;
  static inline std::shared_future<void> resume;
  static inline bool holding = false;
  static ssize_t Send(int, const void*, size_t len, int) {
    if (holding) {
      inside->set_value();
      // Bounded, so the sender ends even if the test never resumes it.
      resume.wait_for(std::chrono::seconds(kDeadlineSeconds));
    }
    return static_cast<ssize_t>(len);
  }
  static ssize_t Recv(int, void*, size_t, int) {
    // Fails every time, whatever is pending on the descriptor.
    errno = EAGAIN;
    return -1;
  }
};

struct InterleavingCase {
  const char* name;
  bool earlierFailure;
  bool beside;
};

class QVSocketErrorTest : public ::testing::TestWithParam<InterleavingCase> {
 protected:
  void TearDown() override { talk_base::SetSocketSyscallsForTesting(nullptr); }
};

TEST_P(QVSocketErrorTest, ASendBesideAFailedReceiveLeavesTheReceivesError) {
  const InterleavingCase& c = GetParam();
  const SocketPair pair = MakePair();
  static talk_base::SocketSyscalls table;
  table = talk_base::SystemSocketSyscalls();
  table.send = &SendDuringReceive::Send;
  table.recv = &SendDuringReceive::Recv;
  std::promise<void> inside;
  std::promise<void> resume;
  SendDuringReceive::inside = &inside;
  SendDuringReceive::resume = resume.get_future().share();
  SendDuringReceive::holding = false;
  talk_base::SetSocketSyscallsForTesting(&table);
  {
    QVSocket socket(nullptr, pair.a);
    char buffer[10];
    if (c.earlierFailure) {
      ASSERT_EQ(socket.Recv(buffer, sizeof(buffer)), -1);
    }
    // Set before the sender thread is created, so that thread is certain to see it.
    SendDuringReceive::holding = true;
    const char data[10] = {};
    std::thread sender([&] {
      int error = -1;
      EXPECT_EQ(c.beside ? socket.SendBeside(data, sizeof(data), &error)
                         : socket.Send(data, sizeof(data)),
                10);
      if (c.beside) {
        EXPECT_EQ(error, 0);
      }
    });
    const bool entered = inside.get_future().wait_for(std::chrono::seconds(kDeadlineSeconds)) ==
                         std::future_status::ready;
    // Runs while the sender is parked inside the fake send, so the receive's error is stored
    // between the start and the end of the send. If the sender never got there, the receive is
    // skipped.
    const int received = entered ? socket.Recv(buffer, sizeof(buffer)) : 0;
    // Resuming and joining come before the ASSERT below: returning with a thread still joinable
    // would terminate the process.
    resume.set_value();
    sender.join();
    talk_base::SetSocketSyscallsForTesting(nullptr);
    ASSERT_TRUE(entered);
    EXPECT_EQ(received, -1);
    EXPECT_EQ(socket.GetError(), EAGAIN);
  }
  close(pair.b);
}

// On a fresh socket, Send sees error 0 before and after, so nothing changed and the EAGAIN stored
// meanwhile stays. After an earlier failure, a plain Send would go from EAGAIN to 0 and store
// that, wiping the receive's error; SendBeside hands its result out through its own parameter
// instead.
INSTANTIATE_TEST_SUITE_P(
    Sends, QVSocketErrorTest,
    ::testing::Values(InterleavingCase{"SendOnAFreshSocket", false, false},
                      InterleavingCase{"SendBesideAfterAnEarlierFailure", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
