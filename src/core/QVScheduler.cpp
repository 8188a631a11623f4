#include "core/QVScheduler.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "base/Check.h"
#include "base/Logging.h"
#include "core/ClockFacility.h"
#include "core/QVScheduleEventHandler.h"
#include "core/QVSocketManager.h"
#include "core/QVSystemTick.h"

namespace {

// How long Cancel waits for a running handler before it logs that it still waits.
constexpr auto kCancelWaitLogInterval = std::chrono::seconds(5);

// Whether due time |a| is not later than |b| on the wrapping 32-bit clock.
bool NotLater(uint32_t a, uint32_t b) { return static_cast<int32_t>(b - a) >= 0; }

}  // namespace

struct QVScheduler::TimerRecord {
  // Under |state|: which timer the record serves and whether it is dead. |state| is
  // never held while a handler runs, so a Cancel marks the timer dead at once even
  // when the handler is re-run back to back (a mutex is not fair to a waiter).
  std::mutex state;
  int id = 0;
  QVScheduleEventHandler* handler = nullptr;
  void* data = nullptr;
  int interval = 0;
  bool cancelled = true;
  // Scheduler's thread only, once merged (set by Schedule before the merge).
  uint32_t due = 0;
  TimerRecord* next = nullptr;
  // Under |state|: whether a handler call runs, and on which thread, so Cancel can
  // wait for it (a handler that cancels its own timer does not wait for itself).
  bool in_handler = false;
  std::thread::id runner;
  std::condition_variable handler_done;

  // Waits until no handler call of this record is in progress on another thread.
  void WaitForHandler() {
    std::unique_lock<std::mutex> hold(state);
    if (in_handler && runner == std::this_thread::get_id()) return;
    while (!handler_done.wait_for(hold, kCancelWaitLogInterval, [this] { return !in_handler; })) {
      LOG(LS_WARNING) << "QVScheduler: cancel of a timer still waits for its running handler";
    }
  }
};

QVScheduler::QVScheduler() = default;

QVScheduler::~QVScheduler() {
  if (owns_thread_) {
    started_ = false;
    QV_DCHECK_MSG(!thread_->IsOwnThread(), "QVScheduler deleted from its own handler");
    thread_->Stop();
    delete thread_;  // deletes its socket manager
    thread_ = nullptr;
  }
  DeleteChain(due_);
  DeleteChain(free_);
  DeleteChain(pending_);
}

void QVScheduler::DeleteChain(TimerRecord* head) {
  while (head) {
    TimerRecord* next = head->next;
    delete head;
    head = next;
  }
}

bool QVScheduler::Init(talk_base::Thread* thread, QVSystemTick* clock) {
  if (thread) {
    thread_ = thread;
  } else {
    owns_thread_ = true;
    thread_ = new talk_base::Thread(nullptr);
    thread_->set_socketserver(new QVSocketManager());
    thread_->SetName("QVScheduler", this);
  }
  clock_ = clock ? clock : GetClockFacility();
  if (!clock_) {
    LOG(LS_ERROR) << "QVScheduler: no clock facility registered; timers will not run";
    return false;
  }
  return true;
}

bool QVScheduler::Start() {
  if (started_.exchange(true)) return false;
  if (!owns_thread_) return true;
  // A loop that a handler's Stop ended is joined before the thread runs again.
  JoinOwnThread();
  if (!thread_->Start(this)) {
    started_ = false;
    return false;
  }
  return true;
}

void QVScheduler::Stop() {
  const bool was_started = started_.exchange(false);
  if (!owns_thread_) return;
  if (thread_->IsOwnThread()) {
    // From a handler: the library would make a thread stopped from its own body
    // delete itself, under this scheduler's pointer. Only the loop is ended here.
    if (was_started) thread_->Quit();
    return;
  }
  JoinOwnThread();
}

void QVScheduler::JoinOwnThread() {
  if (!thread_->running()) return;
  thread_->Stop();
  // A restart runs the loop on a new OS thread.
  due_checker_.Detach();
}

uint32_t QVScheduler::Now32() const { return static_cast<uint32_t>(clock_->NowMs()); }

int QVScheduler::Schedule(int delay, QVScheduleEventHandler* handler, void* data) {
  if (delay < 0) delay = 0;
  TimerRecord* rec = nullptr;
  int id = 0;
  {
    talk_base::CritScope scope(&pending_lock_);
    if (free_) {
      rec = free_;
      free_ = rec->next;
      rec->next = nullptr;
    }
    id = next_id_;
    // Ids stay positive; after 2^31 timers they start over at 1.
    next_id_ = (next_id_ == INT32_MAX) ? 1 : next_id_ + 1;
  }
  if (!rec) {
    rec = new TimerRecord();
  } else {
    // The ended timer's id may still be mapped to this record: drop that entry.
    int old_id = 0;
    {
      std::lock_guard<std::mutex> hold(rec->state);
      old_id = rec->id;
    }
    talk_base::CritScope scope(&ids_lock_);
    auto it = ids_.find(old_id);
    if (it != ids_.end() && it->second.record == rec) ids_.erase(it);
  }
  {
    std::lock_guard<std::mutex> hold(rec->state);
    rec->id = id;
    rec->handler = handler;
    rec->data = data;
    rec->interval = delay;
    rec->cancelled = false;
  }
  rec->due = (clock_ ? Now32() : 0) + static_cast<uint32_t>(delay);
  {
    // Mapped before it can run, so an ended timer's entry never outlives its reuse.
    talk_base::CritScope scope(&ids_lock_);
    ids_[id] = IdEntry{rec, handler};
  }
  {
    talk_base::CritScope scope(&pending_lock_);
    rec->next = pending_;
    pending_ = rec;
  }
  if (thread_) thread_->Post(this, 0);
  return id;
}

