// The multi-mode controller: stream-mode switches between two controllers of our
// own over real command channels (loopback TCP), the peer side's refusals, the
// bounds of a transaction whose peer stays silent, and destruction mid-switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Event.h"
#include "base/Thread.h"
#include "core/Map.h"
#include "core/QVObj.h"
#include "core/QVOperationManager.h"
#include "core/QVPropertySheet.h"
#include "core/SchedulerContext.h"
#include "domain/ChannelType.h"
#include "domain/ProxyStreamHub.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "player/PBCMultiMode.h"
#include "player/PBCMultiModeConfiguration.h"
#include "player/PBCMultiModeFactory.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/QVPlayerCheckPoints.h"
#include "player/VRStreamHub.h"
#include "player/VRVideoPumper.h"
#include "services/CommandServiceImp.h"
#include "services/QVCommandHandler.h"
#include "services/QVCommandManager.h"
#include "services/QVSError.h"
#include "support/WorkerExecutor.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "support/player/PlayerTestDoubles.h"
#include "support/player/QVPlayerTestSupport.h"

namespace multimode_test {

using qvtest::LogCapture;
using qvtest::MapStreamHub;
using qvtest::SocketStream;
using qvtest::TestFeature;
using qvtest::WorkerExecutor;

// Short enough for the tests, long enough for a sanitized switch.
constexpr int kTransactionMs = 3000;
constexpr int kSilentPeerMs = 400;

constexpr unsigned kCommandChannels = CT_COMMAND_RECEIVE | CT_COMMAND_SEND;
constexpr unsigned kMediaChannels = CT_VIDEO_SLICE_0 | CT_PACE_CONTROL | CT_MESSAGE_TRANSPORTER;

// The far end's type for a near channel: the command directions cross.
unsigned CrossedType(unsigned type) {
  if (type == CT_COMMAND_RECEIVE) return CT_COMMAND_SEND;
  if (type == CT_COMMAND_SEND) return CT_COMMAND_RECEIVE;
  return type;
}

int32_t ErrorCodeOf(const Map& values) {
  int32_t code = 0;
  return QVPlaybackController::GetInt32Arg(values, kQVSErrorCodeKey, &code) ? code : 0;
}

// A feature that records what a switch does to it: the flags it is given and, at
// each Reconstruct, the thread, the controller stored for that thread, and the hub.
class SwitchFeature : public TestFeature {
 public:
  struct Rebuild {
    std::thread::id thread;
    VRAdapterController* slot;
    QVStreamHub* hub;
  };

  SwitchFeature() : TestFeature(PublishedConfig()) {}

  bool Reconstruct() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rebuilds_.push_back(Rebuild{std::this_thread::get_id(),
                                  VRAdapterController::ForCurrentThread(), GetStreamHub()});
    }
    if (during_rebuild) during_rebuild();
    calls_.Add("Reconstruct");
    return true;
  }
  void SetReconstructFlags(uint32_t flags) override {
    calls_.Add("SetReconstructFlags " + std::to_string(flags));
  }
  void SetVideoSize(int width, int height) override {
    TestFeature::SetVideoSize(width, height);
    calls_.Add("SetVideoSize " + std::to_string(width) + "x" + std::to_string(height));
  }
  std::vector<Rebuild> rebuilds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rebuilds_;
  }
  const qvtest::CallLog& log() const { return calls_; }

  // Runs inside each rebuild (the GUI executor's thread); set before the switch.
  std::function<void()> during_rebuild;

 private:
  static TestFeature::Config PublishedConfig() {
    TestFeature::Config config;
    config.published = true;  // two controllers hold features of one name
    return config;
  }

  qvtest::CallLog calls_;
  std::mutex mutex_;
  std::vector<Rebuild> rebuilds_;  // guarded by mutex_
};

// A return handler of the GUI or of a raw peer command.
class ReturnWaiter : public QVCommandHandler {
 public:
  void OnCommand(const std::string& name, Map* arguments, Map*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.push_back(name);
    values_.push_back(arguments != nullptr ? *arguments : Map());
    cv_.notify_all();
  }
  // The |n|th return (1-based), or false after |ms|.
  bool Wait(size_t n, Map* values, int ms = qvtest::kLongWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return names_.size() >= n; })) {
      return false;
    }
    if (values != nullptr) *values = values_[n - 1];
    return true;
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> names_;  // guarded by mutex_
  std::vector<Map> values_;         // guarded by mutex_
};

// One side of a connection: hubs whose channels are loopback TCP pairs with the
// other side, a command service and, unless raw, a multi-mode controller wired as
// the player wires it. The command channels sit on a hub of their own, as on the
// LAN, where they ride on the message transporter that a hold keeps; the
// controller's (outer) hub has the media channels.
class Endpoint {
 public:
  explicit Endpoint(const std::string& name) {
    board_.m_DeviceType = 5;
    board_.m_Name = name;
    board_.m_HostName = name + "-host";
    manager_.Init();
  }
  ~Endpoint() { Dispose(); }

