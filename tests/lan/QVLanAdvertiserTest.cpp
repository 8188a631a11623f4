// The advertiser of a running reception over loopback broadcasts: answers to
// matching queries in both forms, silence for the rest and for malformed
// datagrams, coalesced answers to a flood, unsolicited adverts; and the broadcast
// function's choice of networks.
#include "lan/QVLanAdvertiser.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lan/LanAdvFormat.h"
#include "lan/LanDatagram.h"
#include "lan/QVLanChannelCreator.h"
#include "core/QVObj.h"
#include "lan/QVLanDomain.h"
#include "lan/QVLanDomainConfiguration.h"
#include "lan/QVLanPeerReception.h"
#include "support/kit/KitTime.h"
#include "support/lan/LanTestEnvironment.h"
#include "wire/WireFields.h"

namespace lan_advertiser_test {

// A UDP socket on 127.255.255.255 at |port|, beside the others bound there.
class Catcher {
 public:
  explicit Catcher(int port) {
    m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7FFFFFFF);
    address.sin_port = htons(static_cast<uint16_t>(port));
    m_Bound = ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Catcher() { ::close(m_Fd); }
  bool Bound() const { return m_Bound; }
  // Every datagram within |ms|.
  std::vector<std::vector<uint8_t>> Collect(int ms) {
    return CollectUntil(ms, [](const std::vector<std::vector<uint8_t>>&) { return false; });
  }
  // Every datagram until |enough| holds for them, or |ms| passed.
  std::vector<std::vector<uint8_t>> CollectUntil(
      int ms, const std::function<bool(const std::vector<std::vector<uint8_t>>&)>& enough) {
    std::vector<std::vector<uint8_t>> got;
    qvtest::Stopwatch watch;
    while (watch.ElapsedMs() < ms && !enough(got)) {
      pollfd entry{m_Fd, POLLIN, 0};
      if (::poll(&entry, 1, 20) != 1) continue;
      uint8_t buffer[2048];
      const ssize_t n = ::recv(m_Fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n >= 0) got.emplace_back(buffer, buffer + n);
    }
    return got;
  }

 private:
  int m_Fd = -1;
  bool m_Bound = false;
};

// Adverts among |datagrams| from the host named |name|.
std::vector<std::vector<uint8_t>> From(const std::vector<std::vector<uint8_t>>& datagrams,
                                       const std::string& name) {
  std::vector<std::vector<uint8_t>> adverts;
  for (const auto& d : datagrams) {
    const LanAdv_Message advert = LanDecodeAdvert(d.data(), d.size());
    if (WireFields::FieldText(advert.Response.PeerName) == name) adverts.push_back(d);
  }
  return adverts;
}

QVLanIdentity Named(const std::string& name) {
  QVLanIdentity identity;
  identity.hostName = name;
  identity.deviceType = 5;
  identity.supportedFeatures = 0x40;
  identity.userId[0] = 0x11;
  return identity;
}

class LanAdvertiserTest : public testing::Test {
 protected:
  void SetUp() override {
    QVLanChannelCreator::ResetForTesting();
    options_ = lantest::LanTestOptions();
    options_.identity = Named("host-b");
  }
  void TearDown() override {
    domain_.reset();
    QVLanChannelCreator::ResetForTesting();
  }
  void StartReception() {
    domain_ = std::make_unique<QVLanDomain>(options_);
    domain_->Init();
    domain_->Login("user", "1234");
    reception_ = static_cast<QVLanPeerReception*>(domain_->GetPeerReception());
    ASSERT_TRUE(reception_->Start());
  }
  void Query(const uint8_t* data, size_t length) {
    ASSERT_EQ(BroadcastOnAllInterfaces(data, length, options_.queryPort, options_.networks),
              static_cast<int>(length));
  }
  void Query(const std::string& host, const std::string& user, const std::string& password,
             uint8_t extendedWanted = 1) {
    LanAdv_Message query = LanMakeQuery(0, Named(host), user, password);
    query.Challenge.ExtendedWanted = extendedWanted;
    uint8_t wire[kLanQuerySize];
    LanEncodeQuery(query, wire);
    Query(wire, sizeof(wire));
  }

