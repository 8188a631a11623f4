// A publish-and-subscribe registry keyed by notification name. A post calls every
// observer registered under the name at once, in registration order, on the
// posting thread. The manager owns no observer.
//
// Threading: every call is safe from any thread. A post copies the observers of
// the name under the lock and calls them after releasing it, so an observer may
// post, add or remove observers (itself included) without deadlock. An observer
// added during a post is not called by it; one removed during a post may still be
// called by it, so an observer must outlive every post that may have copied it.
#pragma once

#include <map>
#include <string>

#include "base/CriticalSection.h"
#include "core/QVObj.h"

class QVNotification;

class NotificationManager {
 public:
  NotificationManager() = default;
  NotificationManager(const NotificationManager&) = delete;
  NotificationManager& operator=(const NotificationManager&) = delete;

  // Appends (name, observer) after the name's registrations; a pair already
  // registered is registered again and called once per registration. Always true.
  bool AddObserver(const std::string& name, QVNotification* observer);
  // Removes the first registration of exactly that pair, if any.
  void RemoveObserver(const std::string& name, QVNotification* observer);
  // Calls OnNotification(name, info) on each observer of the name; returns when the
  // last has returned. A name that nobody observes does nothing.
  void PostNotification(const std::string& name, Map& info);
  // The same for a map the caller does not keep.
  void PostNotification(const std::string& name, Map&& info) { PostNotification(name, info); }

 private:
  talk_base::CriticalSection lock_;
  std::multimap<std::string, QVNotification*> observers_;  // guarded by lock_
};

// The process-wide manager, created on the first call (configuration objects that
// are static objects make that call during static construction) and never
// destroyed, so observers may unregister from static destructors.
NotificationManager* DefaultNotificationManager();
