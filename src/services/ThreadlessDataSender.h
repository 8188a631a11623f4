// Writes data packets on the caller's thread and reports each written packet later
// on the completion thread (the data service's thread), in the order of the writes.
//
// Send: builds the packet (DataPacket) and hands it over to the stream whole under
// the write lock, so packets of all tickets of the connection never interleave and
// go out in the order of their hand-overs; the wait for the write comes after the
// lock (a stream written by another thread, the LAN message transporter's, may need
// that thread to send on this sender meanwhile). A packet with a handler takes its
// place in the completion queue at its hand-over; once its write has ended the
// record is marked and one message posted to the completion thread, where the
// handler hears event 4 for a written packet. A failed write is reported at once
// on the sending thread (event 8), its record marked to be dropped unreported;
// Send answers 0. Sends that carry a handler are refused (-1, nothing written)
// while no completion thread is set, so a completion is never posted to no thread
// and never reported on the sending thread (a handler that sends its next piece on
// event 4 would recurse). Handler-less sends need no thread and queue nothing.
//
// Completion queue: one record per handler-carrying send; a posted message reports
// the written records at the front of the queue, in order, drops the failed and
// cancelled ones there, and stops at one whose write is still waited for: its own
// message follows when that write ends, however it ends, and reports what was
// written behind it. The queue and the reports live apart from the sender, shared
// with the messages posted for them, which go to a handler that is never
// destroyed: the sender may be deleted while a message of it is queued or being
// dispatched. Shutdown ends the reports: queued records are dropped, never
// reported, and a report running on another thread is waited for. A ticket's
// owner that closes it cancels its records, then waits (WaitReports) for a report
// of the ticket already taken off the queue, so its handler may go.
//
// Close events: the stream's signal holds a slot that runs the sender through a
// gate shared with it (HandlerGate), so Shutdown can stop it while the stream still
// signals and wait for a close being reported.
//
// Threading: Send, CancelNotifications and SetThread are safe from any thread.
// Reports run on the completion thread; the close report on the stream's
// signalling thread. Start and AttachStream come from the owner (the service) while
// the stream's event source is quiet; Stop, Shutdown and RunWhenIdle from any
// thread. The sender is deleted once no close report is in flight (Shutdown
// answered true, or from RunWhenIdle), from any thread, while no Send runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/CriticalSection.h"
#include "base/Sigslot.h"
#include "services/DataSender.h"
#include "services/HandlerGate.h"

namespace talk_base {
class MessageHandler;
class StreamInterface;
}

class ThreadlessDataSender : public DataSender,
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
  // Stops reporting closes and completions (the queued ones are dropped) and waits
  // up to |waitMs| for a close report and, on another thread, a completion report
  // in flight. True when no close report runs any more; false when one still runs
  // (always false from inside). A completion report still running past the wait is
  // logged: the sender may go then, the report keeps what it uses.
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

 private:
  // The completion queue, its thread and the reports in flight; shared with the
  // messages posted for them.
  struct Reports;
  // The handler of those messages.
  class ReportRelay;
  static talk_base::MessageHandler* ReportHandler();

  void OnStreamEvent(talk_base::StreamInterface* stream, int events, int error);

  DataService* m_Service = nullptr;
  std::atomic<bool> m_Started{false};
  QVStream* m_Stream = nullptr;
  const std::shared_ptr<HandlerGate> m_Gate;
  // Held while a whole packet is handed over to the stream.
  talk_base::CriticalSection m_WriteLock;
  const std::shared_ptr<Reports> m_Reports;
};
