// Hosting peers: a client broker of our own authenticates to the player's broker
// through a fake domain's reception (socketpairs), the player checks the request,
// hosts the feature or controller on its exec thread and opens the channels.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Event.h"
#include "base/MessageDigest.h"
#include "base/MessageHandler.h"
#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "domain/ChannelType.h"
#include "support/player/PlayerTestDoubles.h"
#include "player/QVPlayer.h"
#include "player/QVPlayerConfiguration.h"
#include "player/QVPlayerFeature.h"
#include "player/QVPlayerHosting.h"
#include "support/player/HostingStart.h"
#include "support/player/QVPlayerTestSupport.h"
#include "services/CommandServiceImp.h"
#include "services/QVBroker.h"
#include "services/QVCommandManager.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/FakeReception.h"
#include "support/kit/KitTime.h"
#include "support/kit/MapStreamHub.h"
#include "support/kit/SocketStream.h"
#include "wire/CommandMsgTranslator.h"
#include "wire/QVPacketHeader.h"
#include "wire/QVPacketType.h"

// Reaches the player's hosting internals that tests set.
class QVPlayerHostingTestPeer {
 public:
  // Sets how long a reception waits for the exec thread to take up a hosting request before the
  // peer is refused. The timeout test sets 300 so that it can measure the wait against a known
  // bound.
  static void SetHostingWaitMs(QVPlayer* player, int ms) {
    player->m_pHosting->SetHostingWaitMs(ms);
  }
  // The hook runs once the services are bound and before the session is watched. It stays with the
  // player afterwards, so it must not hold references to locals of a test body.
  static void SetBeforeSessionWatch(QVPlayer* player,
                                    std::function<void(QVPlayerFeature*)> hook) {
    player->m_pHosting->SetBeforeSessionWatch(std::move(hook));
  }
};

namespace {

using playertest::NotificationRecorder;
using playertest::PlayerHarness;
using playertest::ScopedConfigValue;
using qvtest::FakeDomain;
using qvtest::kLongWaitMs;
using qvtest::SocketStream;
using qvtest::TestController;
using qvtest::TestFeature;

// The names serve twice: the factory registers under them, and the tests log the player in to
// domains of the same names. A name used in only one of the two places would yield no domain.
constexpr char kHostDomainName[] = "LiveDomain_HostingTest";
constexpr char kSecondHostDomainName[] = "LiveDomain_HostingTest2";
constexpr char kDomainNotification[] = "HostingTest_DomainStatus";
// This pair is both the account the fixture configures and what a default Client sends, so a
// Client built without arguments passes the credential check.
constexpr char kUser[] = "alice";
constexpr char kCode[] = "1234";

// Makes the host's domains; the test finds them through the player's broker.
class HostDomainFactory : public FacilityFactory {
 public:
  // Runs during static initialisation through the global instance below, so both names are
  // registered before the first test starts a player.
  HostDomainFactory() {
    for (const char* name : {kHostDomainName, kSecondHostDomainName})
      DefaultFacilityRegistry()->RegisterFactory(name, this);
  }
  ~HostDomainFactory() override {
    for (const char* name : {kHostDomainName, kSecondHostDomainName})
      DefaultFacilityRegistry()->UnregisterFactory(name);
  }
  void* Create(const std::string& name) override {
    const bool ours = name == kHostDomainName || name == kSecondHostDomainName;
    // The registry hands objects out as void pointers, which can only be cast back to the type
    // they came from. The cast to QVLiveDomain comes first so that the pointer is right even if
    // that base does not sit at the start of FakeDomain.
    return ours ? static_cast<QVLiveDomain*>(new FakeDomain(name)) : nullptr;
  }
};
HostDomainFactory g_host_domain_factory;

// Keeps the exec thread busy until released.
class ExecBlocker : public talk_base::MessageHandler {
 public:
  // Returns only once OnMessage is running on the thread, not merely when the message is queued.
  // Whatever is posted after this call therefore stays waiting until Release.
  void Block(talk_base::Thread* thread) {
    thread->Post(this, 0);
    ASSERT_TRUE(entered_.Wait(kLongWaitMs));
  }
  void Release() { release_.Set(); }
  void OnMessage(talk_base::Message*) override {
    entered_.Set();
    // The wait is bounded, so a test that gives up before Release delays the thread for at most
    // kLongWaitMs instead of hanging it.
    release_.Wait(kLongWaitMs);
  }

