// Runs closures on a thread through its message queue. An object that hands work to
// another thread owns one: destroying it purges the closures not yet run, so none
// reaches a dead owner.
//
// Threading: Post and Invoke are safe from any thread; the closure runs on the
// target thread (Invoke: inline when the caller is that thread). Destroy the handler
// on the target thread or after it has stopped (see MessageHandler).
#pragma once

#include <functional>

#include "base/MessageHandler.h"
#include "base/Thread.h"

namespace qvjingle {

class TaskHandler : public talk_base::MessageHandler {
 public:
  TaskHandler() = default;

  void Post(talk_base::Thread* thread, std::function<void()> task);
  // Blocks until |task| ran on |thread|; false when the thread dropped it (not
  // running, stopped first). Bounded by the target thread's work, as Thread::Send.
  bool Invoke(talk_base::Thread* thread, std::function<void()> task);

  void OnMessage(talk_base::Message* msg) override;
};

}  // namespace qvjingle