bool QVScheduler::CancelRecord(TimerRecord* rec, int id) {
  bool live = false;
  {
    std::lock_guard<std::mutex> hold(rec->state);
    // A record reused by a later timer is left alone.
    if (rec->id != id) return false;
    live = !rec->cancelled;
    rec->cancelled = true;
  }
  rec->WaitForHandler();
  return live;
}

bool QVScheduler::Cancel(int id) {
  TimerRecord* rec = nullptr;
  {
    talk_base::CritScope scope(&ids_lock_);
    auto it = ids_.find(id);
    if (it == ids_.end()) return false;
    rec = it->second.record;
    ids_.erase(it);
  }
  return CancelRecord(rec, id);
}

void QVScheduler::CancelAll(QVScheduleEventHandler* handler) {
  std::vector<std::pair<int, TimerRecord*>> found;
  {
    talk_base::CritScope scope(&ids_lock_);
    for (auto it = ids_.begin(); it != ids_.end();) {
      if (it->second.handler == handler) {
        found.emplace_back(it->first, it->second.record);
        it = ids_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Record locks only after the id-map lock is released: a running handler may be
  // scheduling, which takes the id-map lock.
  for (auto& [id, rec] : found) CancelRecord(rec, id);
}

void QVScheduler::InsertDue(TimerRecord* rec) {
  TimerRecord** link = &due_;
  while (*link && NotLater((*link)->due, rec->due)) link = &(*link)->next;
  rec->next = *link;
  *link = rec;
}

void QVScheduler::MergePending() {
  TimerRecord* taken = nullptr;
  {
    talk_base::CritScope scope(&pending_lock_);
    taken = pending_;
    pending_ = nullptr;
  }
  // Most recently scheduled first: of equal due times, the last scheduled runs first.
  while (taken) {
    TimerRecord* next = taken->next;
    InsertDue(taken);
    taken = next;
  }
}

int QVScheduler::ProcessDue() {
  QV_DCHECK_RUN_ON(&due_checker_);
  if (!clock_) return -1;
  MergePending();
  const uint32_t now = Now32();
  int wait = -1;
  TimerRecord* ended = nullptr;
  TimerRecord* ended_tail = nullptr;
  while (due_) {
    TimerRecord* rec = due_;
    const int32_t until = static_cast<int32_t>(rec->due - now);
    if (until > 0) {
      wait = until;
      break;
    }
    due_ = rec->next;
    rec->next = nullptr;
    int result = 0;
    {
      QVScheduleEventHandler* handler = nullptr;
      void* data = nullptr;
      int interval = 0;
      {
        std::lock_guard<std::mutex> hold(rec->state);
        if (!rec->cancelled) {
          handler = rec->handler;
          data = rec->data;
          interval = rec->interval;
          rec->in_handler = true;
          rec->runner = std::this_thread::get_id();
        }
      }
      if (handler) {
        result = handler->OnSchedule(interval, data);
        if (result < 0) {
          // Re-arming at or before now would run the timer again and again.
          LOG(LS_WARNING) << "QVScheduler: a timer answered " << result << " ms; ended";
          result = 0;
        }
      }
      std::lock_guard<std::mutex> hold(rec->state);
      if (result == 0) rec->cancelled = true;
      if (handler) {
        rec->in_handler = false;
        // Under the lock: a waiting Cancel may reuse the record once it sees this.
        rec->handler_done.notify_all();
      }
    }
    if (result > 0) {
      rec->due = now + static_cast<uint32_t>(result);
      InsertDue(rec);
    } else {
      if (!ended) ended_tail = rec;
      rec->next = ended;
      ended = rec;
    }
  }
  if (ended) {
    talk_base::CritScope scope(&pending_lock_);
    ended_tail->next = free_;
    free_ = ended;
  }
  if (wait < 0) return -1;
  const int32_t elapsed = static_cast<int32_t>(Now32() - now);
  if (elapsed > wait) return 0;
  return wait - (elapsed > 0 ? elapsed : 0);
}

void QVScheduler::Run(talk_base::Thread* thread) {
  while (started_) {
    const int wait = ProcessDue();
    if (!started_) break;
    // Waits on the socket manager without serving sockets; Schedule's message or the
    // stop's quit ends the wait. Taking the message keeps them from piling up.
    talk_base::Message msg;
    if (thread->Get(&msg, wait, false)) {
      thread->Dispatch(&msg);
    } else if (thread->IsQuitting()) {
      break;
    }
  }
  LOG(LS_INFO) << "Scheduler thread stop!!!";
}

void QVScheduler::OnMessage(talk_base::Message* /*msg*/) {}
