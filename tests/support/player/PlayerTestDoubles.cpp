/*
 * Stands in for the player's plug-ins: features and a playback controller that answer from
 * settings, keep their own state and log the calls they get. Static factories register them by
 * name, so the player creates them through its usual lookup, and each new object takes a copy of
 * the configuration stored at that moment. Constructors and destructors report to a registry per
 * class, through which tests find the latest live object or wait for one to go. A feature's exit
 * is posted to its owner thread and a controller's stop to the controller's own thread, so both
 * are signalled there. Locks are released before signals and configured hooks run, as these may
 * call back into the object.
 */
#include "support/player/PlayerTestDoubles.h"

#include <algorithm>
#include <chrono>

#include "base/Check.h"
#include "base/Message.h"
#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "core/QVObj.h"
#include "domain/QVStreamHub.h"
#include "player/QVFeatureTypes.h"
#include "player/QVPlaybackControllerFactory.h"
#include "player/QVPlayerFeatureFactory.h"
#include "services/CommandService.h"

namespace qvtest {
namespace {

// Live instances of one test class in creation order.
class InstanceRegistry {
 public:
  // Appending keeps live_ in creation order, which Last() relies on. created_ is not lowered by
  // Remove: two objects made and one deleted give LiveCount() 1 and CreatedCount() 2.
  void Add(const void* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.push_back(object);
    ++created_;
  }
  // Called from the destructor's body, so a waiter can wake while the object's members and base
  // are still being torn down.
  void Remove(const void* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), object), live_.end());
    gone_.notify_all();
  }
  // The newest object still alive, not the newest ever made: with A then B created and B deleted,
  // this gives A. Null when none lives.
  const void* Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.empty() ? nullptr : live_.back();
  }
  // Compares addresses without dereferencing, so a pointer to a deleted object may be passed. If a
  // newer instance was given the same address, the answer is true.
  bool IsAlive(const void* object) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(live_.begin(), live_.end(), object) != live_.end();
  }
  int LiveCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(live_.size());
  }
  int CreatedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  // The condition is tested before the first wait, so an object that is already gone, or was never
  // registered, gives true at once. False means it was still listed after |ms|.
  bool WaitForDestroyed(const void* object, int ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return gone_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      return std::find(live_.begin(), live_.end(), object) == live_.end();
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable gone_;
  std::vector<const void*> live_;  // guarded by mutex_
  int created_ = 0;                // guarded by mutex_
};

// Allocated on first use and not deleted, so it is there for objects made during static
// initialization and for those destroyed at process exit.
InstanceRegistry& Features() {
  static InstanceRegistry* registry = new InstanceRegistry();
  return *registry;
}

InstanceRegistry& Controllers() {
  static InstanceRegistry* registry = new InstanceRegistry();
  return *registry;
}

// One mutex covers both kinds of configuration. It is held only while a configuration is copied,
// replaced or cleared, not while an object is being made from it.
struct Configs {
  std::mutex mutex;
  std::map<std::string, TestFeature::Config> features;  // guarded by mutex
  TestController::Config controller;                    // guarded by mutex
};

Configs& TheConfigs() {
  static Configs* configs = new Configs();
  return *configs;
}

class TestFeatureFactory : public QVPlayerFeatureFactory {
 public:
  TestFeatureFactory()
      : QVPlayerFeatureFactory({
            {kQVFeatureName_Desktop, kQVFeatureType_Desktop, true},
            {kQVFeatureName_Cam, kQVFeatureType_Cam, true},
            {kQVFeatureName_PushDesktop, kQVFeatureType_Desktop, false},
            {kQVFeatureName_PushCam, kQVFeatureType_Cam, false},
            {kQVFeatureName_ImageCast, kQVFeatureType_ImageCast, true},
            {kQVFeatureName_FileTransporter, 6, false},
            {kQVFeatureName_OnlyRX, 7, false},
        }) {}

 protected:
  // The configuration is looked up by name, not by type: PushDesktop shares Desktop's type but has
  // settings of its own. The feature keeps a copy, so a later SetConfig does not change it.
  QVPlayerFeature* CreatePlayerFeature(const std::string& name) override {
    return new TestFeature(TestFeature::GetConfig(name));
  }
};

class TestControllerFactory : public QVPlaybackControllerFactory {
 public:
  TestControllerFactory() : QVPlaybackControllerFactory({kTestControllerName}) {}

