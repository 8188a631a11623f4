// The conference controller: its life from Init to 1007, the host-mode joiner
// registration, the messages of its thread (exchanges, what is dropped at the end),
// the per-thread slots, its hubs and services and the host hook of authentication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/Thread.h"
#include "conference/CSInfo.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "core/SchedulerContext.h"
#include "domain/ChannelType.h"
#include "domain/ProxyStreamHub.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/QVPlayerFeature.h"
#include "services/CommandServiceImp.h"
#include "services/QVDataExchangeManager.h"
#include "services/QVExchangeObserver.h"
#include "services/QVMessageExchangeManager.h"
#include "services/QVSError.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ConferenceServiceProbe.h"
#include "support/conference/EventJournal.h"
#include "support/kit/LogCapture.h"
#include "support/conference/RecordingGUIDelegate.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/StubController.h"
#include "support/conference/ThreadTasks.h"
#include "support/kit/KitTime.h"

namespace conference_service_test {

using qvtest::ConferenceObserverRecorder;
using qvtest::ConferenceRig;
using qvtest::ConferenceServiceProbe;
using qvtest::JournalEntry;
using qvtest::LogCapture;
using qvtest::ReturnRecorder;
using qvtest::ThreadTasks;

// Held as int, since IndexOf and the journal's Count calls below compare an entry's value with
// plain integers.
constexpr int kExit = kQVFeatureState_Exit;
constexpr int kStopped = kQVFeatureState_Stopped;

// Records the events of an exchange joint that a test opens itself.
class OpenerObserver : public QVExchangeObserver {
 public:
  // Keeps just the event code, in order of arrival. The lock is needed because events can arrive
  // on another thread while the test reads the list.
  void OnExchangeEvent(unsigned, int event, Map*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  // Hands out a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<int> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Compares the whole history, not its tail. Events are only appended, so one extra or misplaced
  // event means the list can never match again. A later wait must therefore repeat the events of
  // the earlier one.
  bool WaitFor(std::vector<int> expected) {
    return qvtest::WaitUntil([&] { return Events() == expected; });
  }

 private:
  std::mutex mutex_;
  std::vector<int> events_;
};

// Swaps the factory so that the rig builds a ConferenceServiceProbe. The tests that static_cast
// rig.controller() to the probe depend on this: with other options that cast would be undefined
// behaviour. The options are taken by value, so the caller's copy stays as it was.
ConferenceRig::Options WithProbe(ConferenceRig::Options options) {
  options.make = [] { return new ConferenceServiceProbe(); };
  return options;
}

// Gives 0 for an absent key, for a value that is not an integer and for a stored 0 alike. A test
// that must tell "no code" from "code 0" has to count the key itself.
int32_t ErrorCodeOf(const Map& values) {
  auto it = values.find(kQVSErrorCodeKey);
  return it != values.end() && it->second.IsInteger() ? it->second.ToInt32() : 0;
}

// Where an entry is in the journal; -1 when absent.
int IndexOf(const std::vector<JournalEntry>& entries, const std::string& what, int value,
            const void* subject = nullptr) {
  // The first match wins, so with matches at 3 and 5 the result is 3. A null subject matches
  // entries of any subject. Callers compare the returned positions to check the order of events.
  for (size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& e = entries[i];
    if (e.what == what && e.value == value && (subject == nullptr || e.subject == subject)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The host comes from GetInstance and is shared by the tests of this fixture. It is reset on both
// sides of a test, so that a joiner or administrator left by one test does not change what the
// next one sees.
class ConferenceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { host_->ResetForTesting(); }
  void TearDown() override { host_->ResetForTesting(); }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
};

// ---- Life cycle ----

enum class Ending { kStop, kPeerCloses, kBaseFeatureExit, kRefusedRegistration };

// The name serves twice: as the suffix of the test's name and within the joiner id, such as
// "life-Stop". It must therefore be unique and valid in a gtest name.
struct LifeCase {
  const char* name;
  Ending ending;
  bool host_mode;
};

class ConferenceLifeTest : public ConferenceServiceTest,
                           public ::testing::WithParamInterface<LifeCase> {};

// Runs one controller to its end by one of four causes, then applies the same checks to the
// journal. The cause may differ, but the reports, their number, their order and their thread may
// not.
TEST_P(ConferenceLifeTest, EndsWithItsReportsOnceAndInOrder) {
  const LifeCase& c = GetParam();
  const std::string id = std::string("life-") + c.name;
  qvtest::StubController squatter;  // not kickable
  // The id is taken before the controller launches, so the controller's own registration is
  // refused. That refusal is what ends it, which is why the switch below has nothing to do for
  // this case.
  if (c.ending == Ending::kRefusedRegistration) {
    CSInfo taken;
    taken.JoinerID = id;
    taken.Controller = &squatter;
    ASSERT_TRUE(host_->Join(taken));
  }
  ConferenceObserverRecorder observer;
  ConferenceRig rig;
  ConferenceRig::Options options = ConferenceRig::Hosting(id);
  options.host_mode = c.host_mode;
  ASSERT_TRUE(rig.Launch(options));
  PBCConferenceService* controller = rig.controller();
  // The registration may still be under way when Launch returns. Ending the controller before it
  // is done could leave out the joined status that is expected further down.
  if (c.host_mode && c.ending != Ending::kRefusedRegistration) {
    ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, id));
  }

  switch (c.ending) {
    case Ending::kStop:
      rig.Stop();
      break;
    case Ending::kPeerCloses:
      rig.peer()->CloseChannels();
      break;
    case Ending::kBaseFeatureExit:
      // Calls the feature's exit handler directly from the test's thread, in place of a feature
      // that ends by itself.
      rig.feature()->OnExitSignal(nullptr, kExit);
      break;
    case Ending::kRefusedRegistration:
      break;
  }
  ASSERT_TRUE(rig.WaitForExit());
  rig.Stop();  // joined: whatever the controller did, it has done

  std::vector<JournalEntry> entries = rig.journal().Entries();
  // IndexOf gives -1 for an absent entry. The check that told is at least 0, together with told <
  // checkpoint < exited, proves that all three entries exist as well as their order.
  const int told = IndexOf(entries, "OnPBCStatusChanged", kStopped, controller);
  const int checkpoint =
      IndexOf(entries, "CHECKPOINT", PBCConferenceService::kCheckPointControllerExited);
  const int exited = IndexOf(entries, "SignalStatus", kExit, controller);
  ASSERT_GE(told, 0);
  EXPECT_LT(told, checkpoint);
  EXPECT_LT(checkpoint, exited);
  EXPECT_EQ(rig.journal().Count("OnPBCStatusChanged", kStopped), 1);
  EXPECT_EQ(rig.journal().Count("CHECKPOINT", PBCConferenceService::kCheckPointControllerExited),
            1);
  EXPECT_EQ(rig.journal().Count("SignalStatus", kExit), 1);
  // The first and the last report must come from one thread, and the next check makes sure that it
  // is not the test's own, even when the test called Stop.
  EXPECT_EQ(entries[told].thread, entries[exited].thread);
  EXPECT_NE(entries[told].thread, std::this_thread::get_id());
  EXPECT_EQ(controller->GetFeature(), nullptr);
  // A delegate set now (a login that finishes after the end) would never hear the
  // end: refused, so its owner ends its session itself.
  qvtest::EventJournal lateJournal;
  qvtest::RecordingGUIDelegate late(&lateJournal);
  EXPECT_FALSE(controller->SetGUIDelegate(&late));
  // The refused call must leave the delegate set earlier in place.
  EXPECT_EQ(controller->GetGUIDelegate(), &rig.delegate());

  if (c.ending == Ending::kRefusedRegistration) {
    EXPECT_TRUE(host_->IsJoinerExist(id));  // the other entry stays
    EXPECT_TRUE(observer.StatusesOf(id).empty());
  } else if (c.host_mode) {
    // The list is compared whole, so a second "left" report would fail here too. A case without
    // host mode gets neither branch.
    EXPECT_EQ(observer.StatusesOf(id), (std::vector<int>{QVConferenceObserver::kJoinerJoined,
                                                         QVConferenceObserver::kJoinerLeft}));
    EXPECT_FALSE(host_->IsJoinerExist(id));
  }
  if (c.ending == Ending::kStop) {
    // Every handler is gone with the controller: the service (its channels closed
    // by the end) would answer a peer's "OpenExchange" that no handler takes (5).
    for (const std::string& name : PBCConferenceService::PeerCommandNames()) {
      Map args;
      Map returns;
      EXPECT_FALSE(rig.commands()->DispatchCommand(name, &args, &returns)) << name;
    }
  }
  // Comes last, because the checks above still call methods on the controller.
  rig.Dispose();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConferenceLifeTest,
    ::testing::Values(LifeCase{"Stop", Ending::kStop, true},
                      LifeCase{"StopOutgoing", Ending::kStop, false},
                      LifeCase{"PeerCloses", Ending::kPeerCloses, true},
                      LifeCase{"BaseFeatureExit", Ending::kBaseFeatureExit, true},
                      LifeCase{"RefusedRegistration", Ending::kRefusedRegistration, true}),
    [](const ::testing::TestParamInfo<LifeCase>& info) { return info.param.name; });

// The end's report says whether the outer hub's keep-alive last found the peer
// over its answer delay (it stopped answering) and whether the hub said that the
// peer ended the session, whatever ends the controller.
struct SilenceCase {
  // The verdicts are replayed in order and the last one counts: {true, false} expects silent to be
  // false. With no verdict at all the peer does not count as silent.
  const char* name;
  std::vector<bool> verdicts;  // what the hub's keep-alive reports, in order
  bool silent;
  bool peerEnded = false;  // the hub reports that the peer ended the session
};

class ConferenceSilenceTest : public ConferenceServiceTest,
                              public ::testing::WithParamInterface<SilenceCase> {};

// Feeds the hub's signals in by hand and then ends each case the same way, by closing the peer's
// channels. Differences in the report can thus come from the signals alone.
TEST_P(ConferenceSilenceTest, TheEndsReportCarriesTheLastKeepAliveVerdictAndThePeersEnd) {
  const SilenceCase& c = GetParam();
  ConferenceRig rig;
  ASSERT_TRUE(rig.Launch(ConferenceRig::Hosting(std::string("silence-") + c.name)));
  // Under the hub's signal lock, as a hub's keep-alive thread emits it.
  for (const bool over : c.verdicts) {
    std::lock_guard<std::recursive_mutex> hold(*rig.hub()->GetSignalLock());
    rig.hub()->SignalOverAliveResponeDelayThreshold(over);
  }
  if (c.peerEnded) {
    std::lock_guard<std::recursive_mutex> hold(*rig.hub()->GetSignalLock());
    rig.hub()->SignalPeerEndedSession();
  }
  rig.peer()->CloseChannels();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Stop();
  const std::vector<JournalEntry> told = rig.journal().Of("OnPBCStatusChanged");
  // An assertion rather than an expectation, since told[0] is read right after it and an empty
  // list would be read out of bounds.
  ASSERT_EQ(told.size(), 1u);
  // An absent key counts as false, so a case that expects false passes whether the report leaves
  // the key out or carries it as false.
  const auto silent = told[0].info.find("PeerSilent");
  EXPECT_EQ(silent != told[0].info.end() && silent->second.ToBool(), c.silent);
  const auto ended = told[0].info.find("PeerEnded");
  EXPECT_EQ(ended != told[0].info.end() && ended->second.ToBool(), c.peerEnded);
  rig.Dispose();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConferenceSilenceTest,
                         ::testing::Values(SilenceCase{"NoVerdict", {}, false},
                                           SilenceCase{"OverDelay", {true}, true},
                                           SilenceCase{"AnsweredAgain", {true, false}, false},
                                           SilenceCase{"PeerEnded", {}, false, true},
                                           SilenceCase{"SilentThenEnded", {true}, true, true}),
                         [](const ::testing::TestParamInfo<SilenceCase>& info) { return info.param.name; });

// Two causes of the end meet: Stop on the test's thread and closed channels on another. Which one
// comes first is left open, so ten rounds give different interleavings a chance. The reports must
// come once whichever wins.
TEST_F(ConferenceServiceTest, StopRacingAFailureEndsOnce) {
  for (int round = 0; round < 10; ++round) {
    ConferenceRig rig;
    ASSERT_TRUE(rig.Launch(ConferenceRig::Hosting("racer")));
    std::thread closer([&rig] { rig.peer()->CloseChannels(); });
    rig.Stop();
    // The closer's lambda holds a reference to the rig, so the thread has to be finished before
    // the rig is disposed of. Destroying a thread that is still joinable would also terminate the
    // process.
    closer.join();
    ASSERT_TRUE(rig.WaitForExit());
    EXPECT_EQ(rig.journal().Count("SignalStatus", kExit), 1);
    EXPECT_EQ(rig.journal().Count("OnPBCStatusChanged", kStopped), 1);
    EXPECT_EQ(rig.journal().Count("CHECKPOINT", PBCConferenceService::kCheckPointControllerExited),
              1);
    rig.Dispose();
    // The rounds reuse one joiner id, so an entry that stayed behind would disturb the next round
    // as well.
    EXPECT_FALSE(host_->IsJoinerExist("racer"));
  }
}

TEST_F(ConferenceServiceTest, PeerCommandsAreRefusedUntilTheirTransactionsCome) {
  ConferenceRig rig;
  ASSERT_TRUE(rig.Launch(ConferenceRig::Hosting("cmd")));
  for (const std::string& name : PBCConferenceService::PeerCommandNames()) {
    // Sends the command from the far side, so it passes through the services and the controller's
    // handler before its return comes back.
    qvtest::ScriptedPeer::Result result = rig.peer()->Issue(name, Map());
    ASSERT_TRUE(result.returned) << name;
    if (name == "StopFeature") {
      // Counts the key instead of using ErrorCodeOf, which would give 0 both for a missing code
      // and for a code of 0.
      EXPECT_EQ(result.values.count(kQVSErrorCodeKey), 0u);
    } else if (name == "SetAttributes") {
      EXPECT_EQ(ErrorCodeOf(result.values), 0);
    } else if (name == "SetStreamModeBegin") {
      // Its transaction is built (CSStreamModeTest): no feature of that name runs.
      EXPECT_EQ(ErrorCodeOf(result.values), -5);
    } else {
      EXPECT_EQ(ErrorCodeOf(result.values), -1) << name;
    }
  }
  Map args;
  Map returns;
  // The counterpart of the check in the life cycle test: while the controller runs, a handler
  // takes this name, and after Stop the same dispatch returns false.
  EXPECT_TRUE(rig.commands()->DispatchCommand("OpenExchange", &args, &returns));
  EXPECT_FALSE(rig.controller()->Command("QV_PBC_CMD_NoSuchCommand", args, nullptr));
}

TEST_F(ConferenceServiceTest, IssuesCommandsToItsPeer) {
  ConferenceRig rig;
  ASSERT_TRUE(rig.Launch(ConferenceRig::Hosting("issuer")));
  qvtest::ScriptedPeer::Reply reply;
  reply.values["Echo"] = QVObj("pong");
  // The reply is scripted before the command goes out, so the peer has its answer ready when
  // "Ping" arrives.
  rig.peer()->Script("Ping", reply);
  ReturnRecorder returns;
  Map args;
  args["Text"] = QVObj("ping");
  ASSERT_TRUE(rig.controller()->IssueCommand2Peer("Ping", args, &returns, 0));
  ASSERT_TRUE(returns.WaitFor(1));
  EXPECT_EQ(std::string(returns.Returns()[0].values["Echo"].ToCString()), "pong");
  // The return proves the way back, and this proves the way out: the peer got the command once,
  // with its argument unchanged.
  std::vector<qvtest::ScriptedPeer::Received> received = rig.peer()->ReceivedOf("Ping");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(std::string(received[0].arguments["Text"].ToCString()), "ping");
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

// ---- Joiner registration ----

TEST_F(ConferenceServiceTest, NewcomerWithARegisteredIdKicksTheOlderController) {
  ConferenceObserverRecorder observer;
  ConferenceRig older;
  ASSERT_TRUE(older.Launch(ConferenceRig::Hosting("dup")));
  // The older controller must be registered before the newer one starts. Otherwise it would be
  // open which of the two finds the id taken.
  ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "dup"));
  LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
  ConferenceRig newer;
  ASSERT_TRUE(newer.Launch(ConferenceRig::Hosting("dup")));
  ASSERT_TRUE(older.WaitForExit());
  ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "dup", 2));
  // The order matters: the older joiner leaves before the newer one joins, so an observer never
  // counts two joiners under one id.
  EXPECT_EQ(observer.StatusesOf("dup"), (std::vector<int>{QVConferenceObserver::kJoinerJoined,
                                                          QVConferenceObserver::kJoinerLeft,
                                                          QVConferenceObserver::kJoinerJoined}));
  EXPECT_TRUE(log.Contains("Joiner,dup exist!!! Need to kick out the joiner with the same id"));
  EXPECT_TRUE(log.Contains("Joiner,dup leave"));
  // The older controller has ended by now, and its end must not have removed the entry that the
  // newer one made under the same id.
  EXPECT_TRUE(host_->IsJoinerExist("dup"));
  EXPECT_EQ(newer.journal().Count("SignalStatus", kExit), 0);
  older.Dispose();
  newer.Stop();
  ASSERT_TRUE(newer.WaitForExit());
  EXPECT_FALSE(host_->IsJoinerExist("dup"));
}

