// The feature board's defaults and the configured frame rate.
#include <gtest/gtest.h>

#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"
#include "player/QVFeatureBulletinBoard.h"
#include "player/QVFeatureBulletinBoardConfiguration.h"

namespace qvtest {
namespace {

// Posts value under the VALUE key; the frame rate that boards pick up when they are constructed
// comes from such a post.
void PostFps(const QVObj& value) {
  Map info;
  info["VALUE"] = value;
  DefaultNotificationManager()->PostNotification(QV_Feature_Video_FPS, info);
}

class FeatureBoardTest : public ::testing::Test {
 protected:
  // The configured rate outlives a test, so every test ends by posting 999, which makes later
  // boards fall back to 35. Without it the 12 or 25 posted below would reach the Defaults test.
  ~FeatureBoardTest() override { PostFps(QVObj(int32_t{999})); }
};

TEST_F(FeatureBoardTest, Defaults) {
  QVFeatureBulletinBoard board;
  EXPECT_EQ(board.PlayerBoard, nullptr);
  EXPECT_FALSE(board.PeerHIDControl);
  EXPECT_TRUE(board.LipSync);
  EXPECT_FALSE(board.SpecifyUnicode);
  EXPECT_FALSE(board.PeerCommand);
  EXPECT_FALSE(board.PeerData);
  EXPECT_FALSE(board.HeadingVideoFrame);
  EXPECT_TRUE(board.Audio);
  EXPECT_EQ(board.SliceCount, 1);
  EXPECT_EQ(board.StreamMode, 0);
  EXPECT_EQ(board.ResolutionWidth, 0u);
  EXPECT_EQ(board.ResolutionHeight, 0u);
  EXPECT_FALSE(board.LongAudioFrames);
  EXPECT_EQ(board.FrameRate, 35);
  EXPECT_FALSE(board.DesktopFlag);
  EXPECT_EQ(board.AudioConfig.CodecID, 0);
  EXPECT_EQ(board.AudioConfig.PCMFormat, 0);
}

TEST_F(FeatureBoardTest, ConfiguredFrameRateAppliesToBoardsMadeAfterwards) {
  QVFeatureBulletinBoard before;
  PostFps(QVObj(int32_t{25}));
  QVFeatureBulletinBoard after;
  // A board takes the rate while it is constructed, so this one keeps 35 although 25 was posted
  // during its lifetime.
  EXPECT_EQ(before.FrameRate, 35);
  EXPECT_EQ(after.FrameRate, 25);
  EXPECT_EQ(
      QVFeatureBulletinBoardConfiguration::Instance()->GetProperty(QV_Feature_Video_FPS).ToInt32(),
      25);

  // 999 counts as no configured rate: a new board gets the default 35, not 999.
  PostFps(QVObj(int32_t{999}));
  QVFeatureBulletinBoard unset;
  EXPECT_EQ(unset.FrameRate, 35);
}

TEST_F(FeatureBoardTest, ANonNumericFrameRateIsIgnored) {
  // A usable rate goes first so that ignoring a post can be told from resetting: a reset would
  // give 35, not 12.
  PostFps(QVObj(int32_t{12}));
  PostFps(QVObj("fast"));
  PostFps(QVObj());
  QVFeatureBulletinBoard board;
  EXPECT_EQ(board.FrameRate, 12);
}

}  // namespace
}  // namespace qvtest
