/*
 * Runs numbered tickets over the two data streams of one hub. Bind makes a receiver and a sender
 * and connects their failure signals; Send passes a copied send-ticket record to the sender, while
 * DeliverToTicket finds the handler of a receive ticket. Both work outside the ticket locks, so
 * running calls are listed in m_Calls, and closing a ticket erases it first and then waits for its
 * listed calls. Where both ticket locks are held, the send lock is taken first. Teardown is
 * Bind(nullptr), then DeleteWhenIdle.
 */
#include "services/DataServiceImp.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/Logging.h"
#include "base/TimeUtils.h"
#include "domain/ChannelType.h"
#include "domain/QVStream.h"
#include "domain/QVStreamHub.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVDataHandler.h"
#include "services/ThreadlessDataReceiver.h"
#include "services/ThreadlessDataSender.h"

DataServiceImp::DataServiceImp() = default;

DataServiceImp::~DataServiceImp() {
  // Exchanges keep plain pointers to their joints: leave them before going away.
  if (QVDataExchangeManager* manager = GetDataExchangeManager()) manager->ForgetService(this);
  Bind(nullptr);
}

// The caller holds m_SendLock and keeps it until the number is registered, or another draw could
// return the same one. The receive lock is added here, so the number is free in both maps.
unsigned DataServiceImp::DrawTicketLocked() {
  talk_base::CritScope receiveScope(&m_ReceiveLock);
  // 65535 tries visit each number once: after 65535 the cursor goes back to 1, skipping 0, which
  // means no ticket. Going on from the last draw delays the reuse of a number just closed.
  for (unsigned attempt = 0; attempt < kMaxTicket; ++attempt) {
    unsigned candidate = m_NextTicket;
    m_NextTicket = candidate >= kMaxTicket ? 1 : candidate + 1;
    if (m_SendTickets.count(candidate) == 0 && m_ReceiveTickets.count(candidate) == 0) {
      return candidate;
    }
  }
  LOG(LS_ERROR) << "Data Manager - every ticket number is in use";
  return 0;
}

unsigned DataServiceImp::OpenSendTicket(QVDataHandler* observer) {
  return OpenSendTicket(0, observer, 0);
}

unsigned DataServiceImp::OpenSendTicket(unsigned remoteTicket, QVDataHandler* observer,
                                        unsigned exchangeId) {
  if (remoteTicket > kMaxTicket || exchangeId > kMaxTicket) {
    LOG(LS_ERROR) << "Data Manager - remote ticket " << remoteTicket << " or exchange "
                  << exchangeId << " out of range";
    return 0;
  }
  talk_base::CritScope scope(&m_SendLock);
  unsigned ticket = DrawTicketLocked();
  if (ticket == 0) return 0;
  m_SendTickets[ticket] = Ticket{remoteTicket, observer, exchangeId};
  return ticket;
}

bool DataServiceImp::SetRemoteTicket(unsigned ticket, unsigned remoteTicket) {
  if (remoteTicket > kMaxTicket) return false;
  talk_base::CritScope scope(&m_SendLock);
  auto it = m_SendTickets.find(ticket);
  if (it == m_SendTickets.end()) return false;
  it->second.remoteTicket = remoteTicket;
  return true;
}

void DataServiceImp::CloseSendTicket(unsigned ticket) {
  {
    talk_base::CritScope scope(&m_SendLock);
    m_SendTickets.erase(ticket);
  }
  const int wait = m_HandlerWaitMs.load();
  const int64_t deadline = talk_base::TimeMillisAfter(wait);
  // A Send that found the ticket first may still report an error or queue a
  // completion: it ends before the queued completions are cancelled.
  bool idle = WaitTicketCalls(Side::kSend, ticket, wait);
  if (m_Sender) {
    m_Sender->CancelNotifications(ticket);
    // Both waits share one deadline: with a limit of 1000 ms and 300 spent on the calls, the
    // reports get 700. WaitReports stands left of the && so that it runs even when the first wait
    // failed.
    const int left = static_cast<int>(std::max<int64_t>(0, deadline - talk_base::TimeMillis()));
    idle = m_Sender->WaitReports(ticket, left) && idle;
  }
  if (!idle) {
    LOG(LS_WARNING) << "Data Manager - send ticket " << ticket << " closed while its handler "
                    << "still runs after " << wait << " ms";
  }
}

