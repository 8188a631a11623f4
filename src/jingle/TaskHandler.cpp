/*
 * Wraps a closure as message data, hands it to the given thread and runs it there in OnMessage.
 * Post does not wait for it, Invoke does; an empty closure is skipped instead of throwing.
 */
#include "jingle/TaskHandler.h"

#include "base/TypedMessageData.h"

namespace qvjingle {

using TaskData = talk_base::TypedMessageData<std::function<void()>>;

void TaskHandler::Post(talk_base::Thread* thread, std::function<void()> task) {
  thread->Post(this, 0, new TaskData(std::move(task)));
}

bool TaskHandler::Invoke(talk_base::Thread* thread, std::function<void()> task) {
  return thread->Send(this, 0, new TaskData(std::move(task)));
}

void TaskHandler::OnMessage(talk_base::Message* msg) {
  auto* data = static_cast<TaskData*>(msg->pdata);
  if (data && data->data()) data->data()();
}

}  // namespace qvjingle