 private:
  // Both events reset themselves and start unset: one Block pairs with one Release, and a Release
  // that comes before the wait is still remembered.
  talk_base::Event entered_{false, false};
  talk_base::Event release_{false, false};
};

// What the client asks for.
struct PeerRequest {
  // The defaults describe a peer that gets accepted, so a test changes only the field it is about.
  uint32_t feature = kQVFeature_Desktop;
  uint16_t device_id = 5;
  std::string pbc_name;
  uint32_t requirements = 0;
  uint32_t options = 0x13;
  bool use_default = false;
};

// A client of our own: a broker whose authentication stream is a socketpair; the
// far end is handed to the host's reception on a thread of its own.
class Client {
 public:
  // The record carries the client's credentials and points at the client's own domain, not the
  // host's. The two sides meet only in Authenticate, where the far end of the socketpair is passed
  // across.
  explicit Client(std::string password = kCode) {
    BelongingsRecord record;
    record.m_Name = "host";
    record.m_UserName = kUser;
    record.m_Password = std::move(password);
    // The record keeps a plain pointer to a member. It stays valid for the broker because domain_
    // is declared before broker_ and so is destroyed after it.
    record.DomainHandle = &domain_;
    broker_.SetTarget(record);
    // The handler reads the request when the handshake runs, not when the client is built, so
    // tests can change the request right up to Authenticate. It captures this, which ties the
    // handler to the client's lifetime.
    broker_.SignalPrepareAuthRequest.connect(
        [this](BelongingsRecord*, QVBroker::AuthRequestType* r) {
          r->RequestFeature = request.feature;
          r->DeviceID = request.device_id;
          r->Requirements = request.requirements;
          r->Options = request.options;
          r->Default = request.use_default ? 1 : 0;
          // Copies at most size - 1 characters and leaves the last byte of the field untouched, so
          // a longer name is cut short rather than written past the field.
          std::strncpy(r->PBCName, request.pbc_name.c_str(), sizeof(r->PBCName) - 1);
        });
    // Keeps a copy of the whole answer, so that the token and options can be compared after the
    // handshake is over.
    broker_.SignalAuthResponse.connect(
        [this](BelongingsRecord*, QVBroker::AuthResponseType* r) { response = *r; });
  }

  // The handshake, served by |host|'s reception on a thread of its own.
  int Authenticate(FakeDomain* host) {
    // Both ends of the handshake block on each other, so the host's side needs its own thread; on
    // a single thread Authenticate would wait for an answer nobody could give.
    std::thread reception([this, host] {
      std::unique_ptr<SocketStream> far = domain_.TakeAuthPeer(kLongWaitMs);
      // Set before the stream is checked and before Deliver, so it says only that the request is
      // about to reach the reception. It does not show that the host has begun checking it.
      delivering = true;
      // Deliver gets a borrowed pointer. The stream belongs to this thread and closes when the
      // lambda ends, after Deliver has returned.
      if (far) host->Reception()->Deliver(far.get());
    });
    const int result = broker_.Authenticate();
    // Joined before returning, so no thread still uses the client or the host's reception once the
    // caller has the result.
    reception.join();
    return result;
  }

  PeerRequest request;
  QVBroker::AuthResponseType response{};
  std::atomic<bool> delivering{false};

 private:
  FakeDomain domain_{"LiveDomain_Client"};
  QVBroker broker_;
};

class PlayerHostingTest : public ::testing::Test {
 protected:
  // Each test starts from a player that listens on one domain and has reported exactly its first
  // checkpoints. Both waits are needed because listening begins on other threads.
  void SetUp() override {
    ASSERT_TRUE(harness_.Start());
    // The downcast holds because the factory above makes nothing but FakeDomain objects for this
    // name. The fixture only borrows the pointer and never deletes it.
    domain_ = static_cast<FakeDomain*>(
        playertest::StartHosting(player(), {kHostDomainName, "u", "p", kDomainNotification}));
    ASSERT_NE(domain_, nullptr);
    // Later tests count from here: the failure test waits for 3 checkpoints, meaning these two and
    // one more.
    ASSERT_TRUE(recorder_.WaitFor(kNotificationCheckPoints, 2));  // 0 (Init) and 1
    ASSERT_TRUE(domain_->Reception()->IsListening());
  }

  QVPlayer* player() { return harness_.player(); }
  // Gives the values recorded so far in order of arrival, so back() is the latest report at the
  // time of the call.
  std::vector<int32_t> Checkpoints() {
    return recorder_.Ints(kNotificationCheckPoints, "CHECKPOINT");
  }
  // Stops the service and waits for a stop report newer than the call. With 0 and 1 recorded,
  // before is 2 and the search starts at index 2, so an exit report arriving first is passed over
  // and an older stop report could not satisfy the wait.
  void StopServiceAndWait() {
    const size_t before = Checkpoints().size();
    player()->StopService();
    // Features that stop may report their exit (5) around it.
    ASSERT_TRUE(qvtest::WaitUntil([&] {
      std::vector<int32_t> values = Checkpoints();
      return std::find(values.begin() + static_cast<std::ptrdiff_t>(before), values.end(),
                       kQVCheckPoint_StoppedListening) != values.end();
    }));
  }

