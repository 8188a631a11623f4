// Calls handed to an executor through a link that its owner clears when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "player/GuiOperationLink.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"

namespace qvtest {
namespace {

constexpr char kLinkExecutor[] = "GuiOperationLinkTest_Executor";
constexpr char kOp[] = "Restart_Feature_Joiner";
// A bound for what must happen; a wait meant to time out uses kShortMs.
constexpr int kBoundMs = 10000;
constexpr int kShortMs = 100;

// The per-thread slot an owner sets around its calls.
thread_local const void* t_CurrentOwner = nullptr;

int32_t CodeOf(const Map& results) {
  auto it = results.find(kQVSErrorCodeKey);
  return it != results.end() && it->second.IsNumeric() ? it->second.ToInt32() : -99;
}

// What the owner's bodies and hooks saw, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;  // guarded by mutex
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(entry);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
};

class GuiOperationLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { DefaultOperationManager()->RegisterExecutor(kLinkExecutor, &gui_); }
  void TearDown() override {
    gui_.Release();
    // Every call handed over runs before the executor stops: a dropped one
    // would leave its owner behind.
    Drain();
    DefaultOperationManager()->UnregisterExecutor(kLinkExecutor, &gui_);
    gui_.Stop();
  }

  // A link whose hook puts |this| in the slot around each body.
  std::shared_ptr<GuiOperationLink> MakeLink() {
    return GuiOperationLink::Create("LinkTest", [this](const std::function<void()>& run) {
      journal_.Add("hook in");
      const void* previous = t_CurrentOwner;
      t_CurrentOwner = this;
      run();
      t_CurrentOwner = previous;
      journal_.Add("hook out");
    });
  }
  // A call that records its body and return hook and answers |code|.
  std::shared_ptr<GuiOperationLink::Call> PostRecorded(GuiOperationLink& link, const void* tag,
                                                       int32_t code,
                                                       std::function<void()> during = {}) {
    return link.Post(
        kLinkExecutor, kOp, tag,
        [this, code, during](Map& args, Map& results) {
          journal_.Add("body " + std::to_string(CodeOf(args)) +
                       (t_CurrentOwner == this ? " in slot" : " no slot"));
          if (during) during();
          results[kQVSErrorCodeKey] = QVObj(code);
          results["Feature"] = QVObj("Desktop");
        },
        [this](const Map& results) { journal_.Add("return " + std::to_string(CodeOf(results))); },
        ArgsWithCode(7));
  }
  static Map ArgsWithCode(int32_t code) {
    Map args;
    args[kQVSErrorCodeKey] = QVObj(code);
    return args;
  }
  // Returns once everything queued before it has run (the executor runs in order).
  void Drain() {
    auto marker = GuiOperationLink::Create("Marker");
    auto call = marker->Post(kLinkExecutor, "Marker", nullptr, [](Map&, Map& results) {
      results[kQVSErrorCodeKey] = QVObj(int32_t{0});
    });
    ASSERT_EQ(call->WaitResult(kBoundMs), 0) << "the executor did not drain";
  }

  WorkerExecutor gui_;
  Journal journal_;
};

TEST_F(GuiOperationLinkTest, ForwardsWhileLiveInsideTheHookAndAnswersTheBodysResults) {
  auto link = MakeLink();
  auto call = PostRecorded(*link, &journal_, 0);
  ASSERT_TRUE(call->Handed());
  EXPECT_EQ(call->WaitResult(kBoundMs), 0);
  EXPECT_EQ(call->Name(), kOp);
  EXPECT_EQ(call->Tag(), &journal_);
  EXPECT_EQ(call->Results().at("Feature").ToString(), "Desktop");
  // The slot is set for the body only and restored before the return hook.
  EXPECT_EQ(journal_.Entries(),
            (std::vector<std::string>{"hook in", "body 7 in slot", "hook out", "return 0"}));
  // A body's own failure is the answer, not a refusal.
  auto failing = PostRecorded(*link, &journal_, -5);
  EXPECT_EQ(failing->WaitResult(kBoundMs), -5);
  link->Clear();
}

