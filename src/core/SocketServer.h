// A blocking TCP server for the local protocol with the Wi-Fi utility companion
// (which sends its replies to port 8435): listens on a loopback port and accepts
// connections as SocketClient objects.
//
// Not to be confused with talk_base::SocketServer (base/SocketServer.h), the
// threading layer's event-wait interface: this class lives in the global namespace.
//
// The server binds 127.0.0.1 only and sets SO_REUSEADDR but not SO_REUSEPORT: the
// companion runs on this machine, and neither the LAN nor another local process
// bound to the same port may reach or steal the protocol's messages.
//
// Port 0 asks the system for a free port; listen then records the port it got, and
// listeningPort gives it (a later listen reuses that port).
//
// Threading: used by one thread at a time, except stopServer (and isListening),
// which another thread may call to end a blocked acceptConnection. The destructor
// must not run while another thread is still inside acceptConnection: stop the
// server, then wait for that thread to leave before destroying it.
#pragma once

#include <memory>
#include <mutex>

#include "core/SocketClient.h"

class SocketServer {
 public:
  static constexpr int kBacklog = 5;

  // state of the server
  static constexpr int kCreated = 0;
  static constexpr int kListening = 1;
  static constexpr int kStopped = 2;

  // Raises InternalInconsistencyException "The port must be valid for TCP/IP." for a
  // port outside 0 to 65535. Does not listen yet.
  explicit SocketServer(int port);
  // Stops the server when it listens.
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // As the constructor, returning the new server.
  static std::unique_ptr<SocketServer> initListeningOnPort(int port);

  int listeningPort() const;
  bool isListening() const;

  // Makes a new listening socket on 127.0.0.1 at the port (backlog kBacklog).
  // Raises SocketServerListenFailedException when it listens already ("The socket
  // server is already listening."), when the socket cannot be created or bound, or
  // when listen fails; the server then keeps its former state.
  void listen();

  // Blocks until a peer connects or stopServer is called (from any thread); no time
  // limit otherwise. Returns an open client with the peer's dotted IPv4 address and
  // port, or null when stopServer ended the wait. Raises SocketServerNotOpenException
  // when not listening, SocketServerAcceptFailedException when accept fails (a peer
  // that gave up before being accepted is skipped, not a failure).
  std::unique_ptr<SocketClient> acceptConnection();

  // Closes the listening socket and wakes a thread blocked in acceptConnection.
  // Raises SocketServerNotOpenException "The server socket is not open." when not
  // listening.
  void stopServer();

 private:
  // One listening socket and its wake pipe; the last holder closes them, so a
  // thread leaving acceptConnection never polls a descriptor that was reused.
  struct Session;

  void StopLocked();

  mutable std::mutex mutex_;
  int port_;                         // guarded by mutex_
  int state_ = kCreated;             // guarded by mutex_
  std::shared_ptr<Session> session_;  // guarded by mutex_; set while listening
};
