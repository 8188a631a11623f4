/*
 * Checks on the machine's real interfaces that loopback is listed by GetInterfaces but left out of
 * GetNetworks, which must return only interfaces that are up.
 */
#include "base/BasicNetworkManager.h"

#include <gtest/gtest.h>

#include "base/SocketAddress.h"

namespace talk_base {
namespace {

TEST(BasicNetworkManagerTest, ListsLoopbackAndKeepsItOutOfTheNetworks) {
  std::vector<Network> all;
  ASSERT_TRUE(BasicNetworkManager::GetInterfaces(&all));
  const Network* loopback = nullptr;
  for (const Network& n : all) {
    EXPECT_FALSE(n.name.empty());
    if (n.IsLoopback() && n.ip == 0x7F000001) loopback = &n;
  }
  if (!loopback) GTEST_SKIP() << "no loopback interface with 127.0.0.1 here";
  EXPECT_TRUE(loopback->Contains(0x7F000002));
  EXPECT_FALSE(loopback->Contains(0x0A000001));
  // The address must follow the name directly: for an interface called \"lo\" the match is at
  // index 2.
  EXPECT_EQ(loopback->ToString().find(" 127.0.0.1/"), loopback->name.size());

  BasicNetworkManager manager;
  std::vector<Network> networks;
  ASSERT_TRUE(manager.GetNetworks(&networks));
  for (const Network& n : networks) {
    EXPECT_FALSE(n.IsLoopback());
    EXPECT_TRUE(n.IsUp());
  }
}

}  // namespace
}  // namespace talk_base
