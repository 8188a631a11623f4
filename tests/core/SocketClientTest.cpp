/*
 * Drives SocketClient through reads, writes, time-outs, connecting and closing, over local socket
 * pairs and loopback TCP. In the pair tests the client owns one end and the test works the other
 * with raw system calls, so it decides when bytes, silence or end of stream arrive. Transfers that
 * may outgrow the socket buffers run the peer on a second thread, joined before the results are
 * compared. The fixture tests swap the process's send call through shared globals, which are set
 * anew before each test and unhooked after it.
 */
#include "core/SocketClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/SocketSyscalls.h"
#include "base/TimeUtils.h"
#include "core/SocketException.h"
#include "core/SocketServer.h"

namespace {

// A connected pair: |ours| goes into a SocketClient, the test plays the peer.
struct Pair {
  // EXPECT is used because ASSERT returns from the function on failure, which a constructor does
  // not allow.
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ours = sv[0];
    peer = sv[1];
  }
  // Only the peer end is closed here: the other belongs to the client once wrapped, and a second
  // close could hit a number already reused. A test that closes the peer itself sets it to -1.
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  int ours = -1;
  int peer = -1;
};

// The host and port are fillers that pass the precondition checks; no connection is made to them.
std::unique_ptr<SocketClient> Wrap(int fd) {
  return SocketClient::initWithFileDescriptor(fd, "peer", 1);
}

// Reads everything from |fd| until end of stream (bounded by 30 s of silence).
std::vector<uint8_t> Drain(int fd) {
  std::vector<uint8_t> all;
  uint8_t buf[8192];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    // The 30 s start again with each piece. A time-out or error returns what came so far, so a
    // stall shows up as a failed comparison, not as a hang.
    if (::poll(&pfd, 1, 30000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    all.insert(all.end(), buf, buf + n);
  }
  return all;
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a lost or swapped piece
  // shows. Byte 0 is 0, byte 256 is 1793 mod 256 = 1, and byte 65536 is 261 mod 256 = 5.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A send that records each piece's size and moves at most g_send_limit bytes.
std::vector<size_t> g_send_sizes;
size_t g_send_limit = SIZE_MAX;
ssize_t RecordingSend(int fd, const void* buf, size_t len, int flags) {
  // Recorded before the limit is applied: this is what the client offered, not what was moved.
  g_send_sizes.push_back(len);
  EXPECT_NE(flags & MSG_NOSIGNAL, 0);
  // Calls the system's table directly; going through the installed one would come back to this
  // function.
  return talk_base::SystemSocketSyscalls().send(fd, buf, std::min(len, g_send_limit), flags);
}

class SocketClientSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from a copy of the system's table, so that calls other than send stay real.
    table_ = talk_base::SystemSocketSyscalls();
    table_.send = RecordingSend;
    g_send_sizes.clear();
    g_send_limit = SIZE_MAX;
    talk_base::SetSocketSyscallsForTesting(&table_);
  }
  // The installed pointer leads into this fixture, so it must be withdrawn before the fixture is
  // destroyed.
  void TearDown() override { talk_base::SetSocketSyscallsForTesting(nullptr); }
  talk_base::SocketSyscalls table_{};
};

// Pieces of at most 64 KiB, each starting where the previous write stopped, also
// when the system takes less than offered.
TEST_F(SocketClientSeamTest, WritesWholeBlockInBoundedPieces) {
  for (size_t limit : {SIZE_MAX, size_t{1000}}) {
    SCOPED_TRACE(limit);
    g_send_sizes.clear();
    g_send_limit = limit;
    Pair pair;
    auto client = Wrap(pair.ours);
    const auto block = Pattern(3 * 65536 + 12345);
    std::vector<uint8_t> received;
    // Must be reading before the write starts, since the block may not fit the socket buffers.
    std::thread reader([&] { received = Drain(pair.peer); });
    client->writeData(block);
    // Gives the reader its end of stream; without it the join would last until the 30 s of silence
    // are over.
    client->close();
    reader.join();
    EXPECT_EQ(received, block);
    // The block has 208953 bytes: three pieces of 65536 and one of 12345 at the least. With the
    // limit of 1000 it takes at least 209 sends.
    EXPECT_GE(g_send_sizes.size(), 4u);
    for (size_t size : g_send_sizes) EXPECT_LE(size, SocketClient::kMaxChunk);
  }
}

