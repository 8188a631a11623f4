// The QVStream of the LAN domain: one TCP connection to a peer over one socket of
// the socket layer. It adds to the socket timed whole-length reads and writes, a
// read with a budget of silent attempts, a hold in which incoming bytes are read
// and dropped, a wake-up for a blocked transfer and a timed connect.
//
// Results (talk_base::StreamResult) and errors (the out error):
// - SR_SUCCESS: the whole length moved.
// - SR_BLOCK with kQVStreamErrorHeld (35): the wait timed out, was woken, or the
//   stream is held (a held write leaves the error alone).
// - SR_ERROR with kQVStreamErrorClosed (38): Close was called on this side
//   (reads only: a closed stream still writes while its socket is open).
// - SR_ERROR with kQVStreamErrorPeerClosed (32): the peer closed the connection.
// - SR_ERROR with kQVStreamErrorOverBudget (-1): ReadAll or WriteAll gave up.
// - SR_ERROR with another errno: the socket failed (ECONNRESET, ...).
// Time-outs are (seconds, microseconds): (0, 0) the stream's default, negative
// seconds no limit; ReadWithTimeout and WriteWithTimeout apply the time-out to each
// stretch in which nothing moves, so a peer that keeps sending keeps a read going.
//
// WakeUp is latched: a wake with nobody waiting ends the next wait. HoldOn wakes a
// blocked reader as well; Continue discards a wake still pending from the hold.
//
// Ownership: the stream owns its socket (deleted with the stream) until
// DetachSocket hands it back. Reference counting as QVStream.
//
// Threading: one thread reads and one writes at a time; Close, WakeUp and HoldOn
// may come from any thread and end a wait in progress. SignalEvent is emitted on
// the thread that waits on the socket's manager (during a hold, the hub's hold-on
// thread, which runs the drop handler). HoldOn and Continue come in pairs; Continue
// runs once the thread that dispatched the held socket's events has stopped doing
// so. DetachSocket and destruction run while no other thread uses the stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/Sigslot.h"
#include "domain/QVStream.h"
#include "lan/QVLanDomainOptions.h"

namespace talk_base {
class AsyncSocket;
class SocketAddress;
}  // namespace talk_base

class QVAsyncSocket;
class QVSocket;

class QVLanStream : public QVStream {
 public:
  // What a hold drains from the socket at once.
  static constexpr size_t kDropBufferSize = 262144;

  // Outcomes of SendOnSocket.
  enum SendOutcome { kSendDone, kSendTimedOut, kSendWoken, kSendFailed };

  // Results of Connect.
  enum ConnectResult : int { kConnectFailed = 0, kConnected = 1, kConnectTimedOut = 2 };

  // Takes |socket| (created by a socket manager or accepted; not null) and reports
  // its events as stream events: read SE_READ, write SE_WRITE, connect
  // SE_OPEN | SE_READ | SE_WRITE, close SE_CLOSE with the error.
  explicit QVLanStream(QVAsyncSocket* socket, const QVLanStreamOptions& options = {});
  ~QVLanStream() override;
  QVLanStream(const QVLanStream&) = delete;
  QVLanStream& operator=(const QVLanStream&) = delete;

  // SS_OPENING while the socket connects, SS_OPEN connected, else SS_CLOSED.
  talk_base::StreamState GetState() const override;
  // One receive that never waits: SR_SUCCESS with the count, SR_BLOCK when nothing
  // is there, SR_ERROR with the error (32 once the peer closed).
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                               int* error) override;
  // WriteWithTimeout with the default time-out.
  talk_base::StreamResult Write(const void* data, size_t data_len, size_t* written,
                                int* error) override;
  // Marks the stream closed and wakes a wait in progress; the socket stays open
  // until the stream is destroyed.
  void Close() override;

  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override;
  // Attempts of ReadWithTimeout until |length| bytes arrived. |tries| above 0: that
  // many attempts in a row without a byte end it with SR_ERROR and -1. |tries| 0:
  // the first attempt without a byte ends it with that attempt's result. *read is
  // always the number of bytes that arrived.
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error,
                                  int tries, int seconds, int microseconds) override;
  // Attempts of WriteWithTimeout (the options' attempt time) until everything is
  // written, each going on where the last one stopped. SR_BLOCK when the stream is
  // held; SR_ERROR with -1 after the options' number of attempts in a row that
  // wrote nothing.
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;

  // What the socket takes now, without waiting: SR_SUCCESS when all |length| bytes
  // went, SR_BLOCK (error 35) when its buffer filled first (the socket's manager
  // then reports SE_WRITE once there is room again), SR_ERROR with the errno (32
  // when the peer is gone). *written gets the bytes sent. A hold does not stop it:
  // the writer of an event thread, which must finish a message it has begun. It
  // leaves the socket's error alone unless the send fails, so it may run beside a
  // reader on another thread.
  talk_base::StreamResult WriteAvailable(const void* data, size_t length, size_t* written,
                                         int* error);

  // Enters the hold: from now on the drop handler reads and drops what arrives
  // whenever the socket's manager reports it readable, and timed transfers answer
  // SR_BLOCK at once. Wakes a blocked reader. True; false without a socket.
  bool HoldOn() override;
  // Leaves the hold: drops what is still pending in the socket and a wake left from
  // the hold, then lets transfers through again. Nothing without a hold.
  void Continue() override;
  void WakeUp() override;

  // Connects to |address| (an IPv4 address; no name is resolved) within the
  // time-out (0, 0: the connect default). kConnected, kConnectTimedOut, or
  // kConnectFailed with *error (may be null): the connect's errno (ECONNREFUSED,
  // ...), kQVStreamErrorHeld when woken, kQVStreamErrorClosed after Close.
  int Connect(const talk_base::SocketAddress& address, int* error, int seconds,
              int microseconds);

  // Stops reporting the socket's events and hands the socket to the caller; the
  // stream is then only destroyed. Null when it was handed back already.
  QVAsyncSocket* DetachSocket();

  // The whole |length| on |socket|, waiting for room at most (seconds,
  // microseconds) per stretch in which nothing goes. *written gets the bytes sent;
  // *error the errno of kSendFailed. For writes on a socket without a stream (the
  // channel creator's answer on a connection it is handing over).
  static SendOutcome SendOnSocket(QVSocket* socket, const void* data, size_t length,
                                  int seconds, int microseconds, size_t* written, int* error);

  QVAsyncSocket* GetSocket() const { return m_pSocket; }
  bool IsHeld() const { return m_bHeld.load(); }
  bool IsClosed() const { return m_bClosed.load(); }

 private:
  void OnSocketRead(talk_base::AsyncSocket* socket);
  void OnSocketWrite(talk_base::AsyncSocket* socket);
  void OnSocketConnect(talk_base::AsyncSocket* socket);
  void OnSocketClose(talk_base::AsyncSocket* socket, int error);
  // The drop handler of a hold.
  void HoldOnStreamEvent(talk_base::StreamInterface* stream, int events, int error);

  QVAsyncSocket* m_pSocket;
  const QVLanStreamOptions m_Options;
  int m_ConnectTimeout;
  std::atomic<bool> m_bHeld{false};
  std::atomic<bool> m_bClosed{false};

  // Guards the drop buffer between the hold's handler and Continue.
  std::mutex m_DropMutex;
  std::unique_ptr<uint8_t[]> m_pDropBuffer;
  sigc::connection m_HoldOnConnection;

  sigc::connection m_SocketConnections[4];
};
