// Test doubles of the player's plug-ins, shared by the player's tests.
//
// TestFeature: a configurable concrete feature. Static factories in this binary
// register it under the real feature names ("QV_Feature_Desktop" id 0,
// "QV_Feature_Cam" id 1, "QV_Feature_PushDesktop" type 0, "QV_Feature_PushCam"
// type 1, "QV_Feature_ImageCast" id 2, "QV_FEATURE_FileTransporter",
// "QV_Feature_OnlyRX"): the real features live in a library above the player.
// What a created feature answers comes from TestFeature::SetConfig (per name) at
// the time it is made; ScopedTestConfigs resets every configuration at scope end.
// Its state follows Init, Start, Play, Suspend, Resume and Stop, but it reports no
// state on SignalStatus by itself: EmitState and ExitOnOwnerThread do.
//
// TestController: a configurable concrete playback controller registered as
// "PBC_Test" (kTestControllerName). Like the real controllers it runs on a thread
// of its own (named "PBC_Test"), which replaces the thread given to Init; Start
// starts the feature, then that thread; Stop posts to that thread, which ends the
// feature (the base controller's exit: streams closed, feature stopped and retired,
// SignalStatus 1007) or, without a feature, emits 1007 itself.
//
// "Test_NotAController" is a facility that is not a playback controller.
//
// Instances: the latest created live instance of each class is TestFeature::Last()
// and TestController::Last(); IsAlive answers whether a pointer is a live
// instance; WaitForDestroyed waits (bounded) for one to be deleted. The registries
// are guarded by a mutex; pointers they return may die at any time on other
// threads, so tests use them only while they know the object lives.
//
// Threading: configuration calls from the test thread before the objects are
// made. Call logs and states are safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Event.h"
#include "base/Thread.h"
#include "core/Map.h"
#include "player/QVPBCGUIDelegate.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlayerFeature.h"
#include "support/kit/KitTime.h"

class CommandService;
class DataService;

namespace qvtest {

inline constexpr char kTestControllerName[] = "PBC_Test";
inline constexpr char kNotAControllerName[] = "Test_NotAController";

// A thread-safe list of the calls an object received, with bounded waits.
class CallLog {
 public:
  void Add(const std::string& call);
  int Count(const std::string& call) const;
  std::vector<std::string> Calls() const;
  // Waits until |call| was logged at least |count| times; false after |ms|.
  bool WaitFor(const std::string& call, int count = 1, int ms = kLongWaitMs) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;  // guarded by mutex_
};

class TestFeature;

struct TestFeatureConfig {
  uint16_t requirement = 0;
  uint32_t supported_options = 0x3FF;
  uint32_t default_options = 0x2;
  // kQVServiceChannel_Command | kQVServiceChannel_Data by default.
  uint32_t service_channel_flags = 0x3000000;
  // ORed into the mask of GetChannelTypes.
  uint32_t channel_types = 0;
  bool init_result = true;
  bool start_result = true;
  bool play_result = true;
  // Runs inside Play, on the caller's thread, before it answers.
  std::function<void(TestFeature*)> during_play;
  // Runs inside Suspend, on the caller's thread.
  std::function<void(TestFeature*)> during_suspend;
  // Runs at the end of SetServiceProvider (name, service; null when unbound), on
  // the binder's thread: a feature that sets up its handlers as it is bound.
  std::function<void(TestFeature*, const std::string&, void*)> on_service;
  // Start also reports the feature's end at once (ExitOnOwnerThread): a session
  // that is over as soon as it began.
  bool exit_on_start = false;
  bool published = false;  // IsPublished's answer
  // Preset resolution: when set, GetPresetResolution writes it and answers true
  // (whatever "wanted" says); otherwise the base behaviour.
  bool has_preset = false;
  int preset_width = 0;
  int preset_height = 0;
  // Board size at construction.
  int video_width = 1280;
  int video_height = 720;
};

class TestFeature : public QVPlayerFeature {
 public:
  using Config = TestFeatureConfig;

  // The configuration of features made under |name| from now on.
  static void SetConfig(const std::string& name, const Config& config);
  static Config GetConfig(const std::string& name);
  static void ResetConfigs();

  // With a config (for features made directly in tests).
  explicit TestFeature(const Config& config = Config());
  ~TestFeature() override;

  // Latest created live instance, or null.
  static TestFeature* Last();
  static bool IsAlive(const void* feature);
  static int LiveCount();
  static int CreatedCount();
  static bool WaitForDestroyed(const void* feature, int ms = kLongWaitMs);

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* owner, bool ownerSide) override;
  void SetBulletinBoard(QVPlayerBulletinBoard* board) override;
  void SetStreamHub(QVStreamHub* hub) override;
  bool Play() override;
  void Suspend() override;
  void Resume() override;
  bool Start() override;
  void Stop() override;
  uint32_t GetSupportedOptions() override { return config_.supported_options; }
  uint32_t GetDefaultOptions() override { return config_.default_options; }
  bool GetPresetResolution(bool wanted, int* width, int* height) override;
  uint16_t GetRequirement() override { return config_.requirement; }
  uint32_t GetServiceChannelFlags() override { return config_.service_channel_flags; }
  bool SetServiceProvider(const std::string& name, void* service) override;
  bool IsRunning() override;
  bool IsActive() override;
  bool IsPublished() override { return config_.published; }
  uint32_t GetPeerChannelFlags() override;
  void GetChannelTypes(uint32_t* mask) override;
  void SetPeerChannelFlags(uint32_t flags) override;
  void OnExitSignal(void* sender, int code) override;

  // Emits SignalStatus (this, state) on the calling thread.
  void EmitState(int state);
  // As a real feature whose pipeline failed: posts the exit message to the owner
  // thread, which emits 1007 once. False without an owner thread.
  bool ExitOnOwnerThread();

