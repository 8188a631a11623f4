// One ordered record of what the conference tests watch: GUI-delegate calls,
// SignalStatus emissions, checkpoints, each with the thread it came on and the
// object it concerns, so a test can check what happened in which order and where.
//
// Threading: every call is safe from any thread; waits are bounded.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Map.h"
#include "support/kit/KitTime.h"

class QVPlaybackController;

namespace qvtest {

struct JournalEntry {
  std::string what;               // "OnPBCStatusChanged", "SignalStatus", "CHECKPOINT", ...
  int value = 0;                  // the state or checkpoint
  const void* subject = nullptr;  // the controller (or feature) concerned; null for none
  std::thread::id thread;
  Map info;
};

class EventJournal {
 public:
  void Add(const std::string& what, int value, const void* subject = nullptr,
           const Map& info = Map());
  std::vector<JournalEntry> Entries() const;
  // The entries of |what| (any value), in order.
  std::vector<JournalEntry> Of(const std::string& what) const;
  // How many entries of |what| with |value| (and |subject| when given) there are.
  int Count(const std::string& what, int value, const void* subject = nullptr) const;
  // Waits until Count(...) reaches |count|; false after |ms|.
  bool WaitFor(const std::string& what, int value, int count = 1, const void* subject = nullptr,
               int ms = kLongWaitMs) const;
  // Records every SignalStatus of |controller| as "SignalStatus" with the
  // controller as subject. The journal must outlive the controller.
  void WatchStatus(QVPlaybackController* controller);
  void Clear();

 private:
  int CountLocked(const std::string& what, int value, const void* subject) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<JournalEntry> entries_;  // guarded by mutex_
};

}  // namespace qvtest
