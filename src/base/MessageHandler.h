// Receiver of queued messages. Destroying a handler purges its pending messages from
// every live queue and deletes their data, so no message reaches a dead handler
// through a queue.
//
// Threading: OnMessage runs on the thread that dispatches the queue the message was
// posted to. A handler must not be destroyed while one of its messages is being
// dispatched on another thread (the purge covers queued messages only): destroy it
// on its dispatching thread, or after that thread has stopped.
#pragma once

#include "base/Message.h"

namespace talk_base {

class MessageHandler {
 public:
  virtual ~MessageHandler();
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;

  // The queue deletes msg->pdata after this returns; a handler that keeps the
  // payload sets msg->pdata to null. OnMessage must not delete msg->pdata itself.
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() = default;
};

}  // namespace talk_base
