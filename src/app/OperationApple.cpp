/*
 * Forwards the facade's run, return and name calls to the one core operation it owns, converting
 * between Qt and core types on the way.
 */
#include "app/OperationApple.h"

#include <utility>

#include "app/QVObjConversion.h"
#include "core/QVOperation.h"

OperationApple::OperationApple(QVOperation* operation) : m_pOperation(operation) {}

OperationApple::~OperationApple() { delete m_pOperation; }

bool OperationApple::ExecOperation() {
  if (m_pOperation == nullptr) return false;
  return m_pOperation->ExecOperation();
}

void OperationApple::ReturnOperation(const QVariantMap* results) {
  if (m_pOperation == nullptr) return;
  Map map = results != nullptr ? QVObjMapFromNSDictionary(*results) : Map();
  m_pOperation->ReturnOperation(map);
}

QString OperationApple::GetOperationName() const {
  if (m_pOperation == nullptr) return QString();
  return QString::fromUtf8(m_pOperation->GetName().c_str());
}

// Leaves null behind, so the destructor deletes nothing and later calls fall into their null
// checks.
QVOperation* OperationApple::TakeOperation() { return std::exchange(m_pOperation, nullptr); }
