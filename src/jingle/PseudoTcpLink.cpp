/*
 * Buffers received bytes in a ring that the worker fills and readers empty, and turns state
 * changes into stream events. Deliver appends, MarkDetachedIfFull pauses receiving when room runs
 * low, and the Read that frees enough room asks once for the resume that MarkReattached records.
 * One mutex guards this state, and flags remember which events were already posted. The writable
 * callback has its own mutex and state.
 */
#include "jingle/PseudoTcpLink.h"

#include <algorithm>
#include <cstring>

#include "base/Logging.h"

namespace qvjingle {

using talk_base::StreamResult;

// With room for one delivery only, a single held byte would already count as full; two let 65536
// bytes wait before receiving pauses. A capacity of 1000 becomes 131072. buffer_ is sized from
// capacity_, which must stay declared before it.
PseudoTcpLink::PseudoTcpLink(std::shared_ptr<ComponentSender> sender, size_t capacity)
    : sender_(std::move(sender)),
      capacity_(std::max(capacity, 2 * kMaxDelivery)),
      buffer_(new char[capacity_]) {}

bool PseudoTcpLink::Attach(talk_base::StreamInterface* stream, talk_base::Thread* stream_thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_) return false;
  stream_ = stream;
  stream_thread_ = stream_thread;
  // Events that happened before the stream came.
  int events = 0;
  if (opened_) events |= talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE;
  if (size_ > 0) {
    events |= talk_base::SE_READ;
    read_notified_ = true;
  }
  if (events) PostLocked(events);
  // Close leaves close_posted_ false when no stream is bound, so the close event is still owed and
  // goes out here.
  if (closed_ && !close_posted_) {
    close_posted_ = true;
    PostLocked(talk_base::SE_CLOSE);
  }
  return true;
}

void PseudoTcpLink::Detach(talk_base::StreamInterface* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_ != stream) return;
  stream_ = nullptr;
  stream_thread_ = nullptr;
}

// The callback runs with callback_mutex_ held, so it must not call this method. In return, once a
// new callback is set, the old one is no longer running.
void PseudoTcpLink::SetWritableCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  writable_callback_ = std::move(callback);
  if (writable_ && writable_callback_) writable_callback_();
}

void PseudoTcpLink::PostLocked(int events) {
  if (stream_ && stream_thread_) stream_->PostEvent(stream_thread_, events, 0);
}

StreamResult PseudoTcpLink::Read(void* buffer, size_t length, size_t* read) {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (hooks_.read_waits) hooks_.read_waits();
    lock.lock();
  }
  {
    if (size_ == 0) {
      if (read) *read = 0;
      if (closed_) return talk_base::SR_EOS;
      // The next arrival is announced again.
      read_notified_ = false;
      return talk_base::SR_BLOCK;
    }
    const size_t count = std::min(length, size_);
    auto* out = static_cast<char*>(buffer);
    // The bytes may wrap past the ring's end. With capacity 131072, head_ 131000 and 200 bytes
    // held, a read of 150 copies 72 from the end and 78 from the start, and head_ becomes 78.
    const size_t first = std::min(count, capacity_ - head_);
    std::memcpy(out, buffer_.get() + head_, first);
    std::memcpy(out + first, buffer_.get(), count - first);
    head_ = (head_ + count) % capacity_;
    size_ -= count;
    if (read) *read = count;
    // Under the lock: Close clears the request before its transport goes. The
    // request only posts to the worker.
    if (detached_ && !reattach_requested_ && capacity_ - size_ >= kMaxDelivery && reattach_) {
      reattach_requested_ = true;
      reattach_();
    }
  }
  return talk_base::SR_SUCCESS;
}

StreamResult PseudoTcpLink::Write(const void* data, size_t length, size_t* written) {
  if (written) *written = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return talk_base::SR_EOS;
    // No blocked mark is needed here, because the first writable report posts a write event
    // together with the open.
    if (!opened_) return talk_base::SR_BLOCK;
    // Set before the send: a writable report during it then posts a write event.
    write_blocked_ = true;
  }
  // Sent without mutex_, because a writable report during the send takes it. When nothing is sent,
  // write_blocked_ stays set and the next report posts the write event.
  const int sent = sender_->Send(static_cast<const char*>(data), length);
  if (sent <= 0) return closed() ? talk_base::SR_EOS : talk_base::SR_BLOCK;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    write_blocked_ = false;
  }
  if (written) *written = static_cast<size_t>(sent);
  return talk_base::SR_SUCCESS;
}

bool PseudoTcpLink::opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

bool PseudoTcpLink::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

bool PseudoTcpLink::Deliver(const char* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  // Checked before copying, so a delivery is stored whole or not at all. With 70000 of 131072
  // bytes held, 61072 are free and a delivery of 65536 closes the link; the bytes already held
  // stay readable.
  if (length > capacity_ - size_) {
    LOG(LS_ERROR) << "Deliver: " << length << " received bytes do not fit the "
                  << capacity_ - size_ << " free; closing the channel";
    closed_ = true;
    sender_->Detach();
    if (!close_posted_) {
      close_posted_ = true;
      PostLocked(talk_base::SE_CLOSE);
    }
    return false;
  }
  const size_t tail = (head_ + size_) % capacity_;
  const size_t first = std::min(length, capacity_ - tail);
  std::memcpy(buffer_.get() + tail, data, first);
  std::memcpy(buffer_.get(), data + first, length - first);
  size_ += length;
  if (!read_notified_ && length > 0) {
    read_notified_ = true;
    PostLocked(talk_base::SE_READ);
  }
  return true;
}

bool PseudoTcpLink::MarkDetachedIfFull() {
  // One step under the lock: with the check apart from the mark, a reader could
  // drain the ring in between, see the link still attached and ask for no
  // reattach; the callback then stayed detached with nothing left to read, and
  // the stream stalled for good.
  std::lock_guard<std::mutex> lock(mutex_);
  // With capacity 131072, 65536 held bytes leave room for one more delivery and receiving goes on;
  // 65537 do not, and it pauses.
  if (closed_ || detached_ || capacity_ - size_ >= kMaxDelivery) return false;
  if (hooks_.detach_decided) hooks_.detach_decided();
  detached_ = true;
  reattach_requested_ = false;
  return true;
}

void PseudoTcpLink::MarkReattached() {
  std::lock_guard<std::mutex> lock(mutex_);
  detached_ = false;
  reattach_requested_ = false;
}

void PseudoTcpLink::SetReattachRequest(std::function<void()> request) {
  std::lock_guard<std::mutex> lock(mutex_);
  reattach_ = std::move(request);
}

void PseudoTcpLink::OnTransportWritable() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  if (!opened_) {
    opened_ = true;
    PostLocked(talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE);
    return;
  }
  if (write_blocked_) {
    write_blocked_ = false;
    PostLocked(talk_base::SE_WRITE);
  }
}

// Unlike the open, which happens once, this state can go back and forth, and each report of true
// runs the callback.
void PseudoTcpLink::OnWritableState(bool writable) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  writable_ = writable;
  if (writable && writable_callback_) writable_callback_();
}

void PseudoTcpLink::Close() {
  sender_->Detach();
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  // Cleared under the lock that Read holds while calling it, so no request is made after this.
  reattach_ = nullptr;
  if (!close_posted_ && stream_) {
    close_posted_ = true;
    PostLocked(talk_base::SE_CLOSE);
  }
}

}  // namespace qvjingle
