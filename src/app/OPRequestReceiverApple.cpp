/*
 * Passes each operation through the gate to the selector, or deletes it when the gate is closed or
 * the selector is empty.
 */
#include "app/OPRequestReceiverApple.h"

#include <utility>

#include "app/OperationApple.h"
#include "base/Logging.h"
#include "core/QVOperation.h"

OPRequestReceiverApple::OPRequestReceiverApple(Selector selector)
    : m_Selector(std::move(selector)) {}

void OPRequestReceiverApple::ExecOperation(QVOperation* operation, bool wait) {
  if (operation == nullptr) return;
  // Held until the function returns, so that Detach can wait for a selector call in progress.
  HandlerGate::Pass pass(m_Gate);
  if (!pass || !m_Selector) {
    LOG(LS_WARNING) << "Operation " << operation->GetName()
                    << ": its executor was withdrawn; dropped";
    delete operation;
    return;
  }
  m_Selector(std::make_unique<OperationApple>(operation), wait);
}

bool OPRequestReceiverApple::Detach(int waitMs) { return m_Gate.Close(waitMs); }
