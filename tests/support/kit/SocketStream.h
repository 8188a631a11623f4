// A QVStream over a real connected socket (a socketpair or loopback TCP), with
// blocking timed reads and writes that follow the kit's time-out rules (see
// KitStream.h). Close shuts the socket down, so the peer sees end of stream, and
// wakes any transfer waiting on this end.
//
// Read events: after StartReadEvents a pump thread emits SignalEvent(this, SE_READ,
// 0) whenever bytes are waiting and SignalEvent(this, SE_CLOSE, err) once when the
// peer has closed, so event-driven readers can be tested. An SE_READ whose handler
// reads nothing is not repeated until some read makes progress (no busy loop).
// Handlers run on the pump thread; a handler may Close, Release or delete the
// stream.
//
// Ownership: the stream owns its descriptor. Pairs are handed out as unique_ptrs;
// a stream given to a hub or released through a reference belongs there.
//
// Threading: as KitStream; StartReadEvents and StopReadEvents from the owning
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "support/kit/KitStream.h"

namespace qvtest {

class SocketStream : public KitStream {
 public:
  struct Pair {
    std::unique_ptr<SocketStream> first;
    std::unique_ptr<SocketStream> second;
  };

  // Takes a connected stream socket (made non-blocking here).
  explicit SocketStream(int fd);
  ~SocketStream() override;

  // Two ends of an AF_UNIX socketpair.
  static Pair CreateSocketPair();
  // Two ends of a loopback TCP connection on an ephemeral port: first the
  // connecting end, second the accepted end. Empty on failure.
  static Pair CreateTcpPair();
  // A stream connected to |address|:|port| within |timeout_ms|; null on failure
  // (errno in *error when given). Only 127.0.0.0/8 addresses are accepted: tests
  // never reach beyond loopback.
  static std::unique_ptr<SocketStream> ConnectLoopback(const std::string& address, int port,
                                                       int timeout_ms, int* error = nullptr);

  int fd() const { return fd_; }
  // Half-closes the sending direction: the peer reads what was sent, then end of
  // stream, while this end can still read.
  void ShutdownWrite();

  void StartReadEvents();
  // Stops the pump and waits for it. Called from a read-event handler it only asks
  // the pump to stop.
  void StopReadEvents();

  // StreamInterface
  talk_base::StreamState GetState() const override;
  // One non-blocking receive: SR_SUCCESS, SR_BLOCK (nothing waiting or held),
  // SR_EOS (peer closed), SR_ERROR.
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                               int* error) override;
  void Close() override;

  // QVStream
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds,
                                           int microseconds) override;
  // Held: transfers answer SR_BLOCK (error 35) at once and waits end; the kit does
  // not drain the socket while held. Always true.
  bool HoldOn() override;
  void Continue() override;
  // Ends a wait in progress with SR_BLOCK (error 35). A wake with nobody waiting
  // ends the next wait at once.
  void WakeUp() override;

  bool IsClosed() const { return closed_.load(); }

 protected:
  bool IsHeld() const override { return held_.load(); }

 private:
  struct PumpState;
  enum class WaitOutcome { kReady, kTimeout, kWoken, kFailed };

  // Waits for |events| on the socket or a signal on |wake_fd| until |deadline_ms|.
  WaitOutcome Wait(short events, int64_t deadline_ms, int wake_fd, int* error);
  // Wait after a transfer made no progress: SR_SUCCESS to try again, otherwise the
  // call's result with *error set (closed, held, timed out or woken, failed).
  talk_base::StreamResult WaitToRetry(short events, int64_t deadline_ms, int wake_fd,
                                      int* error);
  static void Signal(int event_fd);
  static void Drain(int event_fd);
  void PumpLoop(std::shared_ptr<PumpState> state);
  void NotifyProgress();

  const int fd_;
  // Wakes the reader and the writer apart, so a wake meant for one is not taken by
  // the other.
  const int read_wake_;
  const int write_wake_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> held_{false};
  std::atomic<uint64_t> bytes_read_{0};
  // Made with the stream and shared with the pump thread, so that it outlives a
  // stream deleted by its own read-event handler.
  const std::shared_ptr<PumpState> pump_;
  std::atomic<bool> pump_thread_running_{false};
  std::thread pump_thread_;
};

}  // namespace qvtest
