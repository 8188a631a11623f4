// The playback-controller base: Init and its board, feature publication, the
// authentication hooks, the feature's exit and the argument readers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Logging.h"
#include "base/Thread.h"
#include "base/ThreadManager.h"
#include "core/FacilityRegistry.h"
#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "domain/BelongingsRecord.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "domain/QVStreamHub.h"
#include "support/player/PlayerTestDoubles.h"
#include "player/QVPlaybackController.h"
#include "player/QVPlaybackControllerFactory.h"

namespace qvtest {
namespace {

using AuthRequest = QVPlaybackController::AuthRequestType;
using AuthResponse = QVPlaybackController::AuthResponseType;

// A hub that only counts what is asked of it.
class CountingHub : public QVStreamHub {
 public:
  CountingHub() : QVStreamHub(nullptr) {}
  void Release() override {}
  QVStream* GetStream(unsigned) override { return nullptr; }
  void ReturnConnectedStream(QVStream*) override {}
  // The counter has no lock. The tests read it after the closing call has returned, or after
  // waiting for the controller's 1007 status.
  void CloseAllStreams() override { ++closes; }
  int closes = 0;
};

// Counts the log lines that contain |needle|, with information lines let through
// (and kept off standard error) for its lifetime.
class LogCapture : public talk_base::LogSink {
 public:
  // The initializer list reads the current severity before the body lowers it, which lets the
  // destructor put the old one back. Standard error has no saved state and is simply turned on
  // again at the end, so captures should follow one another, not nest.
  explicit LogCapture(std::string needle)
      : needle_(std::move(needle)), saved_(talk_base::LogMessage::GetMinSeverity()) {
    talk_base::LogMessage::SetLogToStderr(false);
    talk_base::LogMessage::SetMinSeverity(talk_base::LS_INFO);
    talk_base::LogMessage::AddLogSink(this);
  }
  ~LogCapture() override {
    // The sink goes first, while the needle and the mutex still exist, because a log line could
    // otherwise reach a half-destroyed object.
    talk_base::LogMessage::RemoveLogSink(this);
    talk_base::LogMessage::SetMinSeverity(saved_);
    talk_base::LogMessage::SetLogToStderr(true);
  }
  void OnLogMessage(talk_base::LoggingSeverity, std::string_view line) override {
    // The needle does not change after construction, so the search needs no lock. Just the counter
    // is guarded, since lines may be logged on a controller's thread while the test reads the
    // count.
    if (line.find(needle_) == std::string_view::npos) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::string needle_;
  talk_base::LoggingSeverity saved_;
  std::mutex mutex_;
  int count_ = 0;
};

// Records "Notification_CheckPoints" posts.
class CheckPointObserver : public QVNotification {
 public:
  CheckPointObserver() {
    // The manager is shared by the whole process and keeps a plain pointer to this object, so the
    // destructor has to remove it under the same name.
    DefaultNotificationManager()->AddObserver("Notification_CheckPoints", this);
  }
  ~CheckPointObserver() override {
    DefaultNotificationManager()->RemoveObserver("Notification_CheckPoints", this);
  }
  void OnNotification(const std::string&, Map& info) override {
    // A checkpoint may be posted from a controller's thread while the test thread asks for the
    // points, hence the lock on both sides.
    std::lock_guard<std::mutex> lock(mutex_);
    points.push_back(info["CHECKPOINT"].ToInt32());
  }
  // Returns a copy, so the caller can compare the whole list without holding the lock.
  std::vector<int32_t> Points() {
    std::lock_guard<std::mutex> lock(mutex_);
    return points;
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> points;
};

// Listens to a controller's SignalStatus.
class StatusListener : public sigslot::has_slots<> {
 public:
  explicit StatusListener(QVPlaybackController* controller) {
    controller->SignalStatus.connect(sigc::mem_fun(*this, &StatusListener::OnStatus));
  }
  void OnStatus(void* sender, int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sender is stored before the state is logged. A test that has waited for a log entry such
    // as "1007" therefore finds the matching sender already in place.
    last_sender = sender;
    log.Add(std::to_string(state));
  }
  void* sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_sender;
  }
  CallLog log;

