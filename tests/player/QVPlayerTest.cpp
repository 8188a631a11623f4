// The player object: start-up, configuration, log file, exec thread, domains,
// services, the command relay and the system commands.
#include "player/QVPlayer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/Logging.h"
#include "base/Thread.h"
#include "core/FacilityFactory.h"
#include "core/FacilityRegistry.h"
#include "support/player/PlayerTestDoubles.h"
#include "player/QVPlayerConfiguration.h"
#include "support/player/QVPlayerTestSupport.h"
#include "player/QVVariant.h"
#include "services/QVBroker.h"
#include "services/QVCommandManager.h"
#include "support/kit/FakeDomain.h"
#include "support/kit/FakeReception.h"
#include "support/kit/KitTime.h"

namespace {

using playertest::NotificationRecorder;
using playertest::PlayerHarness;
using playertest::ScopedConfigValue;
using qvtest::kLongWaitMs;

// No test of this binary writes the user's own log file: players made here log to
// standard error unless a test chooses a file.
const bool kNoUserLogFile = [] {
  Map info;
  info["VALUE"] = QVObj("");
  // The configuration has to exist before the post, because it is the observer of the key; posted
  // earlier, the value would reach nobody. As the initialiser of a namespace-scope constant, all
  // this happens before a test makes its first player.
  QVPlayerConfiguration::GetInstance();
  DefaultNotificationManager()->PostNotification(kQVPlayerConfigLogFile, info);
  return true;
}();

// One factory serves these four names, and the name alone selects how the new domain behaves.
constexpr char kDomainName[] = "LiveDomain_PlayerTest";
constexpr char kBadInitDomainName[] = "LiveDomain_PlayerTestBadInit";
constexpr char kReportingInitDomainName[] = "LiveDomain_PlayerTestReportingInit";
constexpr char kSlowInitDomainName[] = "LiveDomain_PlayerTestSlowInit";
constexpr char kStatusNotification[] = "PlayerTest_Domain_Status";

// The Inits of the slow-init domain: how many ran at once. Each waits (bounded) for
// another to begin, so two makers that overlap are seen overlapping.
struct InitOverlap {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;  // guarded by mutex
  int most = 0;     // guarded by mutex
  bool begun = false;  // guarded by mutex

  // The peak is recorded before the wait, and the wait releases the mutex so that another Init can
  // enter. Two overlapping calls raise |running| to 2 and |most| with it, even if the second
  // leaves before the first wakes. Calls made one after the other each see 1, wait out their 300
  // ms, and |most| stays 1.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    most = std::max(most, ++running);
    begun = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(300), [this] { return running > 1; });
    --running;
  }
  // Leaves |running| alone: every Run takes back its own increment, so clearing it under a running
  // Init would make it negative.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    most = 0;
    begun = false;
  }
  bool Begun() {
    std::lock_guard<std::mutex> lock(mutex);
    return begun;
  }
  int Most() {
    std::lock_guard<std::mutex> lock(mutex);
    return most;
  }
};
// Global because the player creates the domains through the factory, out of the test's reach,
// while the test must watch an Init that is still running.
InitOverlap g_InitOverlap;

// A fake domain that counts its log-ins and log-outs.
class CountingDomain : public qvtest::FakeDomain {
 public:
  using FakeDomain::FakeDomain;
  // Like a domain whose Init starts a thread that reports at once.
  bool Init() override {
    if (slow_init) g_InitOverlap.Run();
    if (reports_at_init) {
      // Joined before Init goes on, so the status is handled on a foreign thread while the maker
      // is still inside Init. A handler that waited for this Init to finish would hang here.
      std::thread([this] { SignalDomainState.emit(this, kQVDomainLoggingIn); }).join();
    }
    return FakeDomain::Init();
  }
  bool Login(const std::string& user, const std::string& password) override {
    // Counted before the base call, so a test that has seen a status from this log-in also sees
    // the count.
    ++logins;
    return FakeDomain::Login(user, password);
  }
  bool Logout() override {
    ++logouts;
    return FakeDomain::Logout();
  }
  // Atomic because log-ins run on the player's exec thread while the tests read the counts on
  // their own.
  std::atomic<int> logins{0};
  std::atomic<int> logouts{0};
  // Plain flags: the factory sets them before it hands the domain out, so no other thread can see
  // them change.
  bool reports_at_init = false;
  bool slow_init = false;
};

