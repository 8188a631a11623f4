// The geometry of the screen-area selection, without widgets: hit zones, the first
// selection, moving and resizing it, and the four values posted to the capture.
//
// Coordinates are points with the origin at the bottom left and y growing upwards.
// "Screen" points are measured from the bottom-left corner of the shared screen;
// "view" points from the bottom-left corner of its visible area (the screen without
// panels and docks). The selection's edges L, R, T, B are view points and always lie
// inside the visible area: the first selection is clamped to it, moves stop at its
// edges and resizes keep 10 points between opposite edges.
//
// Threading: none (a value; the selection window uses it on the GUI thread).
#pragma once

#include <cstdint>

struct AreaPoint {
  double x = 0;
  double y = 0;
};

struct AreaRect {
  double x = 0;  // left
  double y = 0;  // bottom
  double width = 0;
  double height = 0;
};

// The four values of a post: left from the visible area's left edge, top from the
// display's top edge, width and height; whole points.
struct AreaValues {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const AreaValues&) const = default;
};

class AreaSelection {
 public:
  // The margin around edges and corners, and the least distance between opposite
  // edges while resizing.
  static constexpr double kMargin = 10;

  enum class Cursor { kArrow, kResizeLeftRight, kResizeUpDown, kCrosshair, kOpenHand };

  // Position codes of the hit zones.
  static constexpr int kInside = 0;
  static constexpr int kElsewhere = 1;

  // What lies under a view point: the zone's position code, the action a drag
  // starting there does (1 move, 2 nothing, 3-10 resize) and its cursor.
  struct Zone {
    int position = kElsewhere;
    int action = 2;
    Cursor cursor = Cursor::kArrow;
  };

  // What a mouse event asks of the window.
  struct Outcome {
    bool post = false;   // post the area (Values)
    bool close = false;  // close the window (after the post)
    Cursor cursor = Cursor::kArrow;
  };

  // |visibleArea| in screen points; an empty one (a screen that does not exist)
  // keeps every selection empty at its corner.
  explicit AreaSelection(const AreaRect& visibleArea);

  Zone HitZone(const AreaPoint& view) const;

  // A press at |screen|; |clickCount| 2 or more is a double click, which finishes
  // the selection (post and close) when it lands inside or outside the drawn
  // selection, not on an edge or corner.
  Outcome Press(const AreaPoint& screen, int clickCount);
  // The mouse moved to |screen| with the button down.
  Outcome Drag(const AreaPoint& screen);
  // The button went up: the selection counts as drawn and is posted.
  Outcome Release();

  // The posted values for a shared display |displayHeight| points high.
  AreaValues Values(double displayHeight) const;

  const AreaRect& VisibleArea() const { return m_VisibleArea; }
  double Left() const { return m_Left; }
  double Right() const { return m_Right; }
  double Top() const { return m_Top; }
  double Bottom() const { return m_Bottom; }
  int32_t RectangleWidth() const { return m_RectangleWidth; }
  int32_t RectangleHeight() const { return m_RectangleHeight; }
  int CurrentAction() const { return m_CurrentAction; }
  bool MouseClick() const { return m_MouseClick; }
  bool RectangleDrawn() const { return m_RectangleDrawn; }

 private:
  AreaPoint ToView(const AreaPoint& screen) const;
  void DrawSelection(const AreaPoint& screen);
  void DragSelection(const AreaPoint& screen);
  void ResizeSelection(const AreaPoint& view);
  void UpdateSize();

  const AreaRect m_VisibleArea;
  AreaPoint m_ClickPoint;          // screen points
  AreaPoint m_DragClickRelative;   // from the selection's bottom-left corner
  double m_Left = 0;
  double m_Right = 0;
  double m_Top = 0;
  double m_Bottom = 0;
  int32_t m_RectangleWidth = 0;
  int32_t m_RectangleHeight = 0;
  int m_CurrentAction = 0;  // 0 between a release and the next press
  bool m_MouseClick = false;
  bool m_RectangleDrawn = false;
};
