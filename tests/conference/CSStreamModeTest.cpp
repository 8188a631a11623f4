// The conference controller's stream-mode transaction: the side whose GUI asks for
// a mode (it presents the feature) against a scripted peer, and the side that
// answers the peer's begin and done (it displays the feature), with the alarm that
// ends a begin whose done never comes.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "conference/CSFeatureRegistry.h"
#include "conference/CSMessageId.h"
#include "conference/CSPayload.h"
#include "conference/CSStreamMode.h"
#include "conference/ConferenceTimings.h"
#include "conference/PBCConferenceService.h"
#include "conference/PBCConferenceServiceFactory.h"
#include "conference/QVConferenceHost.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "core/QVPropertyObserver.h"
#include "core/QVPropertySheet.h"
#include "domain/ChannelType.h"
#include "domain/ProxyStreamHub.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/VRStreamHub.h"
#include "player/VRVideoPumper.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"
#include "support/conference/ConferenceRig.h"
#include "support/conference/ConferenceServiceProbe.h"
#include "support/conference/ReturnRecorder.h"
#include "support/conference/StubFeature.h"
#include "support/conference/ThreadTasks.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/SocketStream.h"

namespace conference_stream_mode_test {

using qvtest::ConferenceRig;
using qvtest::ReturnRecorder;
using qvtest::ScriptedPeer;
using qvtest::ThreadTasks;

// The GUI names the feature by id: the desktop's.
constexpr uint32_t kFeatureId = kQVFeature_Desktop;
// The same feature by name. The GUI's mode request carries kFeatureId, while the peer's commands,
// the GUI's stop and the install use this string, so the two constants must go on denoting one
// feature.
const std::string kName = kQVFeatureName_Desktop;
// Lies outside the codes the tests expect (0 and small negatives), so an absent answer can't pass
// for a result.
constexpr int kNoAnswer = 12345;

// An absent key and a value that is not an integer both give kNoAnswer, so a malformed answer
// fails the comparison instead of reading as 0.
int32_t CodeOf(const Map& values) {
  auto it = values.find(kQVSErrorCodeKey);
  return it != values.end() && it->second.IsInteger() ? it->second.ToInt32() : kNoAnswer;
}

// What the test features did, in order.
class ModeTrace {
 public:
  // The entry is stored under the lock and the waiters are woken after its release, so a woken
  // WaitFor doesn't run straight into a mutex that is still held.
  void Add(const std::string& what) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(what);
    }
    changed_.notify_all();
  }
  // Matches whole strings: "Deleted 1004" does not count as "Deleted", and a size must match in
  // both numbers.
  int Count(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& e : entries_) n += e == what;
    return n;
  }
  // The count covers everything since the last Clear, not since this call. An entry already
  // present satisfies it at once; a test that has seen one "Deleted" and wants the next must ask
  // for 2.
  bool WaitFor(const std::string& what, int count = 1) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first sleep, so an entry added earlier is not missed.
    // False means that kLongWaitMs ran out.
    return changed_.wait_for(lock, std::chrono::milliseconds(qvtest::kLongWaitMs), [&] {
      int n = 0;
      for (const std::string& e : entries_) n += e == what;
      return n >= count;
    });
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // Empties the entries but leaves live and slot as they are: those describe the present state,
  // not the history.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }
  // StubFeature gets this counter's address. The tests expect 1 while an installed feature exists
  // and 0 once it has been deleted.
  std::atomic<int> live{0};
  // The controller in the factory's slot at the last rebuild.
  std::atomic<PBCConferenceService*> slot{nullptr};

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// A feature that writes the controller's calls into the trace instead of acting on them. The trace
// is not owned and must outlive the feature, whose destructor still writes to it.
class ModeFeature : public qvtest::StubFeature {
 public:
  explicit ModeFeature(ModeTrace* trace) : StubFeature(&trace->live), trace_(trace) {
    SetName(kName);
    SetType(kQVFeature_Desktop);
  }
  // Runs before the base class's destructor, so a test that wakes on "Deleted" can be ahead of the
  // rest of the removal. Flush the controller's thread before checking what follows it.
  ~ModeFeature() override { trace_->Add("Deleted"); }
  void Stop() override { trace_->Add("Stop"); }
  bool IsActive() override { return active.load(); }
  void SetReconstructFlags(uint32_t flags) override {
    trace_->Add("Flags " + std::to_string(flags));
  }
  void SetVideoSize(int width, int height) override {
    trace_->Add("Size " + std::to_string(width) + "x" + std::to_string(height));
  }
  // The slot is stored before the entry is added, so a test that has waited for the entry reads
  // the slot of that same rebuild. The returned switch lets a case make the rebuild fail.
  bool Reinit(talk_base::Thread*, bool ownerSide) override {
    trace_->slot.store(PBCConferenceServiceFactory::GetCurrentController());
    trace_->Add(ownerSide ? "Reinit owner" : "Reinit viewer");
    return reinit_ok.load();
  }
  bool IsPublished() override { return true; }

  // Atomic because the test's thread sets these while the controller may read them from another
  // thread.
  std::atomic<bool> active{true};
  std::atomic<bool> reinit_ok{true};

 private:
  ModeTrace* const trace_;
};

