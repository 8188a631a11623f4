// The area selection's geometry: hit zones at their bounds, the first selection,
// moves, resizes and the posted values, in bottom-left points.
#include "ui/AreaSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Cursor = AreaSelection::Cursor;

// A visible area 1000 x 800 starting at (0, 50) of its screen.
constexpr AreaRect kVisible{0, 50, 1000, 800};

// A selection drawn by a press at |from| and a drag and release at |to| (view points).
AreaSelection Drawn(AreaPoint from, AreaPoint to, AreaRect visible = kVisible) {
  // Press and Drag take screen points, so the visible area's origin is added: view point (100,
  // 200) goes in as (100, 250) with kVisible.
  AreaSelection selection(visible);
  selection.Press({from.x + visible.x, from.y + visible.y}, 1);
  selection.Drag({to.x + visible.x, to.y + visible.y});
  // The rectangle counts as drawn from the release on; later presses then act on it instead of
  // starting a first selection.
  selection.Release();
  return selection;
}

// L 100, R 300, B 200, T 400.
AreaSelection Standard() { return Drawn({100, 200}, {300, 400}); }

// The position and action codes are separate numberings: the left edge is position 4 but action 5.
// The action is what CurrentAction reports after a press in that zone. The point is in view
// points, which HitZone takes without the offset.
struct ZoneCase {
  const char* name;
  AreaPoint view;
  int position;
  int action;
  Cursor cursor;
};

// Worked rows: (100, 390) lies on the left edge, but 390 = 400 - 10 is already within the corner's
// inclusive bound, and the corner wins. (110.5, 210) is half a point past the corner, and 210 is
// exactly at the bottom edge's exclusive bound, so it counts as inside.
class AreaSelectionZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(AreaSelectionZoneTest, ZoneAtItsBounds) {
  const ZoneCase& c = GetParam();
  const AreaSelection selection = Standard();
  const AreaSelection::Zone zone = selection.HitZone(c.view);
  EXPECT_EQ(zone.position, c.position);
  EXPECT_EQ(zone.action, c.action);
  EXPECT_EQ(zone.cursor, c.cursor);
}

