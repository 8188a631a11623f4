// The system object: the scan relay's table, observers changed while reports flood
// in from other threads, a shared observer that a report outlasting its removal
// keeps alive, the GUI thread's executor, and a real player on the LAN
// test domain (the domain handle, the probe, a loopback scan that finds a test
// advertiser, no LAN password in the log, the system's end racing a sweep of the
// loopback network that reports the receiver stand-in it found).
#include "app/QVSystem.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/BelongingsRecordApple.h"
#include "app/BelongingsScanObserver.h"
#include "app/GuiThread.h"
#include "app/NotificationInfo.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OperationManagerApple.h"
#include "app/ReceiverFacade.h"
#include "base/Event.h"
#include "base/Logging.h"
#include "base/Network.h"
#include "core/ProgramExit.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainOptions.h"
#include "lan/QVLanPeerReception.h"
#include "lan/QVLanPeerTracerDirectProbe.h"
#include "support/app/AppTestRig.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/HeldConnectListener.h"
#include "support/lan/LanOptionsDomainFactory.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/receiver/StandInProgram.h"

namespace system_test {

using qvtest::kLongWaitMs;

constexpr char kLanUser[] = "lan@qvpresenter.invalid";
constexpr char kLanPassword[] = "lan-secret-4711";

class RecordingObserver : public BelongingsScanObserver {
 public:
  void addDiscoverBelongingRecord(BelongingsRecordApple* record) override {
    Add("add:" + record->m_Name().toStdString() + ":" + std::to_string(record->m_bValid()));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!kept_) kept_ = record->copyWithZone();
  }
  void delDiscoverBelongingRecord(BelongingsRecordApple* record) override {
    Add("del:" + record->m_Name().toStdString() + ":" + std::to_string(record->m_bValid()));
  }
  void OnScanEvent(int32_t status) override { Add("event:" + std::to_string(status)); }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  bool WaitFor(const std::string& call) {
    return qvtest::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
    });
  }
  std::unique_ptr<BelongingsRecordApple> TakeKept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(kept_);
  }

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::unique_ptr<BelongingsRecordApple> kept_;
};

QVSystemOptions TestSystemOptions(const std::string& domain = lantest::kLanTestDomainName) {
  QVSystemOptions options;
  options.lanDomainName = QString::fromStdString(domain);
  options.lanUserName = kLanUser;
  options.lanPassword = kLanPassword;
  options.player = apptest::TestPlayerOptions();
  return options;
}

class QVSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLanChannelCreator::ResetForTesting();
    ASSERT_EQ(QVSystem::defaultQVSystem(), nullptr);
  }
  void TearDown() override {
    QVSystem::releaseDefaultQVSystem();
    QVLanChannelCreator::ResetForTesting();
  }
  QVSystem* Make(const QVSystemOptions& options = TestSystemOptions()) {
    new QVSystem(options);
    QVSystem* system = QVSystem::defaultQVSystem();
    EXPECT_NE(system, nullptr);
    return system;
  }

  apptest::ScopedTestGuiThread gui_;
};

QVariantMap Report(int status, int discovering = 1, const QString& name = "Room") {
  return QVariantMap{{"Status", qlonglong(status)},
                     {"m_DiscoveringState", qlonglong(discovering)},
                     {"m_Name", name},
                     {"m_bValid", false},
                     {"m_UIDLength", qlonglong(6)},
                     {"m_UID", QVariant::fromValue(NotificationInfo(nullptr))}};
}

