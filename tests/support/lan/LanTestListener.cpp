/*
 * Gives tests both ends of real loopback TCP connections, as streams of the socket layer or as
 * plain descriptors driven with poll, send and recv. A stream pair comes from a short-lived
 * listener: a client stream connects to its port and the accepted socket becomes the other end.
 * The channel helpers build on one another: connect from a chosen 127.x source, send the request,
 * read the answer, with the open descriptor handed from step to step. The port helpers try binds
 * or read the kernel's socket table and keep nothing open. Failures come back as null, an empty
 * pair, false, 0 or -1.
 */
#include "support/lan/LanTestListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/Dispatcher.h"
#include "base/Logging.h"
#include "core/QVAsyncSocket.h"
#include "core/QVSocketManager.h"
#include "lan/QVLanStream.h"
#include "support/kit/KitTime.h"
#include "wire/QVLanChannelRequest.h"

namespace lantest {

// The members are set only after both Bind and Listen succeeded, so a failed constructor leaves
// IsListening false and the port 0. Tests have to check IsListening, since nothing else reports
// the failure.
LanTestListener::LanTestListener(QVSocketManager* manager, int backlog) {
  if (manager == nullptr) manager = DefaultSocketManager();
  QVAsyncSocket* socket = manager->CreateAsyncSocket(SOCK_STREAM);
  if (socket == nullptr) return;
  if (socket->Bind(talk_base::SocketAddress("127.0.0.1", 0)) != 0 || socket->Listen(backlog) != 0) {
    LOG(LS_ERROR) << "LanTestListener: cannot listen, error " << socket->GetError();
    delete socket;
    return;
  }
  m_pSocket = socket;
  // The bind asked for port 0, so the port the kernel picked is known only by reading it back from
  // the socket.
  m_Port = socket->GetLocalAddress().port();
}

LanTestListener::~LanTestListener() { delete m_pSocket; }

talk_base::SocketAddress LanTestListener::Address() const {
  return talk_base::SocketAddress("127.0.0.1", m_Port);
}

std::unique_ptr<QVLanStream> LanTestListener::Accept(int timeoutMs,
                                                     const QVLanStreamOptions& options) {
  if (m_pSocket == nullptr) return nullptr;
  // The wait takes seconds and microseconds apart: 2500 ms becomes 2 and 500000.
  if (m_pSocket->WaitForEvents(talk_base::DE_ACCEPT, timeoutMs / 1000, (timeoutMs % 1000) * 1000) !=
      QVSocket::kWaitReady) {
    return nullptr;
  }
  // The cast is unchecked: it relies on a listening QVAsyncSocket handing out accepted sockets of
  // the same class.
  auto* accepted = static_cast<QVAsyncSocket*>(m_pSocket->Accept(nullptr));
  if (accepted == nullptr) return nullptr;
  return std::make_unique<QVLanStream>(accepted, options);
}

// One thread can do both steps because the kernel completes the handshake into the listener's
// backlog, so Connect returns before Accept is called. The pair is filled only once both ends
// exist, so a caller never sees just one of them.
LanStreamPair MakeLanStreamPair(QVSocketManager* clientManager, QVSocketManager* serverManager,
                                const QVLanStreamOptions& options) {
  LanStreamPair pair;
  LanTestListener listener(serverManager);
  if (!listener.IsListening()) return pair;
  if (clientManager == nullptr) clientManager = DefaultSocketManager();
  QVAsyncSocket* socket = clientManager->CreateAsyncSocket(SOCK_STREAM);
  if (socket == nullptr) return pair;
  auto client = std::make_unique<QVLanStream>(socket, options);
  if (client->Connect(listener.Address(), nullptr, 5, 0) != QVLanStream::kConnected) return pair;
  auto server = listener.Accept(5000, options);
  if (!server) return pair;
  pair.client = std::move(client);
  pair.server = std::move(server);
  return pair;
}

// Works on blocking and non-blocking descriptors, since each send follows a poll for room. The 2 s
// bound starts again after each partial send, so a slow but moving reader does not fail it.
// MSG_NOSIGNAL turns a peer that has closed into a false result where SIGPIPE would end the test
// process.
bool SendBytes(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd entry{fd, POLLOUT, 0};
    if (poll(&entry, 1, 2000) != 1) return false;
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool SendText(QVStream* stream, const std::string& text) {
  return stream->WriteWithTimeout(text.data(), text.size(), nullptr, nullptr, 2, 0) ==
         talk_base::SR_SUCCESS;
}

std::string ReadText(QVStream* stream, size_t length, int seconds) {
  std::string text(length, '\0');
  size_t got = 0;
  // The result code is ignored on purpose of the contract: the count in got alone decides the
  // length, so a timeout or a closed peer shows as a shorter or empty text.
  stream->ReadWithTimeout(text.data(), length, &got, nullptr, seconds, 0);
  text.resize(got);
  return text;
}

int PendingBytes(QVLanStream* stream) {
  if (stream == nullptr || stream->GetSocket() == nullptr) return -1;
  int pending = -1;
  // A failed ioctl leaves pending at -1, the same answer as for a stream without a socket.
  ioctl(stream->GetSocket()->descriptor(), FIONREAD, &pending);
  return pending;
}

uint64_t WaitsBegun(QVLanStream* stream) {
  if (stream == nullptr || stream->GetSocket() == nullptr) return 0;
  return stream->GetSocket()->waits_begun();
}

// The caller takes the count with WaitsBegun before it starts the blocking call, then passes it
// here: with 3 taken before, the fourth wait ends this one. A count taken after the call may
// already include the wait and would then never be exceeded by it.
bool WaitUntilWaiting(QVLanStream* stream, uint64_t before) {
  return qvtest::WaitUntil([&] { return WaitsBegun(stream) > before; });
}

namespace {

// Whether /proc/net/tcp lists a listening socket on 127.0.0.1 or 0.0.0.0 at |port|.
bool ListedAsListening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The state column is hexadecimal, and 0A is the kernel's code for LISTEN; connections in
    // other states on the same port are passed over.
    if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    const unsigned long address = std::stoul(local.substr(0, colon), nullptr, 16);
    const unsigned long listened = std::stoul(local.substr(colon + 1), nullptr, 16);
    // The address is printed in the host's byte order of the network-order word.
    const bool loopback = ntohl(static_cast<uint32_t>(address)) == INADDR_LOOPBACK;
    if (static_cast<int>(listened) == port && (address == 0 || loopback)) return true;
  }
  return false;
}

}  // namespace

