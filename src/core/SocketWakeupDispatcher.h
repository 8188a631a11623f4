// A pipe that wakes a socket's timed wait. One byte at most is ever pending: a
// Signal while a byte is pending adds nothing, and OnPreEvent consumes it. It is
// polled by QVSocket::Wait itself and never registered with a manager.
//
// Threading: as talk_base::PipeDispatcher: Signal is safe from any thread;
// OnPreEvent runs on the waiting thread.
#pragma once

#include "base/PipeDispatcher.h"

class SocketWakeupDispatcher : public talk_base::PipeDispatcher {
 public:
  // Opens the pipe (non-blocking, close-on-exec); on failure logs "pipe failed" and
  // the dispatcher never becomes ready.
  SocketWakeupDispatcher();
};
