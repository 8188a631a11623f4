// The feature start transactions and their two peer intakes: what the intakes
// answer and grant, each road's outcome (started, the peer's refusal, a silent
// peer, channels, restart or executor failing, names refused), what goes to the
// peer, what a failed start leaves behind, and the name reserved across roads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/Event.h"
#include "base/Thread.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "conference/QVConferenceObserver.h"
#include "core/FacilityRegistry.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerFeatureFactory.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"
#include "support/conference/ConferenceObserverRecorder.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ConferenceServiceProbe.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/ThreadTasks.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"

namespace feature_starts_test {

using qvtest::ConferenceRig;
using qvtest::ConferenceServiceProbe;
using qvtest::LogCapture;
using qvtest::ReturnRecorder;
using qvtest::ScriptedPeer;
using qvtest::ThreadTasks;

constexpr char kNameA[] = "StartTest_A";
constexpr char kNameB[] = "StartTest_B";
constexpr int32_t kTestType = 0x7101;
constexpr char kAdminPassword[] = "starts-pw-1";
// The remote-input channel: the test features' one channel.
constexpr uint32_t kInput = 0x4;

// What the test features do, and what they saw. Reset by every test.
struct Script {
  std::mutex lock;
  uint32_t supported = 0x3;
  uint16_t requirement = 0;
  bool requirement_ok = true;
  bool reinit_ok = true;
  uint32_t channels = 0;    // GetChannelTypes
  bool audio_with_option = false;  // 0x2 added while option 0x2 is set
  // Records.
  struct Reinit {
    std::thread::id thread;
    talk_base::Thread* owner;
    bool side;
    PBCConferenceService* current;
  };
  std::vector<Reinit> reinits;
  int width_set = -1;
  int height_set = -1;
  std::atomic<int> live{0};
  QVPlayerFeature* last = nullptr;  // the newest live feature

  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    supported = 0x3;
    requirement = 0;
    requirement_ok = true;
    reinit_ok = true;
    channels = 0;
    audio_with_option = false;
    reinits.clear();
    width_set = height_set = -1;
  }
  std::vector<Reinit> Reinits() {
    std::lock_guard<std::mutex> hold(lock);
    return reinits;
  }
};

Script& TheScript() {
  static Script script;
  return script;
}

class TestFeature : public QVPlayerFeature {
 public:
  TestFeature() {
    ++TheScript().live;
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().last = this;
  }
  ~TestFeature() override {
    --TheScript().live;
    std::lock_guard<std::mutex> hold(TheScript().lock);
    if (TheScript().last == this) TheScript().last = nullptr;
  }
  void OnMessage(talk_base::Message*) override {}
  bool Init(talk_base::Thread*, bool) override { return true; }
  bool Play() override { return true; }
  bool Start() override { return true; }
  void Stop() override {}
  bool Reinit(talk_base::Thread* owner, bool side) override {
    Script& s = TheScript();
    std::lock_guard<std::mutex> hold(s.lock);
    s.reinits.push_back(Script::Reinit{std::this_thread::get_id(), owner, side,
                                       PBCConferenceServiceFactory::GetCurrentController()});
    return s.reinit_ok;
  }
  uint32_t GetSupportedOptions() override {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    return TheScript().supported;
  }
  uint32_t GetDefaultOptions() override { return 0; }
  uint16_t GetRequirement() override {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    return TheScript().requirement;
  }
  bool SetRequirement(uint32_t peer, uint32_t* agreed) override {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    if (!TheScript().requirement_ok) return false;
    *agreed = peer & 0xFFFF;
    return true;
  }
  bool GetPresetResolution(bool, int*, int*) override { return false; }
  void SetVideoSize(int width, int height) override {
    {
      std::lock_guard<std::mutex> hold(TheScript().lock);
      TheScript().width_set = width;
      TheScript().height_set = height;
    }
    QVPlayerFeature::SetVideoSize(width, height);
  }
  bool IsRunning() override { return true; }
  bool IsActive() override { return true; }
  void GetChannelTypes(uint32_t* mask) override {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    *mask |= TheScript().channels;
    if (TheScript().audio_with_option && (GetOptions() & 0x2) != 0) *mask |= 0x2;
  }
  void SetPeerChannelFlags(uint32_t flags) override { peer_flags_ = flags; }
  uint32_t GetPeerChannelFlags() override { return peer_flags_; }
  void OnExitSignal(void*, int) override {}

 private:
  uint32_t peer_flags_ = 0;
};

class TestFeatureFactory : public QVPlayerFeatureFactory {
 public:
  TestFeatureFactory()
      : QVPlayerFeatureFactory({{kNameA, kTestType, false}, {kNameB, kTestType + 1, false}}) {}

 protected:
  QVPlayerFeature* CreatePlayerFeature(const std::string&) override { return new TestFeature(); }
};

TestFeatureFactory g_TestFeatureFactory;

int32_t CodeOf(const Map& values) {
  auto it = values.find(kQVSErrorCodeKey);
  return it != values.end() && it->second.IsInteger() ? it->second.ToInt32() : 12345;
}

int64_t UIntOf(const Map& values, const char* key) {
  auto it = values.find(key);
  return it != values.end() && it->second.IsInteger() ? it->second.ToUInt32() : -1;
}

Map StartArgs(const std::string& name) {
  Map args;
  args["FeatureName"] = QVObj(name);
  args["Requirement"] = QVObj(uint32_t{0});
  args["Options"] = QVObj(uint32_t{0x3});
  args["HostResolution"] = QVObj(false);
  return args;
}

// The controller's own bounds, but no pause before a channel request: a wait
// that ends with the controller ends long before any of these.
ConferenceTimings Bounds() {
  ConferenceTimings timings;
  timings.channel_request_delay_us = 1000;
  timings.audio_request_delay_us = 1000;
  return timings;
}

