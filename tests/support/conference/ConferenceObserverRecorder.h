// A conference observer that records every status it hears (with its info and
// thread) and may act inside the call (to call back into the host). It adds itself
// to the process-wide conference host when made and removes itself when destroyed.
//
// Threading: calls from any thread; waits are bounded.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conference/QVConferenceObserver.h"
#include "core/Map.h"
#include "support/kit/KitTime.h"

namespace qvtest {

class ConferenceObserverRecorder : public QVConferenceObserver {
 public:
  struct Heard {
    int status;
    Map info;
    std::thread::id thread;
  };

  ConferenceObserverRecorder();
  ~ConferenceObserverRecorder() override;
  ConferenceObserverRecorder(const ConferenceObserverRecorder&) = delete;
  ConferenceObserverRecorder& operator=(const ConferenceObserverRecorder&) = delete;

  // Runs inside each call, before it is recorded; set before anything is heard.
  std::function<void(int status, Map& info)> action;

  void OnConferenceStatusChanged(int status, Map& info) override;

  std::vector<Heard> Calls() const;
  // The statuses heard for |joinerId|, in order.
  std::vector<int> StatusesOf(const std::string& joinerId) const;
  // Waits until |status| was heard |count| times for |joinerId| (any id when empty).
  bool WaitFor(int status, const std::string& joinerId = "", int count = 1,
               int ms = kLongWaitMs) const;

 private:
  int CountLocked(int status, const std::string& joinerId) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Heard> calls_;  // guarded by mutex_
};

}  // namespace qvtest
