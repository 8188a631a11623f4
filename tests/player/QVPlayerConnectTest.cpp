// Connecting to a receiver end to end: the player's broker logs in over a real
// socket to a host-side broker whose checks answer from a script, the fake domain
// opens real channels, and the test plays the receiver on their far ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/ThreadManager.h"
#include "base/XmlElement.h"
#include "core/FacilityRegistry.h"
#include "domain/ChannelType.h"
#include "domain/QVStreamHub.h"
#include "support/player/PlayerTestDoubles.h"
#include "player/QVPlayer.h"
#include "support/player/QVPlayerTestSupport.h"
#include "services/CommandServiceImp.h"
#include "services/QVBroker.h"
#include "services/QVCommandHandler.h"
#include "services/QVCommandManager.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"

namespace {

using qvtest::FakeDomain;
using qvtest::kLongWaitMs;
using qvtest::TestController;
using qvtest::TestFeature;
using AuthRequestType = QVBroker::AuthRequestType;
using AuthResponseType = QVBroker::AuthResponseType;

// Both values reach the client only through the receiver's answer: the token in the response, the
// port as an attribute of the channel info. The record itself holds port 6618, so a client that
// set up its channels towards the record's port instead of the answered one would be caught by the
// first test.
constexpr uint32_t kToken = 77;
constexpr uint32_t kVideoPort = 6619;

// The receiver's own domain: its authentication answers carry its channel port.
class HostDomain : public FakeDomain {
 public:
  using FakeDomain::FakeDomain;
  // Builds a new element for each call and keeps no pointer to it, so the caller has to free it.
  buzz::XmlElement* GetChannelInfo() override {
    auto* info = new buzz::XmlElement(buzz::QName("ChannelInfo"));
    info->SetAttr(buzz::QName("VideoPort"), std::to_string(kVideoPort));
    info->SetAttr(buzz::QName("AudioPort"), "6620");
    return info;
  }
};

// The receiver's side of the handshake: a host-side broker whose credential and
// request checks answer from a script. It serves the authentication channel that
// the client's domain opened (its far end) on a thread of its own.
class ScriptedReceiver : public sigslot::has_slots<> {
 public:
  // The three slots are connected before Serve can start the thread, so a handshake never meets a
  // broker with only part of its script.
  ScriptedReceiver() {
    broker_.SignalCheckAuthRequest.connect(sigc::mem_fun(*this, &ScriptedReceiver::OnCheck));
    broker_.SignalAuthRequest.connect(sigc::mem_fun(*this, &ScriptedReceiver::OnRequest));
    broker_.SignalDomainAuthRequest.connect(
        sigc::mem_fun(*this, &ScriptedReceiver::OnDomainRequest));
  }
  // A std::thread that is still joinable when destroyed ends the process. The thread also uses the
  // broker, the host domain and the mutex, so it has to finish before any member goes.
  ~ScriptedReceiver() { Join(); }

  // Starts one handshake and returns at once. Join has to run before the next Serve, because
  // assigning to a thread that is still joinable ends the process.
  void Serve(FakeDomain* client_domain) {
    thread_ = std::thread([this, client_domain] {
      // The lambda owns the stream for the length of the handshake and the broker gets a raw
      // pointer to it. When no channel appears in time the thread ends quietly, and the failure
      // shows in the result of the player's Connect.
      std::unique_ptr<qvtest::SocketStream> stream = client_domain->TakeAuthPeer(kLongWaitMs);
      if (stream) broker_.OnReceipt(&host_domain_, stream.get());
    });
  }
  // May be called repeatedly or without a Serve before it, as the helper, TearDown and the
  // destructor all do.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // This and the next field are read on the serving thread without a lock of their own for the
  // test's writes, so a test sets them before it calls Connect. Starting the thread then makes the
  // values visible to it.
  bool accept = true;  // the credential check's verdict
  int result = 0;      // the request check's result

  AuthRequestType LastRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_request_;
  }

