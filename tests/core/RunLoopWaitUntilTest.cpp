#include "core/RunLoopWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/MessageHandler.h"
#include "base/Thread.h"
#include "base/ThreadManager.h"
#include "base/TimeUtils.h"
#include "support/ScopedJoin.h"

namespace {

// Sets a flag on the thread that dispatches it.
class FlagHandler : public talk_base::MessageHandler {
 public:
  void OnMessage(talk_base::Message*) override {
    ran_on = std::this_thread::get_id();
    done = true;
  }
  std::atomic<bool> done{false};
  std::thread::id ran_on;
};

// Restores the calling thread's default loop when a test ends.
struct HookReset {
  ~HookReset() { SetRunLoopHook({}); }
};

TEST(RunLoopWaitUntilTest, TrueAtOnceDoesNotRunTheLoop) {
  HookReset reset;
  int loops = 0;
  SetRunLoopHook([&](int) { ++loops; });
  EXPECT_TRUE(RunLoopWaitUntil(false, [] { return true; }, 1.0));
  EXPECT_EQ(loops, 0);
}

TEST(RunLoopWaitUntilTest, TimesOutWithFalseAfterAboutTheTime) {
  const int64_t start = talk_base::TimeMillis();
  int checks = 0;
  EXPECT_FALSE(RunLoopWaitUntil(false, [&] { return ++checks, false; }, 0.3));
  const int64_t elapsed = talk_base::TimeMillis() - start;
  EXPECT_GE(elapsed, 300);
  EXPECT_LT(elapsed, 10000);
  // Checked between slices, not in a spin.
  EXPECT_GE(checks, 2);
  EXPECT_LE(checks, 300 / kRunLoopSliceMs + 50);
}

TEST(RunLoopWaitUntilTest, NonPositiveTimeOutChecksOnce) {
  int checks = 0;
  EXPECT_FALSE(RunLoopWaitUntil(false, [&] { return ++checks, false; }, 0.0));
  EXPECT_FALSE(RunLoopWaitUntil(false, [&] { return ++checks, false; }, -5.0));
  EXPECT_EQ(checks, 2);
}

// The default loop dispatches the messages posted to the waiting thread's queue.
TEST(RunLoopWaitUntilTest, DispatchesPostedMessagesWhileWaiting) {
  talk_base::Thread worker;
  worker.SetName("rlwait", nullptr);
  ASSERT_TRUE(worker.Start());
  FlagHandler flag;

  class Waiter : public talk_base::MessageHandler {
   public:
    explicit Waiter(FlagHandler* flag) : flag_(flag) {}
    void OnMessage(talk_base::Message*) override {
      waiting.Set();
      result = RunLoopWaitUntil(false, [this] { return flag_->done.load(); }, 30.0);
      thread = std::this_thread::get_id();
    }
    talk_base::Event waiting{true, false};
    bool result = false;
    std::thread::id thread;

   private:
    FlagHandler* flag_;
  } waiter(&flag);

  std::jthread sender([&] {
    ASSERT_TRUE(waiter.waiting.Wait(10000));
    worker.Post(&flag);
  });
  const int64_t start = talk_base::TimeMillis();
  ASSERT_TRUE(worker.Send(&waiter));
  sender.join();
  EXPECT_TRUE(waiter.result);
  EXPECT_LT(talk_base::TimeMillis() - start, 20000);
  EXPECT_EQ(flag.ran_on, waiter.thread);
  worker.Stop();
}

// A thread with no queue of its own sleeps in slices and still sees a condition
// that another thread makes true.
TEST(RunLoopWaitUntilTest, ThreadWithoutQueueSeesOtherThreadsChange) {
  std::atomic<bool> ready{false};
  talk_base::Event started(true, false);
  bool result = false;
  std::thread waiter([&] {
    talk_base::ThreadManager::SetCurrent(nullptr);
    started.Set();
    result = RunLoopWaitUntil(false, [&] { return ready.load(); }, 30.0);
  });
  const qvtest::ScopedJoin waiter_join(waiter, [&] { ready = true; });
  ASSERT_TRUE(started.Wait(10000));
  ready = true;
  waiter.join();
  EXPECT_TRUE(result);
}

TEST(RunLoopWaitUntilTest, InstalledHookRunsTheLoopInBoundedSlices) {
  // Installed on its own OS thread: hooks belong to the thread that installs them.
  std::vector<int> slices;
  bool event_delivered = false;
  bool result = false;
  std::thread waiter([&] {
    HookReset reset;
    SetRunLoopHook([&](int ms) {
      slices.push_back(ms);
      if (slices.size() == 3) event_delivered = true;
    });
    result = RunLoopWaitUntil(false, [&] { return event_delivered; }, 30.0);
  });
  waiter.join();
  EXPECT_TRUE(result);
  ASSERT_EQ(slices.size(), 3u);
  for (int ms : slices) {
    EXPECT_GT(ms, 0);
    EXPECT_LE(ms, kRunLoopSliceMs);
  }

  // This thread's loop never reaches that hook.
  int checks = 0;
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return ++checks > 2; }, 10.0));
  EXPECT_EQ(slices.size(), 3u);
}

