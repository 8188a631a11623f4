// Runs test code on another talk_base::Thread (a controller's thread, the exchange
// managers' worker) and waits, bounded, for it: for checks that must be made there
// and as a barrier (what was posted to the thread before has run).
//
// Threading: Run from any thread but the target; a task that is still queued when
// Run gives up runs later or is dropped with the object.
#pragma once

#include <functional>

#include "base/MessageHandler.h"
#include "support/kit/KitTime.h"

namespace talk_base {
class Thread;
}

namespace qvtest {

class ThreadTasks : public talk_base::MessageHandler {
 public:
  ThreadTasks() = default;
  ThreadTasks(const ThreadTasks&) = delete;
  ThreadTasks& operator=(const ThreadTasks&) = delete;

  // Posts |task| to |thread| and waits for it; false when it has not run in |ms|.
  bool Run(talk_base::Thread* thread, std::function<void()> task, int ms = kLongWaitMs);
  // Posts |task| to |thread| without waiting.
  void Post(talk_base::Thread* thread, std::function<void()> task);
  // Run with an empty task.
  bool Flush(talk_base::Thread* thread, int ms = kLongWaitMs) {
    return Run(
        thread, [] {}, ms);
  }

  void OnMessage(talk_base::Message* msg) override;
};

}  // namespace qvtest