  QVLanDomainOptions options_;
  std::unique_ptr<QVLanDomain> domain_;
  QVLanPeerReception* reception_ = nullptr;
};

TEST_F(LanAdvertiserTest, AMatchingQueryGetsAnAdvertBroadcastInTheAskedForm) {
  Catcher catcher(options_.advertPort);
  ASSERT_TRUE(catcher.Bound());
  StartReception();

  Query("host-a", "user", "1234", 1);
  auto adverts = From(catcher.Collect(400), "host-b");
  ASSERT_EQ(adverts.size(), 3u);  // three sends on the one network
  ASSERT_EQ(adverts[0].size(), kLanAdvertExtendedSize);
  const LanAdv_Message advert = LanDecodeAdvert(adverts[0].data(), adverts[0].size());
  EXPECT_EQ(advert.Response.Kind, 0);
  EXPECT_EQ(advert.Response.Extended, 1);
  EXPECT_EQ(advert.Response.ReceptionPort, reception_->GetPort());
  EXPECT_EQ(advert.Response.SupportFeatures, 0x40u);
  EXPECT_EQ(advert.Response.PeerUID[0], 0x11);
  EXPECT_EQ(advert.Response.Version_Minor, 3);

  catcher.Collect(600);  // past the coalescing interval
  Query("host-a", "user", "1234", 0);
  adverts = From(catcher.Collect(400), "host-b");
  ASSERT_EQ(adverts.size(), 3u);
  EXPECT_EQ(adverts[0].size(), kLanAdvertShortSize);
}

TEST_F(LanAdvertiserTest, OtherAndMalformedQueriesAreNotAnswered) {
  Catcher catcher(options_.advertPort);
  ASSERT_TRUE(catcher.Bound());
  StartReception();

  Query("host-b", "user", "1234");  // its own name
  Query("host-a", "user", "4321");
  Query("host-a", "other", "1234");
  Query("host-a", "user", "");
  uint8_t wire[kLanQuerySize];
  LanAdv_Message wrongKind = LanMakeQuery(1, Named("host-a"), "user", "1234");
  LanEncodeQuery(wrongKind, wire);
  Query(wire, sizeof(wire));
  std::vector<uint8_t> garbage(1500, 0xFF);
  Query(garbage.data(), garbage.size());
  Query(garbage.data(), 1);
  Query(garbage.data(), 0);
  std::vector<uint8_t> unterminated(kLanQuerySize, 'x');
  unterminated[0] = 0;
  unterminated[1] = 1;
  Query(unterminated.data(), unterminated.size());
  EXPECT_TRUE(From(catcher.Collect(700), "host-b").empty());

  // Still serving.
  Query("host-a", "user", "1234");
  EXPECT_EQ(From(catcher.Collect(400), "host-b").size(), 3u);
}

// Puts the test configuration's discovery keys back however a test ends.
struct DiscoverySettingsReset {
  ~DiscoverySettingsReset() {
    lantest::SetLanTestConfig(kQVLanConfigAdvProtocol, QVObj(static_cast<int32_t>(0)));
    lantest::SetLanTestConfig(kQVLanConfigDesktopPassword, QVObj(std::string()));
  }
};

TEST_F(LanAdvertiserTest, SettingChangesReachTheRunningAdvertiser) {
  DiscoverySettingsReset reset;
  Catcher catcher(options_.advertPort);
  ASSERT_TRUE(catcher.Bound());
  StartReception();
  lantest::SetLanTestConfig(kQVLanConfigAdvProtocol, QVObj(static_cast<int32_t>(1)));
  lantest::SetLanTestConfig(kQVLanConfigDesktopPassword, QVObj(std::string("desk")));

  Query("host-a", "user", "1234");  // Kind 1: no longer asked for
  EXPECT_TRUE(From(catcher.Collect(600), "host-b").empty());
  uint8_t wire[kLanQuerySize];
  LanEncodeQuery(LanMakeQuery(1, Named("host-a"), "user", "1234"), wire);
  Query(wire, sizeof(wire));
  const auto adverts = From(catcher.Collect(400), "host-b");
  ASSERT_EQ(adverts.size(), 3u);
  const LanAdv_Message advert = LanDecodeAdvert(adverts[0].data(), adverts[0].size());
  EXPECT_EQ(advert.Response.Kind, 2);
  EXPECT_EQ(advert.Response.Attribute, 0);
}

TEST_F(LanAdvertiserTest, AQueryFloodGetsCoalescedAnswers) {
  Catcher catcher(options_.advertPort);
  ASSERT_TRUE(catcher.Bound());
  StartReception();
  qvtest::Stopwatch watch;
  for (int i = 0; i < 300; ++i) Query("host-a", "user", "1234", i % 10 == 9 ? 1 : 0);
  const int64_t floodMs = watch.ElapsedMs();
  const auto adverts = From(catcher.Collect(1200), "host-b");
  // One answer at once, then at most one per 500 ms (three sends each).
  const size_t bound = 3 * (2 + static_cast<size_t>((floodMs + 1200) / 500));
  EXPECT_GE(adverts.size(), 3u);
  EXPECT_LE(adverts.size(), bound);
  bool extended = false;
  for (const auto& a : adverts) extended = extended || a.size() == kLanAdvertExtendedSize;
  EXPECT_TRUE(extended);
}

TEST_F(LanAdvertiserTest, UnsolicitedAdvertsFollowTheSliceAndNeedNoLogin) {
  options_.advertSliceMs = 300;
  options_.advertGapMs = 200;
  Catcher catcher(options_.advertPort);
  ASSERT_TRUE(catcher.Bound());
  domain_ = std::make_unique<QVLanDomain>(options_);
  domain_->Init();
  reception_ = static_cast<QVLanPeerReception*>(domain_->GetPeerReception());
  ASSERT_TRUE(reception_->Start());
  // Waited for as they come: the advertiser's thread may start late on a loaded
  // machine, and the bound only catches one that never advertises.
  const auto adverts = From(catcher.CollectUntil(qvtest::kLongWaitMs,
                                                 [](const std::vector<std::vector<uint8_t>>& got) {
                                                   return From(got, "host-b").size() >= 3;
                                                 }),
                            "host-b");
  ASSERT_GE(adverts.size(), 3u);
  for (const auto& a : adverts) EXPECT_EQ(a.size(), kLanAdvertExtendedSize);

  reception_->Stop();
  catcher.Collect(100);
  EXPECT_TRUE(From(catcher.Collect(700), "host-b").empty());
}

// The slice is one millisecond longer than the gap, so with no answer an
// unsolicited advert ends every slice, and any answer within a slice suppresses
// the one at its end. Unsolicited adverts are 140 bytes; the answer to a query
// without ExtendedWanted is 80.
TEST_F(LanAdvertiserTest, AnAnswerWithinASliceSuppressesItsUnsolicitedAdvert) {
  options_.advertSliceMs = 1000;
  options_.advertGapMs = 999;
  Catcher catcher(options_.advertPort);
  ASSERT_TRUE(catcher.Bound());
  StartReception();
  EXPECT_TRUE(From(catcher.Collect(400), "host-b").empty());

  // The query arrives three times (three sends on the one network): one answer
  // at once, the rest coalesced into one more.
  Query("host-a", "user", "1234", 0);
  // Past the first slice's end (about 1000 ms after the start): answers only.
  auto adverts = From(catcher.Collect(1300), "host-b");
  ASSERT_GE(adverts.size(), 3u);
  for (const auto& a : adverts) EXPECT_EQ(a.size(), kLanAdvertShortSize);

  // The next slice had no answer: its end brings the unsolicited advert.
  adverts = From(catcher.Collect(1300), "host-b");
  ASSERT_GE(adverts.size(), 3u);
  for (const auto& a : adverts) EXPECT_EQ(a.size(), kLanAdvertExtendedSize);
}

TEST_F(LanAdvertiserTest, ATakenQueryPortUndoesTheStart) {
  // A socket without SO_REUSEADDR on the query port.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7FFFFFFF);
  address.sin_port = 0;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  options_.queryPort = ntohs(address.sin_port);
  domain_ = std::make_unique<QVLanDomain>(options_);
  domain_->Init();
  reception_ = static_cast<QVLanPeerReception*>(domain_->GetPeerReception());
  EXPECT_FALSE(reception_->Start());
  EXPECT_FALSE(reception_->IsRunning());
  EXPECT_EQ(QVLanChannelCreator::CurrentChannelPort(), 0);
  ::close(fd);
  EXPECT_TRUE(reception_->Start());
}

TEST(LanBroadcastTest, SendsThreeTimesOnEachQualifyingNetworkOnly) {
  const int port = lantest::LanTestUdpPort("broadcast-test");
  Catcher catcher(port);
  ASSERT_TRUE(catcher.Bound());
  const uint8_t data[4] = {1, 2, 3, 4};

  talk_base::Network loopbackNamed = lantest::LanLoopbackNetwork();
  loopbackNamed.name = "lo";
  talk_base::Network noMask = lantest::LanLoopbackNetwork();
  noMask.netmask = 0;
  lantest::LanFixedNetworks none({loopbackNamed, noMask});
  EXPECT_EQ(BroadcastOnAllInterfaces(data, sizeof(data), port, &none), 0);
  EXPECT_TRUE(catcher.Collect(200).empty());

  lantest::LanFixedNetworks two({lantest::LanLoopbackNetwork(), loopbackNamed,
                                 lantest::LanLoopbackNetwork()});
  EXPECT_EQ(BroadcastOnAllInterfaces(data, sizeof(data), port, &two), 4);
  const auto got = catcher.Collect(300);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], std::vector<uint8_t>(data, data + 4));

  talk_base::SocketAddress to(0x7FFFFFFF, port);
  EXPECT_EQ(SendDatagram(data, sizeof(data), to, nullptr), 4);
  EXPECT_EQ(catcher.Collect(200).size(), 1u);
}

}  // namespace lan_advertiser_test
