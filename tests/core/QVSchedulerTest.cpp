#include "core/QVScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/Runnable.h"
#include "base/Thread.h"
#include "base/TimeUtils.h"
#include "core/QVScheduleEventHandler.h"
#include "core/QVSystemTick.h"
#include "core/SchedulerContext.h"

namespace {

constexpr int kSchedulerDeadlineMs = 10000;

// A clock that moves only when told to.
class FakeTick : public QVSystemTick {
 public:
  explicit FakeTick(uint64_t start) : now_(start) {}
  bool Init() override { return true; }
  uint64_t NowMs() override { return now_; }
  uint64_t RawTicks() override { return now_; }
  uint64_t TicksPerSecond() override { return 1000; }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  void Advance(uint64_t ms) { now_ += ms; }

 private:
  std::atomic<uint64_t> now_;
};

// Logs (tag, interval) per call; answers with |answer| for its tag (0 when unset).
class Log : public QVScheduleEventHandler {
 public:
  int OnSchedule(int interval, void* data) override {
    const std::string tag = static_cast<const char*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(tag + ":" + std::to_string(interval));
    if (on_call) return on_call(tag);
    return answer;
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

  int answer = 0;
  std::function<int(const std::string&)> on_call;
  std::vector<std::string> calls;

 private:
  std::mutex mutex_;
};

void* Tag(const char* tag) { return const_cast<char*>(tag); }

using Calls = std::vector<std::string>;

// A scheduler driven by hand on the test thread with a fake clock.
class ManualSchedulerTest : public ::testing::Test {
 protected:
  explicit ManualSchedulerTest(uint64_t start = 1000) : clock_(start) {
    EXPECT_TRUE(sched_.Init(&idle_, &clock_));
  }
  // Advances the clock to |ms| after the fixture's start and runs a pass.
  int PassAt(uint64_t ms) {
    clock_.Advance(ms - (clock_.NowMs() - start_));
    return sched_.ProcessDue();
  }