// Records the order in which observed keys change.
class KeyOrder : public QVPropertyObserver {
 public:
  // The values are ignored, as the order of the writes is what counts. The lock lets the writes
  // come from a thread other than the one that calls Keys.
  void OnPropertyChanged(const std::string& key, QVObj&, QVObj&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.push_back(key);
  }
  std::vector<std::string> Keys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

// The order is part of the expectation: the video-mode test compares the sequence of changes with
// this list. Observers are added from the same list, so a write to a key that is not in it goes
// unnoticed.
const std::vector<std::string> kVideoKeys = {
    "QV_VS_PaceControl_Mode",  "QV_VS_Current_BPS",
    "QV_VSP_VSMainTransmitter_Name", "QV_Feature_Video_FPS",
    "QV_VS_AudioReader_Option_SilencePacket", "QV_VS_Config_Stream_Mode"};

// The defaults make the bounds long enough that none should expire unless a test asks for it; the
// alarm gets four long waits, twice what GuiMode allows for an answer. Both pauses are 0 so that
// the tests don't sleep through them.
ConferenceTimings Timings(int alarmMs = qvtest::kLongWaitMs * 4, int syncMs = qvtest::kLongWaitMs,
                          int remoteMs = qvtest::kLongWaitMs) {
  ConferenceTimings timings;
  timings.remote_call_ms = remoteMs;
  timings.stream_alarm_ms = alarmMs;
  timings.stream_sync_ms = syncMs;
  timings.stream_done_pause_ms = 0;
  timings.stream_rebuild_pause_ms = 0;
  return timings;
}

// Shared by both sides of the transaction. It runs a controller against the rig's scripted peer
// and stands in for the GUI's thread with an executor that a test can block.
class StreamModeTest : public ::testing::Test {
 protected:
  // The host is a singleton, so it is reset before and after a test to keep one test's state out
  // of the next. Registering worker_ under the GUI thread's name makes the work meant for that
  // thread run there.
  void SetUp() override {
    QVConferenceHost::GetInstance()->ResetForTesting();
    DefaultOperationManager()->RegisterExecutor(kGUIThreadExecutorName, &worker_);
  }
  // The order matters. The rig goes first, while the executor its controller may still post to is
  // registered. Release then frees a worker that a failed assertion left blocked, and only after
  // that is the executor unregistered.
  void TearDown() override {
    rig_.Dispose();
    worker_.Release();
    DefaultOperationManager()->UnregisterExecutor(kGUIThreadExecutorName, &worker_);
    QVConferenceHost::GetInstance()->ResetForTesting();
  }

  // The timings are captured by value because the factory function lives on in the options and is
  // called later, from within the rig's launch.
  void Launch(const ConferenceTimings& timings = Timings()) {
    ConferenceRig::Options options = ConferenceRig::Hosting("mode");
    options.make = [timings] { return new qvtest::ConferenceServiceProbe(timings); };
    ASSERT_TRUE(rig_.Launch(options));
  }
  PBCConferenceService* controller() { return rig_.controller(); }
  // The cast holds because the factory functions in these tests make a ConferenceServiceProbe.
  qvtest::ConferenceServiceProbe* probe() {
    return static_cast<qvtest::ConferenceServiceProbe*>(rig_.controller());
  }
  // The controller board's sheet (made by its Init).
  QVPropertySheet* sheet() { return controller()->GetBulletinBoard()->m_PropertySheet; }
  // Installs the feature as presented here, or as displayed here when the flag is true; the
  // requesting side needs the first and the answering side the second. The controller takes
  // ownership, so the returned pointer is good only until the feature is removed. Null means that
  // the registry gave no id.
  ModeFeature* Install(bool displayed = false) {
    auto feature = std::make_unique<ModeFeature>(&trace_);
    ModeFeature* raw = feature.get();
    if (controller()->InstallFeatureForTesting(kName, std::move(feature), displayed) ==
        CSFeatureRegistry::kNone) {
      return nullptr;
    }
    return raw;
  }
  // The GUI's "QV_PBC_CMD_Set_StreamMode", answered.
  int32_t GuiMode(int32_t mode, int32_t width = 0, int32_t height = 0) {
    // Kept until the controller is gone: an answer after the bound lands in it.
    gui_returns_.push_back(std::make_unique<ReturnRecorder>());
    // The reference stays valid when a nested GuiMode adds another recorder: the vector may move
    // its unique_ptrs, but not the recorders they own.
    ReturnRecorder& returns = *gui_returns_.back();
    Map args;
    args["Mode"] = QVObj(mode);
    args["FeatureID"] = QVObj(kFeatureId);
    // A zero leaves the argument out altogether, so the controller sees an absent size and not a
    // size of 0.
    if (width != 0) args["Width"] = QVObj(width);
    if (height != 0) args["Height"] = QVObj(height);
    // 999 says that the command was not accepted and 998 that no answer came in time. Neither is a
    // code the tests expect, so a failure shows which of the two happened.
    if (!controller()->Command("QV_PBC_CMD_Set_StreamMode", args, &returns)) return 999;
    // Twice the long wait, because one request may wait for the peer's return to the begin and
    // again for its return to the done, each up to the remote-call bound.
    if (!returns.WaitFor(1, 2 * qvtest::kLongWaitMs)) return 998;
    EXPECT_EQ(returns.Returns()[0].name, "QV_PBC_CMD_Set_StreamModeReturn");
    return CodeOf(returns.Returns()[0].values);
  }
  // Numbers come back as decimal text, so one string comparison serves numeric and string
  // properties alike. An unset key reads as "absent", which differs from an empty value.
  std::string Property(const char* key) {
    QVObj value;
    if (!sheet()->GetProperty(key, value)) return "absent";
    return value.IsNumeric() ? std::to_string(value.ToInt32()) : value.ToString();
  }
  int Checkpoints(int value) { return rig_.journal().Count("CHECKPOINT", value); }
  // The near end of the command channel this side writes on.
  qvtest::SocketStream* NearCommandSend() {
    return dynamic_cast<qvtest::SocketStream*>(rig_.hub()->GetStream(CT_COMMAND_SEND));
  }