// ---- Messages ----

TEST_F(ConferenceServiceTest, ExchangesJoinedThroughTheHostGoOfflineAtTheOpener) {
  ConferenceObserverRecorder observer;
  ConferenceRig rig;
  ASSERT_TRUE(rig.Launch(WithProbe(ConferenceRig::Hosting("member"))));
  // The host finds members by joiner id, so a request sent before the registration would not find
  // "member".
  ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "member"));
  auto* probe = static_cast<ConferenceServiceProbe*>(rig.controller());
  QVMessageExchangeManager* messages = GetMessageExchangeManager();
  QVDataExchangeManager* data = GetDataExchangeManager();
  ASSERT_NE(messages, nullptr);
  ASSERT_NE(data, nullptr);

  // The opener is the far side's services, standing in for another member.
  OpenerObserver openerMessages;
  OpenerObserver openerData;
  const unsigned messageId =
      messages->CreateExchange(0, rig.peer()->commands(), "opener", &openerMessages);
  const unsigned dataId = data->CreateExchange(0, rig.peer()->data(), "opener", &openerData);
  ASSERT_NE(messageId, 0u);
  ASSERT_NE(dataId, 0u);
  // One unknown id in the list is enough to make the call return false, even though "member" is
  // registered.
  EXPECT_FALSE(host_->SendExchangeRequest(messageId, {"member", "stranger"}));
  ASSERT_TRUE(host_->SendExchangeRequest(messageId, {"member"}));
  ASSERT_TRUE(host_->SendDataExchangeRequest(dataId, {"member"}));
  EXPECT_TRUE(openerMessages.WaitFor(
      {QVExchangeObserver::kEventJointJoined, QVExchangeObserver::kEventComplete}));
  EXPECT_TRUE(openerData.WaitFor(
      {QVExchangeObserver::kEventJointJoined, QVExchangeObserver::kEventComplete}));
  // A second request for the same exchange is refused by the exchange and leaves
  // the first joint in place.
  ASSERT_TRUE(host_->SendExchangeRequest(messageId, {"member"}));
  ThreadTasks tasks;
  // Lets the controller's thread work through what is queued before the lists are read. The host
  // returned true for the repeated request as well, so its result tells nothing about what the
  // exchange made of it.
  ASSERT_TRUE(tasks.Flush(probe->GetThread()));
  // The id is listed once, although two requests for this exchange were accepted by the host.
  EXPECT_EQ(probe->MessageExchanges(), std::vector<uint32_t>{messageId});
  EXPECT_EQ(probe->DataExchanges(), std::vector<uint32_t>{dataId});

  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  // Starts with the two events already seen, because WaitFor compares the full history. Ending the
  // controller adds the joint's leaving and then the incomplete exchange.
  const std::vector<int> offline = {
      QVExchangeObserver::kEventJointJoined, QVExchangeObserver::kEventComplete,
      QVExchangeObserver::kEventJointLeft, QVExchangeObserver::kEventIncomplete};
  EXPECT_TRUE(openerMessages.WaitFor(offline));
  EXPECT_TRUE(openerData.WaitFor(offline));
  // The opener's joints refer to the two observers, which are locals of this test. They have to
  // leave before the observers go out of scope, and while the peer's services still exist.
  messages->LeaveExchange(messageId, rig.peer()->commands(), "opener", &openerMessages);
  data->LeaveExchange(dataId, rig.peer()->data(), "opener", &openerData);
  rig.Dispose();
}

