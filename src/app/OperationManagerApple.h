// The facade's bridge to an operation manager (by default the process-wide one):
// facade executors register under a name, and the facade issues operations whose
// body and return run selectors.
//
// Registrations: each name has one relay of the bridge's own, registered with the
// manager once per facade executor of that name (so the manager's "exactly one
// executor" rule sees the facade's count); the relay hands an operation to the
// name's first facade executor. Relays live as long as the bridge, so an operation
// handed to a relay just as its executor was withdrawn is dropped safely.
//
// Threading: every call is safe from any thread. UnregisterExecutor returns once no
// call into that executor runs on another thread (bounded by kFacadeDetachWaitMs).
// A bridge other than the process-wide one is destroyed only while nothing asks its
// manager for an operation.
#pragma once

#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/FacadeSelectors.h"
#include "app/OPRequestReceiverApple.h"

class QVOperationManager;

class OperationManagerApple {
 public:
  static OperationManagerApple* defaultOperationManager();

  explicit OperationManagerApple(QVOperationManager* manager);
  ~OperationManagerApple();
  OperationManagerApple(const OperationManagerApple&) = delete;
  OperationManagerApple& operator=(const OperationManagerApple&) = delete;

  // Registers |selector| as an executor named |executorName|; answers the handle.
  void* RegisterExecutor(const QString& executorName, OPRequestReceiverApple::Selector selector);
  // Withdraws that registration and deletes the handle; unknown ones change nothing.
  void UnregisterExecutor(const QString& executorName, void* handle);
  // Runs the operation |operationName| on the executor |executorName| with
  // |arguments| (a QVariantMap, or invalid for none): its body calls |execSelector|,
  // its return |returnSelector| (may be empty). Without |execSelector| no owner is
  // given. True only when exactly one executor of that name took it; otherwise
  // nothing runs and the owner made for it is deleted.
  bool ExecOperation(const QString& executorName, const QString& operationName,
                     const QVariant& arguments, TwoObjectSelector execSelector,
                     TwoObjectSelector returnSelector, bool wait);

  QVOperationManager* m_pOperationManager() const { return m_Manager; }

 private:
  class NameRelay;

  QVOperationManager* const m_Manager;
  std::mutex m_Lock;
  std::map<std::string, std::unique_ptr<NameRelay>> m_Relays;  // guarded by m_Lock
};
