/*
 * Calls the owner's body and then its result hook, while the destructor reports a drop if
 * returned_ was never set.
 */
#include "core/QVOperation.h"

#include "core/QVOperationDefs.h"

QVOperation::QVOperation(QVOperationDefs* owner, const std::string& name, const Map& args)
    : owner_(owner), name_(name), args_(args) {}

QVOperation::~QVOperation() {
  if (owner_ && !returned_) owner_->OnOperationDropped(name_);
}

bool QVOperation::ExecOperation() {
  if (!owner_) return false;
  Map results;
  // Set before calling out: an owner may delete itself in its result hook, and the destructor then
  // leaves owner_ alone.
  returned_ = true;
  owner_->ExecOperation(name_, args_, results);
  owner_->OnOperationReturn(name_, results);
  return true;
}

void QVOperation::ReturnOperation(Map& results) {
  if (!owner_) return;
  returned_ = true;
  owner_->OnOperationReturn(name_, results);
}
