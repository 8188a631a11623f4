// A data channel: a QVStream carrying a reliable byte stream over one data content
// of a Jingle session ("control", and the base of "rvideo" and "data"). Writes copy
// the caller's bytes into a bounded send queue that the pump drains into the
// PseudoTCP stream; reads take bytes in pull mode (a read waits, within its
// time-out, for the whole length) or push mode (a callback adapter gets the bytes,
// or SignalReadEvent announces them).
//
// Transfers and their results:
// - Time-outs: (0, 0) waits the SetTimeout value (seconds), else the options'
//   default; negative seconds wait without limit. At the bound: SR_BLOCK with
//   kQVStreamErrorHeld and the count of what moved.
// - Send queue: a write is taken whole while less than the options' bound is queued
//   (one large write always goes); otherwise it waits for room up to its time-out,
//   then answers SR_BLOCK/kQVStreamErrorHeld having queued nothing.
// - Without a stream (before Connect, or after a refused one): SR_ERROR with ENOTCONN
//   at once.
// - Peer closed: reads return the buffered bytes, then SR_EOS with
//   kQVStreamErrorPeerClosed; writes SR_ERROR with kQVStreamErrorPeerClosed.
// - Stopped (SetEnabled(false)): blocked and later transfers SR_ERROR with
//   kQVStreamErrorClosed; the pump is stopped and joined.
//
// Life: the owner (an engine, the stream hub) makes it, the control channel connects
// it. When the peer's side ends the pump posts the close message (id 1, no data) to
// the worker, where the channel asks its owner to destroy it. Owners and users hold
// references (QVStream's count) so that it is deleted only when no call is in it.
//
// Threading: transfers from any thread (one reader and one writer at a time);
// Connect on the signalling thread; SignalReadEvent and the callback adapter on the
// pump thread (listeners must not block); SignalWritable on the worker; the close
// message on the worker. Never release the last reference on the pump thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/Sigslot.h"
#include "jingle/ControlData.h"
#include "jingle/ControlMediaChannel.h"
#include "jingle/QVJingleDomainOptions.h"

namespace qvjingle {

class MediaEngine;
class PseudoTcpChannel;
class StreamSenderReceiver;

class QVJingleDataChannel : public ControlMediaChannel {
 public:
  // The close message the pump posts to the channel on the worker.
  static constexpr uint32_t kMsgPeerClosed = 1;

  // |owner| (not owned) is asked to destroy the channel when the peer closed it.
  QVJingleDataChannel(const std::string& content_name, int32_t tag, MediaEngine* owner,
                      const QVJingleDomainOptions& options);
  ~QVJingleDataChannel() override;

  // QVStream.
  talk_base::StreamState GetState() const override;
  // The library's non-blocking calls are not served: SR_ERROR.
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t data_len, size_t* written,
                                int* error) override;
  // Nothing: the owner ends the channel.
  void Close() override;
  talk_base::StreamResult ReadWithTimeout(void* buffer, size_t length, size_t* read, int* error,
                                          int seconds, int microseconds) override;
  talk_base::StreamResult WriteWithTimeout(const void* data, size_t length, size_t* written,
                                           int* error, int seconds, int microseconds) override;
  // A read of the whole length within the time-out; |tries| is not used (one
  // ReadWithTimeout already waits for the whole length).
  talk_base::StreamResult ReadAll(void* buffer, size_t length, size_t* read, int* error, int tries,
                                  int seconds, int microseconds) override;
  // WriteWithTimeout with the default time-out.
  talk_base::StreamResult WriteAll(const void* data, size_t length, size_t* written,
                                   int* error) override;

  // QVJingleBaseChannel. Disabling stops the channel for good.
  void SetEnabled(bool enabled) override;
  void DetachOwner(const void* owner) override;
  // Queues |buffer| while the queue holds less than its bound, never waiting for
  // room; -1 (buffer not taken) when the queue is full, disabled, without a stream or
  // closed by the peer.
  int32_t Send(char* buffer, int32_t length) override;
  // A read with the default time-out: the bytes received, or -1.
  int32_t Receive(char* buffer, int32_t length) override;

