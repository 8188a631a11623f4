#include "services/ThreadlessDataSender.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/Logging.h"
#include "base/MessageHandler.h"
#include "base/Thread.h"
#include "base/TypedMessageData.h"
#include "domain/QVStream.h"
#include "services/DataPacket.h"
#include "services/QVDataHandler.h"

struct ThreadlessDataSender::Reports {
  struct Completion {
    uint64_t serial;
    unsigned ticket;
    unsigned destinationTicket;
    QVDataHandler* handler;
    // Cleared when the ticket's notifications are cancelled, or when the write
    // failed (reported on the sending thread): the record is then dropped unreported.
    bool notify;
    unsigned exchangeId;
    // Set once its write has ended, written or failed; a record waits in the queue
    // until then, and the records behind it wait for it.
    bool ended;
  };

  // Reports the ended records at the front of the queue, in order, dropping the
  // failed and cancelled ones (completion thread).
  void Deliver();
  // Drops the queue, reports nothing more, and waits up to |waitMs| for a report
  // running on another thread; false past the wait.
  bool Close(int waitMs);

  std::mutex mutex;
  std::condition_variable reportDone;
  bool closed = false;                              // guarded by mutex
  talk_base::Thread* thread = nullptr;              // guarded by mutex
  std::deque<Completion> completions;               // guarded by mutex
  uint64_t nextSerial = 0;                          // guarded by mutex
  // The reports taken off the queue and not yet returned: (ticket, thread).
  std::vector<std::pair<unsigned, std::thread::id>> reporting;  // guarded by mutex
};

// Where the completion messages go. Never destroyed: a message may be dispatched
// after its sender is gone (it then finds the reports closed).
class ThreadlessDataSender::ReportRelay : public talk_base::MessageHandler {
 public:
  using Data = talk_base::TypedMessageData<std::shared_ptr<Reports>>;

  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id != kMsgCompletion || msg->pdata == nullptr) return;
    static_cast<Data*>(msg->pdata)->data()->Deliver();
  }
};

talk_base::MessageHandler* ThreadlessDataSender::ReportHandler() {
  static auto* relay = new ReportRelay();
  return relay;
}

void ThreadlessDataSender::Reports::Deliver() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex);
  if (closed) return;
  if (completions.empty()) {
    LOG(LS_INFO) << "Data sender - data queue size <= 0";
    return;
  }
  while (!closed && !completions.empty() && completions.front().ended) {
    const Completion record = completions.front();
    completions.pop_front();
    // A cancelled or failed record is dropped unreported.
    if (!record.notify || record.handler == nullptr) continue;
    // Counted while the lock that cancels and closes is held, so either keeps this
    // report from running or sees it in flight.
    reporting.emplace_back(record.ticket, self);
    lock.unlock();
    record.handler->OnDataEvent(record.ticket, QVDataHandler::kEventSent, nullptr, 0, 1);
    lock.lock();
    auto it = std::find(reporting.begin(), reporting.end(), std::make_pair(record.ticket, self));
    if (it != reporting.end()) reporting.erase(it);
    reportDone.notify_all();
  }
}

bool ThreadlessDataSender::Reports::Close(int waitMs) {
  const std::thread::id self = std::this_thread::get_id();
  auto othersIdle = [&] {
    return std::none_of(reporting.begin(), reporting.end(),
                        [&](const auto& report) { return report.second != self; });
  };
  std::unique_lock<std::mutex> lock(mutex);
  closed = true;
  completions.clear();
  if (othersIdle()) return true;
  if (waitMs <= 0) return false;
  lock.unlock();
  LOG(LS_INFO) << "Data sender - stopping; waits for a sent event being reported";
  lock.lock();
  return reportDone.wait_for(lock, std::chrono::milliseconds(waitMs), othersIdle);
}

ThreadlessDataSender::ThreadlessDataSender()
    : m_Gate(std::make_shared<HandlerGate>()), m_Reports(std::make_shared<Reports>()) {}

ThreadlessDataSender::~ThreadlessDataSender() { Shutdown(0); }

bool ThreadlessDataSender::SetService(DataService* service) {
  m_Service = service;
  return true;
}

void ThreadlessDataSender::SetThread(talk_base::Thread* thread) {
  std::lock_guard<std::mutex> lock(m_Reports->mutex);
  m_Reports->thread = thread;
}

void ThreadlessDataSender::Start() { m_Started = true; }

void ThreadlessDataSender::Stop() { Shutdown(kDefaultStopWaitMs); }

bool ThreadlessDataSender::Shutdown(int waitMs) {
  m_Started = false;
  const auto start = std::chrono::steady_clock::now();
  const bool idle = m_Gate->Close(waitMs);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  const int left = static_cast<int>(std::max<int64_t>(0, waitMs - spent));
  if (!m_Reports->Close(left) && waitMs > 0) {
    LOG(LS_WARNING) << "Data sender - a sent event is still being reported after " << waitMs
                    << " ms; its handler may still run";
  }
  return idle;
}