ConferenceTimings Short() {
  ConferenceTimings timings;
  timings.remote_call_ms = 1500;
  timings.channel_request_delay_us = 1000;
  timings.channel_wait_ms = 1500;
  timings.gui_operation_ms = 3000;
  return timings;
}

class StartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheScript().Reset();
    host_->ResetForTesting();
    Map args;
    args["QV_PBC_CMD_Set_Host_RoleType"] = QVObj(int32_t{2});
    args["QV_PBC_CMD_Set_Host_Password"] = QVObj(kAdminPassword);
    host_->HandleUICommand("QV_PBC_CMD_Set_Host_RoleInfo", args, nullptr);
  }
  void TearDown() override {
    UseExecutor(false);
    host_->ResetForTesting();
  }
  void UseExecutor(bool use) {
    if (use && !registered_) {
      DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &worker_);
    } else if (!use && registered_) {
      DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &worker_);
    }
    registered_ = use;
  }
  // Launches |rig| (host mode: a joiner, role 2 when |admin|).
  void Launch(ConferenceRig& rig, bool hostMode, bool admin = true,
              const ConferenceTimings& timings = Short()) {
    ConferenceRig::Options options =
        hostMode ? ConferenceRig::Hosting("starter") : ConferenceRig::Options();
    options.host_mode = hostMode;
    options.make = [timings] { return new ConferenceServiceProbe(timings); };
    ASSERT_TRUE(rig.Launch(options));
    if (hostMode) {
      Map attrs;
      attrs["RoleType"] = QVObj(int32_t{admin ? 2 : 1});
      attrs["Password"] = QVObj(kAdminPassword);
      ScriptedPeer::Result set = rig.peer()->Issue("SetAttributes", attrs);
      ASSERT_TRUE(set.returned);
      ASSERT_EQ(CodeOf(set.values), 0);
    }
  }
  static bool WaitLive(int count) {
    return qvtest::WaitUntil([count] { return TheScript().live.load() == count; });
  }
  static bool WaitReinits(size_t count) {
    return qvtest::WaitUntil([count] { return TheScript().Reinits().size() >= count; });
  }

  QVConferenceHost* host_ = QVConferenceHost::GetInstance();
  qvtest::WorkerExecutor worker_;
  bool registered_ = false;
};

// ---- The intakes ----

struct IntakeCase {
  const char* label;
  const char* command;
  bool host_mode;
  bool admin;
  Map args;
  bool requirement_ok;
  bool veto;
  int32_t code;
  int64_t options;    // granted; -1 not checked
  int width_set;      // the width the feature was given; -2 not checked
};

Map With(Map args, const char* key, const QVObj& value) {
  args[key] = value;
  return args;
}
Map Without(Map args, const char* key) {
  args.erase(key);
  return args;
}

class StartIntakeTest : public StartsTest, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(StartIntakeTest, AnswersAndGrants) {
  const IntakeCase& c = GetParam();
  LogCapture log;
  UseExecutor(true);
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().requirement_ok = c.requirement_ok;
  }
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, c.host_mode, c.admin));
  rig.delegate().set_allow(!c.veto);
  Map args = c.args;
  ScriptedPeer::Result reply = rig.peer()->Issue(c.command, args);
  ASSERT_TRUE(reply.returned);
  EXPECT_EQ(CodeOf(reply.values), c.code);
  if (c.code == 0) {
    // It runs: restarted on the controller's thread as the capturing side.
    ASSERT_TRUE(WaitReinits(1));
    const Script::Reinit reinit = TheScript().Reinits()[0];
    EXPECT_TRUE(reinit.side);
    EXPECT_EQ(reinit.owner, rig.controller()->GetThread());
    EXPECT_EQ(reinit.current, rig.controller());
    EXPECT_EQ(TheScript().live.load(), 1);
    if (c.options >= 0) {
EXPECT_EQ(UIntOf(reply.values, "Options"), c.options);
}
    if (c.width_set != -2) {
      std::lock_guard<std::mutex> hold(TheScript().lock);
      EXPECT_EQ(TheScript().width_set, c.width_set);
    }
  } else {
    EXPECT_EQ(reply.values.count("Options"), 0u);
    EXPECT_TRUE(WaitLive(0));
    EXPECT_TRUE(TheScript().Reinits().empty());
  }
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
}

const Map kA = StartArgs(kNameA);
const Map kOptions120137 = With(kA, "Options", QVObj(uint32_t{0x120137}));

