// The user interface's command facades over two real command endpoints: callbacks
// for handlers, returns and job events, the map rules, and the lifetimes of
// one-shot receivers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "services/CommandManagerApple.h"
#include "services/CommandReceiverApple.h"
#include "services/JobEventReceiverApple.h"
#include "services/QVJob.h"
#include "services/QVJobApple.h"
#include "services/QVSError.h"
#include "support/kit/KitTime.h"
#include "CommandTestPeers.h"

namespace {

using cmdtest::EndpointPair;
using cmdtest::ErrorCodeOf;
using cmdtest::RecordingHandler;

// What one callback saw.
struct Seen {
  bool hadArgs = false;
  bool hadOut = false;
  Map args;
};

// Collects callback calls; waits with deadlines.
class CallbackLog {
 public:
  // A callback that records and then runs |fill| on the out map (when given).
  CommandReceiverApple::Callback Make(std::function<void(Map*)> fill = nullptr) {
    return [this, fill](const Map* args, Map* out) {
      Seen seen{args != nullptr, out != nullptr, args != nullptr ? *args : Map()};
      if (out != nullptr) {
        EXPECT_TRUE(out->empty());
        if (fill) fill(out);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(seen);
      cond_.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs),
                          [&] { return seen_.size() >= count; });
  }
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Seen> seen_;
};

TEST(CommandReceiverAppleTest, MapRules) {
  CallbackLog log;
  CommandReceiverApple receiver(log.Make([](Map* out) { (*out)["Fresh"] = QVObj(1u); }), false);
  Map args;
  args["In"] = QVObj("x");
  Map returns;
  returns["Stale"] = QVObj(true);
  receiver.OnCommand("Cmd", &args, &returns);
  EXPECT_EQ(returns.count("Stale"), 0u);  // emptied before the callback
  EXPECT_EQ(returns["Fresh"].ToUInt32(), 1u);
  receiver.OnCommand("Cmd", nullptr, nullptr);
  std::vector<Seen> seen = log.All();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].hadArgs && seen[0].hadOut);
  EXPECT_STREQ(seen[0].args["In"].ToCString(), "x");
  EXPECT_FALSE(seen[1].hadArgs || seen[1].hadOut);
  // A one-shot receiver frees itself after its call (ASan checks the rest).
  (new CommandReceiverApple(nullptr, true))->OnCommand("Cmd", nullptr, &returns);
  EXPECT_TRUE(returns.empty());
}

// A job that only counts how often its event handler is released.
class FakeJob : public QVJob {
 public:
  bool Issue() override { return true; }
  void Finish() override {}
  bool RaiseEvent(Map&) override { return true; }
  bool Control(Map&) override { return true; }
  void SetTimeOut(unsigned) override {}
  unsigned GetTimeOut() override { return 0; }
  Map& GetJobData() override { return data_; }
  Map& SetJobData(const Map& data) override { return data_ = data; }
  bool AcceptJob(const Map&) override { return true; }
  void ReleaseEventHandler() override { ++releases; }
  int releases = 0;

 private:
  Map data_;
};

TEST(JobEventReceiverAppleTest, AOneShotReceiverDetachesBeforeItIsFreed) {
  CallbackLog log;
  Map args, returns;
  // The usual order: attached, then the event.
  FakeJob job;
  auto* receiver = new JobEventReceiverApple(log.Make(), true);
  std::shared_ptr<JobEventReceiverApple::Link> link = receiver->GetLink();
  receiver->AttachJob(&job);
  EXPECT_EQ(job.releases, 0);
  receiver->OnJobEvent("Work", args, returns);
  EXPECT_EQ(job.releases, 1);
  EXPECT_EQ(link->receiver, nullptr);  // freed itself

  // The event came before the issuer attached the job: AttachJob detaches and frees.
  FakeJob early;
  receiver = new JobEventReceiverApple(log.Make(), true);
  link = receiver->GetLink();
  receiver->OnJobEvent("Work", args, returns);
  EXPECT_NE(link->receiver, nullptr);
  EXPECT_EQ(early.releases, 0);
  receiver->AttachJob(&early);
  EXPECT_EQ(early.releases, 1);
  EXPECT_EQ(link->receiver, nullptr);
  EXPECT_EQ(log.All().size(), 2u);
}

