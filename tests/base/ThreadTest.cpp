/*
 * Exercises the life of a Thread: start, posting and sending messages, quitting, joining,
 * restarting, self-deletion, and standing in for an OS thread that already runs. Handlers and
 * runnables store what they saw and then set an Event, which the test waits on before checking.
 * Two notions are kept apart: IsOwnThread asks about the OS thread, while Current is a setting per
 * OS thread that can be pointed at another object. Message data given to Post or Send passes out
 * of the caller's hands, and counted deletions show that it is freed whether or not the handler
 * runs.
 */
#include "base/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "BaseTestUtil.h"
#include "base/Runnable.h"
#include "base/ThreadManager.h"

namespace talk_base {
namespace {

using test::kLongWaitMs;
using test::RunOn;
using test::Stopwatch;
using test::TrackedData;

// Counts its messages and signals each one.
class CountingHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    last_id = msg->message_id;
    on_own_thread = owner && owner->IsOwnThread();
    count.fetch_add(1);
    // The event is set last, so a waiter that wakes finds the fields above filled in.
    handled.Set();
  }
  Thread* owner = nullptr;
  std::atomic<int> count{0};
  std::atomic<uint32_t> last_id{0};
  std::atomic<bool> on_own_thread{false};
  Event handled{false, false};
};

std::string OsThreadName() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof(buf));
  return buf;
}

TEST(ThreadTest, PostedMessagesRunOnTheThread) {
  Thread thread;
  CountingHandler handler;
  handler.owner = &thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.running());
  thread.Post(&handler, 5);
  ASSERT_TRUE(handler.handled.Wait(kLongWaitMs));
  EXPECT_EQ(handler.last_id.load(), 5u);
  EXPECT_TRUE(handler.on_own_thread.load());
  EXPECT_FALSE(thread.IsOwnThread());
  thread.Stop();
  EXPECT_FALSE(thread.running());
}

TEST(ThreadTest, RestartsAfterJoin) {
  Thread thread;
  CountingHandler handler;
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(thread.Start()) << round;
    EXPECT_FALSE(thread.Start());  // Already running.
    thread.Post(&handler, round);
    ASSERT_TRUE(handler.handled.Wait(kLongWaitMs));
    // Quit asks the loop to end and Join waits for the OS thread, after which the object can be
    // started again.
    thread.Quit();
    thread.Join();
    EXPECT_FALSE(thread.running());
  }
  EXPECT_EQ(handler.count.load(), 3);
}

TEST(ThreadTest, StopIsHarmlessBeforeStartTwiceAndOnUnstartedDestruction) {
  {
    Thread never_started;
    never_started.Stop();
    never_started.Join();
  }
  Thread thread;
  thread.Stop();
  ASSERT_TRUE(thread.Start());
  thread.Stop();
  thread.Stop();
  std::thread other([&] { thread.Stop(); });
  other.join();
}

TEST(ThreadTest, ConcurrentStopsJoinOnce) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  // Both calls may find the thread running, yet an OS thread can be joined only once, so one of
  // them has to do the join and the other must cope.
  std::thread a([&] { thread.Stop(); });
  std::thread b([&] { thread.Stop(); });
  a.join();
  b.join();
  EXPECT_FALSE(thread.running());
}

TEST(ThreadTest, ProcessMessagesReturnsTrueWhenTheTimeRunsOut) {
  Thread* main = Thread::Current();
  ASSERT_NE(main, nullptr);
  Stopwatch watch;
  EXPECT_TRUE(main->ProcessMessages(60));
  // Only a lower bound is checked, because a busy machine may wake late by an unknown amount.
  EXPECT_GE(watch.ElapsedMs(), 55);
  main->Quit();
  // After Quit the same call returns false, which tells the caller to stop rather than that the
  // time ran out.
  EXPECT_FALSE(main->ProcessMessages(kLongWaitMs));
  // The main thread's object is shared with other tests, so the quit state must be cleared for
  // later users.
  main->Restart();
}

class RecordingRunnable : public Runnable {
 public:
  void Run(Thread* thread) override {
    ran_on = thread;
    own = thread->IsOwnThread();
    current = Thread::Current();
    name = OsThreadName();
    done.Set();
  }
  Thread* ran_on = nullptr;
  bool own = false;
  Thread* current = nullptr;
  std::string name;
  Event done{false, false};
};

