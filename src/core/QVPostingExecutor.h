// An executor over a thread that can take posted tasks (a message loop, the GUI
// event loop). It keeps the obligations of QVOperationExecutor: the operation runs
// on the executor's thread and is deleted after running; a waiting call returns
// once it has run; a wait asked from the executor's own thread runs the operation
// inline rather than deadlocking.
//
// Threading: ExecOperation may be called from any thread. A waiting caller blocks
// until its operation has run or its task was destroyed unrun (a queue that shuts
// down destroys its tasks); there is no time limit, because the operation refers to
// objects its caller keeps alive only while it waits. A wait longer than
// kSlowWaitSeconds is logged once.
#pragma once

#include <functional>

#include "core/QVOperationExecutor.h"

class QVPostingExecutor : public QVOperationExecutor {
 public:
  static constexpr int kSlowWaitSeconds = 10;

  void ExecOperation(QVOperation* operation, bool wait) override;

 protected:
  // True when the calling thread is the executor's thread.
  virtual bool IsExecutorThread() const = 0;
  // Hands |task| to the executor's thread to be called there once. False when the
  // thread takes no more tasks. A task destroyed without being called deletes its
  // operation unrun and releases a waiting caller.
  virtual bool PostTask(std::function<void()> task) = 0;
};
