// Anything that takes commands from a peer or the returns of commands issued
// earlier: local handlers of a command service, the process-wide handlers of the
// command manager, executors waiting for a return, jobs.
//
// Threading: the service calls a handler on the thread that reads the peer's
// command-receive stream (an authorised command's return handler on the
// executor's own thread); a handler must not block that thread for long.
#pragma once

#include <string>

#include "core/QVObj.h"

class QVCommandHandler {
 public:
  virtual ~QVCommandHandler() = default;

  // A command from the peer: |returns| is the map that goes back to the peer when
  // the peer asked for a return. A return of a command issued earlier: |arguments|
  // holds the returned values and |returns| is null.
  virtual void OnCommand(const std::string& name, Map* arguments, Map* returns) = 0;
  // The service failed; |name| is empty and |code| is kQVSError_CommandChannel
  // (-1000) when the command-receive channel reported an error or closed.
  virtual void OnServiceError(const std::string& name, int code) {
    (void)name;
    (void)code;
  }
};