  // The user interface's thread; its tasks run in order.
  class Executor : public qvtest::WorkerExecutor {
   public:
    // Lets a test put its own task behind those the controller has queued. Since tasks run in
    // order, the test's task running proves that the earlier ones are over.
    bool Queue(std::function<void()> task) { return PostTask(std::move(task)); }
  };
  Executor worker_;
  std::vector<std::unique_ptr<ReturnRecorder>> gui_returns_;
  ModeTrace trace_;
  ThreadTasks tasks_;
  // Declared last so that it is destroyed first: the controller and its features go while the
  // trace, the recorders and the executor they use still exist.
  ConferenceRig rig_;
};

// ---- Requesting side ----

enum class Peer { kAnswer, kRefuse, kSilent, kUnsendable };
// All but kStoppedInBegin are settled before the request is made. That one starts as a running,
// presented feature and is stopped from the peer's begin hook.
enum class Target { kRunning, kAbsent, kInactive, kDisplayed, kStoppedInBegin };

// One request and its outcome. The fields up to rebuilds set the scene, and those from code on are
// what the test expects.
struct RequestCase {
  const char* label;
  int32_t mode;
  Target target;
  Peer begin;
  Peer done;
  // What the feature's Reinit returns. It matters only to the rows that get as far as the rebuild.
  bool rebuilds;
  int32_t code;
  int begins;  // what the peer got
  int dones;
  bool removed;        // the feature is stopped and deleted as a stop does
  // The whole controller exits, not just the feature. No row sets both this and removed.
  bool controllerEnds;
};

// The controller starts in mode 1, so asking for 1 answers 0 with no begin sent. A peer that
// refuses either step, or stays silent on the begin, ends the controller; a done that can't be
// sent and a failed rebuild cost only the feature. In "done not sendable" the begin arrives
// (begins 1), the write end is then shut, the done never reaches the peer (dones 0) and the answer
// is -6.
const RequestCase kRequestCases[] = {
    {"current mode", 1, Target::kRunning, Peer::kAnswer, Peer::kAnswer, true, 0, 0, 0, false, false},
    {"mode 0", 0, Target::kRunning, Peer::kAnswer, Peer::kAnswer, true, -3, 0, 0, false, false},
    {"mode 4", 4, Target::kRunning, Peer::kAnswer, Peer::kAnswer, true, -3, 0, 0, false, false},
    {"absent", 2, Target::kAbsent, Peer::kAnswer, Peer::kAnswer, true, -5, 0, 0, false, false},
    {"inactive", 2, Target::kInactive, Peer::kAnswer, Peer::kAnswer, true, -5, 0, 0, false, false},
    {"displayed here", 2, Target::kDisplayed, Peer::kAnswer, Peer::kAnswer, true, -5, 0, 0, false,
     false},
    {"stopped in the begin wait", 2, Target::kStoppedInBegin, Peer::kAnswer, Peer::kAnswer, true,
     -5, 1, 0, true, false},
    {"begin refused", 2, Target::kRunning, Peer::kRefuse, Peer::kAnswer, true, -2, 1, 0, false,
     true},
    {"begin silent", 2, Target::kRunning, Peer::kSilent, Peer::kAnswer, true, -6, 1, 0, false, true},
    {"done refused", 2, Target::kRunning, Peer::kAnswer, Peer::kRefuse, true, -2, 1, 1, false, true},
    {"done not sendable", 2, Target::kRunning, Peer::kAnswer, Peer::kUnsendable, true, -6, 1, 0,
     true, false},
    {"rebuild fails", 2, Target::kRunning, Peer::kAnswer, Peer::kAnswer, false, -1, 1, 1, true,
     false},
    {"applied", 2, Target::kRunning, Peer::kAnswer, Peer::kAnswer, true, 0, 1, 1, false, false},
};

class StreamModeRequestTest : public StreamModeTest,
                              public ::testing::WithParamInterface<RequestCase> {};

// Scripts the peer from the row, makes one GUI request and then checks four things: the code, the
// fate of feature and controller, what the peer received, and that the streams are no longer held.
TEST_P(StreamModeRequestTest, AnswersAndLeavesTheFeatureAsTheTableSays) {
  const RequestCase& c = GetParam();
  const bool silentPeer = c.begin == Peer::kSilent;
  // The silent peer is waited for up to the remote-call bound.
  Launch(Timings(qvtest::kLongWaitMs * 4, qvtest::kLongWaitMs,
                 silentPeer ? 1000 : qvtest::kLongWaitMs));
  ModeFeature* feature = nullptr;
  if (c.target != Target::kAbsent) {
    feature = Install(c.target == Target::kDisplayed);
    ASSERT_NE(feature, nullptr);
    feature->active = c.target != Target::kInactive;
    feature->reinit_ok = c.rebuilds;
  }
  ScriptedPeer::Reply begin;
  // Built by hand rather than with Reply::Error because this reply may also be silent or carry a
  // hook.
  begin.values[kQVSErrorCodeKey] = QVObj(c.begin == Peer::kRefuse ? int32_t{-2} : int32_t{0});
  begin.silent = silentPeer;
  if (c.target == Target::kStoppedInBegin) {
    // The GUI stops the feature while the controller waits for the begin's return.
    begin.before = [this] {
      // The hook waits for the stop's answer, so the feature is gone before the peer returns the
      // begin. This works only if the controller goes on serving commands during its own wait. The
      // request must then notice the loss: -5, and no done sent.
      ReturnRecorder stopped;
      Map args;
      args["FeatureName"] = QVObj(kName);
      ASSERT_TRUE(controller()->Command("QV_PBC_CMD_StopFeature", args, &stopped));
      ASSERT_TRUE(stopped.WaitFor(1));
    };
  }
  // The shutdown happens when the begin has already reached the peer, so the done is the first
  // write to meet it.
  if (c.done == Peer::kUnsendable) {
    // The command channel refuses this side's next write.
    begin.before = [this] { NearCommandSend()->ShutdownWrite(); };
  }
  rig_.peer()->Script(CSStreamMode::kBegin, begin);
  rig_.peer()->Script(CSStreamMode::kDone,
                      ScriptedPeer::Reply::Error(c.done == Peer::kRefuse ? -2 : 0));
  // Drops what the launch recorded, so the counts below belong to the request alone.
  rig_.journal().Clear();

  EXPECT_EQ(GuiMode(c.mode), c.code);
  if (c.controllerEnds) {
    // An ending controller can't be flushed, as its thread is going away, so this branch waits for
    // the exit instead.
    ASSERT_TRUE(rig_.WaitForExit());
    EXPECT_EQ(rig_.journal().Count("OnPBCStatusChanged", kQVFeatureState_Stopped), 1);
    EXPECT_EQ(Checkpoints(PBCConferenceService::kCheckPointControllerExited), 1);
    EXPECT_EQ(rig_.journal().Count("SignalStatus", kQVFeatureState_Exit), 1);
  } else {
    // The answer can reach the GUI before the controller has finished the step that sent it. A
    // task run on its thread afterwards shows that the step is over.
    ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
    EXPECT_EQ(rig_.journal().Count("SignalStatus", kQVFeatureState_Exit), 0);
    if (c.removed) {
      EXPECT_EQ(trace_.live.load(), 0);
      EXPECT_EQ(rig_.journal().Count("OnFeatureStatusChanged", kQVFeatureState_Exit), 1);
      EXPECT_GE(Checkpoints(kQVCheckPoint_FeatureExiting), 1);
    } else if (feature != nullptr) {
      EXPECT_EQ(trace_.live.load(), 1);
    }
  }
  EXPECT_EQ(rig_.peer()->ReceivedOf(CSStreamMode::kBegin).size(), static_cast<size_t>(c.begins));
  EXPECT_EQ(rig_.peer()->ReceivedOf(CSStreamMode::kDone).size(), static_cast<size_t>(c.dones));
  // A request turned down before the begin must not have touched the feature.
  if (c.begins == 0) {
    EXPECT_EQ(trace_.Count("Stop"), 0);
  }
  // The streams are never left held.
  EXPECT_FALSE(rig_.hub()->IsHolding());
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamModeRequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                           std::string name = info.param.label;
                           // gtest allows only letters, digits and underscores in these names, so
                           // "mode 0" becomes mode_0. Labels must stay distinct after the
                           // replacement. The cast keeps isalnum defined for a negative char.
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Goes from mode 1 to mode 2 and back, checking the sheet, the peer's arguments, the feature's
// calls and the stream hub at each end.
TEST_F(StreamModeTest, VideoModeWritesItsKeysInOrderAndHandsOutThePumpersHub) {
  Launch();
  ModeFeature* feature = Install();
  ASSERT_NE(feature, nullptr);
  rig_.peer()->Script(CSStreamMode::kBegin, ScriptedPeer::Reply::Error(0));
  rig_.peer()->Script(CSStreamMode::kDone, ScriptedPeer::Reply::Error(0));
  // Values that every key of the mode changes, so each write is heard.
  for (const std::string& key : kVideoKeys) sheet()->SetProperty(key, QVObj("unset"));
  // Observing starts after the keys were preset, so the "unset" writes are not recorded.
  KeyOrder order;
  for (const std::string& key : kVideoKeys) sheet()->AddObserver(key, &order);

  EXPECT_EQ(GuiMode(2), 0);
  // The observers come off before the return to mode 1, which writes these keys again, and before
  // order goes out of scope.
  for (const std::string& key : kVideoKeys) sheet()->RemoveObserver(key, &order);
  EXPECT_EQ(order.Keys(), kVideoKeys);
  EXPECT_EQ(Property("QV_VSP_VSMainTransmitter_Name"), "CS_VS_Transmitter_VR_Adapter");
  EXPECT_EQ(Property("QV_VS_PaceControl_Mode"), "2");
  EXPECT_EQ(Property("QV_Feature_Video_FPS"), "35");
  EXPECT_EQ(controller()->GetStreamMode(), 2);

  // Begin carried the GUI's arguments and the name; done the mode and the name.
  auto begins = rig_.peer()->ReceivedOf(CSStreamMode::kBegin);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].arguments.at("Mode").ToInt32(), 2);
  EXPECT_EQ(begins[0].arguments.at("FeatureName").ToString(), kName);
  auto dones = rig_.peer()->ReceivedOf(CSStreamMode::kDone);
  ASSERT_EQ(dones.size(), 1u);
  EXPECT_EQ(dones[0].arguments.at("Mode").ToInt32(), 2);