TEST_F(QVSystemTest, TheRelayCallsObserversAsTheStatusAndStateSay) {
  QVSystem* system = Make(TestSystemOptions("LiveDomain_NoSuchDomain"));
  RecordingObserver observer;
  EXPECT_TRUE(system->AddBelongingsObserver(&observer));
  EXPECT_TRUE(system->AddBelongingsObserver(&observer));  // once only
  struct Case {
    int status;
    int discovering;
    std::vector<std::string> calls;
  } cases[] = {
      {6, 1, {}},
      {-1, 1, {}},
      {0, 1, {"event:0"}},
      {2, 1, {"event:2"}},
      {3, 1, {"event:3"}},
      {5, 0, {"event:5"}},
      {1, 1, {"event:1", "add:Room:1"}},
      {1, 0, {"event:1", "del:Room:1"}},
      {1, 2, {"event:1"}},
      {4, 1, {"event:4", "add:Room:1"}},
      {4, 0, {"event:4", "del:Room:1"}},
      {4, 2, {"event:4"}},
  };
  for (const Case& c : cases) {
    observer.Clear();
    system->OnBelongingsScanReport(Report(c.status, c.discovering));
    EXPECT_EQ(observer.Calls(), c.calls) << c.status << "/" << c.discovering;
  }
  // The record came from the report, without bytes for a null UID box.
  std::unique_ptr<BelongingsRecordApple> kept = observer.TakeKept();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->m_UID(), nullptr);
  EXPECT_EQ(kept->m_FeatureOptions(), 0xFFFFu);
  system->RemoveBelongingsObserver(&observer);
  observer.Clear();
  system->OnBelongingsScanReport(Report(1));
  EXPECT_TRUE(observer.Calls().empty());
  // No domain logged in: no probe.
  EXPECT_FALSE(system->StartProbeLanDomain());
  system->StopProbeLanDomain();
}

// An observer that counts its calls and the calls under way; each call takes a
// while, so that a removal may meet one under way.
class CountingObserver : public BelongingsScanObserver {
 public:
  void addDiscoverBelongingRecord(BelongingsRecordApple*) override { Call(); }
  void delDiscoverBelongingRecord(BelongingsRecordApple*) override { Call(); }
  void OnScanEvent(int32_t) override { Call(); }

  bool WaitCalled() { return called_.Wait(kLongWaitMs); }
  int Calls() const { return calls_.load(); }
  int Inside() const { return inside_.load(); }

 private:
  void Call() {
    ++inside_;
    ++calls_;
    called_.Set();
    // A tenth of a millisecond on the clock (yields would wait out whole time
    // slices on a loaded machine).
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    while (std::chrono::steady_clock::now() < until) {
    }
    --inside_;
  }
  std::atomic<int> calls_{0};
  std::atomic<int> inside_{0};
  talk_base::Event called_{true, false};
};

// Observers added and removed while two threads flood in reports: each is
// reached while registered, no call of it runs when its removal returns, and
// none begins afterwards.
TEST_F(QVSystemTest, ObserversComeAndGoWhileReportsFloodIn) {
  QVSystem* system = Make(TestSystemOptions("LiveDomain_NoSuchDomain"));
  // Kept until the tracers have ended, so that a late call is counted and touches
  // nothing freed.
  std::vector<std::unique_ptr<CountingObserver>> removed;
  std::vector<int> callsAtRemoval;
  std::atomic<bool> stop{false};
  std::vector<std::thread> tracers;
  // Also when an assertion ends the test early.
  struct StopTracers {
    ~StopTracers() { Stop(); }
    void Stop() {
      stop->store(true);
      for (std::thread& tracer : *tracers) tracer.join();
      tracers->clear();
    }
    std::atomic<bool>* stop;
    std::vector<std::thread>* tracers;
  } stopTracers{&stop, &tracers};
  for (int i = 0; i < 2; ++i) {
    tracers.emplace_back([&stop] {
      NotificationTranslatorApple* translator =
          NotificationTranslatorApple::defaultNotificationTranslator();
      while (!stop.load()) {
        translator->PostNotification("QV_Notification_Belongings_Scan_Status", Report(1));
      }
    });
  }
  for (int round = 0; round < 100; ++round) {
    auto observer = std::make_unique<CountingObserver>();
    system->AddBelongingsObserver(observer.get());
    const bool called = observer->WaitCalled();
    system->RemoveBelongingsObserver(observer.get());
    const int inside = observer->Inside();
    callsAtRemoval.push_back(observer->Calls());
    removed.push_back(std::move(observer));
    ASSERT_TRUE(called) << "round " << round << ": no report reached the observer";
    ASSERT_EQ(inside, 0) << "round " << round << ": a call ran on past the removal";
  }
  stopTracers.Stop();
  for (size_t i = 0; i < removed.size(); ++i) {
    EXPECT_EQ(removed[i]->Calls(), callsAtRemoval[i]) << "round " << i << ": called after its removal";
  }
}

