// Process-wide registry of live message queues. It lets a dying MessageHandler purge
// its messages from every queue, and lets a worker post to a queue that may have
// been destroyed meanwhile.
//
// Threading: every call is safe from any thread. Lock order: the registry lock is
// taken before a queue's lock, never after it.
#pragma once

#include <cstdint>

namespace talk_base {

class MessageData;
class MessageHandler;
class MessageQueue;

class MessageQueueManager {
 public:
  MessageQueueManager() = delete;

  // Called by MessageQueue's constructor and destructor.
  static void Add(MessageQueue* queue);
  static void Remove(MessageQueue* queue);

  // Removes every queued message (posted, delayed or sent) of |handler| from every
  // live queue and deletes their data after the locks are released.
  static void Clear(MessageHandler* handler);

  // Posts to |queue| when it is still alive; otherwise deletes |pdata| and returns
  // false. The queue cannot be destroyed during the call.
  static bool PostIfAlive(MessageQueue* queue, MessageHandler* handler, uint32_t id,
                          MessageData* pdata);
};

}  // namespace talk_base