  // Stopped with flags 8, rebuilt as the presenting side with this controller in
  // the factory's slot.
  EXPECT_EQ(trace_.Entries(),
            (std::vector<std::string>{"Flags 8", "Stop", "Reinit owner"}));
  EXPECT_EQ(trace_.slot.load(), controller());

  auto* hub = dynamic_cast<VRStreamHub*>(controller()->GetInnerStreamHub());
  ASSERT_NE(hub, nullptr);
  // The new hub must reach both features, the one installed here and the rig's own; one left on
  // the old hub would read from a replaced object.
  EXPECT_EQ(feature->GetStreamHub(), hub);
  EXPECT_EQ(rig_.feature()->GetStreamHub(), hub);
  EXPECT_EQ(hub->GetPumper(), controller()->GetVideoPumper());
  // The pointers are compared, so the hub must hand out the pumper itself for this id and not a
  // wrapper around it.
  QVStream* pace = hub->GetStream(0x800);
  ASSERT_EQ(pace, controller()->GetVideoPumper());
  uint32_t word = 0;
  size_t read = 0;
  int error = 0;
  ASSERT_EQ(pace->ReadWithTimeout(&word, sizeof(word), &read, &error, 5, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(word, VRVideoPumper::kPaceSourceStarted);

  // Back to presentation: a proxy hub, the presentation keys, no pumper.
  trace_.Clear();
  // Mode 1 was a no-op in the request table, but here the current mode is 2, so the full
  // transaction runs and the feature is stopped and rebuilt again.
  EXPECT_EQ(GuiMode(1), 0);
  EXPECT_EQ(controller()->GetStreamMode(), 1);
  EXPECT_NE(dynamic_cast<ProxyStreamHub*>(controller()->GetInnerStreamHub()), nullptr);
  EXPECT_EQ(controller()->GetVideoPumper(), nullptr);
  EXPECT_EQ(Property("QV_VSP_VSMainTransmitter_Name"), "Default");
  EXPECT_EQ(Property("QV_VS_Config_Stream_Mode"), "0");
  EXPECT_EQ(Property("QV_VS_PaceControl_Mode"), "0");
  EXPECT_EQ(trace_.Entries(), (std::vector<std::string>{"Flags 8", "Stop", "Reinit owner"}));
}

// Mode 3 is an action and not a state: the feature is rebuilt for the new size and GetStreamMode
// still gives 1. The second flags call, with 9, comes after the stop and before the rebuild.
TEST_F(StreamModeTest, AResizeRebuildsWithFlagsEightThenNineAndKeepsTheMode) {
  Launch();
  ASSERT_NE(Install(), nullptr);
  rig_.peer()->Script(CSStreamMode::kBegin, ScriptedPeer::Reply::Error(0));
  rig_.peer()->Script(CSStreamMode::kDone, ScriptedPeer::Reply::Error(0));
  // Kept for comparison and not read through, since the resize replaces this hub.
  QVStreamHub* before = controller()->GetInnerStreamHub();
  EXPECT_EQ(GuiMode(3, 640, 480), 0);
  EXPECT_EQ(controller()->GetStreamMode(), 1);
  EXPECT_EQ(trace_.Entries(),
            (std::vector<std::string>{"Flags 8", "Stop", "Flags 9", "Reinit owner"}));
  EXPECT_NE(dynamic_cast<ProxyStreamHub*>(controller()->GetInnerStreamHub()), nullptr);
  EXPECT_NE(controller()->GetInnerStreamHub(), before);
  auto begins = rig_.peer()->ReceivedOf(CSStreamMode::kBegin);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].arguments.at("Width").ToInt32(), 640);
}