TEST(ThreadTest, RunnableRunsOnTheNamedThreadAsItsCurrentThread) {
  Thread thread;
  EXPECT_TRUE(thread.SetName("QVPlayerExecThread", nullptr));
  RecordingRunnable body;
  ASSERT_TRUE(thread.Start(&body));
  ASSERT_TRUE(body.done.Wait(kLongWaitMs));
  thread.Join();
  EXPECT_EQ(body.ran_on, &thread);
  EXPECT_TRUE(body.own);
  EXPECT_EQ(body.current, &thread);
  EXPECT_EQ(body.name, "QVPlayerExecThr");  // Linux keeps 15 characters.
}

TEST(ThreadTest, RenameAfterStartRenamesTheOsThread) {
  Thread thread;
  thread.SetName("QVPlayerExecThread", &thread);
  // Passing an object adds a space and a hex value after the name. rfind limited to position 0
  // acts as a starts-with test.
  EXPECT_EQ(thread.name().rfind("QVPlayerExecThread 0x", 0), 0u);
  ASSERT_TRUE(thread.Start());
  // The return value is false once the thread runs, yet the rename takes effect both in name()
  // and, cut to 15 characters, in the OS.
  EXPECT_FALSE(thread.SetName("QVPlayer_ExecThread", nullptr));
  EXPECT_EQ(thread.name(), "QVPlayer_ExecThread");
  std::string seen;
  ASSERT_TRUE(RunOn(&thread, [&] { seen = OsThreadName(); }));
  EXPECT_EQ(seen, "QVPlayer_ExecTh");
  thread.Stop();
}

// Deletion observed through a destructor flag.
class SelfDeletingThread : public Thread {
 public:
  SelfDeletingThread(std::atomic<int>* deletions, Event* deleted, bool stop_itself)
      : deletions_(deletions), deleted_(deleted), stop_itself_(stop_itself) {}
  ~SelfDeletingThread() override {
    Stop();  // On its own OS thread, after the body: must not join or re-mark.
    deletions_->fetch_add(1);
    deleted_->Set();
  }
  // Two ways to end: Stop from inside the body, which cannot join itself and so marks the object
  // for deletion, or serving messages until Quit.
  void Run() override {
    if (stop_itself_) {
      Stop();
    } else {
      ProcessMessages(kForever);
    }
  }

 private:
  std::atomic<int>* deletions_;
  Event* deleted_;
  bool stop_itself_;
};

TEST(ThreadTest, MarkedThreadDeletesItselfWhenItsBodyEnds) {
  std::atomic<int> deletions{0};
  Event deleted(true, false);
  // The object deletes itself, so it has to be on the heap and the test must not delete it.
  auto* thread = new SelfDeletingThread(&deletions, &deleted, false);
  thread->set_delete_self_when_complete(true);
  CountingHandler handler;
  ASSERT_TRUE(thread->Start());
  thread->Post(&handler, 1);
  ASSERT_TRUE(handler.handled.Wait(kLongWaitMs));
  thread->Quit();  // The last call on it: from here on it may be gone.
  ASSERT_TRUE(deleted.Wait(kLongWaitMs));
  EXPECT_EQ(deletions.load(), 1);
}

// The flag is not set here: calling Stop from its own body is enough to make the object delete
// itself.
TEST(ThreadTest, ThreadStoppedFromItsOwnBodyDeletesItself) {
  std::atomic<int> deletions{0};
  Event deleted(true, false);
  auto* thread = new SelfDeletingThread(&deletions, &deleted, true);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(deleted.Wait(kLongWaitMs));
  EXPECT_EQ(deletions.load(), 1);
}