  // Pairs every channel of |types| between the two hubs.
  static void Connect(Endpoint& a, Endpoint& b, unsigned types) {
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
      if (!(types & bit)) continue;
      SocketStream::Pair pair = SocketStream::CreateTcpPair();
      ASSERT_TRUE(pair.first && pair.second);
      const bool command = (bit & kCommandChannels) != 0;
      (command ? a.command_hub_ : a.hub_).Adopt(bit, std::move(pair.first));
      (command ? b.command_hub_ : b.hub_).Adopt(CrossedType(bit), std::move(pair.second));
    }
  }

  // Builds the controller up to its start and starts it.
  bool Launch(bool hostMode, int transactionMs = kTransactionMs) {
    controller_ = new PBCMultiMode(transactionMs);
    feature_ = new SwitchFeature();
    if (!controller_->Init(talk_base::Thread::Current(), feature_, kQVFeature_Desktop, &board_,
                           hostMode)) {
      return false;
    }
    feature_->SetBulletinBoard(controller_->GetBulletinBoard());
    feature_->Init(controller_->GetThread(), hostMode);
    feature_->SetStreamHub(controller_->SetStreamHub(&hub_));
    if (withdraw_hook) controller_->SetWithdrawHookForTesting(withdraw_hook);
    StartService();
    controller_->SetServiceProvider(kPlayerService_CommandService, service_);
    controller_->SignalStatus.connect([this](void*, int state) {
      if (state != kQVFeatureState_Exit) return;
      std::lock_guard<std::mutex> lock(exit_mutex_);
      exited_ = true;
      exit_cv_.notify_all();
    });
    if (before_start) before_start();
    return controller_->Start();
  }

  // A command service on the hub with no controller (a raw peer).
  void StartService() {
    CommandServiceImp* service = nullptr;
    ASSERT_TRUE(manager_.AddCommandService(&command_hub_, &service));
    service_ = service;
    if (auto* stream = dynamic_cast<SocketStream*>(command_hub_.GetStream(CT_COMMAND_RECEIVE))) {
      stream->StartReadEvents();
    }
  }

  bool WaitForExit(int ms = qvtest::kLongWaitMs) {
    std::unique_lock<std::mutex> lock(exit_mutex_);
    return exit_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return exited_; });
  }
  bool Exited() {
    std::lock_guard<std::mutex> lock(exit_mutex_);
    return exited_;
  }

  // The player's take-down: services unbound and removed, then the controller.
  void Dispose() {
    if (controller_ != nullptr) {
      controller_->SetServiceProvider(kPlayerService_CommandService, nullptr);
    }
    if (auto* stream = dynamic_cast<SocketStream*>(command_hub_.GetStream(CT_COMMAND_RECEIVE))) {
      stream->StopReadEvents();
    }
    if (service_ != nullptr) manager_.RemoveCommandService(&command_hub_);
    service_ = nullptr;
    delete controller_;
    controller_ = nullptr;
    feature_ = nullptr;
  }

  // A board setting as int32 (a bool as 0 or 1), or -1000 when absent.
  int32_t Setting(const std::string& key) {
    QVObj value;
    QVPropertySheet* sheet = controller_->GetBulletinBoard()->m_PropertySheet;
    if (sheet == nullptr || !sheet->GetProperty(key, value)) return -1000;
    return value.ToInt32();
  }
  std::string Transmitter() {
    QVObj value;
    controller_->GetBulletinBoard()->m_PropertySheet->GetProperty("QV_VSP_VSMainTransmitter_Name",
                                                                  value);
    return value.GetType() == OT_STR ? std::string(value.ToCString()) : std::string();
  }

  PBCMultiMode* controller() const { return controller_; }
  SwitchFeature* feature() const { return feature_; }
  // Given to the controller made by Launch (PBCMultiMode::SetWithdrawHookForTesting).
  std::function<void()> withdraw_hook;
  // Runs in Launch just before the controller's start.
  std::function<void()> before_start;
  CommandServiceImp* service() const { return service_; }
  MapStreamHub& hub() { return hub_; }

 private:
  QVPlayerBulletinBoard board_;
  MapStreamHub hub_;
  MapStreamHub command_hub_;
  QVCommandManager manager_;
  CommandServiceImp* service_ = nullptr;
  PBCMultiMode* controller_ = nullptr;
  SwitchFeature* feature_ = nullptr;
  std::mutex exit_mutex_;
  std::condition_variable exit_cv_;
  bool exited_ = false;  // guarded by exit_mutex_
};

class MultiModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultOperationManager()->RegisterExecutor(PBCMultiMode::kGUIThreadExecutor, &gui_);
  }
  void TearDown() override {
    // The controllers go before the executor that may still run their restart.
    client_.Dispose();
    host_.Dispose();
    DefaultOperationManager()->UnregisterExecutor(PBCMultiMode::kGUIThreadExecutor, &gui_);
    gui_.Stop();
  }

  // Asks the client's controller for |mode| and waits for the GUI's return.
  Map Switch(Map args) {
    const size_t n = gui_returns_.Names().size() + 1;
    EXPECT_TRUE(
        client_.controller()->Command(PBCMultiMode::kCmdSetStreamMode, args, &gui_returns_));
    Map returns;
    EXPECT_TRUE(gui_returns_.Wait(n, &returns)) << "no return of the switch";
    return returns;
  }
  static Map ModeArgs(int32_t mode) {
    Map args;
    args["Mode"] = QVObj(mode);
    return args;
  }
  // A raw peer in place of the client begins a switch to the video mode with a
  // host whose transaction alarm is short, and the host accepts it.
  void BeginOnHost() {
    Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
    client_.StartService();
    ASSERT_TRUE(host_.Launch(true, kSilentPeerMs));
    ReturnWaiter returns;
    Map args = ModeArgs(PBCMultiMode::kModeVideo);
    ASSERT_TRUE(client_.service()->IssueCommand("SetStreamModeBegin", &args, &returns, 0, nullptr));
    Map answer;
    ASSERT_TRUE(returns.Wait(1, &answer));
    ASSERT_EQ(ErrorCodeOf(answer), 0);
  }

  // The GUI's main thread.
  WorkerExecutor gui_;
  Endpoint client_{"client"};
  Endpoint host_{"host"};
  ReturnWaiter gui_returns_;
};

// ---- A switch between two controllers ----

TEST_F(MultiModeTest, SwitchesToVideoAndBackWithTheHubOfEachMode) {
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  ASSERT_TRUE(client_.Launch(false));
  ASSERT_TRUE(host_.Launch(true));
  PBCMultiMode* client = client_.controller();
  playertest::NotificationRecorder checkpoints({kNotificationCheckPoints});

  // Presentation: a proxy over the peer's hub, no pumper.
  EXPECT_EQ(client->GetStreamMode(), PBCMultiMode::kModePresentation);
  EXPECT_EQ(client->GetVideoPumper(), nullptr);
  EXPECT_NE(dynamic_cast<ProxyStreamHub*>(client->GetInnerStreamHub()), nullptr);
  EXPECT_EQ(client_.Transmitter(), "Default");
  EXPECT_EQ(client_.Setting("QV_Feature_Video_FPS"), 35);

  Map returns = Switch(ModeArgs(PBCMultiMode::kModeVideo));
  EXPECT_EQ(ErrorCodeOf(returns), 0);
  EXPECT_EQ(gui_returns_.Names().back(), "QV_PBC_CMD_Set_StreamModeReturn");
  EXPECT_EQ(client->GetStreamMode(), PBCMultiMode::kModeVideo);
  VRVideoPumper* pumper = client->GetVideoPumper();
  ASSERT_NE(pumper, nullptr);
  EXPECT_EQ(pumper->State(), 1002);  // started after the rebuild
  auto* videoHub = dynamic_cast<VRStreamHub*>(client->GetInnerStreamHub());
  ASSERT_NE(videoHub, nullptr);
  EXPECT_EQ(videoHub->GetPumper(), pumper);
  EXPECT_EQ(videoHub->GetTarget(), &client_.hub());
  EXPECT_EQ(client->GetOuterStreamHub(), &client_.hub());
  EXPECT_EQ(videoHub->GetStream(CT_PACE_CONTROL), pumper);
  // Restarted on the GUI executor with the new hub, the controller in the slot.
  ASSERT_TRUE(client_.feature()->log().WaitFor("Reconstruct", 1));
  std::vector<SwitchFeature::Rebuild> rebuilds = client_.feature()->rebuilds();
  ASSERT_EQ(rebuilds.size(), 1u);
  EXPECT_EQ(rebuilds[0].thread, gui_.WorkerId());
  EXPECT_EQ(rebuilds[0].slot, client);
  EXPECT_EQ(rebuilds[0].hub, videoHub);
  EXPECT_EQ(client_.feature()->log().Count("SetReconstructFlags 8"), 1);
  EXPECT_EQ(client_.feature()->calls().Count("Stop"), 1);
  EXPECT_EQ(client_.Transmitter(), "VS_Transmitter_VR_Adapter");
  EXPECT_EQ(client_.Setting("QV_VS_Config_Stream_Mode"), 1);
  EXPECT_EQ(client_.Setting("QV_VS_PaceControl_Mode"), 2);
  EXPECT_EQ(client_.Setting("QV_VS_AudioReader_Option_SilencePacket"), 1);
  EXPECT_EQ(client_.Setting("QV_VS_Current_BPS"), 0);
  EXPECT_FALSE(client_.hub().IsHolding());

  // The peer stopped and restarted its feature with the video settings, and its
  // transaction ended with the restart.
  ASSERT_TRUE(host_.feature()->log().WaitFor("Reconstruct", 1));
  EXPECT_EQ(host_.feature()->calls().Count("Stop"), 1);
  EXPECT_EQ(host_.feature()->rebuilds()[0].slot, host_.controller());
  EXPECT_EQ(host_.Transmitter(), "VS_Transmitter_VR_Adapter");
  EXPECT_EQ(host_.Setting("QV_VS_PaceControl_Mode"), 2);
  EXPECT_TRUE(qvtest::WaitUntil([&] { return !host_.controller()->IsInTransaction(); }));
  EXPECT_TRUE(host_.controller()->GetRestartSucceeded());
  EXPECT_FALSE(host_.hub().IsHolding());
  EXPECT_EQ(checkpoints.Ints(kNotificationCheckPoints, "CHECKPOINT"),
            std::vector<int32_t>{PBCMultiMode::kCheckPointStreamModeSwitch});

  // Back to the presentation: the pumper goes, a proxy comes back.
  returns = Switch(ModeArgs(PBCMultiMode::kModePresentation));
  EXPECT_EQ(ErrorCodeOf(returns), 0);
  EXPECT_EQ(client->GetStreamMode(), PBCMultiMode::kModePresentation);
  EXPECT_EQ(client->GetVideoPumper(), nullptr);
  auto* proxy = dynamic_cast<ProxyStreamHub*>(client->GetInnerStreamHub());
  ASSERT_NE(proxy, nullptr);
  ASSERT_TRUE(client_.feature()->log().WaitFor("Reconstruct", 2));
  EXPECT_EQ(client_.feature()->rebuilds()[1].hub, proxy);
  EXPECT_EQ(client_.feature()->hub_given(), proxy);
  EXPECT_EQ(client_.Transmitter(), "Default");
  EXPECT_EQ(client_.Setting("QV_VS_Config_Stream_Mode"), 0);
  EXPECT_EQ(client_.Setting("QV_VS_PaceControl_Mode"), 0);
  ASSERT_TRUE(host_.feature()->log().WaitFor("Reconstruct", 2));
  EXPECT_EQ(host_.Transmitter(), "Default");
  EXPECT_EQ(host_.Setting("QV_VS_Config_Stream_Mode"), 0);

  EXPECT_FALSE(client_.Exited());
  EXPECT_FALSE(host_.Exited());
}