// An observer added by std::shared_ptr (through the facade, as the pairing flows
// add themselves) and let go by its owner once the removal gave up waiting for a
// report blocked in it: the report still touches it, and it goes when that
// report's call ends, on the GUI thread.
TEST_F(QVSystemTest, AReportOutlastingTheRemovalsWaitKeepsItsSharedObserverAlive) {
  QVSystemOptions options = TestSystemOptions("LiveDomain_NoSuchDomain");
  options.detachWaitMs = 20;
  QVSystem* system = Make(options);
  talk_base::Event entered(true, false);
  talk_base::Event release(true, false);
  class BlockingObserver : public BelongingsScanObserver {
   public:
    BlockingObserver(talk_base::Event* entered, talk_base::Event* release)
        : entered_(entered), release_(release) {}
    void addDiscoverBelongingRecord(BelongingsRecordApple*) override {}
    void delDiscoverBelongingRecord(BelongingsRecordApple*) override {}
    void OnScanEvent(int32_t status) override {
      entered_->Set();
      release_->Wait(kLongWaitMs);
      last_ = status;
    }

   private:
    talk_base::Event* const entered_;
    talk_base::Event* const release_;
    int32_t last_ = -1;
  };
  // Apart from its control block, which the watcher below keeps.
  std::shared_ptr<BlockingObserver> observer(new BlockingObserver(&entered, &release));
  BlockingObserver* raw = observer.get();
  DefaultReceiverFacade facade(system, nullptr);
  EXPECT_TRUE(facade.AddSharedBelongingsObserver(observer));
  std::atomic<bool> reported{false};
  std::thread tracer([&] {
    system->OnBelongingsScanReport(Report(0));
    reported = true;
  });
  ASSERT_TRUE(entered.Wait(kLongWaitMs));
  facade.RemoveBelongingsObserver(raw);
  EXPECT_FALSE(reported.load()) << "the report should outlast the removal's wait";
  const std::weak_ptr<BlockingObserver> watched = observer;
  observer.reset();
  EXPECT_FALSE(watched.expired()) << "the running report holds its observer";
  release.Set();
  tracer.join();
  // The report held the last reference: the observer goes on the GUI thread.
  EXPECT_FALSE(watched.expired()) << "let go on the tracer's thread";
  EXPECT_TRUE(gui_.gui().PumpUntil([&] { return watched.expired(); }, kLongWaitMs));
}

TEST_F(QVSystemTest, TheDomainHandleComesWithStateOneAndStays) {
  QVSystem* system = Make();
  ASSERT_TRUE(qvtest::WaitUntil([system] { return system->DomainHandle() != nullptr; }));
  void* handle = system->DomainHandle();
  int other = 0;
  NotificationTranslatorApple::defaultNotificationTranslator()->PostNotification(
      kQVNotificationDomainStatusChanged,
      QVariantMap{{"STATE", qlonglong(0)}, {"DOMAINHANDLE", QVariant::fromValue(NotificationInfo(&other))}});
  EXPECT_EQ(system->DomainHandle(), handle);
  EXPECT_EQ(QVSystem::getOSVersion().count('.'), 1);
}

TEST_F(QVSystemTest, TheGuiExecutorRunsOperationsOnTheMainThread) {
  Make(TestSystemOptions("LiveDomain_NoSuchDomain"));
  OperationManagerApple* bridge = OperationManagerApple::defaultOperationManager();
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> onMain{false};
  auto body = [&](const QVariant& arguments, QVariant& results) {
    onMain = std::this_thread::get_id() == main;
    EXPECT_EQ(arguments.toMap().value("N"), QVariant(qlonglong(3)));
    results = QVariantMap{{"Done", true}};
    ran.fetch_add(1);
  };
  std::atomic<int> returned{0};
  auto ret = [&](const QVariant& results, QVariant&) {
    EXPECT_EQ(results.toMap().value("Done"), QVariant(true));
    returned.fetch_add(1);
  };
  // Inline on the main thread.
  EXPECT_TRUE(bridge->ExecOperation(kGUIThreadExecutorName, "FeatureInit", QVariantMap{{"N", 3}},
                                    body, ret, true));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(onMain.load());
  // From a worker without waiting: it returns before the body, which runs when the
  // main thread gets to it.
  std::thread worker([&] {
    EXPECT_TRUE(bridge->ExecOperation(kGUIThreadExecutorName, "FeatureStart",
                                      QVariantMap{{"N", 3}}, body, ret, false));
    EXPECT_EQ(ran.load(), 1);
  });
  worker.join();
  EXPECT_TRUE(gui_.gui().PumpUntil([&] { return returned.load() == 2; }, kLongWaitMs));
  EXPECT_TRUE(onMain.load());
  // From a worker that waits: it returns after the return ran on the main thread.
  std::atomic<bool> workerDone{false};
  std::thread waiter([&] {
    EXPECT_TRUE(bridge->ExecOperation(kGUIThreadExecutorName, "Restart_Feature_Hoster",
                                      QVariantMap{{"N", 3}}, body, ret, true));
    EXPECT_EQ(returned.load(), 3);
    workerDone = true;
  });
  EXPECT_TRUE(gui_.gui().PumpUntil([&] { return workerDone.load(); }, kLongWaitMs));
  waiter.join();
  EXPECT_TRUE(onMain.load());
  // A name nobody registered: false, nothing runs.
  EXPECT_FALSE(bridge->ExecOperation("NoSuchExecutor", "FeatureInit", QVariantMap(), body, ret,
                                     true));
  EXPECT_EQ(ran.load(), 3);
}