 protected:
  QVPlaybackController* CreatePlaybackController(const std::string& name) override {
    if (name != kTestControllerName) return nullptr;
    return new TestController(TestController::GetConfig());
  }
};

// A facility that is something other than a playback controller.
class NotAControllerFactory : public FacilityFactory {
 public:
  // The registry is handed a pointer to this object, so the destructor has to take the name out
  // again before the object goes.
  NotAControllerFactory() { DefaultFacilityRegistry()->RegisterFactory(kNotAControllerName, this); }
  ~NotAControllerFactory() override {
    DefaultFacilityRegistry()->UnregisterFactory(kNotAControllerName);
  }
  void* Create(const std::string& name) override {
    if (name != kNotAControllerName) return nullptr;
    return new std::string("not a controller");
  }
};

// Defined at namespace scope, so linking this file in is enough to have the names registered at
// static initialization. They are destroyed in reverse order.
TestFeatureFactory g_test_feature_factory;
TestControllerFactory g_test_controller_factory;
NotAControllerFactory g_not_a_controller_factory;

}  // namespace

// ---- CallLog ----

void CallLog::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
  changed_.notify_all();
}

int CallLog::Count(const std::string& call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Matches whole entries: a call logged with a suffix, such as "Command:x", is not counted under
  // "Command".
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

std::vector<std::string> CallLog::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

bool CallLog::WaitFor(const std::string& call, int count, int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts from the start of the log, not from the moment of the wait. With one "Init" logged,
  // WaitFor("Init") returns at once and WaitFor("Init", 2) waits for one more.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return std::count(calls_.begin(), calls_.end(), call) >= count; });
}

// ---- TestFeature ----

void TestFeature::SetConfig(const std::string& name, const Config& config) {
  std::lock_guard<std::mutex> lock(TheConfigs().mutex);
  // Replaces the whole entry: fields left at their defaults in |config| undo what an earlier call
  // set for this name.
  TheConfigs().features[name] = config;
}

TestFeature::Config TestFeature::GetConfig(const std::string& name) {
  std::lock_guard<std::mutex> lock(TheConfigs().mutex);
  auto it = TheConfigs().features.find(name);
  // A name without an entry gets the defaults, and find() avoids adding one for it. The returned
  // copy is made before the lock is released.
  return it == TheConfigs().features.end() ? Config() : it->second;
}

void TestFeature::ResetConfigs() {
  std::lock_guard<std::mutex> lock(TheConfigs().mutex);
  TheConfigs().features.clear();
}

TestFeature::TestFeature(const Config& config) : config_(config) {
  m_FeatureBulletinBoard.ResolutionWidth = static_cast<uint32_t>(config.video_width);
  m_FeatureBulletinBoard.ResolutionHeight = static_cast<uint32_t>(config.video_height);
  Features().Add(this);
}

TestFeature::~TestFeature() { Features().Remove(this); }

// The registry stored a TestFeature's own this as void*, so casting back to exactly this type is
// valid. Registering a base pointer instead could break the cast.
TestFeature* TestFeature::Last() {
  return static_cast<TestFeature*>(const_cast<void*>(Features().Last()));
}

bool TestFeature::IsAlive(const void* feature) { return Features().IsAlive(feature); }

int TestFeature::LiveCount() { return Features().LiveCount(); }

int TestFeature::CreatedCount() { return Features().CreatedCount(); }

bool TestFeature::WaitForDestroyed(const void* feature, int ms) {
  return Features().WaitForDestroyed(feature, ms);
}

// Runs for the message ExitOnOwnerThread posts. leaving_ lets the first one through, so two posts
// still give one exit signal. state_ is left alone: after an exit from Running, IsRunning() stays
// true while IsActive() turns false.
void TestFeature::OnMessage(talk_base::Message* msg) {
  if (msg == nullptr || msg->message_id != kMsgExit) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (leaving_) return;
    leaving_ = true;
  }
  calls_.Add("Exit");
  SignalStatus(this, kQVFeatureState_Exit);
}

// The owner is kept even when Init is configured to fail, so ExitOnOwnerThread works afterwards;
// the state then stays as it was.
bool TestFeature::Init(talk_base::Thread* owner, bool ownerSide) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_ = owner;
    owner_side_ = ownerSide;
    if (config_.init_result) state_ = kQVFeatureState_Initialised;
  }
  calls_.Add("Init");
  return config_.init_result;
}

