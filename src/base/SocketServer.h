// What a message queue waits on: a socket factory that can wait for its sockets'
// events and be woken from another thread.
//
// Threading: Wait runs on the thread that consumes the owning queue; WakeUp is safe
// from any thread.
#pragma once

#include "base/SocketFactory.h"

namespace talk_base {

class MessageQueue;

class SocketServer : public SocketFactory {
 public:
  // Told by the queue that installs this server (null when it lets it go).
  virtual void SetMessageQueue(MessageQueue* /*queue*/) {}

  // Waits up to |cms| milliseconds (kForever: no limit), dispatching socket events
  // meanwhile when |process_io| is true. Returns true when woken or when the time has
  // passed, false on a failure of the wait itself. Only WakeUp (or the time) ends the
  // wait: events are dispatched and the wait goes on.
  virtual bool Wait(int cms, bool process_io) = 0;

  // Ends a Wait in progress; a WakeUp with no Wait in progress makes the next Wait
  // return after its first pass (wake-ups are remembered, several count once).
  virtual void WakeUp() = 0;
};

}  // namespace talk_base
