// The receiver of the events of an issued job.
//
// Threading: called on the thread that reads the command-receive stream of the
// job's connection, never on the issuer's thread; the first event may come before
// CommandService::IssueJob has returned the job to the issuer.
#pragma once

#include <string>

#include "core/QVObj.h"

class QVJobEventHandler {
 public:
  virtual ~QVJobEventHandler() = default;

  // |name| is the job name; |args| holds the peer's values and always has the key
  // "ControlCallName" (nil when the peer sent none); |returns| goes back to the peer
  // only if the peer asked for a return (jobs never do).
  virtual void OnJobEvent(const std::string& name, Map& args, Map& returns) = 0;
};