  // Never started: Schedule's wake-ups just queue here.
  talk_base::Thread idle_;
  FakeTick clock_;
  const uint64_t start_ = clock_.NowMs();
  QVScheduler sched_;
  Log log_;
};

TEST_F(ManualSchedulerTest, NothingPendingAnswersMinusOne) { EXPECT_EQ(sched_.ProcessDue(), -1); }

TEST_F(ManualSchedulerTest, TimersRunInDueOrderAndPassesAnswerTheWait) {
  sched_.Schedule(30, &log_, Tag("a"));
  sched_.Schedule(10, &log_, Tag("b"));
  sched_.Schedule(20, &log_, Tag("c"));
  EXPECT_EQ(PassAt(0), 10);
  EXPECT_EQ(PassAt(9), 1);
  EXPECT_TRUE(log_.Take().empty());
  EXPECT_EQ(PassAt(10), 10);
  EXPECT_EQ(log_.Take(), (Calls{"b:10"}));
  // A late pass runs everything due, in due order.
  EXPECT_EQ(PassAt(45), -1);
  EXPECT_EQ(log_.Take(), (Calls{"c:20", "a:30"}));
}

TEST_F(ManualSchedulerTest, EqualDueTimesRunWaitingFirstThenLastScheduled) {
  sched_.Schedule(10, &log_, Tag("waiting"));
  EXPECT_EQ(PassAt(0), 10);
  sched_.Schedule(10, &log_, Tag("first"));
  sched_.Schedule(10, &log_, Tag("second"));
  EXPECT_EQ(PassAt(10), -1);
  EXPECT_EQ(log_.Take(), (Calls{"waiting:10", "second:10", "first:10"}));
}

TEST_F(ManualSchedulerTest, ReturnedIntervalRearmsFromThePassWithTheOriginalDelay) {
  log_.answer = 20;
  sched_.Schedule(5, &log_, Tag("t"));
  EXPECT_EQ(PassAt(5), 20);
  EXPECT_EQ(PassAt(25), 20);
  EXPECT_EQ(PassAt(32), 13);
  // A late pass counts the next interval from itself, not from the missed due time.
  EXPECT_EQ(PassAt(50), 20);
  EXPECT_EQ(PassAt(69), 1);
  EXPECT_EQ(log_.Take(), (Calls{"t:5", "t:5", "t:5"}));
  log_.answer = 0;
  EXPECT_EQ(PassAt(70), -1);
  EXPECT_EQ(PassAt(500), -1);
  EXPECT_EQ(log_.Take(), (Calls{"t:5"}));
}

// Zero and negative answers both end the timer: a negative one must not re-arm it
// at or before the current pass (which would run it in every pass). Only the first
// call answers the ending value, so a timer re-armed by mistake shows as a second
// call rather than a pass that never ends.
class EndingAnswerTest : public ManualSchedulerTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndingAnswerTest, TimerEndsAndCannotBeCancelledAfterwards) {
  int answers = 0;
  log_.on_call = [&](const std::string&) { return answers++ == 0 ? GetParam() : 0; };
  const int id = sched_.Schedule(10, &log_, Tag("t"));
  EXPECT_EQ(PassAt(10), -1);
  EXPECT_EQ(PassAt(11), -1);
  EXPECT_EQ(PassAt(5000), -1);
  EXPECT_EQ(log_.Take(), (Calls{"t:10"}));
  EXPECT_FALSE(sched_.Cancel(id));
}

INSTANTIATE_TEST_SUITE_P(QVScheduler, EndingAnswerTest, ::testing::Values(0, -1, -20, INT32_MIN));

TEST_F(ManualSchedulerTest, NegativeDelayRunsAtTheNextPass) {
  sched_.Schedule(-50, &log_, Tag("t"));
  EXPECT_EQ(PassAt(0), -1);
  EXPECT_EQ(log_.Take(), (Calls{"t:0"}));
}

TEST_F(ManualSchedulerTest, CancelStopsATimerOnceOnly) {
  const int id = sched_.Schedule(10, &log_, Tag("dead"));
  sched_.Schedule(20, &log_, Tag("alive"));
  EXPECT_TRUE(sched_.Cancel(id));
  EXPECT_FALSE(sched_.Cancel(id));
  EXPECT_FALSE(sched_.Cancel(9999));
  EXPECT_EQ(PassAt(30), -1);
  EXPECT_EQ(log_.Take(), (Calls{"alive:20"}));
}

TEST_F(ManualSchedulerTest, HandlerCancellingItselfIsNotCalledAgain) {
  int id = 0;
  log_.on_call = [&](const std::string&) {
    EXPECT_TRUE(sched_.Cancel(id));
    return 40;
  };
  id = sched_.Schedule(10, &log_, Tag("t"));
  // The cancelled record waits out its interval, then is freed without a call.
  EXPECT_EQ(PassAt(10), 40);
  EXPECT_EQ(PassAt(50), -1);
  EXPECT_EQ(PassAt(90), -1);
  EXPECT_EQ(log_.Take(), (Calls{"t:10"}));
}

TEST_F(ManualSchedulerTest, CancelAllFromInsideAHandlerStopsEveryTimerOfThatHandler) {
  Log other;
  log_.answer = 10;
  other.on_call = [&](const std::string&) {
    sched_.CancelAll(&log_);
    return 0;
  };
  sched_.Schedule(10, &log_, Tag("x"));
  sched_.Schedule(15, &log_, Tag("y"));
  sched_.Schedule(12, &other, Tag("killer"));
  sched_.Schedule(30, &other, Tag("bystander"));
  // The cancelled records stay listed until their due times (y at 15), uncalled.
  EXPECT_EQ(PassAt(12), 3);
  EXPECT_EQ(log_.Take(), (Calls{"x:10"}));
  EXPECT_EQ(other.Take(), (Calls{"killer:12"}));
  EXPECT_EQ(PassAt(100), -1);
  EXPECT_TRUE(log_.Take().empty());
  EXPECT_EQ(other.Take(), (Calls{"bystander:30"}));
}

TEST_F(ManualSchedulerTest, LateCancelOfAnEndedIdSparesTheTimerThatReusedItsRecord) {
  const int old_id = sched_.Schedule(10, &log_, Tag("old"));
  EXPECT_EQ(PassAt(10), -1);  // ended by answering 0; its record is free
  const int new_id = sched_.Schedule(10, &log_, Tag("new"));
  EXPECT_NE(new_id, old_id);
  EXPECT_FALSE(sched_.Cancel(old_id));
  EXPECT_EQ(PassAt(20), -1);
  EXPECT_EQ(log_.Take(), (Calls{"old:10", "new:10"}));
}

// The clock's 32-bit wrap falls between due times.
class WrapSchedulerTest : public ManualSchedulerTest {
 protected:
  WrapSchedulerTest() : ManualSchedulerTest(0x1FFFFFFF0ull) {}
};

TEST_F(WrapSchedulerTest, DueTimesAcrossTheWrapKeepTheirOrder) {
  log_.answer = 0;
  sched_.Schedule(40, &log_, Tag("after"));   // due 0x18, past the wrap
  sched_.Schedule(10, &log_, Tag("before"));  // due 0xFFFFFFFA
  sched_.Schedule(16, &log_, Tag("at"));      // due 0x00000000
  EXPECT_EQ(PassAt(0), 10);
  EXPECT_EQ(PassAt(10), 6);
  EXPECT_EQ(log_.Take(), (Calls{"before:10"}));
  EXPECT_EQ(PassAt(16), 24);
  EXPECT_EQ(log_.Take(), (Calls{"at:16"}));
  EXPECT_EQ(PassAt(39), 1);
  EXPECT_EQ(PassAt(40), -1);
  EXPECT_EQ(log_.Take(), (Calls{"after:40"}));
}

TEST_F(WrapSchedulerTest, RearmingAcrossTheWrap) {
  log_.answer = 7;
  sched_.Schedule(5, &log_, Tag("t"));
  for (uint64_t at = 5; at < 40; at += 7) EXPECT_EQ(PassAt(at), 7) << at;
  EXPECT_EQ(log_.Take().size(), 5u);
}

// The owning thread's loop of a scheduler that is given a thread.
class Loop : public talk_base::Runnable {
 public:
  explicit Loop(QVScheduler* sched) : sched_(sched) {}
  void Run(talk_base::Thread* thread) override {
    while (!thread->IsQuitting()) {
      const int ms = sched_->ProcessDue();
      talk_base::Message msg;
      if (thread->Get(&msg, ms)) thread->Dispatch(&msg);
    }
  }

