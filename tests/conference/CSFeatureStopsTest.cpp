// The conference controller's feature stop, suspend, resume and status family: the
// GUI's stop and its orders to the peer, the peer's own suspend and resume orders,
// the running features' reports (by name and entry serial, so a report of a
// feature that has gone stops nothing), and the races of a stop with a report,
// with an operation running on the user interface's thread and with the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "conference/CSFeatureRegistry.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "conference/QVConferenceHost.h"
#include "core/FacilityRegistry.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "player/GuiOperationLink.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayerFeature.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/StubFeature.h"
#include "support/conference/ThreadTasks.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"

namespace conference_feature_stops_test {

using qvtest::ConferenceRig;
using qvtest::LogCapture;
using qvtest::ReturnRecorder;
using qvtest::ScriptedPeer;
using qvtest::ThreadTasks;

constexpr char kName[] = "QV_Feature_Stops_Test";
constexpr int kType = 4711;
constexpr int kShortBoundMs = 300;

int32_t CodeOf(const Map& values) {
  auto it = values.find(kQVSErrorCodeKey);
  return it != values.end() && it->second.IsInteger() ? it->second.ToInt32() : 12345;
}

Map Named(const std::string& name) {
  Map args;
  args["FeatureName"] = QVObj(name);
  return args;
}

// What the test features did, in order, with the thread.
class FeatureTrace {
 public:
  struct Entry {
    std::string what;
    int feature;  // the feature's number
    std::thread::id thread;
  };
  void Add(const std::string& what, int feature) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(Entry{what, feature, std::this_thread::get_id()});
    }
    changed_.notify_all();
  }
  int Count(const std::string& what, int feature = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(what, feature);
  }
  bool WaitFor(const std::string& what, int feature = -1, int count = 1,
               int ms = qvtest::kLongWaitMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return CountLocked(what, feature) >= count; });
  }
  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // The position of the first |what|; -1 when none.
  int IndexOf(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].what == what) return static_cast<int>(i);
    }
    return -1;
  }

  std::atomic<int> live{0};

 private:
  int CountLocked(const std::string& what, int feature) const {
    int n = 0;
    for (const Entry& e : entries_) n += e.what == what && (feature < 0 || e.feature == feature);
    return n;
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// A running feature that records its calls; |on_suspend| runs inside Suspend.
class TraceFeature : public qvtest::StubFeature {
 public:
  TraceFeature(FeatureTrace* trace, int number, bool selfPublished = false, uint32_t mask = 0)
      : StubFeature(&trace->live),
        trace_(trace),
        number_(number),
        self_published_(selfPublished),
        mask_(mask) {
    SetName(kName);
    SetType(kType);
  }
  ~TraceFeature() override { trace_->Add("Deleted", number_); }
  void Stop() override { trace_->Add("Stop", number_); }
  void Suspend() override {
    trace_->Add("Suspend", number_);
    if (on_suspend) on_suspend();
    trace_->Add("SuspendEnd", number_);
  }
  void Resume() override { trace_->Add("Resume", number_); }
  bool IsPublished() override { return self_published_; }
  uint32_t GetPeerChannelFlags() override {
    trace_->Add("Flags", number_);
    return mask_;
  }
  // The report a pipeline would send, on the calling thread.
  void Report(int state) { SignalStatus.emit(this, state); }

  std::function<void()> on_suspend;  // set before the feature runs

 private:
  FeatureTrace* const trace_;
  const int number_;
  const bool self_published_;
  const uint32_t mask_;
};

ConferenceTimings Timings(int guiMs = qvtest::kLongWaitMs, int remoteMs = kShortBoundMs) {
  ConferenceTimings timings;
  timings.remote_call_ms = remoteMs;
  timings.gui_operation_ms = guiMs;
  return timings;
}

// An executor that says when it has been handed a task.
class SignallingExecutor : public qvtest::WorkerExecutor {
 public:
  talk_base::Event handed{false, false};

 protected:
  bool PostTask(std::function<void()> task) override {
    const bool posted = WorkerExecutor::PostTask(std::move(task));
    handed.Set();
    return posted;
  }
};

class FeatureStopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVConferenceHost::GetInstance()->ResetForTesting();
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &worker_);
  }
  void TearDown() override {
    rig_.Dispose();
    worker_.Release();
    DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &worker_);
    QVConferenceHost::GetInstance()->ResetForTesting();
  }

  void Launch(const ConferenceTimings& timings = Timings()) {
    ConferenceRig::Options options = ConferenceRig::Hosting("stops");
    options.make = [timings] { return new PBCConferenceService(timings); };
    ASSERT_TRUE(rig_.Launch(options));
    ASSERT_TRUE(tasks_.Run(controller()->GetThread(),
                           [this] { controller_thread_ = std::this_thread::get_id(); }));
  }
  PBCConferenceService* controller() { return rig_.controller(); }
  // Runs a new feature |number| under kName; the feature stays valid while it runs.
  TraceFeature* Install(int number, bool selfPublished = false, uint32_t mask = 0,
                        std::function<void()> onSuspend = {}) {
    auto feature = std::make_unique<TraceFeature>(&trace_, number, selfPublished, mask);
    feature->on_suspend = std::move(onSuspend);
    TraceFeature* raw = feature.get();
    if (controller()->InstallFeatureForTesting(kName, std::move(feature)) ==
        CSFeatureRegistry::kNone) {
      return nullptr;
    }
    return raw;
  }
  // The GUI's stop of |name|, answered.
  int32_t GuiStop(const std::string& name) {
    ReturnRecorder returns;
    Map args = Named(name);
    if (!controller()->Command("QV_PBC_CMD_StopFeature", args, &returns)) return 999;
    if (!returns.WaitFor(1)) return 998;
    EXPECT_EQ(returns.Returns()[0].name, "QV_PBC_CMD_StopFeatureReturn");
    return CodeOf(returns.Returns()[0].values);
  }
  int Delegated(int state) { return rig_.journal().Count("OnFeatureStatusChanged", state); }
  int Checkpoints() { return rig_.journal().Count("CHECKPOINT", 5); }

  SignallingExecutor worker_;
  FeatureTrace trace_;
  ThreadTasks tasks_;
  ConferenceRig rig_;
  std::thread::id controller_thread_;
};