  // The order of these members matters: the configuration, account and recorder are built before
  // the harness and destroyed after it, so they are in place for as long as the player lives.
  qvtest::ScopedTestConfigs configs_;
  ScopedConfigValue user_{kQVDesktopUserName, QVObj(kUser)};
  ScopedConfigValue password_{kQVDesktopPassword, QVObj(kCode)};
  NotificationRecorder recorder_{{kNotificationCheckPoints}};
  PlayerHarness harness_;
  FakeDomain* domain_ = nullptr;
};

TEST_F(PlayerHostingTest, AcceptedPeerGetsItsFeatureHostedUntilTheServiceStops) {
  Client client;
  // Bit 4 of the low half lies outside the supported 0x3: 0x0013 & 0x0003 gives 0x0003, and with
  // the high half 0xABCD0000 the answer is 0xABCD0003.
  client.request.options = 0xABCD0013;
  TestFeature::Config config;
  config.supported_options = 0x3;
  // Has to come before Authenticate, because the feature is made while the peer's request is being
  // checked.
  TestFeature::SetConfig(kQVFeatureName_Desktop, config);

  ASSERT_EQ(client.Authenticate(domain_), kQVBroker_Accepted);
  EXPECT_EQ(client.response.DeviceID, player()->GetBulletinBoard()->m_DeviceType & 0xFFFF);
  // High half passed on, low half limited to what the feature supports.
  EXPECT_EQ(client.response.Options, 0xABCD0003u);

  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  // The peer is told yes before the hosting has finished on the exec thread, so the state checks
  // below have to wait for Start first.
  ASSERT_TRUE(feature->calls().WaitFor("Start"));
  // The channels were opened under the token the peer was given.
  EXPECT_EQ(client.response.Token, domain_->LastChannelId());
  EXPECT_EQ(feature->GetName(), kQVFeatureName_Desktop);
  // Without a controller the exec thread itself owns the feature; with one, the owner is the
  // controller's thread, as the controller test shows.
  EXPECT_EQ(feature->owner(), harness_.exec());
  EXPECT_TRUE(feature->owner_side());
  EXPECT_EQ(feature->GetOptions(), 0xABCD0003u);
  EXPECT_EQ(feature->hub_given(), domain_->LastHub());
  EXPECT_NE(feature->command_service(), nullptr);
  EXPECT_NE(feature->data_service(), nullptr);
  EXPECT_NE(domain_->PeerEnd(0x8), nullptr);  // the command channels were opened
  // The registry entry is what makes a second request for the same feature busy.
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), feature);

  // The same feature again is busy while the first runs.
  Client second;
  EXPECT_EQ(second.Authenticate(domain_), kQVBroker_FeatureRunning);

  StopServiceAndWait();
  // Waits for the feature to be gone first, so that the registry and hub checks after it can look
  // just once.
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);
  EXPECT_EQ(domain_->ReleasedHubCount(), 1);
  EXPECT_FALSE(domain_->Reception()->IsListening());
}

TEST_F(PlayerHostingTest, DefaultFlagAnswersTheFeaturesDefaultOptions) {
  Client client;
  client.request.use_default = true;
  // Chosen so that a wrong source of options would show: passing the request on would give 0x1FF,
  // and masking it with 0x202 would give 0x002. Only the feature's own default gives 0x202.
  client.request.options = 0x1FF;
  TestFeature::Config config;
  config.default_options = 0x202;
  TestFeature::SetConfig(kQVFeatureName_Cam, config);
  client.request.feature = kQVFeature_Cam;

  ASSERT_EQ(client.Authenticate(domain_), kQVBroker_Accepted);
  EXPECT_EQ(client.response.Options, 0x202u);
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  ASSERT_TRUE(feature->calls().WaitFor("Start"));
  EXPECT_EQ(feature->GetOptions(), 0x202u);
  StopServiceAndWait();
}

TEST_F(PlayerHostingTest, PeerNamingAControllerIsHostedByIt) {
  Client client;
  // A non-empty name sends the request through a playback controller instead of hosting the
  // feature directly on the exec thread.
  client.request.pbc_name = qvtest::kTestControllerName;
  ASSERT_EQ(client.Authenticate(domain_), kQVBroker_Accepted);

  TestController* controller = TestController::Last();
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(controller->calls().WaitFor("Start"));
  EXPECT_TRUE(controller->IsHostMode());
  // The controller is initialised on the exec thread, but the feature it hosts is owned by the
  // controller's own thread, checked further down.
  EXPECT_EQ(controller->init_thread(), harness_.exec());
  EXPECT_EQ(controller->GetName(), qvtest::kTestControllerName);
  EXPECT_NE(controller->command_service(), nullptr);
  EXPECT_EQ(player()->GetPlaybackControllers().size(), 1u);
  EXPECT_EQ(client.response.Token, domain_->LastChannelId());
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(feature->owner(), controller->own_thread());

  // Stopping the service stops the hosted controller, which then leaves.
  StopServiceAndWait();
  EXPECT_TRUE(TestController::WaitForDestroyed(controller));
  // The stop report does not wait for the controller to leave, so the list of controllers and the
  // released hub are polled rather than read once.
  EXPECT_TRUE(qvtest::WaitUntil([this] { return player()->GetPlaybackControllers().empty(); }));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return domain_->ReleasedHubCount() == 1; }));
}

struct RefusalCase {
  const char* name;
  PeerRequest request;
  std::string password;
  // A bit mask of peer types. 63 has bits 0 to 5 set and 62 clears only bit 0, which is enough to
  // turn device id 4 away while 63 lets the default device 5 through.
  unsigned allowed_peer_types;
  // What the feature is configured to require, compared with the requirements the peer sends. The
  // cases that differ pair 0x4 here with 0x2 in the request.
  uint16_t feature_requirement;
  bool desktop_published;  // something already runs as the desktop (id 0)
  int expected;
};

class PlayerHostingRefusalTest : public PlayerHostingTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PlayerHostingRefusalTest, RefusedPeerLeavesNothingBehind) {
  const RefusalCase& c = GetParam();
  // The limits and the feature's requirement are in place before the client connects, since the
  // host reads them while checking the request.
  ScopedConfigValue allowed(kQVPlayerConfigAllowedPeerType, QVObj(uint32_t{c.allowed_peer_types}));
  TestFeature::Config config;
  config.requirement = c.feature_requirement;
  TestFeature::SetConfig(kQVFeatureName_Desktop, config);
  int busy_marker = 0;
  if (c.desktop_published) {
    // The marker only stands for some published object; its address is never used as a feature. It
    // lives on the stack, so it has to be unregistered before the test returns.
    ASSERT_TRUE(DefaultFacilityRegistry()->RegisterObject(kQVFeatureType_Desktop, "Busy",
                                                          &busy_marker));
  }
  const int controllers_before = TestController::CreatedCount();