// The peer's single begin shows that the second request was refused before anything was sent, and
// the first still ends in mode 2.
TEST_F(StreamModeTest, ASecondRequestInsideTheFirstsWaitIsRefusedAndLeavesItAlone) {
  Launch();
  ASSERT_NE(Install(), nullptr);
  std::atomic<int32_t> second{kNoAnswer};
  ScriptedPeer::Reply begin = ScriptedPeer::Reply::Error(0);
  // Runs on the peer's side while the outer GuiMode waits, and holds the first begin's return
  // until the second request is answered. Were the second queued behind the first instead of
  // refused, each would wait for the other until a bound ran out.
  begin.before = [&] { second = GuiMode(2); };
  rig_.peer()->Script(CSStreamMode::kBegin, begin);
  rig_.peer()->Script(CSStreamMode::kDone, ScriptedPeer::Reply::Error(0));
  EXPECT_EQ(GuiMode(2), 0);
  EXPECT_EQ(second.load(), -7);
  EXPECT_EQ(rig_.peer()->ReceivedOf(CSStreamMode::kBegin).size(), 1u);
  EXPECT_EQ(controller()->GetStreamMode(), 2);
}

// What the pumper's state was when a feature stopped and when it was deleted; the
// pumper is read through the pointer taken at the install, so a pumper deleted
// first is a use after free.
class PumperWatchFeature : public ModeFeature {
 public:
  // Keeps its own copy of the trace pointer because the base class's is private.
  PumperWatchFeature(ModeTrace* trace, VRVideoPumper* pumper)
      : ModeFeature(trace), trace_(trace), pumper_(pumper) {}
  // A derived destructor runs before its base's, so "Deleted 1004" comes ahead of the plain
  // "Deleted". The plain entry is therefore the last one and the one to wait for.
  ~PumperWatchFeature() override { trace_->Add("Deleted " + std::to_string(pumper_->State())); }
  // Does not call the base's Stop, so a stop leaves a single entry, the one with the state.
  void Stop() override { trace_->Add("Stop " + std::to_string(pumper_->State())); }

 private:
  ModeTrace* const trace_;
  VRVideoPumper* const pumper_;
};