INSTANTIATE_TEST_SUITE_P(
    Table, StartIntakeTest,
    ::testing::Values(
        IntakeCase{"EmptyName", "StartFeature", false, true, StartArgs(""), true, false, -1, -1, -2},
        IntakeCase{"NoName", "StartFeature", false, true, Without(kA, "FeatureName"), true, false,
                   -1, -1, -2},
        IntakeCase{"NotAFeature", "StartFeature", false, true, StartArgs("Desktop_Mac"), true,
                   false, -1, -1, -2},
        IntakeCase{"Unknown", "HostStartFeature", false, true, StartArgs("NoSuchFeature"), true,
                   false, -1, -1, -2},
        IntakeCase{"RequirementRefused", "StartFeature", false, true, kA, false, false, -1, -1,
                   -2},
        IntakeCase{"Vetoed", "HostStartFeature", false, true, kA, true, true, -1, -1, -2},
        IntakeCase{"StartGrantsSupported", "StartFeature", false, true, kOptions120137, true,
                   false, 0, 0x3, -2},
        IntakeCase{"HostStartKeepsDisplayBits", "HostStartFeature", false, true, kOptions120137,
                   true, false, 0, 0x120003, -2},
        IntakeCase{"SizeZero", "StartFeature", false, true,
                   With(With(kA, "VideoWidth", QVObj(uint32_t{0})), "VideoHeight",
                        QVObj(uint32_t{600})),
                   true, false, 0, -1, 0},
        IntakeCase{"SizeMax", "StartFeature", false, true,
                   With(With(kA, "VideoWidth", QVObj(uint32_t{8192})), "VideoHeight",
                        QVObj(uint32_t{600})),
                   true, false, 0, -1, 8192},
        IntakeCase{"SizeTooLarge", "HostStartFeature", false, true,
                   With(With(kA, "VideoWidth", QVObj(uint32_t{8193})), "VideoHeight",
                        QVObj(uint32_t{600})),
                   true, false, 0, -1, 0},
        IntakeCase{"OptionsOfTheWrongKind", "StartFeature", false, true,
                   With(kA, "Options", QVObj("lots")), true, false, -1, -1, -2},
        IntakeCase{"NameOfTheWrongKind", "HostStartFeature", false, true,
                   With(kA, "FeatureName", QVObj(int32_t{5})), true, false, -1, -1, -2},
        IntakeCase{"HostModeJoinerRole1", "StartFeature", true, false, kA, true, false, -1, -1,
                   -2},
        IntakeCase{"HostModeJoinerRole2", "StartFeature", true, true, kA, true, false, 0, -1, -2}),
    [](const ::testing::TestParamInfo<IntakeCase>& info) { return info.param.label; });

TEST_F(StartsTest, ASecondStartOfARunningNameIsRefusedAndLeavesItAlone) {
  UseExecutor(true);
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, false));
  ScriptedPeer::Result first = rig.peer()->Issue("StartFeature", StartArgs(kNameA));
  ASSERT_EQ(CodeOf(first.values), 0);
  ASSERT_TRUE(WaitReinits(1));
  for (const char* command : {"StartFeature", "HostStartFeature"}) {
    ScriptedPeer::Result again = rig.peer()->Issue(command, StartArgs(kNameA));
    EXPECT_EQ(CodeOf(again.values), -1) << command;
  }
  // Another name still starts; the first is untouched.
  ScriptedPeer::Result other = rig.peer()->Issue("HostStartFeature", StartArgs(kNameB));
  EXPECT_EQ(CodeOf(other.values), 0);
  ASSERT_TRUE(WaitReinits(2));
  EXPECT_EQ(TheScript().live.load(), 2);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
}

// ---- The peer-ordered roads ----

enum class Fault { kNone, kNoChannels, kRestart, kNoExecutor };

struct PeerRoadCase {
  const char* label;
  const char* command;  // "StartFeature": the peer connects; "HostStartFeature": requested
  Fault fault;
};

class PeerRoadTest : public StartsTest, public ::testing::WithParamInterface<PeerRoadCase> {};

TEST_P(PeerRoadTest, StartsOrCleansUp) {
  const PeerRoadCase& c = GetParam();
  const bool peerConnects = std::string(c.command) == "StartFeature";
  UseExecutor(c.fault != Fault::kNoExecutor);
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().channels = kInput;
    TheScript().reinit_ok = c.fault != Fault::kRestart;
  }
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, false));
  if (!peerConnects && c.fault == Fault::kNoChannels) rig.hub()->FailRequest(kInput);
  ScriptedPeer::Result reply = rig.peer()->Issue(c.command, StartArgs(kNameA));
  ASSERT_EQ(CodeOf(reply.values), 0);
  // The peer connects right after the answer: the wait listens already.
  if (peerConnects && c.fault != Fault::kNoChannels) {
    EXPECT_TRUE(rig.hub()->Offer(kInput));
  }

  if (c.fault == Fault::kNone) {
    ASSERT_TRUE(WaitReinits(1));
    EXPECT_TRUE(TheScript().Reinits()[0].side);
    EXPECT_EQ(TheScript().live.load(), 1);
  } else {
    EXPECT_TRUE(WaitLive(0));
    // The name is free again.
    {
      std::lock_guard<std::mutex> hold(TheScript().lock);
      TheScript().channels = 0;
      TheScript().reinit_ok = true;
    }
    UseExecutor(true);
    const size_t before = TheScript().Reinits().size();
    ScriptedPeer::Result again = rig.peer()->Issue("HostStartFeature", StartArgs(kNameA));
    EXPECT_EQ(CodeOf(again.values), 0);
    EXPECT_TRUE(WaitReinits(before + 1));
    if (c.fault != Fault::kNoChannels) {
      // The channel it got was given back.
      const std::vector<unsigned> returned = rig.hub()->ReturnedTypes();
      EXPECT_NE(std::find(returned.begin(), returned.end(), kInput), returned.end());
    }
  }
  if (!peerConnects && c.fault != Fault::kNoChannels) {
    bool asked = false;
    for (const auto& request : rig.hub()->Requests()) asked |= request.channelType == kInput;
    EXPECT_TRUE(asked);
  }
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, PeerRoadTest,
    ::testing::Values(PeerRoadCase{"PeerConnects", "StartFeature", Fault::kNone},
                      PeerRoadCase{"PeerConnectsNothing", "StartFeature", Fault::kNoChannels},
                      PeerRoadCase{"PeerConnectsRestartFails", "StartFeature", Fault::kRestart},
                      PeerRoadCase{"PeerConnectsNoExecutor", "StartFeature", Fault::kNoExecutor},
                      PeerRoadCase{"Requested", "HostStartFeature", Fault::kNone},
                      PeerRoadCase{"RequestFails", "HostStartFeature", Fault::kNoChannels},
                      PeerRoadCase{"RequestedRestartFails", "HostStartFeature", Fault::kRestart},
                      PeerRoadCase{"RequestedNoExecutor", "HostStartFeature",
                                   Fault::kNoExecutor}),
    [](const ::testing::TestParamInfo<PeerRoadCase>& info) { return info.param.label; });

