/*
 * Checks the arithmetic of a window drag on plain rectangles, then the placing and painting of a
 * real widget. The drag cases need no window or event loop, while the other tests run on the Qt
 * application fixture. Painting is read back through grab(), so it is judged by the pixels the
 * widget itself produces.
 */
#include "ui/BorderlessWindow.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QScreen>

#include <vector>

#include "ui/QtTestApp.h"

namespace {

// The new origin is the frame's top left plus now minus press: (100,200) + (60,35) - (10,10) gives
// (150,225).
struct DragCase {
  const char* what;
  QRect frame;
  QPoint press;
  QPoint now;
  QPoint expected;
};

TEST(DraggedWindowOriginTest, OnlyTheTopOfTheAvailableAreaStopsADrag) {
  const QRect available(0, 40, 1920, 1000);  // a panel above: top 40
  const std::vector<DragCase> cases = {
      {"right and down", {100, 200, 300, 210}, {10, 10}, {60, 35}, {150, 225}},
      {"up, still below the top", {100, 200, 300, 210}, {10, 100}, {10, 0}, {100, 100}},
      {"up past the top stops there", {100, 200, 300, 210}, {10, 100}, {10, -500}, {100, 40}},
      {"already at the top, up again", {100, 40, 300, 210}, {5, 5}, {25, 0}, {120, 40}},
      {"off the left edge", {100, 200, 300, 210}, {10, 10}, {-400, 10}, {-310, 200}},
      {"off the bottom", {100, 900, 300, 210}, {10, 10}, {10, 400}, {100, 1290}},
  };
  for (const DragCase& c : cases) {
    // In the case past the top, y comes to 200 - 500 - 100 = -400 and is held at 40, while x stays
    // free.
    EXPECT_EQ(DraggedWindowOrigin(c.frame, c.press, c.now, available), c.expected) << c.what;
  }
}

class BorderlessWindowTest : public uitest::QtTestApp {};

TEST_F(BorderlessWindowTest, FirstShowCentresOnThePrimaryScreenLaterShowsKeepThePlace) {
  BorderlessWindow window;
  window.resize(356, 210);
  window.show();
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  // Centres are whole pixels, so rounding may leave a difference of one.
  EXPECT_LE((window.geometry().center() - available.center()).manhattanLength(), 1);
  window.hide();
  // Moved while hidden and far from the centre, so centring again on the second show would be
  // noticed.
  window.move(available.topLeft() + QPoint(7, 9));
  window.show();
  EXPECT_EQ(window.pos(), available.topLeft() + QPoint(7, 9));
}

// The background image's transparent parts stay transparent in the window; its
// opaque parts are its own pixels; without an image the colour fills the window.
TEST_F(BorderlessWindowTest, PaintsItsImageSeeThroughOrElseItsColour) {
  // The image has the window's size, so image and window pixels match one to one.
  QImage art(40, 30, QImage::Format_ARGB32);
  art.fill(QColor(20, 90, 160));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) art.setPixel(x, y, qRgba(0, 0, 0, 0));
  }
  BorderlessWindow window;
  window.resize(40, 30);
  // The colour is set along with the image, so the transparent corner also proves that the colour
  // does not show through it.
  window.setBackgroundColor(QColor(200, 10, 10));
  window.setBackgroundImage(art);
  const QImage withImage = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(withImage.pixel(1, 1)), 0) << "transparent corner";
  EXPECT_EQ(withImage.pixel(20, 20), qRgb(20, 90, 160));

  window.setBackgroundImage(QImage());
  const QImage withColour = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(withColour.pixel(1, 1), qRgb(200, 10, 10));
}

}  // namespace
