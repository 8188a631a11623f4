/*
 * Builds whole-buffer transfers and posted events on the virtual Read and Write. PostEvent packs
 * its arguments into a message addressed to the stream itself, and OnMessage unpacks it and emits
 * SignalEvent.
 */
#include "base/StreamInterface.h"

#include "base/Thread.h"
#include "base/TypedMessageData.h"

namespace talk_base {
namespace {

struct PostedEvent {
  int events;
  int error;
};

}  // namespace

StreamInterface::~StreamInterface() = default;

StreamResult StreamInterface::WriteAll(const void* data, size_t data_len, size_t* written,
                                       int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // If 10 bytes are asked for and Write takes 6, then answers SR_BLOCK, the result is SR_BLOCK
  // with *written 6, and the caller goes on from data + 6. A length of 0 gives SR_SUCCESS without
  // a Write.
  while (total < data_len) {
    size_t current = 0;
    result = Write(bytes + total, data_len - total, &current, error);
    if (result != SR_SUCCESS) break;
    // A success that moves nothing would loop for ever: report it as blocked.
    if (current == 0) {
      result = SR_BLOCK;
      break;
    }
    total += current;
  }
  if (written) *written = total;
  return result;
}

StreamResult StreamInterface::ReadAll(void* buffer, size_t buffer_len, size_t* read, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (total < buffer_len) {
    size_t current = 0;
    result = Read(bytes + total, buffer_len - total, &current, error);
    if (result != SR_SUCCESS) break;
    if (current == 0) {
      result = SR_BLOCK;
      break;
    }
    total += current;
  }
  // Stored for every result, so that bytes which arrived before an SR_EOS or SR_ERROR are not
  // lost.
  if (read) *read = total;
  return result;
}

void StreamInterface::PostEvent(Thread* thread, int events, int err) {
  thread->Post(this, MSG_POST_EVENT, new TypedMessageData<PostedEvent>(PostedEvent{events, err}));
}

void StreamInterface::OnMessage(Message* msg) {
  if (msg->message_id != MSG_POST_EVENT || !msg->pdata) return;
  const PostedEvent event = static_cast<TypedMessageData<PostedEvent>*>(msg->pdata)->data();
  SignalEvent(this, event.events, event.error);
}

}  // namespace talk_base
