// The facade's wrapper of one operation handed to an executor of the facade: it
// owns the operation (destroying the wrapper destroys it) until TakeOperation.
//
// Threading: one thread at a time; ExecOperation runs the operation on the calling
// thread.
#pragma once

#include <QString>
#include <QVariantMap>

class QVOperation;

class OperationApple {
 public:
  explicit OperationApple(QVOperation* operation);
  ~OperationApple();
  OperationApple(const OperationApple&) = delete;
  OperationApple& operator=(const OperationApple&) = delete;

  // Runs the operation's body, then its return; true (false without an operation).
  bool ExecOperation();
  // Hands |results| (null: an empty map) to the operation's return.
  void ReturnOperation(const QVariantMap* results);
  QString GetOperationName() const;
  // The operation, which the caller then owns; the wrapper keeps none.
  QVOperation* TakeOperation();

 private:
  QVOperation* m_pOperation;
};
