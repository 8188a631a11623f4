/*
 * Keeps the addresses of live queues in one locked list, which queues join on construction and
 * leave on destruction. Holding the registry lock during a call therefore keeps each listed queue
 * alive, since its destructor must first get through Remove.
 */
#include "base/MessageQueueManager.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/Message.h"
#include "base/MessageData.h"
#include "base/MessageQueue.h"

namespace talk_base {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<MessageQueue*> queues;
};

// Never destroyed: handlers and queues may die during static destruction.
Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void MessageQueueManager::Add(MessageQueue* queue) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.queues.push_back(queue);
}

void MessageQueueManager::Remove(MessageQueue* queue) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.queues.erase(std::remove(r.queues.begin(), r.queues.end(), queue), r.queues.end());
}

void MessageQueueManager::Clear(MessageHandler* handler) {
  MessageList removed;
  {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Handing over |removed| makes each queue give up its payloads instead of deleting them under
    // the registry lock.
    for (MessageQueue* queue : r.queues) queue->Clear(handler, MQID_ANY, &removed);
  }
  // Payload destructors may post, destroy handlers or queues: no lock held here.
  for (Message& msg : removed) delete msg.pdata;
}

bool MessageQueueManager::PostIfAlive(MessageQueue* queue, MessageHandler* handler, uint32_t id,
                                      MessageData* pdata) {
  {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Only the address is compared, so a pointer to a destroyed queue is never followed; the lock
    // then holds off destruction until Post returns.
    if (std::find(r.queues.begin(), r.queues.end(), queue) != r.queues.end()) {
      queue->Post(handler, id, pdata);
      return true;
    }
  }
  delete pdata;
  return false;
}

}  // namespace talk_base