  const CallLog& calls() const { return calls_; }
  int state() const;
  talk_base::Thread* owner() const;
  bool owner_side() const;
  QVStreamHub* hub_given() const;
  CommandService* command_service() const;
  DataService* data_service() const;
  QVPlayerBulletinBoard* player_board() const;

 private:
  Config config_;
  CallLog calls_;
  mutable std::mutex mutex_;
  int state_ = kQVFeatureState_Created;        // guarded by mutex_
  bool leaving_ = false;                       // guarded by mutex_
  talk_base::Thread* owner_ = nullptr;         // guarded by mutex_
  bool owner_side_ = false;                    // guarded by mutex_
  CommandService* command_service_ = nullptr;  // guarded by mutex_
  DataService* data_service_ = nullptr;        // guarded by mutex_
  uint32_t peer_channel_flags_ = 0;            // guarded by mutex_
};

// A GUI delegate that answers CanFeatureStart as told and records every call.
class TestGUIDelegate : public QVPBCGUIDelegate {
 public:
  explicit TestGUIDelegate(bool allow = true) : allow_(allow) {}
  bool CanFeatureStart(const std::string& featureName) override;
  void OnFeatureStatusChanged(const std::string& featureName, void* feature, int state,
                              Map& info) override;
  void OnPBCStatusChanged(void* controller, int state, Map& info) override;

  void set_allow(bool allow);
  // "CanFeatureStart:<name>", "OnFeatureStatusChanged:<name>:<state>",
  // "OnPBCStatusChanged:<state>".
  const CallLog& calls() const { return calls_; }

 private:
  mutable std::mutex mutex_;
  bool allow_;  // guarded by mutex_
  CallLog calls_;
};

struct TestControllerConfig {
  // False makes Init fail after the base's Init (the feature is kept and deleted
  // with the controller, as on a veto).
  bool init_result = true;
  bool start_result = true;
  bool setup_feature_result = true;
  // Stop ends the controller with 1007 (through the feature's exit when it holds
  // one); false: Stop only records the call.
  bool stop_emits_exit = true;
  // Start returns only once the feature's end has been handled on the controller's
  // thread, whose deletion of the feature is then about to run: a session that is
  // over while whoever started the controller is still finishing.
  bool start_waits_for_feature_end = false;
  // Installed as the GUI delegate when the controller is made (not owned).
  QVPBCGUIDelegate* delegate = nullptr;
  // A hub handed to the feature instead of the outer hub (not owned).
  QVStreamHub* inner_hub = nullptr;
};

class TestController : public QVPlaybackController {
 public:
  using Config = TestControllerConfig;

  static void SetConfig(const Config& config);
  static Config GetConfig();
  static void ResetConfig();

  explicit TestController(const Config& config = Config());
  // Stops the controller's own thread before the base tears down.
  ~TestController() override;

  static TestController* Last();
  static bool IsAlive(const void* controller);
  static int LiveCount();
  static int CreatedCount();
  static bool WaitForDestroyed(const void* controller, int ms = kLongWaitMs);

  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
            QVPlayerBulletinBoard* playerBoard, bool hostMode) override;
  bool Start() override;
  void Stop() override;
  bool SetupFeature(QVPlayerFeature* feature) override;
  QVStreamHub* SetStreamHub(QVStreamHub* outer) override;
  QVStreamHub* GetInnerStreamHub() override;
  QVStreamHub* GetOuterStreamHub() override;
  bool SetServiceProvider(const std::string& name, void* service) override;
  bool GetServiceProvider(const std::string& name, void** out) override;
  // Records "Command:<name>"; true.
  bool Command(const std::string& name, Map& args, QVCommandHandler* handler) override;
  // Sends through the bound command service; false without one.
  bool IssueCommand2Peer(const std::string& name, Map& args, QVCommandHandler* handler,
                         int exchangeId) override;
  bool GetProperty(const std::string& name, QVObj& out) override;
  void OnFeatureEvent(void* feature, int state) override;

  // The controller's own thread.
  talk_base::Thread* own_thread() { return &thread_; }
  // The thread Init was given (the player's exec thread).
  talk_base::Thread* init_thread() const;
  const CallLog& calls() const { return calls_; }
  CommandService* command_service() const;
  DataService* data_service() const;
  // Properties GetProperty answers (set before use).
  void SetTestProperty(const std::string& name, const QVObj& value);

 private:
  static constexpr uint32_t kMsgStop = 1;

  Config config_;
  CallLog calls_;
  talk_base::Event feature_ended_{true, false};
  talk_base::Thread thread_;
  mutable std::mutex mutex_;
  talk_base::Thread* init_thread_ = nullptr;   // guarded by mutex_
  QVStreamHub* outer_hub_ = nullptr;           // guarded by mutex_
  QVStreamHub* inner_hub_ = nullptr;           // guarded by mutex_
  CommandService* command_service_ = nullptr;  // guarded by mutex_
  DataService* data_service_ = nullptr;        // guarded by mutex_
  Map properties_;                             // guarded by mutex_
};

// Short sessions: features made under |featureName| end as they start, and the
// test controller returns from Start only once its thread has handled that end
// (the feature's delete there then meets whatever the starter does next).
void ConfigureSessionsThatEndAsTheyStart(const std::string& featureName);

// Resets TestFeature's and TestController's configurations when it goes out of
// scope (and when it is made).
class ScopedTestConfigs {
 public:
  ScopedTestConfigs();
  ~ScopedTestConfigs();
  ScopedTestConfigs(const ScopedTestConfigs&) = delete;
  ScopedTestConfigs& operator=(const ScopedTestConfigs&) = delete;
};

}  // namespace qvtest
