// The screen-area selection window: a frameless, translucent window (white at alpha
// 0.2) over the shared screen's available area, in which the user draws, moves and
// resizes the rectangle the capture mirrors. The geometry is AreaSelection's; this
// widget converts Qt's top-left coordinates into its bottom-left points once, draws
// the selection (a blue line 5 points wide) and posts every change through the
// notification translator: "QV_Desktop_MirrorArea_Left", "_Top", "_Width",
// "_Height" ({"VALUE": 32-bit}), then "QV_Desktop_MirrorArea_Change" {"VALUE": true}.
// A double click inside or outside a drawn selection posts and closes the window.
// Escape closes it too: the area last posted stays; with none drawn yet the
// window's owner is told (SetNoAreaEscape), as it ends area mirroring then. The
// window takes the keyboard when it opens.
//
// The screen is the one Qt lists first (the primary) or, when mirroring the second
// display or extending, the second; the height of the posted top comes from the
// display services' display of the same rule, the one the capture reads.
//
// Threading: the GUI thread only. The translator outlives the window.
#pragma once

#include <QPointF>
#include <QRect>
#include <QWidget>

#include <functional>
#include <utility>

#include "ui/AreaSelection.h"

class DisplayServices;
class NotificationTranslatorApple;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

class AreaSelectView : public QWidget {
 public:
  // The posted names, in their order.
  static const char* const kPostNames[5];

  // |screenGeometry| and |availableGeometry| are the shared screen's, in Qt's global
  // coordinates; |displayHeight| the shared display's height in points (0 when
  // there is none). The view is a top-level window placed on |availableGeometry|
  // (shown by the caller).
  AreaSelectView(const QRect& screenGeometry, const QRect& availableGeometry, double displayHeight,
                 NotificationTranslatorApple* translator);
  ~AreaSelectView() override;
  AreaSelectView(const AreaSelectView&) = delete;
  AreaSelectView& operator=(const AreaSelectView&) = delete;

  // Opens and shows the window over the screen the settings share
  // (|mirrorMode| or |mirrorDisplay| not 0: the second screen, else the primary);
  // it deletes itself when closed. Null, logged, when that screen does not exist.
  static AreaSelectView* Open(int mirrorMode, int mirrorDisplay, DisplayServices* displays,
                              NotificationTranslatorApple* translator);
  // The height in points of the display the capture shares under that rule: the
  // main display, or the second of the online displays; 0 when there is none.
  static double SharedDisplayHeight(int mirrorMode, int mirrorDisplay, DisplayServices* displays);
  // The visible area in bottom-left screen points of a screen and its available area.
  static AreaRect VisibleAreaOf(const QRect& screenGeometry, const QRect& availableGeometry);

  // Run when Escape closes the window before any area was drawn; not run when
  // the window goes otherwise.
  void SetNoAreaEscape(std::function<void()> escaped) { m_NoAreaEscape = std::move(escaped); }

  const AreaSelection& selection() const { return m_Selection; }
  // The values the next post sends.
  AreaValues PostedValues() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  AreaPoint ToScreen(const QPointF& global) const;
  void Apply(const AreaSelection::Outcome& outcome);
  void PostCapturedAreaInfo();

  const QRect m_ScreenGeometry;
  const double m_DisplayHeight;
  NotificationTranslatorApple* const m_Translator;
  AreaSelection m_Selection;
  std::function<void()> m_NoAreaEscape;
};
