/*
 * Passes closures between threads: Post appends one and wakes the pump, Pump takes the whole queue
 * and runs it unlocked, and PumpUntil repeats that in short turns. The scope object connects the
 * queue to GuiThread and the run-loop hook, and disconnects both before closing it.
 */
#include "support/app/TestGuiThread.h"

#include <chrono>
#include <utility>

#include "core/RunLoopWaitUntil.h"
#include "support/kit/KitTime.h"

namespace apptest {

TestGuiThread::TestGuiThread() : m_Thread(std::this_thread::get_id()) {}

bool TestGuiThread::IsGuiThread() const { return std::this_thread::get_id() == m_Thread; }

bool TestGuiThread::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed) return false;
    m_Tasks.push_back(std::move(task));
  }
  m_Wake.notify_all();
  return true;
}

void TestGuiThread::Pump(int ms) {
  std::deque<std::function<void()>> tasks;
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Wake.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                    [this] { return !m_Tasks.empty() || m_Closed; });
    // What a running task posts waits for the next Pump, so a task that reposts itself cannot keep
    // this call going.
    tasks.swap(m_Tasks);
  }
  for (auto& task : tasks) {
    task();
    task = nullptr;
  }
}

bool TestGuiThread::PumpUntil(const std::function<bool()>& done, int ms) {
  qvtest::Stopwatch watch;
  while (!done()) {
    const int64_t left = ms - watch.ElapsedMs();
    if (left <= 0) return done();
    // A change in |done| need not come with a post, so it is checked at least every 50 ms between
    // tasks: 120 ms idle means turns of about 50, 50 and 20.
    Pump(static_cast<int>(left < 50 ? left : 50));
  }
  return true;
}

void TestGuiThread::Shutdown() {
  // Declared outside the lock's block, so the tasks are destroyed unlocked and their captures may
  // safely call Post.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = true;
    dropped.swap(m_Tasks);
  }
  m_Wake.notify_all();
}

size_t TestGuiThread::Queued() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Tasks.size();
}

ScopedTestGuiThread::ScopedTestGuiThread() : m_Gui(std::make_shared<TestGuiThread>()) {
  GuiThread::Install(m_Gui);
  // Weak, so a leftover copy of the hook neither keeps the queue alive nor pumps a dead one.
  std::weak_ptr<TestGuiThread> weak = m_Gui;
  SetRunLoopHook([weak](int ms) {
    if (auto gui = weak.lock()) gui->Pump(ms);
  });
}

ScopedTestGuiThread::~ScopedTestGuiThread() {
  SetRunLoopHook(RunLoopHook());
  GuiThread::Install(nullptr);
  m_Gui->Shutdown();
}

}  // namespace apptest
