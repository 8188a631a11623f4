// One message of a MessageQueue: the handler that OnMessage is called on, a numeric
// id chosen by the handler, an optional payload and a latency deadline.
#pragma once

#include <cstdint>
#include <list>

namespace talk_base {

class MessageData;
class MessageHandler;

// Matches every id in MessageQueue::Clear.
inline constexpr uint32_t MQID_ANY = static_cast<uint32_t>(-1);
// Internal id of MessageQueue::Dispose messages; never dispatched.
inline constexpr uint32_t MQID_DISPOSE = static_cast<uint32_t>(-2);

struct Message {
  // True when this message belongs to |handler| (null: any handler) and carries |id|
  // (MQID_ANY: any id).
  bool Match(const MessageHandler* handler, uint32_t id) const {
    return (handler == nullptr || handler == phandler) && (id == MQID_ANY || id == message_id);
  }

  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  // Owned by the queue while the message is queued and until Dispatch returns.
  MessageData* pdata = nullptr;
  // For a time-sensitive post: the Time() by which it should have been dispatched
  // (a late dispatch is logged); 0 otherwise.
  uint32_t ts_sensitive = 0;
};

using MessageList = std::list<Message>;

}  // namespace talk_base
