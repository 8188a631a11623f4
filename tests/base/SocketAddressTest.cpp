/*
 * Pins down how a socket address is parsed, printed, classified, compared and converted to and
 * from sockaddr_in. A table feeds strings to FromString, and each row gives the expected outcome
 * with IP, host name and port in host byte order. The other tests build addresses from a text host
 * or from a number and check that both forms agree. An address given by name has IP 0 until one is
 * set, and that state drives several of the checks.
 */
#include "base/SocketAddress.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace talk_base {
namespace {

struct ParseCase {
  const char* text;
  bool ok;
  uint32_t ip;
  const char* hostname;
  int port;
};

class SocketAddressParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SocketAddressParseTest, FromString) {
  const ParseCase& c = GetParam();
  // Starting from a nonzero address lets the failure branch show that a rejected string leaves the
  // old value in place.
  SocketAddress addr("9.9.9.9", 99);
  EXPECT_EQ(addr.FromString(c.text), c.ok) << c.text;
  if (!c.ok) {
    EXPECT_EQ(addr, SocketAddress("9.9.9.9", 99)) << "unchanged on failure: " << c.text;
    return;
  }
  EXPECT_EQ(addr.ip(), c.ip) << c.text;
  EXPECT_EQ(addr.hostname(), c.hostname) << c.text;
  EXPECT_EQ(addr.port(), c.port) << c.text;
  EXPECT_EQ(addr.ToString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SocketAddressParseTest,
    ::testing::Values(ParseCase{"192.168.1.10:6618", true, 0xC0A8010A, "", 6618},
                      ParseCase{"0.0.0.0:0", true, 0, "", 0},
                      ParseCase{"255.255.255.255:65535", true, 0xFFFFFFFF, "", 65535},
                      ParseCase{"127.0.0.1:8086", true, 0x7F000001, "", 8086},
                      ParseCase{"localhost:80", true, 0, "localhost", 80},
                      ParseCase{"receiver-1.lan:6618", true, 0, "receiver-1.lan", 6618},
                      ParseCase{"192.168.1.10", false, 0, "", 0},
                      ParseCase{"192.168.1.10:", false, 0, "", 0},
                      ParseCase{"192.168.1.10:65536", false, 0, "", 0},
                      ParseCase{"192.168.1.10:-1", false, 0, "", 0},
                      ParseCase{"192.168.1.10:12a", false, 0, "", 0},
                      ParseCase{"256.1.1.1:1", false, 0, "", 0},
                      ParseCase{"1.2.3:1", false, 0, "", 0},
                      ParseCase{"1.2.3.4.5:1", false, 0, "", 0},
                      ParseCase{"1.2.3.0004:1", false, 0, "", 0},
                      ParseCase{":80", false, 0, "", 0},
                      ParseCase{"bad host:80", false, 0, "", 0},
                      ParseCase{"", false, 0, "", 0}));

TEST(SocketAddressTest, Classification) {
  EXPECT_TRUE(SocketAddress().IsNil());
  EXPECT_TRUE(SocketAddress().IsAnyIP());
  EXPECT_FALSE(SocketAddress("localhost", 1).IsAnyIP());
  EXPECT_TRUE(SocketAddress("localhost", 1).IsUnresolved());
  EXPECT_TRUE(SocketAddress("localhost", 1).IsLoopbackIP());
  EXPECT_TRUE(SocketAddress("127.5.6.7", 1).IsLoopbackIP());
  EXPECT_FALSE(SocketAddress("128.0.0.1", 1).IsLoopbackIP());
  // The private 172 block covers second octets 16 to 31, so 172.31 is inside and 172.32 is out.
  EXPECT_TRUE(SocketAddress("172.16.0.1", 1).IsPrivateIP());
  EXPECT_TRUE(SocketAddress("172.31.255.1", 1).IsPrivateIP());
  EXPECT_FALSE(SocketAddress("172.32.0.1", 1).IsPrivateIP());
  EXPECT_TRUE(SocketAddress("10.1.2.3", 1).IsPrivateIP());
  EXPECT_TRUE(SocketAddress("192.168.0.1", 1).IsPrivateIP());
  EXPECT_FALSE(SocketAddress("8.8.8.8", 1).IsPrivateIP());
  EXPECT_TRUE(SocketAddress("1.2.3.4", 5).IsComplete());
  EXPECT_FALSE(SocketAddress("1.2.3.4", 0).IsComplete());
  // 70000 does not fit in 16 bits and gives port 0, not the truncated 4464.
  EXPECT_EQ(SocketAddress(0x01020304, 70000).port(), 0);
}

TEST(SocketAddressTest, EqualityOrderingAndSockaddr) {
  const SocketAddress a("10.0.0.1", 80);
  EXPECT_EQ(a, SocketAddress(0x0A000001, 80));
  EXPECT_NE(a, SocketAddress("10.0.0.1", 81));
  EXPECT_NE(SocketAddress("host-a", 1), SocketAddress("host-b", 1));
  EXPECT_LT(SocketAddress("10.0.0.1", 80), SocketAddress("10.0.0.2", 1));
  EXPECT_LT(SocketAddress("10.0.0.1", 80), SocketAddress("10.0.0.1", 81));
  // The first two entries are equal and collapse into one, leaving two.
  std::set<SocketAddress> set{a, SocketAddress(0x0A000001, 80), SocketAddress("10.0.0.1", 81)};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.Hash(), SocketAddress(0x0A000001, 80).Hash());

  sockaddr_in sa;
  a.ToSockAddr(&sa);
  EXPECT_EQ(sa.sin_family, AF_INET);
  EXPECT_EQ(ntohs(sa.sin_port), 80);
  EXPECT_EQ(ntohl(sa.sin_addr.s_addr), 0x0A000001u);
  SocketAddress back;
  ASSERT_TRUE(back.FromSockAddr(sa));
  EXPECT_EQ(back, a);
  // Only the family changes here, and that alone makes FromSockAddr refuse the structure.
  sa.sin_family = AF_INET6;
  EXPECT_FALSE(back.FromSockAddr(sa));
}

TEST(SocketAddressTest, ResolvedAddressKeepsItsHostName) {
  SocketAddress addr("localhost", 6618);
  addr.SetResolvedIP(0x7F000001);
  EXPECT_FALSE(addr.IsUnresolved());
  EXPECT_EQ(addr.hostname(), "localhost");
  EXPECT_EQ(addr.ToString(), "localhost:6618");
  // Unlike SetResolvedIP, SetIP drops the host name, so printing falls back to the dotted number.
  addr.SetIP(0x7F000001u);
  EXPECT_EQ(addr.ToString(), "127.0.0.1:6618");
}

}  // namespace
}  // namespace talk_base