 private:
  std::mutex mutex_;
  void* last_sender = nullptr;
};

// Builds the joiner's board used as Init's input. Its values differ from a fresh board's, so a
// field that was copied can be told from one that was left alone.
QVPlayerBulletinBoard MakePlayerBoard() {
  QVPlayerBulletinBoard board;
  board.m_DeviceType = 5;
  board.m_Name = "joiner-7";
  board.m_SupportedFeatures = 0x107;
  board.m_HostName = "studio";
  for (int i = 0; i < QVPlayerBulletinBoard::kUserIdLength; ++i) {
    // The bytes run 1, 2, 3 and so on, so a shifted or partly copied id fails the memcmp in the
    // identity test.
    board.m_UserID[i] = static_cast<uint8_t>(i + 1);
  }
  // Init must not carry these three over. They are set to non-default values so that a copy would
  // show up as 99, 128 or true.
  board.m_PeerDeviceType = 99;
  board.m_WantedFeature = 128;
  board.m_ExtFlag = true;
  return board;
}

// A feature with a name and type of its own, owned by whoever Init gives it to.
TestFeature* NewFeature(const std::string& name, int type, TestFeature::Config config = {}) {
  // A raw pointer, because Init takes ownership even when it returns false: in the veto test the
  // feature dies with the controller whose Init failed. A test must not delete a feature after
  // handing it over.
  auto feature = new TestFeature(config);
  feature->SetName(name);
  feature->SetType(type);
  return feature;
}

// The fixture's members outlive the locals of a test body, so controllers are destroyed before the
// board and the thread that Init was given. The fixture does not start init_thread_; the tests
// just hand its address to Init.
class ControllerTest : public ::testing::Test {
 protected:
  ScopedTestConfigs configs_;
  QVPlayerBulletinBoard player_board_ = MakePlayerBoard();
  talk_base::Thread init_thread_;
};

TEST_F(ControllerTest, InitCopiesTheIdentityIntoABoardOfItsOwn) {
  TestController controller;
  TestFeature* feature = NewFeature("Feature_Board", 40);
  // The last argument selects host mode, which IsHostMode reports below; the third is the feature
  // kind that GetFeatureKind returns.
  ASSERT_TRUE(controller.Init(&init_thread_, feature, 1, &player_board_, true));

  QVPlayerBulletinBoard* board = controller.GetBulletinBoard();
  ASSERT_NE(board, nullptr);
  // The controller answers with its own object, so later changes to its board do not reach the
  // caller's.
  EXPECT_NE(board, &player_board_);
  EXPECT_EQ(board->m_DeviceType, 5);
  EXPECT_EQ(board->m_Name, "joiner-7");
  EXPECT_EQ(board->m_SupportedFeatures, 0x107u);
  EXPECT_EQ(board->m_HostName, "studio");
  EXPECT_EQ(std::memcmp(board->m_UserID, player_board_.m_UserID, sizeof(board->m_UserID)), 0);
  EXPECT_NE(board->m_PropertySheet, nullptr);
  // Not copied: the peer's type comes from the authentication, the rest from plays.
  EXPECT_EQ(board->m_PeerDeviceType, 0);
  EXPECT_EQ(board->m_WantedFeature, 0u);
  EXPECT_FALSE(board->m_ExtFlag);

  EXPECT_EQ(controller.GetFeature(), feature);
  EXPECT_EQ(controller.GetFeatureByName("Feature_Board"), feature);
  EXPECT_EQ(controller.GetFeatureByName("Other"), nullptr);
  EXPECT_EQ(controller.GetFeatureKind(), 1u);
  EXPECT_TRUE(controller.IsHostMode());
  EXPECT_EQ(controller.init_thread(), &init_thread_);
}

TEST_F(ControllerTest, InitWithoutADelegateNeverAsksIt) {
  // This delegate would refuse the start, so an Init that asked it would fail. It is attached
  // after Init and must have no recorded call, not even from being attached.
  TestGUIDelegate delegate(false);
  TestController controller;
  ASSERT_TRUE(
      controller.Init(&init_thread_, NewFeature("Feature_NoAsk", 41), 1, &player_board_, false));
  controller.SetGUIDelegate(&delegate);
  EXPECT_TRUE(delegate.calls().Calls().empty());
}

TEST_F(ControllerTest, DelegateVetoFailsInitAndTheFeatureDiesWithTheController) {
  TestGUIDelegate delegate(false);
  TestController::Config config;
  // The delegate has to be in place before Init, because Init is where CanFeatureStart is asked.
  config.delegate = &delegate;
  auto controller = std::make_unique<TestController>(config);
  TestFeature* feature = NewFeature("Feature_Veto", 42);
  LogCapture log("GUI prevent the feature from starting");

  EXPECT_FALSE(controller->Init(&init_thread_, feature, 1, &player_board_, false));
  EXPECT_EQ(delegate.calls().Count("CanFeatureStart:Feature_Veto"), 1);
  EXPECT_EQ(log.count(), 1);
  // A vetoed feature must not become visible to others through the registry.
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject("Feature_Veto"), nullptr);

  // The failed Init has still taken the feature over, so the controller's destructor is what
  // deletes it.
  controller.reset();
  EXPECT_FALSE(TestFeature::IsAlive(feature));
}

TEST_F(ControllerTest, PublishesItsFeatureWhileHoldingIt) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  auto controller = std::make_unique<TestController>();
  TestFeature* feature = NewFeature("Feature_Pub", 43);
  ASSERT_TRUE(controller->Init(&init_thread_, feature, 1, &player_board_, false));
  // The registry hands back an untyped pointer, so the address must be that of the QVPlayerFeature
  // base. The cast gives that address even if the base does not sit at the start of TestFeature.
  EXPECT_EQ(registry->GetObject("Feature_Pub"), static_cast<QVPlayerFeature*>(feature));
  EXPECT_EQ(registry->GetObject(43), static_cast<QVPlayerFeature*>(feature));

