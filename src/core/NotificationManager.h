// A publish-and-subscribe registry keyed by notification name. A post calls every
// observer registered under the name at once, in registration order, on the
// posting thread. The manager owns no observer.
//
// Threading: every call is safe from any thread. A post copies the observers of
// the name under the lock and calls them with no lock held, so an observer may
// post, add or remove observers (itself included) without deadlock. An observer
// added during a post is not called by it; one whose registration is removed
// during a post is skipped by it if its turn has not yet come. RemoveObserver
// returns only once no call to that observer runs on another thread (bounded by
// the manager's observer wait), so an observer may unregister in its destructor
// while other threads post. A call on the remover's own thread is not waited for:
// it is the observer removing itself. So a caller of RemoveObserver must not hold
// a lock that the observer's OnNotification takes, or both wait until the bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QVObj.h"

class QVNotification;

class NotificationManager {
 public:
  // How long RemoveObserver waits, by default, for calls running on other threads.
  static constexpr std::chrono::milliseconds kObserverWait{30000};

  NotificationManager() = default;
  // |observerWait| bounds RemoveObserver's wait (tests shorten it).
  explicit NotificationManager(std::chrono::milliseconds observerWait)
      : observer_wait_(observerWait) {}
  NotificationManager(const NotificationManager&) = delete;
  NotificationManager& operator=(const NotificationManager&) = delete;

  // Appends (name, observer) after the name's registrations; a pair already
  // registered is registered again and called once per registration. Always true.
  bool AddObserver(const std::string& name, QVNotification* observer);
  // Removes the first registration of exactly that pair, if any, then waits until
  // no call to |observer| (under any name) runs on another thread. Returns when
  // none runs, or after the observer wait with an error logged. |waitForCalls|
  // false skips the wait, for an observer that outlives its registration.
  void RemoveObserver(const std::string& name, QVNotification* observer,
                      bool waitForCalls = true);
  // Calls OnNotification(name, info) on each observer of the name whose
  // registration still exists at its turn; returns when the last has returned. A
  // name that nobody observes does nothing.
  void PostNotification(const std::string& name, Map& info);
  // The same for a map the caller does not keep.
  void PostNotification(const std::string& name, Map&& info) { PostNotification(name, info); }

 private:
  struct RunningCall {
    QVNotification* observer;
    std::thread::id thread;
  };

  // True when (name, observer) is registered; lock_ held.
  bool IsRegistered(const std::string& name, QVNotification* observer) const;
  // Takes out one mark of |observer| on this thread and wakes the removers.
  void EndCall(QVNotification* observer);

  const std::chrono::milliseconds observer_wait_ = kObserverWait;
  // Never held during a call, so it need not be recursive.
  std::mutex lock_;
  std::condition_variable call_ended_;                      // signalled after a call
  std::multimap<std::string, QVNotification*> observers_;  // guarded by lock_
  std::vector<RunningCall> running_;                        // guarded by lock_
};

// The process-wide manager, created on the first call (configuration objects that
// are static objects make that call during static construction) and never
// destroyed, so observers may unregister from static destructors.
NotificationManager* DefaultNotificationManager();