  Client client(c.password);
  client.request = c.request;
  EXPECT_EQ(client.Authenticate(domain_), c.expected);

  if (c.desktop_published) {
    // Taken out before the checks below, which expect nothing at all to be published as the
    // desktop.
    DefaultFacilityRegistry()->UnregisterObject(kQVFeatureType_Desktop, "Busy");
  }
  // The checks that follow look once and do not poll, so work still queued by the refused request
  // gets its turn first.
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(TestFeature::LiveCount(), 0);
  EXPECT_EQ(TestController::LiveCount(), 0);
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);
  // No channels were set up, so the refusal came before anything was opened towards the peer.
  EXPECT_EQ(domain_->SetupCount(), 0);
  EXPECT_TRUE(player()->GetPlaybackControllers().empty());
  // A request that names the test controller may need one made in order to ask it, so there only
  // the live count must return to zero. For other names no controller may be made at all.
  if (c.request.pbc_name != qvtest::kTestControllerName) {
    EXPECT_EQ(TestController::CreatedCount(), controllers_before);
  }
}

// Builds a request from the fields the refusal cases vary; the options keep their PeerRequest
// default of 0x13.
PeerRequest Asking(uint32_t feature, uint16_t device = 5, std::string pbc = "",
                   uint32_t requirements = 0) {
  PeerRequest r;
  r.feature = feature;
  r.device_id = device;
  r.pbc_name = std::move(pbc);
  r.requirements = requirements;
  return r;
}

// Each row departs from an acceptable request in one respect, so the code tells which check
// refused it: AuthenticationFailed for the password, NotAccepted for the device or peer type,
// FeatureRunning for a taken desktop, NotSupported for the rest. The row names become test names,
// so they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerHostingRefusalTest,
    ::testing::Values(
        RefusalCase{"WrongPassword", Asking(1), "4321", 63, 0, false,
                    kQVBroker_AuthenticationFailed},
        RefusalCase{"DeviceBeyondTheTable", Asking(1, 11), kCode, 63, 0, false,
                    kQVBroker_NotAccepted},
        RefusalCase{"PeerTypeMaskedOut", Asking(1, 4), kCode, 62, 0, false,
                    kQVBroker_NotAccepted},
        RefusalCase{"FeatureNobodyServes", Asking(16), kCode, 63, 0, false,
                    kQVBroker_NotSupported},
        RefusalCase{"FeatureZero", Asking(0), kCode, 63, 0, false, kQVBroker_NotSupported},
        RefusalCase{"DesktopBusy", Asking(1), kCode, 63, 0, true, kQVBroker_FeatureRunning},
        RefusalCase{"PushDesktopSharesTheDesktopId", Asking(4), kCode, 63, 0, true,
                    kQVBroker_FeatureRunning},
        RefusalCase{"ControllerNameUnknown", Asking(1, 5, "PBC_Nobody"), kCode, 63, 0, false,
                    kQVBroker_NotSupported},
        RefusalCase{"FacilityThatIsNoController", Asking(1, 5, qvtest::kNotAControllerName),
                    kCode, 63, 0, false, kQVBroker_NotSupported},
        RefusalCase{"FeatureNameAsController", Asking(1, 5, kQVFeatureName_Cam), kCode, 63, 0,
                    false, kQVBroker_NotSupported},
        RefusalCase{"RequirementsDiffer", Asking(1, 5, "", 0x2), kCode, 63, 0x4, false,
                    kQVBroker_NotSupported},
        RefusalCase{"ControllerRefusesRequirement",
                    Asking(1, 5, qvtest::kTestControllerName, 0x2), kCode, 63, 0x4, false,
                    kQVBroker_NotSupported}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(PlayerHostingTest, HostingThatDoesNotAnswerInTimeIsRefusedAndUndoneLater) {
  QVPlayerHostingTestPeer::SetHostingWaitMs(player(), 300);
  ExecBlocker blocker;
  // The exec thread must be stuck before the peer arrives, or it could take up the request within
  // the 300 ms and accept it.
  blocker.Block(harness_.exec());

  Client client;
  qvtest::Stopwatch watch;
  EXPECT_EQ(client.Authenticate(domain_), kQVBroker_NotSupported);
  // The lower bound shows that the host really waited its 300 ms. The upper bound shows that it
  // gave up by itself, not because the blocker's own wait ran out.
  EXPECT_GE(watch.ElapsedMs(), 300);
  EXPECT_LT(watch.ElapsedMs(), kLongWaitMs);
  TestFeature* feature = TestFeature::Last();
  // The feature exists although the exec thread never ran, so it was made during the check,
  // outside that thread. It now has to be undone by the late hosting request.
  ASSERT_NE(feature, nullptr);

  // The exec thread comes to the request after the peer was refused: it must
  // neither open channels nor keep the feature.
  blocker.Release();
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  // Also makes sure the exec thread is idle again before the next client, which is still held to
  // the shortened wait.
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(domain_->SetupCount(), 0);
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);

  // The slot is free again: the next peer is hosted.
  Client next;
  EXPECT_EQ(next.Authenticate(domain_), kQVBroker_Accepted);
  ASSERT_NE(TestFeature::Last(), nullptr);
  EXPECT_TRUE(TestFeature::Last()->calls().WaitFor("Start"));
  StopServiceAndWait();
}

