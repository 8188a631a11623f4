// The area selection window: the conversion from Qt's coordinates, the posts in
// order, closing on a double click, the shared display's height; on X a real drag
// and the window read back from the screen.
#include "ui/AreaSelectView.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/NotificationTranslatorApple.h"
#include "core/NotificationManager.h"
#include "core/QVNotification.h"
#include "core/QVObj.h"
#include "core/RunLoopWaitUntil.h"
#include "platform/InputInjector.h"
#include "support/platform/FakeDisplayServices.h"
#include "support/ui/ScreenProbe.h"
#include "ui/QtTestApp.h"
#include "ui/XcbTestApp.h"

namespace {

using Posts = std::vector<std::string>;

// "name=value" of five posts: the four values, then the change.
Posts AreaPosts(int left, int top, int width, int height) {
  // The tests compare the whole vector, so the order here is part of what they check. The last
  // entry reads "true" because that is how a QVariant holding a bool turns into a string.
  return {"QV_Desktop_MirrorArea_Left=" + std::to_string(left), "QV_Desktop_MirrorArea_Top=" + std::to_string(top),
          "QV_Desktop_MirrorArea_Width=" + std::to_string(width),
          "QV_Desktop_MirrorArea_Height=" + std::to_string(height), "QV_Desktop_MirrorArea_Change=true"};
}

// The kinds of the posted values as the core's configuration objects get them.
struct KindProbe : QVNotification {
  // Keeps the type of each value and not its text: posts_ holds strings, where an integer 100 and
  // a differently typed 100 could look alike.
  void OnNotification(const std::string&, Map& info) override { kinds.push_back(info["VALUE"].GetType()); }
  std::vector<QVObjType> kinds;
};

// Records every post twice on its way from the view: as text through the translator, in posts_,
// and as a value type straight from the manager, in kinds_. Base supplies the application and may
// skip the test.
template <class Base>
class AreaSelectFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    // A skip in the base's SetUp returns from that function alone, so it has to be asked for here.
    // handles_ then stays empty and TearDown has no translator handle to give back.
    if (this->IsSkipped()) return;
    for (const char* name : AreaSelectView::kPostNames) {
      const std::string key = name;
      // The name is stored beside the handle because RemoveNotification needs both. The callback
      // holds its own copy of the name, as it outlives this loop.
      handles_.emplace_back(QString::fromLatin1(name),
                            translator_.AddNotification(QString::fromLatin1(name), [this, key](const QVariantMap& data) {
                              posts_.push_back(key + "=" + data.value(QStringLiteral("VALUE")).toString().toStdString());
                            }));
      manager_.AddObserver(name, &kinds_);
    }
  }
  void TearDown() override {
    // The callbacks capture this fixture, so they are taken off while its members still exist, and
    // before the view is deleted.
    for (const auto& [name, handle] : handles_) translator_.RemoveNotification(name, handle);
    for (const char* name : AreaSelectView::kPostNames) manager_.RemoveObserver(name, &kinds_);
    handles_.clear();
    // A view that has already deleted itself on closing leaves the QPointer null, and deleting
    // null does nothing. The widget has to go before the base tears down.
    delete view_.data();
    Base::TearDown();
  }

  NotificationManager manager_;
  // Declared after manager_ because it is built on its address; members are destroyed in reverse,
  // so the translator goes first.
  NotificationTranslatorApple translator_{&manager_};
  std::vector<std::pair<QString, void*>> handles_;
  Posts posts_;
  KindProbe kinds_;
  QPointer<AreaSelectView> view_;
};

using AreaSelectViewTest = AreaSelectFixture<uitest::QtTestApp>;