TEST(RunLoopWaitUntilTest, PollingRunsTheLoopWithoutWaiting) {
  HookReset reset;
  std::vector<int> slices;
  SetRunLoopHook([&](int ms) { slices.push_back(ms); });
  EXPECT_TRUE(RunLoopWaitUntil(true, [&] { return slices.size() >= 5; }, 30.0));
  for (int ms : slices) EXPECT_EQ(ms, 0);
}

// Undoes the calling thread's exit when a test ends.
struct ExitReset {
  ~ExitReset() { EndRunLoopExit(); }
};

TEST(RunLoopWaitUntilTest, TheExitEndsTheWaitsOpenAndBoundsTheLaterOnesOnItsThreadOnly) {
  HookReset reset;
  ExitReset exitReset;
  // A long wait whose loop begins the exit from inside (as an Exit clicked during
  // it): it ends at its next check, false, long before its own time.
  int slices = 0;
  int slicesWhenInnerEnded = -1;
  bool innerEnded = false;
  int64_t innerMs = -1;
  SetRunLoopHook([&](int ms) {
    if (++slices != 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
      return;
    }
    BeginRunLoopExit(100);
    EXPECT_TRUE(RunLoopExitBegun());
    // The exit's own wait: at most its bound.
    const int64_t began = talk_base::TimeMillis();
    EXPECT_FALSE(RunLoopWaitUntil(false, [] { return false; }, 60.0));
    innerMs = talk_base::TimeMillis() - began;
    innerEnded = true;
    slicesWhenInnerEnded = slices;
  });
  const int64_t began = talk_base::TimeMillis();
  EXPECT_FALSE(RunLoopWaitUntil(false, [] { return false; }, 60.0));
  const int64_t outerMs = talk_base::TimeMillis() - began;
  ASSERT_TRUE(innerEnded);
  EXPECT_GE(innerMs, 90);
  EXPECT_LT(innerMs, 10000);
  EXPECT_LT(outerMs, 10000) << "the open wait was waited out";
  EXPECT_EQ(slices, slicesWhenInnerEnded) << "the open wait turned the loop again";
  // A second call changes nothing; a wait whose condition holds still answers true.
  BeginRunLoopExit(60000);
  SetRunLoopHook({});
  const int64_t later = talk_base::TimeMillis();
  EXPECT_FALSE(RunLoopWaitUntil(false, [] { return false; }, 60.0));
  EXPECT_LT(talk_base::TimeMillis() - later, 10000);
  EXPECT_TRUE(RunLoopWaitUntil(false, [] { return true; }, 60.0));

  // Another thread's waits are its own.
  std::atomic<bool> otherBegun{true};
  std::thread other([&] {
    otherBegun = RunLoopExitBegun();
    EXPECT_TRUE(RunLoopWaitUntil(false, [] { return true; }, 1.0));
  });
  other.join();
  EXPECT_FALSE(otherBegun.load());

  EndRunLoopExit();
  EXPECT_FALSE(RunLoopExitBegun());
  const int64_t after = talk_base::TimeMillis();
  EXPECT_FALSE(RunLoopWaitUntil(false, [] { return false; }, 0.3));
  EXPECT_GE(talk_base::TimeMillis() - after, 250) << "the exit's bound outlived it";
}

// A loop of waits that the Exit comes into: the open wait ends, and so does the
// loop, at its next check, though each of its waits is short and its count long.
TEST(RunLoopWaitUntilTest, TheExitEndsALoopOfWaitsBegunBeforeIt) {
  HookReset reset;
  ExitReset exitReset;
  int slices = 0;
  SetRunLoopHook([&](int ms) {
    if (++slices == 3) BeginRunLoopExit(60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
  });
  RunLoopWaitSeries waits;
  EXPECT_FALSE(waits.Cut());
  int rounds = 0;
  const int64_t began = talk_base::TimeMillis();
  // 200 waits of 0.1 s, as an attendee's preview waits for its exchange.
  while (rounds < 200 && !waits.Cut()) {
    ++rounds;
    EXPECT_FALSE(waits.Wait(false, [] { return false; }, 0.1));
  }
  EXPECT_LT(talk_base::TimeMillis() - began, 10000) << "the loop was waited out";
  EXPECT_TRUE(waits.Cut());
  EXPECT_LE(rounds, 2) << "the loop began another wait after the Exit";
  const int slicesAtEnd = slices;
  // Later waits of the series run no loop, but still see a condition that holds.
  EXPECT_TRUE(waits.Wait(false, [] { return true; }, 60.0));
  EXPECT_FALSE(waits.Wait(false, [] { return false; }, 60.0));
  EXPECT_EQ(slices, slicesAtEnd);
}

// A loop begun during the Exit is the Exit's own: all its waits together last
// about the Exit's bound, not each of them.
TEST(RunLoopWaitUntilTest, ALoopBegunDuringTheExitHasTheExitsBoundInAll) {
  ExitReset exitReset;
  BeginRunLoopExit(300);
  RunLoopWaitSeries waits;
  EXPECT_FALSE(waits.Cut());
  int rounds = 0;
  const int64_t began = talk_base::TimeMillis();
  while (rounds < 11 && !waits.Cut()) {
    ++rounds;
    waits.Wait(false, [] { return false; }, 1.0);
  }
  const int64_t took = talk_base::TimeMillis() - began;
  EXPECT_TRUE(waits.Cut());
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 5000) << "each wait had the bound, not the loop";
}

}  // namespace