TEST_F(PlayerHostingTest, TwoReceptionsAtOnceAreHostedOneAfterTheOther) {
  // The second peer arrives through a second domain, as concurrent requests do.
  player()->LoginDomain(kSecondHostDomainName, "u", "p", kDomainNotification);
  FakeDomain* second_domain = nullptr;
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    for (QVLiveDomain* d : player()->GetBroker()->GetDomains()) {
      // There are only two domains, so the one that is not the fixture's is the second. The wait
      // also covers the login, which finishes on its own time.
      if (d != domain_) second_domain = static_cast<FakeDomain*>(d);
    }
    return second_domain != nullptr && second_domain->Reception()->IsListening();
  }));
  ExecBlocker blocker;
  blocker.Block(harness_.exec());
  // Counted before the first request, so that the wait below can tell that exactly one more
  // feature was made.
  const int created = TestFeature::CreatedCount();

  Client desktop;
  // The future of an async launch waits in its destructor, and it is declared after the client it
  // uses. A failing assertion therefore cannot leave a thread working on a destroyed client.
  auto first = std::async(std::launch::async, [&] { return desktop.Authenticate(domain_); });
  // The first request waits for the exec thread with its feature made.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return TestFeature::CreatedCount() == created + 1; }));
  Client cam;
  cam.request.feature = kQVFeature_Cam;
  auto second = std::async(std::launch::async, [&] { return cam.Authenticate(second_domain); });
  // Shows only that the second request has been sent on its way. It may or may not have reached
  // the host's check when the exec thread is released, and both orders must end in two
  // acceptances.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return cam.delivering.load(); }));
  blocker.Release();

  EXPECT_EQ(first.get(), kQVBroker_Accepted);
  EXPECT_EQ(second.get(), kQVBroker_Accepted);
  // Tokens are counted per domain: each peer got one from its own.
  EXPECT_NE(desktop.response.Token, 0u);
  EXPECT_NE(cam.response.Token, 0u);
  // Looked up by type rather than through Last(), which can name only one of the two features and
  // depends on which was made later.
  auto* desktopFeature =
      static_cast<TestFeature*>(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop));
  auto* camFeature =
      static_cast<TestFeature*>(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Cam));
  ASSERT_NE(desktopFeature, nullptr);
  ASSERT_NE(camFeature, nullptr);
  EXPECT_EQ(desktopFeature->GetName(), kQVFeatureName_Desktop);
  EXPECT_EQ(camFeature->GetName(), kQVFeatureName_Cam);
  EXPECT_TRUE(desktopFeature->calls().WaitFor("Start"));
  EXPECT_TRUE(camFeature->calls().WaitFor("Start"));
  // One setup on each domain shows that neither feature opened its channels on the other peer's
  // domain.
  EXPECT_TRUE(qvtest::WaitUntil([&] {
    return domain_->SetupCount() == 1 && second_domain->SetupCount() == 1;
  }));
  StopServiceAndWait();
  EXPECT_EQ(TestFeature::LiveCount(), 0);
}

TEST_F(PlayerHostingTest, HostedFeatureThatExitsIsDroppedWithItsChannels) {
  Client client;
  ASSERT_EQ(client.Authenticate(domain_), kQVBroker_Accepted);
  TestFeature* feature = TestFeature::Last();
  ASSERT_NE(feature, nullptr);
  ASSERT_TRUE(feature->calls().WaitFor("Start"));
  const size_t before = Checkpoints().size();

  // The exit is raised on the thread that owns the feature, here the exec thread, as it would be
  // if the feature ended by itself.
  ASSERT_TRUE(feature->ExitOnOwnerThread());
  EXPECT_TRUE(TestFeature::WaitForDestroyed(feature));
  ASSERT_TRUE(recorder_.WaitFor(kNotificationCheckPoints, before + 1));
  EXPECT_EQ(Checkpoints().back(), kQVCheckPoint_FeatureExiting);
  EXPECT_EQ(domain_->ReleasedHubCount(), 1);
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);
}

TEST_F(PlayerHostingTest, HostedFeatureThatExitsLeavesADirectPlayRunning) {
  Client client;
  ASSERT_EQ(client.Authenticate(domain_), kQVBroker_Accepted);
  TestFeature* hosted = TestFeature::Last();
  ASSERT_NE(hosted, nullptr);
  ASSERT_TRUE(hosted->calls().WaitFor("Start"));

  // A direct play of the camera to a receiver of our own.
  FakeDomain receiverDomain("LiveDomain_Receiver");
  QVBroker receiver;
  // The receiver accepts any credentials, because this test is about what runs side by side and
  // not about the login.
  receiver.SignalCheckAuthRequest.connect([](QVBroker::AuthRequestType*, bool* ok) { *ok = true; });
  BelongingsRecord record;
  record.m_WantedFeature = kQVFeature_Cam;
  record.DomainHandle = &receiverDomain;
  // PlayMedia carries out the handshake on the calling thread, so the receiving broker must answer
  // from another one.
  std::thread reception([&] {
    std::unique_ptr<SocketStream> far = receiverDomain.TakeAuthPeer(kLongWaitMs);
    if (far) receiver.OnReceipt(nullptr, far.get());
  });
  const int played = player()->PlayMedia(record);
  // Joined before the assertion on the result, because leaving the test with a thread still
  // joinable would end the whole program.
  reception.join();
  ASSERT_EQ(played, kQVPlayer_OK);
  TestFeature* media = TestFeature::Last();
  ASSERT_NE(media, hosted);

  ASSERT_TRUE(hosted->ExitOnOwnerThread());
  EXPECT_TRUE(TestFeature::WaitForDestroyed(hosted));
  ASSERT_TRUE(harness_.Flush());
  // The hosted feature and the direct play share one player; dropping the first may neither stop
  // the second nor clear the player's record that media is playing.
  EXPECT_TRUE(player()->IsMediaPlaying());
  EXPECT_TRUE(TestFeature::IsAlive(media));

  player()->StopMedia();
  EXPECT_TRUE(TestFeature::WaitForDestroyed(media));
  EXPECT_FALSE(player()->IsMediaPlaying());
}