// Delivers the event synchronously, so a test can look at posts_ as soon as this returns. The
// buttons argument is the state after the event: left during a press or a drag, none at a release.
void Send(QWidget* widget, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
  const QPointF local = widget->mapFromGlobal(QPointF(global));
  // The local position also serves as the window position, which holds because the widget is
  // itself a top-level window.
  QMouseEvent event(type, local, local, QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

// A double click is sent as a full click, a second press and the double click event, with no
// release after it. One call with twice set therefore contains a single release, which the
// expected posts below depend on.
void Click(QWidget* widget, const QPoint& global, bool twice) {
  Send(widget, QEvent::MouseButtonPress, global, Qt::LeftButton);
  Send(widget, QEvent::MouseButtonRelease, global, Qt::NoButton);
  if (!twice) return;
  Send(widget, QEvent::MouseButtonPress, global, Qt::LeftButton);
  Send(widget, QEvent::MouseButtonDblClick, global, Qt::LeftButton);
}

TEST(AreaSelectViewConversionTest, VisibleAreaInBottomLeftPoints) {
  // A screen right of another, 900 high, a panel of 50 at its bottom and 30 at its left.
  const AreaRect area = AreaSelectView::VisibleAreaOf(QRect(1000, 0, 1440, 900), QRect(1030, 0, 1410, 850));
  // 1030 - 1000: the area is relative to its own screen, not to the whole desktop.
  EXPECT_DOUBLE_EQ(area.x, 30);
  // Qt counts downwards, so the area ends at 850 on a screen 900 high, which leaves 50 below it.
  EXPECT_DOUBLE_EQ(area.y, 50);
  EXPECT_DOUBLE_EQ(area.width, 1410);
  EXPECT_DOUBLE_EQ(area.height, 850);
  // A panel at the top leaves the bottom at 0.
  const AreaRect top = AreaSelectView::VisibleAreaOf(QRect(0, 0, 800, 600), QRect(0, 24, 800, 576));
  // 24 + 576 reaches the screen's full 600, so no gap is left at the bottom.
  EXPECT_DOUBLE_EQ(top.y, 0);
  EXPECT_DOUBLE_EQ(top.height, 576);
}

TEST(AreaSelectViewConversionTest, SharedDisplayHeightFollowsTheCapturesDisplay) {
  qvtest::FakeDisplayServices displays;
  qvtest::FakeDisplayServices::Display main;
  main.id = 7;
  main.bounds = DisplayRect{0, 0, 1440, 900};
  qvtest::FakeDisplayServices::Display second;
  second.id = 9;
  second.bounds = DisplayRect{1440, 0, 3840, 2160};
  // The height is expected in points: 2160 pixels at a scale of 2 give 1080.
  second.scale = 2.0;
  displays.SetDisplays({main, second});
  struct Case {
    int mode, display;
    double height;
  };
  // In mode 0 the display index chooses the display. In mode 1 the second display is taken
  // whatever the index is, so both of those rows expect 1080.
  for (const Case& c : {Case{0, 0, 900}, Case{0, 1, 1080}, Case{1, 0, 1080}, Case{1, 1, 1080}}) {
    EXPECT_DOUBLE_EQ(AreaSelectView::SharedDisplayHeight(c.mode, c.display, &displays), c.height)
        << c.mode << "," << c.display;
  }
  displays.SetDisplays({main});
  // A display that is not there, or no display services at all, gives 0.
  EXPECT_DOUBLE_EQ(AreaSelectView::SharedDisplayHeight(0, 1, &displays), 0);
  EXPECT_DOUBLE_EQ(AreaSelectView::SharedDisplayHeight(0, 0, nullptr), 0);
}

// The screen 900 high with its visible area ending 50 above its bottom: a selection
// from (100, 100) to (300, 300) in Qt's coordinates posts a top of 100 from the
// display's top. A double click on an edge keeps the window; inside closes it.
TEST_F(AreaSelectViewTest, PostsInOrderAndClosesOnADoubleClickInside) {
  view_ = new AreaSelectView(QRect(0, 0, 1000, 900), QRect(0, 0, 1000, 850), 900, &translator_);
  view_->show();
  // Send takes global positions, so each point is offset by where the window really is.
  const QPoint origin = view_->geometry().topLeft();
  Send(view_, QEvent::MouseButtonPress, origin + QPoint(100, 100), Qt::LeftButton);
  Send(view_, QEvent::MouseMove, origin + QPoint(200, 250), Qt::LeftButton);
  EXPECT_TRUE(posts_.empty()) << "nothing is posted before the release";
  Send(view_, QEvent::MouseMove, origin + QPoint(300, 300), Qt::LeftButton);
  Send(view_, QEvent::MouseButtonRelease, origin + QPoint(300, 300), Qt::NoButton);
  // 100 down from the top of a view 850 high is 750 above its bottom, and 900 - 750 - 50 gives the
  // posted top of 100.
  EXPECT_EQ(posts_, AreaPosts(100, 100, 200, 200));
  EXPECT_EQ(kinds_.kinds, (std::vector<QVObjType>{OT_S32, OT_S32, OT_S32, OT_S32, OT_BLN}));

  posts_.clear();
  Click(view_, origin + QPoint(100, 200), true);  // the left edge
  EXPECT_TRUE(view_->isVisible());
  EXPECT_EQ(posts_, AreaPosts(100, 100, 200, 200)) << "the release posts; the double click on the edge not";

  // A move inside posts each step.
  posts_.clear();
  Send(view_, QEvent::MouseButtonPress, origin + QPoint(200, 200), Qt::LeftButton);
  // A step of 50 to the right and 10 up takes the corner from (100, 100) to (150, 90), with the
  // size unchanged.
  Send(view_, QEvent::MouseMove, origin + QPoint(250, 190), Qt::LeftButton);
  Posts moved = AreaPosts(150, 90, 200, 200);
  EXPECT_EQ(posts_, moved);
  // The release posts once more, so posts_ is cleared again before the double click.
  Send(view_, QEvent::MouseButtonRelease, origin + QPoint(250, 190), Qt::NoButton);

  posts_.clear();
  Click(view_, origin + QPoint(250, 190), true);
  // Were the view set to delete itself on closing, Qt would leave that to the event loop, which
  // does not run here, so it can still be read.
  EXPECT_FALSE(view_->isVisible());
  Posts twice = moved;
  twice.insert(twice.end(), moved.begin(), moved.end());
  EXPECT_EQ(posts_, twice) << "the release and the finishing double click both post";
}

TEST_F(AreaSelectViewTest, OpenWithoutTheSecondScreenOpensNothing) {
  // The null results below mean something only with a single screen.
  ASSERT_EQ(QGuiApplication::screens().size(), 1);
  EXPECT_EQ(AreaSelectView::Open(0, 1, nullptr, &translator_), nullptr);
  // Mode 1 asks for the second screen even with index 0, as in SharedDisplayHeight.
  EXPECT_EQ(AreaSelectView::Open(1, 0, nullptr, &translator_), nullptr);
  view_ = AreaSelectView::Open(0, 0, nullptr, &translator_);
  ASSERT_NE(view_, nullptr);
  EXPECT_EQ(view_->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
  EXPECT_TRUE(view_->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(view_->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(view_->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(view_->isVisible());
}

class AreaSelectViewXTest : public AreaSelectFixture<uitest::XcbTestApp> {
 protected:
  void SetUp() override {
    AreaSelectFixture<uitest::XcbTestApp>::SetUp();
    // Checked again for this level: without it the injector would be opened for a skipped test.
    if (IsSkipped()) return;
    injector_ = OpenInputInjector(display().c_str());
    ASSERT_TRUE(injector_ != nullptr && injector_->IsAvailable());
  }
  void TearDown() override {
    // The injector was opened on the base's display, so it is released before the base tears down.
    injector_.reset();
    AreaSelectFixture<uitest::XcbTestApp>::TearDown();
  }
  std::unique_ptr<InputInjector> injector_;
};

// A real press, drag and release (XTest) on the window over the primary screen: the
// four values, then the change; then the screen shows the window's fill (white at
// 0.2 over black: 0x333333) and the blue line on the selection's edges.
TEST_F(AreaSelectViewXTest, RealDragPostsTheAreaAndTheScreenShowsIt) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect geometry = screen->geometry();
  qvtest::FakeDisplayServices displays;
  qvtest::FakeDisplayServices::Display main;
  main.id = 1;
  // The fake display has the real screen's size, so the posted top is worked out from the height
  // that is actually on screen.
  main.bounds = DisplayRect{0, 0, geometry.width(), geometry.height()};
  displays.SetDisplays({main});
  view_ = AreaSelectView::Open(0, 0, &displays, &translator_);
  ASSERT_NE(view_, nullptr);
  // Input sent before the window is exposed could miss it.
  ASSERT_TRUE(RunLoopWaitUntil(
      false, [&] { return view_->windowHandle() != nullptr && view_->windowHandle()->isExposed(); },
      uitest::kWaitSeconds));
  const QPoint origin = view_->geometry().topLeft();
  const QPoint from = origin + QPoint(100, 120);
  const QPoint to = origin + QPoint(400, 320);
  ASSERT_EQ(injector_->MovePointer(from.x(), from.y(), InputInjector::kMoved), InputOutcome::kDone);
  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, true, from.x(), from.y(), 1), InputOutcome::kDone);
  ASSERT_EQ(injector_->MovePointer(to.x(), to.y(), InputInjector::kLeftDragged), InputOutcome::kDone);
  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, false, to.x(), to.y(), 1), InputOutcome::kDone);
  // Unlike Send, injected input comes back through the X server and the event loop, so the posts
  // have to be waited for.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return posts_.size() >= 5; }, uitest::kWaitSeconds));
  // The left is counted from the window, the top from the screen's top, so a panel above the
  // window would add to it.
  EXPECT_EQ(posts_, AreaPosts(100, from.y() - geometry.y(), 300, 200));
  ASSERT_NE(view_, nullptr);
  EXPECT_TRUE(view_->isVisible());

  // The selection's frame on screen: x 100..400, y 120..320 of the window.
  const QRect inside(origin + QPoint(150, 170), QSize(200, 100));
  // Starts at 600, beyond the selection's right edge at 400, and expects the same fill as inside.
  const QRect outside(origin + QPoint(600, 500), QSize(200, 100));
  // Three pixels wide, 99 to 101, around the edge at 100; its height stays clear of the corners.
  const QRect leftEdge(origin + QPoint(99, 150), QSize(3, 140));
  const QRect topEdge(origin + QPoint(150, 119), QSize(200, 3));
  const QRgb fill = qRgb(0x33, 0x33, 0x33);
  const QRgb blue = qRgb(0, 0, 0xff);
  // Painting may lag behind the posts, so the screen is read again until all four areas match. A
  // share above 0.98 of the 20000 pixels inside allows fewer than 400 to differ.
  const bool shown = RunLoopWaitUntil(
      false,
      [&] {
        return uitest::ShareOfColour(uitest::ScreenProbe(inside), fill) > 0.98 &&
               uitest::ShareOfColour(uitest::ScreenProbe(outside), fill) > 0.98 &&
               uitest::ShareOfColour(uitest::ScreenProbe(leftEdge), blue) > 0.98 &&
               uitest::ShareOfColour(uitest::ScreenProbe(topEdge), blue) > 0.98;
      },
      uitest::kWaitSeconds);
  EXPECT_TRUE(shown) << "inside " << uitest::ShareOfColour(uitest::ScreenProbe(inside), fill) << " outside "
                     << uitest::ShareOfColour(uitest::ScreenProbe(outside), fill) << " left "
                     << uitest::ShareOfColour(uitest::ScreenProbe(leftEdge), blue) << " top "
                     << uitest::ShareOfColour(uitest::ScreenProbe(topEdge), blue) << " at "
                     << std::hex << uitest::ScreenProbe(inside).pixel(0, 0);
}

}  // namespace
