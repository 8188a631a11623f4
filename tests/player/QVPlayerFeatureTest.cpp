// The feature base: option words into board flags, video size, preset resolution
// and the requirement agreement with its pipeline settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/QVObj.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "support/player/PlayerTestDoubles.h"
#include "player/QVPlayerFeature.h"

namespace qvtest {
namespace {

// Each row pairs an option word with the complete board expected from it, so a bit that also
// touches a wrong flag fails its row. SetOptions starts from the board's defaults: 0x8 raises the
// mode from 1 to 2, 0x80 raises the slices from 1 to 2, and 0x30 turns on command and data
// together. The tests after it cover the feature's sizes and stored board, then SetRequirement,
// whose agreement is checked together with the entries it writes to the property sheet.
struct OptionsCase {
  uint32_t options;
  bool hid, lip_sync, unicode, command, data, heading, audio;
  int32_t slices;
  int32_t mode;
};

class SetOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(SetOptionsTest, SetsFlagsModeAndSlices) {
  const OptionsCase& c = GetParam();
  TestFeature feature;
  feature.SetOptions(c.options);
  const QVFeatureBulletinBoard& board = *feature.GetFeatureBulletinBoard();
  // The word is kept as given, including bits that change nothing on the board, such as those of
  // 0xFFFF0040.
  EXPECT_EQ(feature.GetOptions(), c.options);
  EXPECT_EQ(board.PeerHIDControl, c.hid);
  EXPECT_EQ(board.LipSync, c.lip_sync);
  EXPECT_EQ(board.SpecifyUnicode, c.unicode);
  EXPECT_EQ(board.PeerCommand, c.command);
  EXPECT_EQ(board.PeerData, c.data);
  EXPECT_EQ(board.HeadingVideoFrame, c.heading);
  EXPECT_EQ(board.Audio, c.audio);
  EXPECT_EQ(board.SliceCount, c.slices);
  EXPECT_EQ(board.StreamMode, c.mode);
}

// Lip sync and audio are on from the board's defaults whatever the word says.
INSTANTIATE_TEST_SUITE_P(
    Words, SetOptionsTest,
    ::testing::Values(OptionsCase{0x0, false, true, false, false, false, false, true, 1, 1},
                      OptionsCase{0x8, false, true, false, false, false, false, true, 1, 2},
                      OptionsCase{0x1, true, true, false, false, false, false, true, 1, 1},
                      OptionsCase{0x4, false, true, true, false, false, false, true, 1, 1},
                      OptionsCase{0x30, false, true, false, true, true, false, true, 1, 1},
                      OptionsCase{0x80, false, true, false, false, false, false, true, 2, 1},
                      OptionsCase{0x100, false, true, false, false, false, true, true, 1, 1},
                      // 0x40 is unused and the high half belongs to the concrete features.
                      OptionsCase{0xFFFF0040, false, true, false, false, false, false, true, 1, 1},
                      OptionsCase{0x3BF, true, true, true, true, true, true, true, 2, 2}));

// The first word, 0x89, sets peer control, mode 2 and two slices. After the second word, 0, the
// flag and the slices stay while the mode falls back to 1.
TEST(QVPlayerFeatureTest, SetOptionsNeverClearsAFlag) {
  TestFeature feature;
  feature.SetOptions(0x1 | 0x8 | 0x80);
  feature.SetOptions(0);
  const QVFeatureBulletinBoard& board = *feature.GetFeatureBulletinBoard();
  EXPECT_TRUE(board.PeerHIDControl);
  EXPECT_EQ(board.SliceCount, 2);
  // The mode follows every call.
  EXPECT_EQ(board.StreamMode, 1);
  // The stored word is replaced and not merged, so it can disagree with the flags left on the
  // board.
  EXPECT_EQ(feature.GetOptions(), 0u);
}

TEST(QVPlayerFeatureTest, VideoSizeIgnoresAZeroOrNegativeWidth) {
  TestFeature::Config config;
  config.video_width = 1280;
  config.video_height = 720;
  TestFeature feature(config);
  int width = 0;
  int height = 0;

  // Each of these calls has to be dropped as a whole. The third has a valid width, so it also
  // shows that a negative height rejects the pair and that the width is not stored alone.
  feature.SetVideoSize(0, 720);
  feature.SetVideoSize(-1920, 1080);
  feature.SetVideoSize(1920, -1);
  feature.GetVideoSize(&width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);

  feature.SetVideoSize(1920, 1080);
  feature.GetVideoSize(&width, &height);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
}

TEST(QVPlayerFeatureTest, PresetResolutionOnlyWhenWanted) {
  TestFeature feature;
  // Negative markers that no real size would have, to show that a refused request leaves both
  // outputs unwritten.
  int width = -7;
  int height = -7;
  EXPECT_FALSE(feature.GetPresetResolution(false, &width, &height));
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_TRUE(feature.GetPresetResolution(true, &width, &height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
}

TEST(QVPlayerFeatureTest, SetBulletinBoardStoresThePlayerBoard) {
  TestFeature feature;
  QVPlayerBulletinBoard board;
  feature.SetBulletinBoard(&board);
  // Compares addresses: the feature refers to the caller's board and does not hold a copy.
  EXPECT_EQ(feature.GetFeatureBulletinBoard()->PlayerBoard, &board);
}

TEST(QVPlayerFeatureTest, BaseAnswersOfTheOptionalSlots) {
  TestFeature feature;
  QVPlayerFeature& base = feature;
  // The qualified calls bypass virtual dispatch, so the base class's own bodies answer even where
  // TestFeature overrides them.
  EXPECT_FALSE(base.QVPlayerFeature::Reconstruct());
  EXPECT_FALSE(base.QVPlayerFeature::Reinit(nullptr, true));
  EXPECT_EQ(base.QVPlayerFeature::GetServiceChannelFlags(), 0u);
  EXPECT_FALSE(base.QVPlayerFeature::SetServiceProvider(kPlayerService_CommandService, nullptr));
  EXPECT_FALSE(base.QVPlayerFeature::IsPublished());
  EXPECT_EQ(base.QVPlayerFeature::GetPeerChannelFlags(), 0u);
  EXPECT_EQ(base.GetExtendedInfo(), 0);
  EXPECT_EQ(base.GetStreamHub(), nullptr);
  // This feature was made directly and has no name; one made through a feature factory carries the
  // name it was claimed under.
  EXPECT_EQ(base.GetName(), "");
}

// ---- SetRequirement ----

struct RequirementCase {
  const char* label;
  // Narrower than the peer's word, of which just the low 16 bits count: 0x70004 matches an own
  // value of 0x4.
  uint16_t own;
  uint32_t peer;
  bool result;
  // Compared only when an agreement is expected; for a refusal the row's value is not looked at.
  uint32_t agreed;
  // What the feature took over from the peer. It is set when the own value is 0 and the peer names
  // something, as with 0x2006, and stays 0 when the own value already decided.
  uint32_t adopted;
  // Expected sheet entries; a key not listed must be absent.
  std::vector<std::pair<std::string, QVObj>> settings;
};

// The test walks this list and not the row's settings, which is how unexpected entries are found.
// A key that appears in a row but not here would go unchecked, so a new key belongs in both
// places.
const char* const kPipelineKeys[] = {"QV_VS_PaceControl_Mode", "QV_VSP_VSVideoEncoder_Name",
                                     "QV_VSP_VSPFilter_Name", "QV_VSP_VSMUXER_Name",
                                     "QV_VSP_VSAudioEncoder_Name"};

class SetRequirementTest : public ::testing::TestWithParam<RequirementCase> {};

TEST_P(SetRequirementTest, AgreesAndConfiguresThePipeline) {
  const RequirementCase& c = GetParam();
  TestFeature::Config config;
  config.requirement = c.own;
  TestFeature feature(config);
  QVPropertySheet sheet;
  QVPlayerBulletinBoard board;
  // The board only points to the sheet, so the test can read back what SetRequirement wrote
  // through the board.
  board.m_PropertySheet = &sheet;
  feature.SetBulletinBoard(&board);

  // A marker, so that a success which forgets to write the agreed value does not pass by chance.
  uint32_t agreed = 0xDEAD;
  EXPECT_EQ(feature.SetRequirement(c.peer, &agreed), c.result);
  if (c.result) {
    EXPECT_EQ(agreed, c.agreed);
  }
  EXPECT_EQ(feature.GetAdoptedRequirement(), c.adopted);

  for (const char* key : kPipelineKeys) {
    QVObj value;
    bool present = sheet.GetProperty(key, value);
    const QVObj* expected = nullptr;
    // Bound by reference on purpose: the address of v is kept after the loop, and a copy would be
    // gone by then.
    for (const auto& [k, v] : c.settings) {
      if (k == key) expected = &v;
    }
    if (expected == nullptr) {
      EXPECT_FALSE(present) << key;
    } else {
      ASSERT_TRUE(present) << key;
      // The type is compared as well, because a number 1 and a text "1" could read the same as
      // strings.
      EXPECT_EQ(value.GetType(), expected->GetType()) << key;
      EXPECT_EQ(value.ToString(), expected->ToString()) << key;
    }
  }
}

// Explicitly unsigned, since the type of the sheet's entry is compared along with its text.
const QVObj kPaceMode1(uint32_t{1});

// Equal values agree without writing, even for 0x4, which sets the video encoder and filter when
// only one side names it. Bit 0x2 brings the pace mode, and 0x2000 the audio encoder. The muxer
// appears for 0x2006 but for neither 0x2004 nor 0x2, so neither of those two bits brings it alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetRequirementTest,
    ::testing::Values(
        RequirementCase{"EqualWritesNothing", 0x4, 0x4, true, 0x4, 0, {}},
        RequirementCase{"HighBitsIgnored", 0x4, 0x70004, true, 0x4, 0, {}},
        RequirementCase{"BothNone", 0, 0, true, 0, 0, {}},
        RequirementCase{"DifferentRefused", 0x4, 0x2, false, 0, 0, {}},
        RequirementCase{"PeerAll",
                        0,
                        0x2006,
                        true,
                        0x2006,
                        0x2006,
                        {{"QV_VS_PaceControl_Mode", kPaceMode1},
                         {"QV_VSP_VSMUXER_Name", QVObj("VS_Mux_ffmpeg")},
                         {"QV_VSP_VSAudioEncoder_Name", QVObj("VideoStream_Encoder_Audio_AAC")},
                         {"QV_VSP_VSVideoEncoder_Name", QVObj("VideoStream_Encoder_Video_MJPEG")},
                         {"QV_VSP_VSPFilter_Name", QVObj("")}}},
        RequirementCase{"PeerWithoutMuxer",
                        0,
                        0x2004,
                        true,
                        0x2004,
                        0x2004,
                        {{"QV_VSP_VSAudioEncoder_Name", QVObj("VideoStream_Encoder_Audio_AAC")},
                         {"QV_VSP_VSVideoEncoder_Name", QVObj("VideoStream_Encoder_Video_MJPEG")},
                         {"QV_VSP_VSPFilter_Name", QVObj("")}}},
        RequirementCase{"OwnMjpegPeerNone",
                        0x4,
                        0x10000,
                        true,
                        0x4,
                        0,
                        {{"QV_VSP_VSVideoEncoder_Name", QVObj("VideoStream_Encoder_Video_MJPEG")},
                         {"QV_VSP_VSPFilter_Name", QVObj("")}}},
        RequirementCase{"OwnPaceControlPeerNone",
                        0x2,
                        0,
                        true,
                        0x2,
                        0,
                        {{"QV_VS_PaceControl_Mode", kPaceMode1}}}),
    [](const ::testing::TestParamInfo<RequirementCase>& info) { return info.param.label; });

// With no board there is no sheet to write to, and the agreement has to work without one.
TEST(QVPlayerFeatureTest, SetRequirementWithoutABoardStillAgrees) {
  TestFeature feature;
  uint32_t agreed = 0;
  EXPECT_TRUE(feature.SetRequirement(0x2006, &agreed));
  EXPECT_EQ(agreed, 0x2006u);
  // The out pointer may be null. The call also agrees to 0x4 after 0x2006 was adopted, so an
  // adopted value does not bind the feature in a later agreement.
  EXPECT_TRUE(feature.SetRequirement(0x4, nullptr));
}

}  // namespace
}  // namespace qvtest
