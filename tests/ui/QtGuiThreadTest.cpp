/*
 * Checks that closures handed to GuiThread from workers, timers and running tasks are run on the
 * test's own thread, in order, and that none runs after Shutdown. The test thread plays the main
 * thread, so nothing posted runs until it turns a loop: RunLoopWaitUntil, RunLoop, or one of Qt's
 * own loops. Most closures capture the test's locals by reference, so each test waits for them,
 * cancels its guard timer or shuts the queue down before those locals go. Workers are joined
 * before their test returns.
 */
#include "ui/QtGuiThread.h"

#include <gtest/gtest.h>

#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/GuiThread.h"
#include "core/RunLoopWaitUntil.h"
#include "support/ScopedJoin.h"
#include "support/kit/KitTime.h"
#include "ui/QtTestApp.h"

namespace {

using uitest::kWaitSeconds;
using uitest::QtTestApp;

class QtGuiThreadTest : public QtTestApp {};

// Order is promised per worker only: each worker's 300 numbers must arrive ascending, while the
// three sequences may interleave in any way.
TEST_F(QtGuiThreadTest, WorkerTasksRunInPostOrderOnTheMainThread) {
  constexpr int kWorkers = 3;
  constexpr int kPerWorker = 300;
  const std::thread::id mainThread = std::this_thread::get_id();
  // Touched only on the main thread, by the tasks.
  std::vector<std::vector<int>> seen(kWorkers);
  int offMain = 0;
  int done = 0;
  // Atomic because the workers themselves count refusals, unlike the counters above.
  std::atomic<int> refused{0};
  {
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < kPerWorker; ++i) {
          const bool posted = GuiThread::Post([&, w, i] {
            if (std::this_thread::get_id() != mainThread) ++offMain;
            seen[w].push_back(i);
            ++done;
          });
          if (!posted) ++refused;
        }
      });
    }
    // An EXPECT and not an ASSERT: returning here would destroy joinable threads, which terminates
    // the process.
    EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return done == kWorkers * kPerWorker; },
                                 kWaitSeconds));
    for (auto& worker : workers) worker.join();
  }
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(offMain, 0);
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[w].size(), static_cast<size_t>(kPerWorker)) << "worker " << w;
    for (int i = 0; i < kPerWorker; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
  }
}

// A task that turns a nested loop (as a modal alert does) sees the tasks queued
// behind it run inside that loop, still in post order.
TEST_F(QtGuiThreadTest, TasksKeepTheirOrderAcrossANestedLoop) {
  std::vector<std::string> log;
  GuiThread::Post([&] { log.push_back("1"); });
  GuiThread::Post([&] {
    log.push_back("2 begins");
    // Tasks 3 and 4 can run only inside this wait, because task 2 has not returned. The log then
    // ends in "4", the wait ends, and "2 ends" comes last as the fifth entry.
    EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return log.back() == "4"; }, kWaitSeconds));
    log.push_back("2 ends");
  });
  GuiThread::Post([&] { log.push_back("3"); });
  GuiThread::Post([&] { log.push_back("4"); });
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return log.size() == 5; }, kWaitSeconds));
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2 begins", "3", "4", "2 ends"}));
}

TEST_F(QtGuiThreadTest, APostEndsTheMainThreadsWaitBeforeItsSlice) {
  // The slice is far longer than any post should take, so finishing under half of it, 30 s, shows
  // that the post ended the loop and not the timeout.
  constexpr int kSliceMs = 60000;
  bool ran = false;
  qvtest::Stopwatch watch;
  {
    std::thread worker([&] { GuiThread::Post([&] { ran = true; }); });
    qvtest::ScopedJoin join(worker);
    // Whether the post lands before the loop starts or while it runs, the loop ends.
    gui().RunLoop(kSliceMs);
  }
  EXPECT_TRUE(ran);
  EXPECT_LT(watch.ElapsedMs(), kSliceMs / 2);
}