int DataServiceImp::Send(unsigned ticket, const unsigned char* data, unsigned length) {
  if (!m_Running || !m_Sender) return -1;
  Ticket record;
  {
    talk_base::CritScope scope(&m_SendLock);
    auto it = m_SendTickets.find(ticket);
    if (it == m_SendTickets.end()) return -1;
    record = it->second;
    // Listed before the lock is released, so a CloseSendTicket that erases the ticket afterwards
    // finds this call and waits for it. Without a handler nothing is listed, as there is no object
    // the closer could be about to delete.
    if (record.handler != nullptr) EnterTicketCall(Side::kSend, ticket);
  }
  // Ticket 7 with remote ticket 0 sends to 7; with remote ticket 12 it sends to 12.
  unsigned destination = record.remoteTicket != 0 ? record.remoteTicket : ticket;
  const int result =
      m_Sender->Send(ticket, destination, data, length, record.handler, record.exchangeId);
  if (record.handler != nullptr) LeaveTicketCall(Side::kSend, ticket);
  return result;
}

unsigned DataServiceImp::OpenReceiveTicket(unsigned requestedTicket, QVDataHandler* handler) {
  // The send-ticket lock covers the whole choice, so a concurrent draw cannot hand
  // out the number being registered here.
  talk_base::CritScope scope(&m_SendLock);
  unsigned ticket = 0;
  if (requestedTicket != 0) {
    talk_base::CritScope receiveScope(&m_ReceiveLock);
    // Only the receive tickets are checked, so a requested number may equal an open send ticket. A
    // number in use or above 65535 is not refused but replaced by a drawn one.
    if (requestedTicket <= kMaxTicket && m_ReceiveTickets.count(requestedTicket) == 0) {
      ticket = requestedTicket;
    } else {
      LOG(LS_INFO) << "Data Manager - ticket has been used";
    }
  }
  if (ticket == 0) ticket = DrawTicketLocked();
  if (ticket == 0) return 0;
  talk_base::CritScope receiveScope(&m_ReceiveLock);
  m_ReceiveTickets[ticket] = Ticket{0, handler, 0};
  return ticket;
}

void DataServiceImp::CloseReceiveTicket(unsigned ticket) {
  {
    talk_base::CritScope scope(&m_ReceiveLock);
    m_ReceiveTickets.erase(ticket);
  }
  const int wait = m_HandlerWaitMs.load();
  if (!WaitTicketCalls(Side::kReceive, ticket, wait)) {
    LOG(LS_WARNING) << "Data Manager - receive ticket " << ticket << " closed while its "
                    << "handler still runs after " << wait << " ms";
  }
}

void DataServiceImp::EnterTicketCall(Side side, unsigned ticket) {
  std::lock_guard<std::mutex> lock(m_CallsMutex);
  m_Calls.push_back(TicketCall{side, ticket, std::this_thread::get_id()});
}

void DataServiceImp::LeaveTicketCall(Side side, unsigned ticket) {
  {
    std::lock_guard<std::mutex> lock(m_CallsMutex);
    auto it = std::find(m_Calls.begin(), m_Calls.end(),
                        TicketCall{side, ticket, std::this_thread::get_id()});
    if (it != m_Calls.end()) m_Calls.erase(it);
  }
  m_CallsIdle.notify_all();
}

bool DataServiceImp::WaitTicketCalls(Side side, unsigned ticket, int waitMs) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(m_CallsMutex);
  // Calls on the waiting thread itself do not count, so a handler can close its own ticket without
  // waiting for itself to return. A wait of 0 or less just tests the present state; false means
  // that another thread's call outlasted the limit.
  return m_CallsIdle.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)), [&] {
    return std::none_of(m_Calls.begin(), m_Calls.end(), [&](const TicketCall& call) {
      return call.side == side && call.ticket == ticket && call.thread != self;
    });
  });
}