TEST(SocketClientTest, ReadsWhatThePeerSentBeforeClosing) {
  Pair pair;
  auto client = Wrap(pair.ours);
  const auto sent = Pattern(300);
  ASSERT_EQ(::write(pair.peer, sent.data(), sent.size()), 300);
  ::close(pair.peer);
  pair.peer = -1;
  // End of stream ends the read early: 300 of the 2048 bytes asked for come back, with no
  // exception.
  EXPECT_EQ(client->readData(2048), sent);
  EXPECT_TRUE(client->readData(0).empty());
}

TEST(SocketClientTest, ReadStopsAtCountAndLeavesTheRest) {
  Pair pair;
  auto client = Wrap(pair.ours);
  const auto sent = Pattern(200000);
  std::thread writer([&] {
    size_t done = 0;
    while (done < sent.size()) {
      const ssize_t n = ::write(pair.peer, sent.data() + done, sent.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(pair.peer, SHUT_WR);
  });
  // The first read has to gather many partial reads to reach 150000. The second asks for 100000
  // but gets the 50000 left, ended by the writer's shutdown.
  const auto first = client->readData(150000);
  const auto rest = client->readData(100000);
  writer.join();
  ASSERT_EQ(first.size(), 150000u);
  ASSERT_EQ(rest.size(), 50000u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), sent.begin()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), sent.begin() + 150000));
}

// A peer that goes quiet cannot hold the reader past its time-out.
TEST(SocketClientTest, ReadReturnsPartialBlockAfterTimeOut) {
  Pair pair;
  auto client = Wrap(pair.ours);
  ASSERT_EQ(::write(pair.peer, "hello", 5), 5);
  const int64_t start = talk_base::TimeMillis();
  const auto got = client->readData(2048, 200);
  const int64_t elapsed = talk_base::TimeMillis() - start;
  EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
  // The peer stays open, so only the time-out can end the read; having five bytes does not end it
  // sooner.
  EXPECT_GE(elapsed, 200);
  EXPECT_LT(elapsed, 10000);
}

// A peer that stops reading cannot hold the writer past its time-out.
TEST(SocketClientTest, WriteToStalledPeerFailsAfterTimeOut) {
  Pair pair;
  auto client = Wrap(pair.ours);
  // 32 MiB, far more than the socket buffers normally hold, so the write must stall.
  const std::vector<uint8_t> block(32 << 20, 0x5a);
  const int64_t start = talk_base::TimeMillis();
  try {
    client->writeData(block, 200);
    FAIL() << "no exception";
  } catch (const SKSocketWriteFailedException& e) {
    EXPECT_EQ(e.name(), "SKSocketWriteFailedException");
  }
  EXPECT_LT(talk_base::TimeMillis() - start, 10000);
}

