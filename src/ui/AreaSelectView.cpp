/*
 * Lays a translucent frameless window over one screen and lets the user pick an area on it with
 * the mouse. Each handler turns the event's global position into bottom-left screen points and
 * feeds it to m_Selection, which holds the selection's state and answers with an Outcome. Apply
 * carries that out: cursor, repaint, then posting and closing when asked. Posting sends the area
 * through the translator as four numbers followed by a change notice.
 */
#include "ui/AreaSelectView.h"

#include <QColor>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QScreen>
#include <QString>
#include <QVariantMap>

#include <vector>

#include "app/DesktopModes.h"
#include "app/NotificationTranslatorApple.h"
#include "base/Logging.h"
#include "platform/DisplayServices.h"
#include "platform/DisplayTypes.h"

namespace {

constexpr int kFillAlpha = 51;  // white at 0.2
constexpr double kLineWidth = 5;

Qt::CursorShape ShapeOf(AreaSelection::Cursor cursor) {
  switch (cursor) {
    case AreaSelection::Cursor::kResizeLeftRight:
      return Qt::SizeHorCursor;
    case AreaSelection::Cursor::kResizeUpDown:
      return Qt::SizeVerCursor;
    case AreaSelection::Cursor::kCrosshair:
      return Qt::CrossCursor;
    case AreaSelection::Cursor::kOpenHand:
      return Qt::OpenHandCursor;
    case AreaSelection::Cursor::kArrow:
      break;
  }
  return Qt::ArrowCursor;
}

// Qt's screens with the primary first.
QList<QScreen*> ScreensPrimaryFirst() {
  QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  // removeOne comes before prepend so the primary is listed once; index 1 is then the first screen
  // that is not primary.
  if (primary != nullptr && screens.removeOne(primary)) screens.prepend(primary);
  return screens;
}

}  // namespace

// The first four names stand in the order of the numbers array in PostCapturedAreaInfo, and the
// change notice must stay last; reordering one without the other would post values under wrong
// names.
const char* const AreaSelectView::kPostNames[5] = {
    "QV_Desktop_MirrorArea_Left", "QV_Desktop_MirrorArea_Top", "QV_Desktop_MirrorArea_Width",
    "QV_Desktop_MirrorArea_Height", "QV_Desktop_MirrorArea_Change"};

AreaSelectView::AreaSelectView(const QRect& screenGeometry, const QRect& availableGeometry,
                               double displayHeight, NotificationTranslatorApple* translator)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_ScreenGeometry(screenGeometry),
      m_DisplayHeight(displayHeight),
      m_Translator(translator),
      m_Selection(VisibleAreaOf(screenGeometry, availableGeometry)) {
  setObjectName(QStringLiteral("AreaSelectController"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
  setGeometry(availableGeometry);
}

AreaSelectView::~AreaSelectView() = default;

AreaSelectView* AreaSelectView::Open(int mirrorMode, int mirrorDisplay, DisplayServices* displays,
                                     NotificationTranslatorApple* translator) {
  const QList<QScreen*> screens = ScreensPrimaryFirst();
  // Only mirror mode with display 0 uses the primary screen; another mode, or another display
  // number, uses the second. SharedDisplayHeight repeats this condition, so the two must change
  // together.
  const int index = (DesktopModeOf(mirrorMode) != DesktopMode::kMirror || mirrorDisplay != 0) ? 1 : 0;
  if (index >= screens.size()) {
    LOG(LS_WARNING) << "no area selection: screen " << index << " does not exist";
    return nullptr;
  }
  QScreen* const screen = screens.at(index);
  auto* view = new AreaSelectView(screen->geometry(), screen->availableGeometry(),
                                  SharedDisplayHeight(mirrorMode, mirrorDisplay, displays), translator);
  // The view deletes itself once closed, by Escape or by an outcome that asks for it, so a caller
  // must not rely on the returned pointer after that.
  view->setAttribute(Qt::WA_DeleteOnClose);
  view->show();
  // Over everything, it takes the keyboard: Escape reaches it.
  view->activateWindow();
  view->setFocus(Qt::ActiveWindowFocusReason);
  return view;
}

// Gives the shared display's height divided by its scale factor, or 0 when there is no service, no
// matching display or no bounds. With a height of 2160 and a scale of 2 the result is 1080; a
// scale of 0 or less leaves the height undivided.
double AreaSelectView::SharedDisplayHeight(int mirrorMode, int mirrorDisplay, DisplayServices* displays) {
  if (displays == nullptr) return 0;
  uint32_t id = 0;
  if (DesktopModeOf(mirrorMode) != DesktopMode::kMirror || mirrorDisplay != 0) {
    const std::vector<uint32_t> online = displays->OnlineDisplays(2);
    if (online.size() >= 2) id = online[1];
  } else {
    id = displays->MainDisplay();
  }
  DisplayRect bounds;
  if (id == 0 || !displays->Bounds(id, &bounds)) return 0;
  const double scale = displays->ScaleFactor(id);
  return scale > 0 ? bounds.height / scale : bounds.height;
}

AreaRect AreaSelectView::VisibleAreaOf(const QRect& screenGeometry, const QRect& availableGeometry) {
  // Bottom-left points of the screen: x from its left edge, y up from its bottom.
  const int screenBottom = screenGeometry.y() + screenGeometry.height();
  AreaRect area;
  area.x = availableGeometry.x() - screenGeometry.x();
  // On a screen at y 0 and 1080 high, an available area starting at 25 and 1000 high gives 1080 -
  // 1025 = 55, the strip left free below it.
  area.y = screenBottom - (availableGeometry.y() + availableGeometry.height());
  area.width = availableGeometry.width();
  area.height = availableGeometry.height();
  return area;
}

// Uses the same frame as VisibleAreaOf, so pointer positions and the visible area compare
// directly. For a screen at x 1920, y 0 and 1080 high, the global point (2020, 980) becomes (100,
// 100).
AreaPoint AreaSelectView::ToScreen(const QPointF& global) const {
  const double screenBottom = m_ScreenGeometry.y() + m_ScreenGeometry.height();
  return {global.x() - m_ScreenGeometry.x(), screenBottom - global.y()};
}

AreaValues AreaSelectView::PostedValues() const { return m_Selection.Values(m_DisplayHeight); }

void AreaSelectView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  Apply(m_Selection.Press(ToScreen(event->globalPosition()), 1));
}

void AreaSelectView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Qt delivers the second press of a double click here instead of to mousePressEvent, so the
  // click count of 2 is passed from this handler.
  Apply(m_Selection.Press(ToScreen(event->globalPosition()), 2));
}

