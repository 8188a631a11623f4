// A blocking TCP client: connects to a host and port (IPv4), writes whole byte
// blocks and reads up to a given number of bytes. Serves the local protocol with
// the Wi-Fi utility companion (requests go to 127.0.0.1 port 8436).
//
// Every call blocks its caller, each for a bounded time:
// - initWithRemoteHost: name resolution (the system resolver's own time-outs), then
//   the connect for at most |connect_timeout_ms|;
// - writeData: at most |timeout_ms| for the whole block;
// - readData: at most |timeout_ms| for the whole call; a peer that sends slowly
//   cannot hold the caller longer.
// Misuse and failed writes raise the exceptions of core/SocketException.h; a failed
// connect gives no client and a failed read gives a short block, without exception.
// Writes never raise SIGPIPE: a closed or reset peer is a failed write.
//
// Ownership: the client owns its descriptor from a successful initialiser until
// close or destruction, which closes it.
//
// Threading: none of its own; used by one thread at a time, takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteView.h"

class SocketClient {
 public:
  // The most bytes one write or read call moves.
  static constexpr size_t kMaxChunk = 65536;
  static constexpr int kConnectTimeoutMs = 5000;
  static constexpr int kWriteTimeoutMs = 10000;
  static constexpr int kReadTimeoutMs = 10000;

  // state of the client
  static constexpr int kNotConnected = 0;
  static constexpr int kOpen = 1;
  static constexpr int kClosed = 2;

  // A client that is not connected: no host, port 0, descriptor -1.
  SocketClient();
  // Closes the client when it is open.
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // Resolves |host| (first IPv4 address) and connects to it at |port|. Returns an
  // open client that keeps host and port, or null when the port is not 1 to 65535,
  // the socket cannot be created, the name cannot be resolved or the connection
  // fails or takes longer than |connect_timeout_ms| (each cause logged once).
  static std::unique_ptr<SocketClient> initWithRemoteHost(
      const std::string& host, int port, int connect_timeout_ms = kConnectTimeoutMs);

  // Wraps a connected descriptor as an open client, which then owns it. Raises
  // InternalInconsistencyException (and leaves the descriptor to the caller) for an
  // empty host, a port outside 1 to 65535 or a negative descriptor.
  static std::unique_ptr<SocketClient> initWithFileDescriptor(int fd, const std::string& host,
                                                              int port);

  std::string remoteHost() const { return host_; }
  int remotePort() const { return port_; }
  int fileDescriptor() const { return fd_; }
  bool isOpen() const { return state_ == kOpen; }

  // Writes the whole block, in pieces of at most kMaxChunk bytes, and returns after
  // the last byte was handed to the system. Raises SKSocketNotOpenException when not
  // open; SKSocketWriteFailedException when a write fails (closed or reset peer
  // included) or the block is not written within |timeout_ms|.
  void writeData(talk_base::ByteView bytes, int timeout_ms = kWriteTimeoutMs);

  // Reads until |count| bytes have arrived, the peer closes, a read fails or
  // |timeout_ms| has passed since the call, in pieces of at most kMaxChunk bytes;
  // returns what arrived (possibly fewer than |count|; empty for a count of 0).
  // Memory grows with the bytes received, not with |count|. Raises
  // SKSocketNotOpenException when not open.
  std::vector<uint8_t> readData(size_t count, int timeout_ms = kReadTimeoutMs);

  // Closes the descriptor; the client forgets host and port. Raises
  // SKSocketNotOpenException when not open (a second close included).
  void close();

 private:
  SocketClient(int fd, std::string host, int port);

  int fd_ = -1;
  int port_ = 0;
  std::string host_;
  int state_ = kNotConnected;
};