class CommandManagerAppleTest : public ::testing::Test {
 protected:
  CallbackLog handled_, returned_, events_;
  EndpointPair peers_;
  CommandManagerApple facadeA_{&peers_.a.manager};
  CommandManagerApple facadeB_{&peers_.b.manager};
};

TEST_F(CommandManagerAppleTest, HandlersAndReturnsReachCallbacks) {
  EXPECT_TRUE(facadeA_.CanSendCommand());
  EXPECT_TRUE(facadeA_.CanReceiveCommand());
  void* handle = facadeB_.AddCommandHandler(
      "ChangeToConfCtrl", handled_.Make([](Map* out) { (*out)["Done"] = QVObj(true); }));
  ASSERT_NE(handle, nullptr);

  Map args;
  args["Mode"] = QVObj(static_cast<int32_t>(2));
  ASSERT_TRUE(facadeA_.IssueCommand("ChangeToConfCtrl", &args, returned_.Make()));
  ASSERT_TRUE(returned_.WaitFor(1));
  Seen ret = returned_.All()[0];
  EXPECT_TRUE(ret.hadArgs);
  EXPECT_FALSE(ret.hadOut);  // a return has no returns of its own
  EXPECT_TRUE(ret.args["Done"].ToBool());
  Seen cmd = handled_.All()[0];
  EXPECT_TRUE(cmd.hadOut);
  EXPECT_EQ(cmd.args["Mode"].ToInt32(), 2);

  // Null arguments go as an empty map; after removal nobody answers.
  facadeB_.RemoveCommandHandler("ChangeToConfCtrl", handle);
  facadeB_.RemoveCommandHandler("ChangeToConfCtrl", nullptr);
  ASSERT_TRUE(facadeA_.IssueCommand("ChangeToConfCtrl", nullptr, returned_.Make()));
  ASSERT_TRUE(returned_.WaitFor(2));
  EXPECT_EQ(ErrorCodeOf(returned_.All()[1].args), kQVSError_Command_HandlerNotFound);
  EXPECT_EQ(handled_.All().size(), 1u);
}

TEST_F(CommandManagerAppleTest, RemovingAHandlerWaitsForItsRunningCall) {
  talk_base::Event entered(true, false), go(true, false), removed(true, false);
  std::atomic<bool> finished{false};
  void* handle = facadeB_.AddCommandHandler("Slow", [&](const Map*, Map*) {
    entered.Set();
    go.Wait(qvtest::kLongWaitMs);
    finished = true;
  });
  ASSERT_TRUE(facadeA_.IssueCommand("Slow", nullptr, nullptr));
  ASSERT_TRUE(entered.Wait(qvtest::kLongWaitMs));
  std::atomic<bool> finishedWhenRemoved{false};
  std::thread remover([&] {
    facadeB_.RemoveCommandHandler("Slow", handle);  // deletes the receiver
    finishedWhenRemoved = finished.load();
    removed.Set();
  });
  // The call is held open: the removal must not return meanwhile.
  EXPECT_FALSE(removed.Wait(200));
  go.Set();
  EXPECT_TRUE(removed.Wait(qvtest::kLongWaitMs));
  remover.join();
  EXPECT_TRUE(finishedWhenRemoved);
}

