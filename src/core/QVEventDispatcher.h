// A pipe that a QVSocketManager polls, so that another thread can end or steer a
// wait. At most one byte is pending: Signal while one is pending adds nothing, and
// the pre-event step consumes it. Subclasses give OnEvent its meaning.
//
// Ownership: registers with its manager on construction and unregisters on
// destruction; the manager must outlive it.
//
// Threading: as talk_base::PipeDispatcher: Signal is safe from any thread; OnPreEvent
// and OnEvent run on the thread that waits on the manager.
#pragma once

#include "base/PipeDispatcher.h"

class QVSocketManager;

class QVEventDispatcher : public talk_base::PipeDispatcher {
 public:
  // Opens the pipe (on failure logs "pipe failed"; the dispatcher then never becomes
  // ready) and registers with |manager|.
  explicit QVEventDispatcher(QVSocketManager* manager);
  ~QVEventDispatcher() override;

 protected:
  QVSocketManager* manager_;
};