TEST_F(MultiModeTest, PumperOfTheVideoModePacesFromItsStart) {
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  ASSERT_TRUE(client_.Launch(false));
  ASSERT_TRUE(host_.Launch(true));
  ASSERT_EQ(ErrorCodeOf(Switch(ModeArgs(PBCMultiMode::kModeVideo))), 0);
  QVStream* pace = client_.controller()->GetInnerStreamHub()->GetStream(CT_PACE_CONTROL);
  ASSERT_NE(pace, nullptr);
  uint32_t word = 0;
  size_t read = 0;
  int error = 0;
  ASSERT_EQ(pace->ReadWithTimeout(&word, sizeof(word), &read, &error, 2, 0), talk_base::SR_SUCCESS);
  EXPECT_EQ(word, VRVideoPumper::kPaceSourceStarted);
  // Other channels still come from the peer's hub.
  EXPECT_EQ(client_.controller()->GetInnerStreamHub()->GetStream(CT_VIDEO_SLICE_0),
            client_.hub().GetStream(CT_VIDEO_SLICE_0));
}

TEST_F(MultiModeTest, RestartInTheCurrentModeKeepsTheModeAndTakesTheNewSize) {
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  ASSERT_TRUE(client_.Launch(false));
  ASSERT_TRUE(host_.Launch(true));
  Map args = ModeArgs(PBCMultiMode::kModeRestart);
  args["Width"] = QVObj(int32_t{800});
  args["Height"] = QVObj(int32_t{600});
  EXPECT_EQ(ErrorCodeOf(Switch(args)), 0);
  EXPECT_EQ(client_.controller()->GetStreamMode(), PBCMultiMode::kModePresentation);
  EXPECT_EQ(client_.controller()->GetVideoPumper(), nullptr);
  EXPECT_EQ(client_.feature()->log().Count("SetReconstructFlags 1"), 1);
  EXPECT_EQ(client_.feature()->log().Count("SetReconstructFlags 8"), 0);
  EXPECT_TRUE(host_.feature()->log().WaitFor("SetVideoSize 800x600", 1));
  EXPECT_TRUE(host_.feature()->log().WaitFor("Reconstruct", 1));
  EXPECT_EQ(host_.Transmitter(), "Default");
}

