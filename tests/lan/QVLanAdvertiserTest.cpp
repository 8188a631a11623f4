// The advertiser of a running reception over loopback broadcasts: answers to
// matching queries in both forms, silence for the rest and for malformed
// datagrams, coalesced answers to a flood, unsolicited adverts; and the broadcast
// function's choice of networks.
#include "lan/QVLanAdvertiser.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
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

// A datagram and the kernel's stamp of its arrival in microseconds. Loopback
// delivers within the sender's send, so the stamp times the send itself however
// late the test reads it.
struct Stamped {
  std::vector<uint8_t> bytes;
  int64_t us = 0;
};

// A UDP socket on 127.255.255.255 at |port|, beside the others bound there.
class Catcher {
 public:
  explicit Catcher(int port) {
    m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ::setsockopt(m_Fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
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
    Stamped one;
    while (watch.ElapsedMs() < ms && !enough(got)) {
      if (Next(&one)) got.push_back(std::move(one.bytes));
    }
    return got;
  }
  // Adds each datagram to *got until |enough| holds for them, or |ms| passed.
  void CollectStampedUntil(int ms, std::vector<Stamped>* got,
                           const std::function<bool(const std::vector<Stamped>&)>& enough) {
    qvtest::Stopwatch watch;
    Stamped one;
    while (watch.ElapsedMs() < ms && !enough(*got)) {
      if (Next(&one)) got->push_back(std::move(one));
    }
  }

 private:
  // The next datagram within a short wait.
  bool Next(Stamped* out) {
    pollfd entry{m_Fd, POLLIN, 0};
    if (::poll(&entry, 1, 20) != 1) return false;
    uint8_t buffer[2048];
    iovec part{buffer, sizeof(buffer)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(m_Fd, &message, MSG_DONTWAIT);
    if (n < 0) return false;
    out->bytes.assign(buffer, buffer + n);
    out->us = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
      out->us = static_cast<int64_t>(stamp.tv_sec) * 1000000 + stamp.tv_nsec / 1000;
    }
    return true;
  }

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
// unsolicited advert (140 bytes) ends every slice, and an answer within a slice
// suppresses the one at its end: the next unsolicited advert goes out no sooner
// than the gap after the answer, where it would come at the slice's end without
// the suppression. The queries do not ask for the extended form, so answers are
// 80 bytes. The sends are timed by the kernel's stamps and found by their order,
// so a late advertiser or reader shifts nothing that is checked.
TEST_F(LanAdvertiserTest, AnAnswerWithinASliceSuppressesItsUnsolicitedAdvert) {
  options_.advertSliceMs = 1000;
  options_.advertGapMs = 999;
  // A name of this process's own: an advert of another test process that drew
  // the same port would break the order.
  const std::string name = "host-b-" + std::to_string(::getpid());
  options_.identity.hostName = name;
  Catcher catcher(options_.advertPort);
  ASSERT_TRUE(catcher.Bound());
  StartReception();
  std::vector<Stamped> heard;
  auto ours = [&name](const std::vector<Stamped>& got) {
    std::vector<Stamped> adverts;
    for (const Stamped& d : got) {
      if (!From({d.bytes}, name).empty()) adverts.push_back(d);
    }
    return adverts;
  };
  auto count = [&](const std::vector<Stamped>& got, size_t size) {
    const std::vector<Stamped> adverts = ours(got);
    return static_cast<size_t>(std::count_if(adverts.begin(), adverts.end(),
                                             [&](const Stamped& d) { return d.bytes.size() == size; }));
  };
  // Waited for as they come; the bounds only catch an advertiser that never sends.
  auto waitFor = [&](const std::function<bool(const std::vector<Stamped>&)>& enough) {
    catcher.CollectStampedUntil(qvtest::kLongWaitMs, &heard, enough);
    return enough(heard);
  };

  // The first slice ends in an unsolicited advert; the answers then fall in the
  // next slice: one at once, and one coalesced half a slice later for a query
  // that comes while the first goes out (three sends each).
  ASSERT_TRUE(waitFor([&](const std::vector<Stamped>& got) {
    return count(got, kLanAdvertExtendedSize) >= 1;
  }));
  Query("host-a", "user", "1234", 0);
  ASSERT_TRUE(waitFor([&](const std::vector<Stamped>& got) {
    return count(got, kLanAdvertShortSize) >= 1;
  }));
  Query("host-a", "user", "1234", 0);
  // Up to the first unsolicited advert after the second answer.
  ASSERT_TRUE(waitFor([&](const std::vector<Stamped>& got) {
    const std::vector<Stamped> adverts = ours(got);
    size_t shorts = 0;
    for (const Stamped& d : adverts) {
      if (d.bytes.size() == kLanAdvertShortSize) {
        ++shorts;
      } else if (shorts >= 6) {
        return true;
      }
    }
    return false;
  }));

  // Each unsolicited advert that follows an answer goes out at least the gap
  // after the answer's last send (a few milliseconds for the two clocks'
  // rounding).
  const std::vector<Stamped> adverts = ours(heard);
  int followed = 0;
  for (size_t i = 0; i < adverts.size(); ++i) {
    ASSERT_GE(adverts[i].us, 0);
    const size_t size = adverts[i].bytes.size();
    ASSERT_TRUE(size == kLanAdvertShortSize || size == kLanAdvertExtendedSize) << size;
    if (i == 0 || size != kLanAdvertExtendedSize ||
        adverts[i - 1].bytes.size() != kLanAdvertShortSize) {
      continue;
    }
    ++followed;
    EXPECT_GE(adverts[i].us - adverts[i - 1].us, (options_.advertGapMs - 5) * int64_t{1000})
        << "an unsolicited advert went out in the slice of an answer";
  }
  EXPECT_GE(followed, 1);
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
