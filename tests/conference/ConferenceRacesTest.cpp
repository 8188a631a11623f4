// Races of the conference host and its controllers, each run several times (the
// sanitizer builds check what the runs touch): a kick against the older
// controller's own end, two administrator claims at once, two controllers of one
// joiner id registering at once, and a kicked controller that never leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conference/ConferenceTimings.h"
#include "core/Map.h"
#include "core/QVObj.h"

#include "base/Event.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "player/QVFeatureTypes.h"
#include "services/QVSError.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ConferenceServiceProbe.h"
#include "support/kit/LogCapture.h"
#include "support/conference/ThreadTasks.h"
#include "support/kit/KitTime.h"

namespace conference_races_test {

using qvtest::ConferenceObserverRecorder;
using qvtest::ConferenceRig;

constexpr int kRounds = 8;
constexpr int kExit = kQVFeatureState_Exit;

// Holds a controller's thread on a task until Release, so that it cannot end when
// kicked. The bound only keeps a failing run from hanging, and is long so that a
// slow machine does not release it while the test still relies on the hold.
class ThreadHold {
 public:
  ~ThreadHold() { release_.Set(); }
  // Returns once the task runs: a kick that came first would end the controller
  // normally.
  bool Hold(talk_base::Thread* thread) {
    tasks_.Post(thread, [this] {
      held_.Set();
      release_.Wait(6 * qvtest::kLongWaitMs);
    });
    return held_.Wait(qvtest::kLongWaitMs);
  }
  void Release() { release_.Set(); }

 private:
  talk_base::Event release_{true, false};
  talk_base::Event held_{true, false};
  qvtest::ThreadTasks tasks_;
};

class ConferenceRacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->ResetForTesting();
    saved_ = PBCConferenceServiceFactory::GetTimings();
    ConferenceTimings quick = saved_;
    // Short polls, but room for a slow (sanitized, loaded) older controller to
    // end: longer than a rig's own wait for that end.
    quick.kick_poll_ms = 5;
    quick.kick_poll_cap = 2 * qvtest::kLongWaitMs / quick.kick_poll_ms;
    PBCConferenceServiceFactory::SetTimings(quick);
  }
  void TearDown() override {
    PBCConferenceServiceFactory::SetTimings(saved_);
    host_->ResetForTesting();
  }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
  ConferenceTimings saved_;
};

TEST_F(ConferenceRacesTest, AKickRacingTheOlderControllersOwnExit) {
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "kick-race-" + std::to_string(round);
    ConferenceObserverRecorder observer;
    ConferenceRig older;
    ASSERT_TRUE(older.Launch(ConferenceRig::Hosting(id)));
    ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, id));
    ConferenceRig newer;
    ASSERT_TRUE(newer.Prepare(ConferenceRig::Hosting(id)));
    std::jthread closer([&older] { older.peer()->CloseChannels(); });
    ASSERT_TRUE(newer.Start());
    closer.join();
    ASSERT_TRUE(older.WaitForExit());
    ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, id, 2));
    EXPECT_EQ(older.journal().Count("SignalStatus", kExit), 1);
    EXPECT_EQ(newer.journal().Count("SignalStatus", kExit), 0);
    EXPECT_TRUE(host_->IsJoinerExist(id));
    older.Dispose();
    newer.Stop();
    ASSERT_TRUE(newer.WaitForExit());
    EXPECT_FALSE(host_->IsJoinerExist(id));
  }
}

TEST_F(ConferenceRacesTest, TwoAdministratorClaimsAtOnceMakeOneAdministrator) {
  for (int round = 0; round < 50; ++round) {
    host_->ResetForTesting();
    std::atomic<bool> go{false};
    std::atomic<int> granted{0};
    auto claim = [&] {
      while (!go.load()) std::this_thread::yield();
      if (host_->CheckAdminPassword(2, "Melvorith")) granted.fetch_add(1);
    };
    std::thread a(claim);
    std::thread b(claim);
    go.store(true);
    a.join();
    b.join();
    EXPECT_EQ(granted.load(), 1);
    EXPECT_TRUE(host_->IsAdminExist());
  }
}