void TestFeature::SetBulletinBoard(QVPlayerBulletinBoard* board) {
  QVPlayerFeature::SetBulletinBoard(board);
  // Logged after the base call, so a test that waits for this entry finds the base's work done.
  calls_.Add("SetBulletinBoard");
}

void TestFeature::SetStreamHub(QVStreamHub* hub) {
  QVPlayerFeature::SetStreamHub(hub);
  calls_.Add("SetStreamHub");
}

bool TestFeature::Play() {
  calls_.Add("Play");
  // Runs without mutex_ held and before the state changes, so the hook may use the accessors and
  // sees the state from before Play. A state it sets itself is overwritten by Running when
  // play_result is true.
  if (config_.during_play) config_.during_play(this);
  if (config_.play_result) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kQVFeatureState_Running;
  }
  return config_.play_result;
}

void TestFeature::Suspend() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kQVFeatureState_Suspended;
  }
  calls_.Add("Suspend");
  // Unlike the hook in Play, this one runs after the state change and sees Suspended.
  if (config_.during_suspend) config_.during_suspend(this);
}

void TestFeature::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kQVFeatureState_Running;
  }
  calls_.Add("Resume");
}

bool TestFeature::Start() {
  calls_.Add("Start");
  if (config_.start_result) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kQVFeatureState_Running;
  }
  // Independent of start_result: a Start that answers false can still report an exit. This only
  // posts, so the exit is signalled when the owner thread gets to the message.
  if (config_.exit_on_start) ExitOnOwnerThread();
  return config_.start_result;
}

void TestFeature::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = kQVFeatureState_Stopped;
  }
  calls_.Add("Stop");
}

// Either pointer may be null when a preset is configured; the other value is still written.
bool TestFeature::GetPresetResolution(bool wanted, int* width, int* height) {
  if (!config_.has_preset) return QVPlayerFeature::GetPresetResolution(wanted, width, height);
  if (width != nullptr) *width = config_.preset_width;
  if (height != nullptr) *height = config_.preset_height;
  return true;
}

// A name other than the two services is logged and passed to the hook but not stored, and the
// answer is still true. The hook runs after the lock is released, so it can already read the new
// service through command_service() or data_service().
bool TestFeature::SetServiceProvider(const std::string& name, void* service) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name == kPlayerService_CommandService) {
      command_service_ = static_cast<CommandService*>(service);
    } else if (name == kPlayerService_DataService) {
      data_service_ = static_cast<DataService*>(service);
    }
  }
  calls_.Add("SetServiceProvider:" + name);
  if (config_.on_service) config_.on_service(this, name, service);
  return true;
}

bool TestFeature::IsRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == kQVFeatureState_Running;
}

bool TestFeature::IsActive() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == kQVFeatureState_Running && !leaving_;
}

uint32_t TestFeature::GetPeerChannelFlags() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_channel_flags_;
}

void TestFeature::GetChannelTypes(uint32_t* mask) {
  // Adds bits and keeps those the caller already has: a mask of 0x1 with channel_types 0x4 becomes
  // 0x5.
  if (mask != nullptr) *mask |= config_.channel_types;
  calls_.Add("GetChannelTypes");
}

void TestFeature::SetPeerChannelFlags(uint32_t flags) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer_channel_flags_ = flags;
  }
  calls_.Add("SetPeerChannelFlags");
}

// Turns an exit reported by another object into this feature's own, moved from the sender's thread
// to the owner's. Other codes are ignored.
void TestFeature::OnExitSignal(void*, int code) {
  if (code == kQVFeatureState_Exit) ExitOnOwnerThread();
}

// Does not touch leaving_, so emitting the exit state here does not use up the single exit that
// OnMessage signals.
void TestFeature::EmitState(int state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
  }
  SignalStatus(this, state);
}

// True means the message was posted, not that the exit was signalled. Before Init there is no
// owner, and the answer is false.
bool TestFeature::ExitOnOwnerThread() {
  talk_base::Thread* owner = this->owner();
  if (owner == nullptr) return false;
  owner->Post(this, kMsgExit);
  return true;
}

int TestFeature::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

talk_base::Thread* TestFeature::owner() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_;
}

bool TestFeature::owner_side() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_side_;
}

// A base member that mutex_ does not guard: read it once the "SetStreamHub" entry is in the log.
QVStreamHub* TestFeature::hub_given() const { return m_pStreamHub; }

CommandService* TestFeature::command_service() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return command_service_;
}

DataService* TestFeature::data_service() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_service_;
}

