/*
 * Turns presses, drags and releases into a rectangle held as four edges in view points. A press
 * looks up the zone under the pointer and stores its action; drags carry that action out until the
 * release clears it. Before the first release, drags stretch a new rectangle instead, whatever
 * action the press found. The whole-point width and height are derived from the edges by
 * UpdateSize, so code that changes the distance between edges must call it before a move or a post
 * reads the size.
 */
#include "ui/AreaSelection.h"

#include <algorithm>
#include <cmath>

namespace {

// Whole points towards zero; a value no screen has (or not a number) is kept in
// range rather than overflowing the integer.
int32_t Trunc(double value) {
  // Tested before the clamp, which lets a NaN through; converting a NaN to an integer is
  // undefined.
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 1e9;
  return static_cast<int32_t>(std::clamp(value, -kLimit, kLimit));
}

}  // namespace

// Negative sizes become 0 because std::clamp in DrawSelection needs an upper bound no lower than
// its lower bound of 0.
AreaSelection::AreaSelection(const AreaRect& visibleArea)
    : m_VisibleArea{visibleArea.x, visibleArea.y, std::max(0.0, visibleArea.width),
                    std::max(0.0, visibleArea.height)} {}

AreaSelection::Zone AreaSelection::HitZone(const AreaPoint& view) const {
  const double mx = view.x;
  const double my = view.y;
  const double L = m_Left, R = m_Right, T = m_Top, B = m_Bottom, m = kMargin;
  // Tested in this order: corners take inclusive bounds, edges exclusive ones.
  const bool nearL = L - m < mx && mx < L + m;
  const bool nearR = R - m < mx && mx < R + m;
  const bool betweenTB = B + m < my && my < T - m;
  const bool cornerL = L - m <= mx && mx <= L + m;
  const bool cornerR = R - m <= mx && mx <= R + m;
  const bool cornerT = T - m <= my && my <= T + m;
  const bool cornerB = B - m <= my && my <= B + m;
  const bool betweenLR = L - m < mx && mx < R + m;
  // With L=100, R=300, B=50, T=200, the point (105, 100) gives action 5, while (110, 100) misses
  // the open bound and reaches the inside test, action 1. Position and action codes number the
  // zones differently, so one can't stand in for the other.
  if (nearL && betweenTB) return {4, 5, Cursor::kResizeLeftRight};
  if (cornerL && cornerT) return {6, 6, Cursor::kCrosshair};
  if (cornerL && cornerB) return {8, 7, Cursor::kCrosshair};
  if (nearR && betweenTB) return {5, 8, Cursor::kResizeLeftRight};
  if (cornerR && cornerT) return {7, 9, Cursor::kCrosshair};
  if (cornerR && cornerB) return {9, 10, Cursor::kCrosshair};
  // betweenLR also spans both corners, so this test and the next one rely on the corner tests
  // having returned first.
  if (T - m < my && my < T + m && betweenLR) return {2, 3, Cursor::kResizeUpDown};
  if (B - m < my && my < B + m && betweenLR) return {3, 4, Cursor::kResizeUpDown};
  if (L + m <= mx && mx <= R - m && B + m <= my && my <= T - m) return {kInside, 1, Cursor::kOpenHand};
  return {kElsewhere, 2, Cursor::kArrow};
}

AreaPoint AreaSelection::ToView(const AreaPoint& screen) const {
  return {screen.x - m_VisibleArea.x, screen.y - m_VisibleArea.y};
}

AreaSelection::Outcome AreaSelection::Press(const AreaPoint& screen, int clickCount) {
  const Zone zone = HitZone(ToView(screen));
  m_CurrentAction = zone.action;
  m_MouseClick = true;
  m_ClickPoint = screen;
  Outcome outcome;
  outcome.cursor = zone.cursor;
  if (m_RectangleDrawn) {
    UpdateSize();
    const AreaPoint click = ToView(m_ClickPoint);
    // The grab offset lets DragSelection keep the same spot of the rectangle under the pointer
    // rather than jump its corner there.
    m_DragClickRelative = {click.x - m_Left, click.y - m_Bottom};
  }
  if (clickCount >= 2 && m_RectangleDrawn &&
      (zone.position == kInside || zone.position == kElsewhere)) {
    outcome.post = true;
    outcome.close = true;
    outcome.cursor = Cursor::kArrow;
  }
  return outcome;
}