TEST_F(GuiOperationLinkTest, ACallRunAfterClearDoesNothingAndAnswersFailure) {
  auto link = MakeLink();
  gui_.Block();
  auto queued = PostRecorded(*link, &journal_, 0);
  ASSERT_TRUE(queued->Handed());
  link->Clear();
  EXPECT_FALSE(link->IsLive());
  // Answered at once: a waiter does not sit out its bound for an owner that went.
  EXPECT_TRUE(queued->IsAnswered());
  EXPECT_EQ(queued->ResultCode(), GuiOperationLink::kFailed);
  // Posted after Clear: not handed over at all.
  auto late = PostRecorded(*link, &journal_, 0);
  EXPECT_FALSE(late->Handed());
  EXPECT_EQ(late->WaitResult(0), GuiOperationLink::kFailed);
  gui_.Release();
  Drain();
  EXPECT_TRUE(journal_.Entries().empty()) << journal_.Entries().front();
  EXPECT_EQ(queued->ResultCode(), GuiOperationLink::kFailed);
}

TEST_F(GuiOperationLinkTest, AWaiterThatTimesOutAnswersFailureAndTheLateCallLeavesItAlone) {
  auto link = MakeLink();
  // Queued behind a blocked executor: the run comes after the waiter gave up.
  gui_.Block();
  auto queued = PostRecorded(*link, &journal_, 0);
  EXPECT_EQ(queued->WaitResult(kShortMs), GuiOperationLink::kFailed);
  // This one's waiter lets go of the call entirely; the run must not need it.
  auto dropped = PostRecorded(*link, &journal_, 0);
  EXPECT_EQ(dropped->WaitResult(kShortMs), GuiOperationLink::kFailed);
  dropped.reset();
  gui_.Release();
  Drain();
  EXPECT_TRUE(journal_.Entries().empty());
  EXPECT_EQ(queued->ResultCode(), GuiOperationLink::kFailed);
  EXPECT_EQ(queued->Results().count("Feature"), 0u);

  // Already running when the waiter gives up: it finishes, its results are
  // dropped and its return hook does not run.
  talk_base::Event entered(true, false);
  talk_base::Event finish(true, false);
  auto running = PostRecorded(*link, &journal_, 0, [&] {
    entered.Set();
    EXPECT_TRUE(finish.Wait(kBoundMs));
  });
  ASSERT_TRUE(entered.Wait(kBoundMs));
  EXPECT_EQ(running->WaitResult(kShortMs), GuiOperationLink::kFailed);
  finish.Set();
  Drain();
  EXPECT_EQ(journal_.Entries(),
            (std::vector<std::string>{"hook in", "body 7 in slot", "hook out"}));
  EXPECT_EQ(running->ResultCode(), GuiOperationLink::kFailed);
  EXPECT_EQ(running->Results().count("Feature"), 0u);
  link->Clear();
}

TEST_F(GuiOperationLinkTest, ClearWaitsForACallRunningOnTheExecutor) {
  auto link = MakeLink();
  talk_base::Event entered(true, false);
  talk_base::Event finish(true, false);
  std::atomic<bool> cleared{false};
  std::atomic<bool> clearedBeforeBodyEnded{false};
  auto call = PostRecorded(*link, &journal_, 0, [&] {
    entered.Set();
    EXPECT_TRUE(finish.Wait(kBoundMs));
    clearedBeforeBodyEnded = cleared.load();
  });
  ASSERT_TRUE(entered.Wait(kBoundMs));
  std::thread owner([&] {
    link->Clear();
    cleared = true;
  });
  // Clear has begun once the link is no longer live; only then the body ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (link->IsLive() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(link->IsLive());
  finish.Set();
  owner.join();
  EXPECT_FALSE(clearedBeforeBodyEnded.load());
  EXPECT_TRUE(cleared.load());
  // The body ended before the owner went; the return hook, after, does not run.
  Drain();
  EXPECT_EQ(call->ResultCode(), 0);
  EXPECT_EQ(journal_.Entries(),
            (std::vector<std::string>{"hook in", "body 7 in slot", "hook out"}));
}

TEST_F(GuiOperationLinkTest, ClearFromTheExecutorsOwnThreadDoesNotWaitForItself) {
  auto link = MakeLink();
  auto call = PostRecorded(*link, &journal_, 0, [&] { link->Clear(); });
  EXPECT_EQ(call->WaitResult(kBoundMs), 0);
  EXPECT_FALSE(link->IsLive());
}

