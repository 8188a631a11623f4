// The display layout record over a fake display list.
#include "features/MacDisplays.h"

#include <gtest/gtest.h>

#include "support/platform/FakeDisplayServices.h"
#include "support/platform/LogCounter.h"
#include "support/platform/XvfbFixture.h"

namespace {

using qvtest::FakeDisplayServices;

// Bounds are given as left, top, width and height in a desktop space shared by the displays, so
// {1920, 56, 1280, 1024} ends at x = 3200. Anything else in the record keeps its default.
FakeDisplayServices::Display Screen(uint32_t id, DisplayRect bounds) {
  FakeDisplayServices::Display d;
  d.id = id;
  d.bounds = bounds;
  return d;
}

// Init alone selects mirroring of the main display, so Update settles on index 0, the first
// display listed.
TEST(MacDisplaysTest, InitThenUpdateChoosesTheMainDisplay) {
  FakeDisplayServices fake;
  fake.SetDisplays({Screen(7, {0, 0, 1920, 1080}), Screen(9, {1920, 0, 1280, 1024})});
  MacDisplays layout;
  layout.Init();
  EXPECT_TRUE(layout.MirrorMain);
  EXPECT_FALSE(layout.Extended);
  ASSERT_TRUE(layout.Update(&fake));
  EXPECT_EQ(layout.Count, 2u);
  EXPECT_EQ(layout.Index, 0u);
  EXPECT_EQ(layout.Ids[0], 7u);
  EXPECT_EQ(layout.Ids[1], 9u);
  EXPECT_EQ(layout.ChosenDisplay(), 7u);
  EXPECT_EQ(layout.Bounds, (QVSRect{0, 0, 1920, 1080}));
  EXPECT_EQ(layout.MainHeight, 1080);
}

TEST(MacDisplaysTest, ExtendedOrNotMirroringMainChoosesTheSecondDisplay) {
  FakeDisplayServices fake;
  fake.SetDisplays({Screen(7, {0, 0, 1920, 1080}), Screen(9, {1920, 56, 1280, 1024})});
  for (const bool extended : {true, false}) {
    MacDisplays layout;
    layout.Init();
    // Both setters get the same value, so each round meets just one condition: round one is
    // extended while mirroring main, round two is neither. Either one is enough to move the choice
    // to index 1.
    layout.SetExtended(extended);
    layout.SetMirrorMain(extended);
    ASSERT_TRUE(layout.Update(&fake));
    EXPECT_EQ(layout.Index, 1u);
    EXPECT_EQ(layout.ChosenDisplay(), 9u);
    EXPECT_EQ(layout.GetLeft(), 1920);
    EXPECT_EQ(layout.GetTop(), 56);
    EXPECT_EQ(layout.GetRight(), 3200);
    // Measured up from the main display's bottom.
    EXPECT_EQ(layout.GetFlippedTop(), 1080 - 56);
    // The display ends at 56 + 1024 = 1080, level with the main display's bottom, so this comes to
    // 0.
    EXPECT_EQ(layout.GetFlippedBottom(), 1080 - 56 - 1024);
  }
}

// Flipping subtracts a y value from the main display's height: the bottom is 1080 - (280 + 800) =
// 0 and the top is 1080 - 280 = 800.
TEST(MacDisplaysTest, ABottomEdgeOnTheMainDisplaysBottomIsFlippedToZero) {
  FakeDisplayServices fake;
  fake.SetDisplays({Screen(7, {0, 0, 1920, 1080}), Screen(9, {1920, 280, 1024, 800})});
  MacDisplays layout;
  layout.Init();
  layout.SetExtended(true);
  ASSERT_TRUE(layout.Update(&fake));
  EXPECT_EQ(layout.GetFlippedBottom(), 0);
  EXPECT_EQ(layout.GetFlippedTop(), 800);
}

TEST(MacDisplaysTest, IndexOneWithOneDisplayFallsBackToTheMainOne) {
  FakeDisplayServices fake;
  fake.SetDisplays({Screen(7, {0, 0, 2560, 1440})});
  MacDisplays layout;
  layout.Init();
  layout.SetExtended(true);
  // Made before Update so that the fallback message falls within its count.
  qvtest::LogCounter fallback("using the main display");
  ASSERT_TRUE(layout.Update(&fake));
  EXPECT_EQ(fallback.count(), 1);
  // The fallback rewrites Index itself, which keeps it below Count.
  EXPECT_EQ(layout.Index, 0u);
  EXPECT_EQ(layout.ChosenDisplay(), 7u);
  EXPECT_EQ(layout.Bounds, (QVSRect{0, 0, 2560, 1440}));
}

TEST(MacDisplaysTest, NoDisplayLeavesAnEmptyRecordAndSaysSo) {
  FakeDisplayServices fake;
  MacDisplays layout;
  layout.Init();
  EXPECT_FALSE(layout.Update(&fake));
  EXPECT_EQ(layout.Count, 0u);
  EXPECT_EQ(layout.ChosenDisplay(), 0u);
  EXPECT_EQ(layout.Bounds, QVSRect{});
  // MainHeight is checked only after Reset, unlike the fields above, which are checked straight
  // after the failed Update.
  layout.Reset();
  EXPECT_EQ(layout.MainHeight, 0);
}

TEST(MacDisplaysTest, AtMostSixteenDisplaysAreKept) {
  FakeDisplayServices fake;
  std::vector<FakeDisplayServices::Display> many;
  for (uint32_t i = 1; i <= 20; ++i) {
    // The cast is required: an unsigned product would be a narrowing conversion inside the braces.
    many.push_back(Screen(i, {static_cast<int32_t>(i) * 100, 0, 100, 100}));
  }
  fake.SetDisplays(many);
  MacDisplays layout;
  layout.Init();
  ASSERT_TRUE(layout.Update(&fake));
  EXPECT_EQ(layout.Count, MacDisplays::kMaxDisplays);
  // Ids run from 1 in list order, so slot 15 holding 16 shows that the first sixteen are kept and
  // 17 to 20 dropped.
  EXPECT_EQ(layout.Ids[15], 16u);
}

class MacDisplaysXvfbTest : public qvtest::XvfbFixture {};

TEST_F(MacDisplaysXvfbTest, MonitorsMainFirstAndIndexOneFallsBackOnOneMonitor) {
  MacDisplays layout;
  layout.Init();
  layout.SetExtended(true);
  // The plain server: one monitor, so the second display is the main one.
  ASSERT_TRUE(layout.Update(&displays()));
  EXPECT_EQ(layout.Count, 1u);
  EXPECT_EQ(layout.ChosenDisplay(), client().OutputMonitorId());
  EXPECT_EQ(layout.Bounds, (QVSRect{0, 0, 3840, 2160}));
  // Two monitors: MON-A (primary) first, MON-B chosen, in root pixels.
  client().AddMonitors();
  // Same record, with no new SetExtended call: the earlier fallback changed the choice but not the
  // setting, so a second monitor is picked up by the next Update.
  ASSERT_TRUE(layout.Update(&displays()));
  EXPECT_EQ(layout.Count, 2u);
  EXPECT_EQ(layout.Ids[0], client().MonitorId("MON-A"));
  EXPECT_EQ(layout.ChosenDisplay(), client().MonitorId("MON-B"));
  EXPECT_EQ(layout.Bounds, (QVSRect{1920, 0, 1920, 1080}));
  EXPECT_EQ(layout.MainHeight, 1080);
  EXPECT_EQ(layout.GetLeft(), 1920);
  EXPECT_EQ(layout.GetRight(), 3840);
}

}  // namespace