bool DataServiceImp::AddErrorObserver(QVDataHandler* observer) {
  std::lock_guard<std::mutex> lock(m_ObserverMutex);
  // Refusing a duplicate keeps each observer listed once, so it hears a failure once and one
  // removal is enough.
  if (std::find(m_ErrorObservers.begin(), m_ErrorObservers.end(), observer) !=
      m_ErrorObservers.end()) {
    return false;
  }
  m_ErrorObservers.push_back(observer);
  return true;
}

void DataServiceImp::RemoveErrorObserver(QVDataHandler* observer) {
  std::lock_guard<std::mutex> lock(m_ObserverMutex);
  auto it = std::find(m_ErrorObservers.begin(), m_ErrorObservers.end(), observer);
  if (it != m_ErrorObservers.end()) m_ErrorObservers.erase(it);
}

bool DataServiceImp::CanSend() { return m_SendStream != nullptr; }

bool DataServiceImp::CanReceive() { return m_ReceiveStream != nullptr; }

void DataServiceImp::SetThread(talk_base::Thread* thread) {
  m_Thread = thread;
  if (m_Sender) m_Sender->SetThread(thread);
}

bool DataServiceImp::SendDirect(unsigned destinationTicket, const unsigned char* data,
                                unsigned length, unsigned /*exchangeId*/) {
  if (!m_Sender) return false;
  if (destinationTicket > kMaxTicket) return false;
  // The relay's copy goes to the far end's own ticket: exchange id 0 on the wire.
  return m_Sender->Send(0, destinationTicket, data, length, nullptr, 0) ==
         static_cast<int>(length);
}

bool DataServiceImp::Bind(QVStreamHub* hub) {
  if (hub == nullptr) {
    // Closing first ends a transfer in progress, so an event being handled ends soon.
    if (m_SendStream != nullptr) m_SendStream->Close();
    if (m_ReceiveStream != nullptr) m_ReceiveStream->Close();
    m_Running = false;
    // Both gates shut before either is waited for: no new event starts meanwhile.
    if (m_Receiver) m_Receiver->Shutdown(0);
    if (m_Sender) m_Sender->Shutdown(0);
    const int wait = m_HandlerWaitMs.load();
    // The receiver may use up the whole limit and the sender as much again, so unbinding can take
    // about twice m_HandlerWaitMs. The sender's Shutdown stands left of the && so that it is
    // waited for even when the receiver is not idle.
    bool idle = !m_Receiver || m_Receiver->Shutdown(wait);
    idle = (!m_Sender || m_Sender->Shutdown(wait)) && idle;
    if (idle) {
      if (m_Sender) {
        m_Sender.reset();
        LOG(LS_INFO) << "Data Sender stopped!";
      }
      if (m_Receiver) {
        m_Receiver.reset();
        LOG(LS_INFO) << "Data Receiver stopped!";
      }
    } else {
      // Both objects are kept even when only one is busy. The flag makes a later bind fail and
      // DeleteWhenIdle put off the deletion.
      m_Busy = true;
      LOG(LS_WARNING) << "Data service still handles a channel event; its receiver and "
                         "sender go with the service";
    }
    m_SendStream = nullptr;
    m_ReceiveStream = nullptr;
    m_Hub = nullptr;
    return true;
  }
  if (m_Hub != nullptr) return false;
  if (m_Busy.load()) {
    // Its old receiver and sender still handle an event: they cannot be replaced.
    LOG(LS_ERROR) << "Data service still busy with its last binding; not bound again";
    return false;
  }
  // Both streams are found before any member changes, so a missing one leaves the service unbound.
  QVStream* sendStream = hub->GetStream(CT_DATA_SEND);
  if (sendStream == nullptr) return false;
  QVStream* receiveStream = hub->GetStream(CT_DATA_RECEIVE);
  if (receiveStream == nullptr) return false;
  m_SendStream = sendStream;
  m_ReceiveStream = receiveStream;

  m_Receiver = std::make_unique<ThreadlessDataReceiver>();
  m_Receiver->SetService(this);
  m_Receiver->SetReadTimeout(m_ReadTimeoutSeconds, m_ReadTimeoutMicroseconds);
  m_Receiver->AttachStream(receiveStream);
  m_Receiver->SignalClosed.connect(sigc::mem_fun(*this, &DataServiceImp::OnChannelFail));
  m_Receiver->Start();

  m_Sender = std::make_unique<ThreadlessDataSender>();
  m_Sender->SetService(this);
  m_Sender->SetThread(m_Thread);
  m_Sender->AttachStream(sendStream);
  m_Sender->SignalClosed.connect(sigc::mem_fun(*this, &DataServiceImp::OnChannelFail));
  m_Sender->Start();

  m_Hub = hub;
  // Set last, so Send answers -1 until the sender has been started.
  m_Running = true;
  return true;
}

