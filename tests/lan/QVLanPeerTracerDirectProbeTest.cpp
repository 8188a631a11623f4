// The subnet sweep over loopback networks only: domain B's reception on 127.0.0.23
// answers probes, fakes on other 127.x addresses answer badly or stay silent (and
// count the probes open at once), every other address refuses.
#include "lan/QVLanPeerTracerDirectProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/Network.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "domain/BelongingsRecord.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanPeerReception.h"
#include "services/QVBroker.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/HeldConnectListener.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"

namespace lan_sweep_test {

uint32_t SweepIp(const std::string& text) {
  in_addr address{};
  inet_pton(AF_INET, text.c_str(), &address);
  return ntohl(address.s_addr);
}

talk_base::Network SweepNetwork(const std::string& ip) {
  talk_base::Network network;
  network.name = "t" + ip;
  network.ip = SweepIp(ip);
  network.netmask = 0xFFFFFF00;
  network.broadcast = (network.ip & network.netmask) | 0xFF;
  return network;
}

// Listeners on loopback addresses at one port. "silent" ones accept and never
// answer (they hang up after |holdMs| when it is not 0); "garbage" ones answer a
// malformed header and close. Connections still open are counted, and each
// address's first accept is numbered by the pass of the fake's loop that took it
// (connections that arrive while the loop is away share a pass).
class SweepFakes {
 public:
  SweepFakes(const std::vector<std::string>& silent, const std::vector<std::string>& garbage,
             int port, int holdMs = 0)
      : m_HoldMs(holdMs) {
    for (const std::string& a : silent) Listen(a, port, false);
    for (const std::string& a : garbage) Listen(a, port, true);
    m_Thread = std::thread([this] { Run(); });
  }
  ~SweepFakes() {
    m_Quit = true;
    m_Thread.join();
    for (const Listener& l : m_Listeners) close(l.fd);
    for (const Open& o : m_Open) close(o.fd);
  }
  bool AllListening() const { return m_AllListening; }
  int MostOpen() const { return m_MostOpen.load(); }
  // The pass that took |address|'s first connection; -1 before it came.
  int FirstAcceptPass(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_FirstPass.find(address);
    return it == m_FirstPass.end() ? -1 : it->second;
  }

 private:
  struct Listener {
    int fd;
    std::string address;
    bool garbage;
  };
  struct Open {
    int fd;
    std::chrono::steady_clock::time_point since;
  };
  void Listen(const std::string& address, int port, bool garbage) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Earlier connections of this process may leave the port in TIME_WAIT on
    // these addresses.
    const int on = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(SweepIp(address));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        listen(fd, 64) != 0) {
      m_AllListening = false;
      if (fd >= 0) close(fd);
      return;
    }
    m_Listeners.push_back({fd, address, garbage});
  }
  void Run() {
    for (int pass = 0; !m_Quit; ++pass) {
      std::vector<pollfd> fds;
      for (const Open& o : m_Open) fds.push_back({o.fd, POLLIN, 0});
      for (const Listener& l : m_Listeners) fds.push_back({l.fd, POLLIN, 0});
      const int ready = poll(fds.data(), fds.size(), 20);
      const auto now = std::chrono::steady_clock::now();
      // Closes first, so a prober's next connection never counts beside its last.
      std::vector<Open> still;
      for (size_t i = 0; i < m_Open.size(); ++i) {
        char sink[512];
        const bool held = m_HoldMs > 0 && now - m_Open[i].since >= std::chrono::milliseconds(m_HoldMs);
        if (held || ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                     read(m_Open[i].fd, sink, sizeof(sink)) <= 0)) {
          close(m_Open[i].fd);
        } else {
          still.push_back(m_Open[i]);
        }
      }
      m_Open = still;
      if (ready <= 0) continue;
      for (size_t j = 0; j < m_Listeners.size(); ++j) {
        if ((fds[fds.size() - m_Listeners.size() + j].revents & POLLIN) == 0) continue;
        const int fd = accept4(m_Listeners[j].fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) continue;
        {
          std::lock_guard<std::mutex> lock(m_Mutex);
          m_FirstPass.emplace(m_Listeners[j].address, pass);
        }
        if (m_Listeners[j].garbage) {
          const char junk[] = {0x00, 0x0D, 0x7F, 0x7F, char(0xFF), char(0xFF), 'x'};
          (void)!write(fd, junk, sizeof(junk));
          close(fd);
          continue;
        }
        m_Open.push_back({fd, now});
        m_MostOpen = std::max(m_MostOpen.load(), static_cast<int>(m_Open.size()));
      }
    }
  }

  const int m_HoldMs;
  std::vector<Listener> m_Listeners;
  bool m_AllListening = true;
  std::vector<Open> m_Open;  // the fake's thread only
  std::atomic<int> m_MostOpen{0};
  std::atomic<bool> m_Quit{false};
  std::mutex m_Mutex;
  std::map<std::string, int> m_FirstPass;  // guarded by m_Mutex
  std::thread m_Thread;
};