// A controller that runs in video mode: its pumper opens with the run, before
// anything is served; the end stops it before any feature stops and deletes it
// after every feature.
TEST_F(StreamModeTest, ThePumperStartsWithTheRunAndOutlivesTheFeaturesAtTheEnd) {
  ConferenceRig::Options options = ConferenceRig::Hosting("mode");
  options.make = [] { return new qvtest::ConferenceServiceProbe(Timings()); };
  // Prepare without Start leaves the controller's thread not yet running, so the mode and the hub
  // can be set before the run begins.
  ASSERT_TRUE(rig_.Prepare(options));
  controller()->SetStreamModeForTesting(CSStreamMode::kModeVideo);
  // Returns the inner hub that the features are given, whose kind follows the mode set just above:
  // a VRStreamHub for video.
  QVStreamHub* inner = controller()->SetStreamHub(rig_.hub());
  ASSERT_NE(dynamic_cast<VRStreamHub*>(inner), nullptr);
  EXPECT_EQ(rig_.feature()->GetStreamHub(), inner);
  VRVideoPumper* pumper = controller()->GetVideoPumper();
  ASSERT_NE(pumper, nullptr);
  EXPECT_EQ(pumper->State(), 1001);  // made and opening

  ASSERT_TRUE(rig_.Start());
  // The thread serves once its run's start is done.
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  uint32_t word = 0;
  size_t read = 0;
  int error = 0;
  ASSERT_EQ(pumper->ReadWithTimeout(&word, sizeof(word), &read, &error, 5, 0),
            talk_base::SR_SUCCESS);
  EXPECT_EQ(word, VRVideoPumper::kPaceSourceStarted);
  EXPECT_EQ(pumper->State(), 1002);

  auto feature = std::make_unique<PumperWatchFeature>(&trace_, pumper);
  ASSERT_NE(controller()->InstallFeatureForTesting(kName, std::move(feature)),
            CSFeatureRegistry::kNone);
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  // Installing a feature must not restart or stop a pumper that is already running.
  EXPECT_EQ(pumper->State(), 1002);
  rig_.Stop();
  // The same state is expected in both entries: reading it at the stop shows that the pumper had
  // ended by then, and reading it at the deletion shows that the object still existed.
  const std::string closed = "1004";
  ASSERT_TRUE(trace_.WaitFor("Deleted"));
  EXPECT_EQ(trace_.Entries(), (std::vector<std::string>{"Stop " + closed, "Deleted " + closed,
                                                        "Deleted"}));
}

// ---- Answering side ----

Map PeerArgs(const std::string& name, int32_t mode, int32_t width = 0, int32_t height = 0) {
  // The peer names the feature by its name, where the GUI uses the id. As in GuiMode, a zero size
  // is left out, which is how the "width only" case comes about.
  Map args;
  args["FeatureName"] = QVObj(name);
  args["Mode"] = QVObj(mode);
  if (width != 0) args["Width"] = QVObj(width);
  if (height != 0) args["Height"] = QVObj(height);
  return args;
}

class StreamModeAnswerTest : public StreamModeTest {
 protected:
  // Issues a command as the peer and gives the code the controller returned, or kNoAnswer if
  // nothing came back within the peer's wait.
  int32_t Send(const char* command, const Map& args) {
    ScriptedPeer::Result result = rig_.peer()->Issue(command, args);
    return result.returned ? CodeOf(result.values) : kNoAnswer;
  }
};