TEST(ThreadTest, MarkSetDuringTheRunDeletesTheThread) {
  std::atomic<int> deletions{0};
  Event deleted(true, false);
  auto* thread = new SelfDeletingThread(&deletions, &deleted, false);
  ASSERT_TRUE(thread->Start());
  // Flagged from its own body, then told to quit from there too.
  test::FunctorHandler handler;
  // Both calls run on the thread itself, so the object cannot vanish between them. The test must
  // not touch it after this Post, as it may be gone soon.
  thread->Post(&handler, 0, new TypedMessageData<test::FunctorHandler::Functor>([thread] {
                 thread->set_delete_self_when_complete(true);
                 thread->Quit();
               }));
  ASSERT_TRUE(deleted.Wait(kLongWaitMs));
  EXPECT_EQ(deletions.load(), 1);
}

TEST(ThreadTest, SendRunsOnTheTargetAndReturnsAfterIt) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  CountingHandler handler;
  handler.owner = &thread;
  std::atomic<int> deleted{0};
  EXPECT_TRUE(thread.Send(&handler, 3, new TrackedData(&deleted)));
  EXPECT_EQ(handler.count.load(), 1);
  EXPECT_TRUE(handler.on_own_thread.load());
  EXPECT_EQ(deleted.load(), 1);

  // A send to itself from its own body runs inline instead of deadlocking.
  bool inner = false;
  // The outer call moves onto the thread, and the inner one then targets the thread it is already
  // on.
  ASSERT_TRUE(RunOn(&thread, [&] { inner = RunOn(&thread, [] {}); }));
  EXPECT_TRUE(inner);
  thread.Stop();

  // Nobody runs messages on a stopped thread: dropped, data deleted.
  EXPECT_FALSE(thread.Send(&handler, 4, new TrackedData(&deleted)));
  EXPECT_EQ(deleted.load(), 2);
  EXPECT_EQ(handler.count.load(), 1);
}

// A body that never serves its queue and ends when told.
class SilentThread : public Thread {
 public:
  // Stops here rather than in the base destructor, because by then release, which the body waits
  // on, would be gone.
  ~SilentThread() override { Stop(); }
  void Run() override { release.Wait(kLongWaitMs); }
  Event release{false, false};
};

TEST(ThreadTest, PendingSendIsReleasedUnrunWhenTheBodyEnds) {
  SilentThread thread;
  ASSERT_TRUE(thread.Start());
  CountingHandler handler;
  std::atomic<int> deleted{0};
  std::atomic<bool> result{true};
  // Send may be queued before the body ends or arrive after it. Both paths must give the same
  // outcome: false, no handler call, data deleted once.
  std::thread sender([&] { result = thread.Send(&handler, 1, new TrackedData(&deleted)); });
  thread.release.Set();
  sender.join();
  EXPECT_FALSE(result.load());
  EXPECT_EQ(handler.count.load(), 0);
  EXPECT_EQ(deleted.load(), 1);
}

TEST(ThreadTest, HandlerDestroyedWhileTheThreadIsBusyNeverRuns) {
  Thread thread;
  Event blocked(false, false);
  Event release(false, false);
  test::FunctorHandler blocker;
  ASSERT_TRUE(thread.Start());
  // Keeps the thread inside this functor so that the messages posted below stay in the queue.
  thread.Post(&blocker, 0, new TypedMessageData<test::FunctorHandler::Functor>([&] {
                blocked.Set();
                release.Wait(kLongWaitMs);
              }));
  ASSERT_TRUE(blocked.Wait(kLongWaitMs));
  std::atomic<int> deleted{0};
  // Static because a local class cannot use the automatic variables of the function around it.
  static std::atomic<int> calls{0};
  class Doomed : public MessageHandler {
   public:
    void OnMessage(Message*) override { calls.fetch_add(1); }
  };
  auto* doomed = new Doomed;
  thread.Post(doomed, 1, new TrackedData(&deleted));
  thread.PostDelayed(10, doomed, 2, new TrackedData(&deleted));
  delete doomed;
  // The count is read while the thread is still held, so deleting the handler must itself have
  // cleared both messages, the delayed one too.
  EXPECT_EQ(deleted.load(), 2);
  release.Set();
  ASSERT_TRUE(RunOn(&thread, [] {}));  // Everything before this has been served.
  thread.Stop();
  EXPECT_EQ(calls.load(), 0);
}

