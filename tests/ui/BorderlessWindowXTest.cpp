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
#include <QWindow>

#include <memory>

#include "core/RunLoopWaitUntil.h"
#include "platform/InputInjector.h"
#include "ui/BorderlessWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/XcbTestApp.h"

namespace {

using uitest::kWaitSeconds;

constexpr int kXSide = 40;

// A button image: |colour| with a transparent 8x8 top-left corner.
QImage CornerArt(QColor colour) {
  QImage image(kXSide, kXSide, QImage::Format_ARGB32);
  image.fill(colour);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) image.setPixel(x, y, qRgba(0, 0, 0, 0));
  }
  return image;
}

// |shot| shows |art| over black (no compositor: a transparent pixel is black).
bool Shows(const QImage& shot, const QImage& art) {
  if (shot.size() != art.size()) return false;
  for (int y = 0; y < art.height(); ++y) {
    for (int x = 0; x < art.width(); ++x) {
      const QRgb want = qAlpha(art.pixel(x, y)) == 0 ? qRgb(0, 0, 0) : (art.pixel(x, y) | 0xff000000u);
      if ((shot.pixel(x, y) | 0xff000000u) != want) return false;
    }
  }
  return true;
}

class BorderlessWindowXTest : public uitest::XcbTestApp {
 protected:
  void SetUp() override {
    XcbTestApp::SetUp();
    if (IsSkipped()) return;
    window_ = std::make_unique<BorderlessWindow>();
    injector_ = OpenInputInjector(display().c_str());
    ASSERT_TRUE(injector_ != nullptr && injector_->IsAvailable());
    // Away from where the centred windows show (the server starts it in the middle).
    ASSERT_EQ(injector_->MovePointer(0, 0, InputInjector::kMoved), InputOutcome::kDone);
  }
  void TearDown() override {
    window_.reset();
    XcbTestApp::TearDown();
  }

  void ShowWindow(QSize size) {
    window_->resize(size);
    window_->show();
    ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return window_->windowHandle()->isExposed(); },
                                 kWaitSeconds));
  }

  std::unique_ptr<InputInjector> injector_;
  std::unique_ptr<BorderlessWindow> window_;
};

TEST_F(BorderlessWindowXTest, AButtonShowsItsFourLooksOnTheScreen) {
  const QImage normal = CornerArt(QColor(40, 80, 200));
  const QImage hover = CornerArt(QColor(90, 130, 250));
  const QImage pressed = CornerArt(QColor(20, 40, 100));
  const QImage disabled = CornerArt(QColor(128, 128, 128));
  auto* button = new CustomShapeButton(window_.get());
  button->setObjectName("Connect");
  button->setGeometry(0, 0, kXSide, kXSide);
  button->setImage(normal);
  button->setHoverimage(hover);
  button->setAlternateImage(pressed);
  ShowWindow({kXSide, kXSide});
  const QRect frame(window_->mapToGlobal(QPoint(0, 0)), QSize(kXSide, kXSide));
  auto showsWithin = [&](const QImage& art) {
    return RunLoopWaitUntil(false, [&] { return Shows(uitest::ScreenProbe(frame), art); },
                            kWaitSeconds);
  };
  EXPECT_TRUE(showsWithin(normal)) << "normal";

  const QPoint over = frame.topLeft() + QPoint(20, 20);
  ASSERT_EQ(injector_->MovePointer(over.x(), over.y(), InputInjector::kMoved), InputOutcome::kDone);
  EXPECT_TRUE(showsWithin(hover)) << "hover";

  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, true, over.x(), over.y(), 1),
            InputOutcome::kDone);
  EXPECT_TRUE(showsWithin(pressed)) << "pressed";
  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, false, over.x(), over.y(), 1),
            InputOutcome::kDone);
  EXPECT_TRUE(showsWithin(hover)) << "released, still over";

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
  const QPoint grip = start + QPoint(30, 30);
  ASSERT_EQ(injector_->MovePointer(grip.x(), grip.y(), InputInjector::kMoved), InputOutcome::kDone);
  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, true, grip.x(), grip.y(), 1),
            InputOutcome::kDone);
  // Up past the top and to the right: the window follows sideways, not upwards.
  // One motion, so that its place in the window is taken before any move.
  const QPoint to(grip.x() + 50, available.top() + 5);
  ASSERT_EQ(injector_->MovePointer(to.x(), to.y(), InputInjector::kLeftDragged), InputOutcome::kDone);
  ASSERT_EQ(injector_->Button(InputInjector::kLeftButton, false, to.x(), to.y(), 1),
            InputOutcome::kDone);
  EXPECT_TRUE(RunLoopWaitUntil(false, [&] { return window_->pos() == QPoint(start.x() + 50, available.top()); },
                               kWaitSeconds))
      << window_->pos().x() << "," << window_->pos().y();
}

}  // namespace