TEST_F(PlayerHostingTest, HostingThatFailsAfterTheAnswerReportsTheFeatureExiting) {
  // Must be set before the client connects, since the channels are opened soon after the peer has
  // its answer.
  domain_->SetChannelFailure(-1);
  Client client;
  // The peer was already told yes when the channels fail.
  const int created = TestFeature::CreatedCount();
  ASSERT_EQ(client.Authenticate(domain_), kQVBroker_Accepted);
  // Counts the features made instead of asking for the last one, which may already be deleted at
  // this point.
  EXPECT_EQ(TestFeature::CreatedCount(), created + 1);
  EXPECT_TRUE(qvtest::WaitUntil([] { return TestFeature::LiveCount() == 0; }));
  // Two checkpoints come from SetUp, so the third is the exit report of the failed hosting.
  ASSERT_TRUE(recorder_.WaitFor(kNotificationCheckPoints, 3));
  EXPECT_EQ(Checkpoints().back(), kQVCheckPoint_FeatureExiting);
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);
}

TEST_F(PlayerHostingTest, SessionsThatEndWhileTheirHostingFinishesLeaveNothingBehind) {
  // The controller's thread retires and deletes the feature while the exec thread
  // is still finishing the hosting.
  qvtest::ConfigureSessionsThatEndAsTheyStart(kQVFeatureName_Desktop);
  // The race depends on how the two threads interleave, so the session is repeated to meet
  // different orders.
  constexpr int kSessions = 20;
  for (int i = 0; i < kSessions; ++i) {
    Client client;
    client.request.pbc_name = qvtest::kTestControllerName;
    ASSERT_EQ(client.Authenticate(domain_), kQVBroker_Accepted) << i;
    // Each round waits until controller and feature are both gone; otherwise the next peer could
    // be refused because the desktop is still taken.
    ASSERT_TRUE(qvtest::WaitUntil([this] {
      return TestController::LiveCount() == 0 && TestFeature::LiveCount() == 0 &&
             player()->GetPlaybackControllers().empty();
    })) << i;
  }
  // Counted over all rounds: 20 sessions must release 20 hubs, one each.
  EXPECT_TRUE(qvtest::WaitUntil([this] { return domain_->ReleasedHubCount() == kSessions; }));
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);
}

TEST_F(PlayerHostingTest, FeatureHostedWithoutAControllerEndsWithItsPeersSession) {
  // The conference information never ends by itself: only its peer's session
  // ending can free the name for the next peer.
  Client first;
  first.request.feature = kQVFeature_ConferenceInfo;
  ASSERT_EQ(first.Authenticate(domain_), kQVBroker_Accepted);
  FacilityRegistry* registry = DefaultFacilityRegistry();
  // Published at the check; running once its hosting has bound the services and
  // watches the session.
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    auto* hosted =
        static_cast<QVPlayerFeature*>(registry->GetObject(kQVFeatureName_ConferenceInfo));
    // Being in the registry is not enough here. A peer that left before the hosting was complete
    // would test a different path, the one covered by the session watch test below.
    return hosted != nullptr && hosted->IsRunning();
  }));
  Client busy;
  busy.request.feature = kQVFeature_ConferenceInfo;
  EXPECT_EQ(busy.Authenticate(domain_), kQVBroker_FeatureRunning);

  // The peer goes: its end of the command channel closes.
  auto* near_end =
      static_cast<SocketStream*>(domain_->LastHub()->GetStream(CT_COMMAND_RECEIVE));
  ASSERT_NE(near_end, nullptr);
  // Read events are started on the host's end before the far end closes, so that the close is
  // reported to the host's command service.
  near_end->StartReadEvents();
  const size_t before = Checkpoints().size();
  domain_->PeerEnd(CT_COMMAND_RECEIVE)->Close();

  // The feature ends on another thread as a result of the close, so its name is polled for rather
  // than checked at once.
  EXPECT_TRUE(qvtest::WaitUntil(
      [&] { return registry->GetObject(kQVFeatureName_ConferenceInfo) == nullptr; }));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return domain_->ReleasedHubCount() == 1; }));
  ASSERT_TRUE(recorder_.WaitFor(kNotificationCheckPoints, before + 1));
  EXPECT_EQ(Checkpoints().back(), kQVCheckPoint_FeatureExiting);

  Client next;
  next.request.feature = kQVFeature_ConferenceInfo;
  // Acceptance is the real proof that the name was freed: the same request was answered with
  // FeatureRunning while the first peer was connected.
  EXPECT_EQ(next.Authenticate(domain_), kQVBroker_Accepted);
  StopServiceAndWait();
  EXPECT_EQ(registry->GetObject(kQVFeatureName_ConferenceInfo), nullptr);
}