// CPU time of the calling thread, not wall time: a sleeping wait adds almost nothing to it, a
// spinning one nearly its whole length.
double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Once the application is quitting Qt starts no nested loop; a wait then (a
// delegate's, as it ends) still sleeps until a wake instead of spinning, and a post
// still ends it.
TEST_F(QtGuiThreadTest, AWaitWhileTheApplicationQuitsSleepsAndEndsOnAPost) {
  constexpr double kIdleSeconds = 1.0;
  // Stays negative if the task never ran, which the check for at least 0 below catches.
  double idleCpu = -1;
  bool woken = false;
  bool late = false;
  std::thread worker;
  GuiThread::Post([&] {
    // Called inside the task that exec() is running, so both waits below take place while the
    // application is already quitting.
    QApplication::exit(0);
    const double before = ThreadCpuSeconds();
    RunLoopWaitUntil(false, [] { return false; }, kIdleSeconds);
    idleCpu = ThreadCpuSeconds() - before;
    // Started only after the idle wait has been measured, so its post cannot cut that wait short.
    // The posted task must then run inside the second wait.
    worker = std::thread([&] { GuiThread::Post([&] { late = true; }); });
    woken = RunLoopWaitUntil(false, [&] { return late; }, kWaitSeconds);
  });
  // Bounds exec() in case the task's own exit does not end it.
  const uint64_t guard = GuiThread::StartTimer(qvtest::kLongWaitMs * 3, [] { QApplication::exit(-1); });
  QApplication::exec();
  GuiThread::CancelTimer(guard);
  if (worker.joinable()) worker.join();
  EXPECT_TRUE(woken);
  EXPECT_GE(idleCpu, 0);
  // One second of waiting may cost at most 0.25 s of CPU.
  EXPECT_LT(idleCpu, kIdleSeconds / 4) << "the wait spun";
}

TEST_F(QtGuiThreadTest, PerformFromAWorkerRunsOnTheWaitingMainThread) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> performed{false};
  std::atomic<bool> onMain{false};
  std::thread worker([&] {
    performed = GuiThread::Perform([&] { onMain = std::this_thread::get_id() == mainThread; },
                                   qvtest::kLongWaitMs);
  });
  qvtest::ScopedJoin join(worker);
  // The main thread has to keep turning its loop here: the worker's Perform needs it to run the
  // closure, so joining first would leave that call waiting. |onMain| is written before
  // |performed|, so it is settled once this wait succeeds.
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return performed.load(); }, kWaitSeconds));
  EXPECT_TRUE(onMain.load());
}

TEST_F(QtGuiThreadTest, TimersFireUnderTheQtLoopAndACancelledOneNever) {
  const std::thread::id mainThread = std::this_thread::get_id();
  bool cancelledRan = false;
  bool firedOnMain = false;
  bool fired = false;
  // Due at 20 ms, while the loop runs until the 80 ms timer quits it, so a cancelled timer that
  // still fired would be seen.
  const uint64_t cancelled = GuiThread::StartTimer(20, [&] { cancelledRan = true; });
  GuiThread::StartTimer(60, [&] {
    fired = true;
    firedOnMain = std::this_thread::get_id() == mainThread;
  });
  GuiThread::CancelTimer(cancelled);
  // Qt's own loop, not the run-loop hook, delivers the timer's post.
  QEventLoop loop;
  GuiThread::StartTimer(80, [&] { loop.quit(); });
  const uint64_t guard = GuiThread::StartTimer(qvtest::kLongWaitMs, [&] { loop.quit(); });
  loop.exec();
  // The guard's closure refers to the local |loop|, so it must not stay armed past this test.
  GuiThread::CancelTimer(guard);
  EXPECT_TRUE(fired);
  EXPECT_TRUE(firedOnMain);
  EXPECT_FALSE(cancelledRan);
}

TEST_F(QtGuiThreadTest, ShutdownRefusesLaterPostsAndDropsTheQueueUnrun) {
  auto capture = std::make_shared<int>(0);
  std::weak_ptr<int> watch = capture;
  bool ran = false;
  ASSERT_TRUE(GuiThread::Post([&ran, capture] { ran = true; }));
  // Leaves the queued closure as the sole owner, so |watch| expires exactly when the queue
  // destroys it.
  capture.reset();
  gui().Shutdown();
  EXPECT_TRUE(watch.expired()) << "the queued task's captures outlive Shutdown";
  EXPECT_FALSE(GuiThread::Post([&ran] { ran = true; }));
  std::atomic<bool> workerPosted{true};
  std::thread worker([&] { workerPosted = GuiThread::Post([] {}); });
  worker.join();
  EXPECT_FALSE(workerPosted.load());
  // Turns the loop once more to show that neither the dropped task nor the refused one runs late.
  gui().RunLoop(0);
  EXPECT_FALSE(ran);
}

// A task may shut its GUI thread down (its wake's notifier still in its signal);
// the tasks queued behind it never run.
TEST_F(QtGuiThreadTest, ATaskMayShutItsGuiThreadDown) {
  QEventLoop loop;
  bool after = false;
  // The shutdown comes from inside a running task, with the second task already queued behind it.
  // quit() then lets exec() return, as no later post could end it.
  ASSERT_TRUE(GuiThread::Post([&] {
    gui().Shutdown();
    loop.quit();
  }));
  ASSERT_TRUE(GuiThread::Post([&] { after = true; }));
  const uint64_t guard = GuiThread::StartTimer(qvtest::kLongWaitMs, [&] { loop.quit(); });
  loop.exec();
  GuiThread::CancelTimer(guard);
  // Carries out deletions requested through deleteLater, which otherwise wait for an event loop,
  // while the application still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(after);
  EXPECT_FALSE(GuiThread::Post([] {}));
}

}  // namespace