TEST(ThreadTest, CurrentThreadIsPerOsThreadAndReassignable) {
  Thread a;
  Thread b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Thread* main_current = Thread::Current();

  bool a_is_current_before = false;
  bool b_is_current_on_a = false;
  bool a_still_own = false;
  ASSERT_TRUE(RunOn(&a, [&] {
    a_is_current_before = a.IsCurrent();
    // Changes the setting for the OS thread of a alone; a keeps running there and still owns it.
    ThreadManager::SetCurrent(&b);
    b_is_current_on_a = b.IsCurrent() && Thread::Current() == &b;
    a_still_own = a.IsOwnThread();
  }));
  EXPECT_TRUE(a_is_current_before);
  EXPECT_TRUE(b_is_current_on_a);
  EXPECT_TRUE(a_still_own);
  // Invisible elsewhere.
  EXPECT_EQ(Thread::Current(), main_current);
  Thread* current_on_b = nullptr;
  ASSERT_TRUE(RunOn(&b, [&] { current_on_b = Thread::Current(); }));
  EXPECT_EQ(current_on_b, &b);
  Thread* current_on_a = nullptr;
  // |a| counts |b| as current, so a send to |b| from |a| runs inline on |a|.
  ASSERT_TRUE(RunOn(&a, [&] { RunOn(&b, [&] { current_on_a = Thread::Current(); }); }));
  EXPECT_EQ(current_on_a, &b);
  a.Stop();
  b.Stop();
}

TEST(ThreadTest, DestroyedThreadIsNoLongerAnyonesCurrentThread) {
  Thread holder;
  ASSERT_TRUE(holder.Start());
  auto* doomed = new Thread;
  // The holder's OS thread now has doomed as its current thread, a pointer that would dangle after
  // the delete unless it were cleared.
  ASSERT_TRUE(RunOn(&holder, [&] { ThreadManager::SetCurrent(doomed); }));
  delete doomed;
  Thread* seen = doomed;
  ASSERT_TRUE(RunOn(&holder, [&] { seen = Thread::Current(); }));
  EXPECT_EQ(seen, nullptr);
  holder.Stop();
}

TEST(ThreadTest, MainThreadIsWrappedAndOtherOsThreadsWrapOnRequest) {
  Thread* main = Thread::Current();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(ThreadManager::IsMainThread());
  EXPECT_TRUE(main->IsOwnThread());
  EXPECT_EQ(ThreadManager::WrapCurrentThread(), main);

  std::thread os_thread([&] {
    EXPECT_FALSE(ThreadManager::IsMainThread());
    EXPECT_EQ(Thread::Current(), nullptr);
    Thread* wrapped = ThreadManager::WrapCurrentThread();
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(Thread::Current(), wrapped);
    EXPECT_TRUE(wrapped->IsOwnThread());
    // A wrapped thread serves its queue when its OS thread asks.
    CountingHandler handler;
    wrapped->Post(&handler, 8);
    // With a time of 0 the call serves what is queued and returns without waiting for more.
    EXPECT_TRUE(wrapped->ProcessMessages(0));
    EXPECT_EQ(handler.count.load(), 1);
    ThreadManager::UnwrapCurrentThread();
    EXPECT_EQ(Thread::Current(), nullptr);
  });
  os_thread.join();
}

TEST(ThreadTest, WrapCurrentMakesAnExistingObjectStandForTheOsThread) {
  std::thread os_thread([] {
    Thread signalling;
    // Binds the object to this OS thread. While bound, it can be neither wrapped again nor
    // started, as it would then stand for two threads.
    EXPECT_TRUE(signalling.WrapCurrent());
    EXPECT_FALSE(signalling.WrapCurrent());
    EXPECT_FALSE(signalling.Start());
    EXPECT_EQ(Thread::Current(), &signalling);
    EXPECT_TRUE(signalling.IsOwnThread());
    signalling.UnwrapCurrent();
    EXPECT_EQ(Thread::Current(), nullptr);
    EXPECT_FALSE(signalling.IsOwnThread());
  });
  os_thread.join();
}

TEST(ThreadTest, SleepMsSleepsAtLeastTheTime) {
  Stopwatch watch;
  Thread::SleepMs(30);
  EXPECT_GE(watch.ElapsedMs(), 29);
}

}  // namespace
}  // namespace talk_base