// A started feature's reports reach the controller: its exit stops it.
TEST_F(StartsTest, AStartedFeaturesExitStopsIt) {
  UseExecutor(true);
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, false));
  ScriptedPeer::Result reply = rig.peer()->Issue("HostStartFeature", StartArgs(kNameA));
  ASSERT_EQ(CodeOf(reply.values), 0);
  ASSERT_TRUE(WaitReinits(1));
  ASSERT_EQ(TheScript().live.load(), 1);
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    ASSERT_NE(TheScript().last, nullptr);
    TheScript().last->SignalStatus.emit(TheScript().last, kQVFeatureState_Exit);
  }
  EXPECT_TRUE(WaitLive(0));
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

TEST_F(StartsTest, TheChannelWaitListensBeforeThePeerHasTheAnswer) {
  UseExecutor(true);
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().channels = kInput;
  }
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, false));
  // The controller's thread is busy while the peer asks; the peer connects as
  // soon as it has the answer, whatever the controller's thread is doing.
  talk_base::Event release(true, false);
  ThreadTasks tasks;
  tasks.Post(rig.controller()->GetThread(), [&release] { release.Wait(qvtest::kLongWaitMs); });
  std::atomic<bool> answered{false};
  std::atomic<bool> offered{false};
  std::thread peer([&] {
    ScriptedPeer::Result reply = rig.peer()->Issue("StartFeature", StartArgs(kNameA));
    answered = reply.returned && CodeOf(reply.values) == 0;
    offered = rig.hub()->Offer(kInput);
  });
  // An intake that does not need the busy thread answers at once; give it that
  // chance, then let the thread go.
  qvtest::WaitUntil([&] { return answered.load(); }, 1000);
  release.Set();
  peer.join();
  EXPECT_TRUE(answered.load());
  EXPECT_TRUE(offered.load());
  EXPECT_TRUE(WaitReinits(1));
  EXPECT_EQ(TheScript().live.load(), 1);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

TEST_F(StartsTest, AHandOverOfAnEntryThatHasGoneDoesNothing) {
  UseExecutor(true);
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, false));
  ScriptedPeer::Result reply = rig.peer()->Issue("StartFeature", StartArgs(kNameA));
  ASSERT_EQ(CodeOf(reply.values), 0);
  ASSERT_TRUE(WaitReinits(1));
  auto* probe = static_cast<ConferenceServiceProbe*>(rig.controller());
  // Serials that name no entry (a stale one of the running name among them).
  for (uint64_t serial : {uint64_t{0}, uint64_t{1} << 40}) {
    probe->Post(kCSMsg_HostChannelStartFeature, new CSFeatureHandOver(kNameA, serial));
    probe->Post(kCSMsg_SetupChannelStartFeature, new CSFeatureHandOver(kNameA, serial));
  }
  ThreadTasks tasks;
  ASSERT_TRUE(tasks.Flush(rig.controller()->GetThread()));
  EXPECT_EQ(TheScript().Reinits().size(), 1u);
  EXPECT_EQ(TheScript().live.load(), 1);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
}

// ---- The GUI roads ----

enum class Peer { kAnswers, kRefuses, kSilent };

struct GuiRoadCase {
  const char* label;
  bool host_mode;
  const char* name;
  Peer peer;
  Fault fault;
  int32_t code;
};

class GuiRoadTest : public StartsTest, public ::testing::WithParamInterface<GuiRoadCase> {};

