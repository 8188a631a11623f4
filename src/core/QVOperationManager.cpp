/*
 * Looks up an executor by name and passes it a newly built operation. The lock covers only the
 * registry, so executors run, and callers wait, without it. Exactly one match is required; with
 * two registrations of a name neither is called.
 */
#include "core/QVOperationManager.h"

#include <vector>

#include "base/Logging.h"
#include "core/QVOperation.h"
#include "core/QVOperationExecutor.h"

bool QVOperationManager::RegisterExecutor(const std::string& name, QVOperationExecutor* executor) {
  talk_base::CritScope cs(&lock_);
  executors_.emplace(name, executor);
  return true;
}

void QVOperationManager::UnregisterExecutor(const std::string& name,
                                            QVOperationExecutor* executor) {
  talk_base::CritScope cs(&lock_);
  auto [it, end] = executors_.equal_range(name);
  for (; it != end; ++it) {
    if (it->second == executor) {
      executors_.erase(it);
      // The erase invalidates the iterator, so the loop must stop here; a second registration of
      // the same pair stays.
      return;
    }
  }
}

bool QVOperationManager::ExecOperation(const std::string& executor_name, QVOperationDefs* owner,
                                       const std::string& operation_name, const Map& args,
                                       bool wait) {
  std::vector<QVOperationExecutor*> targets;
  {
    talk_base::CritScope cs(&lock_);
    auto [it, end] = executors_.equal_range(executor_name);
    for (; it != end; ++it) targets.push_back(it->second);
  }
  if (targets.size() != 1) {
    LOG(LS_WARNING) << "ExecOperation " << operation_name << ": " << targets.size()
                    << " executors named " << executor_name;
    return false;
  }
  // The operation holds its own copy of the arguments, so without a wait the caller may change its
  // map at once.
  targets.front()->ExecOperation(new QVOperation(owner, operation_name, args), wait);
  return true;
}

QVOperationManager* DefaultOperationManager() {
  static QVOperationManager* const manager = new QVOperationManager();
  return manager;
}
