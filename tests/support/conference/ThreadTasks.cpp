/*
 * Wraps a function in message data, posts it with the object itself as handler, and sets an event
 * once the function has returned on the target thread. The queued message and the waiter each hold
 * a reference to the shared state.
 */
#include "support/conference/ThreadTasks.h"

#include <memory>

#include "base/Event.h"
#include "base/MessageData.h"
#include "base/Thread.h"

namespace qvtest {

namespace {

// Shared by the waiter and the task: a waiter that gave up leaves nothing behind.
struct TaskState {
  std::function<void()> task;
  talk_base::Event done{true, false};
};

struct TaskData : talk_base::MessageData {
  explicit TaskData(std::shared_ptr<TaskState> s) : state(std::move(s)) {}
  std::shared_ptr<TaskState> state;
};

}  // namespace

bool ThreadTasks::Run(talk_base::Thread* thread, std::function<void()> task, int ms) {
  auto state = std::make_shared<TaskState>();
  state->task = std::move(task);
  thread->Post(this, 0, new TaskData(state));
  return state->done.Wait(ms);
}

void ThreadTasks::Post(talk_base::Thread* thread, std::function<void()> task) {
  auto state = std::make_shared<TaskState>();
  state->task = std::move(task);
  thread->Post(this, 0, new TaskData(state));
}

void ThreadTasks::OnMessage(talk_base::Message* msg) {
  auto* data = static_cast<TaskData*>(msg->pdata);
  if (data == nullptr) return;
  // Calling an empty std::function would throw, so it is skipped; the waiter is released all the
  // same.
  if (data->state->task) data->state->task();
  data->state->done.Set();
}

}  // namespace qvtest