  // The entry has two keys, name and type number, and both must stop answering once the controller
  // is gone. Otherwise a lookup would return a deleted feature.
  controller.reset();
  EXPECT_EQ(registry->GetObject("Feature_Pub"), nullptr);
  EXPECT_EQ(registry->GetObject(43), nullptr);
}

TEST_F(ControllerTest, ASelfPublishedFeatureIsLeftOutOfTheRegistry) {
  TestFeature::Config config;
  // Marks the feature as one that publishes itself. The controller then leaves the registry alone,
  // and Init still succeeds.
  config.published = true;
  TestController controller;
  ASSERT_TRUE(controller.Init(&init_thread_, NewFeature("Feature_Self", 44, config), 1,
                              &player_board_, false));
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject("Feature_Self"), nullptr);
}

// Two controllers running features of one name: the second cannot publish, and
// neither may remove an entry that is not its own feature.
TEST_F(ControllerTest, NeverWithdrawsAnotherControllersEntry) {
  FacilityRegistry* registry = DefaultFacilityRegistry();
  auto first = std::make_unique<TestController>();
  auto second = std::make_unique<TestController>();
  TestFeature* first_feature = NewFeature("Feature_Shared", 45);
  TestFeature* second_feature = NewFeature("Feature_Shared", 45);
  ASSERT_TRUE(first->Init(&init_thread_, first_feature, 1, &player_board_, false));
  // Init succeeds although the name and the number 45 are already taken: failing to publish is not
  // a reason to fail the controller.
  ASSERT_TRUE(second->Init(&init_thread_, second_feature, 1, &player_board_, false));
  EXPECT_EQ(registry->GetObject("Feature_Shared"), static_cast<QVPlayerFeature*>(first_feature));

  // The second controller's feature has the same name and number as the entry but a different
  // address. Withdrawing by name alone would remove the first controller's entry here.
  second.reset();
  EXPECT_EQ(registry->GetObject("Feature_Shared"), static_cast<QVPlayerFeature*>(first_feature));
  EXPECT_EQ(registry->GetObject(45), static_cast<QVPlayerFeature*>(first_feature));

  // An entry replaced behind the controller's back is not its own any more.
  int other = 0;
  // Swaps the entry for the address of an unrelated int under the same keys, so the first
  // controller can find that the entry is no longer its own just by comparing pointers.
  ASSERT_TRUE(registry->UnregisterObject(45, "Feature_Shared"));
  ASSERT_TRUE(registry->RegisterObject(45, "Feature_Shared", &other));
  first.reset();
  EXPECT_EQ(registry->GetObject("Feature_Shared"), &other);
  // The registry outlives this test while other is a local, so the entry has to be taken out by
  // hand.
  EXPECT_TRUE(registry->UnregisterObject(45, "Feature_Shared"));
}

// ---- Client-side authentication ----

struct KindCase {
  uint32_t kind;
  uint32_t requested;
};

class RequestFeatureTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(RequestFeatureTest, MapsTheFeatureKind) {
  QVPlayerBulletinBoard player_board = MakePlayerBoard();
  TestController controller;
  // The thread is null here: the test starts nothing and just prepares a request.
  ASSERT_TRUE(controller.Init(nullptr, NewFeature("Feature_Kind", 46), GetParam().kind,
                              &player_board, false));
  BelongingsRecord target;
  AuthRequest request{};
  controller.PrepareAuthRequest(target, request);
  EXPECT_EQ(request.RequestFeature, GetParam().requested);
}

// The kind is matched as a whole value, not bit by bit. 1, 2, 4, 64 and 256 map to themselves and
// 8 shares the answer 4, while a combination such as 5, which is 1 and 4 together, gives 0. So do
// 128 and 512, although each is a single bit.
INSTANTIATE_TEST_SUITE_P(Kinds, RequestFeatureTest,
                         ::testing::Values(KindCase{1, 1}, KindCase{2, 2}, KindCase{4, 4},
                                           KindCase{8, 4}, KindCase{64, 64}, KindCase{256, 256},
                                           KindCase{3, 0}, KindCase{5, 0}, KindCase{7, 0},
                                           KindCase{128, 0}, KindCase{512, 0}));

