/*
 * Exercises a message queue from posting to teardown: ordering, delays, peeking, clearing,
 * quitting and the socket server it waits on. In the simpler tests one thread plays both sides,
 * posting and then calling Get and Dispatch, while handlers record ids in order of arrival and
 * tracked data counts its deletions. The rule behind these counts is ownership: the queue deletes
 * posted data unless a handler or the caller of Clear takes it.
 */
#include "base/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BaseTestUtil.h"
#include "base/MessageArgs.h"
#include "base/MessageHandler.h"
#include "base/ScopedMessageData.h"
#include "base/Thread.h"

namespace talk_base {
namespace {

using test::FakeSocketServer;
using test::kLongWaitMs;
using test::Stopwatch;
using test::TrackedData;

class RecordingHandler : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    if (keep_data) {
      // Takes ownership; the null written next keeps Dispatch from deleting the data as well. Only
      // the latest data is held, so a second message would free the first.
      kept.reset(msg->pdata);
      msg->pdata = nullptr;
    }
  }
  std::vector<uint32_t> ids;
  bool keep_data = false;
  std::unique_ptr<MessageData> kept;
};

// Takes and dispatches everything that is due now.
void DrainNow(MessageQueue* queue) {
  // A timeout of 0 makes Get return false instead of waiting, so delayed messages that are not yet
  // due stay queued.
  Message msg;
  while (queue->Get(&msg, 0)) queue->Dispatch(&msg);
}