TEST_F(ConferenceRacesTest, TwoControllersOfOneIdLeaveOneRegistered) {
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "twins-" + std::to_string(round);
    ConferenceRig first;
    ConferenceRig second;
    ASSERT_TRUE(first.Prepare(ConferenceRig::Hosting(id)));
    ASSERT_TRUE(second.Prepare(ConferenceRig::Hosting(id)));
    std::jthread starter([&second] { second.Start(); });
    ASSERT_TRUE(first.Start());
    starter.join();

    // One of them ends by itself: its Join failed, or the other kicked it. The
    // entry that stays is the other's: the one that ended removed no one else's.
    ASSERT_TRUE(qvtest::WaitUntil([&] {
      return first.journal().Count("SignalStatus", kExit) +
                 second.journal().Count("SignalStatus", kExit) ==
             1;
    }));
    ConferenceRig& ended = first.journal().Count("SignalStatus", kExit) == 1 ? first : second;
    ConferenceRig& stayed = &ended == &first ? second : first;
    EXPECT_TRUE(qvtest::WaitUntil([&] { return host_->IsJoinerExist(id); }));
    ended.Dispose();
    EXPECT_TRUE(host_->IsJoinerExist(id));
    stayed.Stop();
    ASSERT_TRUE(stayed.WaitForExit());
    EXPECT_FALSE(host_->IsJoinerExist(id));
  }
}

TEST_F(ConferenceRacesTest, AKickedControllerThatNeverLeavesFailsTheNewcomer) {
  for (int round = 0; round < 3; ++round) {
    const std::string id = "stuck-" + std::to_string(round);
    ConferenceObserverRecorder observer;
    ConferenceRig older;
    ConferenceRig::Options options = ConferenceRig::Hosting(id);
    options.make = [] {
      return new qvtest::ConferenceServiceProbe(PBCConferenceServiceFactory::GetTimings());
    };
    ASSERT_TRUE(older.Launch(options));
    ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, id));
    // The older controller's thread is held: it cannot end when kicked.
    ThreadHold hold;
    ASSERT_TRUE(hold.Hold(older.controller()->GetThread()));

    qvtest::LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
    ConferenceTimings brief = PBCConferenceServiceFactory::GetTimings();
    brief.kick_poll_cap = 20;
    PBCConferenceServiceFactory::SetTimings(brief);
    ConferenceRig newer;
    ASSERT_TRUE(newer.Launch(ConferenceRig::Hosting(id)));
    ASSERT_TRUE(newer.WaitForExit());
    EXPECT_TRUE(log.Contains("Joiner," + id + " did not leave in time; registration failed"));
    EXPECT_EQ(newer.journal().Count("OnPBCStatusChanged", kQVFeatureState_Stopped), 1);
    EXPECT_TRUE(host_->IsJoinerExist(id));
    EXPECT_EQ(older.journal().Count("SignalStatus", kExit), 0);
    newer.Dispose();

    // Released, the older controller ends as it was asked to, and leaves.
    hold.Release();
    ASSERT_TRUE(older.WaitForExit());
    EXPECT_FALSE(host_->IsJoinerExist(id));
    older.Dispose();
  }
}