// The reports of one tracer, waited for with a deadline. Disconnects when gone;
// destroy it only after the tracer (whose thread emits).
class SweepReports {
 public:
  explicit SweepReports(QVPeerTracer* tracer)
      : m_Connection(tracer->SignalStatusReport.connect(
            [this](QVLiveDomain*, int status, BelongingsRecord& record) {
              std::lock_guard<std::mutex> lock(m_Mutex);
              m_Statuses.push_back(status);
              if (status == kQVTracerProbeFound) m_Found.push_back(record);
              m_Arrived.notify_all();
            })) {}
  ~SweepReports() { m_Connection.disconnect(); }
  bool WaitForEnds(int count, int ms) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      return std::count(m_Statuses.begin(), m_Statuses.end(), 5) >= count;
    });
  }
  std::vector<int> Statuses() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Statuses;
  }
  std::vector<BelongingsRecord> Found() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Found;
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Arrived;
  std::vector<int> m_Statuses;
  std::vector<BelongingsRecord> m_Found;
  talk_base::Connection m_Connection;
};

QVLanDomainOptions SweepOptions(const std::string& name, const std::string& listenAddress) {
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.identity.hostName = name;
  options.identity.deviceType = 5;
  options.listenAddress = listenAddress;
  return options;
}

// B's reception (with a broker answering probes) on 127.0.0.23; domain A sweeps
// the networks a test gives, probing B's port.
class LanSweepTest : public testing::Test {
 protected:
  void SetUp() override {
    SetB(kQVLanConfigVideoPort, 0);
    SetB(kQVLanConfigAudioPort, 0);
    StartB();
  }
  void SetB(const char* key, int port) {
    Map info;
    info["VALUE"] = QVObj(static_cast<int32_t>(port));
    bNotifications_.PostNotification(key, info);
  }
  // B's reception port is below the kernel's ephemeral range: a port of its
  // range may be in TIME_WAIT on a fake's address (a client of another test
  // bound it there), which no fake can listen on then.
  void StartB() {
    QVLanChannelCreator::ResetForTesting();
    SetB(kQVLanConfigReceptionPort, lantest::FreeLoopbackPortRun(1, "127.0.0.23"));
    QVLanDomainOptions options = SweepOptions("host-b", "127.0.0.23");
    options.configuration = &bConfig_;
    b_ = std::make_unique<QVLanDomain>(options);
    b_->Init();
    b_->Login("user", "1234");
    broker_.Init();
    broker_.SetTimeouts(2000, 2000);
    broker_.AddDomain(b_.get());
    broker_.StartListen();
    port_ = static_cast<QVLanPeerReception*>(b_->GetPeerReception())->GetPort();
  }
  void TearDown() override {
    tracer_.reset();
    reports_.reset();
    a_.reset();
    StopB();
  }
  void StopB() {
    broker_.StopListen();
    broker_.RemoveDomain(b_.get());
    b_.reset();
    QVLanChannelCreator::ResetForTesting();
  }
  // Fakes at B's port. That port was found free on B's address only; another
  // process may hold it on a fake's address, so B moves until every fake
  // listens.
  std::unique_ptr<SweepFakes> MakeFakes(const std::vector<std::string>& silent,
                                        const std::vector<std::string>& garbage,
                                        int holdMs = 0) {
    for (int attempt = 0;; ++attempt) {
      auto fakes = std::make_unique<SweepFakes>(silent, garbage, port_, holdMs);
      if (fakes->AllListening() || attempt == 5) return fakes;
      fakes.reset();
      StopB();
      StartB();
    }
  }
  // A's sweep tracer over |networks|, probes waiting |probeMs| for answers. Where
  // the receiver must answer within it, it is a bound that only catches a hang.
  QVLanPeerTracerDirectProbe* MakeTracer(std::vector<talk_base::Network> networks,
                                         int probeMs) {
    tracer_.reset();
    reports_.reset();
    networks_ = std::make_unique<lantest::LanFixedNetworks>(std::move(networks));
    QVLanDomainOptions options = SweepOptions("host-a", "127.0.0.1");
    options.networks = networks_.get();
    options.sweepProbePort = probePort_ != 0 ? probePort_ : port_;
    options.sweepConnectMs = sweepConnectMs_;
    options.sweepStartWaitMs = startWaitMs_;
    a_ = std::make_unique<QVLanDomain>(options);
    a_->Init();
    a_->Login("user", "1234");
    tracer_ = std::make_unique<QVLanPeerTracerDirectProbe>(a_.get(), a_->GetOptions());
    tracer_->SetInterval(static_cast<unsigned>(probeMs));
    EXPECT_TRUE(tracer_->Init());
    reports_ = std::make_unique<SweepReports>(tracer_.get());
    return tracer_.get();
  }