 private:
  // Copies the request, because the test looks at it after the handshake is over. With accept set
  // to false, the player's Connect is expected to answer 4.
  void OnCheck(AuthRequestType* request, bool* accepted) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_request_ = *request;
    *accepted = accept;
  }
  // The result given here is not what Connect returns: the failure table expects 2 to become 3, 5
  // to become 8 and 4 to become 9.
  void OnRequest(AuthRequestType*, AuthResponseType* response, int* out) {
    response->DeviceID = 5;
    *out = result;
  }
  void OnDomainRequest(QVLiveDomain*, AuthRequestType*, AuthResponseType* response, int*) {
    response->Token = kToken;
  }

  QVBroker broker_;
  HostDomain host_domain_{"LiveDomain_Host"};
  std::thread thread_;
  std::mutex mutex_;
  AuthRequestType last_request_{};
};

// A domain whose channel set-up gives no hub and reports no error.
class NoHubDomain : public FakeDomain {
 public:
  using FakeDomain::FakeDomain;
  // Both out values say that nothing went wrong, so the null hub is the one sign of failure.
  // Connect has to notice it and answer 2.
  QVStreamHub* SetupChannels(int, unsigned, unsigned* openedMask, unsigned, int* error) override {
    if (openedMask) *openedMask = 0;
    if (error) *error = 0;
    return nullptr;
  }
};

// Records commands (or returns) and answers with |answer| when one is wanted.
class Handler : public QVCommandHandler {
 public:
  explicit Handler(int32_t answer = 0) : answer_(answer) {}
  // Serves at either end of a command. On the executing side it fills in the returns; on the
  // issuing side the answer comes back as the arguments, which is why the test reads "Answer"
  // through Last. The arguments are copied, and a call without them leaves the previous copy in
  // place.
  void OnCommand(const std::string& name, Map* arguments, Map* returns) override {
    if (returns != nullptr) (*returns)["Answer"] = QVObj(answer_);
    std::lock_guard<std::mutex> lock(mutex_);
    names_.push_back(name);
    if (arguments != nullptr) last_ = *arguments;
    changed_.notify_all();
  }
  // Counts every command since the handler was made, so one that arrived before the wait still
  // satisfies it. A second wait on the same handler needs a higher count. Gives false when the
  // time runs out.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWaitMs),
                             [&] { return names_.size() >= count; });
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  // Returns a copy taken under the lock, so the caller can index it freely while further commands
  // arrive.
  Map Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  const int32_t answer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  Map last_;
};

// The controller configuration holds a pointer to this object, so it lives at file scope and
// outlasts each test.
qvtest::TestGUIDelegate g_VetoingDelegate(false);

