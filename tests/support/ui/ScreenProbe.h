// What an X screen shows, read back from its root window: the way the Qt tests see
// their windows as a person would (compositing, stacking and the window manager's
// absence included), not as the widgets draw themselves.
//
// Threading: the GUI thread of the test's QGuiApplication, on the xcb platform.
#pragma once

#include <QImage>
#include <QRect>

class QWidget;

namespace uitest {

// The pixels of |frame| (global coordinates) on the primary screen, as RGB32; a
// null image when there is no screen.
QImage ScreenProbe(const QRect& frame);

// The share (0..1) of |image|'s pixels within |tolerance| per channel of |colour|'s
// red, green and blue.
double ShareOfColour(const QImage& image, QRgb colour, int tolerance = 8);

// Whether the screen under |widget|'s |local| rectangle comes to show its window's
// own picture of that place within |seconds| (paints land asynchronously); the
// screen's last picture of it in |shown| when given.
bool ScreenShowsWidget(QWidget* widget, const QRect& local, double seconds, QImage* shown = nullptr);
bool ScreenShowsWidget(QWidget* widget, double seconds, QImage* shown = nullptr);

}  // namespace uitest
