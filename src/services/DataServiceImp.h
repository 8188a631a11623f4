// The data service of one connection, bound to the connection's stream hub: sends
// on the data-send channel (0x40) through a ThreadlessDataSender and reads the
// data-receive channel (0x20) through a ThreadlessDataReceiver.
//
// Tickets: one counter for send and receive tickets, starting at 1 and wrapping
// within 1..kMaxTicket; a drawn number skips numbers that are open as a send or a
// receive ticket, so two tickets never share a number.
//
// Failure: a data-receive channel failure tells the error observers and emits
// SignalServiceError; a close of the data-send channel emits SignalServiceError
// only. The service stays bound until its owner removes it.
//
// Unbinding: the streams may still signal while the owner unbinds (a peer's close
// arrives as its session ends). Bind(null) closes both streams, stops the receiver
// and the sender from taking events and waits, up to the handler wait limit, for a
// channel event in flight (a packet being handed over, a close being reported).
// Past the limit, or when called from inside such an event, it logs and leaves the
// receiver and sender to the service (IsBusy); DeleteWhenIdle then deletes the
// service once the event has been handled. Sent events still queued are dropped,
// never reported; one being reported on the service thread is waited for (up to
// the same limit, logged past it), so the sender goes while the service thread
// runs.
//
// Closing a ticket (CloseSendTicket, CloseReceiveTicket) returns only once no call
// of that ticket's handler runs on another thread or can follow, so its owner may
// delete the handler then: a received packet being handed over, a Send of the
// ticket (with its error report) and a sent event being reported are waited for, up
// to the handler wait limit (logged past it). Called from inside such a call (a
// handler closing its own ticket), it does not wait for that call.
//
// Threading: every DataService call may come from any thread. Received data (event
// 2), receive errors and error-observer events arrive on the thread that signals
// the data-receive stream; sent events (4) on the service thread (SetThread) after
// Send returned, in the order of the sends; send errors (8) on the sending thread
// inside Send. Handlers are called with no lock held. SignalServiceError is emitted
// on the failing channel's thread, one emission at a time. Bind with a hub comes
// from the owner while the streams' event sources are quiet; Bind(null) and
// DeleteWhenIdle from the owner, on any thread, while no Send runs. The destructor runs only when the service is not busy (else
// DeleteWhenIdle). Destruction first takes the service out of every data exchange
// it joined.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/CriticalSection.h"
#include "base/Sigslot.h"
#include "services/DataService.h"

class QVStream;
class QVStreamHub;
class ThreadlessDataReceiver;
class ThreadlessDataSender;

