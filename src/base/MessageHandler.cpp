/*
 * Purges a dying handler's messages from every queue in the registry.
 */
#include "base/MessageHandler.h"

#include "base/MessageQueueManager.h"

namespace talk_base {

MessageHandler::~MessageHandler() { MessageQueueManager::Clear(this); }

}  // namespace talk_base
