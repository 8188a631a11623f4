// A QVPostingExecutor over a worker thread with a task queue, standing in for the
// user interface's main-thread executor. Header only, for every test binary that
// links the core runtime.
//
// Threading: ExecOperation (through the base) and Queued from any thread; Stop,
// Block and Release from the test's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/QVPostingExecutor.h"

namespace qvtest {

// An executor over a worker thread with a task queue. Stop() ends the worker;
// tasks still queued are destroyed unrun, and later posts are refused.
class WorkerExecutor : public QVPostingExecutor {
 public:
  WorkerExecutor() : worker_([this] { Loop(); }) {}
  ~WorkerExecutor() override { Stop(); }

  void Stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      dropped.swap(tasks_);
      cv_.notify_all();
    }
    dropped.clear();
    if (worker_.joinable()) worker_.join();
  }
  // Holds the worker back until Release(), so tests can queue work behind it.
  void Block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = false;
    cv_.notify_all();
  }
  std::thread::id WorkerId() const { return worker_.get_id(); }
  // The tasks waiting for the worker (held back by Block, or not yet taken).
  size_t Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }

 protected:
  bool IsExecutorThread() const override { return std::this_thread::get_id() == worker_.get_id(); }
  bool PostTask(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    cv_.notify_all();
    return true;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return stopping_ || (!blocked_ && !tasks_.empty()); });
      if (stopping_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  bool blocked_ = false;                     // guarded by mutex_
  std::thread worker_;
};

}  // namespace qvtest