// A peer's "SetAttributes" that comes while its controller still waits for an
// older controller of the same joiner id to leave (a reconnect) waits for its own
// registration and lands on its own record: not refused, and not on the record
// that is about to go.
TEST_F(ConferenceRacesTest, AttributesSentBeforeTheRegistrationWaitForIt) {
  struct Case {
    const char* name;
    Map args;
    const char* key;  // what the newcomer's record shows afterwards
    QVObj value;
  };
  Map claim;
  claim["RoleType"] = QVObj(int32_t{2});
  claim["Password"] = QVObj("Melvorith");
  Map named;
  named["UserName"] = QVObj("early");
  const Case cases[] = {{"claim", claim, "RoleType", QVObj(int32_t{2})},
                        {"name", named, "UserName", QVObj("early")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->ResetForTesting();
    const std::string id = std::string("early-") + c.name;
    ConferenceObserverRecorder observer;
    ConferenceRig older;
    ASSERT_TRUE(older.Launch(ConferenceRig::Hosting(id)));
    ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, id));
    // The older controller's thread is held, so the newcomer keeps waiting for it
    // to leave until the test releases it.
    ThreadHold hold;
    ASSERT_TRUE(hold.Hold(older.controller()->GetThread()));

    qvtest::LogCapture log(talk_base::LS_INFO, /*quiet=*/true);
    ConferenceTimings patient = PBCConferenceServiceFactory::GetTimings();
    patient.kick_poll_cap = 6 * qvtest::kLongWaitMs / patient.kick_poll_ms;
    PBCConferenceServiceFactory::SetTimings(patient);
    ConferenceRig newer;
    ASSERT_TRUE(newer.Launch(ConferenceRig::Hosting(id)));
    ASSERT_TRUE(qvtest::WaitUntil(
        [&] { return log.Contains("Need to kick out the joiner with the same id"); }));
    qvtest::ScriptedPeer::Result result;
    std::atomic<bool> answered{false};
    std::thread sender([&] {
      result = newer.peer()->Issue("SetAttributes", c.args);
      answered.store(true);
    });
    // Released once the attributes wait for the registration (or, wrongly, were
    // answered at once).
    EXPECT_TRUE(qvtest::WaitUntil([&] {
      return answered.load() || log.Contains("waits for joiner " + id + " to be registered");
    }));
    hold.Release();
    sender.join();
    ASSERT_TRUE(result.returned);
    auto code = result.values.find(kQVSErrorCodeKey);
    ASSERT_NE(code, result.values.end());
    EXPECT_EQ(code->second.ToInt32(), 0);
    ASSERT_TRUE(older.WaitForExit());
    ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, id, 2));

    // The change was heard after the newcomer joined, and names this id.
    std::vector<ConferenceObserverRecorder::Heard> heard = observer.Calls();
    int joins = 0;
    bool changedAfterJoin = false;
    for (ConferenceObserverRecorder::Heard& call : heard) {
      if (call.info["JoinerID"].GetType() != OT_STR || call.info["JoinerID"].ToCString() != id) {
        continue;
      }
      if (call.status == QVConferenceObserver::kJoinerJoined) ++joins;
      if (call.status == QVConferenceObserver::kJoinerChanged) {
        EXPECT_EQ(joins, 2) << "a change reached the leaving record";
        changedAfterJoin = joins == 2 && call.info[c.key] == c.value;
      }
    }
    EXPECT_TRUE(changedAfterJoin);
    if (c.key == std::string("RoleType")) {
      EXPECT_TRUE(host_->IsAdminExist());
    }
    newer.Stop();
    ASSERT_TRUE(newer.WaitForExit());
    newer.Dispose();
    older.Dispose();
  }
}

// The end procedure takes the services and then leaves the exchanges and withdraws
// from them; the player deletes a service once SetServiceProvider has let go of
// it, so letting go during the end waits for the end to be done with it. A hook
// widens the window: the services are held until the unbinding is seen waiting
// (the bound only ends a run in which it does not wait).
TEST_F(ConferenceRacesTest, UnbindingWaitsForTheEndProcedureToLetGoOfEachService) {
  for (const char* name : {kPlayerService_CommandService, kPlayerService_DataService}) {
    SCOPED_TRACE(name);
    const std::string what = std::string(name) == kPlayerService_CommandService
                                 ? "waits for a use of the command service"
                                 : "waits for a use of the data service";
    // Shared with the hook, which lives as long as the controller.
    auto log = std::make_shared<qvtest::LogCapture>(talk_base::LS_INFO, /*quiet=*/true);
    auto taken = std::make_shared<talk_base::Event>(true, false);
    ConferenceRig rig;
    ConferenceRig::Options options = ConferenceRig::Hosting("held-end");
    options.make = [log, taken, what] {
      auto* controller = new PBCConferenceService(PBCConferenceServiceFactory::GetTimings());
      controller->SetWithdrawHookForTesting([log, taken, what] {
        taken->Set();
        qvtest::WaitUntil([&] { return log->Contains(what); }, 3000);
      });
      return controller;
    };
    ASSERT_TRUE(rig.Launch(options));
    rig.controller()->Quit();
    ASSERT_TRUE(taken->Wait(qvtest::kLongWaitMs));
    rig.DropService(name);  // unbound, then deleted
    EXPECT_TRUE(log->Contains(what));
    ASSERT_TRUE(rig.WaitForExit());
    rig.Dispose();
  }
}

}  // namespace conference_races_test
