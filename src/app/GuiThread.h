// The one road to the main (GUI) thread below the windows. The windows' layer
// installs the implementation (a queue of its own that wakes the GUI loop); until
// then nothing is the GUI thread and posts are refused.
//
// Post: runs a task on the GUI thread later, in the order of the posts; no wait.
// Perform: runs a task on the GUI thread and waits for it: inline when called on
// the GUI thread, else posted; false when the task did not start within |boundMs|
// (logged; it is then dropped unrun) or was refused. A task that has started is
// waited for until it returns. Executor: a QVPostingExecutor over the same road,
// the GUI thread's operation executor. StartTimer/CancelTimer: one-shot timers
// whose tasks run on the GUI thread through Post.
//
// Threading: every call is safe from any thread. Install from the GUI thread at
// start-up and at exit; the installed implementation is kept (shared) by calls in
// flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QVPostingExecutor;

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

  static bool IsGuiThread();
  static bool Post(std::function<void()> task);
  static bool Perform(std::function<void()> task, int boundMs);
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