TEST_F(StreamModeAnswerTest, UnknownOrInactiveFeaturesAreRefusedWithNothingHeld) {
  Launch();
  ModeFeature* feature = Install(true);
  ASSERT_NE(feature, nullptr);
  // Each case has a single reason for refusal: the unknown name comes with an active feature, and
  // the inactive feature with the right name.
  struct Case {
    const char* label;
    std::string name;
    bool active;
  } cases[] = {{"unknown", "QV_No_Such_Feature", true}, {"inactive", kName, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    feature->active = c.active;
    EXPECT_EQ(Send(CSStreamMode::kBegin, PeerArgs(c.name, 2)), -5);
    // A refused begin is followed by no done, so a hold or an alarm set before the check would be
    // left behind.
    EXPECT_FALSE(rig_.hub()->IsHolding());
    EXPECT_FALSE(controller()->StreamModes().IsArmed());
  }
  EXPECT_EQ(trace_.Count("Stop"), 0);
  EXPECT_EQ(Checkpoints(CSStreamMode::kCheckPointStreamModeBegin), 0);
}

// Walks the displaying side through two full transactions on one feature, which is stopped and
// rebuilt but not deleted.
TEST_F(StreamModeAnswerTest, BeginHoldsAndStopsThenDoneAppliesTheModeAndRebuildsTheViewer) {
  // The second round asks for mode 1 although this side is in mode 1 throughout. The answering
  // side doesn't shortcut the current mode as the requesting side does.
  struct Case {
    int32_t mode;
    const char* transmitter;
    const char* streamMode;
  } cases[] = {{2, "CS_VS_Transmitter_VR_Adapter", "1"}, {1, "Default", "0"}};
  Launch();
  ASSERT_NE(Install(true), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    trace_.Clear();
    rig_.journal().Clear();
    EXPECT_EQ(Send(CSStreamMode::kBegin, PeerArgs(kName, c.mode)), 0);
    // The hold and the alarm outlast the begin's answer; the done has to end both.
    EXPECT_TRUE(rig_.hub()->IsHolding());
    EXPECT_TRUE(controller()->StreamModes().IsArmed());
    EXPECT_EQ(trace_.Entries(), std::vector<std::string>{"Stop"});
    EXPECT_EQ(Checkpoints(CSStreamMode::kCheckPointStreamModeBegin), 1);
    // One transaction at a time.
    EXPECT_EQ(Send(CSStreamMode::kBegin, PeerArgs(kName, c.mode)), -1);

    // Also shows that the begin refused just before left the open transaction intact.
    EXPECT_EQ(Send(CSStreamMode::kDone, PeerArgs(kName, c.mode)), 0);
    EXPECT_FALSE(rig_.hub()->IsHolding());
    EXPECT_FALSE(controller()->StreamModes().IsArmed());
    EXPECT_EQ(Property("QV_VSP_VSMainTransmitter_Name"), c.transmitter);
    EXPECT_EQ(Property("QV_VS_Config_Stream_Mode"), c.streamMode);
    // Waited for and not just counted, because the rebuild is queued to the GUI's executor and may
    // run after the done has been answered.
    ASSERT_TRUE(trace_.WaitFor("Reinit viewer"));
    EXPECT_EQ(trace_.slot.load(), controller());
    // This side's own mode is not changed by the peer.
    EXPECT_EQ(controller()->GetStreamMode(), 1);
  }
  EXPECT_EQ(trace_.live.load(), 1);
  EXPECT_EQ(Checkpoints(kQVCheckPoint_FeatureExiting), 0);
  // Done without a begin.
  EXPECT_EQ(Send(CSStreamMode::kDone, PeerArgs(kName, 2)), -1);
}

// An unusable size doesn't fail the transaction: begin and done still answer 0 and the viewer is
// rebuilt, only without a SetVideoSize call. The upper limit is inclusive, so 8192 is applied and
// 8193 is not.
TEST_F(StreamModeAnswerTest, AResizeTakesOnlyBothSidesInRange) {
  struct Case {
    const char* label;
    int32_t width;
    int32_t height;
    int sized;
  } cases[] = {{"both", 640, 480, 1},      {"width only", 640, 0, 0},
               {"8193 wide", 8193, 480, 0}, {"negative", -640, 480, 0},
               {"largest", 8192, 8192, 1}};
  Launch();
  ASSERT_NE(Install(true), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    trace_.Clear();
    EXPECT_EQ(Send(CSStreamMode::kBegin, PeerArgs(kName, 3, c.width, c.height)), 0);
    // Checked before the done, so the size must be applied in the begin step; the done below
    // carries none. For "width only" the text looked for is "Size 640x0", which must not appear.
    EXPECT_EQ(trace_.Count("Size " + std::to_string(c.width) + "x" + std::to_string(c.height)),
              c.sized);
    EXPECT_EQ(Send(CSStreamMode::kDone, PeerArgs(kName, 3)), 0);
    ASSERT_TRUE(trace_.WaitFor("Reinit viewer"));
  }
}

TEST_F(StreamModeAnswerTest, ABeginWithoutDoneEndsAtTheAlarmAndTheFeatureGoes) {
  Launch(Timings(200));
  ASSERT_NE(Install(true), nullptr);
  EXPECT_EQ(Send(CSStreamMode::kBegin, PeerArgs(kName, 2)), 0);
  ASSERT_TRUE(trace_.WaitFor("Deleted"));
  // "Deleted" is traced in the middle of the expiry's work. The flush lets the rest of it finish
  // before the state and the journal are read.
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  EXPECT_FALSE(rig_.hub()->IsHolding());
  EXPECT_FALSE(controller()->StreamModes().IsArmed());
  EXPECT_EQ(rig_.journal().Count("OnFeatureStatusChanged", kQVFeatureState_Exit), 1);
  EXPECT_EQ(Checkpoints(kQVCheckPoint_FeatureExiting), 1);
  // After the expiry a late done is treated like a done that had no begin.
  EXPECT_EQ(Send(CSStreamMode::kDone, PeerArgs(kName, 2)), -1);
  // The name is free for a new feature, and the next transaction is its own.
  ASSERT_NE(Install(true), nullptr);
  EXPECT_EQ(Send(CSStreamMode::kBegin, PeerArgs(kName, 2)), 0);
  // The trace was not cleared, so the second deletion is asked for by count. It comes from the new
  // transaction's own alarm.
  ASSERT_TRUE(trace_.WaitFor("Deleted", 2));
}

TEST_F(StreamModeAnswerTest, AStaleExpiryLeavesTheArmedTransactionAlone) {
  Launch();
  ASSERT_NE(Install(true), nullptr);
  ASSERT_EQ(Send(CSStreamMode::kBegin, PeerArgs(kName, 2)), 0);
  // The expiry of an alarm that is no longer armed (an ended transaction's).
  ASSERT_TRUE(probe()->Post(kCSMsg_TransactionTimeout, new CSAlarmExpiry(~uint64_t{0})));
  // The message posted above carries an all-ones id, which is not the armed alarm's. The flush
  // makes sure that it has been handled; otherwise the checks below could pass while it was still
  // queued.
  ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
  EXPECT_TRUE(rig_.hub()->IsHolding());
  EXPECT_TRUE(controller()->StreamModes().IsArmed());
  EXPECT_EQ(trace_.live.load(), 1);
  EXPECT_EQ(Checkpoints(kQVCheckPoint_FeatureExiting), 0);
  // The transaction must still be usable after the stale message, not merely look armed.
  EXPECT_EQ(Send(CSStreamMode::kDone, PeerArgs(kName, 2)), 0);
  ASSERT_TRUE(trace_.WaitFor("Reinit viewer"));
}

TEST_F(StreamModeAnswerTest, ARebuildNotBegunWhenTheFeatureStopsDoesNothing) {
  Launch();
  ASSERT_NE(Install(true), nullptr);
  // Holds the GUI's executor so that the rebuild the done queues can't start before the feature is
  // stopped.
  worker_.Block();
  ASSERT_EQ(Send(CSStreamMode::kBegin, PeerArgs(kName, 2)), 0);
  ASSERT_EQ(Send(CSStreamMode::kDone, PeerArgs(kName, 2)), 0);
  // The done was answered with its rebuild still pending, so its 0 doesn't mean that the viewer
  // has been rebuilt.
  ASSERT_EQ(worker_.Queued(), 1u);
  ReturnRecorder stopped;
  Map args;
  args["FeatureName"] = QVObj(kName);
  ASSERT_TRUE(controller()->Command("QV_PBC_CMD_StopFeature", args, &stopped));
  ASSERT_TRUE(stopped.WaitFor(1));
  // The stop deletes the feature without waiting for the queued rebuild, which must then find its
  // target gone.
  EXPECT_EQ(trace_.live.load(), 0);
  // A new feature of the name is not the one the rebuild was for.
  ASSERT_NE(Install(true), nullptr);
  worker_.Release();
  // The queued call has run once a later task has.
  talk_base::Event ran(true, false);
  ASSERT_TRUE(worker_.Queue([&] { ran.Set(); }));
  // The event stays set once signalled. When it is, the rebuild queued earlier has had its turn,
  // so a count of 0 means that it did nothing and not that it is still to come.
  ASSERT_TRUE(ran.Wait(qvtest::kLongWaitMs));
  EXPECT_EQ(trace_.Count("Reinit viewer"), 0);
}

TEST_F(StreamModeAnswerTest, ADoneRacingTheExpiryLetsExactlyOneAct) {
  // The alarm expires about when the done comes; repeated, both orders occur.
  Launch(Timings(1));
  // Which side wins is left to timing, so the checks are split by the done's answer and must hold
  // either way. Repeating the round makes it likely that both orders are met.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    trace_.Clear();
    rig_.journal().Clear();
    ASSERT_NE(Install(true), nullptr);
    ASSERT_EQ(Send(CSStreamMode::kBegin, PeerArgs(kName, 2)), 0);
    const int32_t done = Send(CSStreamMode::kDone, PeerArgs(kName, 2));
    // If the expiry won, its handling may still be under way when the done is refused; the flush
    // completes it before the counts are taken.
    ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
    EXPECT_FALSE(rig_.hub()->IsHolding());
    if (done == 0) {
      ASSERT_TRUE(trace_.WaitFor("Reinit viewer"));
      EXPECT_EQ(trace_.Count("Deleted"), 0);
      EXPECT_EQ(Checkpoints(kQVCheckPoint_FeatureExiting), 0);
      // Taken down for the next round.
      Map args;
      args["FeatureName"] = QVObj(kName);
      ReturnRecorder stopped;
      ASSERT_TRUE(controller()->Command("QV_PBC_CMD_StopFeature", args, &stopped));
      ASSERT_TRUE(stopped.WaitFor(1));
      // Its checkpoint follows the answer.
      ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
    } else {
      // The done lost: the transaction was already over, so the feature has been deleted once and
      // must not be rebuilt.
      EXPECT_EQ(done, -1);
      EXPECT_EQ(trace_.Count("Deleted"), 1);
      EXPECT_EQ(trace_.Count("Reinit viewer"), 0);
    }
    // Both branches must end with no feature left, as the next round installs one under the same
    // name.
    EXPECT_EQ(trace_.live.load(), 0);
  }
}