TEST_F(ControllerTest, PrepareAuthRequestFillsTheRequest) {
  TestFeature::Config config;
  config.requirement = 0x4;
  config.supported_options = 0x136;
  config.video_width = 1920;
  config.video_height = 1080;
  TestController controller;
  ASSERT_TRUE(controller.Init(&init_thread_, NewFeature("Feature_Req", 47, config), 2,
                              &player_board_, false));
  // 200 characters do not fit the field, so the name must be cut to leave room for the terminating
  // zero; the strlen check below expects exactly one byte less than the field.
  controller.SetName(std::string(200, 'P'));

  BelongingsRecord target;
  // Sets a bit in the high half and none in the low half. The high half passes through, while the
  // low half is masked with the supported options: 0 & 0x136 is 0, which leaves 0x10000.
  target.m_FeatureOptions = 0x10000;
  AuthRequest request{};
  // Both flags start at 1 so that the zeros expected below prove that PrepareAuthRequest writes
  // them.
  request.Default = 1;
  request.UsingServerVideoDim = 1;
  controller.PrepareAuthRequest(target, request);
  EXPECT_EQ(request.Requirements, 0x4u);
  EXPECT_EQ(request.Default, 0);
  EXPECT_EQ(request.UsingServerVideoDim, 0);
  // Only the high half survives: none of the low bits was asked for.
  EXPECT_EQ(request.Options, 0x10000u);
  EXPECT_EQ(request.VideoWidth, 1920);
  EXPECT_EQ(request.VideoHeight, 1080);
  EXPECT_EQ(request.DeviceID, 5);
  EXPECT_STREQ(request.PeerName, "joiner-7");
  EXPECT_EQ(std::strlen(request.PBCName), sizeof(request.PBCName) - 1);

  // An unset record asks for exactly the supported options.
  target.m_FeatureOptions = BelongingsRecord::kFeatureOptionsUnset;
  // The request is used again on purpose. The result is 0x136 and not 0x10136, so the options are
  // assigned afresh rather than added to those of the first call.
  controller.PrepareAuthRequest(target, request);
  EXPECT_EQ(request.Options, 0x136u);
}

TEST_F(ControllerTest, NamesThatFillTheirFieldsAreCutWholeCharacters) {
  // 128 bytes of two-byte characters: a field keeps 127 bytes, and the request is
  // written as XML text, so half a character would make it unwritable.
  std::string name;
  for (int i = 0; i < 64; ++i) name += "\xC3\xA9";
  player_board_.m_Name = name;
  TestController controller;
  ASSERT_TRUE(
      controller.Init(&init_thread_, NewFeature("Feature_Names", 49), 1, &player_board_, false));
  controller.SetName(name);
  BelongingsRecord target;
  AuthRequest request{};
  controller.PrepareAuthRequest(target, request);
  // 127 bytes would end on the first half of the 64th character, so the cut moves back to 126
  // bytes, which is 63 whole characters.
  EXPECT_EQ(std::string(request.PeerName), name.substr(0, 126));
  // The same rule, written in terms of the field's size: one byte goes to the terminating zero and
  // one more to the character that would have been split.
  EXPECT_EQ(std::string(request.PBCName), name.substr(0, sizeof(request.PBCName) - 2));
}