TEST_F(ConferenceServiceTest, AnExchangeThatGoesOfflineIsLeft) {
  ConferenceObserverRecorder observer;
  ConferenceRig rig;
  ASSERT_TRUE(rig.Launch(WithProbe(ConferenceRig::Hosting("member"))));
  ASSERT_TRUE(observer.WaitFor(QVConferenceObserver::kJoinerJoined, "member"));
  auto* probe = static_cast<ConferenceServiceProbe*>(rig.controller());
  QVMessageExchangeManager* messages = GetMessageExchangeManager();
  OpenerObserver opener;
  const unsigned id = messages->CreateExchange(0, rig.peer()->commands(), "opener", &opener);
  ASSERT_TRUE(host_->SendExchangeRequest(id, {"member"}));
  ASSERT_TRUE(
      opener.WaitFor({QVExchangeObserver::kEventJointJoined, QVExchangeObserver::kEventComplete}));
  // An offline report of an exchange never joined changes nothing.
  probe->PostLeaveExchange(id + 100);
  // The opener goes: the member hears the exchange go offline and leaves it.
  messages->LeaveExchange(id, rig.peer()->commands(), "opener", &opener);
  ThreadTasks tasks;
  // The offline event reaches the controller by way of other threads, so a single flush could come
  // too early. Flush and check are repeated until the list is empty.
  ASSERT_TRUE(qvtest::WaitUntil(
      [&] { return tasks.Flush(probe->GetThread()) && probe->MessageExchanges().empty(); }));
  bool exists = true;
  // The question is put on the exchange thread, where the exchanges are worked on. The flag starts
  // as true, so that a task that never ran could not pass for a removed exchange.
  ASSERT_TRUE(tasks.Run(host_->GetExchangeThread(), [&] { exists = messages->HasExchange(id); }));
  EXPECT_FALSE(exists);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

// Follows messages through three stages: refused while the controller runs, dropped when they are
// still queued at the end, and dropped at once when posted after it. The recorder must get one
// return for each request that carries it.
TEST_F(ConferenceServiceTest, EveryMessageLeftAtTheEndIsAnsweredOnce) {
  ConferenceRig rig;
  ASSERT_TRUE(rig.Launch(WithProbe(ConferenceRig::Hosting("drain"))));
  auto* probe = static_cast<ConferenceServiceProbe*>(rig.controller());
  ReturnRecorder returns;

  // While it runs, a message it does not handle is refused.
  constexpr uint32_t kNoSuchMessage = 999;
  // The refusal comes from the payload, which answers under its own command name with "Return"
  // appended.
  probe->Post(kNoSuchMessage,
              new CSCommandRequest("QV_PBC_CMD_NoSuchCommand", &returns, Map()));
  ASSERT_TRUE(returns.WaitFor(1));
  EXPECT_EQ(returns.Returns()[0].name, "QV_PBC_CMD_NoSuchCommandReturn");
  EXPECT_EQ(ErrorCodeOf(returns.Returns()[0].values), CSPayload::kRefusedCode);

  // Held in a task, told to quit: what is posted now stays queued for the end.
  talk_base::Event release(true, false);
  ThreadTasks tasks;
  // Blocks the controller's thread inside a task, so that the messages posted below cannot be
  // handled before the end. The wait has a limit, so a test that fails before release.Set does not
  // hold the thread forever.
  tasks.Post(probe->GetThread(), [&release] { release.Wait(qvtest::kLongWaitMs); });
  probe->Quit();
  probe->Post(kCSMsg_SetAttributes, new CSAttributesRequest("QV_PBC_CMD_Set_Attributes", &returns));
  probe->Post(kCSMsg_OpenExchange,
              new CSCommandRequest("QV_PBC_CMD_OpenExchange", &returns, Map()));
  probe->Post(kCSMsg_SetStreamMode,
              new CSStreamModeRequest("QV_PBC_CMD_Set_StreamMode", &returns, Map(), "f"));
  // This message and the next carry no recorder, so they add no return. Five messages posted here
  // give three returns, four with the refusal from before.
  probe->Post(kCSMsg_JoinExchange, new CSExchangeNumber(9));
  probe->Post(kCSMsg_HostStartFeature, new CSStartRequest("QV_PBC_CMD_StartFeature", nullptr));
  auto call = std::make_shared<CSSyncCall>("f", Map());
  // PostSync waits for its answer, so it needs a thread of its own: on the test's thread it would
  // block before release.Set is reached. Nothing orders this post against the release, so the
  // checks ask for the result and not for when it came.
  std::jthread poster(
      [&] { probe->PostSync(kCSMsg_RxSetStreamConfigBegin, call, qvtest::kLongWaitMs); });
  release.Set();
  ASSERT_TRUE(rig.WaitForExit());
  poster.join();

  int32_t result = 0;
  // A wait of 0 is enough, because the poster has been joined and its call must have been answered
  // by then.
  ASSERT_TRUE(call->Wait(0, &result));
  EXPECT_EQ(result, CSPayload::kDroppedSyncCode);
  ASSERT_TRUE(returns.WaitFor(4));
  std::vector<ReturnRecorder::Return> answered = returns.Returns();
  ASSERT_EQ(answered.size(), 4u);
  std::vector<std::string> names;
  // Begins at 1, since entry 0 is the refusal from the first stage and carries a different code.
  for (size_t i = 1; i < answered.size(); ++i) {
    names.push_back(answered[i].name);
    EXPECT_EQ(ErrorCodeOf(answered[i].values), CSPayload::kDroppedReturnCode);
    // A dropped role request is no refusal of the peer: it says so.
    if (answered[i].name == "QV_PBC_CMD_Set_AttributesReturn") {
      for (const char* key : {"NoReturn", "ControllerEnding"}) {
        auto mark = answered[i].values.find(key);
        EXPECT_TRUE(mark != answered[i].values.end() && mark->second.ToBool()) << key;
      }
    }
  }
  // Sorted, because the test demands that each request is answered but not in which order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"QV_PBC_CMD_OpenExchangeReturn",
                                             "QV_PBC_CMD_Set_AttributesReturn",
                                             "QV_PBC_CMD_Set_StreamModeReturn"}));

  // After the end nothing is taken; the poster is answered at once.
  EXPECT_FALSE(
      probe->Post(kCSMsg_StopFeature, new CSNamedRequest("QV_PBC_CMD_StopFeature", &returns, "y")));
  // Read without a wait: a refused Post has to answer on the caller's thread before it returns.
  ASSERT_EQ(returns.Returns().size(), 5u);
  EXPECT_EQ(ErrorCodeOf(returns.Returns()[4].values), CSPayload::kDroppedReturnCode);
  rig.Dispose();
  // Disposing of the controller must not answer a message a second time, so the count stays at
  // five.
  EXPECT_EQ(returns.Returns().size(), 5u);
}