TEST_F(QVSystemTest, ALoopbackScanFindsATestAdvertiserAndNoLanPasswordIsLogged) {
  qvtest::LogCapture log(talk_base::LS_SENSITIVE, /*quiet=*/true);
  QVSystem* system = Make();
  // The player's start set the threshold to information: every line counts here.
  talk_base::LogMessage::SetLogToStderr(false);
  talk_base::LogMessage::SetMinSeverity(talk_base::LS_SENSITIVE);
  ASSERT_TRUE(qvtest::WaitUntil([system] { return system->DomainHandle() != nullptr; }));
  // A second log-in with every line logged.
  system->QVPlayer()->LogoutDomain(lantest::kLanTestDomainName);
  system->QVPlayer()->LoginDomain(lantest::kLanTestDomainName, kLanUser, kLanPassword,
                                  kQVNotificationDomainStatusChanged);

  // Another host on the loopback network with the same LAN account answers queries.
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.identity.hostName = "host-b";
  options.identity.deviceType = 5;
  QVLanDomain advertiser(options);
  ASSERT_TRUE(advertiser.Init());
  advertiser.Login(kLanUser, kLanPassword);
  auto* reception = static_cast<QVLanPeerReception*>(advertiser.GetPeerReception());
  ASSERT_NE(reception, nullptr);
  ASSERT_TRUE(reception->Start());

  RecordingObserver observer;
  system->AddBelongingsObserver(&observer);
  ASSERT_TRUE(qvtest::WaitUntil([system] { return system->DomainHandle() != nullptr; }));
  EXPECT_TRUE(system->StartScanBelongings());
  EXPECT_TRUE(observer.WaitFor("add:host-b:1"));
  system->StopScanBelongings();
  system->RemoveBelongingsObserver(&observer);
  std::unique_ptr<BelongingsRecordApple> found = observer.TakeKept();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->m_Address().toStdString(), "127.0.0.1");
  EXPECT_EQ(found->DomainHandle(), system->DomainHandle());
  reception->Stop();
  QVSystem::releaseDefaultQVSystem();
  EXPECT_FALSE(log.Lines().empty());
  EXPECT_FALSE(log.Contains(kLanPassword)) << "the LAN password reached the log";
}

// The sweep's domain: 127.0.0.0/24 seen from 127.0.0.200, so the sweep probes
// 127.0.0.1, where the receiver stand-in listens, at the stand-in's reception port
// (every other address refuses at once).
constexpr char kSweepDomainName[] = "LiveDomain_Lan_SystemSweep";
std::atomic<int> g_SweepProbePort{0};
QVLanDomainOptions SweepDomainOptions(int probePort) {
  static lantest::LanFixedNetworks networks([] {
    talk_base::Network network;
    network.name = "t1";
    network.ip = 0x7F0000C8;
    network.netmask = 0xFFFFFF00;
    network.broadcast = 0x7F0000FF;
    return std::vector<talk_base::Network>{network};
  }());
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.networks = &networks;
  options.sweepProbePort = probePort;
  options.sweepWidth = 4;
  return options;
}
lantest::LanOptionsDomainFactory g_SweepDomains(kSweepDomainName,
                                                [] { return SweepDomainOptions(g_SweepProbePort.load()); });

