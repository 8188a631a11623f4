/*
 * Compares what the X server shows with what Qt draws. Pixels are grabbed from the root window and
 * brought to RGB32, so that they can be measured against a colour or matched exactly with a
 * widget's own rendering, retried while the event loop turns.
 */
#include "support/ui/ScreenProbe.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

#include "core/RunLoopWaitUntil.h"

namespace uitest {

QImage ScreenProbe(const QRect& frame) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return QImage();
  return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

double ShareOfColour(const QImage& image, QRgb colour, int tolerance) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return 0.0;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  long matching = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      if (std::abs(qRed(line[x]) - qRed(colour)) <= tolerance &&
          std::abs(qGreen(line[x]) - qGreen(colour)) <= tolerance &&
          std::abs(qBlue(line[x]) - qBlue(colour)) <= tolerance) {
        ++matching;
      }
    }
  }
  // With 1250 matching pixels in a 100 x 50 picture this gives 0.25.
  return static_cast<double>(matching) / (static_cast<double>(rgb.width()) * rgb.height());
}

// The rectangle is mapped to the top-level window first, and the whole window is rendered there,
// so siblings and children over the widget count as well.
bool ScreenShowsWidget(QWidget* widget, const QRect& local, double seconds, QImage* shown) {
  QWidget* window = widget->window();
  const QRect inWindow(widget->mapTo(window, local.topLeft()), local.size());
  QImage onScreen;
  const bool same = RunLoopWaitUntil(
      false,
      [&] {
        // Both pictures are taken afresh at each try, since the widget may repaint meanwhile.
        // QImage equality needs equal formats, hence the conversion.
        const QImage drawn = window->grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32);
        onScreen = ScreenProbe(QRect(window->mapToGlobal(inWindow.topLeft()), inWindow.size()));
        return !drawn.isNull() && onScreen == drawn;
      },
      seconds);
  if (shown != nullptr) *shown = onScreen;
  return same;
}

bool ScreenShowsWidget(QWidget* widget, double seconds, QImage* shown) {
  return ScreenShowsWidget(widget, widget->rect(), seconds, shown);
}

}  // namespace uitest
