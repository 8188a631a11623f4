/*
 * Runs a message loop that interleaves scheduler timers with posted work and lets other threads
 * wait for a task. Invoke wraps the task in a shared record and posts it; Run fetches the message,
 * Dispatch brings it to OnMessage, and that runs the task, sets done and wakes the poster.
 */
#include "lan/TransporterThread.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "base/Logging.h"
#include "base/TypedMessageData.h"
#include "core/QVSocketManager.h"

namespace {

enum TransporterThreadMessage : uint32_t {
  kTransporterThreadTask = 1,
  kTransporterThreadDueTimers = 2,
};

// A task and its completion, shared between the poster and the thread: a poster
// that gave up leaves nothing the thread could write into.
struct TransporterThreadTask {
  std::function<void()> task;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

using TransporterThreadTaskData =
    talk_base::TypedMessageData<std::shared_ptr<TransporterThreadTask>>;

// How often an unbounded Invoke says that it still waits.
constexpr int kTransporterThreadLogIntervalMs = 5000;

}  // namespace

TransporterThread::TransporterThread(QVSocketManager* manager, QVSystemTick* clock)
    : talk_base::Thread(manager), m_bClockOk(m_Scheduler.Init(this, clock)) {
  SetName("LanHubEvents", this);
}

// Stopping here ends Run while m_Scheduler still exists; the base destructor runs after its
// destruction.
TransporterThread::~TransporterThread() { Stop(); }

bool TransporterThread::Start(talk_base::Runnable* runnable) {
  if (!m_bClockOk) {
    LOG(LS_ERROR) << "TransporterThread: no clock, the keep-alive cannot run";
  }
  m_Scheduler.Start();
  return talk_base::Thread::Start(runnable);
}

void TransporterThread::Run() {
  while (true) {
    const int wait = m_Scheduler.ProcessDue();
    talk_base::Message msg;
    // Get also returns false when the wait for the next timer runs out, so that alone does not end
    // the loop.
    if (Get(&msg, wait)) {
      Dispatch(&msg);
    } else if (IsQuitting()) {
      break;
    }
  }
  LOG(LS_INFO) << "Transporter thread exit run loop";
}

bool TransporterThread::Invoke(std::function<void()> task, int timeoutMs) {
  // Posting from the thread itself would make it wait for a message it cannot fetch.
  if (IsOwnThread()) {
    task();
    return true;
  }
  if (!running()) return false;
  auto shared = std::make_shared<TransporterThreadTask>();
  shared->task = std::move(task);
  Post(this, kTransporterThreadTask, new TransporterThreadTaskData(shared));
  // The task may be done before this lock is taken; the predicate is tested before sleeping, so a
  // notify that came earlier is not missed.
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (timeoutMs >= 0) {
    return shared->done_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return shared->done; });
  }
  while (!shared->done_cv.wait_for(lock, std::chrono::milliseconds(kTransporterThreadLogIntervalMs),
                                   [&] { return shared->done; })) {
    // A thread told to quit may never get to the task.
    if (IsQuitting()) return false;
    LOG(LS_WARNING) << "TransporterThread: still waiting for the event thread to run a task";
  }
  return true;
}

void TransporterThread::RunDueTimers() {
  if (IsOwnThread()) {
    m_Scheduler.ProcessDue();
    return;
  }
  Post(this, kTransporterThreadDueTimers);
}

void TransporterThread::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kTransporterThreadDueTimers) {
    m_Scheduler.ProcessDue();
    return;
  }
  if (msg->message_id != kTransporterThreadTask) return;
  std::shared_ptr<TransporterThreadTask> shared =
      static_cast<TransporterThreadTaskData*>(msg->pdata)->data();
  // Runs without the mutex, so a poster whose timeout ends can leave Invoke while the task goes
  // on.
  shared->task();
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->done = true;
  }
  // The local shared_ptr keeps the condition variable alive even if the poster has already
  // returned.
  shared->done_cv.notify_all();
}
