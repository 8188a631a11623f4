#include "services/ThreadlessDataSender.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/Logging.h"
#include "base/Thread.h"
#include "domain/QVStream.h"
#include "services/DataPacket.h"
#include "services/QVDataHandler.h"

ThreadlessDataSender::ThreadlessDataSender() : m_Gate(std::make_shared<HandlerGate>()) {}

ThreadlessDataSender::~ThreadlessDataSender() { Shutdown(0); }

bool ThreadlessDataSender::SetService(DataService* service) {
  m_Service = service;
  return true;
}

void ThreadlessDataSender::SetThread(talk_base::Thread* thread) {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  m_Thread = thread;
}

void ThreadlessDataSender::Start() { m_Started = true; }

void ThreadlessDataSender::Stop() { Shutdown(kDefaultStopWaitMs); }

bool ThreadlessDataSender::Shutdown(int waitMs) {
  m_Started = false;
  return m_Gate->Close(waitMs);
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
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (m_Thread == nullptr) {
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

  size_t written = 0;
  int error = 0;
  talk_base::StreamResult result;
  talk_base::Thread* postTo = nullptr;
  {
    talk_base::CritScope writeScope(&m_WriteLock);
    result = m_Stream->WriteAll(packet.data(), packet.size(), &written, &error);
    if (result == talk_base::SR_SUCCESS && handler != nullptr) {
      std::lock_guard<std::mutex> lock(m_QueueMutex);
      if (m_Thread != nullptr) {
        m_Completions.push_back({ticket, destinationTicket, handler, true, exchangeId});
        postTo = m_Thread;
      } else {
        LOG(LS_WARNING) << "Data sender - service thread removed; send not reported";
      }
    }
  }
  if (result == talk_base::SR_SUCCESS) {
    if (postTo != nullptr) postTo->Post(this, kMsgCompletion);
    return static_cast<int>(length);
  }
  LOG(LS_ERROR) << "  Send Data error";
  if (handler != nullptr) {
    handler->OnDataEvent(ticket, QVDataHandler::kEventError, nullptr,
                         static_cast<unsigned>(written), static_cast<int>(result));
  }
  return 0;
}

int ThreadlessDataSender::CancelNotifications(unsigned ticket) {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  int cleared = 0;
  for (Completion& record : m_Completions) {
    if (record.ticket == ticket && record.notify) {
      record.notify = false;
      ++cleared;
    }
  }
  return cleared;
}

bool ThreadlessDataSender::WaitReports(unsigned ticket, int waitMs) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(m_QueueMutex);
  return m_ReportDone.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)), [&] {
    return std::none_of(m_Reporting.begin(), m_Reporting.end(), [&](const auto& report) {
      return report.first == ticket && report.second != self;
    });
  });
}

void ThreadlessDataSender::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgCompletion) return;
  QVDataHandler* handler = nullptr;
  unsigned ticket = 0;
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (m_Completions.empty()) {
      LOG(LS_INFO) << "Data sender - data queue size <= 0";
      return;
    }
    // A cancelled record is dropped and the next one is reported in its place; the
    // message of the last one then finds the queue empty.
    while (!m_Completions.empty()) {
      Completion record = m_Completions.front();
      m_Completions.pop_front();
      if (record.notify) {
        handler = record.handler;
        ticket = record.ticket;
        // Counted while the lock that cancels is held, so a cancel either keeps
        // this report from running or sees it in flight.
        m_Reporting.emplace_back(ticket, self);
        break;
      }
    }
  }
  if (handler == nullptr) return;
  handler->OnDataEvent(ticket, QVDataHandler::kEventSent, nullptr, 0, 1);
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    auto it = std::find(m_Reporting.begin(), m_Reporting.end(), std::make_pair(ticket, self));
    if (it != m_Reporting.end()) m_Reporting.erase(it);
  }
  m_ReportDone.notify_all();
}
