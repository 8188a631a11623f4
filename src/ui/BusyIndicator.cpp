/*
 * Draws a ring of fading spokes and turns it with a timer. Each tick advances m_Step and requests
 * a repaint, and paintEvent derives every spoke's angle and opacity from that step. In the
 * shown-only mode the show and hide events call the same start and stop that the owner can call.
 */
#include "ui/BusyIndicator.h"

#include <QHideEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QShowEvent>
#include <QTimerEvent>

#include <algorithm>

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // It only shows; clicks go to what lies below (the refresh button shares its place).
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

BusyIndicator::~BusyIndicator() = default;

void BusyIndicator::startAnimation() {
  // Starting an active QBasicTimer again would restart its interval and delay the next step.
  if (m_Timer.isActive()) return;
  m_Timer.start(kStepMs, this);
  update();
}

void BusyIndicator::stopAnimation() {
  if (!m_Timer.isActive()) return;
  m_Timer.stop();
  update();
}

void BusyIndicator::setAnimatedWhileShown(bool on) {
  m_AnimatedWhileShown = on;
  if (!on) return;
  // Show and hide events report only later changes, so the current visibility is applied here.
  if (isVisible()) {
    startAnimation();
  } else {
    stopAnimation();
  }
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_AnimatedWhileShown) startAnimation();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (m_AnimatedWhileShown) stopAnimation();
}

void BusyIndicator::setColor(const QColor& color) {
  m_Color = color;
  update();
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
  if (event->timerId() != m_Timer.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  m_Step = (m_Step + 1) % kSpokes;
  update();
}

void BusyIndicator::paintEvent(QPaintEvent* /*event*/) {
  const int side = std::min(width(), height());
  if (side < 4) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const double outer = side / 2.0 - 1.0;
  const double inner = outer * 0.45;
  QPen pen;
  pen.setWidthF(std::max(1.5, side / 10.0));
  pen.setCapStyle(Qt::RoundCap);
  for (int i = 0; i < kSpokes; ++i) {
    // The current step is opaque; the ones behind it fade out.
    const int behind = (m_Step - i + kSpokes) % kSpokes;
    QColor spoke = m_Color;
    // Alpha runs from full at behind 0 to a quarter at 11. With m_Step 0, spoke 1 gives (0 - 1 +
    // 12) % 12 = 11, the faintest.
    spoke.setAlphaF(m_Color.alphaF() * (1.0 - 0.75 * behind / (kSpokes - 1)));
    pen.setColor(spoke);
    painter.setPen(pen);
    // Rotations would add up without this: spoke 2 would land at 90 degrees, not 60.
    painter.save();
    painter.rotate(360.0 * i / kSpokes);
    painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
    painter.restore();
  }
}