TEST_F(ConferenceServiceTest, AControllerDeletedUnstartedAnswersWhatWasPosted) {
  ConferenceRig rig;
  ASSERT_TRUE(rig.Prepare(WithProbe(ConferenceRig::Hosting("unstarted"))));
  auto* probe = static_cast<ConferenceServiceProbe*>(rig.controller());
  ReturnRecorder returns;
  // The controller is prepared but never started, so no loop takes these messages. They stay
  // queued until the delete, which has to answer them.
  probe->Post(kCSMsg_StopFeature, new CSNamedRequest("QV_PBC_CMD_StopFeature", &returns, "x"));
  probe->Post(kCSMsg_HostSuspendFeature,
              new CSNamedRequest("QV_PBC_CMD_SuspendFeature", &returns, "x"));
  rig.Dispose();
  std::vector<ReturnRecorder::Return> answered = returns.Returns();
  ASSERT_EQ(answered.size(), 2u);
  // Here the order is checked: the returns come in the order in which the messages were posted.
  EXPECT_EQ(answered[0].name, "QV_PBC_CMD_StopFeatureReturn");
  EXPECT_EQ(answered[1].name, "QV_PBC_CMD_SuspendFeatureReturn");
  for (auto& a : answered) EXPECT_EQ(ErrorCodeOf(a.values), CSPayload::kDroppedReturnCode);
  // A controller that never ran has no end to report, so its delete must not signal an exit.
  EXPECT_EQ(rig.journal().Count("SignalStatus", kExit), 0);
}

