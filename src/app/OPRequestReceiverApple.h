// A facade executor registered with the operation manager: each operation handed
// to it is wrapped in a new OperationApple and given, with its wait flag, to the
// selector on the asking thread; the selector owns the wrapper from then on and
// keeps the executor's obligations (QVOperationExecutor).
//
// Ownership: made and deleted by OperationManagerApple (it is the handle of a
// registration).
//
// Threading: ExecOperation on the asking thread. Detach from any thread: later
// operations are deleted unrun (logged), and it returns once no call runs on
// another thread (bounded; a call on the detaching thread is not waited for).
#pragma once

#include <functional>
#include <memory>

#include "core/QVOperationExecutor.h"
#include "services/HandlerGate.h"

class OperationApple;

class OPRequestReceiverApple : public QVOperationExecutor {
 public:
  using Selector = std::function<void(std::unique_ptr<OperationApple> operation, bool wait)>;

  explicit OPRequestReceiverApple(Selector selector);
  OPRequestReceiverApple(const OPRequestReceiverApple&) = delete;
  OPRequestReceiverApple& operator=(const OPRequestReceiverApple&) = delete;

  void ExecOperation(QVOperation* operation, bool wait) override;
  bool Detach(int waitMs);

 private:
  const Selector m_Selector;
  HandlerGate m_Gate;
};