void DataServiceImp::DeliverToTicket(unsigned ticket, unsigned char* data, unsigned length,
                                     int result) {
  QVDataHandler* handler = nullptr;
  {
    talk_base::CritScope scope(&m_ReceiveLock);
    auto it = m_ReceiveTickets.find(ticket);
    if (it != m_ReceiveTickets.end()) handler = it->second.handler;
    // Entered under the lock that guards the lookup: CloseReceiveTicket either erased the ticket
    // first, and no handler is found, or it sees this call and waits for it.
    if (handler != nullptr) EnterTicketCall(Side::kReceive, ticket);
  }
  if (handler == nullptr) return;
  // Only result 1 carries bytes; any other value reaches the handler as an error event with null
  // data and that value as its last argument.
  if (result == 1) {
    handler->OnDataEvent(ticket, QVDataHandler::kEventDataReceived, data, length, 1);
  } else {
    handler->OnDataEvent(ticket, QVDataHandler::kEventError, nullptr, 0, result);
  }
  LeaveTicketCall(Side::kReceive, ticket);
}

void DataServiceImp::NotifyErrorObservers() {
  // Set before the list is copied: an observer added too late for the copy then finds
  // ErrorReported true.
  m_ErrorReported.store(true);
  std::vector<QVDataHandler*> observers;
  {
    std::lock_guard<std::mutex> lock(m_ObserverMutex);
    observers = m_ErrorObservers;
  }
  // Runs on the copy without the mutex, so an observer can add or remove observers during its
  // event without a deadlock.
  for (QVDataHandler* observer : observers) {
    observer->OnDataEvent(0, QVDataHandler::kEventError, nullptr, 0, 0);
  }
}

void DataServiceImp::SetReadTimeout(int seconds, int microseconds) {
  m_ReadTimeoutSeconds = seconds;
  m_ReadTimeoutMicroseconds = microseconds;
  if (m_Receiver) m_Receiver->SetReadTimeout(seconds, microseconds);
}

void DataServiceImp::DeleteWhenIdle() {
  if (!m_Busy.load()) {
    delete this;
    return;
  }
  ThreadlessDataReceiver* receiver = m_Receiver.get();
  ThreadlessDataSender* sender = m_Sender.get();
  // Each runs its part once its own event has been handled.
  std::function<void()> afterReceiver = [this, sender] {
    if (sender != nullptr) {
      sender->RunWhenIdle([this] { delete this; });
    } else {
      delete this;
    }
  };
  if (receiver != nullptr) {
    receiver->RunWhenIdle(std::move(afterReceiver));
  } else {
    afterReceiver();
  }
}

void DataServiceImp::OnChannelFail(void* /*source*/) {
  LOG(LS_ERROR) << "Data service error and exiting!!!";
  // Receiver and sender both report here, possibly from different threads; the mutex lets one
  // emission end before the next begins.
  std::lock_guard<std::mutex> lock(m_EmitMutex);
  SignalServiceError(this);
}
