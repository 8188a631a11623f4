/*
 * Checks the board's starting values and the process-wide board pointer that
 * SetPlayerBulletinBoard swaps. GetPlayerBulletinBoard and GetLocalHostName read that pointer,
 * giving null and an empty name while no board is installed. The pointer outlasts a test, so a
 * test that installs a board has to end with it null again; the other one starts by expecting
 * that.
 */
#include "domain/QVPlayerBulletinBoard.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/kit/ScopedPlayerBulletinBoard.h"

namespace {

TEST(QVPlayerBulletinBoardTest, NewBoardDefaults) {
  QVPlayerBulletinBoard board;
  EXPECT_EQ(board.m_DeviceType, 0xFFFF);
  EXPECT_TRUE(board.m_Name.empty());
  EXPECT_TRUE(board.m_HostName.empty());
  EXPECT_EQ(board.m_SupportedFeatures, 0u);
  EXPECT_EQ(board.m_PeerDeviceType, 0);
  EXPECT_EQ(board.m_PropertySheet, nullptr);
  for (uint8_t byte : board.m_UserID) EXPECT_EQ(byte, 0);
  for (uint32_t word : board.m_ExtValues) EXPECT_EQ(word, 0u);
  EXPECT_FALSE(board.m_ExtFlag);
}

TEST(QVPlayerBulletinBoardTest, ProcessWideBoardFollowsThePlayersLife) {
  EXPECT_EQ(GetPlayerBulletinBoard(), nullptr);
  EXPECT_EQ(GetLocalHostName(), "");
  {
    qvtest::ScopedPlayerBulletinBoard scoped;
    scoped.board().m_HostName = "presenter-mac";
    EXPECT_EQ(GetPlayerBulletinBoard(), &scoped.board());
    // Another thread (a domain's) sees the same board and gets a copy of the name.
    std::string seen;
    // The join lets the thread's write to seen finish before the test reads it.
    std::thread([&] { seen = GetLocalHostName(); }).join();
    EXPECT_EQ(seen, "presenter-mac");
    scoped.board().m_HostName = "renamed";
    EXPECT_EQ(seen, "presenter-mac");
  }
  EXPECT_EQ(GetPlayerBulletinBoard(), nullptr);
  EXPECT_EQ(GetLocalHostName(), "");
}

TEST(QVPlayerBulletinBoardTest, InstallReturnsTheReplacedBoard) {
  QVPlayerBulletinBoard first;
  QVPlayerBulletinBoard second;
  EXPECT_EQ(SetPlayerBulletinBoard(&first), nullptr);
  EXPECT_EQ(SetPlayerBulletinBoard(&second), &first);
  // Takes the board out before both locals go out of scope, so no dangling pointer stays
  // installed.
  EXPECT_EQ(SetPlayerBulletinBoard(nullptr), &second);
  EXPECT_EQ(GetPlayerBulletinBoard(), nullptr);
}

}  // namespace
