// Joins a test's helper thread (or a list of them) when the scope ends, for threads
// that may still wait for something the rest of the test would have done. A fatal
// assertion returns from the test body; a std::thread still joinable then calls
// std::terminate, which ends the whole binary and hides every result of its shard.
// Where the thread's own waits are bounded, std::jthread is enough; where it may wait
// long or without limit, |wake| ends that wait first (close the stream it reads, set
// the flag it loops on, release the event it waits for).
//
// Declare it after the thread(s) it joins, so that it goes first. On the normal
// path the test joins as usual and the guard does nothing: |wake| runs only when a
// thread is still joinable at the end of the scope.
//
// Threading: the test's own thread only.
#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace qvtest {

class ScopedJoin {
 public:
  explicit ScopedJoin(std::thread& thread, std::function<void()> wake = {})
      : one_(&thread), wake_(std::move(wake)) {}
  // The list may still grow after the guard is made.
  explicit ScopedJoin(std::vector<std::thread>& threads, std::function<void()> wake = {})
      : many_(&threads), wake_(std::move(wake)) {}
  ScopedJoin(const ScopedJoin&) = delete;
  ScopedJoin& operator=(const ScopedJoin&) = delete;

  ~ScopedJoin() {
    std::vector<std::thread*> left;
    if (one_ != nullptr && one_->joinable()) left.push_back(one_);
    if (many_ != nullptr) {
      for (std::thread& thread : *many_) {
        if (thread.joinable()) left.push_back(&thread);
      }
    }
    if (left.empty()) return;
    if (wake_) wake_();
    for (std::thread* thread : left) thread->join();
  }

 private:
  std::thread* one_ = nullptr;
  std::vector<std::thread>* many_ = nullptr;
  std::function<void()> wake_;
};

}  // namespace qvtest