// A sweep held in a probe's connect: the same network, probed at the port of a
// held-connect listener on 127.0.0.77 (every other address refuses at once), each
// connect bounded at 20 s.
constexpr char kHeldSweepDomainName[] = "LiveDomain_Lan_SystemHeldSweep";
constexpr int kHeldConnectMs = 20000;
std::atomic<int> g_HeldProbePort{0};
lantest::LanOptionsDomainFactory g_HeldSweepDomains(kHeldSweepDomainName, [] {
  QVLanDomainOptions options = SweepDomainOptions(g_HeldProbePort.load());
  options.sweepConnectMs = kHeldConnectMs;
  return options;
});

// The program's end: once the Exit began, a probe of the receiver stand-in
// answers false without reaching it, and neither the sweep (which would probe it)
// nor the scan starts; the same probe before the end reaches it.
TEST_F(QVSystemTest, OnceTheExitBeganNoProbeSweepOrScanStarts) {
  qvtest::StandInProgram standIn(QV_TEST_PROGRAM_RECEIVER_STANDIN, "5522", {"--probe-code", kLanPassword});
  ASSERT_TRUE(standIn.Start()) << standIn.Log();
  g_SweepProbePort = standIn.ReceptionPort();
  QVSystem* system = Make(TestSystemOptions(kSweepDomainName));
  ASSERT_TRUE(qvtest::WaitUntil([system] { return system->DomainHandle() != nullptr; }));
  BelongingsRecordApple record;
  record.setM_Address(QStringLiteral("127.0.0.1"));
  record.setM_Port(standIn.ReceptionPort());
  record.setM_CommWay(0);
  record.setM_DiscoveringState(1);
  record.setM_bValid(true);
  record.setDomainHandle(system->DomainHandle());
  ASSERT_TRUE(system->ProbeBelonging(&record)) << standIn.Log();
  ASSERT_EQ(standIn.Ask("probes"), "probes 1");

  struct ExitEnd {
    ~ExitEnd() { EndProgramExit(); }
  } exitEnd;
  BeginProgramExit(250);
  EXPECT_FALSE(system->ProbeBelonging(&record));
  EXPECT_FALSE(system->StartProbeLanDomain());
  EXPECT_FALSE(system->StartScanBelongings());
  EXPECT_EQ(standIn.Ask("probes"), "probes 1");
}

// Holds the first found report of the stand-in on the sweep's thread until the
// test lets it go; remembers that thread and whether that report has ended, and
// counts every call.
class FoundHoldingObserver : public BelongingsScanObserver {
 public:
  void addDiscoverBelongingRecord(BelongingsRecordApple* record) override {
    ++calls_;
    if (record->m_Name() != QStringLiteral("StandIn") || held_.exchange(true)) return;
    thread_ = static_cast<pid_t>(::syscall(SYS_gettid));
    found_.Set();
    release_.Wait(kLongWaitMs);
    held_ended_ = true;
  }
  void delDiscoverBelongingRecord(BelongingsRecordApple*) override { ++calls_; }
  void OnScanEvent(int32_t) override { ++calls_; }

  bool WaitFound() { return found_.Wait(kLongWaitMs); }
  void Release() { release_.Set(); }
  bool HeldEnded() const { return held_ended_.load(); }
  int Calls() const { return calls_.load(); }
  // The sweep's thread that reported (valid once found).
  pid_t Thread() const { return thread_; }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> held_ended_{false};
  std::atomic<int> calls_{0};
  pid_t thread_ = 0;  // written before found_ is set
  talk_base::Event found_{true, false};
  talk_base::Event release_{true, false};
};