TEST_F(PlayerHostingTest, PeerThatLeftBeforeTheSessionWatchListenedEndsTheFeature) {
  // The peer's command channel fails while the hosting is between binding the
  // services and watching the session: nobody listens to the report then.
  // Shared with the hook, which the player keeps until it goes.
  auto seen = std::make_shared<std::atomic<QVPlayerFeature*>>(nullptr);
  // The hook runs on the hosting side while the test body waits on its own thread, which is why
  // the pointer is passed through an atomic. It is captured by value so that the shared object
  // lives as long as the hook.
  QVPlayerHostingTestPeer::SetBeforeSessionWatch(player(), [this, seen](QVPlayerFeature* hosted) {
    *seen = hosted;
    auto* near_end =
        static_cast<SocketStream*>(domain_->LastHub()->GetStream(CT_COMMAND_RECEIVE));
    // A failed assertion inside the lambda leaves only the hook; the hosting goes on and the test
    // body is not stopped by it.
    ASSERT_NE(near_end, nullptr);
    near_end->StartReadEvents();
    domain_->PeerEnd(CT_COMMAND_RECEIVE)->Close();
    // The casts are unchecked. They hold only as long as the hosted feature is a TestFeature and
    // its command service is a CommandServiceImp.
    auto* service = static_cast<CommandServiceImp*>(
        static_cast<CommandService*>(static_cast<TestFeature*>(hosted)->command_service()));
    ASSERT_NE(service, nullptr);
    // Holds the hosting here until the service has noted the failure. Without this wait the watch
    // could start first and hear the report in the ordinary way, and the test would pass without
    // covering the gap.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return service->ErrorReported(); }));
  });
  Client client;
  ASSERT_EQ(client.Authenticate(domain_), kQVBroker_Accepted);
  // It may be gone again by the time this thread looks.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return seen->load() != nullptr; }));

  // The failure that came first still ends the feature, and the name is free.
  EXPECT_TRUE(TestFeature::WaitForDestroyed(seen->load()));
  EXPECT_TRUE(qvtest::WaitUntil([this] { return domain_->ReleasedHubCount() == 1; }));
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(kQVFeatureType_Desktop), nullptr);
  // Searching from the beginning is enough, because SetUp leaves only 0 and 1 in the list and the
  // service is not stopped here.
  EXPECT_TRUE(qvtest::WaitUntil([this] {
    std::vector<int32_t> values = Checkpoints();
    return std::find(values.begin(), values.end(), kQVCheckPoint_FeatureExiting) !=
           values.end();
  }));
}

// ---- Credentials ----

struct CredentialCase {
  const char* name;
  std::string account_password;  // QV_Desktop_Password
  std::string user;
  std::string password;
  bool accepted;
};

class PlayerCredentialTest : public PlayerHostingTest,
                             public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(PlayerCredentialTest, CheckFollowsTheConfiguredAccounts) {
  const CredentialCase& c = GetParam();
  // Replaces the password the fixture set, so each case runs against its own account password.
  password_.Set(QVObj(c.account_password));
  // The request starts zeroed and each copy leaves the last byte alone, so both fields are
  // terminated whatever the length of the input.
  QVBroker::AuthRequestType request{};
  std::strncpy(request.UserName, c.user.c_str(), sizeof(request.UserName) - 1);
  std::strncpy(request.Password, c.password.c_str(), sizeof(request.Password) - 1);
  // Starts as the opposite of what is expected, so a check that never writes its result fails the
  // test instead of passing by luck.
  bool accepted = !c.accepted;
  player()->OnCheckAuthRequest(&request, &accepted);
  EXPECT_EQ(accepted, c.accepted);

  accepted = !c.accepted;
  // The same credentials go through the second way in, which takes separate fields instead of a
  // request. Both have to give the same verdict.
  player()->CheckPeerCredentials(reinterpret_cast<unsigned char*>(request.UserName),
                                 reinterpret_cast<unsigned char*>(request.Password), &accepted);
  EXPECT_EQ(accepted, c.accepted);
}

const std::string kTester = "KDWorvinGalbek";
const std::string kTesterDigest = talk_base::MD5Hex("ZRGandor5273");

// The account password matches either as typed or as its MD5 hex digest. The input 12345 begins
// with the right 1234 and is still refused, so the whole string has to agree and not just its
// beginning.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerCredentialTest,
    ::testing::Values(
        CredentialCase{"PlainPassword", kCode, kUser, kCode, true},
        CredentialCase{"PasswordDigest", kCode, kUser, talk_base::MD5Hex(kCode), true},
        CredentialCase{"WrongPassword", kCode, kUser, "12345", false},
        CredentialCase{"UnknownUser", kCode, "mallory", kCode, false},
        CredentialCase{"TesterDigest", kCode, kTester, kTesterDigest, true},
        CredentialCase{"TesterPlainRefused", kCode, kTester, "ZRGandor5273", false},
        CredentialCase{"TesterWithAccountPassword", kCode, kTester, kCode, true},
        CredentialCase{"AccountWithTesterDigest", kCode, kUser, kTesterDigest, true},
        CredentialCase{"EmptyPasswordNeverMatches", "", kUser, "", false},
        CredentialCase{"DigestOfUnsetPasswordRefused", "", kTester, talk_base::MD5Hex(""),
                       false},
        CredentialCase{"EmptyUser", kCode, "", kCode, false}),
    [](const ::testing::TestParamInfo<CredentialCase>& info) { return info.param.name; });

