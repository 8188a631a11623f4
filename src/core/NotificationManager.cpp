#include "core/NotificationManager.h"

#include <vector>

#include "core/QVNotification.h"

bool NotificationManager::AddObserver(const std::string& name, QVNotification* observer) {
  talk_base::CritScope cs(&lock_);
  // A multimap inserts after the equal keys, which keeps registration order.
  observers_.emplace(name, observer);
  return true;
}

void NotificationManager::RemoveObserver(const std::string& name, QVNotification* observer) {
  talk_base::CritScope cs(&lock_);
  auto [it, end] = observers_.equal_range(name);
  for (; it != end; ++it) {
    if (it->second == observer) {
      observers_.erase(it);
      return;
    }
  }
}

void NotificationManager::PostNotification(const std::string& name, Map& info) {
  std::vector<QVNotification*> targets;
  {
    talk_base::CritScope cs(&lock_);
    auto [it, end] = observers_.equal_range(name);
    for (; it != end; ++it) targets.push_back(it->second);
  }
  for (QVNotification* observer : targets) observer->OnNotification(name, info);
}

NotificationManager* DefaultNotificationManager() {
  static NotificationManager* const manager = new NotificationManager();
  return manager;
}