// ---- Stop ----

TEST_F(FeatureStopsTest, AStopAnswersZeroAndPostsTheCheckpointForRunningAndAbsentNames) {
  Launch();
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "absent");
    rig_.journal().Clear();
    if (running) {
      ASSERT_NE(Install(1), nullptr);
    }
    EXPECT_EQ(GuiStop(kName), 0);
    // Posted after the answer.
    ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
    EXPECT_EQ(Checkpoints(), 1);
    EXPECT_EQ(Delegated(kQVFeatureState_Exit), running ? 1 : 0);
    EXPECT_EQ(trace_.Count("Stop"), 1);
    EXPECT_EQ(trace_.live.load(), 0);
    // The delegate hears the stop's 1007 on the controller's thread, with the name.
    for (const auto& entry : rig_.journal().Of("OnFeatureStatusChanged")) {
      EXPECT_EQ(entry.thread, controller_thread_);
      EXPECT_EQ(entry.info.at("Feature").ToString(), kName);
    }
  }
  // The name is free again.
  EXPECT_NE(Install(2), nullptr);
  EXPECT_EQ(GuiStop(kName), 0);
  EXPECT_EQ(trace_.Count("Deleted", 2), 1);
}

TEST_F(FeatureStopsTest, AStoppedFeatureIsWithdrawnOnlyWhenTheControllerPublishedIt) {
  Launch();
  for (bool selfPublished : {false, true}) {
    SCOPED_TRACE(selfPublished ? "self-published" : "published by the controller");
    TraceFeature* feature = Install(1, selfPublished);
    ASSERT_NE(feature, nullptr);
    if (selfPublished) {
      ASSERT_TRUE(DefaultFacilityRegistry()->RegisterObject(kType, kName, feature));
    }
    EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kName), static_cast<void*>(feature));
    EXPECT_EQ(GuiStop(kName), 0);
    // Compared, never used: the feature has gone.
    EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kName),
              selfPublished ? static_cast<void*>(feature) : nullptr);
    DefaultFacilityRegistry()->UnregisterObject(kType, kName);
  }
}