TEST_F(PlayerHostingTest, UnterminatedCredentialFieldsAreRefused) {
  QVBroker::AuthRequestType request{};
  // Every byte of the field is filled, leaving no terminator inside it. The check has to notice
  // this within the size of the field instead of reading on into the one that follows.
  std::memset(request.UserName, 'a', sizeof(request.UserName));
  std::strcpy(request.Password, kCode);
  bool accepted = true;
  player()->OnCheckAuthRequest(&request, &accepted);
  EXPECT_FALSE(accepted);
}

// ---- Authorised commands on an authentication connection ----

struct AuthorizedCase {
  const char* name;
  std::string body;  // empty: a composed command
  std::string command;
  std::string password;
  // Chooses which outcome is checked; the error value below is ignored when this is false.
  bool has_error;
  int32_t error;
};

class PlayerAuthorizedCommandTest : public PlayerHostingTest,
                                    public ::testing::WithParamInterface<AuthorizedCase> {};

TEST_P(PlayerAuthorizedCommandTest, AnswersWithACommandReturn) {
  const AuthorizedCase& c = GetParam();
  CommandMsgTranslator* translator = player()->GetCommandManager()->GetTranslator();
  std::string body = c.body;
  if (body.empty()) {
    Map arguments;
    arguments["Cal_Statistics"] = QVObj(false);
    void* out = nullptr;
    // Returns the length of the composed message and passes out a buffer that the caller owns. It
    // is copied into the body and then released with free.
    const int n = translator->ComposeAuthorized(CommandMsgTranslator::kCommand, c.command,
                                                arguments, true, &out, kUser, c.password);
    ASSERT_GT(n, 0);
    body.assign(static_cast<const char*>(out), static_cast<size_t>(n));
    std::free(out);
  }
  QVPacketHeader header;
  header.Type = PT_COMMAND;
  header.Version = 2;
  // Counts the body only, without the header. The field has 16 bits, so a body can be at most
  // 65535 bytes long.
  header.Length = static_cast<uint16_t>(body.size());
  // Sized to the header first so that Write has room for it; the body is then appended behind.
  std::string bytes(QVPacketHeader::kSize, '\0');
  header.Write(reinterpret_cast<uint8_t*>(bytes.data()));
  bytes += body;

  SocketStream::Pair pair = SocketStream::CreateSocketPair();
  // The stream calls take seconds, so the shared wait is converted here; the integer division
  // drops any part below a full second.
  constexpr int kSeconds = kLongWaitMs / 1000;
  ASSERT_EQ(
      pair.second->WriteWithTimeout(bytes.data(), bytes.size(), nullptr, nullptr, kSeconds, 0),
      talk_base::SR_SUCCESS);
  // Runs on this thread. That works because the request was already written and waits in the
  // socket, and the reply waits there in the same way until it is read below.
  domain_->Reception()->Deliver(pair.first.get());

  uint8_t head[QVPacketHeader::kSize];
  ASSERT_EQ(pair.second->ReadWithTimeout(head, sizeof(head), nullptr, nullptr, kSeconds, 0),
            talk_base::SR_SUCCESS);
  QVPacketHeader reply;
  // The header is read alone first, because only its Length tells how many bytes of reply follow.
  ASSERT_TRUE(QVPacketHeader::Read(head, sizeof(head), &reply));
  EXPECT_EQ(reply.Type, PT_COMMAND_RETURN);
  std::string text(reply.Length, '\0');
  ASSERT_EQ(
      pair.second->ReadWithTimeout(text.data(), text.size(), nullptr, nullptr, kSeconds, 0),
      talk_base::SR_SUCCESS);
  // The return carries no credentials back.
  EXPECT_EQ(text.find(talk_base::MD5Hex(kCode)), std::string::npos);

  std::string name, user, password;
  Map returns;
  bool wanted = false;
  ASSERT_TRUE(translator->ParseAuthorized(CommandMsgTranslator::kReturn, text.data(),
                                          static_cast<int>(text.size()), name, returns, wanted,
                                          user, password));
  if (c.has_error) {
    // An error return holds the ErrorCode and nothing else, so no results of the command come
    // along with a refusal.
    ASSERT_EQ(returns.size(), 1u);
    ASSERT_EQ(returns.count("ErrorCode"), 1u);
    EXPECT_EQ(returns["ErrorCode"].ToInt32(), c.error);
  } else {
    EXPECT_EQ(returns.count("ErrorCode"), 0u);
  }
}

// The expected codes are 4 for a wrong password, 5 for a command without a handler and 6 for a
// body that cannot be parsed, here XML cut off in the middle of a tag. In each case the connection
// still gets a well-formed command return.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerAuthorizedCommandTest,
    ::testing::Values(
        AuthorizedCase{"Handled", "", "QVS_Command_Cal_Statistics", talk_base::MD5Hex(kCode),
                       false, 0},
        AuthorizedCase{"BadPassword", "", "QVS_Command_Cal_Statistics", "nope", true, 4},
        AuthorizedCase{"NoHandler", "", "Nobody_Handles_This", talk_base::MD5Hex(kCode), true,
                       5},
        AuthorizedCase{"NotACommand", "<QVMsg version=\"2.0\"><Comm", "", "", true, 6}),
    [](const ::testing::TestParamInfo<AuthorizedCase>& info) { return info.param.name; });

}  // namespace
