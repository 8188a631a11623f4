// Reads the data-receive channel on the thread that signals it: one packet per read
// event, handed to the service's receive tickets (exchange id 0) or to the data
// exchange manager (any other id).
//
// Bounds: a read event means a packet has begun, so the header's rest, the payload
// and any skipped frame body must arrive within the read bound (10 s by default,
// SetReadTimeout). A read event that brings no byte within the bound is ignored.
//
// Hostile input: a frame of another type is skipped whole (its length - 4 bytes
// after the 10 read), so the next packet is still read; a length field below 4, a
// short or failed read, a read error on the event or a close is a channel failure:
// the service's error observers hear (0, 8, null, 0, 0) and SignalClosed is emitted,
// once; later events are ignored, since the channel has lost its framing.
//
// Ownership: owned by its service. The stream's signal holds a slot that runs the
// receiver through a gate shared with it (HandlerGate): Shutdown closes the gate, so
// an event that comes later does nothing even when the receiver is gone, and waits
// for the event being handled (its close handlers included).
//
// Threading: OnReceiveDataChannelEvent runs on the stream's signalling thread, one
// event at a time. SetService, Start and AttachStream come from the owner while the
// stream's event source is quiet; Stop, Shutdown, RunWhenIdle and the destructor
// from any thread, also while the stream signals (the destructor only once no
// event is in flight: Shutdown answered true, or from RunWhenIdle).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/Sigslot.h"
#include "services/DataReceiver.h"
#include "services/HandlerGate.h"

namespace talk_base {
class StreamInterface;
}

class ThreadlessDataReceiver : public DataReceiver,
                               public sigslot::has_slots<sigslot::single_threaded> {
 public:
  static constexpr int kDefaultReadTimeoutSeconds = 10;
  static constexpr int kDefaultStopWaitMs = 10000;

  ThreadlessDataReceiver();
  ~ThreadlessDataReceiver() override;

  bool SetService(DataServiceImp* service) override;
  void Start() override;
  // Shutdown with the default wait.
  void Stop() override;
  bool AttachStream(QVStream* stream) override;
  // The bound of every read after a packet began (tests shorten it).
  void SetReadTimeout(int seconds, int microseconds);
  // Stops taking events and waits up to |waitMs| for the event in flight. True when
  // none runs any more; false when one still runs (always false from inside it).
  bool Shutdown(int waitMs);
  // Runs |fn| now when no event is in flight, else on the stream's thread right
  // after it has been handled (|fn| may delete the receiver).
  void RunWhenIdle(std::function<void()> fn);

  void OnReceiveDataChannelEvent(talk_base::StreamInterface* stream, int events, int error);

 private:
  // Reads exactly |length| bytes within the read bound.
  int ReadBounded(void* buffer, size_t length, size_t* read, int* error);
  void Fail();

  DataServiceImp* m_Service = nullptr;
  std::atomic<bool> m_Started{false};
  QVStream* m_Stream = nullptr;
  const std::shared_ptr<HandlerGate> m_Gate;
  std::atomic<int> m_TimeoutSeconds{kDefaultReadTimeoutSeconds};
  std::atomic<int> m_TimeoutMicroseconds{0};
  bool m_Failed = false;
};