  NotificationManager bNotifications_;
  QVLanDomainConfiguration bConfig_{&bNotifications_};
  std::unique_ptr<QVLanDomain> b_;
  QVBroker broker_;
  int port_ = 0;
  // A bound for a slow machine: launching a sweep's probers under a sanitizer on a
  // loaded machine has taken more than the product's 5 s.
  int startWaitMs_ = 3 * qvtest::kLongWaitMs;
  // The probes' port (0: B's reception port) and connect bound.
  int probePort_ = 0;
  int sweepConnectMs_ = 1000;
  std::unique_ptr<lantest::LanFixedNetworks> networks_;
  std::unique_ptr<QVLanDomain> a_;
  std::unique_ptr<QVLanPeerTracerDirectProbe> tracer_;
  std::unique_ptr<SweepReports> reports_;
};

TEST_F(LanSweepTest, ASweepReportsTheReceiverAmongFakesWithinItsWidth) {
  ASSERT_GT(port_, 0);
  std::vector<std::string> silent;
  for (int n = 100; n < 140; ++n) silent.push_back("127.0.0." + std::to_string(n));
  // The silent ones hold their probers long enough for the sweep to fill its
  // width, then hang up: the probes' own wait is the receiver's.
  std::unique_ptr<SweepFakes> fakesOwner = MakeFakes(silent, {"127.0.0.200"}, 1000);
  SweepFakes& fakes = *fakesOwner;
  ASSERT_TRUE(fakes.AllListening());
  QVLanPeerTracerDirectProbe* tracer =
      MakeTracer({SweepNetwork("127.0.0.1")}, qvtest::kLongWaitMs);
  SweepReports& reports = *reports_;
  // At the default level the sweep logs one summary, not a line per silent host.
  auto log = std::make_unique<qvtest::LogCapture>(talk_base::LS_INFO, true);
  ASSERT_TRUE(tracer->Start());
  EXPECT_TRUE(tracer->Start());  // a sweep runs: nothing more
  ASSERT_TRUE(reports.WaitForEnds(1, 3 * qvtest::kLongWaitMs));
  EXPECT_EQ(reports.Statuses(), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(log->Count("Connect fail"), 0);
  EXPECT_EQ(log->Count("Subnet sweep ended"), 1);
  EXPECT_EQ(log->Count("hosts asked, 1 receivers found"), 1);
  log.reset();
  const std::vector<BelongingsRecord> found = reports.Found();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].m_Address, "127.0.0.23");
  EXPECT_EQ(found[0].m_Port, port_);
  EXPECT_EQ(found[0].m_Name, "host-b");
  EXPECT_TRUE(found[0].m_bValid);
  EXPECT_EQ(found[0].m_DiscoveringState, 1);
  EXPECT_EQ(found[0].DomainHandle, a_.get());
  EXPECT_LE(fakes.MostOpen(), 32);
  EXPECT_GE(fakes.MostOpen(), 2);
  EXPECT_EQ(tracer->GetState(), QVLanPeerTracerDirectProbe::kIdle);

  // Once idle, a new Start sweeps again.
  ASSERT_TRUE(tracer->Start());
  ASSERT_TRUE(reports.WaitForEnds(2, 3 * qvtest::kLongWaitMs));
  EXPECT_EQ(reports.Found().size(), 2u);
}