QVPlayerBulletinBoard* TestFeature::player_board() const {
  return m_FeatureBulletinBoard.PlayerBoard;
}

// ---- TestGUIDelegate ----

bool TestGUIDelegate::CanFeatureStart(const std::string& featureName) {
  // Logged before the answer is read, so refused starts are recorded too.
  calls_.Add("CanFeatureStart:" + featureName);
  std::lock_guard<std::mutex> lock(mutex_);
  return allow_;
}

void TestGUIDelegate::OnFeatureStatusChanged(const std::string& featureName, void*, int state,
                                             Map&) {
  calls_.Add("OnFeatureStatusChanged:" + featureName + ":" + std::to_string(state));
}

void TestGUIDelegate::OnPBCStatusChanged(void*, int state, Map&) {
  calls_.Add("OnPBCStatusChanged:" + std::to_string(state));
}

void TestGUIDelegate::set_allow(bool allow) {
  std::lock_guard<std::mutex> lock(mutex_);
  allow_ = allow;
}

// ---- TestController ----

void TestController::SetConfig(const Config& config) {
  std::lock_guard<std::mutex> lock(TheConfigs().mutex);
  TheConfigs().controller = config;
}

TestController::Config TestController::GetConfig() {
  std::lock_guard<std::mutex> lock(TheConfigs().mutex);
  return TheConfigs().controller;
}

void TestController::ResetConfig() {
  std::lock_guard<std::mutex> lock(TheConfigs().mutex);
  TheConfigs().controller = Config();
}

TestController::TestController(const Config& config) : config_(config) {
  thread_.SetName(kTestControllerName, nullptr);
  if (config_.delegate != nullptr) SetGUIDelegate(config_.delegate);
  Controllers().Add(this);
}

TestController::~TestController() {
  // Stopped from its own body, the member thread would delete itself as well.
  QV_CHECK_MSG(!thread_.IsOwnThread(), "a controller is deleted on its own thread");
  // Pending messages (a stop, a feature reap) run before the thread ends.
  thread_.Stop();
  // Comes after the thread has stopped, so no message handler on it can still be using a feature.
  ReleaseFeatures();
  // Last, so WaitForDestroyed reports a controller gone only after its thread has ended and its
  // features were released.
  Controllers().Remove(this);
}

TestController* TestController::Last() {
  return static_cast<TestController*>(const_cast<void*>(Controllers().Last()));
}

bool TestController::IsAlive(const void* controller) { return Controllers().IsAlive(controller); }

int TestController::LiveCount() { return Controllers().LiveCount(); }

int TestController::CreatedCount() { return Controllers().CreatedCount(); }

bool TestController::WaitForDestroyed(const void* controller, int ms) {
  return Controllers().WaitForDestroyed(controller, ms);
}

// Runs on the controller's own thread. With a feature, the base's exit handling does the work;
// without one there is no feature exit to go through, so the exit state is emitted here.
void TestController::OnMessage(talk_base::Message* msg) {
  if (msg == nullptr || msg->message_id != kMsgStop) return;
  calls_.Add("StopOnThread");
  if (GetFeature() != nullptr) {
    HandleFeatureExit(GetFeature());
  } else {
    SignalStatus(this, kQVFeatureState_Exit);
  }
}

bool TestController::Init(talk_base::Thread* thread, QVPlayerFeature* feature, uint32_t kind,
                          QVPlayerBulletinBoard* playerBoard, bool hostMode) {
  calls_.Add("Init");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    init_thread_ = thread;
  }
  // The base runs even when init_result is false, so a configured failure still leaves the feature
  // with the controller. A failure of the base is not hidden by init_result.
  bool ok = QVPlaybackController::Init(thread, feature, kind, playerBoard, hostMode);
  // Like the real controllers, serve on a thread of its own.
  m_pThread = &thread_;
  return ok && config_.init_result;
}

bool TestController::Start() {
  calls_.Add("Start");
  // Checked first, so a configured failure leaves the feature unstarted and the thread not
  // running.
  if (!config_.start_result) return false;
  StartFeature();
  if (!thread_.running() && !thread_.Start()) return false;
  // The thread must be running by now, as the feature's end is handled on it. An end that came
  // before this line has already set the event and is not missed. After kLongWaitMs without one,
  // Start still answers true.
  if (config_.start_waits_for_feature_end) feature_ended_.Wait(kLongWaitMs);
  return true;
}