// Makes the test domains by facility name; the player owns what it makes.
class TestDomainFactory : public FacilityFactory {
 public:
  // The registry is given a raw pointer to this object, so each name registered here needs its
  // counterpart in the destructor.
  TestDomainFactory() {
    DefaultFacilityRegistry()->RegisterFactory(kDomainName, this);
    DefaultFacilityRegistry()->RegisterFactory(kBadInitDomainName, this);
    DefaultFacilityRegistry()->RegisterFactory(kReportingInitDomainName, this);
    DefaultFacilityRegistry()->RegisterFactory(kSlowInitDomainName, this);
  }
  ~TestDomainFactory() override {
    DefaultFacilityRegistry()->UnregisterFactory(kDomainName);
    DefaultFacilityRegistry()->UnregisterFactory(kBadInitDomainName);
    DefaultFacilityRegistry()->UnregisterFactory(kReportingInitDomainName);
    DefaultFacilityRegistry()->UnregisterFactory(kSlowInitDomainName);
  }
  // Called on whichever thread needs the domain, the exec thread for a log-in or the caller's for
  // GetDomain, so the shared members are touched under the lock.
  void* Create(const std::string& name) override {
    auto* domain = new CountingDomain(name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (name == kBadInitDomainName) domain->SetInitResult(false);
    domain->reports_at_init = name == kReportingInitDomainName;
    domain->slow_init = name == kSlowInitDomainName;
    domain->SetLoginStates(login_states_);
    ++created_;
    // A borrowed pointer for the tests. It dangles once the player that owns the domain is gone,
    // which is why Reset clears it.
    last_ = domain;
    // Converted to the base before it becomes void*: the receiver of a void* can only cast back to
    // the exact type that went in, and the two addresses need not be equal.
    return static_cast<QVLiveDomain*>(domain);
  }
  // Applies to domains made from now on. One that already exists keeps its states and has to be
  // changed through its own SetLoginStates.
  void SetLoginStates(std::vector<int> states) {
    std::lock_guard<std::mutex> lock(mutex_);
    login_states_ = std::move(states);
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    login_states_ = {kQVDomainLoggingIn, kQVDomainLoggedIn};
    created_ = 0;
    last_ = nullptr;
  }
  int created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  CountingDomain* last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> login_states_{kQVDomainLoggingIn, kQVDomainLoggedIn};
  int created_ = 0;
  CountingDomain* last_ = nullptr;
};

// Built during static initialisation, so the four names are registered before any test runs.
TestDomainFactory g_DomainFactory;

std::vector<QVLiveDomain*> BrokerDomains(QVPlayer* player) {
  return player->GetBroker()->GetDomains();
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before Start, so that nothing from the previous test, neither its counts nor its
    // pointer to a destroyed domain, is visible once the player runs.
    g_DomainFactory.Reset();
    ASSERT_TRUE(harness_.Start());
  }
  QVPlayer* player() { return harness_.player(); }

  qvtest::ScopedTestConfigs configs_;
  // Just the names listed here are recorded, so a test that checks another notification has to add
  // it.
  NotificationRecorder recorder_{{kStatusNotification, kNotificationCheckPoints,
                                  kNotificationCommand, "QV_VS_Config_Cal_Statistics"}};
  // Last member, hence destroyed first: the recorder is still there for whatever the player posts
  // on its way out.
  PlayerHarness harness_;
};

// ---- Start-up and identity ----

