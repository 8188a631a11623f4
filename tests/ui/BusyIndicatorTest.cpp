/*
 * Checks that the spinner's step and picture change while it is animated, and that, once told to
 * animate while shown, it starts and stops with its own visibility.
 */
#include "ui/BusyIndicator.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "core/RunLoopWaitUntil.h"
#include "ui/QtTestApp.h"

namespace {

class BusyIndicatorTest : public uitest::QtTestApp {};

// Animating, the bright spoke steps round (and the picture changes); stopped, it
// stays put.
TEST_F(BusyIndicatorTest, TurnsOnlyWhileAnimating) {
  QWidget window;
  window.resize(64, 64);
  auto* spinner = new BusyIndicator(&window);
  spinner->setGeometry(0, 0, 32, 32);
  window.show();
  EXPECT_FALSE(spinner->isAnimating());
  const QImage still = spinner->grab().toImage();

  spinner->startAnimation();
  EXPECT_TRUE(spinner->isAnimating());
  const int first = spinner->step();
  // The step changes only as time passes in the event loop, so the loop is run until it differs
  // from the first reading.
  ASSERT_TRUE(RunLoopWaitUntil(false, [&] { return spinner->step() != first; }, uitest::kWaitSeconds));
  EXPECT_NE(spinner->grab().toImage(), still);

  spinner->stopAnimation();
  EXPECT_FALSE(spinner->isAnimating());
}

// Animated while shown: showing starts it, hiding stops it.
TEST_F(BusyIndicatorTest, AnimatedWhileShownFollowsVisibility) {
  QWidget window;
  auto* spinner = new BusyIndicator(&window);
  // Hidden explicitly, the spinner stays hidden when its parent is shown, so showing the window
  // alone must not start it.
  spinner->hide();
  spinner->setAnimatedWhileShown(true);
  window.show();
  EXPECT_FALSE(spinner->isAnimating());
  spinner->show();
  EXPECT_TRUE(spinner->isAnimating());
  spinner->hide();
  EXPECT_FALSE(spinner->isAnimating());
}

}  // namespace