TEST(MessageQueueTest, DispatchesInPostOrderAndDeletesTheData) {
  MessageQueue queue;
  RecordingHandler handler;
  std::atomic<int> deleted{0};
  for (uint32_t id = 1; id <= 5; ++id) queue.Post(&handler, id, new TrackedData(&deleted));
  EXPECT_EQ(queue.size(), 5u);
  DrainNow(&queue);
  EXPECT_EQ(handler.ids, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(deleted.load(), 5);
  EXPECT_TRUE(queue.empty());
}

TEST(MessageQueueTest, HandlerKeepsDataBySettingItToNull) {
  MessageQueue queue;
  RecordingHandler handler;
  handler.keep_data = true;
  std::atomic<int> deleted{0};
  queue.Post(&handler, 1, new TrackedData(&deleted, 42));
  DrainNow(&queue);
  EXPECT_EQ(deleted.load(), 0);
  ASSERT_NE(handler.kept, nullptr);
  EXPECT_EQ(static_cast<TrackedData*>(handler.kept.get())->value, 42);
  handler.kept.reset();
  EXPECT_EQ(deleted.load(), 1);
}

TEST(MessageQueueTest, ScopedDataAndArgumentTuplesAreDeletedWithTheMessage) {
  MessageQueue queue;
  std::atomic<int> deleted{0};
  std::string seen;
  int seen_int = 0;
  class ArgsHandler : public MessageHandler {
   public:
    ArgsHandler(std::string* s, int* i) : s_(s), i_(i) {}
    void OnMessage(Message* msg) override {
      if (msg->message_id == 1) {
        // The cast is unchecked and must name exactly the type posted under id 1. Id 2 carries
        // another type, hence the test of the id first.
        auto* args = static_cast<ScopedMessageData<MessageArg2<int, std::string>>*>(msg->pdata);
        *i_ = args->data()->arg1;
        *s_ = args->data()->arg2;
      }
    }

   private:
    std::string* s_;
    int* i_;
  } handler(&seen, &seen_int);
  queue.Post(&handler, 1,
             new ScopedMessageData<MessageArg2<int, std::string>>(
                 new MessageArg2<int, std::string>(7, "seven")));
  // The handler ignores this message, yet the count reaches 1: deleting the wrapper deletes the
  // object it holds.
  queue.Post(&handler, 2, new ScopedMessageData<TrackedData>(new TrackedData(&deleted)));
  DrainNow(&queue);
  EXPECT_EQ(seen_int, 7);
  EXPECT_EQ(seen, "seven");
  EXPECT_EQ(deleted.load(), 1);
}

TEST(MessageQueueTest, GetWithTimeoutReturnsFalseAfterAboutTheTime) {
  MessageQueue queue;
  Message msg;
  Stopwatch watch;
  EXPECT_FALSE(queue.Get(&msg, 150));
  EXPECT_GE(watch.ElapsedMs(), 145);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
}

TEST(MessageQueueTest, WaitingGetWakesOnPostFromAnotherThread) {
  FakeSocketServer server;
  MessageQueue queue(&server);
  RecordingHandler handler;
  // A jthread joins in its destructor, so a failed assertion below can return early without ending
  // the process. It is declared last and thus joined before the queue and server go.
  std::jthread poster([&] {
    // Post only once the consumer is inside its wait.
    ASSERT_TRUE(server.entered.Wait(kLongWaitMs));
    queue.Post(&handler, 9);
  });
  Message msg;
  Stopwatch watch;
  ASSERT_TRUE(queue.Get(&msg, kLongWaitMs));
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  // The message is not dispatched; it was posted without data, so nothing is left to delete.
  EXPECT_EQ(msg.message_id, 9u);
  poster.join();
}

TEST(MessageQueueTest, DelayedMessagesComeDueInOrder) {
  MessageQueue queue;
  RecordingHandler handler;
  Stopwatch watch;
  // Posted in the reverse of the due order: 120 ms, 60 ms, then at once. Ids 1, 2, 3 therefore
  // show that due time decides, not posting order.
  queue.PostDelayed(120, &handler, 3);
  queue.PostDelayed(60, &handler, 2);
  queue.Post(&handler, 1);
  EXPECT_EQ(queue.GetDelay(), 0);
  Message msg;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(queue.Get(&msg, kLongWaitMs));
    queue.Dispatch(&msg);
  }
  EXPECT_EQ(handler.ids, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_GE(watch.ElapsedMs(), 115);
  // With nothing left to come due, the delay is unbounded rather than 0.
  EXPECT_EQ(queue.GetDelay(), kForever);
}

// A queue kept busy looks at its delayed message often: it must still not take
// it before its delay has passed in full.
TEST(MessageQueueTest, DelayedMessageNeverComesEarlyOnABusyQueue) {
  MessageQueue queue;
  RecordingHandler handler;
  for (int trial = 0; trial < 20; ++trial) {
    handler.ids.clear();
    // Read before posting, so the measured time can only be longer than the real delay, never
    // shorter.
    const auto posted = std::chrono::steady_clock::now();
    queue.PostDelayed(3, &handler, 2);
    Message msg;
    while (handler.ids.empty() || handler.ids.back() != 2) {
      // A message that is due at once keeps Get from sleeping, so each turn looks at the delayed
      // one again.
      queue.Post(&handler, 1);
      ASSERT_TRUE(queue.Get(&msg, kLongWaitMs));
      queue.Dispatch(&msg);
    }
    const auto waited = std::chrono::steady_clock::now() - posted;
    // Compared at the clock's own precision and without slack: 2.9 ms would fail, where whole
    // milliseconds could hide it.
    ASSERT_GE(waited, std::chrono::milliseconds(3)) << "trial " << trial;
    // The turn that took id 2 had also posted an id 1, which must not carry over into the next
    // trial.
    DrainNow(&queue);
  }
}

TEST(MessageQueueTest, ClearRemovesMatchingMessagesAndDeletesTheirData) {
  MessageQueue queue;
  RecordingHandler a;
  RecordingHandler b;
  std::atomic<int> deleted{0};
  queue.Post(&a, 1, new TrackedData(&deleted));
  queue.Post(&a, 2, new TrackedData(&deleted));
  queue.PostDelayed(10000, &a, 1, new TrackedData(&deleted));
  queue.Post(&b, 1, new TrackedData(&deleted));
  // Matches the handler and the id together, in both the posted and the delayed messages: two go,
  // while id 2 of the same handler and id 1 of the other stay.
  queue.Clear(&a, 1);
  EXPECT_EQ(deleted.load(), 2);
  MessageList removed;
  // A null handler matches any handler. Passing a list hands the removed messages over instead of
  // deleting their data.
  queue.Clear(nullptr, 2, &removed);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(deleted.load(), 2);  // The caller owns removed data.
  delete removed.front().pdata;
  DrainNow(&queue);
  EXPECT_TRUE(a.ids.empty());
  EXPECT_EQ(b.ids, (std::vector<uint32_t>{1}));
}

TEST(MessageQueueTest, DestroyedHandlerLeavesNoMessageInAnyQueue) {
  MessageQueue q1;
  MessageQueue q2;
  RecordingHandler survivor;
  std::atomic<int> deleted{0};
  auto doomed = std::make_unique<RecordingHandler>();
  q1.Post(doomed.get(), 1, new TrackedData(&deleted));
  q2.PostDelayed(10000, doomed.get(), 2, new TrackedData(&deleted));
  q1.Post(&survivor, 3);
  Message peeked;
  // Peeking first means that the doomed handler's message has already been looked at when the
  // handler dies; it must be removed all the same.
  ASSERT_TRUE(q1.Peek(&peeked));
  doomed.reset();
  EXPECT_EQ(deleted.load(), 2);
  EXPECT_EQ(q2.size(), 0u);
  DrainNow(&q1);
  EXPECT_EQ(survivor.ids, (std::vector<uint32_t>{3}));
}

TEST(MessageQueueTest, PeekKeepsTheMessageFirstInLine) {
  MessageQueue queue;
  RecordingHandler handler;
  queue.Post(&handler, 1);
  queue.Post(&handler, 2);
  Message msg;
  ASSERT_TRUE(queue.Peek(&msg));
  EXPECT_EQ(msg.message_id, 1u);
  ASSERT_TRUE(queue.Peek(&msg));
  EXPECT_EQ(msg.message_id, 1u);
  DrainNow(&queue);
  EXPECT_EQ(handler.ids, (std::vector<uint32_t>{1, 2}));
}

TEST(MessageQueueTest, QuitDeliversOnlyWhatWasPostedBeforeAndRestartResumes) {
  MessageQueue queue;
  RecordingHandler handler;
  queue.Post(&handler, 1);
  queue.Post(&handler, 2);
  queue.Quit();
  // Accepted while quitting but held back: it is delivered only after Restart.
  queue.Post(&handler, 3);
  EXPECT_TRUE(queue.IsQuitting());
  Message msg;
  Stopwatch watch;
  while (queue.Get(&msg, kLongWaitMs)) queue.Dispatch(&msg);
  // The Get that ends the loop would otherwise have waited the full kLongWaitMs.
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs / 2);  // No waiting while quitting.
  EXPECT_EQ(handler.ids, (std::vector<uint32_t>{1, 2}));
  queue.Restart();
  EXPECT_FALSE(queue.IsQuitting());
  DrainNow(&queue);
  EXPECT_EQ(handler.ids, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(MessageQueueTest, DisposeDeletesOnTheConsumingThread) {
  MessageQueue queue;
  std::atomic<int> deleted{0};
  queue.Dispose(new TrackedData(&deleted));
  EXPECT_EQ(deleted.load(), 0);
  Message msg;
  // The deletion happens inside Get, which still returns false because there is no message for the
  // caller.
  EXPECT_FALSE(queue.Get(&msg, 0));
  EXPECT_EQ(deleted.load(), 1);
}

TEST(MessageQueueTest, DestroyingTheQueueDeletesPendingData) {
  std::atomic<int> deleted{0};
  RecordingHandler handler;
  {
    MessageQueue queue;
    queue.Post(&handler, 1, new TrackedData(&deleted));
    // Due long after the scope ends, so its data can only be deleted by the queue's destructor.
    queue.PostDelayed(5000, &handler, 2, new TrackedData(&deleted));
  }
  EXPECT_EQ(deleted.load(), 2);
}

TEST(MessageQueueTest, SetSocketServerReplacesAndDeletesTheOldOneWhileTheThreadWaits) {
  // The events outlive the thread, whose end deletes the second server.
  Event old_deleted(true, false);
  Event new_deleted(true, false);
  Thread thread;
  auto* first = new FakeSocketServer(&old_deleted);
  thread.set_socketserver(first);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(first->entered.Wait(kLongWaitMs));  // The thread waits on |first|.

  auto* second = new FakeSocketServer(&new_deleted);
  // From here the first server may be deleted at any moment, so the test watches the event outside
  // it and no longer touches the object.
  thread.set_socketserver(second);
  EXPECT_TRUE(old_deleted.Wait(kLongWaitMs));
  ASSERT_TRUE(second->entered.Wait(kLongWaitMs));  // It moved on to |second|.
  EXPECT_EQ(thread.socketserver(), second);

  // Posts now wake the new server.
  Event ran(false, false);
  EXPECT_TRUE(test::RunOn(&thread, [&] { ran.Set(); }));
  // RunOn returns after the call has run, so no waiting time is needed.
  EXPECT_TRUE(ran.Wait(0));
  thread.Stop();
  // Stopping ends the loop but keeps the server, which goes with the Thread object. That is
  // destroyed before the events, being declared after them.
  EXPECT_FALSE(new_deleted.Wait(0));
}

TEST(MessageQueueTest, OwnedServerIsDeletedWithTheQueueAndUnownedIsNot) {
  Event owned_deleted(true, false);
  Event unowned_deleted(true, false);
  // Lives on the stack and is declared before the queue, so it outlives the queue and must never
  // be deleted by it.
  FakeSocketServer unowned(&unowned_deleted);
  {
    MessageQueue queue(&unowned);
    queue.set_socketserver(new FakeSocketServer(&owned_deleted));
    EXPECT_FALSE(unowned_deleted.Wait(0));
    // The default server comes back; the owned one goes.
    queue.set_socketserver(nullptr);
    EXPECT_TRUE(owned_deleted.Wait(0));
    // Installed a second time through the unowned setter, to show that the queue's destructor
    // leaves it alone too.
    queue.set_socketserver_unowned(&unowned);
  }
  EXPECT_FALSE(unowned_deleted.Wait(0));
}

}  // namespace
}  // namespace talk_base
