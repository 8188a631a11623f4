// The broadcast tracer: adverts to records, and over loopback between domain A
// (tracer) and domain B (reception, advertiser and broker) the scan's reports and
// DirectProbe filling the caller's record.
#include "lan/QVLanPeerTracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domain/BelongingsRecord.h"
#include "core/QVObj.h"
#include "lan/LanAdvFormat.h"
#include "lan/LanDatagram.h"
#include "lan/QVLanChannelCreator.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanPeerReception.h"
#include "lan/QVLanScanner.h"
#include "services/QVBroker.h"
#include "support/kit/KitTime.h"
#include "support/kit/LogCapture.h"
#include "support/lan/LanTestEnvironment.h"
#include "support/lan/LanTestListener.h"
#include "wire/WireFields.h"

namespace lan_peer_tracer_test {

// The features value and the last user id byte are distinctive so that later checks can tell
// carried-over data from defaults; 0x5A sits in byte 15, so finding it there shows that the id
// travelled to its very end.
QVLanIdentity Host(const std::string& name) {
  QVLanIdentity identity;
  identity.hostName = name;
  identity.deviceType = 5;
  identity.supportedFeatures = 0x8421;
  identity.userId[15] = 0x5A;
  return identity;
}

QVLanDomainOptions OptionsFor(const std::string& name) {
  QVLanDomainOptions options = lantest::LanTestOptions();
  options.identity = Host(name);
  return options;
}

// Each row makes an advert, encodes it to wire bytes, decodes these again and hands the result to
// MakeRecord, so the wire form is tested along with the rule that accepts or drops an advert.
TEST(LanPeerTracerRecordTest, AdvertsBecomeRecordsByTheVersionRule) {
  QVLanDomain domain(OptionsFor("host-a"));
  QVLanPeerTracer tracer(&domain, domain.GetOptions());
  // In host order this is 127.0.0.23. The record must take its address from here but its port from
  // the advert: 6618 is expected below, not 40001.
  const talk_base::SocketAddress sender(0x7F000017, 40001);  // an ephemeral source port
  struct Case {
    const char* label;
    int32_t advProtocol;
    std::string name;
    bool extended;
    bool zeroVersion;
    bool reported;
    // The expected record version, compared only in rows that are reported.
    uint32_t version;
  };
  // Kind 0 gives version 1 with or without the extended part. Kind 2 is reported only if it is
  // extended and has a nonzero version, here 0x10003. The last row would pass but for its name,
  // which is the tracing domain's own.
  const Case cases[] = {
      {"kind 0 short", 0, "host-b", false, false, true, 1},
      {"kind 0 extended", 0, "host-b", true, false, true, 1},
      {"kind 2 extended", 1, "host-b", true, false, true, 0x10003},
      {"kind 2 short", 1, "host-b", false, false, false, 0},
      {"kind 2 without version", 1, "host-b", true, true, false, 0},
      {"own name", 0, "host-a", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LanAdv_Message advert = LanMakeAdvert(c.advProtocol, Host(c.name), false, 6618, c.extended);
    // Cleared before encoding, so this extended advert differs from the accepted kind 2 row in its
    // version alone.
    if (c.zeroVersion) advert.Response.Version_Major = advert.Response.Version_Minor = 0;
    uint8_t wire[LanAdv_Message::kSize];
    const size_t length = LanEncodeAdvert(advert, wire);
    // A fresh record for each row, so no field can be left over from an earlier one.
    BelongingsRecord record;
    ASSERT_EQ(tracer.MakeRecord(sender, LanDecodeAdvert(wire, length), &record), c.reported);
    if (!c.reported) continue;
    EXPECT_EQ(record.m_Version, c.version);
    EXPECT_TRUE(record.m_bValid);
    EXPECT_EQ(record.DomainHandle, &domain);
    EXPECT_EQ(record.m_Address, "127.0.0.23");
    EXPECT_EQ(record.m_Port, 6618);
    EXPECT_EQ(record.m_Name, "host-b");
    EXPECT_EQ(record.m_SupportedFeatures, 0x8421u);
    EXPECT_EQ(record.m_CommWay, 1);
    EXPECT_EQ(record.m_DiscoveringState, 1);
    ASSERT_EQ(record.m_UIDLength, 16);
    // A short advert still yields a 16-byte id, but its last byte reads 0 because only the
    // extended form brings the user id.
    EXPECT_EQ(record.m_UID[15], c.extended ? 0x5A : 0);
    EXPECT_EQ(record.m_MACLength, 6);
  }
}

// Kinds of adverts a scanner passes on, by the AdvProtocol setting.
TEST(LanScannerTest, TheProtocolSettingChoosesWhichAdvertsPass) {
  struct Case {
    int32_t advProtocol;
    uint16_t advertKind;
    bool passed;
  };
  // The setting outlives this test, so the destructor puts it back to 0 even when an ASSERT
  // returns early.
  struct Reset {
    ~Reset() { lantest::SetLanTestConfig(kQVLanConfigAdvProtocol, QVObj(static_cast<int32_t>(0))); }
  } reset;
  // Setting 0 passes kind 0 and drops kind 2, setting 1 does the reverse, and 0x10001 passes kind
  // 0 and even kind 7.
  const Case cases[] = {{0, 0, true}, {0, 2, false}, {1, 2, true}, {1, 0, false},
                        {0x10001, 0, true}, {0x10001, 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advProtocol);
    // Set before the domain and the scanner are made, so either of them finds this row's value
    // whenever it reads it.
    lantest::SetLanTestConfig(kQVLanConfigAdvProtocol, QVObj(c.advProtocol));
    QVLanDomain domain(OptionsFor("host-a"));
    domain.Init();
    QVLanScanner scanner(&domain, domain.GetOptions(), 10000);
    ASSERT_TRUE(scanner.Init());
    std::atomic<int> passed{0};
    scanner.SetAdvertCallback([&](const talk_base::SocketAddress&, LanAdv_Message& advert) {
      // Counting by name keeps other adverts that reach the same port out of the result.
      if (WireFields::FieldText(advert.Response.PeerName) == "host-k") ++passed;
    });
    ASSERT_TRUE(scanner.Start());
    LanAdv_Message advert = LanMakeAdvert(0, Host("host-k"), false, 1, true);
    // Overwritten after the advert is made, which lets a row send a kind such as 7 that the
    // protocol argument was not used to choose.
    advert.Response.Kind = c.advertKind;
    uint8_t wire[LanAdv_Message::kSize];
    const size_t length = LanEncodeAdvert(advert, wire);
    BroadcastOnAllInterfaces(wire, length, domain.GetOptions().advertPort,
                             domain.GetOptions().networks);
    qvtest::Stopwatch watch;
    // A row that should pass leaves at the first advert; one that should not waits the full 500
    // ms, since only elapsed time can show that nothing came.
    while (passed.load() == 0 && watch.ElapsedMs() < 500) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopped before the checks and before the counter goes: the callback refers to it, and it is
    // destroyed ahead of the scanner.
    scanner.Stop();
    EXPECT_EQ(passed.load() > 0, c.passed);
  }
}

// Domain B serves probes and queries; domain A traces.
class LanTracerEndToEndTest : public testing::Test {
 protected:
  // B is logged in and its broker listening before A exists, so a test can trace at once. Both use
  // the same login, which B's answers to a probe depend on.
  void SetUp() override {
    QVLanChannelCreator::ResetForTesting();
    b_ = std::make_unique<QVLanDomain>(OptionsFor("host-b"));
    b_->Init();
    b_->Login("user", "1234");
    broker_.Init();
    broker_.SetTimeouts(2000, 2000);
    broker_.AddDomain(b_.get());
    broker_.StartListen();
    a_ = std::make_unique<QVLanDomain>(OptionsFor("host-a"));
    a_->Init();
    a_->Login("user", "1234");
  }
  // The broker was given B as a plain pointer, so it stops listening and drops B before B is
  // destroyed.
  void TearDown() override {
    a_.reset();
    broker_.StopListen();
    broker_.RemoveDomain(b_.get());
    b_.reset();
    QVLanChannelCreator::ResetForTesting();
  }
  int BPort() { return static_cast<QVLanPeerReception*>(b_->GetPeerReception())->GetPort(); }
  // Only what a probe needs is set; the name, version, features and id stay at their defaults, so
  // values found there later came from the probe.
  BelongingsRecord Target(int port) {
    BelongingsRecord record;
    record.m_Address = "127.0.0.1";
    record.m_Port = port;
    record.DomainHandle = a_.get();
    return record;
  }

  std::unique_ptr<QVLanDomain> b_;
  QVBroker broker_;
  std::unique_ptr<QVLanDomain> a_;
};

TEST_F(LanTracerEndToEndTest, TheScanReportsBsAnswers) {
  ASSERT_GT(BPort(), 0);
  QVPeerTracer* tracer = a_->GetPeerTracer(kQVTracerBroadcast);
  ASSERT_NE(tracer, nullptr);
  EXPECT_EQ(a_->GetPeerTracer(kQVTracerBroadcast), tracer);
  EXPECT_NE(a_->GetPeerTracer(kQVTracerDirectProbe), nullptr);
  EXPECT_NE(a_->GetPeerTracer(kQVTracerDirectProbe), tracer);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<BelongingsRecord> reports;
  // The report comes from another thread than the waiting test, hence the lock. Other statuses
  // wake the waiter too, but its condition looks only at the stored records.
  tracer->SignalStatusReport.connect([&](QVLiveDomain* d, int status, BelongingsRecord& r) {
    std::lock_guard<std::mutex> lock(mutex);
    if (d == a_.get() && status == kQVTracerFound) reports.push_back(r);
    arrived.notify_all();
  });
  tracer->SetInterval(200);
  ASSERT_TRUE(tracer->Start());
  // Starting a tracer that already runs also answers true.
  ASSERT_TRUE(tracer->Start());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !reports.empty(); }));
  }
  // Called without the lock, because a report in progress may need it to finish.
  tracer->Stop();
  std::lock_guard<std::mutex> lock(mutex);
  const BelongingsRecord& found = reports.front();
  EXPECT_EQ(found.m_Name, "host-b");
  EXPECT_EQ(found.m_Address, "127.0.0.1");
  EXPECT_EQ(found.m_Port, BPort());
  // The scan learns version 1 from the advert, while a direct probe of the same host yields
  // 0x10003.
  EXPECT_EQ(found.m_Version, 1u);
  for (const BelongingsRecord& r : reports) EXPECT_NE(r.m_Name, "host-a");
}