// Several networks, each with its own host number among them: the sweep passes
// over them and ends (a prober meeting the own number takes the next one). The
// ".59." network goes first.
TEST_F(LanSweepTest, ManyNetworksEndAndTheFiftyNineNetworkGoesFirst) {
  ASSERT_GT(port_, 0);
  std::unique_ptr<SweepFakes> fakesOwner = MakeFakes({"127.0.1.1", "127.0.59.1"}, {});
  SweepFakes& fakes = *fakesOwner;
  ASSERT_TRUE(fakes.AllListening());
  std::vector<talk_base::Network> networks;
  for (const char* ip : {"127.0.1.2", "127.0.2.17", "127.0.1.9", "127.0.59.254", "127.0.3.1",
                         "127.0.4.33"}) {
    networks.push_back(SweepNetwork(ip));
  }
  QVLanPeerTracerDirectProbe* tracer = MakeTracer(networks, 200);
  SweepReports& reports = *reports_;
  ASSERT_TRUE(tracer->Start());
  ASSERT_TRUE(reports.WaitForEnds(1, 30000));
  EXPECT_EQ(reports.Statuses(), (std::vector<int>{3, 5}));
  // Hundreds of probes lie between the two; a loaded machine may still leave both
  // waiting for the same pass of the fakes' loop.
  const int fiftyNine = fakes.FirstAcceptPass("127.0.59.1");
  const int one = fakes.FirstAcceptPass("127.0.1.1");
  EXPECT_GE(fiftyNine, 0);
  EXPECT_GE(one, 0);
  EXPECT_LE(fiftyNine, one);
}

TEST_F(LanSweepTest, StopMidSweepEndsItWithOneEnd) {
  ASSERT_GT(port_, 0);
  std::vector<std::string> silent;
  for (int n = 1; n < 60; ++n) {
    if (n != 23) silent.push_back("127.0.0." + std::to_string(n));  // B holds .23
  }
  std::unique_ptr<SweepFakes> fakesOwner = MakeFakes(silent, {});
  SweepFakes& fakes = *fakesOwner;
  ASSERT_TRUE(fakes.AllListening());
  QVLanPeerTracerDirectProbe* tracer = MakeTracer({SweepNetwork("127.0.0.254")}, 1500);
  SweepReports& reports = *reports_;
  ASSERT_TRUE(tracer->Start());
  tracer->Stop();
  ASSERT_TRUE(reports.WaitForEnds(1, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // B may have answered before the stop came.
  const std::vector<int> statuses = reports.Statuses();
  EXPECT_EQ(statuses.front(), 3);
  EXPECT_EQ(statuses.back(), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 5), 1);
  EXPECT_EQ(tracer->GetState(), QVLanPeerTracerDirectProbe::kIdle);
  tracer->Stop();  // idle: nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(reports.Statuses().size(), statuses.size());
}

// Holds the tracer's thread in the receiver of the first sweep's end (the tracer
// is idle by then) until released or a deadline passes. Shared with the slot, so
// it outlives the test body for as long as the tracer may emit.
struct SweepEndHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
  bool used = false;
};

