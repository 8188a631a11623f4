#include "app/GuiThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/Logging.h"
#include "core/QVPostingExecutor.h"

namespace {

std::mutex& InstallLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

std::shared_ptr<GuiThread::Impl>& InstalledImpl() {
  static std::shared_ptr<GuiThread::Impl>* const impl = new std::shared_ptr<GuiThread::Impl>;
  return *impl;
}

// A Perform's task: runs at most once, and not at all once its waiter gave up.
struct PerformState {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool done = false;
  bool abandoned = false;
};

class GuiThreadExecutor : public QVPostingExecutor {
 protected:
  bool IsExecutorThread() const override { return GuiThread::IsGuiThread(); }
  bool PostTask(std::function<void()> task) override { return GuiThread::Post(std::move(task)); }
};

}  // namespace

void GuiThread::Install(std::shared_ptr<Impl> impl) {
  std::shared_ptr<Impl> former;
  {
    std::lock_guard<std::mutex> lock(InstallLock());
    former = std::exchange(InstalledImpl(), std::move(impl));
  }
  // The former one goes (when nothing else holds it) outside the lock.
}

std::shared_ptr<GuiThread::Impl> GuiThread::Installed() {
  std::lock_guard<std::mutex> lock(InstallLock());
  return InstalledImpl();
}

bool GuiThread::IsGuiThread() {
  std::shared_ptr<Impl> impl = Installed();
  return impl != nullptr && impl->IsGuiThread();
}

bool GuiThread::Post(std::function<void()> task) {
  std::shared_ptr<Impl> impl = Installed();
  if (impl == nullptr) {
    LOG(LS_WARNING) << "GuiThread: no GUI thread installed; task dropped";
    return false;
  }
  return impl->Post(std::move(task));
}

bool GuiThread::Perform(std::function<void()> task, int boundMs) {
  std::shared_ptr<Impl> impl = Installed();
  if (impl == nullptr) {
    LOG(LS_WARNING) << "GuiThread: no GUI thread installed; task dropped";
    return false;
  }
  if (impl->IsGuiThread()) {
    task();
    return true;
  }
  auto state = std::make_shared<PerformState>();
  const bool posted = impl->Post([state, task = std::move(task)] {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->abandoned) return;
      state->started = true;
    }
    task();
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
    }
    state->changed.notify_all();
  });
  if (!posted) {
    LOG(LS_WARNING) << "GuiThread: the GUI thread takes no more tasks";
    return false;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->changed.wait_for(lock, std::chrono::milliseconds(boundMs < 0 ? 0 : boundMs),
                               [&] { return state->started; })) {
    state->abandoned = true;
    LOG(LS_WARNING) << "GuiThread: a task did not start on the GUI thread within " << boundMs
                    << " ms; dropped";
    return false;
  }
  // Started: it runs to its end on the GUI thread.
  state->changed.wait(lock, [&] { return state->done; });
  return true;
}

QVPostingExecutor* GuiThread::Executor() {
  static GuiThreadExecutor* const executor = new GuiThreadExecutor;
  return executor;
}