TEST(PlayerLifeTest, InitPublishesBoardFeaturesAndCheckpointAndDestroyClearsBoard) {
  // Made before the player, otherwise the checkpoint that Init posts would be missed. The test
  // does without the fixture because it looks at the player before Start as well.
  NotificationRecorder recorder({kNotificationCheckPoints});
  auto harness = std::make_unique<PlayerHarness>();
  QVPlayer* player = harness->player();
  // The board is published by the constructor already; Start only fills it in.
  EXPECT_EQ(GetPlayerBulletinBoard(), player->GetBulletinBoard());
  EXPECT_EQ(player->GetBulletinBoard()->m_DeviceType, 0xFFFF);

  ASSERT_TRUE(harness->Start());
  // Desktop 1, camera 2 and push desktop 4, the features that are on by default.
  EXPECT_EQ(player->GetBulletinBoard()->m_SupportedFeatures, 7u);
  EXPECT_EQ(recorder.Ints(kNotificationCheckPoints, "CHECKPOINT"), std::vector<int32_t>{0});
  EXPECT_NE(player->GetBelongingsManager(), nullptr);
  EXPECT_NE(player->GetCommandManager(), nullptr);
  EXPECT_NE(player->GetDisplayViewManager(), nullptr);
  EXPECT_TRUE(player->GetPlaybackControllers().empty());

  harness->Destroy();
  EXPECT_EQ(GetPlayerBulletinBoard(), nullptr);

  // A player that was never initialised goes quietly, and posts nowhere.
  auto idle = std::make_unique<QVPlayer>();
  // The call returns nothing to check; the point is that it and the destructor get through without
  // an exec thread to hand work to.
  idle->LoginDomain(kDomainName, "u", "p", kStatusNotification);
  EXPECT_TRUE(idle->StartService());
  idle.reset();
  EXPECT_EQ(GetPlayerBulletinBoard(), nullptr);
}

// The OS thread takes the exec thread's final name, cut to Linux's 15 characters.
class ThreadNameProbe : public talk_base::MessageHandler {
 public:
  // Has to run on the exec thread, since pthread_self names the thread that asks. That is why the
  // test sends it as a message instead of calling it.
  void OnMessage(talk_base::Message*) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    os_name = name;
  }
  std::string os_name;
};

TEST(PlayerLifeTest, ExecThreadIsRenamedDownToTheOsThread) {
  PlayerHarness harness;
  ASSERT_TRUE(harness.Start());
  EXPECT_EQ(harness.exec()->name(), "QVPlayer_ExecThread");
  ThreadNameProbe probe;
  // Send returns only after the handler has run, so os_name can be read next without a lock.
  ASSERT_TRUE(harness.exec()->Send(&probe));
  EXPECT_EQ(probe.os_name, "QVPlayer_ExecTh");
}

// ---- Configuration ----

TEST_F(PlayerTest, FeatureSwitchesSetAndClearTheirBits) {
  QVPlayerBulletinBoard* board = player()->GetBulletinBoard();
  {
    // Starts from 7: switching desktop off takes away 1 and 4 and leaves 2.
    ScopedConfigValue desktop(kQVDesktopEnable, QVObj(false));
    EXPECT_EQ(board->m_SupportedFeatures, 2u);  // desktop 1 and push desktop 4 together
    desktop.Set(QVObj(true));
    EXPECT_EQ(board->m_SupportedFeatures, 7u);
    // 7 without the camera's 2 is 5; the switch below then adds 256 without disturbing the other
    // bits.
    ScopedConfigValue cam(kQVCamEnable, QVObj(false));
    EXPECT_EQ(board->m_SupportedFeatures, 5u);
    ScopedConfigValue ft(kQVFTEnable, QVObj(true));
    EXPECT_EQ(board->m_SupportedFeatures, 5u | 256u);
    // A value without a truth value changes nothing.
    ScopedConfigValue bad(kQVCamEnable, QVObj("yes"));
    EXPECT_EQ(board->m_SupportedFeatures, 5u | 256u);
  }
  // The scoped values were undone in reverse order when the block closed, and the board followed
  // them back to its defaults.
  EXPECT_EQ(board->m_SupportedFeatures, 7u);
}