// A Start that waits longer than its bound answers false, yet the sweep it asked
// for begins when the tracer's thread is free again and reports as any other:
// 3, the receiver's 4, one 5.
TEST_F(LanSweepTest, ASweepBegunAfterStartGaveUpStillReports) {
  ASSERT_GT(port_, 0);
  startWaitMs_ = 1000;
  // Nothing but the receiver listens: the probes' wait is its answer's.
  QVLanPeerTracerDirectProbe* tracer =
      MakeTracer({SweepNetwork("127.0.0.1")}, qvtest::kLongWaitMs);
  SweepReports& reports = *reports_;
  auto hold = std::make_shared<SweepEndHold>();
  tracer->SignalStatusReport.connect([hold](QVLiveDomain*, int status, BelongingsRecord&) {
    if (status != kQVTracerSweepEnded) return;
    std::unique_lock<std::mutex> lock(hold->mutex);
    if (hold->used) return;
    hold->used = true;
    hold->holding = true;
    hold->changed.notify_all();
    hold->changed.wait_for(lock, std::chrono::seconds(20), [&] { return hold->released; });
  });
  // Released however the test ends, so the tracer's thread is never held past it.
  struct Release {
    std::shared_ptr<SweepEndHold> hold;
    ~Release() {
      std::lock_guard<std::mutex> lock(hold->mutex);
      hold->released = true;
      hold->changed.notify_all();
    }
  } release{hold};

  {
    // A slow machine may take longer than the wait to launch the first sweep's
    // probers: that sweep runs and reports all the same.
    qvtest::LogCapture quiet(talk_base::LS_ERROR, true);
    tracer->Start();
  }
  {
    std::unique_lock<std::mutex> lock(hold->mutex);
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return hold->holding; }));
  }
  EXPECT_EQ(tracer->GetState(), QVLanPeerTracerDirectProbe::kIdle);
  {
    qvtest::LogCapture logs(talk_base::LS_WARNING, true);
    EXPECT_FALSE(tracer->Start());  // the thread is held: Start gives up after 1 s
    EXPECT_TRUE(logs.Contains("the tracer's thread did not answer"));
  }
  {
    std::lock_guard<std::mutex> lock(hold->mutex);
    hold->released = true;
    hold->changed.notify_all();
  }
  ASSERT_TRUE(reports.WaitForEnds(2, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reports.Statuses(), (std::vector<int>{3, 4, 5, 3, 4, 5}));
  EXPECT_EQ(tracer->GetState(), QVLanPeerTracerDirectProbe::kIdle);
}

// A sweep whose probe is held in its connect (the address takes no connection and
// refuses none) ends at once when it is stopped, also once every other host has
// been asked and it only waits for that probe (finishing), or when its domain goes
// with the program: the probe's connect is aborted, not waited out (60 s here).
struct HeldSweepCase {
  const char* name;
  bool finishing;   // acts once the sweep only waits for its last probes
  bool domainEnds;  // else the tracer is stopped
};

void PrintTo(const HeldSweepCase& c, std::ostream* out) { *out << c.name; }

class HeldSweepTest : public LanSweepTest, public ::testing::WithParamInterface<HeldSweepCase> {};