TEST_P(GuiRoadTest, AnswersTheGui) {
  const GuiRoadCase& c = GetParam();
  const char* peerCommand = c.host_mode ? "HostStartFeature" : "StartFeature";
  UseExecutor(c.fault != Fault::kNoExecutor);
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().supported = 0x137;
    TheScript().channels = kInput;
    TheScript().reinit_ok = c.fault != Fault::kRestart;
  }
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, c.host_mode));
  ScriptedPeer::Reply reply;
  if (c.peer == Peer::kAnswers) {
    reply.values[kQVSErrorCodeKey] = QVObj(int32_t{0});
    reply.values["Options"] = QVObj(uint32_t{0x120003});
    reply.values["Requirement"] = QVObj(uint32_t{0});
    reply.values["VideoWidth"] = QVObj(uint32_t{1280});
    reply.values["VideoHeight"] = QVObj(uint32_t{9000});  // out of range: absent
    reply.values["HostResolution"] = QVObj(false);
  } else if (c.peer == Peer::kRefuses) {
    reply = ScriptedPeer::Reply::Error(5);
  } else {
    reply.silent = true;
  }
  rig.peer()->Script(peerCommand, reply);
  if (!c.host_mode && c.fault == Fault::kNoChannels) rig.hub()->FailRequest(kInput);

  ReturnRecorder returns;
  Map args;
  args["FeatureName"] = QVObj(std::string(c.name));
  args["DisplayMode"] = QVObj(uint32_t{2});
  args["DisplayID"] = QVObj(uint32_t{1});
  args["Width"] = QVObj(uint32_t{1024});
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
  if (c.host_mode && c.peer == Peer::kAnswers && c.fault != Fault::kNoChannels &&
      std::string(c.name) == kNameA) {
    ASSERT_TRUE(rig.peer()->WaitFor(peerCommand));
    EXPECT_TRUE(rig.hub()->Offer(kInput));
  }
  ASSERT_TRUE(returns.WaitFor(1));
  const ReturnRecorder::Return answer = returns.Returns()[0];
  EXPECT_EQ(answer.name, "QV_PBC_CMD_StartFeatureReturn");
  EXPECT_EQ(CodeOf(answer.values), c.code);

  std::vector<ScriptedPeer::Received> sent = rig.peer()->ReceivedOf(peerCommand);
  if (std::string(c.name) == kNameA) {
    ASSERT_EQ(sent.size(), 1u);
    // Host mode offers the display mode and id above the feature's options.
    EXPECT_EQ(UIntOf(sent[0].arguments, "Options"), c.host_mode ? 0x120137 : 0x137);
    EXPECT_EQ(UIntOf(sent[0].arguments, "VideoWidth"), 1024);
    EXPECT_EQ(sent[0].arguments.count("rtd1185ResIndex"), 0u);
  } else {
    EXPECT_TRUE(sent.empty());
  }
  if (c.code == 0) {
    ASSERT_EQ(TheScript().Reinits().size(), 1u);
    EXPECT_FALSE(TheScript().Reinits()[0].side);
    EXPECT_EQ(TheScript().Reinits()[0].current, rig.controller());
    EXPECT_EQ(TheScript().live.load(), 1);
    {
      std::lock_guard<std::mutex> hold(TheScript().lock);
      EXPECT_EQ(TheScript().width_set, 1280);
      EXPECT_EQ(TheScript().height_set, 0);
    }
    if (c.host_mode) {
EXPECT_EQ(UIntOf(answer.values, "VideoWidth"), 1280);
}
  } else {
    EXPECT_TRUE(WaitLive(0));
    if (c.fault == Fault::kRestart || c.fault == Fault::kNoExecutor) {
      const std::vector<unsigned> returned = rig.hub()->ReturnedTypes();
      EXPECT_NE(std::find(returned.begin(), returned.end(), kInput), returned.end());
    }
    // Nothing of it is published.
    EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kNameA), nullptr);
  }
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, GuiRoadTest,
    ::testing::Values(
        GuiRoadCase{"Started", false, kNameA, Peer::kAnswers, Fault::kNone, 0},
        GuiRoadCase{"PeerRefuses", false, kNameA, Peer::kRefuses, Fault::kNone, 5},
        GuiRoadCase{"PeerSilent", false, kNameA, Peer::kSilent, Fault::kNone, -6},
        GuiRoadCase{"ChannelsFail", false, kNameA, Peer::kAnswers, Fault::kNoChannels, -1},
        GuiRoadCase{"RestartFails", false, kNameA, Peer::kAnswers, Fault::kRestart, -1},
        GuiRoadCase{"NoExecutor", false, kNameA, Peer::kAnswers, Fault::kNoExecutor, -1},
        GuiRoadCase{"NotAFeature", false, "Desktop_Mac", Peer::kAnswers, Fault::kNone, -1},
        GuiRoadCase{"HostStarted", true, kNameA, Peer::kAnswers, Fault::kNone, 0},
        GuiRoadCase{"HostPeerRefuses", true, kNameA, Peer::kRefuses, Fault::kNone, 5},
        GuiRoadCase{"HostPeerSilent", true, kNameA, Peer::kSilent, Fault::kNone, -6},
        GuiRoadCase{"HostNoChannels", true, kNameA, Peer::kAnswers, Fault::kNoChannels, -1},
        GuiRoadCase{"HostRestartFails", true, kNameA, Peer::kAnswers, Fault::kRestart, -1},
        GuiRoadCase{"HostNoExecutor", true, kNameA, Peer::kAnswers, Fault::kNoExecutor, -1},
        GuiRoadCase{"HostNotAFeature", true, "Desktop_Mac", Peer::kAnswers, Fault::kNone, -3}),
    [](const ::testing::TestParamInfo<GuiRoadCase>& info) { return info.param.label; });

TEST_F(StartsTest, HostModeRefusesANameRunningHereOrPublishedElsewhere) {
  UseExecutor(true);
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, true));
  rig.peer()->Script("HostStartFeature", ScriptedPeer::Reply::Error(0));
  ReturnRecorder returns;
  Map args;
  args["FeatureName"] = QVObj(std::string(kNameA));
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
  ASSERT_TRUE(returns.WaitFor(1));
  ASSERT_EQ(CodeOf(returns.Returns()[0].values), 0);
  // Running here, and published while it runs.
  EXPECT_NE(DefaultFacilityRegistry()->GetObject(kNameA), nullptr);
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
  ASSERT_TRUE(returns.WaitFor(2));
  EXPECT_EQ(CodeOf(returns.Returns()[1].values), -4);

  // Another controller's feature of the name is published: refused as well.
  int other = 0;
  ASSERT_TRUE(DefaultFacilityRegistry()->RegisterObject(kNameB, &other));
  args["FeatureName"] = QVObj(std::string(kNameB));
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
  ASSERT_TRUE(returns.WaitFor(3));
  EXPECT_EQ(CodeOf(returns.Returns()[2].values), -4);
  DefaultFacilityRegistry()->UnregisterObjectIf(kNameB, &other);
  EXPECT_EQ(TheScript().live.load(), 1);
  EXPECT_EQ(rig.peer()->ReceivedOf("HostStartFeature").size(), 1u);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kNameA), nullptr);
}

TEST_F(StartsTest, HostModeWaitsOnlyForTheChannelsThePeerGranted) {
  UseExecutor(true);
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().channels = kInput;
    TheScript().audio_with_option = true;  // offered 0x3: audio expected too
  }
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, true));
  ScriptedPeer::Reply reply = ScriptedPeer::Reply::Error(0);
  reply.values["Options"] = QVObj(uint32_t{0x1});  // no audio granted
  rig.peer()->Script("HostStartFeature", reply);
  ReturnRecorder returns;
  Map args;
  args["FeatureName"] = QVObj(std::string(kNameA));
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
  ASSERT_TRUE(rig.peer()->WaitFor("HostStartFeature"));
  EXPECT_TRUE(rig.hub()->Offer(kInput));
  ASSERT_TRUE(returns.WaitFor(1));
  EXPECT_EQ(CodeOf(returns.Returns()[0].values), 0);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
}