// ---- Reports ----

TEST_F(FeatureStopsTest, ReportsReachTheDelegateOnTheControllerThread) {
  Launch();
  TraceFeature* feature = Install(1);
  ASSERT_NE(feature, nullptr);

  // 1004 from elsewhere reaches nobody; what follows it shows it was passed by.
  feature->Report(kQVFeatureState_Stopped);
  feature->Report(kQVFeatureState_Running);
  feature->Report(kQVFeatureState_Suspended);
  ASSERT_TRUE(rig_.journal().WaitFor("OnFeatureStatusChanged", kQVFeatureState_Suspended));
  EXPECT_EQ(Delegated(kQVFeatureState_Stopped), 0);
  std::vector<qvtest::JournalEntry> heard = rig_.journal().Of("OnFeatureStatusChanged");
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].value, kQVFeatureState_Running);
  for (const auto& entry : heard) {
    EXPECT_EQ(entry.thread, controller_thread_);
    EXPECT_EQ(entry.subject, static_cast<void*>(feature));
    EXPECT_EQ(entry.info.at("Feature").ToString(), kName);
  }

  // 1004 on the controller's thread reaches it at once.
  ASSERT_TRUE(tasks_.Run(controller()->GetThread(), [&] {
    feature->Report(kQVFeatureState_Stopped);
    EXPECT_EQ(Delegated(kQVFeatureState_Stopped), 1);
  }));
  // Other states change nothing, and the feature keeps running.
  feature->Report(kQVFeatureState_Initialised);
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  EXPECT_EQ(rig_.journal().Of("OnFeatureStatusChanged").size(), 3u);
  EXPECT_EQ(trace_.Count("Stop"), 0);
}

TEST_F(FeatureStopsTest, TheControllersOwnFeatureReportsAsARunningOne) {
  Launch();
  QVPlayerFeature* base = rig_.feature();
  ASSERT_NE(base, nullptr);
  base->SignalStatus.emit(base, kQVFeatureState_Running);
  ASSERT_TRUE(rig_.journal().WaitFor("OnFeatureStatusChanged", kQVFeatureState_Running, 1,
                                     static_cast<void*>(base)));
  ASSERT_TRUE(tasks_.Run(controller()->GetThread(),
                         [&] { base->SignalStatus.emit(base, kQVFeatureState_Stopped); }));
  std::vector<qvtest::JournalEntry> heard = rig_.journal().Of("OnFeatureStatusChanged");
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].value, kQVFeatureState_Stopped);
  for (const auto& entry : heard) {
    EXPECT_EQ(entry.thread, controller_thread_);
    EXPECT_EQ(entry.info.at("Feature").ToString(), base->GetName());
  }
}

TEST_F(FeatureStopsTest, AFeatureReportingItsExitTwiceIsStoppedOnce) {
  Launch();
  TraceFeature* feature = Install(1);
  ASSERT_NE(feature, nullptr);
  // As a pipeline reports its end: on the controller's thread.
  ASSERT_TRUE(tasks_.Run(controller()->GetThread(), [&] {
    feature->Report(kQVFeatureState_Exit);
    feature->Report(kQVFeatureState_Exit);
  }));
  ASSERT_TRUE(trace_.WaitFor("Deleted", 1));
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  EXPECT_EQ(trace_.Count("Stop", 1), 1);
  EXPECT_EQ(Delegated(kQVFeatureState_Exit), 1);
  EXPECT_EQ(Checkpoints(), 1);
}