// L 100, R 300, B 200, T 400, margin 10: corners take their bounds inclusive, edges
// exclusive, and earlier rows of the table win.
INSTANTIATE_TEST_SUITE_P(
    Bounds, AreaSelectionZoneTest,
    ::testing::Values(
        ZoneCase{"LeftEdgeMiddle", {100, 300}, 4, 5, Cursor::kResizeLeftRight},
        ZoneCase{"LeftEdgeInnerBound", {109.9, 300}, 4, 5, Cursor::kResizeLeftRight},
        ZoneCase{"LeftEdgeOuterBound", {90.1, 300}, 4, 5, Cursor::kResizeLeftRight},
        ZoneCase{"LeftEdgeAtMarginIsOutside", {90, 300}, 1, 2, Cursor::kArrow},
        ZoneCase{"LeftEdgeJustBelowTopBandIsCorner", {100, 390}, 6, 6, Cursor::kCrosshair},
        ZoneCase{"TopLeftCorner", {90, 410}, 6, 6, Cursor::kCrosshair},
        ZoneCase{"TopLeftCornerInner", {110, 390}, 6, 6, Cursor::kCrosshair},
        ZoneCase{"BottomLeftCorner", {90, 190}, 8, 7, Cursor::kCrosshair},
        ZoneCase{"BottomLeftCornerInner", {110, 210}, 8, 7, Cursor::kCrosshair},
        ZoneCase{"RightEdge", {300, 300}, 5, 8, Cursor::kResizeLeftRight},
        ZoneCase{"RightEdgeOuter", {309.9, 300}, 5, 8, Cursor::kResizeLeftRight},
        ZoneCase{"TopRightCorner", {310, 410}, 7, 9, Cursor::kCrosshair},
        ZoneCase{"BottomRightCorner", {310, 190}, 9, 10, Cursor::kCrosshair},
        ZoneCase{"TopEdge", {200, 400}, 2, 3, Cursor::kResizeUpDown},
        ZoneCase{"TopEdgeOuter", {200, 409.9}, 2, 3, Cursor::kResizeUpDown},
        ZoneCase{"TopEdgeAtMarginIsOutside", {200, 410}, 1, 2, Cursor::kArrow},
        ZoneCase{"BottomEdge", {200, 200}, 3, 4, Cursor::kResizeUpDown},
        ZoneCase{"BottomEdgeInner", {200, 209.9}, 3, 4, Cursor::kResizeUpDown},
        ZoneCase{"InsideAtInnerCorner", {110.5, 210}, 0, 1, Cursor::kOpenHand},
        ZoneCase{"InsideMiddle", {200, 300}, 0, 1, Cursor::kOpenHand},
        ZoneCase{"InsideAtUpperBounds", {290, 390}, 7, 9, Cursor::kCrosshair},
        ZoneCase{"InsideNearUpperBounds", {289, 389}, 0, 1, Cursor::kOpenHand},
        ZoneCase{"FarAway", {600, 600}, 1, 2, Cursor::kArrow},
        ZoneCase{"LeftOfCorner", {89.9, 410}, 1, 2, Cursor::kArrow}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(AreaSelectionTest, FirstSelectionFollowsTheDragAndPostsOnlyAtRelease) {
  AreaSelection selection(kVisible);
  // The press is at view point (300, 400), which becomes the right and top edges once the drag
  // goes the other way.
  EXPECT_FALSE(selection.Press({300, 450}, 1).post);
  // Dragged down and to the left of the press: the edges are sorted.
  const AreaSelection::Outcome dragged = selection.Drag({100.7, 250.2});
  EXPECT_FALSE(dragged.post);
  EXPECT_EQ(dragged.cursor, Cursor::kArrow);
  EXPECT_DOUBLE_EQ(selection.Left(), 100.7);
  EXPECT_DOUBLE_EQ(selection.Right(), 300);
  EXPECT_DOUBLE_EQ(selection.Top(), 400);
  // 250.2 less the area's origin of 50.
  EXPECT_DOUBLE_EQ(selection.Bottom(), 200.2);
  // Sizes are cut to whole numbers, not rounded: 300 - 100.7 = 199.3 and 400 - 200.2 = 199.8 both
  // give 199.
  EXPECT_EQ(selection.RectangleWidth(), 199);
  EXPECT_EQ(selection.RectangleHeight(), 199);
  // Dragging alone does not complete the selection; the release does, and it also resets the click
  // state and the action.
  EXPECT_FALSE(selection.RectangleDrawn());
  EXPECT_TRUE(selection.Release().post);
  EXPECT_TRUE(selection.RectangleDrawn());
  EXPECT_FALSE(selection.MouseClick());
  EXPECT_EQ(selection.CurrentAction(), 0);
}

// A drag past the visible area's edges keeps the first selection on the area (the
// rectangle posted is never off the display).
TEST(AreaSelectionTest, FirstSelectionIsClampedToTheVisibleArea) {
  struct Case {
    AreaPoint from, to;  // view points
    double left, right, bottom, top;
  };
  // The press is clamped as well as the drag: in the last row a start at (-20, 900) counts as (0,
  // 800).
  const std::vector<Case> cases = {
      {{500, 400}, {1200, 900}, 500, 1000, 400, 800},
      {{500, 400}, {-300, -60}, 0, 500, 0, 400},
      {{-20, 900}, {40, 700}, 0, 40, 700, 800},
  };
  for (const Case& c : cases) {
    const AreaSelection selection = Drawn(c.from, c.to);
    EXPECT_DOUBLE_EQ(selection.Left(), c.left);
    EXPECT_DOUBLE_EQ(selection.Right(), c.right);
    EXPECT_DOUBLE_EQ(selection.Bottom(), c.bottom);
    EXPECT_DOUBLE_EQ(selection.Top(), c.top);
    const AreaValues values = selection.Values(900);
    EXPECT_GE(values.left, 0);
    EXPECT_LE(values.left + values.width, 1000);
    // With a display 900 high the area covers 50 to 850 counted from the top, so the posted
    // rectangle has to stay between those two.
    EXPECT_GE(values.top, 900 - 800 - 50);
    EXPECT_LE(values.top + values.height, 900 - 50);
  }
}

TEST(AreaSelectionTest, PressAndReleaseWithoutDragCompletesAnEmptySelection) {
  AreaSelection selection(kVisible);
  selection.Press({400, 400}, 1);
  EXPECT_TRUE(selection.Release().post);
  EXPECT_TRUE(selection.RectangleDrawn());
  // The edges stay at 0 and do not take the press point, so the top comes out as 850, the bottom
  // of the visible area.
  EXPECT_EQ(selection.Values(900), (AreaValues{0, 900 - 0 - 50, 0, 0}));
}

// The example: a display 900 high, the visible area 50 above its bottom, a top edge
// at 700 in view points: the posted top is 150 from the display's top.
TEST(AreaSelectionTest, PostedTopCountsFromTheDisplaysTop) {
  const AreaSelection selection = Drawn({120.9, 500}, {320.4, 700});
  // The width is cut after subtracting: 320.4 - 120.9 = 199.5 gives 199, where cutting both edges
  // first would give 200.
  EXPECT_EQ(selection.Values(900), (AreaValues{120, 150, 199, 200}));
}

// The left and bottom are enough as expected values, because a move keeps the size and the other
// two edges follow at 200 more.
struct MoveCase {
  const char* name;
  AreaPoint to;  // view point the press (at 200, 300) is dragged to
  double left, bottom;
};

class AreaSelectionMoveTest : public ::testing::TestWithParam<MoveCase> {};

// A press at the middle of the standard selection (100..300 x 200..400) dragged: the
// size stays 200 x 200, and the selection stops at 0 and at the far edges.
TEST_P(AreaSelectionMoveTest, MoveKeepsTheSizeAndStopsAtTheEdges) {
  const MoveCase& c = GetParam();
  AreaSelection selection = Standard();
  // Screen point (200, 350) is view point (200, 300), the middle of the selection, so the press
  // starts a move.
  const AreaSelection::Outcome press = selection.Press({200, 350}, 1);
  EXPECT_EQ(press.cursor, Cursor::kOpenHand);
  EXPECT_EQ(selection.CurrentAction(), 1);
  // Unlike the first drawing, a move posts at each drag, before the release.
  EXPECT_TRUE(selection.Drag({c.to.x, c.to.y + 50}).post);
  EXPECT_DOUBLE_EQ(selection.Left(), c.left);
  EXPECT_DOUBLE_EQ(selection.Bottom(), c.bottom);
  EXPECT_DOUBLE_EQ(selection.Right(), c.left + 200);
  EXPECT_DOUBLE_EQ(selection.Top(), c.bottom + 200);
  EXPECT_EQ(selection.RectangleWidth(), 200);
  EXPECT_EQ(selection.RectangleHeight(), 200);
}

// The selection shifts by the pointer's distance from the press: a drag to (250, 330) is 50 right
// and 30 up, giving 150 and 230. The far limits are 1000 - 200 = 800 and 800 - 200 = 600, and a
// drag beyond them is held there, not refused.
INSTANTIATE_TEST_SUITE_P(
    Moves, AreaSelectionMoveTest,
    ::testing::Values(MoveCase{"Within", {250, 330}, 150, 230},
                      MoveCase{"PastLeftAndBottom", {50, 20}, 0, 0},
                      MoveCase{"ExactlyToZero", {100, 100}, 0, 0},
                      MoveCase{"PastRightAndTop", {1500, 1500}, 800, 600},
                      MoveCase{"ToTheFarEdge", {900, 700}, 800, 600},
                      MoveCase{"JustInsideTheFarEdge", {899, 699}, 799, 599}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// The four edges are the expected result; in a refused case they are simply those of the standard
// selection.
struct ResizeCase {
  const char* name;
  AreaPoint press;  // view point on the standard selection (100..300 x 200..400)
  int action;
  AreaPoint to;
  double left, right, bottom, top;
};

class AreaSelectionResizeTest : public ::testing::TestWithParam<ResizeCase> {};

// Every resize event posts the area, whether the selection changed or not.
TEST_P(AreaSelectionResizeTest, ResizeMovesItsEdgesOrRefusesAndPostsAnyway) {
  const ResizeCase& c = GetParam();
  AreaSelection selection = Standard();
  selection.Press({c.press.x, c.press.y + 50}, 1);
  // Fatal, because the edges checked below say nothing about this resize if the press picked
  // another action.
  ASSERT_EQ(selection.CurrentAction(), c.action);
  EXPECT_TRUE(selection.Drag({c.to.x, c.to.y + 50}).post);
  EXPECT_DOUBLE_EQ(selection.Left(), c.left);
  EXPECT_DOUBLE_EQ(selection.Right(), c.right);
  EXPECT_DOUBLE_EQ(selection.Bottom(), c.bottom);
  EXPECT_DOUBLE_EQ(selection.Top(), c.top);
  // The stored size has to follow the edges, again cut to a whole number: a top of 600.5 over a
  // bottom of 200 gives 400.
  EXPECT_EQ(selection.RectangleWidth(), static_cast<int>(c.right - c.left));
  EXPECT_EQ(selection.RectangleHeight(), static_cast<int>(c.top - c.bottom));
}

// An edge goes to the pointer itself, with no offset from the press: the corner pressed at (95,
// 405) and dragged to (60, 500) ends at exactly 60 and 500. A single edge ignores the other axis.
// A step that comes too near the opposite edge is refused, not clamped: 210 against a bottom of
// 200 is exactly 10 and already too near. Reaching the area's bound, such as 1000 or 0, is refused
// too, and a corner then keeps both its edges, even where one alone would fit.
INSTANTIATE_TEST_SUITE_P(
    Resizes, AreaSelectionResizeTest,
    ::testing::Values(
        ResizeCase{"LeftEdge", {100, 300}, 5, {50, 10}, 50, 300, 200, 400},
        ResizeCase{"LeftEdgeWithinTenOfRightRefused", {100, 300}, 5, {291, 300}, 100, 300, 200, 400},
        ResizeCase{"LeftEdgeJustOutsideTen", {100, 300}, 5, {289, 300}, 289, 300, 200, 400},
        ResizeCase{"LeftEdgeOffTheAreaRefused", {100, 300}, 5, {-5, 300}, 100, 300, 200, 400},
        ResizeCase{"TopLeftCorner", {95, 405}, 6, {60, 500}, 60, 300, 200, 500},
        ResizeCase{"TopLeftCornerAboveTheAreaRefused", {95, 405}, 6, {60, 800}, 100, 300, 200, 400},
        ResizeCase{"BottomLeftCorner", {95, 195}, 7, {60, 20}, 60, 300, 20, 400},
        ResizeCase{"RightEdge", {300, 300}, 8, {700, 0}, 100, 700, 200, 400},
        ResizeCase{"RightEdgeToTheAreaEdgeRefused", {300, 300}, 8, {1000, 300}, 100, 300, 200, 400},
        ResizeCase{"TopRightCorner", {305, 405}, 9, {500, 700}, 100, 500, 200, 700},
        ResizeCase{"BottomRightCorner", {305, 195}, 10, {500, 100}, 100, 500, 100, 400},
        ResizeCase{"BottomRightCornerBelowRefused", {305, 195}, 10, {500, 0}, 100, 300, 200, 400},
        ResizeCase{"TopEdge", {200, 400}, 3, {900, 600.5}, 100, 300, 200, 600.5},
        ResizeCase{"TopEdgeWithinTenOfBottomRefused", {200, 400}, 3, {200, 210}, 100, 300, 200, 400},
        ResizeCase{"BottomEdge", {200, 200}, 4, {200, 150}, 100, 300, 150, 400},
        ResizeCase{"BottomEdgeWithinTenOfTopRefused", {200, 200}, 4, {200, 395}, 100, 300, 200, 400}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

TEST(AreaSelectionTest, DragFromElsewhereChangesAndPostsNothing) {
  AreaSelection selection = Standard();
  // View point (700, 650) is outside the selection. Once a rectangle is drawn, a press there does
  // not begin a new one.
  selection.Press({700, 700}, 1);
  EXPECT_EQ(selection.CurrentAction(), 2);
  EXPECT_FALSE(selection.Drag({650, 650}).post);
  EXPECT_DOUBLE_EQ(selection.Left(), 100);
  EXPECT_DOUBLE_EQ(selection.Top(), 400);
}

TEST(AreaSelectionTest, DoubleClickFinishesInsideOrOutsideButNotOnAnEdge) {
  struct Case {
    AreaPoint view;
    bool close;
  };
  for (const Case& c : {Case{{200, 300}, true}, Case{{700, 700}, true}, Case{{100, 300}, false},
                        Case{{300, 405}, false}, Case{{200, 200}, false}}) {
    // Each case needs its own selection, since the presses change its state.
    AreaSelection selection = Standard();
    selection.Press({c.view.x, c.view.y + 50}, 1);
    selection.Release();
    // The second argument is the click count, so this press is the second click at the same point.
    const AreaSelection::Outcome outcome = selection.Press({c.view.x, c.view.y + 50}, 2);
    EXPECT_EQ(outcome.close, c.close) << c.view.x << "," << c.view.y;
    // Finishing posts the area together with the request to close; on an edge or a corner, such as
    // (300, 405), neither happens.
    EXPECT_EQ(outcome.post, c.close);
  }
  // Before anything is drawn a double click does not finish.
  AreaSelection fresh(kVisible);
  // Closing needs a drawn rectangle, so the click count alone is not enough.
  EXPECT_FALSE(fresh.Press({200, 300}, 2).close);
}

TEST(AreaSelectionTest, EmptyVisibleAreaKeepsEverySelectionEmpty) {
  // With no width or height the clamp leaves 0 as the one possible coordinate, so the drag from
  // 100 to 300 collapses to the origin.
  AreaSelection selection(AreaRect{0, 0, 0, 0});
  selection.Press({100, 100}, 1);
  selection.Drag({300, 300});
  selection.Release();
  EXPECT_EQ(selection.Values(0), (AreaValues{0, 0, 0, 0}));
  // This press lands on the empty selection itself, and the drag from there must not make it grow.
  selection.Press({0, 0}, 1);
  selection.Drag({50, 50});
  EXPECT_EQ(selection.Values(0), (AreaValues{0, 0, 0, 0}));
}

}  // namespace