TEST_P(HeldSweepTest, EndsAtOnceWithAProbeHeldInItsConnect) {
  // The abort takes moments (over a second on a loaded machine); a sweep that
  // waits its held probe out takes the connect's whole bound: a bound between the
  // two that only the latter misses.
  constexpr int kHoldMs = 60000;
  constexpr int kBoundMs = kHoldMs / 4;
  lantest::HeldConnectListener held("127.0.0.77");
  ASSERT_TRUE(held.Holding());
  probePort_ = held.Port();
  sweepConnectMs_ = kHoldMs;
  MakeTracer({SweepNetwork("127.0.0.254")}, qvtest::kLongWaitMs);
  // The domain's own sweep tracer, as the player uses it.
  tracer_.reset();
  reports_.reset();
  QVPeerTracer* sweep = a_->GetPeerTracer(kQVTracerDirectProbe);
  ASSERT_NE(sweep, nullptr);
  SweepReports reports(sweep);
  ASSERT_TRUE(sweep->Start());
  ASSERT_TRUE(held.WaitForHeldConnects(1, 3 * qvtest::kLongWaitMs)) << "no probe reached the held address";
  if (GetParam().finishing) {
    auto* tracer = dynamic_cast<QVLanPeerTracerDirectProbe*>(sweep);
    ASSERT_NE(tracer, nullptr);
    ASSERT_TRUE(qvtest::WaitUntil([tracer] { return tracer->GetState() == QVLanPeerTracerDirectProbe::kFinishing; }))
        << "the sweep did not get to its last probe";
  }

  const auto begun = std::chrono::steady_clock::now();
  if (GetParam().domainEnds) {
    a_.reset();
  } else {
    sweep->Stop();
    EXPECT_TRUE(reports.WaitForEnds(1, 2 * kHoldMs));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  EXPECT_LT(took.count(), kBoundMs) << "the sweep waited for its held probe";
  if (!GetParam().domainEnds) {
    const std::vector<int> statuses = reports.Statuses();
    EXPECT_EQ(statuses, (std::vector<int>{3, 5}));
    EXPECT_EQ(held.HeldConnects(), 0) << "the held connect is still under way";
    // The sweep's thread may still be returning from its end report: the domain
    // joins it before the reports' connection goes.
    a_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldSweepTest,
                         ::testing::Values(HeldSweepCase{"Stop", false, false},
                                           HeldSweepCase{"StopWhileFinishing", true, false},
                                           HeldSweepCase{"DomainEnds", false, true}),
                         [](const ::testing::TestParamInfo<HeldSweepCase>& info) { return std::string(info.param.name); });

TEST_F(LanSweepTest, NoNetworkOrNoPrefixStartsNothing) {
  talk_base::Network noPrefix = SweepNetwork("127.0.0.1");
  noPrefix.netmask = 0;
  struct Case {
    const char* label;
    std::vector<talk_base::Network> networks;
  };
  const Case cases[] = {{"none", {}}, {"no prefix", {noPrefix}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QVLanPeerTracerDirectProbe* tracer = MakeTracer(c.networks, 200);
    SweepReports& reports = *reports_;
    EXPECT_FALSE(tracer->Start());
    EXPECT_TRUE(reports.Statuses().empty());
  }
}

TEST_F(LanSweepTest, TheDomainMakesOneSweepTracer) {
  MakeTracer({SweepNetwork("127.0.0.1")}, 200);
  QVPeerTracer* sweep = a_->GetPeerTracer(kQVTracerDirectProbe);
  ASSERT_NE(sweep, nullptr);
  EXPECT_EQ(a_->GetPeerTracer(kQVTracerDirectProbe), sweep);
  EXPECT_NE(a_->GetPeerTracer(kQVTracerBroadcast), sweep);
  EXPECT_EQ(a_->GetPeerTracer(7), nullptr);
}

}  // namespace lan_sweep_test