// The receiver chip's resolution index a "HostStartFeature" carries goes out as a
// setting; -1 (none) does not.
class ResIndexRecorder : public QVNotification {
 public:
  ResIndexRecorder() { DefaultNotificationManager()->AddObserver("QV_Desktop_RTD1185_Res", this); }
  ~ResIndexRecorder() override {
    DefaultNotificationManager()->RemoveObserver("QV_Desktop_RTD1185_Res", this);
  }
  void OnNotification(const std::string&, Map& info) override {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = info.find("VALUE");
    values_.push_back(it != info.end() ? it->second.ToInt32() : 12345);
  }
  std::vector<int32_t> Values() {
    std::lock_guard<std::mutex> hold(lock_);
    return values_;
  }

 private:
  std::mutex lock_;
  std::vector<int32_t> values_;
};

TEST_F(StartsTest, AResolutionIndexOtherThanNoneIsPosted) {
  UseExecutor(true);
  ResIndexRecorder recorder;
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, false));
  Map none = With(StartArgs(kNameA), "rtd1185ResIndex", QVObj(int32_t{-1}));
  EXPECT_EQ(CodeOf(rig.peer()->Issue("HostStartFeature", none).values), 0);
  Map seven = With(StartArgs(kNameB), "rtd1185ResIndex", QVObj(int32_t{7}));
  EXPECT_EQ(CodeOf(rig.peer()->Issue("HostStartFeature", seven).values), 0);
  EXPECT_EQ(recorder.Values(), std::vector<int32_t>{7});
  ASSERT_TRUE(WaitReinits(2));
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
}

// ---- One name, two roads ----

TEST_F(StartsTest, APeerStartDuringAGuiStartOfTheNameIsRefused) {
  UseExecutor(true);
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, false));
  ScriptedPeer::Reply reply = ScriptedPeer::Reply::Error(0);
  reply.delay_ms = 300;
  rig.peer()->Script("StartFeature", reply);
  ReturnRecorder returns;
  Map args;
  args["FeatureName"] = QVObj(std::string(kNameA));
  ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
  // The GUI start waits for the peer's answer; the peer starts the name itself.
  ASSERT_TRUE(rig.peer()->WaitFor("StartFeature"));
  ScriptedPeer::Result peerStart = rig.peer()->Issue("StartFeature", StartArgs(kNameA));
  EXPECT_EQ(CodeOf(peerStart.values), -1);
  ASSERT_TRUE(returns.WaitFor(1));
  EXPECT_EQ(CodeOf(returns.Returns()[0].values), 0);
  EXPECT_EQ(TheScript().live.load(), 1);
  EXPECT_EQ(TheScript().Reinits().size(), 1u);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
}

TEST_F(StartsTest, PeerAndGuiStartsOfOneNameRaceAndOneWins) {
  UseExecutor(true);
  for (int round = 0; round < 3; ++round) {
    ConferenceRig rig;
    ASSERT_NO_FATAL_FAILURE(Launch(rig, false));
    rig.peer()->Script("StartFeature", ScriptedPeer::Reply::Error(0));
    ReturnRecorder returns;
    Map args;
    args["FeatureName"] = QVObj(std::string(kNameA));
    std::atomic<int32_t> peerCode{12345};
    std::thread peer([&] {
      peerCode = CodeOf(rig.peer()->Issue("StartFeature", StartArgs(kNameA)).values);
    });
    ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
    peer.join();
    ASSERT_TRUE(returns.WaitFor(1));
    const int32_t guiCode = CodeOf(returns.Returns()[0].values);
    EXPECT_EQ((guiCode == 0 ? 1 : 0) + (peerCode.load() == 0 ? 1 : 0), 1)
        << "gui " << guiCode << " peer " << peerCode.load();
    ASSERT_TRUE(WaitReinits(static_cast<size_t>(round + 1)));
    EXPECT_TRUE(WaitLive(1));
    rig.Stop();
    ASSERT_TRUE(rig.WaitForExit());
    rig.Dispose();
    EXPECT_TRUE(WaitLive(0));
  }
}

// ---- Races: a stop before the continuation, the end in each wait ----

// Holds a thread on a task from Hold (or from when a queued hold comes up) until
// Open. The bound only ends a failing run; it outlasts every wait of the tests.
class Gate {
 public:
  ~Gate() { Open(); }
  // Returns once the thread is held.
  bool Hold(talk_base::Thread* thread) {
    Queue(thread);
    return Held();
  }
  // Queues the hold behind what the thread has queued already.
  void Queue(talk_base::Thread* thread) {
    tasks_.Post(thread, [this] {
      held_.Set();
      open_.Wait(6 * qvtest::kLongWaitMs);
    });
  }
  bool Held() { return held_.Wait(qvtest::kLongWaitMs); }
  void Open() { open_.Set(); }

 private:
  talk_base::Event held_{true, false};
  talk_base::Event open_{true, false};
  ThreadTasks tasks_;
};

bool GaveBack(ConferenceRig& rig, unsigned type) {
  const std::vector<unsigned> returned = rig.hub()->ReturnedTypes();
  return std::find(returned.begin(), returned.end(), type) != returned.end();
}