// ---- What the GUI's side refuses by itself ----

struct LocalCase {
  const char* name;
  bool has_mode;
  QVObj mode;
  int32_t code;
};

class LocalRefusalTest : public MultiModeTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalRefusalTest, AnswersWithoutAskingThePeerAndGoesOn) {
  const LocalCase& c = GetParam();
  Endpoint::Connect(client_, host_, kCommandChannels);
  ASSERT_TRUE(client_.Launch(false));
  ASSERT_TRUE(host_.Launch(true));
  LogCapture log(talk_base::LS_INFO, true);
  Map args;
  if (c.has_mode) args["Mode"] = c.mode;
  EXPECT_EQ(ErrorCodeOf(Switch(args)), c.code);
  EXPECT_FALSE(log.Contains("SetStreamMode - send command to peer"));
  EXPECT_EQ(client_.feature()->calls().Count("Stop"), 0);
  EXPECT_EQ(host_.feature()->calls().Count("Stop"), 0);
  EXPECT_EQ(client_.controller()->GetStreamMode(), PBCMultiMode::kModePresentation);
  // Still serving: a real switch works afterwards.
  EXPECT_EQ(ErrorCodeOf(Switch(ModeArgs(PBCMultiMode::kModeVideo))), 0);
  EXPECT_FALSE(client_.Exited());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LocalRefusalTest,
    ::testing::Values(LocalCase{"CurrentMode", true, QVObj(int32_t{1}), 0},
                      LocalCase{"ModeZero", true, QVObj(int32_t{0}), PBCMultiMode::kModeRefused},
                      LocalCase{"NoPeerVideo", true, QVObj(int32_t{4}), PBCMultiMode::kModeRefused},
                      LocalCase{"Unknown", true, QVObj(int32_t{9}), PBCMultiMode::kModeRefused},
                      LocalCase{"Missing", false, QVObj(), PBCMultiMode::kModeRefused},
                      LocalCase{"Text", true, QVObj("video"), PBCMultiMode::kModeRefused}),
    [](const ::testing::TestParamInfo<LocalCase>& info) { return std::string(info.param.name); });

TEST_F(MultiModeTest, OtherCommandNamesAnswerTrueAndDoNothing) {
  Endpoint::Connect(client_, host_, kCommandChannels);
  ASSERT_TRUE(client_.Launch(false));
  Map args = ModeArgs(PBCMultiMode::kModeVideo);
  EXPECT_TRUE(client_.controller()->Command("QV_PBC_CMD_Something_Else", args, &gui_returns_));
  // A switch posted after it is answered first: nothing came before it.
  Map returns = Switch(ModeArgs(PBCMultiMode::kModePresentation));
  EXPECT_EQ(gui_returns_.Names().size(), 1u);
  EXPECT_EQ(ErrorCodeOf(returns), 0);
}

// ---- The peer's side: refusals ----

struct PeerCase {
  const char* name;
  // Commands sent in order; the last one's return is checked.
  std::vector<std::pair<std::string, Map>> commands;
  const char* log_line;
};

Map Args(std::initializer_list<std::pair<const char*, QVObj>> values) {
  Map args;
  for (const auto& [key, value] : values) args[key] = value;
  return args;
}

