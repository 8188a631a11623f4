// The GUI thread on Qt: the thread that makes it (the main thread, with its
// QCoreApplication) runs the posted tasks. Tasks wait in a queue of our own under
// our own mutex; posting touches no Qt object, it only wakes the Qt loop through an
// eventfd that a socket notifier of the main thread watches, so Qt stays on the
// main thread and the hand-off is visible to the thread sanitizer. The main thread
// then runs the tasks one at a time in the order of the posts, also from within
// nested loops (a modal alert's).
//
// The queue holds at most kMaxQueued tasks; at the limit a post is refused (logged).
//
// RunLoop is the main thread's RunLoopHook: one nested event loop that ends after
// |ms| or at the next wake, whichever comes first.
//
// Threading: Post, IsGuiThread and Queued from any thread; the rest on the making
// thread. Shutdown (there) before the QCoreApplication goes; the object may then be
// destroyed anywhere.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/GuiThread.h"

class QEventLoop;
class QSocketNotifier;

class QtGuiThread : public GuiThread::Impl, public std::enable_shared_from_this<QtGuiThread> {
 public:
  static constexpr size_t kMaxQueued = 100000;

  QtGuiThread();
  ~QtGuiThread() override;
  QtGuiThread(const QtGuiThread&) = delete;
  QtGuiThread& operator=(const QtGuiThread&) = delete;

  bool IsGuiThread() const override;
  bool Post(std::function<void()> task) override;
  size_t Queued() const;

  // Installs this object as the process's GUI thread and RunLoop as the calling
  // thread's RunLoopHook; Uninstall removes both (only when they are still ours).
  void Install();
  void Uninstall();

  // Delivers Qt's events and the queued tasks: at most |ms| milliseconds, less when
  // a post wakes the loop; with 0 (or tasks already queued) only what is pending.
  void RunLoop(int ms);
  // Runs the tasks queued now and those posted while they run.
  void RunQueued();
  // Refuses later posts, destroys the queued tasks unrun and lets the notifier go.
  void Shutdown();

 private:
  void OnWake();
  // Waits for a wake without Qt (the application is quitting), at most |ms|.
  void WaitWithoutQt(int ms);

  const std::thread::id m_Thread;
  mutable std::mutex m_Mutex;
  std::deque<std::function<void()>> m_Tasks;  // guarded by m_Mutex
  bool m_Closed = false;                      // guarded by m_Mutex
  bool m_RefusedLogged = false;               // guarded by m_Mutex
  int m_WakeFd = -1;                          // guarded by m_Mutex (written there, closed there)
  QSocketNotifier* m_Notifier = nullptr;      // GUI thread
  QEventLoop* m_Loop = nullptr;               // GUI thread: RunLoop's loop, while it runs
};