// The system goes while the sweep reports the receiver it found. What the end
// must order (the sweep's thread done with the player's belongings manager before
// the manager is freed) shows only to the sanitizers as a race or a use after
// free: the test runs in the ThreadSanitizer build as in the others. What it sees
// itself: the end begins with that report under way, and once the end has
// returned the report has ended, the sweep's thread that made it is gone, and no
// call reaches the observer any more.
TEST_F(QVSystemTest, RaceOfTheSystemsEndWithASweepReportingTheReceiverItFound) {
  qvtest::StandInProgram standIn(QV_TEST_PROGRAM_RECEIVER_STANDIN, "5521",
                                 {"--probe-code", kLanPassword});
  ASSERT_TRUE(standIn.Start()) << standIn.Log();
  g_SweepProbePort = standIn.ReceptionPort();
  QVSystem* system = Make(TestSystemOptions(kSweepDomainName));
  ASSERT_TRUE(qvtest::WaitUntil([system] { return system->DomainHandle() != nullptr; }));
  auto observer = std::make_shared<FoundHoldingObserver>();
  system->AddBelongingsObserver(observer);
  // Should an assertion end the test early, the held report goes before the
  // fixture's teardown.
  struct ReleaseAtEnd {
    ~ReleaseAtEnd() { observer->Release(); }
    FoundHoldingObserver* observer;
  } releaseAtEnd{observer.get()};
  ASSERT_TRUE(system->StartProbeLanDomain());
  ASSERT_TRUE(observer->WaitFound()) << standIn.Log();
  const std::string sweepThread = "/proc/self/task/" + std::to_string(observer->Thread());
  ASSERT_EQ(::access(sweepThread.c_str(), F_OK), 0);

  std::atomic<bool> ended{false};
  std::atomic<bool> reportEndedFirst{false};
  std::atomic<int> callsAtEnd{-1};
  std::thread ending([&] {
    QVSystem::releaseDefaultQVSystem();
    reportEndedFirst = observer->HeldEnded();
    callsAtEnd = observer->Calls();
    ended = true;
  });
  // The end has begun (it clears the process-wide object first) while the
  // report is held; only then does the report go on.
  ASSERT_TRUE(qvtest::WaitUntil([] { return QVSystem::defaultQVSystem() == nullptr; }));
  EXPECT_FALSE(observer->HeldEnded());
  observer->Release();
  ending.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(reportEndedFirst.load()) << "the system's end returned while its sweep still reported";
  EXPECT_NE(::access(sweepThread.c_str(), F_OK), 0) << "the sweep's thread outlived the system";
  EXPECT_EQ(observer->Calls(), callsAtEnd.load()) << "a report reached the observer after the end";
}

// A sweep held in a probe's connect ends at once: a stop reaches the observers'
// end of probing (the pairing window's wait for the probe's stop), also once the
// sweep only waits for that probe (finishing), and the system's end (Exit)
// returns, each within a second, far inside the held connect's 20 s.
struct HeldSweepEnd {
  const char* name;
  bool finishing;   // acts once the sweep only waits for its last probes
  bool systemEnds;  // else the probe is stopped
};

void PrintTo(const HeldSweepEnd& c, std::ostream* out) { *out << c.name; }

class HeldSweepEndTest : public QVSystemTest, public ::testing::WithParamInterface<HeldSweepEnd> {};

TEST_P(HeldSweepEndTest, EndsWithinASecond) {
  constexpr int kBoundMs = 1000;
  lantest::HeldConnectListener held("127.0.0.77");
  ASSERT_TRUE(held.Holding());
  g_HeldProbePort = held.Port();
  QVSystem* system = Make(TestSystemOptions(kHeldSweepDomainName));
  ASSERT_TRUE(qvtest::WaitUntil([system] { return system->DomainHandle() != nullptr; }));
  auto observer = std::make_shared<RecordingObserver>();
  system->AddBelongingsObserver(observer);
  ASSERT_TRUE(system->StartProbeLanDomain());
  ASSERT_TRUE(held.WaitForHeldConnects(1, 3 * kLongWaitMs)) << "no probe reached the held address";
  if (GetParam().finishing) {
    auto* domain = static_cast<QVLanDomain*>(static_cast<QVLiveDomain*>(system->DomainHandle()));
    auto* sweep = dynamic_cast<QVLanPeerTracerDirectProbe*>(domain->GetPeerTracer(kQVTracerDirectProbe));
    ASSERT_NE(sweep, nullptr);
    ASSERT_TRUE(qvtest::WaitUntil([sweep] { return sweep->GetState() == QVLanPeerTracerDirectProbe::kFinishing; }))
        << "the sweep did not get to its last probe";
  }

  const auto begun = std::chrono::steady_clock::now();
  if (GetParam().systemEnds) {
    QVSystem::releaseDefaultQVSystem();
  } else {
    system->StopProbeLanDomain();
    EXPECT_TRUE(observer->WaitFor("event:5"));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  EXPECT_LT(took.count(), kBoundMs) << "the sweep's end waited for its held probe";
  EXPECT_LT(took.count(), kHeldConnectMs);
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldSweepEndTest,
                         ::testing::Values(HeldSweepEnd{"ProbeStop", false, false},
                                           HeldSweepEnd{"ProbeStopWhileFinishing", true, false},
                                           HeldSweepEnd{"SystemEnd", false, true}),
                         [](const ::testing::TestParamInfo<HeldSweepEnd>& info) { return std::string(info.param.name); });

}  // namespace system_test