class PeerRefusalTest : public MultiModeTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerRefusalTest, RefusesWithItsLogLineAndGoesOn) {
  const PeerCase& c = GetParam();
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  client_.StartService();  // a raw peer in place of a controller
  ASSERT_TRUE(host_.Launch(true));
  LogCapture log(talk_base::LS_INFO, true);
  ReturnWaiter returns;
  Map last;
  for (size_t i = 0; i < c.commands.size(); ++i) {
    Map args = c.commands[i].second;
    ASSERT_TRUE(client_.service()->IssueCommand(c.commands[i].first, &args, &returns, 0, nullptr));
    ASSERT_TRUE(returns.Wait(i + 1, &last)) << "no return of " << c.commands[i].first;
  }
  EXPECT_EQ(ErrorCodeOf(last), PBCMultiMode::kPeerRefused);
  EXPECT_EQ(log.Count(c.log_line), 1) << c.log_line;
  EXPECT_EQ(host_.feature()->log().Count("Reconstruct"), 0);
  EXPECT_FALSE(host_.Exited());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PeerRefusalTest,
    ::testing::Values(PeerCase{"BeginModeFive",
                               {{"SetStreamModeBegin", Args({{"Mode", QVObj(int32_t{5})}})}},
                               "Mode not support"},
                      PeerCase{
                          "BeginWithoutMode", {{"SetStreamModeBegin", Map()}}, "Mode not support"},
                      PeerCase{"BeginModeAsText",
                               {{"SetStreamModeBegin", Args({{"Mode", QVObj("two")}})}},
                               "Mode not support"},
                      PeerCase{"DoneWithoutBegin",
                               {{"SetStreamModeDone", Args({{"Mode", QVObj(int32_t{2})}})}},
                               "SetMode - transaction has gone. The command becomes invalid"},
                      PeerCase{"BeginTwice",
                               {{"SetStreamModeBegin", Args({{"Mode", QVObj(int32_t{2})}})},
                                {"SetStreamModeBegin", Args({{"Mode", QVObj(int32_t{2})}})}},
                               "PBC still in transaction"}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// ---- Bounds of a transaction ----

TEST_F(MultiModeTest, PeerThatNeverAnswersFailsTheSwitchAtTheBoundAndEndsTheController) {
  // The host's channels exist but nobody reads or answers them.
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  ASSERT_TRUE(client_.Launch(false, kSilentPeerMs));
  LogCapture log(talk_base::LS_INFO, true);
  qvtest::Stopwatch watch;
  Map returns = Switch(ModeArgs(PBCMultiMode::kModeVideo));
  EXPECT_GE(watch.ElapsedMs(), kSilentPeerMs);
  EXPECT_EQ(ErrorCodeOf(returns), PBCMultiMode::kTransactionFailed);
  EXPECT_TRUE(client_.WaitForExit());
  // The held streams were continued, and nothing was stopped or rebuilt.
  EXPECT_FALSE(client_.hub().IsHolding());
  EXPECT_EQ(client_.controller()->GetStreamMode(), PBCMultiMode::kModePresentation);
  EXPECT_EQ(client_.controller()->GetVideoPumper(), nullptr);
  EXPECT_EQ(log.Count("SetStreamMode - send command to peer failed"), 1);
  EXPECT_EQ(log.Count("MultiMode controller set mode failed. Stop PBC"), 1);
  EXPECT_LT(log.IndexOf("MultiMode controller set mode failed. Stop PBC"),
            log.IndexOf("PBCMultiMode exited!!!"));
}

TEST_F(MultiModeTest, PeerRefusingTheBeginEndsTheControllerWithItsCode) {
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  ASSERT_TRUE(client_.Launch(false));
  ASSERT_TRUE(host_.Launch(true));
  // A transaction already running on the host makes it refuse the client's begin.
  Map begin = ModeArgs(PBCMultiMode::kModeVideo);
  host_.controller()->OnCommand("SetStreamModeBegin", &begin, &begin);
  ASSERT_TRUE(host_.controller()->IsInTransaction());
  Map returns = Switch(ModeArgs(PBCMultiMode::kModeVideo));
  EXPECT_EQ(ErrorCodeOf(returns), PBCMultiMode::kPeerRefused);
  EXPECT_TRUE(client_.WaitForExit());
  EXPECT_FALSE(client_.hub().IsHolding());
  // Its feature was stopped by the end, not by the switch.
  EXPECT_EQ(client_.feature()->log().Count("SetReconstructFlags 8"), 0);
  EXPECT_EQ(client_.feature()->log().Count("Reconstruct"), 0);
}

TEST_F(MultiModeTest, HostTransactionWithoutDoneExpiresAndEndsTheController) {
  LogCapture log(talk_base::LS_INFO, true);
  qvtest::Stopwatch watch;
  ASSERT_NO_FATAL_FAILURE(BeginOnHost());
  EXPECT_TRUE(host_.feature()->calls().WaitFor("Stop", 1));
  EXPECT_TRUE(host_.WaitForExit());
  EXPECT_GE(watch.ElapsedMs(), kSilentPeerMs);
  EXPECT_EQ(log.Count("Transaction time out. Something wrong!!! Stop PBC!!!"), 1);
  EXPECT_FALSE(host_.hub().IsHolding());
  EXPECT_EQ(host_.feature()->log().Count("Reconstruct"), 0);
}

// The end is told to the GUI delegate once; a delegate set after that would never
// hear it, so it is refused (the user interface's bridge then ends its session
// instead of waiting for it).
TEST_F(MultiModeTest, EndsWhenItsFeatureExitsOrItsCommandServiceFails) {
  for (bool serviceFails : {false, true}) {
    SCOPED_TRACE(serviceFails ? "service fails" : "feature exits");
    qvtest::TestGUIDelegate delegate;
    qvtest::TestGUIDelegate late;
    Endpoint client("client");
    Endpoint host("host");
    Endpoint::Connect(client, host, kCommandChannels | kMediaChannels);
    client.before_start = [&] { EXPECT_TRUE(client.controller()->SetGUIDelegate(&delegate)); };
    ASSERT_TRUE(client.Launch(false));
    LogCapture log(talk_base::LS_INFO, true);
    if (serviceFails) {
      client.controller()->OnServiceError("", -1000);
    } else {
      ASSERT_TRUE(client.feature()->ExitOnOwnerThread());
    }
    ASSERT_TRUE(client.WaitForExit());
    EXPECT_EQ(log.Count("Command service error, PBC quit!!!"), serviceFails ? 1 : 0);
    EXPECT_LT(log.IndexOf("PBC end procedure start"),
              log.IndexOf("Outer streamHub all channel closed!!!"));
    EXPECT_LT(log.IndexOf("Outer streamHub all channel closed!!!"),
              log.IndexOf("PBCMultiMode exited!!!"));
    EXPECT_EQ(delegate.calls().Count("OnPBCStatusChanged:" + std::to_string(kQVFeatureState_Stopped)),
              1);
    EXPECT_FALSE(client.controller()->SetGUIDelegate(&late));
    EXPECT_EQ(client.controller()->GetGUIDelegate(), &delegate);
    client.Dispose();
    EXPECT_TRUE(late.calls().Calls().empty());
  }
}

// A channel that fails while the connect still goes on asks the controller to
// quit before its thread runs: the start keeps that quit, and the controller ends
// (and would tell its end) instead of serving a dead channel for ever.
TEST_F(MultiModeTest, AQuitAskedBeforeTheStartEndsTheControllerOnceStarted) {
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  LogCapture log(talk_base::LS_INFO, true);
  client_.before_start = [this] { client_.controller()->OnServiceError("", -1000); };
  ASSERT_TRUE(client_.Launch(false));
  EXPECT_TRUE(client_.WaitForExit()) << "the quit asked before the start was lost";
  EXPECT_EQ(log.Count("Command service error, PBC quit!!!"), 1);
}

// ---- Destruction mid-switch ----

TEST_F(MultiModeTest, DestroyingTheClientMidSwitchEndsTheWaitAndAnswersTheGui) {
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  // The default bound: the destruction, not the bound, must end the wait.
  ASSERT_TRUE(client_.Launch(false, PBCMultiMode::kDefaultTransactionTimeoutMs));
  LogCapture log(talk_base::LS_INFO, true);
  Map args = ModeArgs(PBCMultiMode::kModeVideo);
  ASSERT_TRUE(client_.controller()->Command(PBCMultiMode::kCmdSetStreamMode, args, &gui_returns_));
  ASSERT_TRUE(
      qvtest::WaitUntil([&] { return log.Contains("SetStreamMode - send command to peer"); }));
  qvtest::Stopwatch watch;
  client_.Dispose();
  EXPECT_LT(watch.ElapsedMs(), PBCMultiMode::kDefaultTransactionTimeoutMs / 2);
  Map returns;
  ASSERT_TRUE(gui_returns_.Wait(1, &returns, 0));
  EXPECT_EQ(ErrorCodeOf(returns), PBCMultiMode::kTransactionFailed);
  EXPECT_FALSE(client_.hub().IsHolding());
}

TEST_F(MultiModeTest, DestroyingTheHostMidTransactionStopsItsAlarm) {
  LogCapture log(talk_base::LS_INFO, true);
  ASSERT_NO_FATAL_FAILURE(BeginOnHost());
  ASSERT_TRUE(host_.controller()->IsInTransaction());
  host_.Dispose();
  // Past the alarm's time: it was stopped with the controller and never fires.
  talk_base::Thread::SleepMs(kSilentPeerMs + 200);
  EXPECT_EQ(log.Count("Transaction time out. Something wrong!!! Stop PBC!!!"), 0);
}

// ---- Take-down while the controller ends or rebuilds ----

// The end procedure takes the command service and then withdraws from it; the
// player deletes the service once SetServiceProvider has let go of it, so letting
// go meanwhile waits for the withdrawal. A hook widens the window: the service is
// held until the unbinding is seen waiting (the bound only ends a run in which it
// does not wait).
TEST_F(MultiModeTest, UnbindingWaitsForTheEndProcedureToLetGoOfTheService) {
  Endpoint::Connect(client_, host_, kCommandChannels);
  // Shared with the hook, which lives as long as the controller.
  auto log = std::make_shared<LogCapture>(talk_base::LS_INFO, true);
  auto taken = std::make_shared<talk_base::Event>(true, false);
  client_.withdraw_hook = [log, taken] {
    taken->Set();
    qvtest::WaitUntil([&] { return log->Contains("waits for a use of the command service"); },
                      3000);
  };
  ASSERT_TRUE(client_.Launch(false));
  client_.controller()->Quit();
  ASSERT_TRUE(taken->Wait(qvtest::kLongWaitMs));
  client_.Dispose();  // unbinding, the service deleted, then the controller
  EXPECT_TRUE(log->Contains("SetServiceProvider: waits for a use of the command service"));
}

// A rebuild runs on the GUI executor with no lock of the controller held. A
// controller destroyed meanwhile waits for the rebuild before its end procedure
// stops the feature, and deletes nothing the rebuild still uses.
TEST_F(MultiModeTest, DestroyingTheControllerWhileItsFeatureRebuildsWaitsForTheRebuild) {
  Endpoint::Connect(client_, host_, kCommandChannels | kMediaChannels);
  ASSERT_TRUE(client_.Launch(false));
  ASSERT_TRUE(host_.Launch(true));
  // Shared with the rebuild, which may outlive a failing test's body.
  struct Seen {
    LogCapture log{talk_base::LS_INFO, true};
    talk_base::Event rebuilding{true, false};
    std::atomic<bool> stopped_under_the_rebuild{false};
    std::atomic<bool> pumper_after_the_wait{false};
  };
  auto seen = std::make_shared<Seen>();
  SwitchFeature* feature = client_.feature();
  feature->during_rebuild = [seen, feature] {
    const int stops = feature->calls().Count("Stop");
    seen->rebuilding.Set();
    // Until the destruction is seen waiting for the rebuild (or, wrongly, stops
    // the feature under it).
    qvtest::WaitUntil([&] {
      return seen->log.Contains("waits for the feature's restart on the GUI executor") ||
             feature->calls().Count("Stop") > stops;
    });
    seen->stopped_under_the_rebuild.store(feature->calls().Count("Stop") > stops);
    // What the controller owns is still there.
    VRAdapterController* controller = VRAdapterController::ForCurrentThread();
    seen->pumper_after_the_wait.store(controller != nullptr &&
                                      controller->GetVideoPumper() != nullptr);
  };
  Map args = ModeArgs(PBCMultiMode::kModeVideo);
  ASSERT_TRUE(client_.controller()->Command(PBCMultiMode::kCmdSetStreamMode, args, &gui_returns_));
  ASSERT_TRUE(seen->rebuilding.Wait(qvtest::kLongWaitMs));
  client_.Dispose();
  EXPECT_FALSE(seen->stopped_under_the_rebuild.load());
  EXPECT_TRUE(seen->pumper_after_the_wait.load());
  // The switch was answered when the controller ended.
  EXPECT_TRUE(gui_returns_.Wait(1, nullptr));
}

// ---- Set-up ----

TEST_F(MultiModeTest, MadeByNameAndStoredForTheThreadsThatBuildItsPipeline) {
  std::unique_ptr<QVPlaybackController> made(
      QVPlaybackControllerFactory::CreateController(kPBCMultiModeName));
  auto* controller = dynamic_cast<PBCMultiMode*>(made.get());
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(QVPlaybackControllerFactory::CreateController("VS_Transmitter_VR_Adapter"), nullptr);

  QVPlayerBulletinBoard board;
  auto* feature = new SwitchFeature();
  ASSERT_EQ(VRAdapterController::ForCurrentThread(), nullptr);
  ASSERT_TRUE(
      controller->Init(talk_base::Thread::Current(), feature, kQVFeature_Desktop, &board, false));
  EXPECT_EQ(VRAdapterController::ForCurrentThread(), controller);
  EXPECT_NE(GetSchedulerContext(GetSchedulerContextKey()), nullptr);
  EXPECT_EQ(controller->GetThread()->name().rfind(kPBCMultiModeName, 0), 0u);

  // The relay transmitter's settings come from the configuration.
  Map info;
  info["VALUE"] = QVObj("/tmp/never-written.ts");
  PBCMultiModeConfiguration::GetInstance()->OnNotification(kVRAdapterOutputFileNameKey, info);
  VRTransmitAdapterSettings settings = controller->GetTransmitAdapterSettings();
  EXPECT_EQ(settings.OutputFileName, "/tmp/never-written.ts");
  EXPECT_FALSE(settings.Broadcast);
  EXPECT_FALSE(settings.BroadcastBackup);
  info["VALUE"] = QVObj("");
  PBCMultiModeConfiguration::GetInstance()->OnNotification(kVRAdapterOutputFileNameKey, info);

  // No peer: the video mode with the AAC requirement.
  EXPECT_TRUE(controller->SetupFeature(feature));
  EXPECT_EQ(controller->GetStreamMode(), PBCMultiMode::kModeVideoNoPeer);
  QVObj value;
  ASSERT_TRUE(controller->GetBulletinBoard()->m_PropertySheet->GetProperty(
      "QV_VSP_VSMainTransmitter_Name", value));
  EXPECT_STREQ(value.ToCString(), "VS_Transmitter_VR_Adapter");

  ASSERT_TRUE(controller->Start());
  // Start gives the slots of the Init thread back.
  EXPECT_EQ(VRAdapterController::ForCurrentThread(), nullptr);
  EXPECT_EQ(GetSchedulerContext(GetSchedulerContextKey()), nullptr);
  made.reset();
}

}  // namespace multimode_test