// The GUI's stop of the name reaches the controller's thread after the peer's
// start installed the feature but before the start's continuation (message 5 for
// "StartFeature", 6 for "HostStartFeature"): the stop stops and removes the
// feature as a running one, and the continuation finds its entry gone. The order
// is forced by holding the controller's thread: for "StartFeature" the stop is
// queued behind the intake's request to arm the channel wait (message 5 is posted
// only once that has run), for "HostStartFeature" from inside the intake, before
// it installs the feature and posts message 6.
class StopBeforeContinuationTest : public StartsTest,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(StopBeforeContinuationTest, TheContinuationFindsTheEntryGone) {
  const std::string command = GetParam();
  const bool peerConnects = command == "StartFeature";
  UseExecutor(true);
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().channels = kInput;
  }
  // Declared before the rig: the controller answers and passes the holds until
  // it has gone.
  Gate first;
  Gate second;
  ReturnRecorder stopped;
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, false, true, Bounds()));
  talk_base::Thread* thread = rig.controller()->GetThread();
  const auto stop = [&rig, &stopped] {
    Map args;
    args["FeatureName"] = QVObj(std::string(kNameA));
    return rig.controller()->Command("QV_PBC_CMD_StopFeature", args, &stopped);
  };
  if (!peerConnects) rig.delegate().on_can_start([&stop](const std::string&) { stop(); });

  ASSERT_TRUE(first.Hold(thread));
  const size_t queued = thread->size();
  std::atomic<int32_t> started{12345};
  std::atomic<bool> offered{false};
  std::jthread peer([&] {
    started = CodeOf(rig.peer()->Issue(command, StartArgs(kNameA)).values);
    // The peer connects as soon as it has the answer.
    if (peerConnects && started.load() == 0) offered = rig.hub()->Offer(kInput);
  });
  if (peerConnects) {
    // The feature is installed; its arming waits on the held thread.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return thread->size() > queued; }));
    ASSERT_TRUE(stop());
  } else {
    // The intake needs nothing of the held thread: once it has answered, the
    // feature is installed and the stop and message 6 are queued in that order.
    peer.join();
  }
  second.Queue(thread);
  first.Open();
  // The stop has run (message 6 too); message 5, posted once the arming ran,
  // waits behind the hold.
  ASSERT_TRUE(second.Held());
  if (peer.joinable()) peer.join();
  ASSERT_EQ(started.load(), 0);
  EXPECT_EQ(offered.load(), peerConnects);
  second.Open();
  ThreadTasks tasks;
  ASSERT_TRUE(tasks.Flush(thread));

  // Answered and reported as the stop of a running feature, once.
  ASSERT_TRUE(stopped.WaitFor(1));
  EXPECT_EQ(CodeOf(stopped.Returns()[0].values), 0);
  EXPECT_EQ(rig.journal().Count("CHECKPOINT", kQVCheckPoint_FeatureExiting), 1);
  EXPECT_EQ(rig.journal().Count("OnFeatureStatusChanged", kQVFeatureState_Exit), 1);
  EXPECT_EQ(TheScript().live.load(), 0);
  EXPECT_TRUE(TheScript().Reinits().empty());
  if (peerConnects) {
    // What the peer connected for the gone feature is given back, and nothing
    // listens any more.
    EXPECT_TRUE(GaveBack(rig, kInput));
    EXPECT_FALSE(rig.hub()->IsFlagSet());
  } else {
    EXPECT_TRUE(rig.hub()->Requests().empty());
  }

  // The name is free: a new start of it runs.
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().channels = 0;
  }
  rig.delegate().on_can_start({});
  EXPECT_EQ(CodeOf(rig.peer()->Issue("HostStartFeature", StartArgs(kNameA)).values), 0);
  EXPECT_TRUE(WaitReinits(1));
  EXPECT_EQ(TheScript().live.load(), 1);
  rig.Stop();
  ASSERT_TRUE(rig.WaitForExit());
  rig.Dispose();
  EXPECT_TRUE(WaitLive(0));
}

INSTANTIATE_TEST_SUITE_P(Roads, StopBeforeContinuationTest,
                         ::testing::Values("StartFeature", "HostStartFeature"));

// Where a start waits when its controller ends.
enum class StartWait {
  kRemoteCall,    // a GUI start waits for the peer's return (the peer is silent)
  kPeerChannels,  // message 5 waits for the peer's channels (one of two came)
  kHostChannels,  // a host-mode GUI start waits for the channels (one of two came)
  kGuiOperation,  // message 6 waits for its restart on a held GUI executor
  kArm,           // the peer's "StartFeature" waits for its arming (message 26)
};
// How the controller ends.
enum class EndBy { kStop, kPeerLeaves, kQuit };

// The table's names, in the order of the enums.
const char* const kStartWaitNames[] = {"RemoteCall", "PeerChannels", "HostChannels",
                                       "GuiOperation", "Arm"};
const char* const kEndByNames[] = {"Stop", "PeerLeaves", "Quit"};

// The controller ends while a start is in one of its waits: the wait returns
// because the controller ends, far inside its own bound (the controller's
// default bounds, 15 to 20 s, against the rig's 10 s for the whole end); the
// start fails cleanly (the feature deleted and never restarted, the GUI answered,
// what it got of its channels given back) and the end procedure runs once.
class EndInEachWaitTest : public StartsTest,
                          public ::testing::WithParamInterface<std::tuple<StartWait, EndBy>> {};

