/*
 * Drives a CustomShapeButton with synthetic mouse events and checks two things: which positions
 * count as a click, and which of its images is drawn in each state. Art builds one solid-colour
 * image per state, so a single pixel grabbed from the rendered widget tells which image is
 * showing. The fixture installs the normal, hover and pressed images before each test, while a
 * disabled image is set only by the tests that need one. Clicks are counted through the button's
 * own signal, so the hit test is exercised by way of real press and release handling.
 */
#include "ui/CustomShapeButton.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPoint>
#include <QPointF>

#include <string>
#include <vector>

#include "ui/QtTestApp.h"

namespace {

constexpr int kSide = 20;

// A button image: opaque |colour| with a fully transparent 6x6 top-left corner,
// and two test pixels of alpha 127 and 128 on its bottom row.
QImage Art(QColor colour) {
  // ARGB32 stores colour unpremultiplied, so the alphas 127 and 128 written below stay exact, and
  // they sit on either side of the hit threshold.
  QImage image(kSide, kSide, QImage::Format_ARGB32);
  image.fill(colour);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) image.setPixel(x, y, qRgba(0, 0, 0, 0));
  }
  image.setPixel(10, kSide - 1, qRgba(colour.red(), colour.green(), colour.blue(), 127));
  image.setPixel(11, kSide - 1, qRgba(colour.red(), colour.green(), colour.blue(), 128));
  return image;
}

// Delivery is synchronous, so the event can live on the stack and its effect is visible on return.
// A move carries NoButton because no button caused it; |held| is the state after the event, hence
// NoButton for a release.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, held,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

int Clicks(CustomShapeButton* button, QPoint at) {
  int clicks = 0;
  auto connection = QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
  SendMouse(button, QEvent::MouseButtonPress, at, Qt::LeftButton);
  SendMouse(button, QEvent::MouseButtonRelease, at, Qt::NoButton);
  // The lambda holds a reference to the local counter, so the connection must not outlive this
  // call.
  QObject::disconnect(connection);
  return clicks;
}

class CustomShapeButtonTest : public uitest::QtTestApp {
 protected:
  void SetUp() override {
    QtTestApp::SetUp();
    button_ = new CustomShapeButton();  // owned here: deleted before the application
    button_->setObjectName("Connect");
    button_->resize(kSide + 10, kSide + 10);  // wider than the image
    button_->setImage(normal_);
    button_->setHoverimage(hover_);
    button_->setAlternateImage(pressed_);
  }
  void TearDown() override {
    delete button_;
    QtTestApp::TearDown();
  }

  // The button's pixel in the middle of its image (drawn scaled to the button).
  QRgb Shown() {
    // The middle is taken from the grabbed image's own size, which is in device pixels: a 30x30
    // button gives (15, 15) at ratio 1 and (30, 30) at ratio 2.
    const QImage shot = button_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return shot.pixel(shot.width() / 2, shot.height() / 2);
  }

  const QImage normal_ = Art(QColor(40, 80, 200));
  const QImage hover_ = Art(QColor(90, 130, 250));
  const QImage pressed_ = Art(QColor(20, 40, 100));
  const QImage disabled_ = Art(QColor(128, 128, 128));
  CustomShapeButton* button_ = nullptr;
};

// |at| is in button coordinates, and the hit test reads the image unscaled: x = 25 is inside the
// 30-wide button but past the 20-wide image, so it misses while the alpha test is on.
struct HitCase {
  const char* what;
  QPoint at;
  bool alphaTest;
  bool hit;
};

TEST_F(CustomShapeButtonTest, HitTestFollowsTheImagesOwnAlpha) {
  const std::vector<HitCase> cases = {
      {"opaque middle", {12, 12}, true, true},
      {"transparent corner", {2, 2}, true, false},
      {"alpha 127", {10, kSide - 1}, true, false},
      {"alpha 128", {11, kSide - 1}, true, true},
      {"inside the button, beyond the image", {kSide + 5, 5}, true, false},
      {"outside the button", {kSide + 20, 5}, true, false},
      {"transparent corner, test off", {2, 2}, false, true},
      {"beyond the image, test off", {kSide + 5, 5}, false, true},
      {"outside the button, test off", {-1, 5}, false, false},
  };
  for (const HitCase& c : cases) {
    // Set for every row, since all rows share one button and the setting persists.
    button_->setIsAlphaTest(c.alphaTest);
    EXPECT_EQ(Clicks(button_, c.at), c.hit ? 1 : 0) << c.what;
  }
}

