// An IPv4 socket of the system's own socket layer over one descriptor, with what the
// LAN streams need beyond the library's interface: a wake-up pipe per socket, timed
// waits that another thread can cut short, a drain of unread input and the extended
// option table (options 0-8 of talk_base::Socket::Option; 0 and 4 give -1).
//
// Results follow the BSD calls (a count or 0 on success, -1 on failure) with the
// system error number in GetError(); nothing throws. Sends use MSG_NOSIGNAL, so a
// reset peer gives EPIPE instead of SIGPIPE. The data calls go through the
// talk_base::SocketSyscalls seam.
//
// Recv on a stream whose peer has closed returns -1 with EPIPE.
//
// Ownership: the socket owns its descriptor and its wake-up pipe; the manager is not
// owned and must outlive the socket.
//
// Threading: one thread at a time uses a socket, except that WakeUp and Close may
// come from another thread while one thread is inside Wait or WaitForEvents (the
// wait then returns 2).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/AsyncSocket.h"
#include "base/Sigslot.h"

namespace talk_base {
class AsyncResolver;
}

class QVSocketManager;
class QVSocketWakeupSignaler;

class QVSocket : public talk_base::AsyncSocket, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Results of Wait and WaitForEvents.
  enum WaitResult { kWaitReady = 0, kWaitTimeout = 1, kWaitWoken = 2, kWaitError = -1 };
  // The scratch size of CleanUpReceiveBuffer: the most one receive drops.
  static constexpr size_t kCleanUpBufferSize = 131072;

  // Takes ownership of |descriptor| when it is not -1: the socket then counts as
  // connected and wants read and write events.
  explicit QVSocket(QVSocketManager* manager, int descriptor = -1);
  ~QVSocket() override;

  // Closes any descriptor and opens a new IPv4 socket of |type| (SOCK_STREAM or
  // SOCK_DGRAM). True when a descriptor was opened.
  virtual bool Create(int type);

  talk_base::SocketAddress GetLocalAddress() const override;
  talk_base::SocketAddress GetRemoteAddress() const override;
  int Bind(const talk_base::SocketAddress& addr) override;
  // 0 when connected, connecting (connect is then awaited) or resolving a host name;
  // -1 otherwise (EALREADY for a host name while not closed). The outcome of a
  // resolution arrives on the calling Thread: connect, or the close signal.
  int Connect(const talk_base::SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  // Send for a writer beside a reader on another thread: *error gets this send's
  // error (0 when it went), and the socket's error changes only when it fails, so a
  // reader's failed call still finds its own error there.
  int SendBeside(const void* pv, size_t cb, int* error);
  int SendTo(const void* pv, size_t cb, const talk_base::SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, talk_base::SocketAddress* paddr) override;
  int Listen(int backlog) override;
  // A new QVAsyncSocket of the same manager around the accepted descriptor (owned by
  // the caller, registered, non-blocking); null on failure.
  talk_base::AsyncSocket* Accept(talk_base::SocketAddress* paddr) override;
  // Signals the wake-up pipe (a wait in progress returns 2, or else the next one
  // does), then closes the descriptor. 0 without a descriptor.
  int Close() override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  // Always -1: ENOTCONN without a peer, else EINVAL.
  int EstimateMTU(uint16_t* mtu) override;
  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;

  // Waits until the socket is ready for its enabled events (read or accept: readable;
  // write or connect: writable), is woken, or the time passes. |seconds| below 0
  // waits without limit. Returns 0 ready (-1 instead when the socket has a pending
  // error), 1 time-out, 2 woken (a wake-up wins over readiness), -1 without a
  // descriptor or when poll fails, and -1 with ECONNABORTED when the calling
  // thread's SocketAbort is aborted, before or during the wait.
  int Wait(int seconds, int microseconds);
  // As Wait, for the given DE_* bits instead of the enabled events.
  int WaitForEvents(uint32_t events, int seconds, int microseconds);
  // Makes a wait in progress return 2, or else the next one. Safe from any thread;
  // several wake-ups before a wait count once.
  void WakeUp();
  // How many waits with a time other than zero (those that can block) have begun
  // on this socket; a WakeUp or Close once the count has grown ends that wait. For
  // tests that must wake a waiter only once it waits. Safe from any thread.
  uint64_t waits_begun() const { return waits_begun_.load(); }
  // Drains and drops pending input without blocking. Returns the last receive's
  // result: 0 when the peer has closed, -1 when nothing more was pending or on error.
  int CleanUpReceiveBuffer();

  int descriptor() const { return descriptor_.load(); }
  QVSocketManager* manager() const { return manager_; }
  uint32_t enabled_events() const { return enabled_events_.load(); }

 protected:
  int DoConnect(const talk_base::SocketAddress& addr);
  void OnResolveResult(talk_base::AsyncResolver* resolver);
  // Runs |call| with an error slot and stores what it wrote as the socket's error.
  // A call that wrote nothing stores nothing: a send on one thread must not put back
  // the value it saw over the error a receive on another thread has just set.
  template <typename Call>
  auto WithError(Call call) {
    const int before = error_.load();
    int error = before;
    auto result = call(&error);
    if (error != before) error_.store(error);
    return result;
  }

  QVSocketManager* manager_;
  std::atomic<int> descriptor_;
  // DE_* bits; read by the manager's waiting thread.
  std::atomic<uint8_t> enabled_events_{0};
  bool datagram_ = false;
  // Written by Close and by a wait that may run on another thread.
  std::atomic<int> error_{0};
  std::atomic<ConnState> state_{CS_CLOSED};
  talk_base::AsyncResolver* resolver_ = nullptr;
  QVSocketWakeupSignaler* wakeup_signaler_ = nullptr;
  std::atomic<uint64_t> waits_begun_{0};
};
