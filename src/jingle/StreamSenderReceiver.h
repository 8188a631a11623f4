// The pump of one data channel: a thread that drains the channel's send queue into
// the PseudoTCP stream and takes its stream events (it is the stream's thread).
//
// Receiving: in pull mode (blocking, the default) readers call Read on their own
// threads and wait for read events; in push mode each read event hands the arrived
// bytes to the channel (OnDataReceived: its callback adapter) or, when
// SignalStreamReadable has listeners, only raises that signal, on this thread.
//
// End: SE_CLOSE from the stream (the peer's side ended) marks the pump closed,
// wakes readers and posts the channel's close message (id 1, no data) to the
// worker. A read that meets the stream's end first marks the channel closed by
// the peer at once. Stop (the channel's stop) wakes readers for good, ends the
// thread and joins it; Bind(false) then lets the stream go.
//
// Threading: Read runs on readers' threads (serialised by the read lock); the send
// steps and stream events on the pump's own thread; SetBlocking, Stop and the
// accessors from any thread. Never Stop or destroy the pump on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "base/StreamInterface.h"
#include "base/Thread.h"

namespace qvjingle {

class QVJingleDataChannel;

class StreamSenderReceiver : public talk_base::Thread, public sigslot::has_slots<> {
 public:
  static constexpr char kThreadName[] = "JingleDataPump";

  // Starts the thread. |receive_buffer| is the size of the push-mode buffer.
  StreamSenderReceiver(QVJingleDataChannel* channel, talk_base::Thread* worker_thread,
                       int32_t tag, size_t receive_buffer);
  ~StreamSenderReceiver() override;

  // The channel's tag, given at creation.
  int32_t tag() const { return tag_; }

  // With a stream: takes its events (connect before the stream can post any). Without:
  // lets the remembered stream go (after Stop). Then, when running, posts a send step.
  void Bind(bool run, talk_base::StreamInterface* stream);

  // Reads exactly |length| bytes within |timeout_ms| (-1: no limit) in pull mode,
  // or once what is there in push mode. SR_SUCCESS whole; SR_BLOCK with error
  // kQVStreamErrorHeld at the bound; SR_EOS with kQVStreamErrorPeerClosed once the
  // peer's side ended and the buffered bytes were read; SR_ERROR with
  // kQVStreamErrorClosed once stopped. |*count| says what moved either way.
  talk_base::StreamResult Read(char* buffer, size_t length, size_t* count, int* error,
                               int64_t timeout_ms);

  // Whether a read waits now for more bytes, and what it has moved so far (counted
  // under the wait lock, so a wake after this answered reaches it).
  bool ReadWaits(size_t* moved) const;

  void SetBlocking(bool blocking) { blocking_.store(blocking); }
  bool blocking() const { return blocking_.load(); }
  bool closed() const { return closed_.load(); }
  // Posts a send step (a write was queued).
  void KickSend();
  // Ends for good: readers are woken, the thread stops and is joined.
  void Shutdown();

  // (stream) raised on the pump thread at each read event in push mode.
  sigslot::signal1<talk_base::StreamInterface*> SignalStreamReadable;
  sigslot::signal0<> SignalOpen;

  void OnChannelMessage(talk_base::StreamInterface* stream, int events, int error);

 private:
  class SendStep : public talk_base::MessageHandler {
   public:
    explicit SendStep(StreamSenderReceiver* pump) : pump_(pump) {}
    void OnMessage(talk_base::Message* msg) override;

   private:
    StreamSenderReceiver* pump_;
  };

  void PostSendStep();
  void DoSendStep();
  void DoReadStep();
  void WakeReaders();

  QVJingleDataChannel* const channel_;
  talk_base::Thread* const worker_thread_;
  const int32_t tag_;
  talk_base::StreamInterface* stream_ = nullptr;
  std::atomic<bool> blocking_{true};
  std::atomic<bool> closed_{false};
  std::atomic<bool> stopped_{false};
  // The stream's close 8 came: a stop then still lets readers drain what arrived.
  std::atomic<bool> peer_closed_{false};
  std::atomic<bool> running_{false};

  // The read lock is a flag under wait_mutex_: a waiting reader gives up at its
  // deadline (ThreadSanitizer does not model timed mutex locks).
  mutable std::mutex wait_mutex_;
  std::condition_variable wait_cond_;
  uint64_t read_seq_ = 0;     // guarded by wait_mutex_
  bool reader_busy_ = false;  // guarded by wait_mutex_
  bool read_waits_ = false;   // guarded by wait_mutex_
  size_t read_moved_ = 0;     // guarded by wait_mutex_: the waiting read's count

  // Pump thread only.
  // Uninitialised: only what a read wrote is handed on, and zeroing it would fault in
  // every page while the session is being set up.
  const size_t receive_size_;
  const std::unique_ptr<char[]> receive_buffer_;
  char* send_buffer_ = nullptr;
  int32_t send_offset_ = 0;
  int32_t send_remaining_ = 0;

  SendStep send_step_;
};

}  // namespace qvjingle
