/*
 * Drives the socket server over real loopback TCP, with clients made by SocketClient in the same
 * process. The tests walk the listen, accept and stop cycle, check which exception and text each
 * wrong step gives, and read the kernel's own socket table to see where the server is bound. One
 * test stops the server while a second thread sits in accept. The last group swaps the
 * process-wide syscall table for one whose accept4 fails on demand, and its fixture puts the
 * system table back after each case.
 */
#include "core/SocketServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/Event.h"
#include "base/SocketSyscalls.h"
#include "base/TimeUtils.h"
#include "core/SocketException.h"
#include "support/BoundedCall.h"

namespace {

// Returns the port in host order, or -1 if getsockname fails. A client's local port is what the
// server must report as the accepted peer's remote port, so tests compare the two.
int LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

// The local addresses (hex, as /proc/net/tcp writes them) of listening sockets
// at |port|.
std::vector<std::string> ListeningAddresses(int port) {
  std::vector<std::string> found;
  // Four upper-case hex digits with leading zeros, as the table prints ports: 8435 becomes "20F3".
  // Any TCP port fits with room for the terminator.
  char want[8];
  std::snprintf(want, sizeof(want), "%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    // The first four columns are enough. The local one looks like "0100007F:20F3", so the address
    // is the part before the colon and the port the part after it.
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    // State 0A is LISTEN. Without this check, established connections on the same port would be
    // counted too.
    if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == want)
      found.push_back(local.substr(0, colon));
  }
  return found;
}

// Whether the OS thread |tid| of this process is asleep in the kernel.
bool IsSleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
  // from the end. The state letter follows the last ')' and one space. A thread that has gone
  // leaves the text empty, which gives false.
  const auto paren = all.rfind(')');
  return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'S';
}

TEST(SocketServerTest, AcceptsLoopbackPeerWithItsAddressAndPort) {
  // Port 0 lets the kernel pick a free port, so the tests don't compete for a fixed one;
  // listeningPort() gives the real number after listen().
  SocketServer server(0);
  EXPECT_FALSE(server.isListening());
  server.listen();
  EXPECT_TRUE(server.isListening());
  const int port = server.listeningPort();
  ASSERT_GT(port, 0);

  auto client = SocketClient::initWithRemoteHost("127.0.0.1", port);
  ASSERT_TRUE(client);
  auto accepted = server.acceptConnection();
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->isOpen());
  EXPECT_EQ(accepted->remoteHost(), "127.0.0.1");
  EXPECT_EQ(accepted->remotePort(), LocalPort(client->fileDescriptor()));

  // One message per connection, ended by the peer's close.
  const std::string request(300, 'r');
  client->writeData(request);
  // Closing before the server reads loses nothing: the 300 bytes are queued ahead of the end of
  // stream.
  client->close();
  const auto got = accepted->readData(2048);
  EXPECT_EQ(std::string(got.begin(), got.end()), request);
  server.stopServer();
  EXPECT_FALSE(server.isListening());
}

// The protocol is local: loopback only, and no other socket may share the port.
TEST(SocketServerTest, ListensOnLoopbackOnlyAndAlone) {
  SocketServer server(0);
  server.listen();
  const int port = server.listeningPort();
  const auto addresses = ListeningAddresses(port);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0], "0100007F");

  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // The rival socket asks for both kinds of sharing. Linux lets two sockets share a port through
  // SO_REUSEPORT only if both set it, so the bind below would succeed if the server had set it as
  // well.
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)), 0);
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Checked before close(), which could overwrite errno.
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(other);
}

TEST(SocketServerTest, WrongStateRaisesAndStoppedServerListensAgain) {
  SocketServer server(0);
  EXPECT_THROW(server.acceptConnection(), SocketServerNotOpenException);
  EXPECT_THROW(server.stopServer(), SocketServerNotOpenException);
  server.listen();
  const int port = server.listeningPort();
  try {
    // A second listen() must raise and leave the first socket in place; the stopServer() below
    // would throw if the server had dropped out of its listening state.
    server.listen();
    FAIL() << "no exception";
  } catch (const SocketServerListenFailedException& e) {
    EXPECT_EQ(e.name(), "SocketServerListenFailedException");
    EXPECT_STREQ(e.what(), "The socket server is already listening.");
  }
  server.stopServer();
  try {
    server.acceptConnection();
    FAIL() << "no exception";
  } catch (const SocketServerNotOpenException& e) {
    EXPECT_STREQ(e.what(), "The server socket is not open.");
  }
  EXPECT_THROW(server.stopServer(), SocketServerNotOpenException);

  // A new socket on the same port.
  server.listen();
  // The server was built with port 0, yet it must come back on the number it got the first time,
  // not on a newly picked one.
  EXPECT_EQ(server.listeningPort(), port);
  auto client = SocketClient::initWithRemoteHost("127.0.0.1", port);
  ASSERT_TRUE(client);
  EXPECT_TRUE(server.acceptConnection());
}

