// Hands named operations to the executor registered under a name, so that work
// that must run on a particular thread (above all the main thread) runs there.
// The manager owns no executor.
//
// Threading: every call is safe from any thread. The executors of a name are
// copied under the lock and called after it is released, so an executor may call
// the manager again.
#pragma once

#include <map>
#include <string>

#include "base/CriticalSection.h"
#include "core/QVObj.h"

class QVOperationDefs;
class QVOperationExecutor;

// The executor the user interface registers for its main thread.
inline constexpr char kGUIThreadExecutorName[] = "GUIThreadExecutor";

class QVOperationManager {
 public:
  QVOperationManager() = default;
  QVOperationManager(const QVOperationManager&) = delete;
  QVOperationManager& operator=(const QVOperationManager&) = delete;

  // Appends (name, executor); the same pair registered twice counts twice. Always
  // true. The executor must outlive its registration.
  bool RegisterExecutor(const std::string& name, QVOperationExecutor* executor);
  // Removes the first registration of exactly that pair, if any.
  void UnregisterExecutor(const std::string& name, QVOperationExecutor* executor);
  // When exactly one executor is registered under |executor_name|, hands it a new
  // operation (|owner|, |operation_name|, a deep copy of |args|) with |wait| and
  // returns true once the executor has taken it (with |wait|, once it has run).
  // With none or several, nothing runs and the result is false. |owner| must stay
  // alive until the operation has returned.
  bool ExecOperation(const std::string& executor_name, QVOperationDefs* owner,
                     const std::string& operation_name, const Map& args, bool wait);

 private:
  talk_base::CriticalSection lock_;
  std::multimap<std::string, QVOperationExecutor*> executors_;  // guarded by lock_
};

// The process-wide manager, created on the first call and never destroyed.
QVOperationManager* DefaultOperationManager();
