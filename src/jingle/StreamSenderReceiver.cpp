/*
 * Moves bytes between a data channel and its stream with the help of a dedicated thread. Sending
 * works in posted steps: a step writes what the stream accepts of one queued buffer and posts the
 * next, until the queue is empty or the stream refuses; a queued write or a write event starts it
 * again. Receiving goes through Read on the caller's thread, woken by a sequence counter, or is
 * pushed to the channel from read events. Shutdown has to come before Bind(false), because the
 * stream may be let go only after the thread has ended.
 */
#include "jingle/StreamSenderReceiver.h"

#include <chrono>
#include <cstdlib>

#include "base/Check.h"
#include "base/Logging.h"
#include "base/TimeUtils.h"
#include "domain/QVStream.h"
#include "jingle/QVJingleDataChannel.h"

namespace qvjingle {

using talk_base::StreamResult;

StreamSenderReceiver::StreamSenderReceiver(QVJingleDataChannel* channel,
                                           talk_base::Thread* worker_thread, int32_t tag,
                                           size_t receive_buffer)
    : channel_(channel),
      worker_thread_(worker_thread),
      tag_(tag),
      receive_size_(receive_buffer),
      receive_buffer_(new char[receive_size_]),
      send_step_(this) {
  SetName(kThreadName, nullptr);
  // Normal priority, as libjingle's pump had on Linux: readers and writers wait on
  // this thread, and at idle priority (nice 19) two busy threads on its core made
  // 8 MiB each way take up to 30 s instead of about one.
  Start();
}

StreamSenderReceiver::~StreamSenderReceiver() {
  Shutdown();
  Bind(false, nullptr);
  std::free(send_buffer_);
  LOG(LS_INFO) << " -- ~ StreamSenderReceiver.";
}

void StreamSenderReceiver::Bind(bool run, talk_base::StreamInterface* stream) {
  running_.store(run);
  if (stream) {
    stream_ = stream;
    stream->SignalEvent.connect(sigc::mem_fun(*this, &StreamSenderReceiver::OnChannelMessage));
  } else {
    closed_.store(true);
    WakeReaders();
    if (stream_) {
      // Only after the thread ended: no event is emitted meanwhile.
      QV_DCHECK(!Thread::running());
      stream_->SignalEvent.clear();
      stream_ = nullptr;
    }
  }
  // Data may have been queued before the stream was bound, and KickSend posts nothing while
  // running_ is false.
  if (run) PostSendStep();
}

void StreamSenderReceiver::Shutdown() {
  QV_DCHECK_MSG(!IsOwnThread(), "a data pump stopped from its own thread");
  // Set before the wake, so a reader that wakes finds stopped_ and does not go back to waiting.
  stopped_.store(true);
  running_.store(false);
  WakeReaders();
  Stop();
  // A step still queued refers to send_step_, a member, so it has to go before the pump does.
  Clear(&send_step_);
}

void StreamSenderReceiver::WakeReaders() {
  std::lock_guard<std::mutex> lock(wait_mutex_);
  // The counter, not the notify alone, records the event: a reader that has not begun to wait yet
  // sees the changed value and does not sleep.
  ++read_seq_;
  wait_cond_.notify_all();
}

StreamResult StreamSenderReceiver::Read(char* buffer, size_t length, size_t* count, int* error,
                                        int64_t timeout_ms) {
  *count = 0;
  *error = 0;
  const auto deadline = timeout_ms < 0 ? std::chrono::steady_clock::time_point::max()
                                       : std::chrono::steady_clock::now() +
                                             std::chrono::milliseconds(timeout_ms);
  {
    // One reader at a time: a read may take several stream reads, and a second reader would take
    // bytes out of its middle. The time spent waiting for the turn counts against the same
    // deadline.
    std::unique_lock<std::mutex> lock(wait_mutex_);
    if (!wait_cond_.wait_until(lock, deadline, [&] { return !reader_busy_; })) {
      *error = kQVStreamErrorHeld;
      return talk_base::SR_BLOCK;
    }
    reader_busy_ = true;
  }
  struct ReadingScope {
    StreamSenderReceiver* pump;
    // Runs on every return below, so no path leaves the pump marked busy, and wakes readers
    // waiting for their turn.
    ~ReadingScope() {
      std::lock_guard<std::mutex> lock(pump->wait_mutex_);
      pump->reader_busy_ = false;
      pump->wait_cond_.notify_all();
    }
  } reading{this};
  if (stopped_.load() && !peer_closed_.load()) {
    *error = kQVStreamErrorClosed;
    return talk_base::SR_ERROR;
  }
  if (length == 0) return talk_base::SR_SUCCESS;
  if (!stream_) {
    *error = kQVStreamErrorClosed;
    return talk_base::SR_ERROR;
  }
  // Sampled once, so a mode switch during the call does not change how it ends. In push mode a
  // read of 100 bytes that finds 40 returns SR_BLOCK with a count of 40.
  const bool once = !blocking_.load();
  while (true) {
    uint64_t seq;
    {
      std::lock_guard<std::mutex> lock(wait_mutex_);
      // Taken before the stream is tried: a read event that arrives between an empty stream read
      // and the wait changes read_seq_, so the wait ends at once.
      seq = read_seq_;
    }
    if (stopped_.load() && !peer_closed_.load()) {
      *error = kQVStreamErrorClosed;
      return talk_base::SR_ERROR;
    }
    size_t got = 0;
    int err = 0;
    const StreamResult r = stream_->Read(buffer + *count, length - *count, &got, &err);
    if (r == talk_base::SR_SUCCESS) {
      *count += got;
      if (*count == length) return talk_base::SR_SUCCESS;
      if (once) break;
      continue;
    }
    if (r == talk_base::SR_EOS) {
      // The peer's end can reach a reader before its close event reaches this
      // thread: writers fail from the moment a read reported it. Our own stop
      // closes the stream only after stopped_ is set.
      if (!stopped_.load()) {
        peer_closed_.store(true);
        channel_->MarkPeerClosed();
      }
      *error = kQVStreamErrorPeerClosed;
      return talk_base::SR_EOS;
    }
    if (r == talk_base::SR_ERROR) {
      *error = err ? err : kQVStreamErrorClosed;
      return talk_base::SR_ERROR;
    }
    if (once) break;
    std::unique_lock<std::mutex> lock(wait_mutex_);
    read_waits_ = true;
    read_moved_ = *count;
    // Spurious wakes and those meant for readers waiting their turn leave read_seq_ unchanged and
    // do not end the wait.
    const bool woken = wait_cond_.wait_until(lock, deadline, [&] { return read_seq_ != seq; });
    read_waits_ = false;
    if (!woken) break;
  }
  *error = kQVStreamErrorHeld;
  return talk_base::SR_BLOCK;
}

bool StreamSenderReceiver::ReadWaits(size_t* moved) const {
  std::lock_guard<std::mutex> lock(wait_mutex_);
  if (moved) *moved = read_waits_ ? read_moved_ : 0;
  return read_waits_;
}

void StreamSenderReceiver::KickSend() { PostSendStep(); }

void StreamSenderReceiver::PostSendStep() {
  if (running_.load()) Post(&send_step_);
}

void StreamSenderReceiver::SendStep::OnMessage(talk_base::Message*) { pump_->DoSendStep(); }

void StreamSenderReceiver::DoSendStep() {
  if (!running_.load() || !stream_) return;
  if (!send_buffer_) {
    send_offset_ = 0;
    // The buffer becomes the pump's and is released with free, so it has to come from the malloc
    // family. With nothing queued no further step is posted; KickSend or a write event resumes
    // sending.
    send_remaining_ = channel_->TakeNextSend(&send_buffer_);
    if (send_remaining_ < 1) {
      std::free(send_buffer_);
      send_buffer_ = nullptr;
      return;
    }
  }
  size_t written = 0;
  int error = 0;
  const StreamResult r =
      stream_->Write(send_buffer_ + send_offset_, static_cast<size_t>(send_remaining_), &written, &error);
  if (r != talk_base::SR_SUCCESS) return;  // the next write event posts a new step
  // If 600 of 1000 bytes are accepted, the offset becomes 600 and 400 remain; the next step goes
  // on with the same buffer.
  send_offset_ += static_cast<int32_t>(written);
  send_remaining_ -= static_cast<int32_t>(written);
  channel_->m_BytesSent.fetch_add(static_cast<uint32_t>(written));
  if (send_remaining_ == 0) {
    std::free(send_buffer_);
    send_buffer_ = nullptr;
    channel_->m_PacketsSent.fetch_add(1);
  }
  // Posting instead of looping lets stream events queued on this thread run between writes.
  PostSendStep();
}

void StreamSenderReceiver::DoReadStep() {
  if (blocking_.load()) {
    WakeReaders();
    return;
  }
  if (!SignalStreamReadable.empty()) {
    SignalStreamReadable(stream_);
    // The listener may have switched to pull mode.
    WakeReaders();
    return;
  }
  // Push to the channel whatever is there now.
  while (stream_ && !stopped_.load() && !blocking_.load()) {
    size_t got = 0;
    int error = 0;
    if (stream_->Read(receive_buffer_.get(), receive_size_, &got, &error) !=
            talk_base::SR_SUCCESS ||
        got == 0) {
      break;
    }
    channel_->m_BytesReceived.fetch_add(static_cast<uint32_t>(got));
    channel_->OnDataReceived(receive_buffer_.get(), static_cast<int32_t>(got));
  }
}

void StreamSenderReceiver::OnChannelMessage(talk_base::StreamInterface* stream, int events, int error) {
  // Events that arrive once Shutdown has begun are dropped, so a close caused by our own stop is
  // not taken for the peer's.
  if (stopped_.load()) return;
  switch (events) {
    case talk_base::SE_READ:
      LOG(LS_INFO) << "OnChannelMessage: SSR SE_READ";
      DoReadStep();
      break;
    case talk_base::SE_WRITE:
      LOG(LS_INFO) << "OnChannelMessage: SSR SE_WRITE";
      PostSendStep();
      break;
    case talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE:
      LOG(LS_INFO) << "OnChannelMessage: SSR OPEN";
      PostSendStep();
      SignalOpen();
      DoReadStep();
      break;
    case talk_base::SE_CLOSE:
      LOG(LS_INFO) << "OnChannelMessage: SSR SE_CLOSE";
      peer_closed_.store(true);
      closed_.store(true);
      channel_->MarkPeerClosed();
      WakeReaders();
      if (worker_thread_) channel_->PostPeerClosed();
      break;
    default:
      if (events & talk_base::SE_READ) DoReadStep();
      break;
  }
}

}  // namespace qvjingle
