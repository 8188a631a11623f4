// The owner of a named operation: supplies its body and receives its results.
// The owner must stay alive until the operation has returned.
#pragma once

#include <string>

#include "core/QVObj.h"

class QVOperationDefs {
 public:
  virtual ~QVOperationDefs() = default;

  // The body; runs on the executor's thread and fills |results|, which starts
  // empty. |args| is the operation's own copy of the caller's arguments.
  virtual void ExecOperation(const std::string& name, Map& args, Map& results) {}
  // The result hook, on the executor's thread after the body, with what the body
  // left in |results| (or with results produced elsewhere, see
  // QVOperation::ReturnOperation).
  virtual void OnOperationReturn(const std::string& name, Map& results) {}
  // Instead of the two above when the operation is destroyed without having run or
  // returned (its executor shut down with it queued), on the destroying thread: an
  // owner that deletes itself in its result hook does so here too.
  virtual void OnOperationDropped(const std::string& name) {}
};
