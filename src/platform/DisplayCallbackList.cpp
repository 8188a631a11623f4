/*
 * Dispatch works on a snapshot of the entries and notes its thread in an entry's callers while
 * that callback runs. Remove unlists the entry, flags it for snapshots already taken, and waits on
 * idle_ for the callers to leave. Shared ownership keeps a removed entry alive until both are done
 * with it.
 */
#include "platform/DisplayCallbackList.h"

#include <algorithm>
#include <chrono>

#include "base/Logging.h"

uint64_t DisplayCallbackList::Add(DisplayServices::ReconfigurationCallback callback) {
  auto entry = std::make_shared<Entry>();
  entry->callback = std::move(callback);
  std::lock_guard<std::mutex> lock(mutex_);
  entry->token = next_token_++;
  entries_.push_back(entry);
  return entry->token;
}

void DisplayCallbackList::Remove(uint64_t token) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [token](const auto& e) { return e->token == token; });
  if (it == entries_.end()) return;
  std::shared_ptr<Entry> entry = *it;
  entries_.erase(it);
  entry->removed = true;
  const std::thread::id self = std::this_thread::get_id();
  // A callback that removes itself is among the callers; without the second test it would wait for
  // its own return until the timeout.
  const bool done = idle_.wait_for(lock, std::chrono::milliseconds(kRemoveWaitMs), [&] {
    return entry->callers.empty() ||
           std::find(entry->callers.begin(), entry->callers.end(), self) != entry->callers.end();
  });
  if (!done) {
    LOG(LS_ERROR) << "RemoveReconfigurationCallback: a call still runs after " << kRemoveWaitMs
                  << " ms; going on";
  }
}

void DisplayCallbackList::Dispatch(uint32_t id, uint32_t flags) {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries = entries_;
  }
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& entry : entries) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked under the same lock that adds the caller, so Remove either prevents the call or
      // sees it running.
      if (entry->removed) continue;
      entry->callers.push_back(self);
    }
    entry->callback(id, flags);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Takes out one mark only: a nested Dispatch on this thread may have added the same id
      // twice.
      entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
    }
    idle_.notify_all();
  }
}

size_t DisplayCallbackList::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
