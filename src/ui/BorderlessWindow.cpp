/*
 * Paints, centres and drags a frameless top-level window. A press stores the pointer and the
 * window's frame, and each move works out the new origin from those stored values and not from the
 * previous move, so rounding or late moves don't add up. Painting first clears to transparent,
 * then draws the image or else the colour.
 */
#include "ui/BorderlessWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

QPoint DraggedWindowOrigin(const QRect& frame, const QPoint& press, const QPoint& now,
                           const QRect& available) {
  QPoint origin = frame.topLeft() + (now - press);
  // With a frame top of 100, a press at y 300 and the pointer now at 150, y becomes -50; an
  // available top of 25 raises it to 25.
  if (origin.y() < available.top()) origin.setY(available.top());
  return origin;
}

BorderlessWindow::BorderlessWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

BorderlessWindow::~BorderlessWindow() = default;

void BorderlessWindow::setBackgroundImage(const QImage& image) { m_Background = image; }

void BorderlessWindow::setBackgroundColor(const QColor& color) { m_BackgroundColor = color; }

void BorderlessWindow::setVisible(bool visible) {
  // Runs before the base call so the window first appears in place, and once only, so a later show
  // keeps where the user dragged it. The size must be final by then.
  if (visible && !m_Placed) {
    m_Placed = true;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
      QRect frame(QPoint(0, 0), size());
      frame.moveCenter(primary->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::setVisible(visible);
}

void BorderlessWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Source mode overwrites the old pixels; blending a transparent colour over them would change
  // nothing.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(event->rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (!m_Background.isNull()) {
    // A 300-pixel image in a 400-pixel window starts at y 100; a 500-pixel one starts at -100 and
    // loses its top.
    painter.drawImage(QPoint(0, height() - m_Background.height()), m_Background);
  } else if (m_BackgroundColor.isValid()) {
    painter.fillRect(rect(), m_BackgroundColor);
  }
}

void BorderlessWindow::mousePressEvent(QMouseEvent* event) {
  m_InitialLocation = event->position().toPoint();
  m_PressGlobal = event->globalPosition().toPoint();
  m_FrameAtPress = geometry();
  event->accept();
}

void BorderlessWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Measured on the screen from the press: a position in the window would be off
  // while the server has not yet moved the window to where the last motion put it.
  const QPoint now = event->globalPosition().toPoint();
  // Read again on each move, so the top limit follows the window to another screen.
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    move(DraggedWindowOrigin(m_FrameAtPress, m_PressGlobal, now, screen->availableGeometry()));
  } else {
    move(m_FrameAtPress.topLeft() + (now - m_PressGlobal));
  }
  event->accept();
}
