/*
 * Carries tasks from any thread to the installed GUI thread implementation, and lets a poster wait
 * for them with a bound or a cancel. A waited-for task shares a Call::State with its Call and,
 * when given, its Canceller; the flags in it decide whether the task still runs and when the
 * waiter wakes. Timers sleep on one background thread, which only posts: their tasks run on the
 * GUI thread through the same Post. Mutexes are released before tasks run, so a task may call back
 * into this code.
 */
#include "app/GuiThread.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/Logging.h"
#include "core/QVPostingExecutor.h"

namespace {

std::mutex& InstallLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// Read or replace the pointer only with InstallLock held.
std::shared_ptr<GuiThread::Impl>& InstalledImpl() {
  static std::shared_ptr<GuiThread::Impl>* const impl = new std::shared_ptr<GuiThread::Impl>;
  return *impl;
}

class GuiThreadExecutor : public QVPostingExecutor {
 protected:
  bool IsExecutorThread() const override { return GuiThread::IsGuiThread(); }
  bool PostTask(std::function<void()> task) override { return GuiThread::Post(std::move(task)); }
};

// One thread for every timer of the process: it sleeps until the earliest deadline
// and posts the timer's task; the task checks on the GUI thread that its timer was
// not cancelled meanwhile. Never destroyed (timers may be started at exit).
class TimerService {
 public:
  static TimerService& Get() {
    static TimerService* const service = new TimerService;
    return *service;
  }

  uint64_t Start(int ms, std::function<void()> task) {
    using Clock = std::chrono::steady_clock;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Ids start at 1, which leaves 0 free to mean no timer in CancelTimer and in Run.
    const uint64_t id = ++m_LastId;
    Timer timer;
    timer.deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    timer.task = std::make_shared<std::function<void()>>(std::move(task));
    m_Timers.emplace(id, std::move(timer));
    if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
    // Wakes the thread because the new deadline may be earlier than the one it sleeps towards.
    m_Changed.notify_all();
    return id;
  }

  void Cancel(uint64_t id) {
    std::shared_ptr<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      // A timer already posted but not yet taken is still in the map, so erasing it makes its
      // queued post find nothing. Once Take has removed it, cancelling does nothing.
      auto it = m_Timers.find(id);
      if (it == m_Timers.end()) return;
      dropped = std::move(it->second.task);
      m_Timers.erase(it);
    }
    m_Changed.notify_all();
    // |dropped| (the task's captures) goes outside the lock.
  }

  size_t Pending() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Timers.size();
  }

 private:
  struct Timer {
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<std::function<void()>> task;
    // Set once the task is handed to Post; the entry stays in the map, and counts as pending,
    // until Take or Cancel removes it.
    bool posted = false;
  };

  // Takes the task of a posted timer that was not cancelled meanwhile.
  std::shared_ptr<std::function<void()>> Take(uint64_t id) {
    // The entry is removed before the task runs and the lock ends with this call, so the task can
    // start or cancel timers, even with its own id.
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Timers.find(id);
    if (it == m_Timers.end()) return nullptr;
    auto task = std::move(it->second.task);
    m_Timers.erase(it);
    return task;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      uint64_t due = 0;
      // The scan goes by id and stops at the first due timer. If timer 1 is due at 50 ms and timer
      // 2 at 20 ms, and the thread wakes at 60, timer 1 is posted first and timer 2 on the next
      // pass.
      for (const auto& [id, timer] : m_Timers) {
        if (timer.posted) continue;
        if (timer.deadline <= now) {
          due = id;
          break;
        }
        if (timer.deadline < next) next = timer.deadline;
      }
      if (due == 0) {
        if (next == std::chrono::steady_clock::time_point::max()) {
          m_Changed.wait(lock);
        } else {
          m_Changed.wait_until(lock, next);
        }
        // Scans afresh after every wake, since timers may have been added or cancelled, or the
        // wake may be spurious.
        continue;
      }
      // Marked before unlocking, so a later pass does not post it twice. The entry surely exists:
      // the lock has been held since the scan.
      m_Timers[due].posted = true;
      // Post runs the implementation's code, which must not be entered with the timer mutex held.
      lock.unlock();
      const bool posted = GuiThread::Post([this, due] {
        if (auto task = Take(due)) (*task)();
      });
      if (!posted) {
        LOG(LS_WARNING) << "GuiThread: a timer's task was refused by the GUI thread; dropped";
        // Removes the refused timer and destroys its task, so it no longer counts as pending.
        Take(due);
      }
      lock.lock();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::map<uint64_t, Timer> m_Timers;  // guarded by m_Mutex
  uint64_t m_LastId = 0;               // guarded by m_Mutex
  std::thread m_Thread;                // started with the first timer, never joined
};

}  // namespace

// A call's task: runs at most once, and not at all once its waiter gave up or it
// was cancelled.
struct GuiThread::Call::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;    // guarded by mutex
  bool done = false;       // guarded by mutex
  bool abandoned = false;  // guarded by mutex: the waiter went (bound or cancel)
};

struct GuiThread::Canceller::State {
  std::mutex mutex;
  bool cancelled = false;                            // guarded by mutex
  std::vector<std::shared_ptr<Call::State>> calls;  // guarded by mutex: those waited for
};

