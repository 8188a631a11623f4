#include "base/ThreadManager.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/Thread.h"

namespace talk_base {
namespace {

struct Slot;

struct SlotRegistry {
  std::mutex mutex;
  std::vector<Slot*> slots;
};

// Never destroyed: OS threads may end during static destruction.
SlotRegistry& Registry() {
  static SlotRegistry* registry = new SlotRegistry;
  return *registry;
}

struct Slot {
  Slot() {
    SlotRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.slots.push_back(this);
  }
  ~Slot() {
    SlotRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.slots.erase(std::remove(r.slots.begin(), r.slots.end(), this), r.slots.end());
  }

  // Written by the owning OS thread and cleared by ForgetThread from any thread.
  std::atomic<Thread*> current{nullptr};
  // Set once the slot was assigned or the main-thread wrap was considered; only the
  // owning OS thread touches it.
  bool decided = false;
};

thread_local Slot t_slot;

// The object that wraps the main OS thread; kept reachable so that it is not taken
// for a leak at exit.
std::atomic<Thread*> g_main_wrapper{nullptr};

Thread* NewWrapper() {
  auto* thread = new Thread();
  thread->SetName(ThreadManager::IsMainThread() ? "main" : "wrapped", nullptr);
  return thread;
}

}  // namespace

bool ThreadManager::IsMainThread() { return getpid() == gettid(); }

Thread* ThreadManager::CurrentThread() {
  Slot& slot = t_slot;
  if (!slot.decided) {
    slot.decided = true;
    if (IsMainThread()) {
      Thread* thread = NewWrapper();
      thread->created_by_manager_ = true;
      thread->WrapCurrent();
      g_main_wrapper = thread;
    }
  }
  return slot.current.load(std::memory_order_acquire);
}

void ThreadManager::SetCurrent(Thread* thread) {
  Slot& slot = t_slot;
  slot.decided = true;
  slot.current.store(thread, std::memory_order_release);
}

Thread* ThreadManager::WrapCurrentThread() {
  Thread* thread = CurrentThread();
  if (thread) return thread;
  thread = NewWrapper();
  thread->created_by_manager_ = true;
  thread->WrapCurrent();
  if (IsMainThread()) g_main_wrapper = thread;
  return thread;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* thread = CurrentThread();
  if (!thread || !thread->created_by_manager_ || !thread->IsOwnThread()) return;
  thread->UnwrapCurrent();
  Thread* expected = thread;
  g_main_wrapper.compare_exchange_strong(expected, nullptr);
  delete thread;
}

void ThreadManager::ForgetThread(Thread* thread) {
  SlotRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (Slot* slot : r.slots) {
    Thread* expected = thread;
    slot->current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
}

}  // namespace talk_base
