// The worker-thread machinery that the message- and the data-exchange manager
// share: the exchange table, create / join / leave posted to the worker and
// waited for within a bound, a bounded queue of deliveries, and the departure of
// services that are being deleted. |Exchange| is QVMessageExchange or
// QVDataExchange, |Service| the kind of service its joints are.
//
// Calls:
// - CreateExchange, JoinExchange and LeaveExchange post their operation and wait
//   until the worker has run it, at most the operation time-out (10 s by default).
//   On time-out they answer 0 / false; a create or join that has not begun by then
//   is dropped when the worker reaches it, a leave still runs then (with the
//   caller's observer taken off first, so it hears nothing after the time-out). The
//   waiter and the worker share the operation's result and event, so a late worker
//   never writes into a returned caller's frame. Called on the worker thread they
//   run at once.
// - Deliveries (the concrete managers' Deliver) are posted; at most
//   kMaxPendingDeliveries wait, a newer one is dropped: a relay that falls behind
//   loses messages, it does not grow without bound.
// - ForgetService: called by a service that is being deleted. From then on no
//   exchange writes to it; it leaves every exchange when the worker gets there.
// Without a worker thread, every operation is refused (0 / false, nothing posted).
//
// Ownership: owns its exchanges.
//
// Threading: the public calls may come from any thread (create, join and leave not
// from a thread that the worker waits for). The exchange table is touched only on
// the worker thread. SetThread comes before the first operation; the manager is
// deleted after its worker thread has stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/Event.h"
#include "base/Logging.h"
#include "base/MessageArgs.h"
#include "base/MessageHandler.h"
#include "base/ScopedMessageData.h"
#include "base/Thread.h"

class QVExchangeObserver;

template <class Service, class Exchange>
class QVExchangeManagerBase : public talk_base::MessageHandler {
 public:
  enum MessageId : uint32_t {
    kMsgDeliver = 1,
    kMsgCreate = 2,
    kMsgJoin = 3,
    kMsgLeave = 4,
    kMsgForgetService = 5,
  };
  static constexpr int kDefaultOperationTimeoutMs = 10000;
  static constexpr int kMaxPendingDeliveries = 256;
  // The only kind: two joints.
  static constexpr unsigned kKindOne2One = 0;

  // |logName| prefixes log lines ("Data exchange manager").
  explicit QVExchangeManagerBase(const char* logName) : m_LogName(logName) {}
  ~QVExchangeManagerBase() override {
    for (auto& entry : m_Exchanges) delete entry.second;
    m_Exchanges.clear();
  }

  void SetThread(talk_base::Thread* thread) { m_Thread = thread; }
  bool Start() { return true; }
  void Stop() {}

  // The new exchange's id with |service| joined as |jointName|; 0 on failure.
  unsigned CreateExchange(unsigned kind, Service* service, const std::string& jointName,
                          QVExchangeObserver* observer) {
    return RunOperation(kMsgCreate, std::make_unique<Request>(kind, service, jointName, observer));
  }
  bool JoinExchange(unsigned id, Service* service, const std::string& jointName,
                    QVExchangeObserver* observer) {
    return RunOperation(kMsgJoin, std::make_unique<Request>(id, service, jointName, observer)) !=
           0;
  }
  void LeaveExchange(unsigned id, Service* service, const std::string& jointName,
                     QVExchangeObserver* observer) {
    RunOperation(kMsgLeave, std::make_unique<Request>(id, service, jointName, observer));
  }

  void ForgetService(Service* service) {
    if (service == nullptr) return;
    talk_base::Thread* thread = m_Thread;
    if (thread != nullptr && thread->IsOwnThread()) {
      ExecuteForget(service);
      return;
    }
    {
      // Waits for a relay write in progress, then bars later ones.
      std::lock_guard<std::recursive_mutex> lock(m_DepartedMutex);
      m_Departed.insert(service);
    }
    if (thread == nullptr) return;
    thread->Post(this, kMsgForgetService, new talk_base::MessageArg1<Service*>(service));
  }