TEST_F(ControllerTest, OnAuthDoneAppliesTheAnswer) {
  TestFeature::Config config;
  config.requirement = 0x4;
  TestController controller;
  TestFeature* feature = NewFeature("Feature_Done", 48, config);
  ASSERT_TRUE(controller.Init(&init_thread_, feature, 1, &player_board_, false));
  BelongingsRecord target;
  LogCapture log("Using peer's resolution");

  AuthResponse response{};
  response.DeviceID = 9;
  // The two bits make 0x9, which must arrive unchanged in the feature's options. Applying them
  // also turns on PeerHIDControl on the feature's board.
  response.Options = 0x1 | 0x8;
  response.Requirements = 0x2;  // the feature rejects it; the answer applies all the same
  // A size of 0 means the answer brings none: the feature stays at 1280 by 720 and the log line
  // about the peer's resolution is not written.
  response.VideoSize = 0;
  controller.OnAuthDone(target, response);
  int width = 0;
  int height = 0;
  feature->GetVideoSize(&width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(log.count(), 0);
  EXPECT_EQ(feature->GetOptions(), 0x9u);
  EXPECT_TRUE(feature->GetFeatureBulletinBoard()->PeerHIDControl);
  EXPECT_EQ(controller.GetBulletinBoard()->m_PeerDeviceType, 9);

  // The width is packed in the upper 16 bits and the height in the lower 16, so 1024 by 768
  // travels as 0x04000300.
  response.VideoSize = (1024u << 16) | 768u;
  controller.OnAuthDone(target, response);
  feature->GetVideoSize(&width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  // The count runs over both answers, so 1 shows that the second one alone took the peer's size.
  EXPECT_EQ(log.count(), 1);
}

// ---- Host-side authentication ----

TEST_F(ControllerTest, OnAuthRequestWithDefaultFlagGivesTheDefaultOptions) {
  TestFeature::Config config;
  config.default_options = 0x2;
  config.supported_options = 0x136;
  TestController controller;
  TestFeature* feature = NewFeature("Feature_Host", 49, config);
  ASSERT_TRUE(controller.Init(&init_thread_, feature, 1, &player_board_, true));

  AuthRequest request{};
  request.Default = 1;
  // With Default set, the asked options do not matter. All bits are on here, yet the default 0x2
  // replaces them in the request, the response and the feature.
  request.Options = 0xFFFFFFFF;
  request.VideoWidth = 800;
  request.VideoHeight = 600;
  AuthResponse response{};
  // Starts at a value other than the expected 0, so the check shows that accepting writes the
  // field.
  response.Accept = 7;
  bool accepted = false;
  controller.OnAuthRequest(request, response, &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(response.Accept, 0);
  EXPECT_EQ(response.DeviceID, 5);
  EXPECT_EQ(response.ReservedA, 1u);
  EXPECT_EQ(response.ReservedB, 0u);
  EXPECT_EQ(request.Options, 0x2u);
  EXPECT_EQ(response.Options, 0x2u);
  // The peer did not ask for the host's size, so its own 800 by 600 goes to the feature and the
  // answer carries 0, which OnAuthDone on the other side takes as no size.
  EXPECT_EQ(response.VideoSize, 0u);
  EXPECT_EQ(feature->GetOptions(), 0x2u);
  int width = 0;
  int height = 0;
  feature->GetVideoSize(&width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
}

TEST_F(ControllerTest, OnAuthRequestLimitsOptionsAndOffersThePresetSize) {
  TestFeature::Config config;
  config.supported_options = 0x136;
  config.has_preset = true;
  config.preset_width = 1366;
  config.preset_height = 768;
  TestController controller;
  TestFeature* feature = NewFeature("Feature_Preset", 50, config);
  ASSERT_TRUE(controller.Init(&init_thread_, feature, 1, &player_board_, true));

  AuthRequest request{};
  // Without the Default flag the high half passes and the low half is limited to what is
  // supported: 0x3FF & 0x136 is 0x136, so 0x50136 is both answered and stored.
  request.Options = 0x50000 | 0x3FF;
  request.Requirements = 0x2004;
  // The peer leaves the size to the host. The preset 1366 by 768 is written back into the request
  // and also packed into the answer as 0x05560300.
  request.UsingServerVideoDim = 1;
  AuthResponse response{};
  bool accepted = false;
  controller.OnAuthRequest(request, response, &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(response.Options, 0x50000u | 0x136u);
  EXPECT_EQ(response.VideoSize, (1366u << 16) | 768u);
  EXPECT_EQ(request.VideoWidth, 1366);
  EXPECT_EQ(request.VideoHeight, 768);
  EXPECT_EQ(response.Requirements, 0x2004u);
  EXPECT_EQ(feature->GetOptions(), 0x50136u);
}

TEST_F(ControllerTest, OnAuthRequestRefusesAnUnmetRequirement) {
  TestFeature::Config config;
  config.requirement = 0x4;
  TestController controller;
  TestFeature* feature = NewFeature("Feature_Unmet", 51, config);
  ASSERT_TRUE(controller.Init(&init_thread_, feature, 1, &player_board_, true));
  AuthRequest request{};
  // 0x2 shares no bit with the feature's requirement 0x4, so the feature turns the request down.
  request.Requirements = 0x2;
  request.Options = 0x1;
  AuthResponse response{};
  // Starts as true so that the refusal has to write the flag; a call that left it alone would look
  // like an acceptance.
  bool accepted = true;
  controller.OnAuthRequest(request, response, &accepted);
  EXPECT_FALSE(accepted);
  // A refused request must leave no trace: the asked option 0x1 is not applied.
  EXPECT_EQ(feature->GetOptions(), 0u);
}

// ---- The feature's exit ----

TEST_F(ControllerTest, StatesOtherThanExitAreIgnored) {
  TestController controller;
  TestFeature* feature = NewFeature("Feature_Ignore", 52);
  ASSERT_TRUE(controller.Init(&init_thread_, feature, 1, &player_board_, false));
  StatusListener listener(&controller);
  ASSERT_TRUE(controller.StartFeature());
  // The feature's reports in this range must not end anything: the controller keeps the feature,
  // does not stop it and emits no status of its own.
  for (int state : {1000, 1001, 1002, 1003, 1004, 1005, 1006}) feature->EmitState(state);
  // An exit from a feature this controller does not hold changes nothing either.
  TestFeature stranger;
  controller.OnFeatureEvent(&stranger, kQVFeatureState_Exit);
  EXPECT_EQ(controller.GetFeature(), feature);
  EXPECT_EQ(feature->calls().Count("Stop"), 0);
  EXPECT_TRUE(listener.log.Calls().empty());
}

TEST_F(ControllerTest, StartFeatureStartsEvenAFailingFeature) {
  TestFeature::Config config;
  config.start_result = false;
  TestController controller;
  // False here means that there is no feature to start yet.
  EXPECT_FALSE(controller.StartFeature());
  TestFeature* feature = NewFeature("Feature_Fails", 53, config);
  ASSERT_TRUE(controller.Init(&init_thread_, feature, 1, &player_board_, false));
  // The result tells that a feature was there to start, not that its own Start succeeded:
  // start_result is false, yet StartFeature returns true. A caller cannot detect a failed feature
  // from it.
  EXPECT_TRUE(controller.StartFeature());
  EXPECT_EQ(feature->calls().Count("Start"), 1);

  CountingHub hub;
  feature->SetStreamHub(&hub);
  // One call has two effects: the streams of the feature's hub are closed and the feature itself
  // is stopped.
  controller.CloseAllChannels();
  EXPECT_EQ(hub.closes, 1);
  EXPECT_EQ(feature->calls().Count("Stop"), 1);
}

// The feature reports its exit from its own message on the controller's thread,
// as real features do: the controller ends it without deleting it inside that
// emission, and deletes it afterwards on its thread.
// The controller ends with that exit (1007): a delegate set afterwards would hear
// nothing more, so it is refused.
TEST_F(ControllerTest, AnExitingFeatureIsDeletedAfterItsOwnSignal) {
  // Both delegates are declared ahead of the controller and so outlive it, which matters because
  // the controller keeps a plain pointer to its delegate.
  TestGUIDelegate delegate;
  TestGUIDelegate late;
  TestController::Config config;
  config.delegate = &delegate;
  auto controller = std::make_unique<TestController>(config);
  TestFeature* feature = NewFeature("Feature_Exit", 54);
  ASSERT_TRUE(controller->Init(&init_thread_, feature, 1, &player_board_, false));
  CountingHub hub;
  feature->SetStreamHub(&hub);
  ASSERT_TRUE(feature->Init(controller->GetThread(), true));
  StatusListener listener(controller.get());
  CheckPointObserver checkpoints;
  ASSERT_TRUE(controller->Start());

  // A second listener after the controller's: still inside the same emission.
  CallLog alive_in_signal;
  // Connected after Init, so this slot runs after the controller's own. A "dead" entry would mean
  // that the controller deleted the feature while its signal was still going through the slots.
  feature->SignalStatus.connect([&alive_in_signal, feature](void*, int) {
    alive_in_signal.Add(TestFeature::IsAlive(feature) ? "alive" : "dead");
  });

  // The exit is raised on the controller's thread, so this call returning says nothing about the
  // outcome. The plain checks further down depend on the waits that follow.
  ASSERT_TRUE(feature->ExitOnOwnerThread());
  ASSERT_TRUE(listener.log.WaitFor("1007"));
  EXPECT_EQ(listener.sender(), controller.get());
  ASSERT_TRUE(alive_in_signal.WaitFor("alive"));
  EXPECT_EQ(alive_in_signal.Count("dead"), 0);
  // The delete comes later than the 1007 status, as a step of its own on the controller's thread,
  // so it needs its own wait.
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));

  EXPECT_EQ(controller->GetFeature(), nullptr);
  EXPECT_EQ(hub.closes, 1);
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject("Feature_Exit"), nullptr);
  EXPECT_EQ(delegate.calls().Count("OnFeatureStatusChanged:Feature_Exit:1004"), 1);
  // Comparing the whole list checks the value 5 and also that the exit posts exactly one
  // checkpoint.
  EXPECT_EQ(checkpoints.Points(), std::vector<int32_t>{5});
  EXPECT_FALSE(controller->SetGUIDelegate(&late));
  EXPECT_EQ(controller->GetGUIDelegate(), &delegate);
}

// An exit reported on a thread that is not the controller's: the feature is kept
// until the controller goes.
TEST_F(ControllerTest, AnExitFromAForeignThreadKeepsTheFeatureUntilTheControllerGoes) {
  auto controller = std::make_unique<TestController>();
  TestFeature* feature = NewFeature("Feature_Foreign", 55);
  ASSERT_TRUE(controller->Init(&init_thread_, feature, 1, &player_board_, false));
  StatusListener listener(controller.get());
  ASSERT_TRUE(controller->Start());

  // Called straight from the test thread, so the controller's handler runs inside this call. That
  // is why the 1007 status can be counted at once, without waiting.
  feature->EmitState(kQVFeatureState_Exit);
  EXPECT_EQ(listener.log.Count("1007"), 1);
  EXPECT_EQ(controller->GetFeature(), nullptr);
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject("Feature_Foreign"), nullptr);
  // Letting go and deleting are separate: the controller no longer reports or publishes the
  // feature, but the object must stay alive because its exit came from a thread that is not the
  // controller's.
  EXPECT_TRUE(TestFeature::IsAlive(feature));

  // The destructor still has to delete a feature that was set aside, although GetFeature already
  // answers null.
  controller.reset();
  EXPECT_FALSE(TestFeature::IsAlive(feature));
}

TEST_F(ControllerTest, StopEndsTheControllerThroughTheFeaturesExit) {
  auto controller = std::make_unique<TestController>();
  TestFeature* feature = NewFeature("Feature_Stop", 56);
  ASSERT_TRUE(controller->Init(&init_thread_, feature, 1, &player_board_, false));
  StatusListener listener(controller.get());
  ASSERT_TRUE(controller->Start());
  // Stop does not finish the work before it returns. It makes the feature exit on the controller's
  // thread, and that exit leads to the 1007 status, so the test waits for both the status and the
  // delete.
  controller->Stop();
  ASSERT_TRUE(listener.log.WaitFor("1007"));
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  // The feature's exit must not set off a second stop of the controller.
  EXPECT_EQ(controller->calls().Count("StopOnThread"), 1);
}

// A controller with nothing of its own: it serves on the thread given to Init.
class BareController : public QVPlaybackController {
 public:
  void OnMessage(talk_base::Message*) override {}
  bool Start() override { return StartFeature(); }
  void Stop() override {}
  bool SetupFeature(QVPlayerFeature*) override { return true; }
  QVStreamHub* SetStreamHub(QVStreamHub* outer) override { return outer; }
  QVStreamHub* GetInnerStreamHub() override { return nullptr; }
  QVStreamHub* GetOuterStreamHub() override { return nullptr; }
  bool Command(const std::string&, Map&, QVCommandHandler*) override { return false; }
};

// A delegate set once the controller's end was told would never hear it: refused,
// while taking the delegate away still works.
class EndingController : public BareController {
 public:
  // Makes the base class's step for announcing the end callable from a test, without a feature or
  // a running thread.
  QVPBCGUIDelegate* TellEnd() { return TakeDelegateForEnd(); }
};

TEST_F(ControllerTest, ADelegateSetAfterTheEndWasToldIsRefused) {
  TestGUIDelegate first(true);
  TestGUIDelegate late(true);
  EndingController controller;
  EXPECT_TRUE(controller.SetGUIDelegate(&first));
  // Taking the delegate for the end returns it but does not clear it: GetGUIDelegate still gives
  // the first one below, while a new one is turned away.
  EXPECT_EQ(controller.TellEnd(), &first);
  EXPECT_FALSE(controller.SetGUIDelegate(&late));
  EXPECT_EQ(controller.GetGUIDelegate(), &first);
  // Null must be accepted even after the end, so that the owner of a delegate can detach it before
  // destroying it.
  EXPECT_TRUE(controller.SetGUIDelegate(nullptr));
  EXPECT_EQ(controller.GetGUIDelegate(), nullptr);
}

// The controller's thread is this test's OS thread (wrapped), so the exit counts
// as reported on the controller's own thread and the delete waits in its queue.
class WrappedThreadTest : public ControllerTest {
 protected:
  // Remembers the thread that was current before the test wraps its own, so the destructor can put
  // it back for the tests that follow.
  WrappedThreadTest() : previous_(talk_base::ThreadManager::CurrentThread()) {}
  ~WrappedThreadTest() override {
    // Unwrap first and restore second. In the other order, unwrapping would act after the previous
    // thread had been made current again.
    thread_.UnwrapCurrent();
    talk_base::ThreadManager::SetCurrent(previous_);
  }
  talk_base::Thread* previous_;
  talk_base::Thread thread_;
};

TEST_F(WrappedThreadTest, TheDeferredDeleteRunsWhenTheThreadGetsToIt) {
  // Has to come before the exit is emitted: the controller compares the running thread with the
  // one from Init to decide whether it may queue the delete.
  ASSERT_TRUE(thread_.WrapCurrent());
  BareController controller;
  TestFeature* feature = NewFeature("Feature_Wrapped", 57);
  ASSERT_TRUE(controller.Init(&thread_, feature, 1, &player_board_, false));
  ASSERT_TRUE(controller.Start());
  feature->EmitState(kQVFeatureState_Exit);
  // The handler has run inside EmitState, but the delete is just a message in the queue, so the
  // feature is detached and still alive.
  EXPECT_TRUE(TestFeature::IsAlive(feature));
  EXPECT_EQ(controller.GetFeature(), nullptr);
  // A wait of 0 handles what is already queued and returns, which is enough to run the pending
  // delete.
  thread_.ProcessMessages(0);
  EXPECT_FALSE(TestFeature::IsAlive(feature));
}

TEST_F(WrappedThreadTest, AControllerDeletedBeforeItsThreadGetsThereDeletesTheFeatureOnce) {
  ASSERT_TRUE(thread_.WrapCurrent());
  auto controller = std::make_unique<BareController>();
  TestFeature* feature = NewFeature("Feature_Pending", 58);
  ASSERT_TRUE(controller->Init(&thread_, feature, 1, &player_board_, false));
  ASSERT_TRUE(controller->Start());
  feature->EmitState(kQVFeatureState_Exit);
  // Exactly one message waits: the delete that the exit has queued.
  EXPECT_EQ(thread_.size(), 1u);
  // The destructor deletes the feature itself and must also remove the queued message. If the
  // message stayed, handling it later would touch a controller and a feature that are gone.
  controller.reset();
  EXPECT_FALSE(TestFeature::IsAlive(feature));
  EXPECT_EQ(thread_.size(), 0u) << "the pending delete went with the controller";
  // Runs the queue once more, so a delete left behind would act here instead of going unnoticed.
  thread_.ProcessMessages(0);
}

// ---- Base answers ----

TEST_F(ControllerTest, BaseAnswersOfTheOptionalSlots) {
  TestController controller;
  QVPlaybackController& base = controller;
  Map args;
  // Starts as a known non-null address, so the check after GetServiceProvider shows that a refused
  // lookup leaves the output alone.
  void* out = &args;
  QVObj value;
  // The qualified name bypasses virtual dispatch, so these calls reach the base class's answers
  // even if TestController overrides the slot.
  EXPECT_FALSE(base.QVPlaybackController::SetServiceProvider(kPlayerService_DataService, nullptr));
  EXPECT_FALSE(base.QVPlaybackController::GetServiceProvider(kPlayerService_DataService, &out));
  EXPECT_EQ(out, &args);
  EXPECT_FALSE(base.QVPlaybackController::IssueCommand2Peer("X", args, nullptr, 0));
  EXPECT_EQ(base.QVPlaybackController::IssueJob2Peer("X", args, nullptr), nullptr);
  EXPECT_FALSE(base.QVPlaybackController::GetProperty("X", value));
  EXPECT_TRUE(base.SetGUIDelegate(nullptr));
}

// ---- Argument readers ----

using ArgReader = QVPlaybackController;

TEST(ControllerArgsTest, ReadersCheckPresenceAndKindInsteadOfThrowing) {
  int dummy = 0;
  Map args;
  args["Int"] = QVObj(int32_t{-3});
  args["Double"] = QVObj(7.9);
  args["Bool"] = QVObj(true);
  args["Text"] = QVObj("hello");
  args["Pointer"] = QVObj(static_cast<void*>(&dummy));
  args["Nil"] = QVObj();
  Map nested;
  args["Map"] = QVObj(nested);

  int32_t i = 42;
  uint32_t u = 42;
  bool b = false;
  std::string s = "keep";
  EXPECT_TRUE(ArgReader::GetInt32Arg(args, "Int", &i));
  EXPECT_EQ(i, -3);
  // Numbers convert between kinds: 7.9 is cut to 7, not rounded to 8. Likewise true reads as 1 and
  // the non-zero -3 reads as true.
  EXPECT_TRUE(ArgReader::GetInt32Arg(args, "Double", &i));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(ArgReader::GetUInt32Arg(args, "Bool", &u));
  EXPECT_EQ(u, 1u);
  EXPECT_TRUE(ArgReader::GetBoolArg(args, "Int", &b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(ArgReader::GetStringArg(args, "Text", &s));
  EXPECT_EQ(s, "hello");

  // Puts known values back so that the checks after the loops can show that a failed read does not
  // write its output.
  i = 42;
  s = "keep";
  // Text is not parsed as a number, and an empty value or a missing name is a plain false, not an
  // exception and not a 0.
  for (const char* name : {"Missing", "Text", "Pointer", "Nil", "Map"}) {
    EXPECT_FALSE(ArgReader::GetInt32Arg(args, name, &i)) << name;
    EXPECT_FALSE(ArgReader::GetUInt32Arg(args, name, &u)) << name;
    EXPECT_FALSE(ArgReader::GetBoolArg(args, name, &b)) << name;
  }
  // The string reader is stricter than the numeric ones: it takes text alone, so an integer or a
  // bool is refused rather than turned into text.
  for (const char* name : {"Missing", "Int", "Bool", "Pointer", "Nil", "Map"}) {
    EXPECT_FALSE(ArgReader::GetStringArg(args, name, &s)) << name;
  }
  EXPECT_EQ(i, 42);
  EXPECT_EQ(s, "keep");
  // Nothing was inserted by the lookups.
  EXPECT_EQ(args.count("Missing"), 0u);
}

// ---- Factories ----

TEST(ControllerFactoryTest, OnlyControllerNamesMakeControllers) {
  ScopedTestConfigs configs;
  EXPECT_TRUE(QVPlaybackControllerFactory::IsControllerName(kTestControllerName));
  EXPECT_FALSE(QVPlaybackControllerFactory::IsControllerName(kNotAControllerName));
  EXPECT_FALSE(QVPlaybackControllerFactory::IsControllerName("QV_Feature_Desktop"));
  EXPECT_EQ(QVPlaybackControllerFactory::CreateController(kNotAControllerName), nullptr);
  EXPECT_EQ(QVPlaybackControllerFactory::CreateController("QV_Feature_Desktop"), nullptr);
  // A name that no controller belongs to gives null, so callers have to check the result before
  // using it.
  EXPECT_EQ(QVPlaybackControllerFactory::CreateController("PBC_Nobody"), nullptr);

  // The caller owns what the factory returns, hence the smart pointer.
  std::unique_ptr<QVPlaybackController> controller(
      QVPlaybackControllerFactory::CreateController(kTestControllerName));
  ASSERT_NE(controller, nullptr);
  // The factory returns a base pointer. Comparing it with the last TestController made shows that
  // the name led to that class and to this very object.
  EXPECT_EQ(TestController::Last(), controller.get());
}

}  // namespace
}  // namespace qvtest