// Joins the two ends: the record leads the player to the fake domain, the scripted receiver
// answers the handshake on the far end of that domain's authentication channel, and the peer hub
// later carries commands over the far ends of its command channels.
class PlayerConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_manager_.Init();
    ASSERT_TRUE(harness_.Start());
    record_.m_Name = "Receiver";
    record_.m_Address = "127.0.0.1";
    record_.m_Port = 6618;
    record_.m_UserName = "admin";
    record_.m_Password = "1234";
    record_.m_WantedFeature = kQVFeature_Desktop;
    // State 1 takes the road through the handshake with the receiver. The controller-only test
    // changes it to 2 before connecting.
    record_.m_DiscoveringState = 1;
    record_.DomainHandle = &domain_;
  }
  // Ends the serving thread first, then takes the peer's service out while its hub still exists,
  // and destroys the player last. The service is still set here when a test stopped before
  // removing it.
  void TearDown() override {
    receiver_.Join();
    if (peer_service_ != nullptr) peer_manager_.RemoveCommandService(&peer_hub_);
    harness_.Destroy();
  }

  QVPlayer* player() { return harness_.player(); }

  // Connect with the receiver serving the handshake when |contacts_peer|.
  int Connect(QVPlaybackController** out, bool contacts_peer = true,
              const std::string& pbc = qvtest::kTestControllerName) {
    // Taken from the record and not from domain_, since a failure case may have pointed the record
    // at the domain without a hub.
    auto* domain = static_cast<FakeDomain*>(record_.DomainHandle);
    // Has to start before Connect, which returns only when the attempt is over and needs an answer
    // meanwhile. For attempts that open no authentication channel it is left out, or the Join
    // below would sit through the whole long wait.
    if (contacts_peer) receiver_.Serve(domain);
    const int result = player()->Connect(record_, pbc, out);
    receiver_.Join();
    return result;
  }

  // The receiver's command service on the far ends of the client's channels.
  void BindPeerCommandService() {
    // The directions cross: what the client sends is what the receiver reads. The far end of the
    // client's send channel is therefore filed as the peer hub's receive stream, and the other way
    // round.
    qvtest::SocketStream* peer_receive = domain_.PeerEnd(CT_COMMAND_SEND);
    qvtest::SocketStream* peer_send = domain_.PeerEnd(CT_COMMAND_RECEIVE);
    // A failed ASSERT leaves just this helper, so the caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NE(peer_receive, nullptr);
    ASSERT_NE(peer_send, nullptr);
    peer_hub_.AddStream(CT_COMMAND_RECEIVE, peer_receive);
    peer_hub_.AddStream(CT_COMMAND_SEND, peer_send);
    ASSERT_TRUE(peer_manager_.AddCommandService(&peer_hub_, &peer_service_));
    // Reading starts after the service is bound, so a command that comes in finds its service in
    // place.
    peer_receive->StartReadEvents();
    // The client's own receive stream has to be started too, or commands from the receiver would
    // not be read on the player's side.
    auto* near_receive =
        static_cast<qvtest::SocketStream*>(domain_.LastHub()->GetStream(CT_COMMAND_RECEIVE));
    ASSERT_NE(near_receive, nullptr);
    near_receive->StartReadEvents();
  }

  // Every trace of a failed or finished connection is gone.
  void ExpectNothingLeft(FakeDomain* domain) {
    EXPECT_TRUE(player()->GetPlaybackControllers().empty());
    // Controllers and features end on other threads, so their counts are polled. The checks below
    // are made once and rely on this wait having come first.
    EXPECT_TRUE(qvtest::WaitUntil(
        [] { return TestController::LiveCount() == 0 && TestFeature::LiveCount() == 0; }));
    EXPECT_EQ(domain->LastHub(), nullptr);  // none made, or given back
    // This asks the player's manager, so a service still held by peer_manager_ does not count
    // here.
    EXPECT_EQ(player()->GetCommandManager()->GetCommandServiceCount(), 0);
    EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);
  }

  // Declared first and so destroyed last, after the player and its controllers are gone.
  qvtest::ScopedTestConfigs configs_;
  // Made before the player's, so that the player's manager is the process-wide one.
  QVCommandManager peer_manager_;
  FakeDomain domain_{"LiveDomain_Fake"};
  NoHubDomain no_hub_domain_{"LiveDomain_NoHub"};
  qvtest::MapStreamHub peer_hub_;
  // Not null while the peer's service is registered; TearDown takes it as the sign that removal is
  // still due.
  CommandServiceImp* peer_service_ = nullptr;
  ScriptedReceiver receiver_;
  BelongingsRecord record_;
  // Declared last and so destroyed first, while the domains and the record that the player worked
  // with still exist.
  playertest::PlayerHarness harness_;
};