class DataServiceImp : public DataService, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // How long unbinding, or closing a ticket, waits for a handler call in flight.
  static constexpr int kDefaultHandlerWaitMs = 10000;

  DataServiceImp();
  ~DataServiceImp() override;
  DataServiceImp(const DataServiceImp&) = delete;
  DataServiceImp& operator=(const DataServiceImp&) = delete;

  unsigned OpenSendTicket(QVDataHandler* observer) override;
  unsigned OpenSendTicket(unsigned remoteTicket, QVDataHandler* observer,
                          unsigned exchangeId) override;
  bool SetRemoteTicket(unsigned ticket, unsigned remoteTicket) override;
  void CloseSendTicket(unsigned ticket) override;
  int Send(unsigned ticket, const unsigned char* data, unsigned length) override;
  unsigned OpenReceiveTicket(unsigned requestedTicket, QVDataHandler* handler) override;
  void CloseReceiveTicket(unsigned ticket) override;
  bool AddErrorObserver(QVDataHandler* observer) override;
  bool ErrorReported() const override { return m_ErrorReported.load(); }
  void RemoveErrorObserver(QVDataHandler* observer) override;
  bool CanSend() override;
  bool CanReceive() override;
  void SetThread(talk_base::Thread* thread) override;
  bool SendDirect(unsigned destinationTicket, const unsigned char* data, unsigned length,
                  unsigned exchangeId) override;

  // Binds to |hub|'s data channels (true) or, with null, closes them and unbinds
  // (true; see the file comment). False when a channel is missing, the service is
  // bound already or still busy with its last binding.
  bool Bind(QVStreamHub* hub);
  // True while unbinding left a channel event in flight.
  bool IsBusy() const { return m_Busy.load(); }
  // Deletes the service now, or on the signalling thread as soon as the channel
  // event in flight has been handled.
  void DeleteWhenIdle();
  void SetHandlerWaitLimitMs(int ms) { m_HandlerWaitMs = ms; }
  QVStreamHub* GetHub() const { return m_Hub; }
  // Hands a received payload (result 1) or a receive error to the ticket's handler;
  // dropped without a ticket or handler. |data| is valid during the call only.
  void DeliverToTicket(unsigned ticket, unsigned char* data, unsigned length, int result);
  // Tells every error observer (0, 8, null, 0, 0).
  void NotifyErrorObservers();
  // The receiver's read bound once a packet began; applies to the next Bind too.
  void SetReadTimeout(int seconds, int microseconds);

  void OnChannelFail(void* source);

  // Emitted with the service on a channel failure, on the failing channel's thread.
  sigslot::signal1<void*> SignalServiceError;

 private:
  struct Ticket {
    unsigned remoteTicket = 0;
    QVDataHandler* handler = nullptr;
    unsigned exchangeId = 0;
  };
  enum class Side { kSend, kReceive };
  // A call that may reach a ticket's handler: a delivery or a Send.
  struct TicketCall {
    Side side;
    unsigned ticket;
    std::thread::id thread;
    bool operator==(const TicketCall& other) const {
      return side == other.side && ticket == other.ticket && thread == other.thread;
    }
  };

  // Counts a call in; taken while the ticket's lock is held, so that a close after
  // the lookup sees it.
  void EnterTicketCall(Side side, unsigned ticket);
  void LeaveTicketCall(Side side, unsigned ticket);
  // Waits (bounded by |waitMs|) until no call of the ticket runs on another
  // thread; false past the wait.
  bool WaitTicketCalls(Side side, unsigned ticket, int waitMs);

  // A free number from the counter, 0 when every number is open. Send-ticket lock
  // held; takes the receive-ticket lock inside (order: send, then receive).
  unsigned DrawTicketLocked();

  talk_base::CriticalSection m_ReceiveLock;
  std::map<unsigned, Ticket> m_ReceiveTickets;
  // Also guards m_NextTicket.
  talk_base::CriticalSection m_SendLock;
  std::map<unsigned, Ticket> m_SendTickets;
  unsigned m_NextTicket = 1;

  QVStreamHub* m_Hub = nullptr;
  QVStream* m_SendStream = nullptr;
  QVStream* m_ReceiveStream = nullptr;
  std::unique_ptr<ThreadlessDataSender> m_Sender;
  std::unique_ptr<ThreadlessDataReceiver> m_Receiver;
  std::atomic<bool> m_Running{false};
  std::atomic<bool> m_Busy{false};
  std::atomic<int> m_HandlerWaitMs{kDefaultHandlerWaitMs};
  // Serialises SignalServiceError: the two channels report on their own threads.
  std::mutex m_EmitMutex;

  std::mutex m_ObserverMutex;
  std::vector<QVDataHandler*> m_ErrorObservers;
  std::atomic<bool> m_ErrorReported{false};

  std::atomic<talk_base::Thread*> m_Thread{nullptr};

  // Taken inside the ticket locks, never the other way round.
  std::mutex m_CallsMutex;
  std::condition_variable m_CallsIdle;
  std::vector<TicketCall> m_Calls;  // guarded by m_CallsMutex
  std::atomic<int> m_ReadTimeoutSeconds{10};
  std::atomic<int> m_ReadTimeoutMicroseconds{0};
};