void AreaSelectView::mouseMoveEvent(QMouseEvent* event) {
  // A move event names no single button, so the held ones are tested; moves without the left
  // button never reach the selection.
  if (!(event->buttons() & Qt::LeftButton)) return;
  Apply(m_Selection.Drag(ToScreen(event->globalPosition())));
}

void AreaSelectView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_Selection.MouseClick()) return;
  Apply(m_Selection.Release());
}

void AreaSelectView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // Told once, after the window began to close: with nothing drawn there is no
  // area to keep.
  const std::function<void()> escaped = m_Selection.RectangleDrawn() ? nullptr : std::move(m_NoAreaEscape);
  // Cleared in both cases: with a rectangle drawn nothing was moved out, and a moved-from function
  // has no specified content. The callback runs from the local copy, so it needs no member once
  // close() has been called.
  m_NoAreaEscape = nullptr;
  setCursor(QCursor(Qt::ArrowCursor));
  close();
  if (escaped) escaped();
}

void AreaSelectView::Apply(const AreaSelection::Outcome& outcome) {
  setCursor(QCursor(ShapeOf(outcome.cursor)));
  update();
  // Posting comes before closing, so the area is sent while the view is still open. Without a
  // translator nothing is posted, but the close still happens.
  if (outcome.post) PostCapturedAreaInfo();
  if (outcome.close) close();
}

void AreaSelectView::PostCapturedAreaInfo() {
  if (m_Translator == nullptr) return;
  const AreaValues values = PostedValues();
  const int32_t numbers[4] = {values.left, values.top, values.width, values.height};
  for (int i = 0; i < 4; ++i) {
    m_Translator->PostNotification(QString::fromLatin1(kPostNames[i]),
                                   QVariantMap{{QStringLiteral("VALUE"), QVariant(numbers[i])}});
  }
  m_Translator->PostNotification(QString::fromLatin1(kPostNames[4]),
                                 QVariantMap{{QStringLiteral("VALUE"), QVariant(true)}});
}

void AreaSelectView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Source mode writes the fill's alpha as it is instead of blending it with what is already
  // there, so repeated repaints cannot build up a denser white. The frame is then drawn in the
  // normal blending mode.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(event->rect(), QColor(255, 255, 255, kFillAlpha));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const double width = m_Selection.RectangleWidth();
  const double height = m_Selection.RectangleHeight();
  // Only when both sides are 0 or less is the frame left out; a drag along one axis still shows as
  // a line.
  if (width <= 0 && height <= 0) return;
  // The selection's bottom-left origin, turned to the widget's top-left.
  const QRectF frame(m_Selection.Left(), this->height() - m_Selection.Bottom() - height, width, height);
  QPen pen(QColor(0, 0, 255));
  // The pen is centred on the frame's edge, so about 2.5 of its 5 units fall outside the selected
  // area.
  pen.setWidthF(kLineWidth);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(frame);
}