TEST_F(FeatureStopsTest, ALateExitOfAStoppedFeatureLeavesTheNextOfItsNameRunning) {
  Launch();
  TraceFeature* first = Install(1);
  ASSERT_NE(first, nullptr);
  // Held, the controller's thread gets in order: the GUI's stop, a second feature
  // of the name, then the first one's exit report.
  talk_base::Event release(true, false);
  tasks_.Post(controller()->GetThread(), [&release] { release.Wait(qvtest::kLongWaitMs); });
  ReturnRecorder returns;
  Map args = Named(kName);
  ASSERT_TRUE(controller()->Command("QV_PBC_CMD_StopFeature", args, &returns));
  TraceFeature* second = nullptr;
  tasks_.Post(controller()->GetThread(), [&] { second = Install(2); });
  first->Report(kQVFeatureState_Exit);
  release.Set();
  ASSERT_TRUE(returns.WaitFor(1));
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(trace_.Count("Deleted", 1), 1);
  EXPECT_EQ(trace_.Count("Stop", 2), 0);
  // Used below only while it lives.
  ASSERT_EQ(trace_.live.load(), 1);
  EXPECT_EQ(Checkpoints(), 1);
  // The second one runs and answers for its own name.
  second->Report(kQVFeatureState_Running);
  EXPECT_TRUE(rig_.journal().WaitFor("OnFeatureStatusChanged", kQVFeatureState_Running, 1,
                                     static_cast<void*>(second)));
}

// ---- Orders to the peer ----

struct OrderCase {
  const char* name;
  const char* command;  // the GUI's
  const char* peer_command;
  int peer_code;  // what the peer answers; 1: silent
  int32_t code;
};

class OrderTest : public FeatureStopsTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderTest, TheOrderAnswersThePeersCodeAndLeavesTheLocalFeature) {
  const OrderCase& c = GetParam();
  LogCapture log(talk_base::LS_INFO, true);
  // Only the silent peer needs the short bound; an answer must never race it.
  Launch(Timings(qvtest::kLongWaitMs, c.peer_code == 1 ? kShortBoundMs : qvtest::kLongWaitMs));
  ASSERT_NE(Install(1), nullptr);
  ScriptedPeer::Reply reply = ScriptedPeer::Reply::Error(c.peer_code);
  reply.silent = c.peer_code == 1;
  rig_.peer()->Script(c.peer_command, reply);

