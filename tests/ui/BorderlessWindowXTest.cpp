// The window kit on a real X server: what the screen shows and what real pointer
// input does.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWindow>

#include <memory>

#include "core/RunLoopWaitUntil.h"
#include "platform/InputInjector.h"
#include "support/ui/ScreenProbe.h"
#include "ui/BorderlessWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/XcbTestApp.h"

namespace {

using uitest::kWaitSeconds;

// |shot| shows |art|'s opaque pixels as they are and its transparent ones black
// (no compositor on the server: the window's transparent pixels show as black on
// the root). The anti-aliased edge, partly transparent, is not compared.
bool Shows(const QImage& shot, const QImage& art) {
  if (shot.size() != art.size()) return false;
  for (int y = 0; y < art.height(); ++y) {
    for (int x = 0; x < art.width(); ++x) {
      const int alpha = qAlpha(art.pixel(x, y));
      if (alpha != 0 && alpha != 255) continue;
      const QRgb want = alpha == 0 ? qRgb(0, 0, 0) : art.pixel(x, y);
      // Setting the alpha bits on both sides leaves only red, green and blue to compare.
      if ((shot.pixel(x, y) | 0xff000000u) != (want | 0xff000000u)) return false;
    }
  }
  return true;
}

class BorderlessWindowXTest : public uitest::XcbTestApp {
 protected:
  void SetUp() override {
    uitest::XcbTestApp::SetUp();
    // A skip in the base set-up returns only from that function, so this one must stop by itself
    // before it makes a window.
    if (IsSkipped()) return;
    window_ = std::make_unique<BorderlessWindow>();
    injector_ = OpenInputInjector(display().c_str());
    ASSERT_TRUE(injector_ != nullptr && injector_->IsAvailable());
    // Away from where the centred windows show (the server starts it in the middle).
    ASSERT_EQ(injector_->MovePointer(0, 0, InputInjector::kMoved), InputOutcome::kDone);
  }
  void TearDown() override {
    // The window goes first, while what the base set up for it is still there.
    window_.reset();
    uitest::XcbTestApp::TearDown();
  }

  void ShowWindow(QSize size) {
    window_->resize(size);
    window_->show();
    // The native window handle exists only after show(), and exposure arrives later as an event,
    // so the loop has to run before the screen can be read.
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window_->windowHandle()->isExposed(); },
                                 kWaitSeconds));
  }

  std::unique_ptr<InputInjector> injector_;
  std::unique_ptr<BorderlessWindow> window_;
};

// The connect button's four images as the build drew them.
QImage Drawn(const char* look) {
  // The look is a suffix of the file name: an empty one gives Connect.png, "_O" gives
  // Connect_O.png. A file that cannot be loaded gives a null image, which the caller must check.
  return QImage(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/UI/Default/Connection Window/Buttons/Connect") +
                QString::fromLatin1(look) + ".png")
      .convertToFormat(QImage::Format_ARGB32);
}

TEST_F(BorderlessWindowXTest, AButtonShowsItsFourLooksOnTheScreen) {
  const QImage normal = Drawn("");
  const QImage hover = Drawn("_O");
  const QImage pressed = Drawn("_P");
  const QImage disabled = Drawn("_D");
  ASSERT_FALSE(normal.isNull() || hover.isNull() || pressed.isNull() || disabled.isNull());
  // Without a transparent corner the comparison would say nothing about the button's see-through
  // shape.
  ASSERT_EQ(qAlpha(normal.pixel(0, 0)), 0) << "a transparent corner";
  const QSize size = normal.size();
  // The parent window owns the button and deletes it.
  auto* button = new CustomShapeButton(window_.get());
  button->setObjectName("btnLogin");
  // The button covers the whole window, so a picture of the window's frame can be compared with
  // the button's image alone.
  button->setGeometry(QRect(QPoint(0, 0), size));
  button->setImage(normal);
  button->setHoverimage(hover);
  button->setAlternateImage(pressed);
  ShowWindow(size);
  // Taken after the window is shown, because the first show is what places it on the screen.
  const QRect frame(window_->mapToGlobal(QPoint(0, 0)), size);
  // Repaints reach the screen some time after the input that causes them, so the screen is read
  // again and again until it matches or the wait runs out.
  auto showsWithin = [&](const QImage& art) {
    return RunLoopWaitUntil(false, [&] { return Shows(uitest::ScreenProbe(frame), art); },
                            kWaitSeconds);
  };
  EXPECT_TRUE(showsWithin(normal)) << "normal";

  const QPoint over = frame.center();
  ASSERT_EQ(injector_->MovePointer(over.x(), over.y(), InputInjector::kMoved), InputOutcome::kDone);
  EXPECT_TRUE(showsWithin(hover)) << "hover";

  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, true, over.x(), over.y(), 1),
            InputOutcome::kDone);
  EXPECT_TRUE(showsWithin(pressed)) << "pressed";
  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, false, over.x(), over.y(), 1),
            InputOutcome::kDone);
  // The pointer has not left the button, so the release leads back to the hover picture, not the
  // normal one.
  EXPECT_TRUE(showsWithin(hover)) << "released, still over";

  // The disabled look is given as the normal image. The pointer still rests on the button, so this
  // also shows that the hover picture no longer applies once it is disabled.
  button->setImage(disabled);
  button->setEnabled(false);
  EXPECT_TRUE(showsWithin(disabled)) << "disabled";
}

TEST_F(BorderlessWindowXTest, ARealDragStopsAtTheTopOfTheScreen) {
  QImage art(120, 80, QImage::Format_ARGB32);
  art.fill(QColor(30, 120, 60));
  window_->setBackgroundImage(art);
  ShowWindow(art.size());
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint start = window_->pos();
  // The grip lies 30 pixels inside the window both ways, and a drag has to keep that distance
  // until the top stops it.
  const QPoint grip = start + QPoint(30, 30);
  ASSERT_EQ(injector_->MovePointer(grip.x(), grip.y(), InputInjector::kMoved), InputOutcome::kDone);
  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, true, grip.x(), grip.y(), 1),
            InputOutcome::kDone);
  // Up past the top and to the right: the window follows sideways, not upwards.
  const QPoint to(grip.x() + 50, available.top() + 5);
  ASSERT_EQ(injector_->MovePointer(grip.x() + 20, grip.y() - 10, InputInjector::kLeftDragged),
            InputOutcome::kDone);
  // Waiting for this first, free step proves that the drag has begun before the next move tests
  // the limit.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window_->pos() == start + QPoint(20, -10); },
                               kWaitSeconds));
  ASSERT_EQ(injector_->MovePointer(to.x(), to.y(), InputInjector::kLeftDragged), InputOutcome::kDone);
  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, false, to.x(), to.y(), 1),
            InputOutcome::kDone);
  // The pointer ends 5 pixels below the top with the grip 30 pixels down the window, so an
  // unlimited drag would put the window 25 pixels above the top. It must stop at the top, while x
  // follows the full 50.
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return window_->pos() == QPoint(start.x() + 50, available.top()); },
                               kWaitSeconds))
      << window_->pos().x() << "," << window_->pos().y();
}

}  // namespace