void TestController::OnFeatureEvent(void* feature, int state) {
  // The base handles the end before the event is set, so a waiting Start goes on only after that.
  QVPlaybackController::OnFeatureEvent(feature, state);
  if (state == kQVFeatureState_Exit) feature_ended_.Set();
}

void TestController::Stop() {
  calls_.Add("Stop");
  // Returns before the controller has stopped; a test can wait for "StopOnThread". Posted before
  // Start, the message stays queued until the thread runs.
  if (config_.stop_emits_exit) thread_.Post(this, kMsgStop);
}

bool TestController::SetupFeature(QVPlayerFeature*) {
  calls_.Add("SetupFeature");
  return config_.setup_feature_result;
}

QVStreamHub* TestController::SetStreamHub(QVStreamHub* outer) {
  calls_.Add("SetStreamHub");
  std::lock_guard<std::mutex> lock(mutex_);
  outer_hub_ = outer;
  // Without a configured inner hub both getters give the outer one. The return value is the inner
  // hub.
  inner_hub_ = config_.inner_hub != nullptr ? config_.inner_hub : outer;
  return inner_hub_;
}

QVStreamHub* TestController::GetInnerStreamHub() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inner_hub_;
}

QVStreamHub* TestController::GetOuterStreamHub() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outer_hub_;
}

// Unlike the feature's version, an unknown name is answered with false, though it is logged all
// the same.
bool TestController::SetServiceProvider(const std::string& name, void* service) {
  calls_.Add("SetServiceProvider:" + name);
  std::lock_guard<std::mutex> lock(mutex_);
  if (name == kPlayerService_CommandService) {
    command_service_ = static_cast<CommandService*>(service);
    return true;
  }
  if (name == kPlayerService_DataService) {
    data_service_ = static_cast<DataService*>(service);
    return true;
  }
  return false;
}

// True says the name is known, not that a service is bound: *out is then null if none is. An
// unknown name leaves *out untouched.
bool TestController::GetServiceProvider(const std::string& name, void** out) {
  std::lock_guard<std::mutex> lock(mutex_);
  void* service = nullptr;
  if (name == kPlayerService_CommandService) {
    service = command_service_;
  } else if (name == kPlayerService_DataService) {
    service = data_service_;
  } else {
    return false;
  }
  if (out != nullptr) *out = service;
  return true;
}

bool TestController::Command(const std::string& name, Map&, QVCommandHandler*) {
  calls_.Add("Command:" + name);
  return true;
}

bool TestController::IssueCommand2Peer(const std::string& name, Map& args,
                                       QVCommandHandler* handler, int exchangeId) {
  calls_.Add("IssueCommand2Peer:" + name);
  // Taken through the accessor, so mutex_ is free while the service runs. The call is logged even
  // when no service is bound.
  CommandService* service = command_service();
  if (service == nullptr) return false;
  return service->IssueCommand(name, &args, handler, static_cast<unsigned>(exchangeId), nullptr);
}

bool TestController::GetProperty(const std::string& name, QVObj& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = properties_.find(name);
  if (it == properties_.end()) return false;
  out = it->second;
  return true;
}

talk_base::Thread* TestController::init_thread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_thread_;
}

CommandService* TestController::command_service() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return command_service_;
}

DataService* TestController::data_service() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_service_;
}

void TestController::SetTestProperty(const std::string& name, const QVObj& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  properties_[name] = value;
}

// The two settings work together: the feature posts its exit from Start, and the controller's
// Start waits for that exit. Both configurations are replaced whole, and the controller's applies
// whatever the feature's name, so one holding a feature that does not end waits out kLongWaitMs in
// Start.
void ConfigureSessionsThatEndAsTheyStart(const std::string& featureName) {
  TestFeature::Config feature;
  feature.exit_on_start = true;
  TestFeature::SetConfig(featureName, feature);
  TestController::Config controller;
  controller.start_waits_for_feature_end = true;
  TestController::SetConfig(controller);
}

// ---- ScopedTestConfigs ----

ScopedTestConfigs::ScopedTestConfigs() {
  // Clears what an earlier test may have left behind. Scopes do not nest: the end of an inner one
  // restores the defaults, not the outer one's settings.
  TestFeature::ResetConfigs();
  TestController::ResetConfig();
}

ScopedTestConfigs::~ScopedTestConfigs() {
  TestFeature::ResetConfigs();
  TestController::ResetConfig();
}

}  // namespace qvtest