 private:
  QVScheduler* sched_;
};

// A handler that holds its call open until released.
class Blocker : public QVScheduleEventHandler {
 public:
  int OnSchedule(int /*interval*/, void* /*data*/) override {
    ++calls;
    entered.Set();
    EXPECT_TRUE(release.Wait(kSchedulerDeadlineMs));
    returning = true;
    return 10;
  }
  std::atomic<int> calls{0};
  std::atomic<bool> returning{false};
  talk_base::Event entered{false, false};
  talk_base::Event release{false, false};
};

class Flag : public QVScheduleEventHandler {
 public:
  int OnSchedule(int, void*) override {
    fired.Set();
    return 0;
  }
  talk_base::Event fired{true, false};
};

TEST(QVSchedulerThreadTest, CancelFromAnotherThreadWaitsForTheRunningHandler) {
  talk_base::Thread thread;
  QVScheduler sched;
  ASSERT_TRUE(sched.Init(&thread));
  Loop loop(&sched);
  ASSERT_TRUE(thread.Start(&loop));

  Blocker blocker;
  const int id = sched.Schedule(0, &blocker, nullptr);
  ASSERT_TRUE(blocker.entered.Wait(kSchedulerDeadlineMs));

  talk_base::Event cancelled(true, false);
  std::atomic<bool> handler_had_returned{false};
  std::atomic<bool> result{false};
  std::thread canceller([&] {
    result = sched.Cancel(id);
    handler_had_returned = blocker.returning.load();
    cancelled.Set();
  });
  // Cancel must still be waiting while the handler holds its call open.
  EXPECT_FALSE(cancelled.Wait(100));
  blocker.release.Set();
  EXPECT_TRUE(cancelled.Wait(kSchedulerDeadlineMs));
  canceller.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(handler_had_returned);

  // A later timer fires after the cancelled one's re-arm time: no second call.
  Flag sentinel;
  sched.Schedule(40, &sentinel, nullptr);
  EXPECT_TRUE(sentinel.fired.Wait(kSchedulerDeadlineMs));
  EXPECT_EQ(blocker.calls, 1);
  thread.Stop();
}

TEST(QVSchedulerThreadTest, OwnThreadRunsTimersAndScheduleEndsItsWait) {
  QVScheduler sched;
  ASSERT_TRUE(sched.Init(nullptr));
  EXPECT_TRUE(sched.Start());
  EXPECT_FALSE(sched.Start());

  // The loop waits for an hour-long timer; a new one must wake it.
  Flag far;
  sched.Schedule(3600 * 1000, &far, nullptr);
  struct OnOwnThread : QVScheduleEventHandler {
    int OnSchedule(int, void*) override {
      own = thread->IsOwnThread();
      fired.Set();
      return 0;
    }
    talk_base::Thread* thread = nullptr;
    std::atomic<bool> own{false};
    talk_base::Event fired{true, false};
  } near;
  near.thread = sched.thread();
  sched.Schedule(0, &near, nullptr);
  EXPECT_TRUE(near.fired.Wait(kSchedulerDeadlineMs));
  EXPECT_TRUE(near.own);

  // The loop takes the wake-up messages, so they do not pile up in its queue.
  std::vector<Flag> many(50);
  for (Flag& f : many) sched.Schedule(0, &f, nullptr);
  for (Flag& f : many) EXPECT_TRUE(f.fired.Wait(kSchedulerDeadlineMs));
  const int64_t end = talk_base::TimeMillis() + kSchedulerDeadlineMs;
  while (sched.thread()->size() != 0 && talk_base::TimeMillis() < end) {
    talk_base::Thread::SleepMs(1);
  }
  EXPECT_EQ(sched.thread()->size(), 0u);

  sched.Stop();
  sched.Stop();
  EXPECT_FALSE(far.fired.Wait(0));
  // Restartable after a stop.
  EXPECT_TRUE(sched.Start());
  Flag again;
  sched.Schedule(0, &again, nullptr);
  EXPECT_TRUE(again.fired.Wait(kSchedulerDeadlineMs));
}

// A handler that stops its own scheduler only ends the loop: the thread is joined
// and deleted by the next Stop from elsewhere or by the destructor, once.
TEST(QVSchedulerThreadTest, HandlerStoppingItsSchedulerLeavesTheThreadToTheOwner) {
  struct Stopper : QVScheduleEventHandler {
    int OnSchedule(int, void*) override {
      sched->Stop();
      stopped.Set();
      return 0;  // ended: a restarted loop must not stop again
    }
    QVScheduler* sched = nullptr;
    talk_base::Event stopped{true, false};
  };
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart);
    auto sched = std::make_unique<QVScheduler>();
    ASSERT_TRUE(sched->Init(nullptr));
    ASSERT_TRUE(sched->Start());
    Stopper stopper;
    stopper.sched = sched.get();
    sched->Schedule(0, &stopper, nullptr);
    ASSERT_TRUE(stopper.stopped.Wait(kSchedulerDeadlineMs));
    talk_base::Thread* thread = sched->thread();
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->delete_self_when_complete());
    if (restart) {
      // Start joins the ended loop and runs a new one on the same thread object.
      ASSERT_TRUE(sched->Start());
      EXPECT_EQ(sched->thread(), thread);
      Flag again;
      sched->Schedule(0, &again, nullptr);
      EXPECT_TRUE(again.fired.Wait(kSchedulerDeadlineMs));
      sched->Stop();
    }
    sched.reset();  // stops and deletes the thread exactly once (ASan checks)
  }
}

TEST(SchedulerContextTest, EachThreadSeesOnlyItsOwnRecord) {
  const pthread_key_t key = GetSchedulerContextKey();
  EXPECT_EQ(GetSchedulerContextKey(), key);
  QVScheduler sched;
  SchedulerContext mine{nullptr, &sched};
  SetSchedulerContext(key, &mine);
  std::thread other([key] {
    EXPECT_EQ(GetSchedulerContext(key), nullptr);
    SchedulerContext theirs;
    SetSchedulerContext(key, &theirs);
    EXPECT_EQ(GetSchedulerContext(key), &theirs);
    SetSchedulerContext(key, nullptr);
  });
  other.join();
  EXPECT_EQ(GetSchedulerContext(key), &mine);
  SetSchedulerContext(key, nullptr);
}

}  // namespace
