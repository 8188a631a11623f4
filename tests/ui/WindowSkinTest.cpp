/*
 * Checks how InitLayout lays out a window from a skin file and a table of rows. The fixture builds
 * a window whose children start from known looks, and a table that ties the skin's element names
 * to those children, with defaults and flags. One test applies the fixture skin and reads the
 * widgets back; the other applies a missing and then a broken file and expects the starting state.
 */
#include "ui/WindowSkin.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QRect>

#include <memory>
#include <string>
#include <vector>

#include "ui/BorderlessWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/SkinTestRig.h"

namespace {

QImage Plain(QColor colour) {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

QColor TextColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// A window of each kind of row, laid out from a fixture skin.
class WindowSkinTest : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    window_ = std::make_unique<BorderlessWindow>();
    // Neither the table's 350 x 150 nor the skin's 356 x 210, so the size shows whether a layout
    // was applied.
    window_->resize(500, 500);
    auto label = [&](const char* name) {
      auto* made = new QLabel(QString::fromLatin1(name), window_.get());
      made->setObjectName(QString::fromLatin1(name));
      made->setGeometry(1, 2, 3, 4);
      made->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      return made;
    };
    // Gets no geometry here: it keeps Qt's 100 x 30 for a new child widget, which a failed load
    // must leave in place.
    login_ = new CustomShapeButton(window_.get());
    about_ = new CustomShapeButton(window_.get());
    about_->setGeometry(1, 2, 3, 4);
    red_ = label("red");
    greenOnly_ = label("greenOnly");
    plain_ = label("plain");
    font_ = label("font");
    fontSize_ = label("fontSize");
    right_ = label("right");
    odd_ = label("odd");
    centred_ = label("centred");
    split_ = label("split");
    hiddenPlaced_ = label("hiddenPlaced");
    // Read before any layout, as the default text colour comes from the palette and is not a fixed
    // value.
    unchangedColour_ = TextColour(greenOnly_);

    table_.backgroundSection = "Bg";
    table_.size = QSize(350, 150);
    table_.backgroundImage = "UI/Default/Bg.png";
    table_.backgroundColour = true;
    // With both flags a row without TextColor_Red keeps its colour; with kSkinTextColour alone, as
    // in the Plain row, a colour is set even when no component is given.
    const unsigned colour = kSkinTextColour | kSkinTextColourOnlyWithRed;
    // The rectangle is left, top, width, height and fills in what the skin leaves out: Login has
    // Left 100 and Width 80, so {119, 163, 90, 32} becomes 100, 163, 80, 32. The last two names in
    // SplitVisible send geometry and text alpha to elements of their own.
    table_.rows = {
        {"Login", login_, true, {119, 163, 90, 32}, 0, 0, "UI/Default/Buttons/Connect", {}, {}},
        {"About", about_, true, {255, 0, 19, 15}, 0, 0, "UI/Default/Buttons/About", {}, {}},
        {"Red", red_, true, {1, 2, 3, 4}, colour, 0, {}, {}, {}},
        {"GreenOnly", greenOnly_, true, {1, 2, 3, 4}, colour, 0, {}, {}, {}},
        {"Plain", plain_, true, {1, 2, 3, 4}, kSkinTextColour, 0, {}, {}, {}},
        {"Font", font_, true, {1, 2, 3, 4}, kSkinFont, 15, {}, {}, {}},
        {"FontSize", fontSize_, true, {1, 2, 3, 4}, kSkinFontSize, 14, {}, {}, {}},
        {"Right", right_, true, {1, 2, 3, 4}, kSkinAlignment, 0, {}, {}, {}},
        {"Odd", odd_, true, {1, 2, 3, 4}, kSkinAlignment, 0, {}, {}, {}},
        {"Centred", centred_, true, {1, 2, 3, 4}, kSkinAlignment, 0, {}, {}, {}},
        {"SplitVisible", split_, true, {1, 2, 3, 4}, kSkinTextColour, 0, {}, "SplitGeometry", "SplitAlpha"},
        {"HiddenPlaced", hiddenPlaced_, true, {60, 70, 80, 90}, kSkinGeometryWhenHidden, 0, {}, {}, {}},
    };
    WriteImage("UI/Default/Bg.png", Plain(QColor(10, 20, 30)));
    for (const char* name : {"Connect", "Connect_P", "Connect_O", "About", "About_P", "About_O"}) {
      WriteImage(std::string("UI/Default/Buttons/") + name + ".png", Plain(QColor(200, 100, 50)));
    }
  }
  void TearDown() override {
    // Qt widgets must not outlive the application object, so the window goes before the base tears
    // down. It deletes its children too, which leaves the pointers in table_ dangling.
    window_.reset();
    SkinTestRig::TearDown();
  }

  std::unique_ptr<BorderlessWindow> window_;
  CustomShapeButton* login_ = nullptr;
  CustomShapeButton* about_ = nullptr;
  QLabel *red_, *greenOnly_, *plain_, *font_, *fontSize_, *right_, *odd_, *centred_, *split_,
      *hiddenPlaced_;
  QColor unchangedColour_;
  SkinWindow table_;
};

