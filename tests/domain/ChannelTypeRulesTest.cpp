// The channel-type rules: slice counts of masks, the types served by another
// type's channel, and how each type's channel is served.
#include "domain/ChannelTypeRules.h"

#include <gtest/gtest.h>

namespace {

// The count is the position of the highest slice bit plus one, so gaps below it still count:
// slices 0 and 2 together give 3, not 2. Bits outside the slice range add nothing, which is why
// CT_VIDEO alone gives 0 and a mask with all bits set stops at 4.
TEST(ChannelTypeRulesTest, SliceCountComesFromTheHighestSliceBit) {
  struct Case {
    unsigned mask;
    int slices;
  };
  const Case cases[] = {
      {0, 0},
      {CT_VIDEO, 0},
      {CT_VIDEO | CT_VIDEO_SLICE_0, 1},
      {CT_VIDEO | CT_VIDEO_SLICE_1, 2},
      {CT_VIDEO_SLICE_0 | CT_VIDEO_SLICE_2, 3},
      {CT_VIDEO_SLICE_3 | CT_VIDEO_SLICE_0, 4},
      {0xFFFFFFFFu, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelSliceCount(c.mask), c.slices) << c.mask;
}

TEST(ChannelTypeRulesTest, TypesWithoutAChannelOfTheirOwn) {
  EXPECT_EQ(ChannelServingType(CT_PACE_CONTROL), static_cast<unsigned>(CT_VIDEO_SLICE_0));
  EXPECT_EQ(ChannelServingType(CT_AUDIO_CONFIG), static_cast<unsigned>(CT_AUDIO));
  // Zero stands for no serving type at all, unlike the types in the loop below, which are served
  // by themselves.
  EXPECT_EQ(ChannelServingType(CT_BITRATE), 0u);
  for (unsigned type : {CT_AUDIO, CT_REMOTE_INPUT, CT_COMMAND_SEND, CT_VIDEO_SLICE_2,
                        CT_MESSAGE_TRANSPORTER}) {
    EXPECT_EQ(ChannelServingType(type), type);
  }
}

TEST(ChannelTypeRulesTest, CommandChannelsAreServedByEventsMediaByBlockingReaders) {
  for (unsigned type : {CT_COMMAND_RECEIVE, CT_COMMAND_SEND, CT_DATA_RECEIVE, CT_DATA_SEND,
                        CT_MESSAGE_TRANSPORTER}) {
    EXPECT_EQ(ChannelOperationMode(type), QVStream::kOperationModeEvent) << type;
  }
  // The last three have no channel of their own by the test above, yet the mode is still answered
  // for them, as blocking.
  for (unsigned type : {CT_AUDIO, CT_REMOTE_INPUT, CT_VIDEO_SLICE_0, CT_VIDEO_SLICE_3,
                        CT_PACE_CONTROL, CT_AUDIO_CONFIG, CT_BITRATE}) {
    EXPECT_EQ(ChannelOperationMode(type), QVStream::kOperationModeBlocking) << type;
  }
}

}  // namespace