TEST_F(CommandManagerAppleTest, FailedIssuesFreeTheirReceivers) {
  QVCommandManager lonely;  // no service, no broker
  lonely.Init();
  CommandManagerApple facade(&lonely);
  EXPECT_FALSE(facade.IssueCommand("X", nullptr, returned_.Make()));
  EXPECT_FALSE(facade.IssueAuthorizedCommand(nullptr, "X", nullptr, nullptr));
  EXPECT_EQ(facade.IssueJob("X", nullptr, events_.Make()), nullptr);
  EXPECT_FALSE(facade.CanSendCommand());
  EXPECT_TRUE(returned_.All().empty());
  EXPECT_TRUE(events_.All().empty());
}

// B answers "Work" with |count| events and keeps the answering job.
struct WorkAnswerer {
  RecordingHandler jobs;
  std::mutex mutex;
  std::unique_ptr<QVJob> job;
  std::string eventCallName;

  WorkAnswerer(CommandServiceImp* service, int count) {
    jobs.action = [this, service, count](const std::string& name, Map* args, Map*) {
      std::lock_guard<std::mutex> lock(mutex);
      eventCallName = (*args)["EventCallName"].ToCString();
      if (eventCallName.empty()) return;
      job.reset(service->CreateJobHolder(name));
      ASSERT_TRUE(job->AcceptJob(*args));
      for (int i = 0; i < count; ++i) {
        Map event;
        event["Seq"] = QVObj(static_cast<int32_t>(i));
        EXPECT_TRUE(job->RaiseEvent(event));
      }
    };
    service->AddCommandHandler("Work", &jobs, true);
  }
};

TEST_F(CommandManagerAppleTest, AOneShotJobReceiverServesTheFirstEventOnly) {
  WorkAnswerer answerer(peers_.b.service, 3);
  RecordingHandler marker;
  ASSERT_TRUE(peers_.a.service->AddCommandHandler("Marker", &marker, true));
  std::unique_ptr<QVJobApple> job(facadeA_.IssueJob("Work", nullptr, events_.Make()));
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(events_.WaitFor(1));
  // Messages from B arrive in order: once the marker is in, all three events were
  // handed over; only the first reached the callback.
  ASSERT_TRUE(answerer.jobs.WaitForCalls(1));
  ASSERT_TRUE(peers_.b.service->IssueCommand("Marker", nullptr, nullptr, 0, nullptr));
  ASSERT_TRUE(marker.WaitForCalls(1));
  std::vector<Seen> seen = events_.All();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args["Seq"].ToInt32(), 0);
  EXPECT_TRUE(seen[0].args.count("ControlCallName"));
  EXPECT_TRUE(seen[0].hadOut);

  EXPECT_TRUE(job->Control(nullptr));
  job->SetTimeOut(60000);
  EXPECT_EQ(job->GetTimeOut(), 60000u);
  // Releasing the facade unregisters the job's names: later events reach nothing.
  job.reset();
  {
    std::lock_guard<std::mutex> lock(answerer.mutex);
    Map late;
    EXPECT_TRUE(answerer.job->RaiseEvent(late));
  }
  ASSERT_TRUE(peers_.b.service->IssueCommand("Marker", nullptr, nullptr, 0, nullptr));
  ASSERT_TRUE(marker.WaitForCalls(2));
  EXPECT_EQ(events_.All().size(), 1u);
}

TEST_F(CommandManagerAppleTest, JobsWithoutACallbackOrWithoutEvents) {
  WorkAnswerer answerer(peers_.b.service, 0);
  std::unique_ptr<QVJobApple> plain(facadeA_.IssueJob("Work", nullptr, nullptr));
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(answerer.jobs.WaitForCalls(1));
  EXPECT_EQ(answerer.eventCallName, "");  // no receiver: an empty EventCallName
  // A one-shot receiver that never served an event is freed with its job.
  std::unique_ptr<QVJobApple> quiet(facadeA_.IssueJob("Work", nullptr, events_.Make()));
  ASSERT_TRUE(answerer.jobs.WaitForCalls(2));
  quiet.reset();
  EXPECT_TRUE(events_.All().empty());
}

}  // namespace
