// Base of every payload that travels with a message. A queue deletes the data of a
// message once it has been dispatched or cleared (see MessageQueue), so payloads are
// heap objects of a MessageData subclass.
#pragma once

namespace talk_base {

class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData() = default;
  MessageData(const MessageData&) = delete;
  MessageData& operator=(const MessageData&) = delete;
};

}  // namespace talk_base
