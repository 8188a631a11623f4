// A non-blocking IPv4 TCP or UDP socket over one descriptor. Sends use MSG_NOSIGNAL,
// so a closed peer gives EPIPE instead of SIGPIPE. The data calls go through the
// SocketSyscalls seam.
//
// Connect to an unresolved host name resolves it with an AsyncResolver first; the
// connect then completes (or the close signal reports the failure) on the thread
// that called Connect, when that thread is a Thread.
//
// Threading: one thread at a time uses a socket. A PhysicalSocket made by
// CreateSocket is not registered with its server and emits no signals; the async
// form is SocketDispatcher.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/AsyncSocket.h"
#include "base/Sigslot.h"

namespace talk_base {

class AsyncResolver;
class PhysicalSocketServer;

class PhysicalSocket : public AsyncSocket, public sigslot::has_slots<> {
 public:
  // Takes ownership of |fd| when it is not -1: the socket counts as connected, is
  // made non-blocking and waits for read and write events.
  explicit PhysicalSocket(PhysicalSocketServer* ss, int fd = -1);
  ~PhysicalSocket() override;

  // Closes any descriptor and opens a new non-blocking socket of |type|
  // (SOCK_STREAM or SOCK_DGRAM). False, with the error set, when none is opened.
  virtual bool Create(int type);

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  // 0 when connected or connecting (then DE_CONNECT is awaited); -1 with the error
  // otherwise, EALREADY for a host name while not closed.
  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  // For a stream socket whose peer has closed: -1 with EWOULDBLOCK, and the close
  // event follows from the server.
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  int Listen(int backlog) override;
  // An async socket of the same server, owned by the caller; null with the error.
  AsyncSocket* Accept(SocketAddress* paddr) override;
  int Close() override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int EstimateMTU(uint16_t* mtu) override;
  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;

  int descriptor() const { return fd_; }

 protected:
  int DoConnect(const SocketAddress& addr);
  void OnResolveResult(AsyncResolver* resolver);

  PhysicalSocketServer* ss_;
  int fd_ = -1;
  int error_ = 0;
  ConnState state_ = CS_CLOSED;
  bool udp_ = false;
  // DE_* bits; read by the server's waiting thread.
  std::atomic<uint32_t> enabled_events_{0};
  AsyncResolver* resolver_ = nullptr;
};

}  // namespace talk_base
