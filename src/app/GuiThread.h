// The one road to the main (GUI) thread below the windows. The windows' layer
// installs the implementation (a queue of its own that wakes the GUI loop); until
// then nothing is the GUI thread and posts are refused.
//
// Post: runs a task on the GUI thread later, in the order of the posts; no wait.
// Perform: runs a task on the GUI thread and waits for it: inline when called on
// the GUI thread, else posted; false when the task did not start within |boundMs|
// (logged; it is then dropped unrun), was refused, or its Canceller ended the
// wait. A task that has started is waited for until it returns (or is cancelled).
// PostCall/Call::Wait: the same in two steps, for a poster that must post under a
// lock of its own and wait outside it. Executor: a QVPostingExecutor over the same
// road, the GUI thread's operation executor. StartTimer/CancelTimer: one-shot
// timers whose tasks run on the GUI thread through Post.
// QV_DCHECK_ON_GUI_THREAD(): the one check that code runs on the GUI thread.
//
// Threading: every call is safe from any thread. Install from the GUI thread at
// start-up and at exit; the installed implementation is kept (shared) by calls in
// flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/Check.h"

class QVPostingExecutor;

#define QV_DCHECK_ON_GUI_THREAD() QV_DCHECK_MSG(GuiThread::IsGuiThread(), "called off the GUI thread")

class GuiThread {
 public:
  // What the windows' layer implements.
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual bool IsGuiThread() const = 0;
    // Queues |task| to run once on the GUI thread, after the tasks queued before.
    // False when the GUI thread takes no more tasks (the task is then destroyed
    // unrun).
    virtual bool Post(std::function<void()> task) = 0;
  };

  // Replaces the implementation; null removes it.
  static void Install(std::shared_ptr<Impl> impl);
  static std::shared_ptr<Impl> Installed();

  // Ends the waits of the calls made with it: its owner's way to let go of
  // threads that wait for the GUI thread (for example before it waits for them).
  class Canceller {
   public:
    Canceller();
    ~Canceller();  // cancels
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;
    // Ends every wait of a call made with this one, and refuses later calls until
    // Reopen: a task not yet started is dropped unrun, one that has started runs on
    // unwaited; those waits answer false.
    void Cancel();
    void Reopen();

   private:
    friend class GuiThread;
    struct State;
    const std::shared_ptr<State> m_State;
  };

  // A task posted to the GUI thread that its poster waits for once (Wait).
  class Call {
   public:
    Call() = default;
    ~Call();  // a call not waited for runs when the GUI thread gets to it
    Call(Call&&) = default;
    Call& operator=(Call&& other);
    // False when the task was refused (no GUI thread, or cancelled already).
    bool Posted() const { return m_State != nullptr; }
    // Waits up to |boundMs| for the task to start and then for its end. True when
    // it ran to its end; false when it was refused, did not start within the bound
    // (it is then dropped unrun; logged) or was cancelled. Never on the GUI thread.
    bool Wait(int boundMs);

   private:
    friend class GuiThread;
    struct State;
    std::shared_ptr<State> m_State;
    std::shared_ptr<Canceller::State> m_Canceller;
  };

  static bool IsGuiThread();
  static bool Post(std::function<void()> task);
  static bool Perform(std::function<void()> task, int boundMs, Canceller* canceller = nullptr);
  // Posts |task| for a later Wait. From another thread than the GUI thread.
  static Call PostCall(std::function<void()> task, Canceller* canceller = nullptr);
  // The process-wide executor over this road (never destroyed).
  static QVPostingExecutor* Executor();

  // Runs |task| once on the GUI thread |ms| milliseconds from now (posted then,
  // behind the tasks already queued), unless cancelled first. Answers the timer's
  // id, never 0. A timer whose post is refused is dropped (logged).
  static uint64_t StartTimer(int ms, std::function<void()> task);
  // Cancels a timer; nothing for 0, an unknown or a finished id. Called on the GUI
  // thread, the task will not run afterwards; from another thread it may already be
  // running there.
  static void CancelTimer(uint64_t id);
  // Timers waiting (not yet run nor cancelled), for tests.
  static size_t PendingTimers();
};
