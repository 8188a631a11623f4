// The receiver of a command service: driven by the read events of the receive
// stream, it reads one message per event and runs it on the thread that fires the
// event: commands, jobs, job events and asynchronous returns go to the service's
// DispatchCommand, delivered messages to HandleInternalCommand. When the message
// asks for a return, the return is written: PT_ASYNC_RETURN on the send stream
// for a PT_COMMAND_ASYNC, handed over under the service's write lock and waited
// for after it (WholeMessageWrite.h), PT_COMMAND_RETURN on the receive stream
// itself for the other types.
//
// Hostile input: an idle channel may wait for its next message without limit, but
// once a message has begun its header and payload must arrive within
// kMessageReadSeconds. A message of a type the receiver does not take has its
// payload read and dropped, so the next header is read in step. Anything a peer
// sends that a handler or the receiver cannot take (a value of the wrong kind) is
// logged and the message dropped; nothing is thrown out of the event thread.
//
// Ownership: owned by its service. The receive stream's signal holds a slot that
// runs the receiver through a gate shared with it (HandlerGate); Stop closes the
// gate, so an event that arrives later does nothing even when the receiver is gone.
//
// Threading: Attach, Start, Stop and destruction on the service's thread; the
// event handler on the stream's signalling thread, one message at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/Sigslot.h"
#include "core/QVObj.h"
#include "services/CommandReceiver.h"
#include "services/HandlerGate.h"
#include "wire/QVPacketHeader.h"

namespace talk_base {
class StreamInterface;
}

class ThreadlessCommandReceiver : public CommandReceiver, public sigslot::has_slots<> {
 public:
  // Once a message has begun, the rest of it must arrive within this bound.
  static constexpr int kMessageReadSeconds = 10;
  static constexpr int kDefaultStopWaitMs = 10000;

  ThreadlessCommandReceiver();
  ~ThreadlessCommandReceiver() override;

  void SetService(CommandServiceImp* service) override { m_pService = service; }
  void Start() override;
  // Shutdown with the default wait.
  void Stop() override;
  int Run() override;
  bool Attach(QVStream* receive, QVStream* send,
              talk_base::CriticalSection* writeLock) override;
  bool SetThread(talk_base::Thread* thread) override;

  // Stops taking events and waits up to |waitMs| for a message in progress to end.
  // True when none runs any more; false when one still runs (always false when
  // called from inside it).
  bool Shutdown(int waitMs);
  // Runs |fn| now when no message is in progress, else on the event thread right
  // after the running message has ended (the receiver may be deleted by |fn|).
  void RunWhenIdle(std::function<void()> fn);

  // The handler of the receive stream's events.
  void OnReceiveCommandChannelEvent(talk_base::StreamInterface* stream, int events, int error);

 private:
  enum class HeaderResult { kOk, kNothing, kCut, kFailed };

  // Reads a header: the first byte within |firstByteSeconds| (negative: no
  // limit), the rest within kMessageReadSeconds.
  HeaderResult ReadHeader(QVPacketHeader* header, int firstByteSeconds, int* error);
  // Reads the payload and runs the message. Never throws.
  void ProcessMessage(const QVPacketHeader& header);
  void ProcessMessageUnsafe(const QVPacketHeader& header);
  void DropPayload(size_t length);
  void WriteReturn(uint16_t type, const std::string& name, const Map& returns);

  CommandServiceImp* m_pService = nullptr;
  std::atomic<bool> m_bRunning{false};
  QVStream* m_pReceiveStream = nullptr;
  talk_base::Thread* m_pThread = nullptr;
  QVStream* m_pSendStream = nullptr;
  talk_base::CriticalSection* m_pWriteLock = nullptr;
  const std::shared_ptr<HandlerGate> m_Gate;
};