GuiThread::Canceller::Canceller() : m_State(std::make_shared<State>()) {}

GuiThread::Canceller::~Canceller() { Cancel(); }

void GuiThread::Canceller::Cancel() {
  std::vector<std::shared_ptr<Call::State>> calls;
  {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->cancelled = true;
    // Takes the list out first, so the canceller's mutex and a call's mutex are never held
    // together here.
    calls.swap(m_State->calls);
  }
  for (const auto& call : calls) {
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      call->abandoned = true;
    }
    call->changed.notify_all();
  }
}

void GuiThread::Canceller::Reopen() {
  std::lock_guard<std::mutex> lock(m_State->mutex);
  m_State->cancelled = false;
}

GuiThread::Call::~Call() {
  if (m_State == nullptr || m_Canceller == nullptr) return;
  std::lock_guard<std::mutex> lock(m_Canceller->mutex);
  // Only unlists the call; its state is not marked abandoned, so the posted task still runs.
  std::erase(m_Canceller->calls, m_State);
}

GuiThread::Call& GuiThread::Call::operator=(Call&& other) {
  if (this != &other) {
    // Moves the old contents into a local whose destructor unlists them from their canceller;
    // plain member assignment would leave the old state in that list.
    Call dropped(std::move(*this));
    m_State = std::move(other.m_State);
    m_Canceller = std::move(other.m_Canceller);
  }
  return *this;
}

bool GuiThread::Call::Wait(int boundMs) {
  QV_DCHECK_MSG(!GuiThread::IsGuiThread(), "a GUI-thread call waited for on the GUI thread");
  if (m_State == nullptr) return false;
  // Empties the call, so a second Wait answers false.
  const std::shared_ptr<State> state = std::exchange(m_State, nullptr);
  bool ran = false;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The bound covers only the start. With 100 ms, a task that starts at 80 and runs for 500 is
    // waited for until about 580, and the answer is true.
    if (!state->changed.wait_for(lock, std::chrono::milliseconds(boundMs < 0 ? 0 : boundMs),
                                 [&] { return state->started || state->abandoned; })) {
      state->abandoned = true;
      LOG(LS_WARNING) << "GuiThread: a task did not start on the GUI thread within " << boundMs
                      << " ms; dropped";
    } else {
      // Started: it runs to its end on the GUI thread, unless cancelled meanwhile.
      state->changed.wait(lock, [&] { return state->done || state->abandoned; });
    }
    // Read under the lock, so a task that finished just before a cancel still counts as run.
    ran = state->done;
  }
  if (m_Canceller != nullptr) {
    std::lock_guard<std::mutex> lock(m_Canceller->mutex);
    std::erase(m_Canceller->calls, state);
  }
  m_Canceller.reset();
  return ran;
}

void GuiThread::Install(std::shared_ptr<Impl> impl) {
  std::shared_ptr<Impl> former;
  {
    std::lock_guard<std::mutex> lock(InstallLock());
    former = std::exchange(InstalledImpl(), std::move(impl));
  }
  // The former one goes (when nothing else holds it) outside the lock.
}

std::shared_ptr<GuiThread::Impl> GuiThread::Installed() {
  // The returned copy keeps the implementation alive for the caller even if Install replaces it
  // meanwhile.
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

bool GuiThread::Perform(std::function<void()> task, int boundMs, Canceller* canceller) {
  // Posting and waiting here would block the thread that has to run the task. Run inline, it
  // ignores both the bound and the canceller.
  if (IsGuiThread()) {
    task();
    return true;
  }
  return PostCall(std::move(task), canceller).Wait(boundMs);
}

GuiThread::Call GuiThread::PostCall(std::function<void()> task, Canceller* canceller) {
  Call call;
  std::shared_ptr<Impl> impl = Installed();
  if (impl == nullptr) {
    LOG(LS_WARNING) << "GuiThread: no GUI thread installed; task dropped";
    return call;
  }
  auto state = std::make_shared<Call::State>();
  if (canceller != nullptr) {
    std::lock_guard<std::mutex> lock(canceller->m_State->mutex);
    if (canceller->m_State->cancelled) return call;
    // Listed before the post, so a Cancel arriving in between still reaches this call.
    canceller->m_State->calls.push_back(state);
  }
  const bool posted = impl->Post([state, task = std::move(task)] {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Checked under the same mutex that Wait uses to give up, so a task is either dropped or
      // seen as started, not both.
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
    if (canceller != nullptr) {
      std::lock_guard<std::mutex> lock(canceller->m_State->mutex);
      std::erase(canceller->m_State->calls, state);
    }
    return call;
  }
  // Set only after a successful post; each refusal above returns an empty call, for which Posted
  // and Wait answer false.
  call.m_State = std::move(state);
  if (canceller != nullptr) call.m_Canceller = canceller->m_State;
  return call;
}

QVPostingExecutor* GuiThread::Executor() {
  static GuiThreadExecutor* const executor = new GuiThreadExecutor;
  return executor;
}

uint64_t GuiThread::StartTimer(int ms, std::function<void()> task) {
  return TimerService::Get().Start(ms, std::move(task));
}

void GuiThread::CancelTimer(uint64_t id) {
  if (id != 0) TimerService::Get().Cancel(id);
}

size_t GuiThread::PendingTimers() { return TimerService::Get().Pending(); }
