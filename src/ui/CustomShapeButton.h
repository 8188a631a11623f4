// An image button: its normal, pressed and hover images are drawn scaled to the
// button; it reacts (clicks and hover look) only where its image is opaque while
// the alpha test is on (the default; the skin pass turns it off, and then the
// whole rectangle reacts).
//
// Looks: a disabled button shows its disabled image ("_D") when it has one and
// a normal image (a button whose images were taken away shows none); otherwise
// pressed (held down, or a checkable button while unchecked) shows the pressed
// image, else the normal one; hover (the pointer moved over an opaque part of an
// enabled button) shows the hover image over the normal one. Window code that
// names a state's own image for a disabled state sets that image as both the
// normal and the disabled one. A title is drawn centred over the image in
// TextColor (white unless set); a disabled button without a normal image (a
// title alone, such as a glyph) greys its title instead.
//
// Hit test: outside the button no; alpha test off, no image or an image without
// alpha yes; otherwise the image's own pixel (not scaled) under the point: yes
// when its alpha is 128 or more, no when the point is beyond the image.
//
// Threading: the GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>

class QEvent;
class QMouseEvent;
class QPaintEvent;

class CustomShapeButton : public QAbstractButton {
 public:
  explicit CustomShapeButton(QWidget* parent = nullptr);
  ~CustomShapeButton() override;

  void setImage(const QImage& image);
  const QImage& image() const { return m_image; }
  void setAlternateImage(const QImage& image);
  const QImage& alternateImage() const { return m_alternateImage; }
  void setHoverimage(const QImage& image);
  const QImage& hoverimage() const { return m_hoverimage; }
  // Drawn while the button is disabled; a null image: the other looks.
  void setDisabledImage(const QImage& image);
  const QImage& disabledImage() const { return m_disabledImage; }

  bool isAlphaTest() const { return m_isAlphaTest; }
  void setIsAlphaTest(bool on) { m_isAlphaTest = on; }

  bool ishOver() const { return m_bhOver; }
  // Clears a stale hover look after the window code changed the images.
  void mouseExited();

  QColor TextColor() const { return m_TextColor; }
  void setTextColor(const QColor& color);

  QSize sizeHint() const override;

 protected:
  bool hitButton(const QPoint& pos) const override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QImage m_image;
  QImage m_alternateImage;
  QImage m_hoverimage;
  QImage m_disabledImage;
  QColor m_TextColor = Qt::white;
  bool m_isAlphaTest = true;
  bool m_bhOver = false;
};
