#include "core/QVPostingExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/QVOperation.h"
#include "core/QVOperationDefs.h"
#include "core/QVOperationManager.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kPostingDeadline = 30s;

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
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool blocked_ = false;
  std::thread worker_;
};

// Records where its body ran; signals when the result hook has run.
class ThreadNotingOwner : public QVOperationDefs {
 public:
  void ExecOperation(const std::string& name, Map& args, Map& results) override {
    body_thread = std::this_thread::get_id();
    if (nested) nested();
    results["Ran"] = true;
  }
  void OnOperationReturn(const std::string& name, Map& results) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++returns;
    cv.notify_all();
  }
  bool WaitReturns(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kPostingDeadline, [&] { return returns >= count; });
  }
  std::function<void()> nested;
  std::thread::id body_thread;
  std::mutex mutex;
  std::condition_variable cv;
  int returns = 0;
};

TEST(QVPostingExecutorTest, WaitingCallReturnsAfterTheBodyRanOnTheWorker) {
  WorkerExecutor executor;
  QVOperationManager manager;
  manager.RegisterExecutor("GUIThreadExecutor", &executor);
  ThreadNotingOwner owner;
  ASSERT_TRUE(manager.ExecOperation("GUIThreadExecutor", &owner, "FeatureInit", Map{}, true));
  // No waiting here: the call itself waited.
  EXPECT_EQ(owner.returns, 1);
  EXPECT_EQ(owner.body_thread, executor.WorkerId());
}

TEST(QVPostingExecutorTest, NonWaitingCallReturnsBeforeTheBody) {
  WorkerExecutor executor;
  ThreadNotingOwner owner;
  executor.Block();
  executor.ExecOperation(new QVOperation(&owner, "FeatureStart", Map{}), false);
  EXPECT_EQ(owner.returns, 0);  // the worker is held back, so nothing ran yet
  executor.Release();
  ASSERT_TRUE(owner.WaitReturns(1));
  EXPECT_EQ(owner.body_thread, executor.WorkerId());
}

TEST(QVPostingExecutorTest, WaitFromTheExecutorsOwnThreadRunsInline) {
  WorkerExecutor executor;
  QVOperationManager manager;
  manager.RegisterExecutor("GUIThreadExecutor", &executor);
  ThreadNotingOwner inner;
  ThreadNotingOwner outer;
  bool inner_done_inside = false;
  outer.nested = [&] {
    // Would deadlock if the nested wait queued behind the running operation.
    manager.ExecOperation("GUIThreadExecutor", &inner, "Restart_Feature", Map{}, true);
    inner_done_inside = inner.returns == 1;
  };
  ASSERT_TRUE(manager.ExecOperation("GUIThreadExecutor", &outer, "FeatureInit", Map{}, true));
  EXPECT_TRUE(inner_done_inside);
  EXPECT_EQ(inner.body_thread, executor.WorkerId());
}

TEST(QVPostingExecutorTest, DroppedOrRefusedOperationsReleaseTheWaiter) {
  auto executor = std::make_unique<WorkerExecutor>();
  ThreadNotingOwner owner;
  executor->Block();
  std::thread waiter([&] {
    executor->ExecOperation(new QVOperation(&owner, "Queued", Map{}), true);
  });
  // Stopping clears the queue; the waiting call must return with nothing run.
  // Stop() may run before the waiter posts: then the post is refused, same outcome.
  executor->Stop();
  waiter.join();
  EXPECT_EQ(owner.returns, 0);
  executor->ExecOperation(new QVOperation(&owner, "Refused", Map{}), true);
  EXPECT_EQ(owner.returns, 0);
}

}  // namespace