// The controller's thread is held by a task while the peer's begin comes: past the
// intake's bound (busy), or while the controller is asked to end (ending).
class StreamModeBlockedTest : public StreamModeAnswerTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(StreamModeBlockedTest, TheIntakeAnswersFailureAndALateStepDoesNothing) {
  const bool ending = GetParam();
  qvtest::LogCapture log;
  // When busy, the intake's bound is 300 ms, so it runs out while the thread is held. When ending,
  // the bound is long, so it is the quit and not the timeout that must end the wait.
  Launch(Timings(qvtest::kLongWaitMs * 4, ending ? qvtest::kLongWaitMs : 300));
  ASSERT_NE(Install(true), nullptr);
  talk_base::Event release(true, false);
  talk_base::Event held(true, false);
  // The wait is bounded, so a failed assertion further down can't hold the controller's thread for
  // good.
  tasks_.Post(controller()->GetThread(), [&] {
    held.Set();
    release.Wait(qvtest::kLongWaitMs);
  });
  // The begin must not be sent before the thread is really held, or the step could run at once and
  // succeed.
  ASSERT_TRUE(held.Wait(qvtest::kLongWaitMs));
  // Needs no atomic: the sender thread writes it, and it is read after the join.
  int32_t code = kNoAnswer;
  // Ending: the channels close as the controller ends, possibly before the answer
  // is written; the peer then hears nothing, never a success.
  std::thread sender([&] {
    // An ending controller may close the channels without an answer, so the peer gives up after
    // 2000 ms instead of sitting out the long wait.
    const int waitMs = ending ? 2000 : qvtest::kLongWaitMs;
    ScriptedPeer::Result result =
        rig_.peer()->Issue(CSStreamMode::kBegin, PeerArgs(kName, 2), waitMs);
    if (result.returned) code = CodeOf(result.values);
  });
  if (ending) {
    // The intake has the command (it posts right after this line): then quit.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(qvtest::kLongWaitMs);
    while (!log.Contains("CS_CMD_SetStreamModeBegin feature name") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(log.Contains("CS_CMD_SetStreamModeBegin feature name"));
    // Quit comes before the release, so the controller has already been asked to end when its
    // thread gets free.
    controller()->Quit();
    release.Set();
    sender.join();
    ASSERT_TRUE(rig_.WaitForExit());
    // The end procedure did not have to wait out an intake that waited for it.
    EXPECT_FALSE(log.Contains("WaitHandlerIdle: a job's handler still runs"));
    EXPECT_TRUE(code == -5 || code == kNoAnswer) << code;
  } else {
    sender.join();
    // Released only after the peer has its answer, so the step reaches the thread when the intake
    // has already given up and reported -5. Running it then would hold the streams for a
    // transaction the peer believes failed.
    release.Set();
    // The step that came too late does nothing.
    ASSERT_TRUE(tasks_.Flush(controller()->GetThread()));
    EXPECT_FALSE(rig_.hub()->IsHolding());
    EXPECT_FALSE(controller()->StreamModes().IsArmed());
    EXPECT_EQ(trace_.Count("Stop"), 0);
    EXPECT_EQ(code, -5);
  }
  // In both cases the begin step must not have got as far as its checkpoint.
  EXPECT_EQ(Checkpoints(CSStreamMode::kCheckPointStreamModeBegin), 0);
}

// Bool() supplies false for the busy case and true for the ending one.
INSTANTIATE_TEST_SUITE_P(BusyOrEnding, StreamModeBlockedTest, ::testing::Bool());

}  // namespace conference_stream_mode_test