// ---- Per-thread slots ----

TEST_F(ConferenceServiceTest, ThreadSlotsAreRestoredAfterStartAndAfterADeleteWithoutStart) {
  const pthread_key_t key = GetSchedulerContextKey();
  int marker = 0;
  // The address of a local int posing as a controller. It may be stored and compared but never
  // dereferenced.
  auto* sentinel = reinterpret_cast<PBCConferenceService*>(&marker);
  SchedulerContext sentinelContext;
  PBCConferenceServiceFactory::SetCurrentController(sentinel);
  SetSchedulerContext(key, &sentinelContext);

  {
    ConferenceRig rig;
    ASSERT_TRUE(rig.Prepare(ConferenceRig::Hosting("slots")));
    PBCConferenceService* controller = rig.controller();
    // From Prepare until Start the slots of the preparing thread name the new controller and its
    // thread, covering the values that were there before.
    EXPECT_EQ(PBCConferenceServiceFactory::GetCurrentController(), controller);
    ASSERT_NE(GetSchedulerContext(key), nullptr);
    EXPECT_EQ(GetSchedulerContext(key)->thread, controller->GetThread());
    ASSERT_TRUE(rig.Start());
    // Start puts the former values back on this thread, not null, so controllers prepared one
    // inside another do not lose the outer one's slots.
    EXPECT_EQ(PBCConferenceServiceFactory::GetCurrentController(), sentinel);
    EXPECT_EQ(GetSchedulerContext(key), &sentinelContext);

    // Its own thread names it while it runs.
    PBCConferenceService* seen = nullptr;
    talk_base::Thread* seenThread = nullptr;
    ThreadTasks tasks;
    // The slots belong to a thread, so they are read in a task on the controller's own thread and
    // handed out through the captured locals.
    ASSERT_TRUE(tasks.Run(controller->GetThread(), [&] {
      seen = PBCConferenceServiceFactory::GetCurrentController();
      SchedulerContext* context = GetSchedulerContext(key);
      seenThread = context != nullptr ? context->thread : nullptr;
    }));
    EXPECT_EQ(seen, controller);
    EXPECT_EQ(seenThread, controller->GetThread());
    rig.Stop();
    rig.Dispose();
  }
  {
    ConferenceRig rig;
    ASSERT_TRUE(rig.Prepare(ConferenceRig::Hosting("slots")));
    // The second way out of the prepared state: without a Start, it is the delete that has to
    // restore the slots.
    EXPECT_NE(PBCConferenceServiceFactory::GetCurrentController(), sentinel);
    rig.Dispose();
    EXPECT_EQ(PBCConferenceServiceFactory::GetCurrentController(), sentinel);
    EXPECT_EQ(GetSchedulerContext(key), &sentinelContext);
  }
  // Both slots still point at locals of this test. Left as they are, they would dangle for the
  // next test that runs on this thread.
  PBCConferenceServiceFactory::SetCurrentController(nullptr);
  SetSchedulerContext(key, nullptr);
}

