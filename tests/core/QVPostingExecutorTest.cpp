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
#include "support/WorkerExecutor.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kPostingDeadline = 30s;

using qvtest::WorkerExecutor;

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
