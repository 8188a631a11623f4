// The registered reconfiguration callbacks of a DisplayServices implementation:
// adds and removes them and calls them all for one report.
//
// Threading: every call is safe from any thread. Dispatch calls the callbacks
// without holding the list's lock, so a callback may add or remove callbacks.
// Remove waits (up to kRemoveWaitMs, then logs and returns) until no call of the
// removed callback runs, unless it is called from inside such a call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DisplayServices.h"

class DisplayCallbackList {
 public:
  static constexpr int kRemoveWaitMs = 30000;

  DisplayCallbackList() = default;
  DisplayCallbackList(const DisplayCallbackList&) = delete;
  DisplayCallbackList& operator=(const DisplayCallbackList&) = delete;

  // A token, never 0.
  uint64_t Add(DisplayServices::ReconfigurationCallback callback);
  void Remove(uint64_t token);
  // Calls every callback registered when the dispatch begins and not removed since.
  void Dispatch(uint32_t id, uint32_t flags);
  size_t size();

 private:
  struct Entry {
    uint64_t token = 0;
    DisplayServices::ReconfigurationCallback callback;
    bool removed = false;                  // guarded by mutex_
    std::vector<std::thread::id> callers;  // guarded by mutex_: threads inside it
  };

  std::mutex mutex_;
  std::condition_variable idle_;
  uint64_t next_token_ = 1;                      // guarded by mutex_
  std::vector<std::shared_ptr<Entry>> entries_;  // guarded by mutex_
};