TEST(PlayerConfigurationTest, LogFileLivesInTheXdgStateDirectory) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // An absolute XDG path wins; anything else falls back to the home directory; with no usable home
  // either, the result is an empty path. Passing both values as arguments keeps the test
  // independent of the real environment.
  const Case cases[] = {
      {"/var/state", "/home/u", "/var/state/QVPlayer.log"},
      {nullptr, "/home/u", "/home/u/.local/state/QVPlayer.log"},
      {"relative/state", "/home/u", "/home/u/.local/state/QVPlayer.log"},  // XDG ignores it
      {"", "/home/u", "/home/u/.local/state/QVPlayer.log"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QVPlayerConfiguration::LogFilePathFor(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(null)") << " " << (c.home ? c.home : "(null)");
  }
}

TEST(PlayerConfigurationTest, KeepsItsKeysWithTheirDefaultsAndRemovesThemWhenDestroyed) {
  // A manager of its own, so the posts below cannot change the shared configuration that players
  // in this binary use.
  NotificationManager manager;
  auto config = std::make_unique<QVPlayerConfiguration>(&manager);
  EXPECT_TRUE(config->GetBool(kQVDesktopEnable, false));
  EXPECT_TRUE(config->GetBool(kQVCamEnable, false));
  EXPECT_FALSE(config->GetBool(kQVFTEnable, true));
  EXPECT_EQ(config->GetString(kQVDesktopUserName), "");
  // Only the lengths of the two tester values are checked, not their content.
  EXPECT_EQ(config->GetString(kQVDesktopTesterName).size(), 14u);
  EXPECT_EQ(config->GetString(kQVDesktopTesterPassword).size(), 12u);
  EXPECT_EQ(config->GetUnsigned(kQVPlayerConfigAllowedPeerType, 0), 63u);
  // Counts every key, including those not queried above, so adding or removing a key means
  // changing this number.
  EXPECT_EQ(config->GetProperties()->size(), 9u);

  Map info;
  info["VALUE"] = QVObj(static_cast<uint32_t>(62));
  manager.PostNotification(kQVPlayerConfigAllowedPeerType, info);
  EXPECT_EQ(config->GetUnsigned(kQVPlayerConfigAllowedPeerType, 0), 62u);
  config.reset();
  // Nobody observes the keys any more.
  manager.PostNotification(kQVPlayerConfigAllowedPeerType, info);
}

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// search in the caller and not as an error here.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PlayerTest, LogFileIsCreatedTruncatedAndTakesTheLinesAlone) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters in place.
  char dir_template[] = "/tmp/qvplayer-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string first = dir + "/state/nested/QVPlayer.log";  // folders made on open
  const std::string second = dir + "/second.log";
  { std::ofstream(second) << "stale line\n"; }

  {
    ScopedConfigValue logFile(kQVPlayerConfigLogFile, QVObj(first));
    EXPECT_EQ(talk_base::LogMessage::GetLogFile(), first);
    LOG(LS_INFO) << "line for the first file";

    logFile.Set(QVObj(second));
    LOG(LS_INFO) << "line for the second file";
    // An empty path keeps the file in use.
    logFile.Set(QVObj(""));
    LOG(LS_INFO) << "still the second file";
    EXPECT_EQ(talk_base::LogMessage::GetLogFile(), second);
  }
  // File logging is ended by hand before the files are read and deleted, so no later line can go
  // to them and the next test starts without a log file.
  talk_base::LogMessage::SetLogFile(std::string());

  const std::string one = ReadFile(first);
  const std::string two = ReadFile(second);
  EXPECT_NE(one.find("line for the first file"), std::string::npos);
  // Both lines written after the switch contain these words, so one search shows that neither
  // reached the first file.
  EXPECT_EQ(one.find("second file"), std::string::npos);
  EXPECT_EQ(two.find("stale line"), std::string::npos);  // truncated
  EXPECT_NE(two.find("line for the second file"), std::string::npos);
  EXPECT_NE(two.find("still the second file"), std::string::npos);
  // Files first, then the folders from the inside out, because rmdir removes empty directories
  // only.
  std::remove(first.c_str());
  std::remove(second.c_str());
  ::rmdir((dir + "/state/nested").c_str());
  ::rmdir((dir + "/state").c_str());
  ::rmdir(dir.c_str());
}

