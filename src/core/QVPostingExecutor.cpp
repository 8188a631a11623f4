/*
 * Shares each queued operation between the posted task and, when asked, a waiting caller. The task
 * owns it through PendingOperation, which signals the Completion whether the operation ran or was
 * destroyed unrun. The caller sleeps on that Completion.
 */
#include "core/QVPostingExecutor.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/Logging.h"
#include "core/QVOperation.h"

namespace {

struct Completion {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;

  void Signal() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    done_cv.notify_all();
  }
};

// Owns the operation while it is queued. Runs it at most once; when the last copy
// of the task goes without running it, the operation is deleted unrun. Either way
// the waiter, if any, is released.
class PendingOperation {
 public:
  PendingOperation(QVOperation* operation, std::shared_ptr<Completion> completion)
      : operation_(operation), completion_(std::move(completion)) {}
  ~PendingOperation() {
    if (operation_) {
      LOG(LS_WARNING) << "Operation " << operation_->GetName() << " dropped before it ran";
      delete operation_;
      if (completion_) completion_->Signal();
    }
  }
  PendingOperation(const PendingOperation&) = delete;
  PendingOperation& operator=(const PendingOperation&) = delete;

  void Run() {
    if (!operation_) return;
    operation_->ExecOperation();
    delete operation_;
    operation_ = nullptr;
    // Signalled after the delete, so the waiter resumes only once the operation is gone; the null
    // pointer stops the destructor from deleting it again.
    if (completion_) completion_->Signal();
  }

 private:
  QVOperation* operation_;
  std::shared_ptr<Completion> completion_;
};

}  // namespace

void QVPostingExecutor::ExecOperation(QVOperation* operation, bool wait) {
  if (!operation) return;
  if (wait && IsExecutorThread()) {
    operation->ExecOperation();
    delete operation;
    return;
  }
  // Copied now because the executor's thread may delete the operation before the log lines below
  // use its name.
  std::string name = operation->GetName();
  std::shared_ptr<Completion> completion;
  if (wait) completion = std::make_shared<Completion>();
  auto pending = std::make_shared<PendingOperation>(operation, completion);
  bool posted = PostTask([pending] { pending->Run(); });
  // Leaves the task as the only holder. If PostTask discarded it, the destructor runs here and
  // signals; a reference kept here would make the wait below endless.
  pending.reset();
  if (!posted) LOG(LS_WARNING) << "Operation " << name << ": the executor takes no more tasks";
  if (!completion) return;

  std::unique_lock<std::mutex> lock(completion->mutex);
  bool logged = false;
  // The predicate is tested before sleeping, so an earlier signal is not missed. Each 10 s timeout
  // gives false and loops again, logging only the first time.
  while (!completion->done_cv.wait_for(lock, std::chrono::seconds(kSlowWaitSeconds),
                                       [&] { return completion->done; })) {
    if (!logged) {
      LOG(LS_WARNING) << "Operation " << name << " still waiting for its executor after "
                      << kSlowWaitSeconds << " s";
      logged = true;
    }
  }
}
