// The images the build draws from resources/UI/Art.xml, and the drawing tool's
// shapes on descriptions of the test's own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"
#include "ui/QtTestApp.h"

namespace {

QImage Load(const QString& relative) {
  return QImage(QStringLiteral(QV_TEST_BUILD_RESOURCE_DIR "/") + relative + ".png")
      .convertToFormat(QImage::Format_ARGB32);
}

// A triangle pointing right in one colour: the middle of the left edge opaque,
// the right corners clear, every column's opaque run no longer than the one left
// of it, the left edge opaque from top to bottom, rows mirrored top to bottom,
// the slanted edges antialiased.
void ExpectRightFacingTriangle(const QImage& image) {
  const int width = image.width();
  const int height = image.height();
  ASSERT_GE(width, 4);
  ASSERT_GE(height, 4);
  const QRgb colour = image.pixel(0, height / 2);
  EXPECT_EQ(qAlpha(colour), 255) << "left middle";
  EXPECT_EQ(qAlpha(image.pixel(width - 1, 0)), 0) << "right top";
  EXPECT_EQ(qAlpha(image.pixel(width - 1, height - 1)), 0) << "right bottom";
  std::vector<int> opaque(static_cast<size_t>(width), 0);
  int ramp = 0;
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const QRgb pixel = image.pixel(x, y);
      const int alpha = qAlpha(pixel);
      EXPECT_EQ(alpha, qAlpha(image.pixel(x, height - 1 - y))) << "mirrored at " << x << "," << y;
      if (alpha >= 128) ++opaque[static_cast<size_t>(x)];
      if (alpha > 0 && alpha < 255) ++ramp;
      if (alpha > 0) {
        EXPECT_EQ(qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)), qRgb(qRed(colour), qGreen(colour), qBlue(colour)))
            << "colour at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(opaque.front(), height) << "the base is the left edge";
  for (int x = 1; x < width; ++x) {
    EXPECT_LE(opaque[static_cast<size_t>(x)], opaque[static_cast<size_t>(x - 1)]) << "column " << x;
  }
  EXPECT_LT(opaque.back(), height / 2) << "the apex is on the right";
  EXPECT_GE(ramp, height) << "antialiased edges";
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

// The chosen menu item's mark is a small dark triangle pointing right.
TEST(SkinArtTest, TheMenuMarkIsADarkTrianglePointingRight) {
  const QImage mark = Load("UI/Default/Menu/Mark");
  ASSERT_EQ(mark.size(), QSize(12, 12));
  ExpectRightFacingTriangle(mark);
  EXPECT_LT(QColor(mark.pixel(0, 6)).lightness(), 96);
}

// The drawing tool run on a description of the test's own.
class SkinArtToolTest : public uitest::QtTestApp {
 protected:
  void SetUp() override {
    QtTestApp::SetUp();
    ASSERT_TRUE(folder_.isValid());
  }
  // Runs the tool over |images| (<Image> elements); its exit status, -1 when it
  // did not end in time.
  int Draw(const std::string& images) {
    QFile art(folder_.filePath(QStringLiteral("Art.xml")));
    EXPECT_TRUE(art.open(QIODevice::WriteOnly));
    art.write(("<?xml version=\"1.0\"?><Art>" + images + "</Art>").c_str());
    art.close();
    // Spawned (not QProcess, whose child runs the parent's code before exec and
    // confuses the thread sanitizer's view of the test process).
    qvtest::ChildProcess tool(QV_TEST_SKINART_PATH, {art.fileName().toStdString(),
                                                      folder_.filePath(QStringLiteral("out")).toStdString()});
    if (!tool.started()) return -1;
    int status = 0;
    if (!tool.WaitExit(qvtest::kLongWaitMs, &status)) {
      tool.Kill();
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  QImage Drawn(const QString& relative) {
    return QImage(folder_.filePath(QStringLiteral("out/") + relative)).convertToFormat(QImage::Format_ARGB32);
  }

  QTemporaryDir folder_;
};

// Wide, tall, odd and even sides: the triangle and its grey look point right.
TEST_F(SkinArtToolTest, ATriangleOfAnySizePointsRightInEveryLook) {
  const std::vector<QSize> sizes = {{12, 12}, {9, 15}, {30, 10}, {7, 4}};
  std::string images;
  for (const QSize& size : sizes) {
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    images += "<Image path=\"t/" + name + "\" width=\"" + std::to_string(size.width()) + "\" height=\"" +
              std::to_string(size.height()) + "\" color=\"#2080c0\" shape=\"triangle\" looks=\"D\"/>";
  }
  ASSERT_EQ(Draw(images), 0);
  for (const QSize& size : sizes) {
    const QString name = QStringLiteral("t/%1x%2").arg(size.width()).arg(size.height());
    for (const QString& look : {QString(), QStringLiteral("_D")}) {
      SCOPED_TRACE((name + look).toStdString());
      const QImage image = Drawn(name + look + QStringLiteral(".png"));
      ASSERT_EQ(image.size(), size);
      ExpectRightFacingTriangle(image);
      const QColor middle(image.pixel(0, size.height() / 2));
      if (look.isEmpty()) {
        EXPECT_EQ(middle, QColor(0x20, 0x80, 0xc0));
      } else {
        EXPECT_TRUE(middle.red() == middle.green() && middle.green() == middle.blue()) << "grey";
      }
    }
  }
}

TEST_F(SkinArtToolTest, AnUnknownShapeIsRefusedAndNothingIsDrawn) {
  EXPECT_EQ(Draw("<Image path=\"t/star\" width=\"8\" height=\"8\" color=\"#2080c0\" shape=\"star\"/>"), 1);
  EXPECT_FALSE(QFile::exists(folder_.filePath(QStringLiteral("out/t/star.png"))));
}

}  // namespace
