// Records the OS thread an object is bound to and checks calls against it.
// The system reassigns the library's current Thread on some OS threads, so
// Thread::IsCurrent() is no proof of where code runs; this checks the OS thread id.
#pragma once

#include <atomic>
#include <thread>

#include "base/Check.h"

namespace talk_base {

class ThreadChecker {
 public:
  // Attached to the constructing thread unless |attach| is false, in which case the
  // first IsCurrent() call attaches it.
  explicit ThreadChecker(bool attach = true) {
    if (attach) Attach();
  }

  bool IsCurrent() const {
    std::thread::id none;
    std::thread::id self = std::this_thread::get_id();
    // The first caller of a detached checker claims it.
    if (owner_.compare_exchange_strong(none, self)) return true;
    return none == self;
  }
  void Attach() { owner_.store(std::this_thread::get_id()); }
  void Detach() { owner_.store(std::thread::id()); }

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace talk_base

#define QV_DCHECK_RUN_ON(checker) QV_DCHECK_MSG((checker)->IsCurrent(), "called on the wrong thread")