AreaSelection::Outcome AreaSelection::Drag(const AreaPoint& screen) {
  Outcome outcome;
  if (!m_MouseClick) return outcome;
  if (!m_RectangleDrawn) {
    DrawSelection(screen);
    return outcome;
  }
  const AreaPoint view = ToView(screen);
  outcome.cursor = HitZone(view).cursor;
  // The action stays the one found at the press, while the cursor follows the zone now under the
  // pointer. Action 2 matches neither branch and posts nothing.
  if (m_CurrentAction == 1) {
    DragSelection(screen);
    outcome.post = true;
  } else if (m_CurrentAction >= 3 && m_CurrentAction <= 10) {
    ResizeSelection(view);
    outcome.post = true;
  }
  return outcome;
}

AreaSelection::Outcome AreaSelection::Release() {
  // Nothing sets this back to false, so later presses move or resize this rectangle and don't
  // start another.
  m_RectangleDrawn = true;
  m_MouseClick = false;
  m_CurrentAction = 0;
  Outcome outcome;
  outcome.post = true;
  return outcome;
}

// With a display 1080 high, m_Top 900 and a visible area starting at y 40, top is 1080 - 900 - 40
// = 140.
AreaValues AreaSelection::Values(double displayHeight) const {
  AreaValues values;
  values.left = Trunc(m_Left);
  // The top edge as a distance from the display's top edge.
  values.top = Trunc(displayHeight) - Trunc(m_Top) - Trunc(m_VisibleArea.y);
  values.width = m_RectangleWidth;
  values.height = m_RectangleHeight;
  return values;
}

void AreaSelection::DrawSelection(const AreaPoint& screen) {
  // Both corners are held to the visible area, so no rectangle off the display is
  // ever posted.
  const double W = m_VisibleArea.width, H = m_VisibleArea.height;
  const AreaPoint m = ToView(screen);
  const AreaPoint c = ToView(m_ClickPoint);
  const double mx = std::clamp(m.x, 0.0, W), my = std::clamp(m.y, 0.0, H);
  const double cx = std::clamp(c.x, 0.0, W), cy = std::clamp(c.y, 0.0, H);
  // The drag may run in any direction: in an area 1000 by 800, a press at (300, 200) dragged to
  // (-20, 260) gives left 0, right 300, bottom 200, top 260.
  m_Left = std::min(mx, cx);
  m_Right = std::max(mx, cx);
  m_Top = std::max(my, cy);
  m_Bottom = std::min(my, cy);
  UpdateSize();
}

void AreaSelection::DragSelection(const AreaPoint& screen) {
  const double W = m_VisibleArea.width, H = m_VisibleArea.height;
  const AreaPoint view = ToView(screen);
  const double x = view.x - m_DragClickRelative.x;
  if (x > 0) {
    // With W 1000 and width 300, an x of 750 would end at 1050, so the left edge stops at 700.
    m_Left = W > m_RectangleWidth + x ? x : W - m_RectangleWidth;
  } else {
    m_Left = 0;
  }
  m_Right = m_Left + m_RectangleWidth;
  const double y = view.y - m_DragClickRelative.y;
  if (y > 0) {
    m_Bottom = H > m_RectangleHeight + y ? y : H - m_RectangleHeight;
  } else {
    m_Bottom = 0;
  }
  m_Top = m_Bottom + m_RectangleHeight;
}

void AreaSelection::ResizeSelection(const AreaPoint& view) {
  const double mx = view.x, my = view.y;
  const double W = m_VisibleArea.width, H = m_VisibleArea.height, m = kMargin;
  // A pointer beyond a limit leaves the edge at its last accepted place. With m_Right 300 the left
  // edge takes only values above 0 and below 290.
  const bool leftOk = mx < m_Right - m && mx > 0;
  const bool rightOk = mx > m_Left + m && mx < W;
  const bool topOk = my > m_Bottom + m && my < H;
  const bool bottomOk = my < m_Top - m && my > 0;
  switch (m_CurrentAction) {
    case 5:
      if (leftOk) m_Left = mx;
      break;
    case 6:
      // Both axes must be acceptable, so a corner holds still in x as well when only y is out of
      // range.
      if (leftOk && topOk) m_Left = mx, m_Top = my;
      break;
    case 7:
      if (leftOk && bottomOk) m_Left = mx, m_Bottom = my;
      break;
    case 8:
      if (rightOk) m_Right = mx;
      break;
    case 9:
      if (rightOk && topOk) m_Right = mx, m_Top = my;
      break;
    case 10:
      if (rightOk && bottomOk) m_Right = mx, m_Bottom = my;
      break;
    case 3:
      if (topOk) m_Top = my;
      break;
    case 4:
      if (bottomOk) m_Bottom = my;
      break;
    default:
      return;
  }
  UpdateSize();
}

void AreaSelection::UpdateSize() {
  m_RectangleWidth = Trunc(m_Right - m_Left);
  m_RectangleHeight = Trunc(m_Top - m_Bottom);
}