  ReturnRecorder returns;
  Map args = Named(kName);
  ASSERT_TRUE(controller()->Command(c.command, args, &returns));
  ASSERT_TRUE(returns.WaitFor(1));
  EXPECT_EQ(returns.Returns()[0].name, std::string(c.command) + "Return");
  EXPECT_EQ(CodeOf(returns.Returns()[0].values), c.code);
  std::vector<ScriptedPeer::Received> sent = rig_.peer()->ReceivedOf(c.peer_command);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].arguments.at("FeatureName").ToString(), kName);
  EXPECT_EQ(log.Contains(std::string(c.peer_command) == "HostSuspendFeature"
                             ? "CS_CMD_SuspendFeature succeed!!"
                             : "CS_CMD_ResumeFeature succeed!!"),
            c.code == 0);
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  EXPECT_EQ(trace_.Count("Suspend") + trace_.Count("Resume") + trace_.Count("Stop"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OrderTest,
    ::testing::Values(
        OrderCase{"SuspendDone", "QV_PBC_CMD_SuspendFeature", "HostSuspendFeature", 0, 0},
        OrderCase{"SuspendRefused", "QV_PBC_CMD_SuspendFeature", "HostSuspendFeature", -3, -3},
        OrderCase{"SuspendUnanswered", "QV_PBC_CMD_SuspendFeature", "HostSuspendFeature", 1, -1},
        OrderCase{"ResumeDone", "QV_PBC_CMD_ResumeFeature", "HostResumeFeature", 0, 0},
        OrderCase{"ResumeRefused", "QV_PBC_CMD_ResumeFeature", "HostResumeFeature", -1, -1},
        OrderCase{"ResumeUnanswered", "QV_PBC_CMD_ResumeFeature", "HostResumeFeature", 1, -1}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// ---- The peer's orders ----

struct PeerOrderCase {
  const char* name;
  const char* command;
  bool running;
  bool wrong_kind;  // "FeatureName" as a number
  int32_t code;
  const char* effect;  // what the feature does, or the log line
};

class PeerOrderTest : public FeatureStopsTest,
                      public ::testing::WithParamInterface<PeerOrderCase> {};

TEST_P(PeerOrderTest, ThePeersOrderRunsOnTheExecutorForARunningFeature) {
  const PeerOrderCase& c = GetParam();
  LogCapture log(talk_base::LS_INFO, true);
  Launch();
  if (c.running) {
    ASSERT_NE(Install(1), nullptr);
  }
  Map args = Named(kName);
  if (c.wrong_kind) args["FeatureName"] = QVObj(int32_t{7});
  ScriptedPeer::Result result = rig_.peer()->Issue(c.command, args);
  ASSERT_TRUE(result.returned);
  EXPECT_EQ(CodeOf(result.values), c.code);
  if (c.running) {
    ASSERT_TRUE(trace_.WaitFor(c.effect, 1));
    for (const auto& entry : trace_.Entries()) {
      if (entry.what == c.effect) {
        EXPECT_EQ(entry.thread, worker_.WorkerId());
      }
    }
  } else {
    EXPECT_TRUE(log.Contains(c.effect));
  }
  // Suspend and resume keep the feature; the peer's "StopFeature" changes nothing
  // and its return carries no code.
  ScriptedPeer::Result stop = rig_.peer()->Issue("StopFeature", Map());
  ASSERT_TRUE(stop.returned);
  EXPECT_EQ(stop.values.count(kQVSErrorCodeKey), 0u);
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  EXPECT_EQ(trace_.Count("Stop"), 0);
  EXPECT_EQ(trace_.live.load(), c.running ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    PeerOrders, PeerOrderTest,
    ::testing::Values(
        PeerOrderCase{"SuspendRunning", "HostSuspendFeature", true, false, 0, "SuspendEnd"},
        PeerOrderCase{"ResumeRunning", "HostResumeFeature", true, false, 0, "Resume"},
        PeerOrderCase{"SuspendAbsent", "HostSuspendFeature", false, false, -1,
                      "CS_CMD_HostSuspendFeature failed - feature not found!!!"},
        PeerOrderCase{"ResumeAbsent", "HostResumeFeature", false, false, -1,
                      "CS_CMD_HostResumeFeature failed - feature not found!!!"},
        PeerOrderCase{"SuspendWrongKind", "HostSuspendFeature", false, true, -1,
                      "CS_CMD_HostSuspendFeature failed - feature not found!!!"}),
    [](const ::testing::TestParamInfo<PeerOrderCase>& info) { return info.param.name; });

// ---- Races ----

TEST_F(FeatureStopsTest, AnExitReportRacingTheGuiStopStopsTheFeatureOnce) {
  Launch();
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    rig_.journal().Clear();
    TraceFeature* feature = Install(round);
    ASSERT_NE(feature, nullptr);
    // The report comes on the controller's thread while the feature lives (only
    // that thread deletes it); which of the two comes first is left to the race.
    std::thread reporter([&] {
      tasks_.Post(controller()->GetThread(), [&, round] {
        if (trace_.Count("Deleted", round) == 0) feature->Report(kQVFeatureState_Exit);
      });
    });
    EXPECT_EQ(GuiStop(kName), 0);
    reporter.join();
    ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
    ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
    EXPECT_EQ(trace_.Count("Stop", round), 1);
    EXPECT_EQ(trace_.Count("Deleted", round), 1);
    EXPECT_EQ(Delegated(kQVFeatureState_Exit), 1);
    const int checkpoints = Checkpoints();
    EXPECT_TRUE(checkpoints == 1 || checkpoints == 2) << checkpoints;
  }
  EXPECT_EQ(trace_.live.load(), 0);
}

TEST_F(FeatureStopsTest, AStopWaitsForTheOperationRunningOnItsFeature) {
  // The controller's thread gives up on the operation after the bound; the stop
  // that follows must not stop or delete the feature while its Suspend runs.
  Launch(Timings(1000));
  TraceFeature* feature = Install(1, false, 0, [this] {
    // Runs until the stop has begun, then a little longer: a stop that does not
    // wait stops the feature meanwhile.
    EXPECT_TRUE(trace_.WaitFor("Flags", 1));
    trace_.WaitFor("Stop", 1, 1, 200);
  });
  ASSERT_NE(feature, nullptr);
  ScriptedPeer::Result result = rig_.peer()->Issue("HostSuspendFeature", Named(kName));
  ASSERT_TRUE(result.returned);
  ASSERT_TRUE(trace_.WaitFor("Suspend", 1));
  EXPECT_EQ(GuiStop(kName), 0);
  ASSERT_TRUE(trace_.WaitFor("Deleted", 1));
  const int suspendEnd = trace_.IndexOf("SuspendEnd");
  ASSERT_GE(suspendEnd, 0);
  EXPECT_LT(suspendEnd, trace_.IndexOf("Stop"));
  EXPECT_LT(suspendEnd, trace_.IndexOf("Deleted"));
}

TEST_F(FeatureStopsTest, AFeatureWhoseOperationOutlastsTheStopIsKeptUntilTheEnd) {
  LogCapture log(talk_base::LS_INFO, true);
  Launch(Timings(kShortBoundMs));
  talk_base::Event release(true, false);
  ASSERT_NE(Install(1, false, 0, [&release] { release.Wait(qvtest::kLongWaitMs); }), nullptr);
  ScriptedPeer::Result result = rig_.peer()->Issue("HostSuspendFeature", Named(kName));
  ASSERT_TRUE(result.returned);
  ASSERT_TRUE(trace_.WaitFor("Suspend", 1));
  // The stop gives up waiting for the operation: the feature leaves the running
  // ones but is not deleted under it.
  EXPECT_EQ(GuiStop(kName), 0);
  EXPECT_TRUE(log.Contains("the feature is kept until the controller goes"));
  EXPECT_EQ(trace_.live.load(), 1);
  EXPECT_NE(Install(2), nullptr);
  release.Set();
  ASSERT_TRUE(trace_.WaitFor("SuspendEnd", 1));
  rig_.Stop();
  ASSERT_TRUE(rig_.WaitForExit());
  EXPECT_EQ(trace_.Count("Deleted", 1), 1);
  EXPECT_EQ(trace_.live.load(), 0);
}

TEST_F(FeatureStopsTest, TheEndDoesNotWaitForASuspendHeldOnTheExecutor) {
  constexpr int kGuiBoundMs = 60000;
  Launch(Timings(kGuiBoundMs));
  ASSERT_NE(Install(1), nullptr);
  worker_.Block();
  ScriptedPeer::Result result = rig_.peer()->Issue("HostSuspendFeature", Named(kName));
  ASSERT_TRUE(result.returned);
  EXPECT_EQ(CodeOf(result.values), 0);
  // The operation is queued behind the block; the controller's thread waits for it.
  ASSERT_TRUE(worker_.handed.Wait(qvtest::kLongWaitMs));
  const auto begun = std::chrono::steady_clock::now();
  rig_.Stop();
  ASSERT_TRUE(rig_.WaitForExit());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(kGuiBoundMs / 2));
  // Let go late, the operation does nothing: the feature went with the end.
  worker_.Release();
  std::atomic<bool> ran{false};
  auto call = GuiOperationLink::Create("barrier")->Post(
      kGUIThreadExecutorName, "barrier", nullptr, [&](Map&, Map& results) {
        ran = true;
        results[kQVSErrorCodeKey] = QVObj(int32_t{0});
      });
  EXPECT_EQ(call->WaitResult(qvtest::kLongWaitMs), 0);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(trace_.Count("Suspend"), 0);
  EXPECT_EQ(trace_.Count("Stop", 1), 1);
  EXPECT_EQ(trace_.live.load(), 0);
}

}  // namespace conference_feature_stops_test
