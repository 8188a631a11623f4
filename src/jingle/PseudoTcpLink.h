// The state of one reliable ICE component that its transport (on the worker) and
// its PseudoTcpChannel (on the stream thread and readers' threads) share: the
// receive buffer, open/closed, and the stream events owed to the channel.
//
// Receiving: libnice hands PseudoTCP bytes to the transport's receive callback on
// the worker, at most kMaxDelivery bytes a call; Deliver appends them. Once less
// than one delivery is free, the transport detaches the callback from inside it
// (libnice then keeps the bytes in PseudoTCP and closes the peer's window), and a
// Read that frees a delivery's room asks the transport (RequestReattach) to attach
// it again.
//
// Events (StreamInterface bits, posted to the stream thread): open 7 at the first
// "reliable-transport-writable", write 4 at the next one after a send that found
// the buffer full, read 2 when bytes arrive and the reader has seen none pending,
// close 8 once, when the component failed or the session ended.
//
// Threading: every call is safe from any thread; the worker-side calls say so.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/StreamInterface.h"
#include "base/Thread.h"
#include "jingle/ComponentSender.h"

namespace qvjingle {

class PseudoTcpLink {
 public:
  // libnice's largest single delivery of PseudoTCP bytes.
  static constexpr size_t kMaxDelivery = 65536;

  // |capacity| is raised to two deliveries when smaller.
  PseudoTcpLink(std::shared_ptr<ComponentSender> sender, size_t capacity);

  // Stream side. Attach binds the one stream that gets the events (false when one is
  // bound already); Detach unbinds it (no event is posted to it afterwards).
  bool Attach(talk_base::StreamInterface* stream, talk_base::Thread* stream_thread);
  void Detach(talk_base::StreamInterface* stream);
  // Runs on the worker whenever the component becomes writable (ICE connected); at
  // once, on the caller's thread, when it is writable already.
  void SetWritableCallback(std::function<void()> callback);

  // SR_SUCCESS with bytes, SR_BLOCK when none wait, SR_EOS once closed and drained.
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* read);
  // SR_SUCCESS with what PseudoTCP took, SR_BLOCK when it took nothing (a write event
  // follows), SR_EOS once closed, SR_BLOCK before the open.
  talk_base::StreamResult Write(const void* data, size_t length, size_t* written);
  bool opened();
  bool closed();

  // Worker side (the transport). Deliver appends a delivery; false when it does not
  // fit (a broken flow control: the link is closed, logged). MarkDetachedIfFull:
  // true when less than one delivery is free, the link then counts as detached and
  // the caller detaches the receive callback.
  bool Deliver(const char* data, size_t length);
  bool MarkDetachedIfFull();
  void MarkReattached();
  // Set by the transport; called under the link's lock (from a reader's thread) to
  // attach the receive callback again: it may only post. Cleared by Close.
  void SetReattachRequest(std::function<void()> request);
  void OnTransportWritable();
  void OnWritableState(bool writable);
  // Closes for good: the sender is detached and the stream gets close 8 once.
  void Close();

  // Seams for tests that race a reader against the worker; set before the link is
  // shared. |detach_decided| runs on the worker in MarkDetachedIfFull once the ring
  // was found full, before the mark, with the link's lock held (it must not call the
  // link). |read_waits| runs on a reader's thread when Read finds the lock taken,
  // just before it waits for it.
  struct TestHooks {
    std::function<void()> detach_decided;
    std::function<void()> read_waits;
  };
  void SetTestHooks(TestHooks hooks) { hooks_ = std::move(hooks); }

 private:
  void PostLocked(int events);

  const std::shared_ptr<ComponentSender> sender_;
  std::mutex mutex_;
  // Ring, guarded by mutex_. Left uninitialised: a link is made for every reliable
  // component of a session, and zeroing the whole ring faults in every page while the
  // session is being set up; only bytes written are ever read.
  const size_t capacity_;
  const std::unique_ptr<char[]> buffer_;
  size_t head_ = 0;
  size_t size_ = 0;
  bool opened_ = false;
  bool closed_ = false;
  bool close_posted_ = false;
  bool read_notified_ = false;
  bool write_blocked_ = false;
  bool detached_ = false;
  bool reattach_requested_ = false;
  talk_base::StreamInterface* stream_ = nullptr;
  talk_base::Thread* stream_thread_ = nullptr;
  std::function<void()> reattach_;

  TestHooks hooks_;  // set before use, then only read

  // Separate from mutex_: the callback may take the listener's own locks.
  std::mutex callback_mutex_;
  std::function<void()> writable_callback_;
  bool writable_ = false;  // guarded by callback_mutex_
};

}  // namespace qvjingle
