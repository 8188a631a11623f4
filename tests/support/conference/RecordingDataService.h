// A data service of one send ticket for tests of what sends on it: Send records
// every packet offered and answers as scripted (all of it, part of it, a refusal,
// or a write error that reports event 8 inside Send and answers 0, as the real
// service does). With a thread set (SetThread), each packet taken is reported sent
// (event 4) on that thread, as the real service does; without one the test reports
// the events itself.
//
// Threading: every call from any thread; the handler is called with no lock held.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "base/MessageHandler.h"
#include "base/Thread.h"
#include "base/TypedMessageData.h"
#include "services/DataService.h"
#include "services/QVDataHandler.h"

namespace qvtest {

class RecordingDataService : public DataService {
 public:
  static constexpr int kAll = -100;
  static constexpr int kWriteError = -200;

  struct Packet {
    std::vector<uint8_t> offered;
    int answer;
  };

  unsigned OpenSendTicket(QVDataHandler* observer) override { return OpenSendTicket(0, observer, 0); }
  unsigned OpenSendTicket(unsigned remoteTicket, QVDataHandler* observer,
                          unsigned exchangeId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = observer;
    remote_ = remoteTicket;
    exchange_ = exchangeId;
    return kTicket;
  }
  bool SetRemoteTicket(unsigned, unsigned) override { return false; }
  void CloseSendTicket(unsigned ticket) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.push_back(ticket);
    if (ticket == kTicket) handler_ = nullptr;
  }
  int Send(unsigned ticket, const unsigned char* data, unsigned length) override {
    QVDataHandler* handler = nullptr;
    int answer = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ticket != kTicket) return -1;
      int take = kAll;
      if (!takes_.empty()) {
        take = takes_.front();
        takes_.pop_front();
      }
      answer = take == kAll ? static_cast<int>(length)
               : take == kWriteError ? 0
               : take >= 0 ? std::min(take, static_cast<int>(length))
                           : take;
      packets_.push_back(Packet{std::vector<uint8_t>(data, data + length), answer});
      if (take == kWriteError) handler = handler_;
      if (answer > 0 && thread_ != nullptr) thread_->Post(&reporter_, ticket);
    }
    if (handler != nullptr) handler->OnDataEvent(ticket, QVDataHandler::kEventError, nullptr, 0, 0);
    return answer;
  }
  unsigned OpenReceiveTicket(unsigned, QVDataHandler*) override { return 0; }
  void CloseReceiveTicket(unsigned) override {}
  bool AddErrorObserver(QVDataHandler*) override { return false; }
  void RemoveErrorObserver(QVDataHandler*) override {}
  bool CanSend() override { return true; }
  bool CanReceive() override { return false; }
  void SetThread(talk_base::Thread* thread) override {
    std::lock_guard<std::mutex> lock(mutex_);
    thread_ = thread;
  }
  bool SendDirect(unsigned, const unsigned char*, unsigned, unsigned) override { return false; }

  // Forgets everything but the thread.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = nullptr;
    remote_ = exchange_ = 0;
    takes_.clear();
    packets_.clear();
    closed_.clear();
    thread_ = nullptr;
  }
  // Answers of the next sends, in order: a count of bytes taken, kAll, kWriteError
  // or a refusal (a negative answer).
  void Script(std::vector<int> takes) {
    std::lock_guard<std::mutex> lock(mutex_);
    takes_.assign(takes.begin(), takes.end());
  }
  std::vector<Packet> Packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<unsigned> Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  unsigned Remote() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote_;
  }
  unsigned Exchange() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchange_;
  }

  static constexpr unsigned kTicket = 77;

 private:
  // Reports a sent packet on the service thread, unless the ticket was closed.
  class Reporter : public talk_base::MessageHandler {
   public:
    explicit Reporter(RecordingDataService* owner) : owner_(owner) {}
    void OnMessage(talk_base::Message* msg) override {
      QVDataHandler* handler = nullptr;
      {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        handler = owner_->handler_;
      }
      if (handler != nullptr) {
        handler->OnDataEvent(msg->message_id, QVDataHandler::kEventSent, nullptr, 0, 1);
      }
    }

   private:
    RecordingDataService* owner_;
  };

  mutable std::mutex mutex_;
  talk_base::Thread* thread_ = nullptr;
  Reporter reporter_{this};
  QVDataHandler* handler_ = nullptr;
  unsigned remote_ = 0;
  unsigned exchange_ = 0;
  std::deque<int> takes_;
  std::vector<Packet> packets_;
  std::vector<unsigned> closed_;
};

}  // namespace qvtest
