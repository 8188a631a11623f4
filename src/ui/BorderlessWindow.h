// The base of the application's own windows (discovery, preparation, login-code,
// the two control panels, Wi-Fi pairing): a frameless, translucent top-level
// widget that paints its background image (top-left at the window's bottom-left
// minus the image's height, so the image's bottom-left meets the window's, as the
// skin lays it out), or else its background colour, or nothing; where it paints
// nothing the window is see-through. A press on the background and a drag move
// the window; its top never goes above the top of the screen's available area
// (DraggedWindowOrigin). Shown for the first time, it is centred on the primary
// screen's available area.
//
// Controls are children of the window (the window is its own background view);
// each carries its outlet name as objectName.
//
// Threading: the GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QMouseEvent;
class QPaintEvent;

// Where a window whose frame is |frame| goes when the pointer, pressed at |press|,
// is now at |now| (both in one coordinate system): moved by the difference, then
// pushed down so that its top is not above |available|'s top. Every other side is
// free.
QPoint DraggedWindowOrigin(const QRect& frame, const QPoint& press, const QPoint& now,
                           const QRect& available);

class BorderlessWindow : public QWidget {
 public:
  explicit BorderlessWindow(QWidget* parent = nullptr);
  ~BorderlessWindow() override;

  // The image replaces the colour while it is not null; neither requests a redraw
  // (the next paint shows it).
  void setBackgroundImage(const QImage& image);
  const QImage& backgroundImage() const { return m_Background; }
  void setBackgroundColor(const QColor& color);
  const QColor& backgroundColor() const { return m_BackgroundColor; }
  // Kept for callers; never used for painting.
  void setBackgroundImagePath(const QString& path) { m_BackgroundImagePath = path; }
  const QString& backgroundImagePath() const { return m_BackgroundImagePath; }

  QPoint initialLocation() const { return m_InitialLocation; }
  void setInitialLocation(const QPoint& location) { m_InitialLocation = location; }

  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QImage m_Background;
  QColor m_BackgroundColor;  // invalid: none
  QString m_BackgroundImagePath;
  QPoint m_InitialLocation;  // the last press, in the window
  QPoint m_PressGlobal;      // the last press, on the screen
  QRect m_FrameAtPress;
  bool m_Placed = false;  // centred at the first show
};
