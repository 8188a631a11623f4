#include "ui/CustomShapeButton.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

// A disabled button without an image shows it on its title alone: greyed.
constexpr double kDisabledTitleOpacity = 0.4;

}  // namespace

CustomShapeButton::CustomShapeButton(QWidget* parent) : QAbstractButton(parent) {
  setMouseTracking(true);  // hover follows movement, not only drags
  setAttribute(Qt::WA_Hover);
}

CustomShapeButton::~CustomShapeButton() = default;

void CustomShapeButton::setImage(const QImage& image) {
  m_image = image;
  update();
}

void CustomShapeButton::setAlternateImage(const QImage& image) {
  m_alternateImage = image;
  update();
}

void CustomShapeButton::setHoverimage(const QImage& image) {
  m_hoverimage = image;
  update();
}

void CustomShapeButton::setDisabledImage(const QImage& image) {
  m_disabledImage = image;
  update();
}

void CustomShapeButton::setTextColor(const QColor& color) {
  m_TextColor = color;
  update();
}

void CustomShapeButton::mouseExited() {
  m_bhOver = false;
  update();
}

QSize CustomShapeButton::sizeHint() const {
  return m_image.isNull() ? QSize(16, 16) : m_image.size();
}

bool CustomShapeButton::hitButton(const QPoint& pos) const {
  if (!rect().contains(pos)) return false;
  if (!m_isAlphaTest || m_image.isNull() || !m_image.hasAlphaChannel()) return true;
  // The image at its own pixel size from the button's origin.
  if (!m_image.rect().contains(pos)) return false;
  return qAlpha(m_image.pixel(pos)) >= 128;
}

void CustomShapeButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool pressed = isDown() || (isCheckable() && !isChecked());
  const QImage* look = &m_image;
  // A button whose images the window code took away shows none, disabled too.
  if (!isEnabled() && !m_disabledImage.isNull() && !m_image.isNull()) {
    look = &m_disabledImage;
  } else if (pressed) {
    if (!m_alternateImage.isNull()) look = &m_alternateImage;
  } else if (m_bhOver && !m_hoverimage.isNull()) {
    look = &m_hoverimage;
  }
  if (!look->isNull()) painter.drawImage(rect(), *look);
  if (!text().isEmpty()) {
    painter.setPen(m_TextColor);
    painter.setFont(font());
    if (!isEnabled() && m_image.isNull()) painter.setOpacity(kDisabledTitleOpacity);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text());
  }
}

void CustomShapeButton::mouseMoveEvent(QMouseEvent* event) {
  if (isEnabled()) {
    const bool over = hitButton(event->position().toPoint());
    if (over != m_bhOver) {
      m_bhOver = over;
      update();
    }
  }
  QAbstractButton::mouseMoveEvent(event);
}

void CustomShapeButton::leaveEvent(QEvent* event) {
  mouseExited();
  QAbstractButton::leaveEvent(event);
}

void CustomShapeButton::changeEvent(QEvent* event) {
  // A button disabled under the pointer gets no leave: drop its hover look.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) mouseExited();
  QAbstractButton::changeEvent(event);
}
