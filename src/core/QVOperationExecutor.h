// Runs operations on a thread of its own (the user interface's executor runs them
// on the main thread). Obligations every executor keeps, which callers rely on:
// - it runs QVOperation::ExecOperation on its own thread;
// - with |wait| true, ExecOperation returns only after the body and the result hook
//   have finished; asked to wait from its own thread it runs the operation inline
//   instead of deadlocking on itself;
// - with |wait| false it returns at once;
// - it owns the operation and deletes it after running it (or when it can no longer
//   run it).
// QVPostingExecutor implements these over a "post a task to my thread" hook.
#pragma once

class QVOperation;

class QVOperationExecutor {
 public:
  virtual ~QVOperationExecutor() = default;

  virtual void ExecOperation(QVOperation* operation, bool wait) = 0;
};