// ---- Hubs, services, properties ----

TEST_F(ConferenceServiceTest, ANewStreamHubReachesTheFeatureBeforeTheOldOneGoes) {
  ConferenceRig rig;
  ASSERT_TRUE(rig.Prepare(ConferenceRig::Hosting("hubs")));
  PBCConferenceService* controller = rig.controller();
  QVStreamHub* first = controller->GetInnerStreamHub();
  // The feature does not get the outer hub itself but a proxy in front of it, and the two getters
  // tell them apart.
  ASSERT_NE(dynamic_cast<ProxyStreamHub*>(first), nullptr);
  EXPECT_EQ(rig.feature()->GetStreamHub(), first);
  EXPECT_EQ(controller->GetOuterStreamHub(), rig.hub());

  // Setting the same outer hub again still creates a new proxy. From here on, first is just an
  // address to compare, since the proxy behind it may be gone.
  QVStreamHub* second = controller->SetStreamHub(rig.hub());
  EXPECT_NE(second, first);
  EXPECT_EQ(rig.feature()->GetStreamHub(), second);
  // The new proxy hands out the very stream of the outer hub, not a copy or a wrapper.
  EXPECT_EQ(second->GetStream(CT_COMMAND_SEND), rig.hub()->GetStream(CT_COMMAND_SEND));
  // The proxy never gives the lent streams back.
  second->ReturnConnectedStream(rig.hub()->GetStream(CT_COMMAND_SEND));
  second->Release();
  EXPECT_EQ(rig.hub()->ReturnCount(), 0);
  EXPECT_EQ(rig.hub()->ReleaseCount(), 0);
  EXPECT_FALSE(second->HoldOn(0));
  rig.Dispose();
}