void ThreadlessDataSender::RunWhenIdle(std::function<void()> fn) {
  m_Gate->RunWhenIdle(std::move(fn));
}

bool ThreadlessDataSender::AttachStream(QVStream* stream) {
  if (m_Stream != nullptr || stream == nullptr) return false;
  m_Stream = stream;
  stream->SignalEvent.connect(HandlerGate::Guard<talk_base::StreamInterface*, int, int>(
      m_Gate, [this](talk_base::StreamInterface* source, int events, int error) {
        OnStreamEvent(source, events, error);
      }));
  return true;
}

void ThreadlessDataSender::OnStreamEvent(talk_base::StreamInterface* /*stream*/, int events,
                                         int /*error*/) {
  if (m_Started && events == talk_base::SE_CLOSE) SignalClosed(this);
}

int ThreadlessDataSender::Send(unsigned ticket, unsigned destinationTicket,
                               const unsigned char* data, unsigned length,
                               QVDataHandler* handler, unsigned exchangeId) {
  if (length == 0) return 0;
  if (m_Stream == nullptr) return -1;
  if (length > DataPacket::kMaxPayload) {
    LOG(LS_ERROR) << "Data sender - payload of " << length << " bytes refused (limit "
                  << DataPacket::kMaxPayload << ")";
    return -1;
  }
  if (handler != nullptr) {
    std::lock_guard<std::mutex> lock(m_Reports->mutex);
    if (m_Reports->thread == nullptr) {
      LOG(LS_ERROR) << "Data sender - no service thread to report the send on; refused";
      return -1;
    }
  }
  std::vector<unsigned char> packet;
  if (!DataPacket::Compose(destinationTicket, exchangeId, data, length, &packet)) {
    LOG(LS_ERROR) << "Data sender - ticket " << destinationTicket << " or exchange "
                  << exchangeId << " out of range; refused";
    return -1;
  }

  std::unique_ptr<QVStream::PendingWrite> pending;
  bool queued = false;
  uint64_t serial = 0;
  {
    talk_base::CritScope writeScope(&m_WriteLock);
    pending = m_Stream->HandOverWriteAll(packet.data(), packet.size());
    if (handler != nullptr) {
      // In the queue in the order of the hand-overs, reported once written.
      std::lock_guard<std::mutex> lock(m_Reports->mutex);
      if (m_Reports->closed) {
        // Unbinding: nothing is reported any more.
      } else if (m_Reports->thread == nullptr) {
        LOG(LS_WARNING) << "Data sender - service thread removed; send not reported";
      } else {
        serial = m_Reports->nextSerial++;
        m_Reports->completions.push_back(
            {serial, ticket, destinationTicket, handler, true, exchangeId, false});
        queued = true;
      }
    }
  }
  size_t written = 0;
  int error = 0;
  const talk_base::StreamResult result = pending->Wait(&written, &error);
  if (queued) {
    talk_base::Thread* postTo = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_Reports->mutex);
      auto it = std::find_if(m_Reports->completions.begin(), m_Reports->completions.end(),
                             [serial](const Reports::Completion& c) { return c.serial == serial; });
      if (it != m_Reports->completions.end()) {
        // A failed record stays, marked, and posts like a written one: the records
        // written behind it, whose messages may have found it still waited for,
        // are reported by this message.
        it->ended = true;
        if (result != talk_base::SR_SUCCESS) it->notify = false;
        postTo = m_Reports->thread;
      }
    }
    if (postTo != nullptr) {
      postTo->Post(ReportHandler(), kMsgCompletion, new ReportRelay::Data(m_Reports));
    }
  }
  if (result == talk_base::SR_SUCCESS) return static_cast<int>(length);
  LOG(LS_ERROR) << "  Send Data error";
  if (handler != nullptr) {
    handler->OnDataEvent(ticket, QVDataHandler::kEventError, nullptr,
                         static_cast<unsigned>(written), static_cast<int>(result));
  }
  return 0;
}

int ThreadlessDataSender::CancelNotifications(unsigned ticket) {
  std::lock_guard<std::mutex> lock(m_Reports->mutex);
  int cleared = 0;
  for (Reports::Completion& record : m_Reports->completions) {
    if (record.ticket == ticket && record.notify) {
      record.notify = false;
      ++cleared;
    }
  }
  return cleared;
}

bool ThreadlessDataSender::WaitReports(unsigned ticket, int waitMs) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(m_Reports->mutex);
  return m_Reports->reportDone.wait_for(
      lock, std::chrono::milliseconds(std::max(0, waitMs)), [&] {
        return std::none_of(m_Reports->reporting.begin(), m_Reports->reporting.end(),
                            [&](const auto& report) {
                              return report.first == ticket && report.second != self;
                            });
      });
}