TEST_F(LanTracerEndToEndTest, DirectProbeFillsTheCallersRecordAndLeavesTheCurrentPeer) {
  ASSERT_GT(BPort(), 0);
  auto* tracer = static_cast<QVLanPeerTracer*>(a_->GetPeerTracer(kQVTracerBroadcast));
  BelongingsRecord target = Target(BPort());
  ASSERT_TRUE(tracer->DirectProbe(target));
  EXPECT_TRUE(target.m_bValid);
  EXPECT_EQ(target.m_Name, "host-b");
  EXPECT_EQ(target.m_Version, 0x10003u);
  EXPECT_EQ(target.m_SupportedFeatures, 0x8421u);
  EXPECT_EQ(target.m_Port, BPort());
  ASSERT_EQ(target.m_UIDLength, 16);
  EXPECT_EQ(target.m_UID[15], 0x5A);
  // A successful probe fills the caller's record only; it does not make B the domain's current
  // peer.
  BelongingsRecord current;
  EXPECT_FALSE(a_->GetCurrentPeer(&current));

  // B refuses another login: the record stays as given.
  a_->Login("user", "4321");
  // A new record, because the first one already carries B's name and could not show that a refused
  // probe writes none.
  BelongingsRecord refused = Target(BPort());
  EXPECT_FALSE(tracer->DirectProbe(refused));
  EXPECT_TRUE(refused.m_Name.empty());
}

// The listener lets the connection come up but sends nothing, so the probe fails while reading the
// response, as the log line confirms, and must do so in under 8 seconds.
TEST_F(LanTracerEndToEndTest, DirectProbeToASilentPeerEndsAtTheReadWait) {
  lantest::LanTestListener silent;
  auto* tracer = static_cast<QVLanPeerTracer*>(a_->GetPeerTracer(kQVTracerBroadcast));
  qvtest::LogCapture logs;
  qvtest::Stopwatch watch;
  BelongingsRecord target = Target(silent.Port());
  EXPECT_FALSE(tracer->DirectProbe(target));
  EXPECT_LT(watch.ElapsedMs(), 8000);
  EXPECT_TRUE(logs.Contains("DirectProbe:  Read probe response error"));
  // Port 0 is no port to connect to, so this probe fails without a peer.
  BelongingsRecord nobody = Target(0);
  EXPECT_FALSE(tracer->DirectProbe(nobody));
}

}  // namespace lan_peer_tracer_test
