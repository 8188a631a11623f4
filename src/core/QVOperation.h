// One request to run a named operation of an owner: the owner (not owned), the
// operation's name and its own deep copy of the arguments. Created by
// QVOperationManager and owned by the executor it is handed to, which deletes it
// after running it.
#pragma once

#include <string>

#include "core/QVObj.h"

class QVOperationDefs;

class QVOperation {
 public:
  QVOperation(QVOperationDefs* owner, const std::string& name, const Map& args);
  // Tells the owner the operation was dropped when it neither ran nor returned.
  ~QVOperation();
  QVOperation(const QVOperation&) = delete;
  QVOperation& operator=(const QVOperation&) = delete;

  // Runs the owner's body with an empty results map, then its result hook with
  // those results, on the calling thread. True; false only without an owner.
  bool ExecOperation();
  // Gives the owner's result hook results produced elsewhere.
  void ReturnOperation(Map& results);

  QVOperationDefs* GetOwner() const { return owner_; }
  const std::string& GetName() const { return name_; }
  Map& GetArgs() { return args_; }

 private:
  QVOperationDefs* owner_;
  std::string name_;
  Map args_;
  bool returned_ = false;  // the owner's result hook was called
};
