#include "core/NotificationManager.h"

#include <algorithm>

#include "base/Logging.h"
#include "core/QVNotification.h"

bool NotificationManager::AddObserver(const std::string& name, QVNotification* observer) {
  std::lock_guard<std::mutex> lock(lock_);
  // A multimap inserts after the equal keys, which keeps registration order.
  observers_.emplace(name, observer);
  return true;
}

void NotificationManager::RemoveObserver(const std::string& name, QVNotification* observer,
                                         bool waitForCalls) {
  std::unique_lock<std::mutex> lock(lock_);
  auto [it, end] = observers_.equal_range(name);
  for (; it != end; ++it) {
    if (it->second == observer) {
      observers_.erase(it);
      break;
    }
  }
  if (!waitForCalls) return;
  // A post that copied the list before may be inside the observer now; the caller
  // may free it once we return. A call on this thread is the observer removing
  // itself: waiting for it would never end.
  const std::thread::id self = std::this_thread::get_id();
  const bool ended = call_ended_.wait_for(lock, observer_wait_, [&] {
    return std::none_of(running_.begin(), running_.end(), [&](const RunningCall& call) {
      return call.observer == observer && call.thread != self;
    });
  });
  if (!ended) {
    LOG(LS_ERROR) << "RemoveObserver: a call to the observer of " << name
                  << " still runs on another thread after " << observer_wait_.count() << " ms";
  }
}

bool NotificationManager::IsRegistered(const std::string& name, QVNotification* observer) const {
  auto [it, end] = observers_.equal_range(name);
  return std::any_of(it, end, [observer](const auto& entry) { return entry.second == observer; });
}

void NotificationManager::EndCall(QVNotification* observer) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    const std::thread::id self = std::this_thread::get_id();
    // Posts nest on one thread; the marks of one observer there are alike.
    auto it = std::find_if(running_.begin(), running_.end(), [&](const RunningCall& call) {
      return call.observer == observer && call.thread == self;
    });
    if (it != running_.end()) running_.erase(it);
  }
  call_ended_.notify_all();
}

void NotificationManager::PostNotification(const std::string& name, Map& info) {
  std::vector<QVNotification*> targets;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto [it, end] = observers_.equal_range(name);
    for (; it != end; ++it) targets.push_back(it->second);
  }
  for (QVNotification* observer : targets) {
    {
      // The check and the mark share one hold of the lock, so a remover either
      // sees the mark and waits, or removed first and the call is skipped.
      std::lock_guard<std::mutex> lock(lock_);
      if (!IsRegistered(name, observer)) continue;
      running_.push_back(RunningCall{observer, std::this_thread::get_id()});
    }
    // Clears the mark even when the observer throws, or removers wait to the bound.
    struct MarkClearer {
      NotificationManager* manager;
      QVNotification* observer;
      ~MarkClearer() { manager->EndCall(observer); }
    } clearer{this, observer};
    observer->OnNotification(name, info);
  }
}

NotificationManager* DefaultNotificationManager() {
  static NotificationManager* const manager = new NotificationManager();
  return manager;
}