TEST_F(PlayerTest, UnopenableLogFileLeavesFileLoggingOff) {
  {
    // No directory can be created under /proc, not even by root, so opening this path fails
    // whoever runs the test.
    ScopedConfigValue logFile(kQVPlayerConfigLogFile, QVObj("/proc/no-such-dir/QVPlayer.log"));
    EXPECT_EQ(talk_base::LogMessage::GetLogFile(), "");
  }
  talk_base::LogMessage::SetLogFile(std::string());
}

// ---- Domains ----

TEST_F(PlayerTest, LoginMovesTheDomainToLoggedInAndRegistersIt) {
  player()->LoginDomain(kDomainName, "user", "secret", kStatusNotification);
  // The log-in is carried out on the exec thread, so its two statuses are awaited before anything
  // is read.
  ASSERT_TRUE(recorder_.WaitFor(kStatusNotification, 2));
  CountingDomain* domain = g_DomainFactory.last();
  ASSERT_NE(domain, nullptr);
  // 2 is logging in and 1 is logged in, the two states the factory gives a domain by default.
  EXPECT_EQ(recorder_.Ints(kStatusNotification, "STATE"), (std::vector<int32_t>{2, 1}));
  auto entries = recorder_.Entries(kStatusNotification);
  EXPECT_EQ(entries[1].info["DOMAINHANDLE"].ToPointer(), static_cast<QVLiveDomain*>(domain));
  EXPECT_EQ(domain->LoginUser(), "user");
  EXPECT_EQ(BrokerDomains(player()), std::vector<QVLiveDomain*>{domain});
  EXPECT_EQ(player()->GetDomain(kDomainName, kStatusNotification), domain);

  // A second log-in of a logged-in name is ignored.
  player()->LoginDomain(kDomainName, "user", "secret", kStatusNotification);
  // An ignored log-in posts nothing that could be waited for; flushing the exec thread proves the
  // request was handled before the counts are read.
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(domain->logins.load(), 1);
  EXPECT_EQ(g_DomainFactory.created(), 1);
}

TEST_F(PlayerTest, TwoLoginsBeforeTheFirstCompletesMakeOneDomain) {
  // The domain never gets as far as logged in, so the second request finds it pending. It logs the
  // same domain in again, giving two log-ins on one created domain, and the broker is not told
  // about it.
  g_DomainFactory.SetLoginStates({kQVDomainLoggingIn});
  player()->LoginDomain(kDomainName, "u", "p", kStatusNotification);
  player()->LoginDomain(kDomainName, "u", "p", kStatusNotification);
  ASSERT_TRUE(recorder_.WaitFor(kStatusNotification, 2));
  EXPECT_EQ(g_DomainFactory.created(), 1);
  EXPECT_EQ(g_DomainFactory.last()->logins.load(), 2);
  EXPECT_TRUE(BrokerDomains(player()).empty());
}

// A log-in (exec thread) and a GetDomain (here) of a name not made yet: one domain
// is made and Init'ed, never two at once, and both get it.
TEST_F(PlayerTest, ALogInAndAGetDomainAtOnceMakeOneDomain) {
  g_InitOverlap.Reset();
  player()->LoginDomain(kSlowInitDomainName, "u", "p", kStatusNotification);
  // GetDomain must not come before the exec thread is inside Init, or the two makers would not
  // compete.
  ASSERT_TRUE(qvtest::WaitUntil([] { return g_InitOverlap.Begun(); }));
  QVLiveDomain* domain = player()->GetDomain(kSlowInitDomainName, kStatusNotification);
  ASSERT_TRUE(recorder_.WaitFor(kStatusNotification, 2));
  // The first Init lingers for up to 300 ms. Had GetDomain started its own in that time, the peak
  // would be 2.
  EXPECT_EQ(g_InitOverlap.Most(), 1);
  EXPECT_EQ(g_DomainFactory.created(), 1);
  EXPECT_EQ(domain, static_cast<QVLiveDomain*>(g_DomainFactory.last()));
  EXPECT_EQ(g_DomainFactory.last()->logins.load(), 1);
  EXPECT_EQ(BrokerDomains(player()), std::vector<QVLiveDomain*>{domain});
}

