#include "services/QVDataExchangeManager.h"

#include <vector>

#include "base/Event.h"
#include "base/Logging.h"
#include "base/MessageArgs.h"
#include "base/ScopedMessageData.h"
#include "base/Thread.h"
#include "services/QVDataExchange.h"
#include "services/QVDataExchangeOne2One.h"

namespace {
std::atomic<QVDataExchangeManager*> g_Instance{nullptr};
}  // namespace

QVDataExchangeManager* GetDataExchangeManager() { return g_Instance.load(); }

// Shared by the waiting caller and the worker, so whichever finishes last frees it.
struct QVDataExchangeManager::Operation {
  std::mutex mutex;
  bool started = false;
  bool abandoned = false;
  bool done = false;
  unsigned result = 0;
  talk_base::Event finished{true, false};
};

struct QVDataExchangeManager::Request {
  Request(unsigned kindOrId, DataService* service, const std::string& jointName,
          QVExchangeObserver* observer)
      : kindOrId(kindOrId), service(service), jointName(jointName), observer(observer) {}

  unsigned kindOrId = 0;
  DataService* service = nullptr;
  std::string jointName;
  QVExchangeObserver* observer = nullptr;
  std::shared_ptr<Operation> operation;
};

using DeliverArgs = talk_base::MessageArg4<DataService*, unsigned, unsigned,
                                           std::vector<unsigned char>>;

QVDataExchangeManager::QVDataExchangeManager() { g_Instance = this; }

QVDataExchangeManager::~QVDataExchangeManager() {
  QVDataExchangeManager* self = this;
  g_Instance.compare_exchange_strong(self, nullptr);
  for (auto& entry : m_Exchanges) delete entry.second;
  m_Exchanges.clear();
}

void QVDataExchangeManager::SetThread(talk_base::Thread* thread) { m_Thread = thread; }

bool QVDataExchangeManager::Start() { return true; }

void QVDataExchangeManager::Stop() {}

unsigned QVDataExchangeManager::CreateExchange(unsigned kind, DataService* service,
                                               const std::string& jointName,
                                               QVExchangeObserver* observer) {
  auto request = std::make_unique<Request>(kind, service, jointName, observer);
  return RunOperation(kMsgCreate, std::move(request));
}

bool QVDataExchangeManager::JoinExchange(unsigned id, DataService* service,
                                         const std::string& jointName,
                                         QVExchangeObserver* observer) {
  auto request = std::make_unique<Request>(id, service, jointName, observer);
  return RunOperation(kMsgJoin, std::move(request)) != 0;
}

void QVDataExchangeManager::LeaveExchange(unsigned id, DataService* service,
                                          const std::string& jointName,
                                          QVExchangeObserver* observer) {
  auto request = std::make_unique<Request>(id, service, jointName, observer);
  RunOperation(kMsgLeave, std::move(request));
}

unsigned QVDataExchangeManager::RunOperation(uint32_t id, std::unique_ptr<Request> request) {
  talk_base::Thread* thread = m_Thread;
  if (thread == nullptr) {
    LOG(LS_ERROR) << "Data exchange manager - no worker thread; operation " << id
                  << " refused";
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
      LOG(LS_ERROR) << "Data exchange manager - operation " << id << " timed out after "
                    << timeout << " ms; abandoned";
      return 0;
    }
  }
  // The worker has begun it: give it one more bound to finish.
  if (operation->finished.Wait(timeout)) return operation->result;
  LOG(LS_ERROR) << "Data exchange manager - operation " << id << " did not finish";
  return 0;
}

void QVDataExchangeManager::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kMsgDeliver) {
    m_PendingDeliveries.fetch_sub(1);
    auto* args = static_cast<DeliverArgs*>(msg->pdata);
    if (args == nullptr) return;
    auto it = m_Exchanges.find(args->arg2);
    if (it == m_Exchanges.end()) {
      LOG(LS_INFO) << "Unable to find the Msg exchange, id:" << args->arg2;
      return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_DepartedMutex);
    it->second->Deliver(args->arg1, args->arg3, args->arg4.data(),
                        static_cast<unsigned>(args->arg4.size()));
    return;
  }
  if (msg->message_id == kMsgForgetService) {
    auto* args = static_cast<talk_base::MessageArg1<DataService*>*>(msg->pdata);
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
    LOG(LS_WARNING) << "Data exchange manager - abandoned operation " << msg->message_id
                    << " dropped";
  } else {
    result = Execute(msg->message_id, request);
  }
  std::lock_guard<std::mutex> lock(operation->mutex);
  operation->result = result;
  operation->done = true;
  operation->finished.Set();
}

