// Writes data packets on the caller's thread and reports each written packet later
// on the completion thread (the data service's thread), in the order of the writes.
//
// Send: builds the packet (DataPacket), writes it whole under the write lock, so
// packets of all tickets of the connection never interleave, and on success queues
// a completion and posts one message (id 0) to the completion thread, where the
// handler hears event 4. A failed write is reported at once on the sending thread
// (event 8) and answers 0. Sends that carry a handler are refused (-1, nothing
// written) while no completion thread is set, so a completion is never posted to
// no thread and never reported on the sending thread (a handler that sends its
// next piece on event 4 would recurse). Handler-less sends need no thread and queue
// nothing.
//
// Completion queue: one record per handler-carrying send that was written; its
// length is bounded by the sends not yet reported (each posts one message that
// takes one record off). Deleting the sender drops its records unreported. A
// ticket's owner that closes it cancels its records, then waits (WaitReports) for
// a report of the ticket already taken off the queue, so its handler may go.
//
// Close events: the stream's signal holds a slot that runs the sender through a
// gate shared with it (HandlerGate), so Shutdown can stop it while the stream still
// signals and wait for a close being reported.
//
// Threading: Send, CancelNotifications and SetThread are safe from any thread.
// OnMessage runs on the completion thread; the close report on the stream's
// signalling thread. Start and AttachStream come from the owner (the service) while
// the stream's event source is quiet; Stop, Shutdown and RunWhenIdle from any
// thread. The sender is deleted once no close report is in flight (Shutdown
// answered true, or from RunWhenIdle), on the completion thread or after it stopped
// (a message being dispatched is not purged by the handler's destruction).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/CriticalSection.h"
#include "base/MessageHandler.h"
#include "base/Sigslot.h"
#include "services/DataSender.h"
#include "services/HandlerGate.h"

namespace talk_base {
class StreamInterface;
}

class ThreadlessDataSender : public DataSender,
                             public talk_base::MessageHandler,
                             public sigslot::has_slots<sigslot::single_threaded> {
 public:
  static constexpr uint32_t kMsgCompletion = 0;
  static constexpr int kDefaultStopWaitMs = 10000;

  ThreadlessDataSender();
  ~ThreadlessDataSender() override;

  bool SetService(DataService* service) override;
  void SetThread(talk_base::Thread* thread) override;
  void Start() override;
  // Shutdown with the default wait.
  void Stop() override;
  bool AttachStream(QVStream* stream) override;
  // Stops reporting closes and waits up to |waitMs| for a report in flight. True
  // when none runs any more; false when one still runs (always false from inside).
  bool Shutdown(int waitMs);
  // Runs |fn| now when no close report is in flight, else on the stream's thread
  // right after it (|fn| may delete the sender).
  void RunWhenIdle(std::function<void()> fn);
  int Send(unsigned ticket, unsigned destinationTicket, const unsigned char* data,
           unsigned length, QVDataHandler* handler, unsigned exchangeId) override;
  int CancelNotifications(unsigned ticket) override;
  // Waits up to |waitMs| until no report of |ticket| runs on another thread. True
  // when none does; false past the wait. A report on the calling thread (the
  // handler closing its own ticket) is not waited for.
  bool WaitReports(unsigned ticket, int waitMs);

  void OnMessage(talk_base::Message* msg) override;

 private:
  struct Completion {
    unsigned ticket;
    unsigned destinationTicket;
    QVDataHandler* handler;
    bool notify;
    unsigned exchangeId;
  };

  void OnStreamEvent(talk_base::StreamInterface* stream, int events, int error);

  DataService* m_Service = nullptr;
  std::atomic<bool> m_Started{false};
  QVStream* m_Stream = nullptr;
  const std::shared_ptr<HandlerGate> m_Gate;
  // Serialises whole packets on the stream.
  talk_base::CriticalSection m_WriteLock;
  // Guards m_Thread, m_Completions and m_Reporting.
  std::mutex m_QueueMutex;
  std::condition_variable m_ReportDone;
  talk_base::Thread* m_Thread = nullptr;
  std::deque<Completion> m_Completions;
  // The reports taken off the queue and not yet returned: (ticket, thread).
  std::vector<std::pair<unsigned, std::thread::id>> m_Reporting;
};