TEST_F(PlayerTest, StatusesMoveTheDomainBetweenTheMaps) {
  // With no states to report, the domain stays silent on its own and the statuses below are those
  // the test emits.
  g_DomainFactory.SetLoginStates({});
  QVLiveDomain* domain = player()->GetDomain(kDomainName, kStatusNotification);
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(g_DomainFactory.last()->logins.load(), 0);  // GetDomain does not log in

  // Reported from another thread: handed over to the exec thread.
  domain->SignalDomainState.emit(domain, kQVDomainLoggingIn);
  domain->SignalDomainState.emit(domain, kQVDomainLoggedIn);
  // Logged out again: pending, but still registered (only 3 withdraws).
  domain->SignalDomainState.emit(domain, kQVDomainLoggedOut);
  ASSERT_TRUE(recorder_.WaitFor(kStatusNotification, 3));
  EXPECT_EQ(recorder_.Ints(kStatusNotification, "STATE"), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(BrokerDomains(player()), std::vector<QVLiveDomain*>{domain});

  // Pending: LogoutDomain does nothing; LoginDomain logs the same domain in again.
  player()->LogoutDomain(kDomainName);
  // Nothing is posted for a log-out of a pending domain, so only the flush shows that the request
  // was dealt with.
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(g_DomainFactory.last()->logouts.load(), 0);
  // Set on the domain itself because it exists already; the factory's states would reach only a
  // new one.
  g_DomainFactory.last()->SetLoginStates({kQVDomainLoggedIn});
  player()->LoginDomain(kDomainName, "u", "p", kStatusNotification);
  ASSERT_TRUE(recorder_.WaitFor(kStatusNotification, 4));

  // Logged in: the log-out withdraws it (3) and moves it back (0).
  player()->LogoutDomain(kDomainName);
  ASSERT_TRUE(recorder_.WaitFor(kStatusNotification, 6));
  // The first three were emitted by hand, the 1 comes from the second log-in, and the log-out adds
  // 3 and then 0. It is the 3 that takes the domain out of the broker.
  EXPECT_EQ(recorder_.Ints(kStatusNotification, "STATE"),
            (std::vector<int32_t>{2, 1, 0, 1, 3, 0}));
  EXPECT_TRUE(BrokerDomains(player()).empty());
  EXPECT_EQ(g_DomainFactory.created(), 1);
}

TEST_F(PlayerTest, ForeignDomainStatusesAreRelayedOnlyWhereTheyCanBeNamed) {
  CountingDomain stranger("LiveDomain_Stranger");
  // Connected by hand: the player did not make this domain and so has no notification name under
  // which to relay its statuses.
  stranger.SignalDomainState.connect(sigc::mem_fun(*player(), &QVPlayer::OnDomainStatus));
  stranger.SignalDomainState.emit(&stranger, kQVDomainLoggedIn);  // not ours: not registered
  stranger.SignalDomainState.emit(&stranger, kQVDomainLoggingOut);
  // Also protects the test itself: |stranger| is a local, and the exec thread must be done with
  // the pointer before it goes out of scope.
  ASSERT_TRUE(harness_.Flush());
  EXPECT_TRUE(BrokerDomains(player()).empty());
  EXPECT_TRUE(recorder_.Entries(kStatusNotification).empty());
}

TEST_F(PlayerTest, StatusReportedDuringTheDomainsInitIsRelayed) {
  QVLiveDomain* domain = player()->GetDomain(kReportingInitDomainName, kStatusNotification);
  ASSERT_NE(domain, nullptr);
  ASSERT_TRUE(recorder_.WaitFor(kStatusNotification, 1));
  auto entries = recorder_.Entries(kStatusNotification);
  EXPECT_EQ(entries[0].info["STATE"].ToInt32(), kQVDomainLoggingIn);
  // The status was raised before GetDomain returned, yet it must already carry the handle the
  // caller receives.
  EXPECT_EQ(entries[0].info["DOMAINHANDLE"].ToPointer(), static_cast<void*>(domain));
}

TEST_F(PlayerTest, DomainsThatCannotBeMadeAreOnlyLogged) {
  // One name has no factory, the other yields a domain whose Init fails. LoginDomain has no result
  // to report either, so the test relies on the missing notifications, and on the null from
  // GetDomain.
  player()->LoginDomain("LiveDomain_NoSuchFactory", "u", "p", kStatusNotification);
  player()->LoginDomain(kBadInitDomainName, "u", "p", kStatusNotification);
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(player()->GetDomain("LiveDomain_NoSuchFactory", kStatusNotification), nullptr);
  EXPECT_EQ(player()->GetDomain(kBadInitDomainName, kStatusNotification), nullptr);
  EXPECT_TRUE(recorder_.Entries(kStatusNotification).empty());
}

// ---- Services ----

TEST_F(PlayerTest, ServiceStartsOnceStopsOnceAndListensOnLoggedInDomains) {
  // Logged in first, so the broker already has a domain to listen on when the service starts.
  player()->LoginDomain(kDomainName, "u", "p", kStatusNotification);
  ASSERT_TRUE(recorder_.WaitFor(kStatusNotification, 2));
  qvtest::FakeReception* reception = g_DomainFactory.last()->Reception();

  EXPECT_TRUE(player()->StartService());
  EXPECT_TRUE(player()->StartService());
  ASSERT_TRUE(recorder_.WaitFor(kNotificationCheckPoints, 2));  // 0 at Init, then 1
  // The checkpoint may arrive before the exec thread is done. The flush lets the rest of the start
  // and the repeated request run, so a second start would show in the count.
  ASSERT_TRUE(harness_.Flush());
  EXPECT_TRUE(player()->GetBroker()->IsListening());
  EXPECT_EQ(reception->StartCount(), 1);

  player()->StopService();
  player()->StopService();
  ASSERT_TRUE(recorder_.WaitFor(kNotificationCheckPoints, 3));
  ASSERT_TRUE(harness_.Flush());
  // One checkpoint per real change: the repeated start and the repeated stop add none.
  EXPECT_EQ(recorder_.Ints(kNotificationCheckPoints, "CHECKPOINT"),
            (std::vector<int32_t>{0, 1, 2}));
  EXPECT_FALSE(player()->GetBroker()->IsListening());
  EXPECT_EQ(reception->StopCount(), 1);
}

TEST_F(PlayerTest, StoppingTheServiceLeavesFeaturesItDidNotPublish) {
  // A desktop feature that some controller published: not the service's.
  qvtest::TestFeature foreign;
  foreign.SetName("QV_Feature_Desktop");
  foreign.SetType(0);
  ASSERT_TRUE(DefaultFacilityRegistry()->RegisterObject(0, "QV_Feature_Desktop", &foreign));

  player()->StartService();
  player()->StopService();
  // The second entry belongs to the start, after the one from Init; the flush then lets the exec
  // thread get through the stop as well.
  ASSERT_TRUE(recorder_.WaitFor(kNotificationCheckPoints, 2));
  ASSERT_TRUE(harness_.Flush());
  EXPECT_EQ(DefaultFacilityRegistry()->GetObject(0), &foreign);
  EXPECT_EQ(foreign.calls().Count("Stop"), 0);
  // |foreign| lives on the stack, so it has to leave the registry before the test ends. The result
  // also proves that the stop had not removed it.
  EXPECT_TRUE(DefaultFacilityRegistry()->UnregisterObject(0, "QV_Feature_Desktop"));
}

// ---- Commands ----

struct CommandCase {
  const char* label;
  bool has_value;
  int32_t type;
  QVObj expected;  // nil: "VALUE" is nil; absent when !has_value
};

class PlayerCommandTest : public PlayerTest,
                          public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PlayerCommandTest, RelaysTheCommandWithItsConvertedValue) {
  const CommandCase& c = GetParam();
  static int pointee = 0;
  QVVariant value;
  value.m_Type = c.type;
  // All three members are filled whatever the type, so reading the wrong one shows: a bool case
  // that took the unsigned member would relay 77 instead of true.
  value.m_UIntValue = 77;
  value.m_PtrValue = &pointee;
  value.m_BoolValue = true;
  EXPECT_TRUE(player()->Command(4, c.has_value ? &value : nullptr));
  // Read without waiting, as Command posts the notification before it returns.
  auto entries = recorder_.Entries(kNotificationCommand);
  ASSERT_EQ(entries.size(), 1u);
  Map& info = entries[0].info;
  EXPECT_EQ(info["CMD"].ToInt32(), 4);
  // A missing value and a value of unknown type differ: the first leaves the key out, the second
  // (type 9) sends the key with nil.
  if (!c.has_value) {
    EXPECT_EQ(info.count("VALUE"), 0u);
    return;
  }
  ASSERT_EQ(info.count("VALUE"), 1u);
  // The address is known only inside the test, so the table's entry for this case is a nil that is
  // not compared.
  if (c.type == QVVariant::kPointer) {
    EXPECT_EQ(info["VALUE"].ToPointer(), &pointee);
  } else {
    EXPECT_EQ(info["VALUE"], c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PlayerCommandTest,
    ::testing::Values(CommandCase{"none", false, 0, QVObj()},
                      CommandCase{"unsigned", true, QVVariant::kUnsigned,
                                  QVObj(static_cast<uint32_t>(77))},
                      CommandCase{"pointer", true, QVVariant::kPointer, QVObj()},
                      CommandCase{"bool", true, QVVariant::kBool, QVObj(true)},
                      CommandCase{"other", true, 9, QVObj()}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.label; });

TEST_F(PlayerTest, CalStatisticsCommandPostsTheSwitchAndIgnoresBadValues) {
  QVCommandManager* commands = player()->GetCommandManager();
  Map returns;
  Map zero;
  zero["Cal_Statistics"] = QVObj(static_cast<int32_t>(0));
  // An integer 0 has a truth value and is posted as the bool false, which the first recorded entry
  // confirms.
  EXPECT_TRUE(commands->HandleCommand("QVS_Command_Cal_Statistics", &zero, &returns));
  Map on;
  on["Cal_Statistics"] = QVObj(true);
  EXPECT_TRUE(commands->HandleCommand("QVS_Command_Cal_Statistics", &on, &returns));
  // Peer input without a truth value: dropped, nothing thrown.
  Map text;
  text["Cal_Statistics"] = QVObj("maybe");
  // The command is answered with true even though its value is dropped, so the result does not
  // tell the peer whether anything was switched.
  EXPECT_TRUE(commands->HandleCommand("QVS_Command_Cal_Statistics", &text, &returns));
  Map missing;
  EXPECT_TRUE(commands->HandleCommand("QVS_Command_Cal_Statistics", &missing, &returns));
  EXPECT_TRUE(commands->HandleCommand("QVS_Command_Launch_Iperf", &missing, &returns));

  auto entries = recorder_.Entries("QV_VS_Config_Cal_Statistics");
  // Of the four Cal_Statistics commands only the two with a usable value were posted; the text and
  // the empty map left no entry.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].info["VALUE"], QVObj(false));
  EXPECT_EQ(entries[1].info["VALUE"], QVObj(true));
  EXPECT_TRUE(returns.empty());
}

}  // namespace
