/*
 * Stands between the facade's executors and a core operation manager, with one relay object per
 * executor name. Registering puts the executor into its name's relay and registers that relay with
 * the manager once more; unregistering undoes both. An issued operation goes through the manager
 * to the relay, then to the first executor in its list. The bridge's lock covers the relay map and
 * each relay's lock its own list, and neither is held while an executor runs.
 */
#include "app/OperationManagerApple.h"

#include <QByteArray>
#include <QVariantMap>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/FacadeLimits.h"
#include "app/OPDefsApple.h"
#include "app/QVObjConversion.h"
#include "base/Logging.h"
#include "core/QVOperation.h"
#include "core/QVOperationManager.h"

namespace {

std::string OperationNameBytes(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

class OperationManagerApple::NameRelay : public QVOperationExecutor {
 public:
  void ExecOperation(QVOperation* operation, bool wait) override {
    // The shared copy keeps the executor alive if another thread withdraws it after the lock is
    // released. The call is made outside m_Lock, so a selector that registers under the same name
    // does not block on it.
    std::shared_ptr<OPRequestReceiverApple> first;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      if (!m_Executors.empty()) first = m_Executors.front();
    }
    if (first == nullptr) {
      LOG(LS_WARNING) << "Operation " << operation->GetName() << ": no executor any more; dropped";
      delete operation;
      return;
    }
    first->ExecOperation(operation, wait);
  }
  void Add(std::shared_ptr<OPRequestReceiverApple> executor) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Executors.push_back(std::move(executor));
  }
  std::shared_ptr<OPRequestReceiverApple> Take(void* handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // The handle is only compared, not dereferenced, so one whose executor is already gone does no
    // harm here.
    auto it = std::find_if(m_Executors.begin(), m_Executors.end(),
                           [handle](const auto& e) { return e.get() == handle; });
    if (it == m_Executors.end()) return nullptr;
    std::shared_ptr<OPRequestReceiverApple> taken = std::move(*it);
    m_Executors.erase(it);
    return taken;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Executors.size();
  }

 private:
  std::mutex m_Lock;
  std::vector<std::shared_ptr<OPRequestReceiverApple>> m_Executors;  // guarded by m_Lock
};

OperationManagerApple* OperationManagerApple::defaultOperationManager() {
  // Created on first use and never deleted, so it is still there while other statics are destroyed
  // at exit.
  static OperationManagerApple* const bridge = new OperationManagerApple(DefaultOperationManager());
  return bridge;
}

OperationManagerApple::OperationManagerApple(QVOperationManager* manager) : m_Manager(manager) {}

OperationManagerApple::~OperationManagerApple() {
  std::lock_guard<std::mutex> lock(m_Lock);
  for (auto& entry : m_Relays) {
    // The manager holds one registration per executor: a name with three executors is unregistered
    // three times, before the map destroys its relay.
    for (size_t n = entry.second->Count(); n > 0; --n) {
      m_Manager->UnregisterExecutor(entry.first, entry.second.get());
    }
  }
}

void* OperationManagerApple::RegisterExecutor(const QString& executorName,
                                              OPRequestReceiverApple::Selector selector) {
  auto executor = std::make_shared<OPRequestReceiverApple>(std::move(selector));
  void* handle = executor.get();
  const std::string key = OperationNameBytes(executorName);
  std::lock_guard<std::mutex> lock(m_Lock);
  std::unique_ptr<NameRelay>& relay = m_Relays[key];
  if (!relay) relay = std::make_unique<NameRelay>();
  // Added before the manager learns of it, so an operation arriving at once finds an executor in
  // the relay.
  relay->Add(std::move(executor));
  m_Manager->RegisterExecutor(key, relay.get());
  return handle;
}

void OperationManagerApple::UnregisterExecutor(const QString& executorName, void* handle) {
  if (handle == nullptr) return;
  const std::string key = OperationNameBytes(executorName);
  std::shared_ptr<OPRequestReceiverApple> executor;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Relays.find(key);
    if (it == m_Relays.end()) return;
    executor = it->second->Take(handle);
    if (executor == nullptr) return;
    m_Manager->UnregisterExecutor(key, it->second.get());
  }
  // Waits outside m_Lock, because the executor being waited for may itself call this bridge and
  // need that lock.
  if (!executor->Detach(kFacadeDetachWaitMs)) {
    LOG(LS_WARNING) << "UnregisterExecutor: executor " << key << " still runs after "
                    << kFacadeDetachWaitMs << " ms";
  }
}

bool OperationManagerApple::ExecOperation(const QString& executorName,
                                          const QString& operationName,
                                          const QVariant& arguments,
                                          TwoObjectSelector execSelector,
                                          TwoObjectSelector returnSelector, bool wait) {
  const Map args = QVObjMapFromNSDictionary(arguments.toMap());
  // Without an execSelector the returnSelector is dropped too, and deleting the null owner after a
  // refusal does nothing.
  OPDefsApple* defs = execSelector ? new OPDefsApple(std::move(execSelector),
                                                     std::move(returnSelector))
                                   : nullptr;
  if (m_Manager->ExecOperation(OperationNameBytes(executorName), defs,
                               OperationNameBytes(operationName), args, wait)) {
    return true;
  }
  // Refused: nothing will return to it.
  delete defs;
  return false;
}
