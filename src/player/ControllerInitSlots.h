// The per-thread slots a controller with a thread of its own fills on the thread
// that initialises it: its scheduler's context (see core/SchedulerContext.h) and
// the controller itself in the controller kind's own slot. The caller's former
// values are remembered at the first Publish and put back once, on that thread,
// where this controller's are still in place (when it starts, or when it goes
// unstarted).
//
// Threading: Publish and Restore on the initialising thread; PublishContext on any
// thread the controller runs on.
#pragma once

#include <memory>
#include <thread>

#include "core/QVScheduler.h"
#include "core/SchedulerContext.h"

namespace talk_base {
class Thread;
}

template <typename Controller>
class ControllerInitSlots {
 public:
  using Getter = Controller* (*)();
  using Setter = void (*)(Controller*);

  ControllerInitSlots(Getter get, Setter set) : m_Get(get), m_Set(set) {}

  // Makes the scheduler for |thread| on first use, then publishes its context and
  // |self| on the calling thread.
  void Publish(Controller* self, talk_base::Thread* thread) {
    const pthread_key_t key = GetSchedulerContextKey();
    if (!m_bSet) {
      m_InitThread = std::this_thread::get_id();
      m_pPreviousController = m_Get();
      m_pPreviousContext = GetSchedulerContext(key);
      m_bSet = true;
    }
    m_Set(self);
    if (m_Scheduler == nullptr) {
      m_Scheduler = std::make_unique<QVScheduler>();
      m_Scheduler->Init(thread);
      m_Context = std::make_unique<SchedulerContext>();
      m_Context->thread = thread;
      m_Context->scheduler = m_Scheduler.get();
    }
    SetSchedulerContext(key, m_Context.get());
  }

  // The scheduler's context on the calling thread (the controller's own thread).
  void PublishContext() { SetSchedulerContext(GetSchedulerContextKey(), m_Context.get()); }

  void Restore(Controller* self) {
    if (!m_bSet || std::this_thread::get_id() != m_InitThread) return;
    m_bSet = false;
    if (m_Get() == self) m_Set(m_pPreviousController);
    const pthread_key_t key = GetSchedulerContextKey();
    if (m_Context != nullptr && GetSchedulerContext(key) == m_Context.get()) {
      SetSchedulerContext(key, m_pPreviousContext);
    }
  }

  QVScheduler* Scheduler() const { return m_Scheduler.get(); }

  // Frees the scheduler and its context (after the controller's thread ended).
  void Reset() {
    m_Scheduler.reset();
    m_Context.reset();
  }

 private:
  const Getter m_Get;
  const Setter m_Set;
  std::unique_ptr<QVScheduler> m_Scheduler;
  std::unique_ptr<SchedulerContext> m_Context;
  std::thread::id m_InitThread;
  bool m_bSet = false;
  Controller* m_pPreviousController = nullptr;
  SchedulerContext* m_pPreviousContext = nullptr;
};