TEST_F(PlayerConnectTest, ConnectsExchangesCommandsBothWaysAndDisconnects) {
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(Connect(&controller), 0);
  TestController* test_controller = TestController::Last();
  ASSERT_NE(controller, nullptr);
  // The controller handed out must be the very object the test double recorded, since the checks
  // below go through the double's own type.
  ASSERT_EQ(controller, test_controller);
  EXPECT_EQ(player()->GetPlaybackControllers(), std::list<QVPlaybackController*>{controller});
  EXPECT_EQ(test_controller->GetName(), qvtest::kTestControllerName);
  EXPECT_EQ(test_controller->init_thread(), harness_.exec());
  EXPECT_EQ(talk_base::ThreadManager::CurrentThread(), harness_.exec());

  // The request named the controller and the feature; the channels were set up
  // towards the port and under the token of the answer.
  const AuthRequestType request = receiver_.LastRequest();
  EXPECT_STREQ(request.PBCName, qvtest::kTestControllerName);
  EXPECT_EQ(request.RequestFeature, kQVFeature_Desktop);
  EXPECT_EQ(domain_.LastChannelPort(), static_cast<int>(kVideoPort));
  EXPECT_EQ(domain_.LastChannelId(), kToken);

  // Both services bound to the feature and the controller; the feature runs on the
  // controller's thread.
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(feature->owner(), test_controller->own_thread());
  ASSERT_NE(feature->command_service(), nullptr);
  EXPECT_EQ(feature->command_service(), test_controller->command_service());
  ASSERT_NE(feature->data_service(), nullptr);
  EXPECT_EQ(feature->data_service(), test_controller->data_service());
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), feature);

  // Receiver -> player, with a return.
  ASSERT_NO_FATAL_FAILURE(BindPeerCommandService());
  // The value 42 makes the round trip: this handler puts it into the returns, the player's service
  // sends it back, and peer_returns finds it under "Answer".
  Handler player_side(42);
  feature->command_service()->AddCommandHandler("Hello", &player_side, true);
  Handler peer_returns;
  Map hello;
  hello["From"] = QVObj("receiver");
  ASSERT_TRUE(peer_service_->IssueCommand("Hello", &hello, &peer_returns, 0, nullptr));
  ASSERT_TRUE(player_side.WaitFor(1));
  EXPECT_EQ(player_side.Last()["From"], QVObj("receiver"));
  ASSERT_TRUE(peer_returns.WaitFor(1));
  EXPECT_EQ(peer_returns.Last()["Answer"], QVObj(static_cast<int32_t>(42)));

  // Player -> receiver.
  Handler peer_side;
  peer_service_->AddCommandHandler("Ping", &peer_side, true);
  Map ping;
  ping["Seq"] = QVObj(static_cast<int32_t>(7));
  ASSERT_TRUE(test_controller->IssueCommand2Peer("Ping", ping, nullptr, 0));
  ASSERT_TRUE(peer_side.WaitFor(1));
  EXPECT_EQ(peer_side.Last()["Seq"], QVObj(static_cast<int32_t>(7)));
  // The handler is a local registered by its address, so it is taken out before it goes out of
  // scope.
  feature->command_service()->RemoveCommandHandler("Hello", &player_side, true);
  // The peer's service goes before the disconnect, because its streams are the far ends of
  // channels that are about to close. Clearing the pointer keeps TearDown from removing the
  // service a second time.
  peer_manager_.RemoveCommandService(&peer_hub_);
  peer_service_ = nullptr;

  // Disconnect: the controller ends (1007) and is dropped with its hub and services.
  player()->Disconnect(controller);
  ASSERT_TRUE(TestController::WaitForDestroyed(controller));
  EXPECT_TRUE(qvtest::WaitUntil([&] { return domain_.ReleasedHubCount() == 1; }));
  ExpectNothingLeft(&domain_);

  // A disconnect of the finished controller is ignored.
  player()->Disconnect(controller);
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(domain_.ReleasedHubCount(), 1);
}

// Declared ahead because FailureCase names it in a function type, while the class itself needs the
// complete FailureCase as its parameter.
class PlayerConnectFailureTest;

struct FailureCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores.
  const char* label;
  // Runs in the test body, after SetUp and before Connect, so it can change the script, the record
  // or the configurations of the doubles.
  std::function<void(PlayerConnectFailureTest*)> arrange;
  bool contacts_peer;
  int expected;
};

class PlayerConnectFailureTest : public PlayerConnectTest,
                                 public ::testing::WithParamInterface<FailureCase> {
 public:
  // The table's lambdas are not members of the fixture, so they reach its protected state through
  // these public accessors.
  ScriptedReceiver& receiver() { return receiver_; }
  FakeDomain& domain() { return domain_; }
  BelongingsRecord& record() { return record_; }
  NoHubDomain& no_hub_domain() { return no_hub_domain_; }
  std::string pbc = qvtest::kTestControllerName;
};

TEST_P(PlayerConnectFailureTest, AnswersTheCauseAndLeavesNothing) {
  const FailureCase& c = GetParam();
  c.arrange(this);
  // A marker address that is compared but never dereferenced. Starting from null would not show
  // whether a failing Connect had written null.
  QVPlaybackController* controller = reinterpret_cast<QVPlaybackController*>(0x1);
  EXPECT_EQ(Connect(&controller, c.contacts_peer, pbc), c.expected);
  EXPECT_EQ(controller, reinterpret_cast<QVPlaybackController*>(0x1));  // untouched
  ExpectNothingLeft(static_cast<FakeDomain*>(record_.DomainHandle));
}