bool WaitUntilListening(int port) {
  return qvtest::WaitUntil([port] { return ListedAsListening(port); });
}

namespace {

// Binds a TCP socket to |address|:|port| (0: the kernel's pick) without
// SO_REUSEADDR, so that a port in TIME_WAIT counts as held; the bound port, or
// 0.
int BindableLoopbackPort(const in_addr& address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  local.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof(local);
  // getsockname overwrites the requested port with the bound one, which matters when the kernel
  // picked it. The socket never connects, so closing it frees the port at once with no TIME_WAIT.
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&local), size) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0;
  close(fd);
  return ok ? ntohs(local.sin_port) : 0;
}

}  // namespace

int FreeLoopbackPortRun(int count, const char* address) {
  in_addr ip{};
  if (count < 1 || inet_pton(AF_INET, address, &ip) != 1 || (ntohl(ip.s_addr) >> 24) != 127) {
    return 0;
  }
  // Tries each port of the run in turn and releases it again, so the answer holds for the moment
  // of the probe and reserves nothing. A base of 0, which a failed kernel pick gives, is rejected
  // here. With a count of 6 the highest base that fits is 65530.
  auto runFree = [&](int base) {
    if (base <= 0 || base + count - 1 > 0xFFFF) return false;
    for (int i = 0; i < count; ++i) {
      if (BindableLoopbackPort(ip, base + i) == 0) return false;
    }
    return true;
  };
  // Below the ephemeral range, above the well-known and registered ports the
  // product and its peers use by default.
  constexpr int kLowest = 10000;
  int ephemeralLow = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  // Keeps the whole run below the ephemeral range: with a range from 32768 and a count of 4, room
  // is 22764, the highest base 32764 and its last port 32767. If the range cannot be read,
  // ephemeralLow stays 0, room is negative and the kernel's picks are used.
  const int room = ephemeralLow - count - kLowest;
  if (room >= 1000) {
    // A random start makes it unlikely that test processes running side by side probe the same
    // run.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(kLowest, kLowest + room);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int base = pick(random);
      if (runFree(base)) return base;
    }
  }
  // No room below it: the kernel's picks, with the ports after them.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = BindableLoopbackPort(ip, 0);
    if (runFree(base)) return base;
  }
  return 0;
}

// The descriptor stays non-blocking after the connect, so its users must poll or handle EAGAIN.
int ConnectLoopbackFrom(const char* source, int port, int timeoutMs, int receiveBuffer) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
      (ntohl(local.sin_addr.s_addr) >> 24) != 127) {
    return -1;  // loopback only
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  remote.sin_port = htons(static_cast<uint16_t>(port));
  // The local port is left 0, so only the source address is fixed and the kernel picks the port.
  // EINPROGRESS is the normal result of a non-blocking connect and is settled by the poll below.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 &&
       errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  pollfd pfd{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof(error);
  // A refused connect also wakes the poll, so writability alone does not mean connected; SO_ERROR
  // tells the two apart.
  if (poll(&pfd, 1, timeoutMs) != 1 ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int SendChannelRequestFrom(const char* source, int port, int32_t id, uint32_t channelType,
                           uint32_t kind, int timeoutMs) {
  const int fd = ConnectLoopbackFrom(source, port, timeoutMs);
  if (fd < 0) return -1;
  QVLanChannelRequest request;
  request.ChannelId = id;
  request.ChannelType = channelType;
  request.Kind = kind;
  const auto bytes = request.ToBytes();
  // The request is the first data on a new connection, so it is expected to go in one send; a
  // short count is treated as failure and not continued.
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Gathers the answer until its fixed size is complete, as TCP may deliver it in pieces. A close,
// an error or a wait of timeoutMs without data ends the loop, and a partial answer gives -1. The
// descriptor stays open for the caller.
int ReadChannelAnswer(int fd, int timeoutMs) {
  uint8_t answer[QVLanChannelRequest::kAnswerSize] = {};
  size_t have = 0;
  pollfd pfd{fd, POLLIN, 0};
  while (have < sizeof(answer) && poll(&pfd, 1, timeoutMs) == 1) {
    const ssize_t got = recv(fd, answer + have, sizeof(answer) - have, 0);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  return have == sizeof(answer) ? QVLanChannelRequest::AnswerStatus(answer) : -1;
}

// A result of -1 covers a failed connect or send as well as a missing answer; tests that must tell
// them apart call the two halves themselves.
int RequestChannelFrom(const char* source, int port, int32_t id, uint32_t channelType,
                       uint32_t kind, int timeoutMs) {
  const int fd = SendChannelRequestFrom(source, port, id, channelType, kind, timeoutMs);
  if (fd < 0) return -1;
  const int status = ReadChannelAnswer(fd, timeoutMs);
  close(fd);
  return status;
}

}  // namespace lantest