TEST(SocketServerTest, BindFailureRaisesAndKeepsState) {
  SocketServer first(0);
  first.listen();
  // Asks for the port that the first server still holds, so its bind() has to fail.
  SocketServer second(first.listeningPort());
  try {
    second.listen();
    FAIL() << "no exception";
  } catch (const SocketServerListenFailedException& e) {
    EXPECT_STREQ(e.what(), "Failed to bind() socket.");
  }
  EXPECT_FALSE(second.isListening());
}

TEST(SocketServerTest, PortOutsideTcpRangeIsRejected) {
  // The nearest values on either side of the range 0 to 65535. The constructor itself must throw,
  // before any listen().
  for (int port : {-1, 65536}) {
    try {
      SocketServer server(port);
      FAIL() << "no exception for " << port;
    } catch (const InternalInconsistencyException& e) {
      EXPECT_STREQ(e.what(), "The port must be valid for TCP/IP.");
    }
  }
  EXPECT_EQ(SocketServer::initListeningOnPort(8435)->listeningPort(), 8435);
}

// stopServer from another thread ends an accept that is blocked in the kernel.
TEST(SocketServerTest, StopServerWakesBlockedAccept) {
  SocketServer server(0);
  server.listen();
  std::atomic<pid_t> tid{0};
  talk_base::Event entering(true, false);
  qvtest::BoundedCall result([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    entering.Set();
    return server.acceptConnection();
  });
  ASSERT_TRUE(entering.Wait(10000));
  // The event shows only that the thread is about to call acceptConnection(). Stopping now could
  // come before the accept and test the wrong path, so poll until the kernel reports the thread
  // asleep, for ten seconds at most.
  const int64_t deadline = talk_base::TimeMillis() + 10000;
  while (!IsSleeping(tid) && talk_base::TimeMillis() < deadline) std::this_thread::yield();
  ASSERT_TRUE(IsSleeping(tid));

  server.stopServer();
  // An accept ended by stopServer() returns null, whereas one begun on a stopped server throws.
  EXPECT_EQ(result.Get(), nullptr);
  EXPECT_FALSE(server.isListening());
}

// accept's outcomes: a peer that gave up is skipped, a real failure raises.
int g_accept_errno = 0;
// How many coming accept4 calls still have to fail; at zero FaultyAccept passes calls on to the
// system.
int g_accept_faults = 0;
int FaultyAccept(int fd, sockaddr* addr, socklen_t* len, int flags) {
  if (g_accept_faults > 0) {
    --g_accept_faults;
    errno = g_accept_errno;
    return -1;
  }
  return talk_base::SystemSocketSyscalls().accept4(fd, addr, len, flags);
}

struct AcceptFault {
  int error;
  bool raises;
};

// TearDown also runs when an ASSERT leaves the test body early, so an installed fault table can't
// leak into later tests.
class SocketServerAcceptFaultTest : public ::testing::TestWithParam<AcceptFault> {
 protected:
  void TearDown() override { talk_base::SetSocketSyscallsForTesting(nullptr); }
};

TEST_P(SocketServerAcceptFaultTest, SkipsOrRaises) {
  SocketServer server(0);
  server.listen();
  // Connected before the fault goes in, so a connection is already waiting in the backlog and a
  // retried accept finds it at once.
  auto client = SocketClient::initWithRemoteHost("127.0.0.1", server.listeningPort());
  ASSERT_TRUE(client);

  talk_base::SocketSyscalls table = talk_base::SystemSocketSyscalls();
  // Only accept4 is replaced in the copy; the other entries remain the system's.
  table.accept4 = FaultyAccept;
  g_accept_errno = GetParam().error;
  g_accept_faults = 1;
  talk_base::SetSocketSyscallsForTesting(&table);
  if (GetParam().raises) {
    try {
      server.acceptConnection();
      FAIL() << "no exception";
    } catch (const SocketServerAcceptFailedException& e) {
      EXPECT_STREQ(e.what(), "The accept() call failed.");
    }
  } else {
    auto accepted = server.acceptConnection();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->remotePort(), LocalPort(client->fileDescriptor()));
  }
  // Shows that the injected failure was really used up, so a case can't pass without having met
  // its error.
  EXPECT_EQ(g_accept_faults, 0);
}

INSTANTIATE_TEST_SUITE_P(Errors, SocketServerAcceptFaultTest,
                         ::testing::Values(AcceptFault{ECONNABORTED, false},
                                           AcceptFault{EINTR, false},
                                           AcceptFault{EAGAIN, false},
                                           AcceptFault{EMFILE, true},
                                           AcceptFault{ENOBUFS, true}));

}  // namespace