TEST_F(CustomShapeButtonTest, AnImageWithoutAlphaIsHitEverywhereInside) {
  // RGB32 has no alpha channel, so (2, 2), transparent in the original, now counts as opaque.
  button_->setImage(normal_.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(Clicks(button_, {2, 2}), 1);
}

TEST_F(CustomShapeButtonTest, ShowsNormalHoverPressedAndDisabledLooks) {
  EXPECT_EQ(Shown(), normal_.pixel(10, 10)) << "normal";

  SendMouse(button_, QEvent::MouseMove, {2, 2}, Qt::NoButton);
  EXPECT_FALSE(button_->ishOver()) << "a transparent pixel is not over the button";
  EXPECT_EQ(Shown(), normal_.pixel(10, 10));
  SendMouse(button_, QEvent::MouseMove, {12, 12}, Qt::NoButton);
  EXPECT_TRUE(button_->ishOver());
  EXPECT_EQ(Shown(), hover_.pixel(10, 10)) << "hover";

  // The button is still hovered here, so this also checks that the pressed image wins over the
  // hover image.
  button_->setDown(true);
  EXPECT_EQ(Shown(), pressed_.pixel(10, 10)) << "pressed";
  button_->setDown(false);

  button_->mouseExited();
  EXPECT_EQ(Shown(), normal_.pixel(10, 10)) << "hover cleared by the code";

  // No disabled image is set in this test, so the disabled button falls back to its normal image,
  // which is replaced here to make that visible.
  button_->setImage(disabled_);
  button_->setEnabled(false);
  SendMouse(button_, QEvent::MouseMove, {12, 12}, Qt::NoButton);
  EXPECT_FALSE(button_->ishOver()) << "a disabled button ignores movement";
  EXPECT_EQ(Shown(), disabled_.pixel(10, 10)) << "disabled";
}

// A disabled button shows its disabled image whatever look it had (hover,
// pressed, a checkable button left unchecked); enabled again, its own look comes
// back. Without a disabled image, or with its images taken away, the disabled
// button shows what it would show anyway.
struct DisabledCase {
  // Also used as the generated test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* what;
  bool withDisabledImage;
  bool checkableUnchecked;
  bool hovered;
  bool imagesTakenAway;
  const char* shown;  // "disabled", "normal", "pressed" or "none"
};

class DisabledLookTest : public CustomShapeButtonTest, public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(DisabledLookTest, DisabledImageWhileDisabledOnly) {
  const DisabledCase& c = GetParam();
  if (c.withDisabledImage) button_->setDisabledImage(disabled_);
  // A checkable button left unchecked draws the alternate image, which is why the row without a
  // disabled image expects "pressed".
  if (c.checkableUnchecked) {
    button_->setCheckable(true);
    button_->setChecked(false);
  }
  if (c.hovered) SendMouse(button_, QEvent::MouseMove, {12, 12}, Qt::NoButton);
  const QRgb before = Shown();
  QRgb bare = 0;
  if (c.imagesTakenAway) {
    button_->setImage(QImage());
    button_->setAlternateImage(QImage());
    button_->setHoverimage(QImage());
    // With no image left there is no known colour to expect, so the look is recorded while the
    // button is still enabled and compared after disabling.
    bare = Shown();
  }
  button_->setEnabled(false);
  const std::string shown = c.shown;
  const QRgb expected = shown == "disabled" ? disabled_.pixel(10, 10)
                        : shown == "normal" ? normal_.pixel(10, 10)
                        : shown == "pressed" ? pressed_.pixel(10, 10)
                                             : bare;
  EXPECT_EQ(Shown(), expected) << c.what;
  // |before| was grabbed with the images in place, so it cannot come back in this case.
  if (c.imagesTakenAway) return;
  button_->setEnabled(true);
  // The move is repeated so that hover is compared with hover, whether or not disabling cleared
  // it.
  if (c.hovered) SendMouse(button_, QEvent::MouseMove, {12, 12}, Qt::NoButton);
  EXPECT_EQ(Shown(), before) << c.what << ": enabled again";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisabledLookTest,
    ::testing::Values(DisabledCase{"plain", true, false, false, false, "disabled"},
                      DisabledCase{"hovered", true, false, true, false, "disabled"},
                      DisabledCase{"unchecked", true, true, false, false, "disabled"},
                      DisabledCase{"no_disabled_image", false, false, false, false, "normal"},
                      DisabledCase{"no_disabled_image_unchecked", false, true, false, false, "pressed"},
                      DisabledCase{"images_taken_away", true, false, false, true, "none"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(CustomShapeButtonTest, WithoutAPressedImageAPressShowsTheNormalImage) {
  button_->setAlternateImage(QImage());
  button_->setDown(true);
  EXPECT_EQ(Shown(), normal_.pixel(10, 10));
}

}  // namespace
