// The GUI thread of the app tests: the thread that installs it (the test's own)
// plays the main thread. Posted tasks wait in a queue until that thread pumps it:
// through the RunLoopHook it installs (so RunLoopWaitUntil on the test's thread
// runs them, as the GUI loop would) or with Pump / PumpUntil.
//
// Threading: Post and IsGuiThread from any thread; the rest on the installing
// thread. The scope removes the hook and the implementation at its end; tasks
// still queued are destroyed unrun.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/GuiThread.h"

namespace apptest {

class TestGuiThread : public GuiThread::Impl {
 public:
  TestGuiThread();

  bool IsGuiThread() const override;
  bool Post(std::function<void()> task) override;

  // Runs the queued tasks, waiting at most |ms| for the first one.
  void Pump(int ms);
  // Pumps until |done| holds or |ms| passed; its last answer.
  bool PumpUntil(const std::function<bool()>& done, int ms);
  // Refuses later posts and drops the queue.
  void Shutdown();
  size_t Queued() const;

 private:
  const std::thread::id m_Thread;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::deque<std::function<void()>> m_Tasks;  // guarded by m_Mutex
  bool m_Closed = false;                      // guarded by m_Mutex
};

// Installs a TestGuiThread for the calling thread, with its run-loop hook.
class ScopedTestGuiThread {
 public:
  ScopedTestGuiThread();
  ~ScopedTestGuiThread();
  ScopedTestGuiThread(const ScopedTestGuiThread&) = delete;
  ScopedTestGuiThread& operator=(const ScopedTestGuiThread&) = delete;

  TestGuiThread& gui() { return *m_Gui; }

 private:
  std::shared_ptr<TestGuiThread> m_Gui;
};

}  // namespace apptest