const char kFixtureSkin[] =
    "<Bg Width=\"356\" Height=\"210\" BackgroundColor=\"true\" Color_Red=\"1\"/>"
    "<Login Left=\"100\" Width=\"80\"/>"  // no Top, no Height
    "<About Visible=\"false\" Left=\"9\"/>"
    "<Red TextColor_Red=\"10\" TextColor_Green=\"20\"/>"
    "<GreenOnly TextColor_Green=\"20\"/>"
    "<Plain/>"
    "<Font FontSize=\"30\"/>"
    "<FontSize FontSize=\"18\"/>"
    "<Right TextAlignment=\"right\"/>"
    "<Odd TextAlignment=\"middle\"/>"
    "<Centred/>"
    "<SplitVisible Visible=\"TRUE\" Left=\"999\" TextColor_Red=\"0\" TextColor_Alpha=\"200\"/>"
    "<SplitGeometry Left=\"5\" Top=\"6\" Width=\"7\" Height=\"8\"/>"
    "<SplitAlpha TextColor_Alpha=\"100\"/>"
    "<HiddenPlaced Visible=\"false\"/>";

TEST_F(WindowSkinTest, AppliesTheFixtureSkinRowByRow) {
  WritePacked("UI/Default/Positions.dat", kFixtureSkin);
  InitLayout(window_.get(), table_);
  EXPECT_EQ(Errors(), 0u);

  EXPECT_EQ(window_->size(), QSize(356, 210));
  EXPECT_EQ(window_->backgroundImage().pixel(0, 0), qRgb(10, 20, 30));
  // The skin gives red alone: missing green and blue become 240 and alpha 255, unlike text
  // colours, whose missing parts become 255.
  EXPECT_EQ(window_->backgroundColor(), QColor(1, 240, 240, 255));

  // Missing "Top" and "Height" take the row's defaults, in the top-left origin.
  EXPECT_EQ(login_->geometry(), QRect(100, 163, 80, 32));
  EXPECT_FALSE(login_->image().isNull());
  EXPECT_FALSE(login_->isAlphaTest());

  // Hidden: its frame and normal image stay, its other looks come.
  EXPECT_TRUE(about_->isHidden());
  EXPECT_EQ(about_->geometry(), QRect(1, 2, 3, 4));
  EXPECT_TRUE(about_->image().isNull());
  EXPECT_FALSE(about_->alternateImage().isNull());
  EXPECT_FALSE(about_->hoverimage().isNull());
  EXPECT_FALSE(about_->isAlphaTest());

  EXPECT_EQ(TextColour(red_), QColor(10, 20, 255, 255));
  EXPECT_EQ(TextColour(greenOnly_), unchangedColour_) << "no \"TextColor_Red\": no colour";
  EXPECT_EQ(TextColour(plain_), QColor(255, 255, 255, 255)) << "always applied: opaque white";

  EXPECT_EQ(font_->font().pixelSize(), 15) << "\"Font\" read, \"FontSize\" not";
  // The flag picks the source: kSkinFontSize takes the skin's 18 over the row's 14, while
  // kSkinFont above kept the row's 15 against the skin's 30.
  EXPECT_EQ(fontSize_->font().pixelSize(), 18);

  EXPECT_EQ(right_->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(odd_->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft) << "unknown: unchanged";
  EXPECT_EQ(centred_->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

  // Left 999 and alpha 200 in SplitVisible lose to SplitGeometry's 5 and SplitAlpha's 100.
  EXPECT_EQ(split_->geometry(), QRect(5, 6, 7, 8));
  EXPECT_EQ(TextColour(split_), QColor(0, 255, 255, 100));

  EXPECT_TRUE(hiddenPlaced_->isHidden());
  // Unlike About, this row has kSkinGeometryWhenHidden, so the hidden label is still placed, here
  // from the row's rectangle.
  EXPECT_EQ(hiddenPlaced_->geometry(), QRect(60, 70, 80, 90));
}

// A missing file changes nothing silently; a broken one alerts once and changes
// nothing.
TEST_F(WindowSkinTest, AMissingSkinIsSilentABrokenOneAlertsOnce) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    size_t errors;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, 0},
      {"broken", "<qvfunconfig><Bg Width=\"1\"></qvfunconfig", 1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(std::filesystem::path(root_) / "UI/Default/Positions.dat");
    if (c.text != nullptr) WriteRaw("UI/Default/Positions.dat", c.text);
    // Compared by difference, so alerts from an earlier case do not count against this one.
    const size_t before = Errors();
    InitLayout(window_.get(), table_);
    EXPECT_EQ(Errors() - before, c.errors) << c.what;
    EXPECT_EQ(window_->size(), QSize(500, 500)) << c.what;
    EXPECT_EQ(login_->geometry(), QRect(0, 0, 100, 30)) << c.what;
    EXPECT_TRUE(window_->backgroundImage().isNull()) << c.what;
  }
  const std::vector<apptest::FakeShellAlerts::Shown> shown = alerts().Alerts();
  // Fatal, because the lines below index the first entry. The single alert belongs to the broken
  // file.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].domain, QString("Open config"));
  EXPECT_EQ(shown[0].code, 200);
  EXPECT_EQ(shown[0].description, QString("XML format error"));
}

}  // namespace
