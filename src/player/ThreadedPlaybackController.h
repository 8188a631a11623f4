// The base of the playback controllers that serve their peer on a thread of their
// own, which also carries their timer scheduler (the conference and multi-mode
// controllers). It owns the thread, the per-thread slots of Init's caller and the
// scheduler (ControllerInitSlots), the link to the GUI executor, and the start
// and stop they share:
// - Init's tail (AdoptOwnThread) makes the own thread the controller's thread and
//   publishes the controller and its scheduler's context in the calling thread's
//   slots;
// - Start runs the base feature, then the thread (once), and puts the calling
//   thread's slots back;
// - Stop quits the thread and waits for its end, one Stop at a time; on the
//   thread itself it only quits, as Quit does from anywhere;
// - the thread's body (Run) begins with EnterOwnThread; its end procedure begins
//   with BeginEndProcedure (nothing more is posted, the scheduler stops) and ends
//   with LeaveOwnThread (the thread's slots cleared);
// - PostUnlessEnding posts to the thread until the end procedure has begun;
// - every operation through the GUI link runs with the controller in the slot.
//
// |Slot| is the controller kind whose per-thread slot the pipeline reads (the
// relay transmitter finds its controller there), with its getter and setter.
//
// Ownership: the thread is destroyed after everything of the controller that may
// post to it. A derived controller stops the thread in its own destructor (its
// Run uses its members) before it lets anything go.
//
// Threading: AdoptOwnThread and Start on the connecting thread; Run and the
// Enter/Leave/BeginEndProcedure calls on the controller's thread; Stop, Quit,
// IsOwnThread and PostUnlessEnding from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/Thread.h"
#include "core/QVScheduler.h"
#include "core/SchedulerContext.h"
#include "player/ControllerInitSlots.h"
#include "player/GuiOperationLink.h"
#include "player/PBCControllerThread.h"
#include "player/QVPlaybackController.h"

template <typename Slot>
class ThreadedPlaybackController : public QVPlaybackController {
 public:
  using SlotGetter = Slot* (*)();
  using SlotSetter = void (*)(Slot*);

  // Starts the feature, then the thread (once); the thread's start result.
  bool Start() override {
    if (m_bStarted.exchange(true)) return false;
    StartFeature();
    const bool started = m_Thread.Start();
    // The thread's start clears a quit asked before it (a channel that failed
    // while the connect was still going on): asked again, so the end is not lost.
    if (started && m_bQuitAsked.load()) m_Thread.Quit();
    m_InitSlots.Restore(m_pSlotSelf);
    return started;
  }

  // Quits the thread and waits for its end; on the controller's own thread only
  // quits.
  void Stop() override {
    m_bQuitAsked.store(true);
    if (IsOwnThread()) {
      m_Thread.Quit();
      return;
    }
    std::lock_guard<std::mutex> lock(m_StopLock);
    m_Thread.Stop();
  }

  // Asks the controller's thread to quit; does not wait. Any thread.
  void Quit() {
    m_bQuitAsked.store(true);
    m_Thread.Quit();
  }
  bool IsOwnThread() const { return m_Thread.IsOwnThread(); }

 protected:
  // |name| names the thread and the GUI link; |self| is this controller as the
  // slot holds it.
  ThreadedPlaybackController(const char* name, Slot* self, SlotGetter get, SlotSetter set)
      : m_pSlotSelf(self),
        m_GetSlot(get),
        m_SetSlot(set),
        m_pControllerThread(std::make_unique<PBCControllerThread>([this] { Run(); })),
        m_Thread(*m_pControllerThread),
        m_InitSlots(get, set),
        m_GuiLink(GuiOperationLink::Create(name, [this](const std::function<void()>& run) {
          Slot* previous = m_GetSlot();
          m_SetSlot(m_pSlotSelf);
          run();
          m_SetSlot(previous);
        })) {
    m_Thread.SetName(name, this);
  }

  // The controller's thread body.
  virtual void Run() = 0;

  // Init's tail on the connecting thread.
  void AdoptOwnThread() {
    m_pThread = &m_Thread;
    m_InitSlots.Publish(m_pSlotSelf, &m_Thread);
  }

  // The thread's slots and its scheduler's context; starts the scheduler. False
  // when there is none or it does not start.
  bool EnterOwnThread() {
    m_SetSlot(m_pSlotSelf);
    m_InitSlots.PublishContext();
    QVScheduler* scheduler = m_InitSlots.Scheduler();
    return scheduler != nullptr && scheduler->Start();
  }

  // Nothing is posted any more; what was posted stays queued for the caller to
  // answer.
  void CloseQueue() {
    std::lock_guard<std::mutex> lock(m_PostLock);
    m_bEnding = true;
  }

  void BeginEndProcedure() {
    CloseQueue();
    if (QVScheduler* scheduler = m_InitSlots.Scheduler()) scheduler->Stop();
  }

  // The thread's slots cleared, where they still name this controller.
  void LeaveOwnThread() {
    if (m_GetSlot() == m_pSlotSelf) m_SetSlot(nullptr);
    SetSchedulerContext(GetSchedulerContextKey(), nullptr);
  }

  // Posts to the controller's thread unless the queue is closed; false then, and
  // |data| stays the caller's.
  bool PostUnlessEnding(uint32_t id, talk_base::MessageData* data) {
    std::lock_guard<std::mutex> lock(m_PostLock);
    if (m_bEnding) return false;
    m_Thread.Post(this, id, data);
    return true;
  }

 private:
  Slot* const m_pSlotSelf;
  const SlotGetter m_GetSlot;
  const SlotSetter m_SetSlot;
  // Declared first among the thread's users: destroyed after all of them.
  std::unique_ptr<PBCControllerThread> m_pControllerThread;

 protected:
  talk_base::Thread& m_Thread;
  // Init's thread and what its slots held before Init; the scheduler.
  ControllerInitSlots<Slot> m_InitSlots;
  // Operations on the GUI executor go through it; the controller clears it when
  // it goes, so a late one finds no controller.
  const std::shared_ptr<GuiOperationLink> m_GuiLink;

 private:
  std::mutex m_PostLock;
  bool m_bEnding = false;  // guarded by m_PostLock
  std::mutex m_StopLock;   // one Stop joins at a time
  std::atomic<bool> m_bStarted{false};
  // A quit was asked (Quit or Stop), maybe before the thread started.
  std::atomic<bool> m_bQuitAsked{false};
};
