// The images the build draws from resources/UI/Art.xml.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

namespace {

QImage Load(const QString& relative) {
  return QImage(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/") + relative + ".png")
      .convertToFormat(QImage::Format_ARGB32);
}

int Lightness(const QImage& image) { return QColor(image.pixel(image.width() / 2, image.height() / 2)).lightness(); }

TEST(SkinArtTest, AButtonHasItsFourLooksWithTransparentCorners) {
  const QString base = "UI/Default/Connection Window/Buttons/Connect";
  const QImage normal = Load(base);
  const QImage hover = Load(base + "_O");
  const QImage pressed = Load(base + "_P");
  const QImage disabled = Load(base + "_D");
  for (const QImage* image : {&normal, &hover, &pressed, &disabled}) {
    ASSERT_EQ(image->size(), QSize(90, 32));
    EXPECT_EQ(qAlpha(image->pixel(0, 0)), 0) << "transparent corner";
    EXPECT_EQ(qAlpha(image->pixel(45, 16)), 255) << "opaque middle";
  }
  EXPECT_GT(Lightness(hover), Lightness(normal));
  EXPECT_LT(Lightness(pressed), Lightness(normal));
  const QColor grey(disabled.pixel(45, 16));
  EXPECT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue());
}

TEST(SkinArtTest, TheWindowBackgroundsHaveTheSkinsSizes) {
  struct Case {
    const char* path;
    QSize size;
  };
  const std::vector<Case> cases = {
      {"UI/Default/Connection Window/Connect-Window", {356, 210}},
      {"UI/Default/DiscoveryPanel_Background", {356, 210}},
      {"UI/Default/Company_logo_name", {113, 30}},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.path).size(), c.size) << c.path;
}

}  // namespace