  // ControlMediaChannel.
  bool Connect(BaseSession* session, talk_base::Thread* worker_thread,
               const std::string& channel_name) override;
  void Synchronize() override;
  void Reserved() override {}
  void OnDataReceived(const char* bytes, int32_t length) override;
  void SetCallback(QVJingleCallBackAdapt* adapter) override;
  void SetSecondaryCallback(QVJingleCallBackAdapt* adapter) override;
  int32_t TakeNextSend(char** buffer) override;
  // Nothing.
  virtual void Unused() {}

  // Pull mode (true) or push mode; after Connect.
  void SetReadBlocking(bool blocking);

  // The close message (id 1): the peer's side ended.
  void OnMessage(talk_base::Message* msg) override;
  // Called by the pump when the stream closed (on its thread at the close event,
  // or on a reader's that met the stream's end first): writers fail from now on.
  void MarkPeerClosed();
  // Posts the close message to the worker. The message holds a reference while it
  // waits and runs, so a holder that lets the channel go meanwhile never frees it
  // under the dispatch (the last reference may then drop on the worker).
  void PostPeerClosed();

  const std::string& content_name() const { return m_ContentName; }
  int32_t tag() const { return m_Tag; }
  bool peer_closed() const;
  // Transfers inside their wait now (for bytes, or for room in the send queue):
  // a stop or close after this answered reaches them. ReadWaits sets |*moved| to
  // what the waiting read has taken so far.
  bool ReadWaits(size_t* moved = nullptr) const;
  bool WriteWaits() const;
  const QVJingleDomainOptions& options() const { return m_Options; }

  // (channel) raised on the pump thread, in push mode without an adapter, when bytes
  // have arrived. Connect listeners before Connect.
  sigslot::signal1<QVJingleDataChannel*> SignalReadEvent;
  // (channel) raised on the pump thread when the PseudoTCP stream opened.
  sigslot::signal1<QVJingleBaseChannel*> SignalChannelOpen;

 protected:
  // The milliseconds a (seconds, microseconds) pair waits, -1 for no limit.
  int64_t ReadTimeoutMs(int seconds, int microseconds) const;
  int64_t WriteTimeoutMs(int seconds, int microseconds) const;
  // Queues |buffer| once the queue has room (within |timeout_ms|); takes it only on
  // SR_SUCCESS.
  talk_base::StreamResult QueueWithRoom(char* buffer, int32_t length, int* error,
                                        int64_t timeout_ms);
  // The pump's read, or the failure that stands for it.
  talk_base::StreamResult PumpRead(char* buffer, size_t length, size_t* count, int* error,
                                   int64_t timeout_ms);
  // Ends the channel as if the peer had closed it (a broken peer).
  void CloseAsByPeer();

  talk_base::Thread* worker_thread() const { return m_pWorkerThread; }

 private:
  void OnPumpOpen();
  void OnPumpReadable(talk_base::StreamInterface* stream);
  void Stop();

  const QVJingleDomainOptions m_Options;
  const std::string m_ContentName;
  const int32_t m_Tag;
  // Held across the close message's call to the owner, so the owner's own
  // destruction of the channel (DetachOwner) waits for it.
  std::recursive_mutex m_OwnerLock;
  MediaEngine* m_pOwner;  // guarded by m_OwnerLock

  // The channel lock: both queues, the queued bytes, Connect and destruction.
  mutable std::recursive_mutex m_Lock;
  std::condition_variable_any m_Room;
  std::deque<std::unique_ptr<ControlData>> m_NormalQueue;
  std::deque<std::unique_ptr<ControlData>> m_PriorityQueue;
  int64_t m_QueuedBytes = 0;
  bool m_PeerClosed = false;
  bool m_Stopped = false;
  int m_WaitingWrites = 0;
  talk_base::StreamState m_StreamState = talk_base::SS_CLOSED;

  std::unique_ptr<StreamSenderReceiver> m_pPump;
  std::unique_ptr<PseudoTcpChannel> m_pPseudoTcp;
  // Set once Connect succeeded; read without the lock by transfers.
  std::atomic<StreamSenderReceiver*> m_pConnectedPump{nullptr};
  talk_base::Thread* m_pWorkerThread = nullptr;
  std::atomic<QVJingleCallBackAdapt*> m_pCallback{nullptr};
  std::atomic<QVJingleCallBackAdapt*> m_pSecondaryCallback{nullptr};
};

}  // namespace qvjingle