unsigned QVDataExchangeManager::Execute(uint32_t id, Request* request) {
  switch (id) {
    case kMsgCreate:
      return ExecuteCreate(request);
    case kMsgJoin: {
      auto it = m_Exchanges.find(request->kindOrId);
      if (it == m_Exchanges.end()) return 0;
      return JoinAndObserve(it->second, request) ? 1 : 0;
    }
    case kMsgLeave:
      ExecuteLeave(request, false);
      return 0;
    default:
      return 0;
  }
}

unsigned QVDataExchangeManager::ExecuteCreate(Request* request) {
  if (request->kindOrId != kKindOne2One) return 0;
  auto exchange = std::make_unique<QVDataExchangeOne2One>();
  exchange->Init(m_Thread);
  // Ids wrap within 16 bits: skip ids still in use.
  for (unsigned tries = 0; m_Exchanges.count(exchange->GetID()) != 0; ++tries) {
    if (tries >= QVDataExchange::kMaxExchangeId) {
      LOG(LS_ERROR) << "Data exchange manager - every exchange id is in use";
      return 0;
    }
    exchange->Init(m_Thread);
  }
  exchange->SetDepartureCheck([this](DataService* service) { return IsDeparted(service); });
  if (!JoinAndObserve(exchange.get(), request)) return 0;
  unsigned id = exchange->GetID();
  m_Exchanges[id] = exchange.release();
  return id;
}

bool QVDataExchangeManager::JoinAndObserve(QVDataExchange* exchange, Request* request) {
  if (IsDeparted(request->service)) return false;
  if (!exchange->Join(request->service, request->jointName)) return false;
  // Added after the join's own events: the joining party hears only later changes.
  if (request->observer != nullptr) exchange->AddObserver(request->observer);
  return true;
}

void QVDataExchangeManager::ExecuteLeave(Request* request, bool abandoned) {
  auto it = m_Exchanges.find(request->kindOrId);
  if (it == m_Exchanges.end()) return;
  QVDataExchange* exchange = it->second;
  if (abandoned && request->observer != nullptr) exchange->RemoveObserver(request->observer);
  if (exchange->Leave(request->service, request->jointName) && request->observer != nullptr) {
    exchange->RemoveObserver(request->observer);
  }
  if (exchange->GetJointCount() == 0) {
    m_Exchanges.erase(it);
    delete exchange;
  }
}

void QVDataExchangeManager::ExecuteForget(DataService* service) {
  for (auto it = m_Exchanges.begin(); it != m_Exchanges.end();) {
    QVDataExchange* exchange = it->second;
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

bool QVDataExchangeManager::IsDeparted(DataService* service) {
  std::lock_guard<std::recursive_mutex> lock(m_DepartedMutex);
  return m_Departed.count(service) != 0;
}

void QVDataExchangeManager::ForgetService(DataService* service) {
  if (service == nullptr) return;
  talk_base::Thread* thread = m_Thread;
  if (thread != nullptr && thread->IsOwnThread()) {
    ExecuteForget(service);
    return;
  }
  {
    // Waits for a relay write to this service in progress, then bars later ones.
    std::lock_guard<std::recursive_mutex> lock(m_DepartedMutex);
    m_Departed.insert(service);
  }
  if (thread == nullptr) return;
  thread->Post(this, kMsgForgetService,
               new talk_base::MessageArg1<DataService*>(service));
}

bool QVDataExchangeManager::Deliver(DataService* from, unsigned exchangeId,
                                    unsigned destinationTicket, const unsigned char* data,
                                    unsigned length) {
  talk_base::Thread* thread = m_Thread;
  if (thread == nullptr) return false;
  if (m_PendingDeliveries.fetch_add(1) >= kMaxPendingDeliveries) {
    m_PendingDeliveries.fetch_sub(1);
    if (!m_DropLogged.exchange(true)) {
      LOG(LS_WARNING) << "Data exchange manager - relay queue full; packets dropped";
    }
    return false;
  }
  m_DropLogged = false;
  std::vector<unsigned char> copy;
  if (data != nullptr && length > 0) copy.assign(data, data + length);
  thread->Post(this, kMsgDeliver,
               new DeliverArgs(from, exchangeId, destinationTicket, std::move(copy)));
  return true;
}