// A reset TCP peer is a failed write, not a SIGPIPE (which would end this process).
TEST(SocketClientTest, WriteToResetPeerRaisesWithoutSigpipe) {
  ::signal(SIGPIPE, SIG_DFL);
  // Port 0 lets the system draw a free port, which listeningPort() then reports.
  SocketServer server(0);
  server.listen();
  auto client = SocketClient::initWithRemoteHost("127.0.0.1", server.listeningPort());
  ASSERT_TRUE(client);
  auto accepted = server.acceptConnection();
  ASSERT_TRUE(accepted);
  // Lingering for zero seconds makes close send a reset instead of an orderly end.
  const linger hard{1, 0};
  ASSERT_EQ(::setsockopt(accepted->fileDescriptor(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)),
            0);
  accepted->close();

  const std::vector<uint8_t> block(4096, 1);
  bool raised = false;
  const int64_t deadline = talk_base::TimeMillis() + 10000;
  // The reset may arrive after the first write has been accepted, so writing goes on until one
  // fails.
  while (!raised && talk_base::TimeMillis() < deadline) {
    try {
      client->writeData(block);
    } catch (const SKSocketWriteFailedException& e) {
      EXPECT_STREQ(e.what(), "Call to write() returned 0 or less.");
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  // A failed write does not close the client; that is left to its owner.
  EXPECT_TRUE(client->isOpen());
}

TEST(SocketClientTest, ConnectsAndKeepsHostAndPort) {
  SocketServer server(0);
  server.listen();
  auto client = SocketClient::initWithRemoteHost("localhost", server.listeningPort());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->isOpen());
  EXPECT_EQ(client->remoteHost(), "localhost");
  EXPECT_EQ(client->remotePort(), server.listeningPort());
  EXPECT_GE(client->fileDescriptor(), 0);
  auto accepted = server.acceptConnection();
  ASSERT_TRUE(accepted);
  client->writeData("ping");
  // Closing lets the read below end after four bytes instead of waiting for 2048.
  client->close();
  const auto got = accepted->readData(2048);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ping");
}

TEST(SocketClientTest, ConnectToClosedPortGivesNoClient) {
  // A port that was just free on loopback and has no listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  // The socket stays bound but never listens, so the port cannot go to another listener meanwhile
  // and the connect is refused.
  EXPECT_EQ(SocketClient::initWithRemoteHost("127.0.0.1", port), nullptr);
  ::close(fd);

  // Bad arguments give null here, while initWithFileDescriptor raises for the same kinds of host
  // and port.
  EXPECT_EQ(SocketClient::initWithRemoteHost("127.0.0.1", 0), nullptr);
  EXPECT_EQ(SocketClient::initWithRemoteHost("127.0.0.1", 65536), nullptr);
  EXPECT_EQ(SocketClient::initWithRemoteHost("", 8436), nullptr);
}

struct BadWrap {
  int fd;
  const char* host;
  int port;
  const char* reason;
};

class SocketClientBadWrapTest : public ::testing::TestWithParam<BadWrap> {};

TEST_P(SocketClientBadWrapTest, RaisesInternalInconsistency) {
  const BadWrap& c = GetParam();
  try {
    SocketClient::initWithFileDescriptor(c.fd, c.host, c.port);
    FAIL() << "no exception";
  } catch (const InternalInconsistencyException& e) {
    EXPECT_STREQ(e.what(), c.reason);
  }
}

// Each row breaks one rule, so the message tells which check fired. Ports 0 and 65536 lie just
// outside the valid range.
INSTANTIATE_TEST_SUITE_P(
    Preconditions, SocketClientBadWrapTest,
    ::testing::Values(BadWrap{3, "", 80, "The host cannot be nil and must be specified."},
                      BadWrap{3, "h", 0, "The port that was specified is not valid."},
                      BadWrap{3, "h", 65536, "The port that was specified is not valid."},
                      BadWrap{-1, "h", 80, "The file descriptor provided is invalid."}));

TEST(SocketClientTest, UseWhenNotOpenRaises) {
  Pair pair;
  auto closed = Wrap(pair.ours);
  closed->close();
  EXPECT_FALSE(closed->isOpen());
  EXPECT_EQ(closed->fileDescriptor(), -1);
  EXPECT_EQ(closed->remotePort(), 0);
  EXPECT_EQ(closed->remoteHost(), "");
  SocketClient fresh;
  EXPECT_EQ(fresh.fileDescriptor(), -1);
  // A closed client and one never opened behave alike, and closing either raises, so close is not
  // idempotent.
  for (SocketClient* client : {closed.get(), &fresh}) {
    EXPECT_THROW(client->writeData("x"), SKSocketNotOpenException);
    EXPECT_THROW(client->readData(1), SKSocketNotOpenException);
    try {
      client->close();
      FAIL() << "no exception";
    } catch (const SKSocketNotOpenException& e) {
      EXPECT_EQ(e.name(), "SKSocketNotOpenException");
      EXPECT_STREQ(e.what(), "The socket is not open, and therefore cannot be closed.");
    }
  }
}

TEST(SocketClientTest, DestructionClosesOnlyAnOpenClient) {
  Pair open_pair;
  // Destroys the client while it is still open.
  Wrap(open_pair.ours).reset();
  uint8_t byte;
  EXPECT_EQ(::read(open_pair.peer, &byte, 1), 0);  // the peer sees the close

  Pair pair;
  auto client = Wrap(pair.ours);
  const int old_fd = client->fileDescriptor();
  client->close();
  // The number is free again; whoever gets it next must keep it.
  const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reused, 0);
  client.reset();
  // F_GETFD fails with -1 on a closed descriptor. POSIX gives out the lowest free number, so the
  // new file usually gets the client's old one, and a second close by the destructor would show
  // here.
  EXPECT_EQ(::fcntl(reused, F_GETFD), FD_CLOEXEC) << "old fd " << old_fd;
  ::close(reused);
}

}  // namespace