TEST_P(EndInEachWaitTest, TheWaitEndsAndTheStartFailsCleanly) {
  const auto [wait, end] = GetParam();
  const bool guiRoad = wait == StartWait::kRemoteCall || wait == StartWait::kHostChannels;
  // The feature's channels: remote input, and audio with option 0x2 (granted).
  const bool gotInput = wait == StartWait::kPeerChannels || wait == StartWait::kHostChannels ||
                        wait == StartWait::kGuiOperation;
  UseExecutor(true);
  {
    std::lock_guard<std::mutex> hold(TheScript().lock);
    TheScript().channels = kInput;
    TheScript().audio_with_option = true;
  }
  // Declared before the rig: the controller answers and passes the hold until it
  // has gone.
  Gate gate;
  LogCapture log(talk_base::LS_INFO, /*quiet=*/true);
  ReturnRecorder returns;
  ConferenceRig rig;
  ASSERT_NO_FATAL_FAILURE(Launch(rig, wait == StartWait::kHostChannels, true, Bounds()));
  talk_base::Thread* thread = rig.controller()->GetThread();
  Map args;
  args["FeatureName"] = QVObj(std::string(kNameA));
  std::jthread peer;
  switch (wait) {
    case StartWait::kRemoteCall: {
      ScriptedPeer::Reply silent;
      silent.silent = true;
      rig.peer()->Script("StartFeature", silent);
      ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
      ASSERT_TRUE(rig.peer()->WaitFor("StartFeature"));
      break;
    }
    case StartWait::kPeerChannels:
      ASSERT_EQ(CodeOf(rig.peer()->Issue("StartFeature", StartArgs(kNameA)).values), 0);
      ASSERT_TRUE(rig.hub()->Offer(kInput));
      ASSERT_TRUE(qvtest::WaitUntil(
          [&] { return log.Contains("execHostChannel_StartFeature - start"); }));
      break;
    case StartWait::kHostChannels: {
      ScriptedPeer::Reply granted = ScriptedPeer::Reply::Error(0);
      granted.values["Options"] = QVObj(uint32_t{0x3});
      rig.peer()->Script("HostStartFeature", granted);
      ASSERT_TRUE(rig.controller()->Command("QV_PBC_CMD_StartFeature", args, &returns));
      ASSERT_TRUE(rig.peer()->WaitFor("HostStartFeature"));
      ASSERT_TRUE(rig.hub()->Offer(kInput));
      ASSERT_TRUE(qvtest::WaitUntil(
          [&] { return log.Contains("execHostChannel_StartFeatureJoiner - start"); }));
      break;
    }
    case StartWait::kGuiOperation:
      worker_.Block();
      ASSERT_EQ(CodeOf(rig.peer()->Issue("HostStartFeature", StartArgs(kNameA)).values), 0);
      ASSERT_TRUE(qvtest::WaitUntil([&] { return worker_.Queued() > 0; }));
      break;
    case StartWait::kArm: {
      ASSERT_TRUE(gate.Hold(thread));
      const size_t queued = thread->size();
      // Its answer is not looked at (a peer that leaves gets none): a short wait.
      peer = std::jthread([&rig] { rig.peer()->Issue("StartFeature", StartArgs(kNameA), 2000); });
      ASSERT_TRUE(qvtest::WaitUntil([&] { return thread->size() > queued; }));
      break;
    }
  }
  ASSERT_EQ(TheScript().live.load(), 1);

  std::jthread ender;
  switch (end) {
    case EndBy::kStop:
      // Stop joins the thread: from a thread of its own while the test looks on.
      ender = std::jthread([&rig] { rig.controller()->Stop(); });
      break;
    case EndBy::kPeerLeaves:
      rig.peer()->CloseChannels();
      break;
    case EndBy::kQuit:
      rig.controller()->Quit();
      break;
  }
  if (wait == StartWait::kArm) {
    // The intake gives up while the thread is still held, and drops its feature.
    // The peer's leaving is read on the thread that runs the intake, so it is
    // heard only once the intake has its arming; then the start's channel wait
    // ends with the controller.
    if (end != EndBy::kPeerLeaves) {
      EXPECT_TRUE(WaitLive(0));
    }
    gate.Open();
  }
  ASSERT_TRUE(rig.WaitForExit());
  if (ender.joinable()) ender.join();
  if (peer.joinable()) peer.join();

  EXPECT_TRUE(WaitLive(0));
  EXPECT_TRUE(TheScript().Reinits().empty());
  if (guiRoad) {
    ASSERT_TRUE(returns.WaitFor(1));
    EXPECT_EQ(CodeOf(returns.Returns()[0].values),
              wait == StartWait::kRemoteCall ? PBCConferenceService::kRemoteCallFailed : -1);
  }
  if (gotInput) {
    EXPECT_TRUE(GaveBack(rig, kInput));
  }
  EXPECT_FALSE(rig.hub()->IsFlagSet());
  EXPECT_EQ(rig.journal().Count("SignalStatus", kQVFeatureState_Exit), 1);
  EXPECT_EQ(rig.journal().Count("OnPBCStatusChanged", kQVFeatureState_Stopped), 1);
  EXPECT_EQ(rig.journal().Count("CHECKPOINT", PBCConferenceService::kCheckPointControllerExited),
            1);
  worker_.Release();
  // Taken by the worker before the fixture stops it: an operation the executor
  // drops unrun is never deleted.
  EXPECT_TRUE(qvtest::WaitUntil([this] { return worker_.Queued() == 0; }));
  rig.Dispose();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EndInEachWaitTest,
    ::testing::Combine(::testing::Values(StartWait::kRemoteCall, StartWait::kPeerChannels,
                                         StartWait::kHostChannels, StartWait::kGuiOperation,
                                         StartWait::kArm),
                       ::testing::Values(EndBy::kStop, EndBy::kPeerLeaves, EndBy::kQuit)),
    [](const ::testing::TestParamInfo<std::tuple<StartWait, EndBy>>& info) {
      return std::string(kStartWaitNames[static_cast<int>(std::get<0>(info.param))]) + "_" +
             kEndByNames[static_cast<int>(std::get<1>(info.param))];
    });

}  // namespace feature_starts_test
