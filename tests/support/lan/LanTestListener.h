// A listening socket of the socket layer on 127.0.0.1 with an ephemeral port, whose
// connections come out as QVLanStreams: the far end of a domain's authentication
// channel, or one end of a stream pair.
//
// Threading: Accept from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/SocketAddress.h"
#include "lan/QVLanDomainOptions.h"

class QVAsyncSocket;
class QVLanStream;
class QVSocketManager;
class QVStream;

namespace lantest {

class LanTestListener {
 public:
  // Listens with |backlog| on a socket of |manager| (null: the process-wide one),
  // which then serves the accepted sockets too.
  explicit LanTestListener(QVSocketManager* manager = nullptr, int backlog = 16);
  ~LanTestListener();
  LanTestListener(const LanTestListener&) = delete;
  LanTestListener& operator=(const LanTestListener&) = delete;

  bool IsListening() const { return m_pSocket != nullptr; }
  int Port() const { return m_Port; }
  talk_base::SocketAddress Address() const;
  // The next connection as a stream with |options|, or null after |timeoutMs|.
  std::unique_ptr<QVLanStream> Accept(int timeoutMs,
                                      const QVLanStreamOptions& options = QVLanStreamOptions());

 private:
  QVAsyncSocket* m_pSocket = nullptr;
  int m_Port = 0;
};

// Both ends of one loopback TCP connection: |client| connected with Connect on a
// socket of |clientManager|, |server| accepted on a socket of |serverManager| (null:
// the process-wide manager). Empty on failure.
struct LanStreamPair {
  std::unique_ptr<QVLanStream> client;
  std::unique_ptr<QVLanStream> server;
};
LanStreamPair MakeLanStreamPair(QVSocketManager* clientManager = nullptr,
                                QVSocketManager* serverManager = nullptr,
                                const QVLanStreamOptions& options = QVLanStreamOptions());

// Writes |text| within 2 s; whether it all went.
bool SendText(QVStream* stream, const std::string& text);
// Up to |length| bytes within |seconds| (fewer when they did not come).
std::string ReadText(QVStream* stream, size_t length, int seconds = 2);
// The bytes waiting unread in the socket of |stream| (-1 without one).
int PendingBytes(QVLanStream* stream);

// The waits that can block begun so far on the socket of |stream| (0 without one).
uint64_t WaitsBegun(QVLanStream* stream);
// True once a wait beyond the first |before| has begun on the socket of |stream|
// (a read, write or connect blocked on it), false after the long wait: a wake-up
// from then on ends that wait.
bool WaitUntilWaiting(QVLanStream* stream, uint64_t before);

// The first of |count| consecutive TCP ports that nothing holds on |address| (a
// 127.x address), drawn below the kernel's ephemeral range when it leaves room
// there: no automatic pick (a bind to port 0, a client's connect) takes them
// meanwhile, and no client connection of another test leaves them in TIME_WAIT,
// so a test may name them in a configuration, let them go and listen again.
// 0 when none was found.
int FreeLoopbackPortRun(int count, const char* address = "127.0.0.1");

// True once a TCP socket of this network namespace listens on 127.0.0.1:|port| or
// on every address at |port| (read from /proc/net/tcp), false after the long wait:
// for tests that must connect only once a host listens, without connecting to find
// out.
bool WaitUntilListening(int port);

// Sends all of |bytes| on a plain descriptor, each wait for room at most 2 s.
bool SendBytes(int fd, const std::vector<uint8_t>& bytes);

// A plain socket bound to |source| (an address of 127.0.0.0/8) and connected to
// 127.0.0.1:|port| within |timeoutMs|, with a receive buffer of |receiveBuffer|
// bytes when not 0 (set before the connect, so the window is small from the
// start); -1 on failure. The caller closes it.
int ConnectLoopbackFrom(const char* source, int port, int timeoutMs, int receiveBuffer = 0);

// A channel-create request (|id|, |channelType|, |kind|) sent from |source| to the
// creator on 127.0.0.1:|port|: the answer's status (0 accepted, 0xFFFF refused),
// or -1 when none came within |timeoutMs|. The connection is closed afterwards.
int RequestChannelFrom(const char* source, int port, int32_t id, uint32_t channelType,
                       uint32_t kind, int timeoutMs);
// Its two halves: the connection with the request sent (-1 when it could not be
// made or sent; the caller closes it), and the answer's status read from it (-1
// when none came whole within |timeoutMs|).
int SendChannelRequestFrom(const char* source, int port, int32_t id, uint32_t channelType,
                           uint32_t kind, int timeoutMs);
int ReadChannelAnswer(int fd, int timeoutMs);

}  // namespace lantest