TEST_F(ConferenceServiceTest, ServicesPropertiesAndCommandsOfABareController) {
  // Created by the factory and never initialised, so the controller has no services, no peer and
  // no feature. The calls below must cope with that.
  std::unique_ptr<QVPlaybackController> controller(
      QVPlaybackControllerFactory::CreateController(kPBCConferenceServiceName));
  ASSERT_NE(controller, nullptr);
  std::unique_ptr<QVPlaybackController> other(
      QVPlaybackControllerFactory::CreateController(kPBCConferenceServiceName));
  // The factory builds a new controller on each call, so both pointers own what they hold.
  EXPECT_NE(other, controller);

  int marker = 0;
  // Returns true for a name that the controller does not keep, as the lookup below shows. The
  // result is therefore no proof that the service can be fetched later.
  EXPECT_TRUE(controller->SetServiceProvider("PlayerService_Other", &marker));
  // Preset to a non-null address, so the null afterwards shows that a failed lookup clears the
  // caller's pointer.
  void* out = &marker;
  EXPECT_FALSE(controller->GetServiceProvider(kPlayerService_CommandService, &out));
  EXPECT_EQ(out, nullptr);
  out = &marker;
  EXPECT_FALSE(controller->GetServiceProvider("PlayerService_Other", &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(controller->SetServiceProvider(kPlayerService_CommandService, nullptr));

  QVObj value(int32_t{7});
  EXPECT_FALSE(controller->GetProperty("Unknown", value));
  // An unknown property leaves the caller's value alone, while a known one replaces even its type:
  // the integer 7 becomes a boolean below.
  EXPECT_EQ(value.ToInt32(), 7);
  EXPECT_TRUE(controller->GetProperty("IsAdminExist", value));
  EXPECT_EQ(value.GetType(), OT_BLN);
  EXPECT_FALSE(value.ToBool());
  EXPECT_TRUE(controller->GetProperty("IsConferenceControlDisable", value));
  EXPECT_FALSE(value.ToBool());

  Map args;
  EXPECT_FALSE(controller->IssueCommand2Peer("Ping", args, nullptr, 0));
  EXPECT_EQ(controller->IssueJob2Peer("Job", args, nullptr), nullptr);
  EXPECT_FALSE(controller->SetupFeature(nullptr));
  // Stop before Start, twice, then the delete: harmless.
  controller->Stop();
  controller->Stop();
}

TEST_F(ConferenceServiceTest, BoundServicesAreTheRigs) {
  ConferenceRig rig;
  ASSERT_TRUE(rig.Prepare(ConferenceRig::Hosting("bound")));
  void* out = nullptr;
  EXPECT_TRUE(rig.controller()->GetServiceProvider(kPlayerService_CommandService, &out));
  // The lookup hands back a void pointer, so the addresses must match exactly. The cast selects
  // the CommandService part of the object, whose address may differ from that of the whole object
  // if it has several bases.
  EXPECT_EQ(out, static_cast<CommandService*>(rig.commands()));
  EXPECT_TRUE(rig.controller()->GetServiceProvider(kPlayerService_DataService, &out));
  EXPECT_EQ(out, rig.data());
  rig.Dispose();
}

TEST_F(ConferenceServiceTest, InitWritesTheVideoSettingsIntoTheBoard) {
  ConferenceRig rig;
  ASSERT_TRUE(rig.Prepare(ConferenceRig::Hosting("board")));
  QVPropertySheet* sheet = rig.controller()->GetBulletinBoard()->m_PropertySheet;
  ASSERT_NE(sheet, nullptr);
  QVObj value;
  ASSERT_TRUE(sheet->GetProperty("QV_VSP_VSMainTransmitter_Name", value));
  // Wrapped in std::string so that the text is compared and not the addresses of two C strings.
  EXPECT_EQ(std::string(value.ToCString()), "Default");
  ASSERT_TRUE(sheet->GetProperty("QV_Feature_Video_FPS", value));
  EXPECT_EQ(value.ToInt32(), 35);  // unset in the feature configuration
  ASSERT_TRUE(sheet->GetProperty("QV_VS_AudioReader_Option_SilencePacket", value));
  EXPECT_TRUE(value.ToBool());
  ASSERT_TRUE(sheet->GetProperty("QV_VS_Config_Stream_Mode", value));
  EXPECT_EQ(value.ToInt32(), 0);
  ASSERT_TRUE(sheet->GetProperty("QV_VS_PaceControl_Mode", value));
  EXPECT_EQ(value.ToInt32(), 0);
  rig.Dispose();
}

TEST_F(ConferenceServiceTest, AVetoedFeatureFailsInit) {
  ConferenceRig rig;
  rig.delegate().set_allow(false);
  ConferenceRig::Options options = ConferenceRig::Hosting("veto");
  // The delegate has to be in place before Init, or there would be nobody to ask and the veto
  // could not take effect.
  options.delegate_before_init = true;
  EXPECT_FALSE(rig.Prepare(options));
  EXPECT_EQ(rig.journal().Count("CanFeatureStart", 0), 1);
}

// ---- The host hook of authentication ----

struct AuthCase {
  const char* name;
  std::string peer_name;  // copied into the field without a terminator when 128 long
  uint32_t feature_flag;
  bool admin_present;
  bool accepted;
  std::string joiner_id;
  int32_t default_feature;
  uint8_t admin_exist;
};

class ConferenceAuthTest : public ConferenceServiceTest,
                           public ::testing::WithParamInterface<AuthCase> {};

// Sends one request through a controller of its own, without a rig, and checks what the controller
// keeps (joiner id, default feature) beside what it answers.
TEST_P(ConferenceAuthTest, OnAuthRequestAnswersAndTakesTheJoiner) {
  const AuthCase& c = GetParam();
  if (c.admin_present) {
    // Passing the host's password check is what makes an administrator present, and the answer
    // then carries AdminExist as 1.
    ASSERT_TRUE(host_->CheckAdminPassword(2, "Melvorith"));
  }
  std::unique_ptr<PBCConferenceService> controller(static_cast<PBCConferenceService*>(
      QVPlaybackControllerFactory::CreateController(kPBCConferenceServiceName)));
  QVPlayerBulletinBoard board;
  board.m_DeviceType = 0x12345;
  ASSERT_TRUE(controller->Init(nullptr, nullptr, 0, &board, true));

  QVPlaybackController::AuthRequestType request{};
  QVPlaybackController::AuthResponseType response{};
  // The copy stops at the field's size. A short name is terminated by the zeros from the
  // initialisation above, while a name of 128 characters fills the field and leaves no terminator.
  // The 'Z' set below would show up in the joiner id if the read went on past the field.
  std::memcpy(request.PeerName, c.peer_name.data(),
              std::min(c.peer_name.size(), sizeof(request.PeerName)));
  // Whatever follows the field is not part of the name.
  request.Unused268 = 'Z';
  request.FeatureFlag = c.feature_flag;
  request.Requirements = 0x2002;
  // Starts as the opposite of the expected verdict, so a call that never writes it fails the test.
  bool accepted = !c.accepted;
  controller->OnAuthRequest(request, response, &accepted);
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(controller->GetJoinerID(), c.joiner_id);
  EXPECT_EQ(controller->GetDefaultFeature(), c.default_feature);
  // The verdict in the answer agrees with the refusal.
  EXPECT_EQ(response.Accept, c.accepted ? kAuthAcceptAccepted : kAuthAcceptNotAccepted);
  // The answer takes the low 16 bits of the device type: 0x12345 becomes 0x2345.
  EXPECT_EQ(response.DeviceID, 0x2345);
  EXPECT_EQ(response.Requirements, 0x2002u);
  EXPECT_EQ(response.ReservedA, 1u);
  EXPECT_EQ(response.ReservedB, 0u);
  EXPECT_EQ(response.AdminExist, c.admin_exist);
}

const std::string kFullName(128, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, ConferenceAuthTest,
    ::testing::Values(AuthCase{"Named", "alice", 4, false, true, "alice", 4, 0},
                      AuthCase{"NoFeatureCountsAsOne", "bob", 0, false, true, "bob", 1, 0},
                      AuthCase{"AdministratorPresent", "carol", 1, true, true, "carol", 1, 1},
                      // A field without a terminator is read to its width, never past it.
                      AuthCase{"UnterminatedFieldIsReadToItsWidth", kFullName, 1, false, true,
                               kFullName, 1, 0},
                      AuthCase{"EmptyNameIsRefused", "", 1, false, false, "", 1, 0}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

// ---- Feature channels ----

struct WalkCase {
  const char* name;
  uint32_t mask;
  std::vector<unsigned> visited;
};

class ChannelWalkTest : public ::testing::TestWithParam<WalkCase> {};

// Bit 0x1 and a slice bit are both needed for slices, and the highest slice bit sets how far they
// run from 0x80. For 0x481 that is 0x400, so 0x100 and 0x200 are visited though their bits are not
// set. 0x207 puts 0x4 before the slices and 0x2 after them. 0x780 lacks 0x1 and visits nothing.
TEST_P(ChannelWalkTest, VisitsTheChannelsInOrder) {
  EXPECT_EQ(PBCConferenceService::FeatureChannelTypes(GetParam().mask), GetParam().visited);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelWalkTest,
    ::testing::Values(WalkCase{"ThreeSlicesInputAudio", 0x207, {0x4, 0x80, 0x100, 0x200, 0x2}},
                      WalkCase{"FourSlices", 0x481, {0x80, 0x100, 0x200, 0x400}},
                      WalkCase{"OneSlice", 0x81, {0x80}},
                      WalkCase{"SliceBitsWithoutVideo", 0x780, {}},
                      WalkCase{"VideoWithoutSliceBits", 0x1, {}}, WalkCase{"AudioOnly", 0x2, {0x2}},
                      WalkCase{"Nothing", 0x0, {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST_F(ConferenceServiceTest, FeatureChannelsAreClosedAndGivenBack) {
  ConferenceRig rig;
  ConferenceRig::Options options = ConferenceRig::Hosting("walk");
  options.extra_channels = 0x4 | 0x80 | 0x100 | 0x200 | 0x2;
  ASSERT_TRUE(rig.Prepare(options));
  PBCConferenceService* controller = rig.controller();
  // Fetched before the walk, because the hub no longer hands the streams out once they have been
  // given back.
  std::vector<QVStream*> streams;
  for (unsigned type : {0x4u, 0x80u, 0x100u, 0x200u, 0x2u}) {
    streams.push_back(rig.hub()->GetStream(type));
    ASSERT_NE(streams.back(), nullptr);
  }
  // 0x400 is not opened: skipped.
  controller->CloseFeatureChannels(0x607);
  for (QVStream* stream : streams) EXPECT_EQ(stream->GetState(), talk_base::SS_CLOSED);
  // The command channel lies outside the mask and must stay open, as commands still travel over
  // it.
  EXPECT_NE(rig.hub()->GetStream(CT_COMMAND_SEND)->GetState(), talk_base::SS_CLOSED);
  controller->ReturnFeatureChannels(0x607);
  // Six types are walked and 0x400 has no stream, which leaves five returns.
  EXPECT_EQ(rig.hub()->ReturnCount(), 5);
  for (unsigned type : {0x4u, 0x80u, 0x100u, 0x200u, 0x2u}) {
    EXPECT_EQ(rig.hub()->GetStream(type), nullptr);
  }
  rig.Dispose();
}

}  // namespace conference_service_test