// The expected codes group by cause: 3, 4, 8 and 9 for the receiver's refusals, 2 for a channel or
// connection failure, 7 when the controller or feature does not start, 1 for a wrong name or
// feature. A domain's own error of 12 passes through unchanged, while -1 becomes 2.
INSTANTIATE_TEST_SUITE_P(
    Matrix, PlayerConnectFailureTest,
    ::testing::Values(
        FailureCase{"Refused", [](PlayerConnectFailureTest* t) { t->receiver().accept = false; },
                    true, 4},
        FailureCase{"NotAccepted", [](PlayerConnectFailureTest* t) { t->receiver().result = 2; },
                    true, 3},
        FailureCase{"OverTheMaximum",
                    [](PlayerConnectFailureTest* t) { t->receiver().result = 5; }, true, 8},
        FailureCase{"FeatureAlreadyRunning",
                    [](PlayerConnectFailureTest* t) { t->receiver().result = 4; }, true, 9},
        FailureCase{"ChannelSetUpFailure",
                    [](PlayerConnectFailureTest* t) { t->domain().SetChannelFailure(-1); }, true,
                    2},
        FailureCase{"DomainOwnChannelError",
                    [](PlayerConnectFailureTest* t) { t->domain().SetChannelFailure(12); }, true,
                    12},
        FailureCase{"NoStreamHub",
                    [](PlayerConnectFailureTest* t) {
                      t->record().DomainHandle = &t->no_hub_domain();
                    },
                    true, 2},
        FailureCase{"Unreachable",
                    [](PlayerConnectFailureTest* t) {
                      t->domain().SetAuthMode(FakeDomain::AuthMode::kUnreachable);
                    },
                    false, 2},
        FailureCase{"GuiDelegateVeto",
                    [](PlayerConnectFailureTest*) {
                      // The veto comes before the receiver is contacted, so no handshake is
                      // served, although the code is the same 7 as in the two cases after it.
                      TestController::Config config;
                      config.delegate = &g_VetoingDelegate;
                      TestController::SetConfig(config);
                    },
                    false, 7},
        FailureCase{"FeatureInitFails",
                    [](PlayerConnectFailureTest*) {
                      // Here the handshake does take place, so Connect has to undo a session that
                      // the receiver had already accepted.
                      TestFeature::Config config;
                      config.init_result = false;
                      TestFeature::SetConfig(kQVFeatureName_Desktop, config);
                    },
                    true, 7},
        FailureCase{"ControllerStartFails",
                    [](PlayerConnectFailureTest*) {
                      TestController::Config config;
                      config.start_result = false;
                      TestController::SetConfig(config);
                    },
                    true, 7},
        FailureCase{"NotAController",
                    [](PlayerConnectFailureTest* t) { t->pbc = qvtest::kNotAControllerName; },
                    false, 1},
        FailureCase{"UnknownController",
                    [](PlayerConnectFailureTest* t) { t->pbc = "PBC_NoSuchController"; }, false,
                    1},
        FailureCase{"FeatureOutsideTheTable",
                    [](PlayerConnectFailureTest* t) { t->record().m_WantedFeature = 3; }, false,
                    1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST_F(PlayerConnectTest, FeatureWithoutServiceFlagsGetsAHubButNoBoundServices) {
  TestFeature::Config config;
  config.service_channel_flags = 0;
  config.channel_types = CT_VIDEO;
  TestFeature::SetConfig(kQVFeatureName_Desktop, config);
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(Connect(&controller), 0);
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  // The hub is handed over whatever the service flags say; the flags decide just the binding of
  // the two services.
  EXPECT_NE(feature->hub_given(), nullptr);
  EXPECT_EQ(feature->command_service(), nullptr);
  EXPECT_EQ(feature->data_service(), nullptr);
  EXPECT_EQ(feature->GetPeerChannelFlags(), static_cast<uint32_t>(CT_VIDEO));
}

TEST_F(PlayerConnectTest, ControllerOnlyRoadSkipsThePeerAndLetsTheControllerAskForChannels) {
  record_.m_DiscoveringState = 2;
  TestFeature::Config config;
  config.channel_types = CT_AUDIO;
  TestFeature::SetConfig(kQVFeatureName_Desktop, config);
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(Connect(&controller, false), 0);
  TestController* test_controller = TestController::Last();
  EXPECT_EQ(test_controller->calls().Count("SetupFeature"), 1);
  EXPECT_EQ(domain_.AuthChannelCalls(), 0);
  // Starts at zero, so the audio flag can only have come from the slots that answer the signal.
  uint32_t mask = 0;
  test_controller->SignalCollectChannelFlags.emit(&mask);
  EXPECT_EQ(mask, static_cast<uint32_t>(CT_AUDIO));
  EXPECT_EQ(TestFeature::Last()->command_service(), nullptr);
}

// Holds the exec thread inside one message until released (bounded).
class ConnectTestExecHold : public talk_base::MessageHandler {
 public:
  void OnMessage(talk_base::Message*) override {
    entered.Set();
    release.Wait(qvtest::kLongWaitMs);
  }
  // Both events reset themselves after a wait and start unset. A Set made before the other side
  // waits is kept, so it does not matter which thread arrives first.
  talk_base::Event entered{false, false};
  talk_base::Event release{false, false};
};

TEST_F(PlayerConnectTest, ALiveEntryHoldsTheControllersEndUntilItIsReleased) {
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(Connect(&controller), 0);
  const uint64_t generation = player()->GetLiveGeneration(controller);
  ASSERT_NE(generation, 0u);
  // The address is right but the generation is not, and the entry is refused: a pointer alone does
  // not prove that it is still the same session.
  EXPECT_FALSE(QVPlayer::LiveEntry(player(), controller, generation + 1));
  {
    QVPlayer::LiveEntry entry(player(), controller, generation);
    ASSERT_TRUE(entry);
    controller->SignalStatus.emit(controller, kQVFeatureState_Exit);
    // The end reached the exec thread and waits for the entry.
    ASSERT_TRUE(harness_.Flush());
    EXPECT_TRUE(TestController::IsAlive(controller));
  }
  // Leaving the block released the entry, which lets the pending end go on and destroy the
  // controller.
  ASSERT_TRUE(TestController::WaitForDestroyed(controller));
  EXPECT_EQ(player()->GetLiveGeneration(controller), 0u);
  EXPECT_FALSE(QVPlayer::LiveEntry(player(), controller, generation));
  EXPECT_FALSE(QVPlayer::LiveEntry(player(), controller));
}

TEST_F(PlayerConnectTest, RepeatedEndReportsReachOnlyTheLiveController) {
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(Connect(&controller), 0);
  // Two end reports queued at once: the second must find the controller gone. The
  // exec thread is held meanwhile, so the first cannot delete the controller (and
  // its signal) before the second is emitted.
  ConnectTestExecHold hold;
  harness_.exec()->Post(&hold, 0);
  // Once this returns, the exec thread is known to be inside the hold, so both reports below are
  // queued behind it.
  ASSERT_TRUE(hold.entered.Wait(qvtest::kLongWaitMs));
  controller->SignalStatus.emit(controller, kQVFeatureState_Exit);
  controller->SignalStatus.emit(controller, kQVFeatureState_Exit);
  hold.release.Set();
  ASSERT_TRUE(TestController::WaitForDestroyed(controller));
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(domain_.ReleasedHubCount(), 1);
  ExpectNothingLeft(&domain_);
}

TEST_F(PlayerConnectTest, SessionsThatEndAsTheyStartLeaveNothingBehind) {
  // The controller's thread retires and deletes the feature while Connect is still
  // finishing on the caller's thread.
  qvtest::ConfigureSessionsThatEndAsTheyStart(kQVFeatureName_Desktop);
  constexpr int kSessions = 20;
  for (int i = 0; i < kSessions; ++i) {
    QVPlaybackController* controller = nullptr;
    ASSERT_EQ(Connect(&controller), 0) << i;
    // Waits for each session to end before the next begins, so that sessions do not overlap and
    // the hub count can come out at exactly 20.
    ASSERT_TRUE(TestController::WaitForDestroyed(controller)) << i;
  }
  EXPECT_TRUE(qvtest::WaitUntil([&] { return domain_.ReleasedHubCount() == kSessions; }));
  ExpectNothingLeft(&domain_);
}

TEST_F(PlayerConnectTest, DestroyingThePlayerStopsAndDropsRunningControllers) {
  QVPlaybackController* controller = nullptr;
  ASSERT_EQ(Connect(&controller), 0);
  harness_.Destroy();
  // Checked without polling: Destroy has to finish the whole clean-up before it returns. TearDown
  // calls it once more, so a repeated call must do no harm.
  EXPECT_EQ(TestController::LiveCount(), 0);
  EXPECT_EQ(TestFeature::LiveCount(), 0);
  EXPECT_EQ(domain_.ReleasedHubCount(), 1);
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);
}

}  // namespace