  // The bound of create, join and leave (tests shorten it).
  void SetOperationTimeout(int milliseconds) { m_OperationTimeoutMs = milliseconds; }
  // Whether an exchange of that id exists; worker thread only (tests ask through a
  // posted task).
  bool HasExchange(unsigned id) const { return m_Exchanges.count(id) != 0; }
  size_t ExchangeCount() const { return m_Exchanges.size(); }

  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id == kMsgDeliver) {
      m_PendingDeliveries.fetch_sub(1);
      if (msg->pdata == nullptr) return;
      std::lock_guard<std::recursive_mutex> lock(m_DepartedMutex);
      ExecuteDeliver(msg->pdata);
      return;
    }
    if (msg->message_id == kMsgForgetService) {
      auto* args = static_cast<talk_base::MessageArg1<Service*>*>(msg->pdata);
      if (args != nullptr) ExecuteForget(args->arg1);
      return;
    }
    if (msg->message_id != kMsgCreate && msg->message_id != kMsgJoin &&
        msg->message_id != kMsgLeave) {
      return;
    }
    auto* data = static_cast<talk_base::ScopedMessageData<Request>*>(msg->pdata);
    Request* request = data != nullptr ? data->data() : nullptr;
    if (request == nullptr || !request->operation) return;
    std::shared_ptr<Operation> operation = request->operation;
    bool abandoned;
    {
      std::lock_guard<std::mutex> lock(operation->mutex);
      abandoned = operation->abandoned;
      operation->started = true;
    }
    unsigned result = 0;
    if (msg->message_id == kMsgLeave) {
      // A leave whose caller gave up still runs: the exchange must not keep the
      // service, and the caller's observer must not hear of it any more.
      ExecuteLeave(request, abandoned);
    } else if (abandoned) {
      // The caller was told it failed: it must not be joined behind its back.
      LOG(LS_WARNING) << m_LogName << " - abandoned operation " << msg->message_id
                      << " dropped";
    } else {
      result = Execute(msg->message_id, request);
    }
    std::lock_guard<std::mutex> lock(operation->mutex);
    operation->result = result;
    operation->finished.Set();
  }

 protected:
  // A new exchange of |kind|, not yet initialised; null for an unknown kind.
  virtual std::unique_ptr<Exchange> MakeExchange(unsigned kind) = 0;
  // Runs one posted delivery on the worker thread; departures wait meanwhile.
  virtual void ExecuteDeliver(talk_base::MessageData* data) = 0;

  // Posts |data| (taken over) as a delivery; false, with |data| deleted, without a
  // worker or when the queue is full.
  bool PostDelivery(talk_base::MessageData* data) {
    talk_base::Thread* thread = m_Thread;
    if (thread == nullptr) {
      delete data;
      return false;
    }
    if (m_PendingDeliveries.fetch_add(1) >= kMaxPendingDeliveries) {
      m_PendingDeliveries.fetch_sub(1);
      delete data;
      if (!m_DropLogged.exchange(true)) {
        LOG(LS_WARNING) << m_LogName << " - relay queue full; messages dropped";
      }
      return false;
    }
    m_DropLogged = false;
    thread->Post(this, kMsgDeliver, data);
    return true;
  }
  // Worker thread only; null when no exchange has that id.
  Exchange* FindExchange(unsigned id) {
    auto it = m_Exchanges.find(id);
    return it == m_Exchanges.end() ? nullptr : it->second;
  }
  bool IsDeparted(Service* service) {
    std::lock_guard<std::recursive_mutex> lock(m_DepartedMutex);
    return m_Departed.count(service) != 0;
  }

 private:
  // Shared by the waiting caller and the worker, so whichever finishes last frees it.
  struct Operation {
    std::mutex mutex;
    bool started = false;
    bool abandoned = false;
    unsigned result = 0;
    talk_base::Event finished{true, false};
  };

  struct Request {
    Request(unsigned kindOrId, Service* service, const std::string& jointName,
            QVExchangeObserver* observer)
        : kindOrId(kindOrId), service(service), jointName(jointName), observer(observer) {}
    unsigned kindOrId = 0;
    Service* service = nullptr;
    std::string jointName;
    QVExchangeObserver* observer = nullptr;
    std::shared_ptr<Operation> operation;
  };

  // Posts |request| and waits for its result within the operation time-out.
  unsigned RunOperation(uint32_t id, std::unique_ptr<Request> request) {
    talk_base::Thread* thread = m_Thread;
    if (thread == nullptr) {
      LOG(LS_ERROR) << m_LogName << " - no worker thread; operation " << id << " refused";
      return 0;
    }
    if (thread->IsOwnThread()) return Execute(id, request.get());

    auto operation = std::make_shared<Operation>();
    request->operation = operation;
    thread->Post(this, id, new talk_base::ScopedMessageData<Request>(request.release()));
    const int timeout = m_OperationTimeoutMs;
    if (operation->finished.Wait(timeout)) return operation->result;
    {
      std::lock_guard<std::mutex> lock(operation->mutex);
      if (!operation->started) {
        operation->abandoned = true;
        LOG(LS_ERROR) << m_LogName << " - operation " << id << " timed out after " << timeout
                      << " ms; abandoned";
        return 0;
      }
    }
    // The worker has begun it: give it one more bound to finish.
    if (operation->finished.Wait(timeout)) return operation->result;
    LOG(LS_ERROR) << m_LogName << " - operation " << id << " did not finish";
    return 0;
  }

  // Runs one operation on the worker thread and answers its result.
  unsigned Execute(uint32_t id, Request* request) {
    switch (id) {
      case kMsgCreate:
        return ExecuteCreate(request);
      case kMsgJoin: {
        Exchange* exchange = FindExchange(request->kindOrId);
        if (exchange == nullptr) return 0;
        return JoinAndObserve(exchange, request) ? 1 : 0;
      }
      case kMsgLeave:
        ExecuteLeave(request, false);
        return 0;
      default:
        return 0;
    }
  }

  unsigned ExecuteCreate(Request* request) {
    std::unique_ptr<Exchange> exchange = MakeExchange(request->kindOrId);
    if (!exchange) return 0;
    exchange->Init(m_Thread);
    // Ids wrap: skip ids still in use.
    for (unsigned tries = 0; m_Exchanges.count(exchange->GetID()) != 0; ++tries) {
      if (tries >= Exchange::kMaxExchangeId || tries >= m_Exchanges.size()) {
        LOG(LS_ERROR) << m_LogName << " - every exchange id is in use";
        return 0;
      }
      exchange->Init(m_Thread);
    }
    exchange->SetDepartureCheck([this](Service* service) { return IsDeparted(service); });
    if (!JoinAndObserve(exchange.get(), request)) return 0;
    unsigned id = exchange->GetID();
    m_Exchanges[id] = exchange.release();
    return id;
  }

  bool JoinAndObserve(Exchange* exchange, Request* request) {
    if (IsDeparted(request->service)) return false;
    if (!exchange->Join(request->service, request->jointName)) return false;
    // Added after the join's own events: the joining party hears only later changes.
    if (request->observer != nullptr) exchange->AddObserver(request->observer);
    return true;
  }

  void ExecuteLeave(Request* request, bool abandoned) {
    auto it = m_Exchanges.find(request->kindOrId);
    if (it == m_Exchanges.end()) return;
    Exchange* exchange = it->second;
    if (abandoned && request->observer != nullptr) exchange->RemoveObserver(request->observer);
    if (exchange->Leave(request->service, request->jointName) && request->observer != nullptr) {
      exchange->RemoveObserver(request->observer);
    }
    if (exchange->GetJointCount() == 0) {
      m_Exchanges.erase(it);
      delete exchange;
    }
  }

  void ExecuteForget(Service* service) {
    for (auto it = m_Exchanges.begin(); it != m_Exchanges.end();) {
      Exchange* exchange = it->second;
      exchange->LeaveService(service);
      if (exchange->GetJointCount() == 0) {
        it = m_Exchanges.erase(it);
        delete exchange;
      } else {
        ++it;
      }
    }
    std::lock_guard<std::recursive_mutex> lock(m_DepartedMutex);
    auto found = m_Departed.find(service);
    if (found != m_Departed.end()) m_Departed.erase(found);
  }

  const char* const m_LogName;
  std::map<unsigned, Exchange*> m_Exchanges;
  std::atomic<talk_base::Thread*> m_Thread{nullptr};
  std::atomic<int> m_OperationTimeoutMs{kDefaultOperationTimeoutMs};
  std::atomic<int> m_PendingDeliveries{0};
  std::atomic<bool> m_DropLogged{false};
  // Services being deleted, and held while a relay writes, so a service cannot be
  // marked between the check and the write.
  std::recursive_mutex m_DepartedMutex;
  std::multiset<Service*> m_Departed;
};