TEST_F(GuiOperationLinkTest, CancelAwaitsOnlyTheCallsOfItsItem) {
  auto link = MakeLink();
  int desktop = 0;
  int camera = 0;
  talk_base::Event entered(true, false);
  talk_base::Event finish(true, false);
  auto running = PostRecorded(*link, &desktop, 0, [&] {
    entered.Set();
    EXPECT_TRUE(finish.Wait(kBoundMs));
  });
  ASSERT_TRUE(entered.Wait(kBoundMs));
  auto queuedCamera = PostRecorded(*link, &camera, 0);
  auto queuedDesktop = PostRecorded(*link, &desktop, 0);
  // Nothing runs for the camera: answered and done at once.
  EXPECT_TRUE(link->Cancel(&camera, kBoundMs));
  EXPECT_EQ(queuedCamera->ResultCode(), GuiOperationLink::kFailed);
  EXPECT_FALSE(queuedDesktop->IsAnswered());
  // The desktop's running call holds it: the bounded wait gives up and says so.
  EXPECT_FALSE(link->Cancel(&desktop, kShortMs));
  EXPECT_EQ(queuedDesktop->ResultCode(), GuiOperationLink::kFailed);
  EXPECT_FALSE(running->IsAnswered());
  finish.Set();
  EXPECT_TRUE(link->Cancel(&desktop, kBoundMs));
  EXPECT_TRUE(running->IsAnswered());
  Drain();
  // Only the running call's body ran; the cancelled ones never did.
  const auto entries = journal_.Entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "body 7 in slot"), 1);
  // The link stays live for later calls of the item.
  EXPECT_EQ(PostRecorded(*link, &desktop, 0)->WaitResult(kBoundMs), 0);
  link->Clear();
}

// An executor that shuts down with a call queued destroys it unrun: the call is
// answered with failure at once (its waiter does not sit out its bound), neither
// hook runs, and the operation's owner goes with it (LeakSanitizer checks).
TEST_F(GuiOperationLinkTest, ACallDroppedByItsExecutorAnswersFailure) {
  WorkerExecutor closing;
  DefaultOperationManager()->RegisterExecutor("ClosingExecutor", &closing);
  auto link = MakeLink();
  closing.Block();
  auto queued = link->Post(
      "ClosingExecutor", kOp, nullptr, [this](Map&, Map&) { journal_.Add("body"); },
      [this](const Map&) { journal_.Add("return"); });
  ASSERT_TRUE(queued->Handed());
  EXPECT_FALSE(queued->IsAnswered());
  closing.Stop();
  DefaultOperationManager()->UnregisterExecutor("ClosingExecutor", &closing);
  EXPECT_TRUE(queued->IsAnswered());
  EXPECT_EQ(queued->ResultCode(), GuiOperationLink::kFailed);
  EXPECT_TRUE(journal_.Entries().empty()) << journal_.Entries().front();
  link->Clear();
}

TEST_F(GuiOperationLinkTest, AHandOverTheManagerRefusesAnswersFailure) {
  WorkerExecutor second;
  struct Case {
    const char* what;
    const char* executor;
    bool twice;
  };
  for (const Case& c : {Case{"no executor", "GuiOperationLinkTest_Nobody", false},
                        Case{"two executors", kLinkExecutor, true}}) {
    SCOPED_TRACE(c.what);
    if (c.twice) DefaultOperationManager()->RegisterExecutor(c.executor, &second);
    auto link = MakeLink();
    auto call = link->Post(
        c.executor, kOp, nullptr, [this](Map&, Map&) { journal_.Add("body"); },
        [this](const Map&) { journal_.Add("return"); });
    EXPECT_FALSE(call->Handed());
    EXPECT_TRUE(call->IsAnswered());
    EXPECT_EQ(call->WaitResult(kBoundMs), GuiOperationLink::kFailed);
    if (c.twice) DefaultOperationManager()->UnregisterExecutor(c.executor, &second);
    link->Clear();
  }
  Drain();
  EXPECT_TRUE(journal_.Entries().empty());
}

}  // namespace
}  // namespace qvtest
