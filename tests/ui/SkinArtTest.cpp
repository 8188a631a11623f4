// The images the build draws from resources/UI/Art.xml, and the drawing tool's
// shapes and symbols on descriptions of the test's own; every image button the
// build draws shows the symbol of its use, in every look.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/kit/ChildProcess.h"
#include "support/kit/KitTime.h"
#include "ui/QtTestApp.h"
#include "ui/SymbolGrid.h"

namespace {

// The path comes without ".png", unlike in the fixture's Drawn. A missing file stays a null image
// through the conversion and shows up as a size of 0 by 0.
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
  // The fatal checks leave this helper only, not the calling test. Below four pixels a side there
  // would be too little room for the apex and edge checks.
  ASSERT_GE(width, 4);
  ASSERT_GE(height, 4);
  // The middle of the left edge lies deepest in the base of the triangle, so its colour serves as
  // the reference for the other pixels.
  const QRgb colour = image.pixel(0, height / 2);
  EXPECT_EQ(qAlpha(colour), 255) << "left middle";
  EXPECT_EQ(qAlpha(image.pixel(width - 1, 0)), 0) << "right top";
  EXPECT_EQ(qAlpha(image.pixel(width - 1, height - 1)), 0) << "right bottom";
  // Counts, for each column, the pixels that are at least half opaque; these counts describe the
  // outline, while partly covered pixels are counted apart as the ramp.
  std::vector<int> opaque(static_cast<size_t>(width), 0);
  int ramp = 0;
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const QRgb pixel = image.pixel(x, y);
      const int alpha = qAlpha(pixel);
      // Row y is held against row height - 1 - y: with 12 rows, 0 against 11 and 5 against 6. With
      // 15 rows, row 7 meets itself.
      EXPECT_EQ(alpha, qAlpha(image.pixel(x, height - 1 - y))) << "mirrored at " << x << "," << y;
      if (alpha >= 128) ++opaque[static_cast<size_t>(x)];
      if (alpha > 0 && alpha < 255) ++ramp;
      // Fully clear pixels have no visible colour and are left out. In this format the colour is
      // stored apart from the alpha, so an edge pixel must have the same red, green and blue as
      // the solid part.
      if (alpha > 0) {
        EXPECT_EQ(qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)), qRgb(qRed(colour), qGreen(colour), qBlue(colour)))
            << "colour at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(opaque.front(), height) << "the base is the left edge";
  for (int x = 1; x < width; ++x) {
    // Equal neighbours are allowed, because in a wide, low triangle several columns share one
    // height.
    EXPECT_LE(opaque[static_cast<size_t>(x)], opaque[static_cast<size_t>(x - 1)]) << "column " << x;
  }
  EXPECT_LT(opaque.back(), height / 2) << "the apex is on the right";
  // A hard-edged staircase would have a ramp of 0. Asking for as many partly covered pixels as
  // there are rows means 12 for the 12 by 12 mark.
  EXPECT_GE(ramp, height) << "antialiased edges";
}

// Reads the middle pixel alone, on Qt's scale of 0 to 255. QColor drops the alpha of a pixel
// value, so the middle has to be opaque for the result to mean anything.
int Lightness(const QImage& image) { return QColor(image.pixel(image.width() / 2, image.height() / 2)).lightness(); }

// The looks are told apart by the middle pixel, (45, 16) in a 90 by 32 button: hover must be
// lighter than normal, pressed darker, and disabled a pure grey with equal red, green and blue.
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

// The sizes are written out here and not read from the skin, so a change of size has to be made in
// this table too.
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
  // Pixel (0, 6) is the left middle that the helper has just used as its reference colour, so a
  // dark value here holds for the whole mark.
  EXPECT_LT(QColor(mark.pixel(0, 6)).lightness(), 96);
}

// The drawing tool run on a description of the test's own.
class SkinArtToolTest : public uitest::QtTestApp {
 protected:
  void SetUp() override {
    QtTestApp::SetUp();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test draws into a
    // folder that was not created.
    ASSERT_TRUE(folder_.isValid());
  }
  // Runs the tool over |images| (<Image> elements); its exit status, -1 when it
  // did not end in time.
  int Draw(const std::string& images) {
    // Opening for writing truncates the file, so one test may call this repeatedly with a new
    // description each time. The output folder is not emptied between the calls.
    QFile art(folder_.filePath(QStringLiteral("Art.xml")));
    EXPECT_TRUE(art.open(QIODevice::WriteOnly));
    // The elements are pasted in unescaped; callers have to pass well-formed XML.
    art.write(("<?xml version=\"1.0\"?><Art>" + images + "</Art>").c_str());
    // Closing flushes the description to disk, which has to happen before the tool starts to read
    // it.
    art.close();
    // Spawned (not QProcess, whose child runs the parent's code before exec and
    // confuses the thread sanitizer's view of the test process).
    qvtest::ChildProcess tool(QV_TEST_SKINART_PATH, {art.fileName().toStdString(),
                                                      folder_.filePath(QStringLiteral("out")).toStdString()});
    if (!tool.started()) return -1;
    int status = 0;
    // Drawing every symbol in every size is seconds of work under the sanitizers,
    // more on a loaded machine: a bound for work, not for an answer.
    if (!tool.WaitExit(6 * qvtest::kLongWaitMs, &status)) {
      // Ends the tool when its time is up, so that it does not go on writing into the folder while
      // the test finishes.
      tool.Kill();
      return -1;
    }
    // A tool ended by a signal has no exit status and gives -1 as well. Real exit statuses are
    // never negative, so a crash cannot be taken for a refusal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Takes the path with its extension, relative to the tool's output folder, and returns a null
  // image when the tool did not write that file.
  QImage Drawn(const QString& relative) {
    return QImage(folder_.filePath(QStringLiteral("out/") + relative)).convertToFormat(QImage::Format_ARGB32);
  }

  // Removed with its contents when the fixture goes. gtest makes a new fixture for each test, so
  // images drawn by one test are not seen by another.
  QTemporaryDir folder_;
};

// Wide, tall, odd and even sides: the triangle and its grey look point right.
TEST_F(SkinArtToolTest, ATriangleOfAnySizePointsRightInEveryLook) {
  // The last size is as low as the shape check accepts, four rows.
  const std::vector<QSize> sizes = {{12, 12}, {9, 15}, {30, 10}, {7, 4}};
  std::string images;
  for (const QSize& size : sizes) {
    // The same name is built again when the images are read back, "t/12x12" for the first size, so
    // the two patterns must stay alike.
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
      // Taken from the left edge because the middle of the image need not lie in the solid part at
      // such small sizes.
      const QColor middle(image.pixel(0, size.height() / 2));
      if (look.isEmpty()) {
        EXPECT_EQ(middle, QColor(0x20, 0x80, 0xc0));
      } else {
        EXPECT_TRUE(middle.red() == middle.green() && middle.green() == middle.blue()) << "grey";
      }
    }
  }
}

// Each description must end the tool with status 1, which a crash or a timeout would not give, and
// must leave no image behind. The third one names a known symbol and is refused for its
// symbolColor.
TEST_F(SkinArtToolTest, AnUnknownShapeOrSymbolIsRefusedAndNothingIsDrawn) {
  const std::vector<std::string> refused = {
      "shape=\"star\"",
      "symbol=\"star\"",
      "symbol=\"play\" symbolColor=\"bright\"",
  };
  for (const std::string& attributes : refused) {
    SCOPED_TRACE(attributes);
    EXPECT_EQ(Draw("<Image path=\"t/star\" width=\"8\" height=\"8\" color=\"#2080c0\" " + attributes + "/>"), 1);
    EXPECT_FALSE(QFile::exists(folder_.filePath(QStringLiteral("out/t/star.png"))));
  }
}

// Each symbol with points of its box (0 to 1 across and down) that show the
// symbol and points that show the button's colour.
struct SymbolCase {
  const char* name;
  // The first point does double duty: its pixel is the reference for the symbol's colour, so it
  // has to lie well inside the shape.
  std::vector<QPointF> on;
  // Chosen to tell similar symbols apart where possible: (0.82, 0.36) is off for "volumedown" but
  // on for "volumeup".
  std::vector<QPointF> off;
};

// The names serve as symbol attributes for the tool, as file names and as keys of the grids, so
// they must be spelled as the tool knows them. The last test draws its candidates from this table
// too.
const std::vector<SymbolCase>& SymbolCases() {
  static const std::vector<SymbolCase> cases = {
      {"play", {{0.3, 0.5}, {0.25, 0.2}, {0.8, 0.5}}, {{0.8, 0.15}, {0.8, 0.85}, {0.05, 0.5}}},
      {"pause", {{0.27, 0.5}, {0.73, 0.5}, {0.27, 0.15}}, {{0.5, 0.5}, {0.05, 0.5}, {0.95, 0.5}}},
      {"stop", {{0.5, 0.5}, {0.2, 0.2}, {0.8, 0.8}}, {{0.04, 0.04}, {0.96, 0.5}}},
      {"gear", {{0.75, 0.5}, {0.5, 0.25}, {0.92, 0.5}}, {{0.5, 0.5}, {0.888, 0.661}}},
      {"pen", {{0.61, 0.39}, {0.21, 0.79}}, {{0.2, 0.2}, {0.8, 0.8}}},
      {"speaker", {{0.1, 0.5}, {0.45, 0.5}, {0.83, 0.5}}, {{0.7, 0.5}, {0.05, 0.1}}},
      {"muted", {{0.1, 0.5}, {0.81, 0.5}, {0.7, 0.35}}, {{0.81, 0.2}, {0.66, 0.5}}},
      {"volumeup", {{0.1, 0.5}, {0.82, 0.5}, {0.82, 0.36}}, {{0.7, 0.36}, {0.82, 0.2}}},
      {"volumedown", {{0.1, 0.5}, {0.82, 0.5}, {0.7, 0.5}}, {{0.82, 0.36}, {0.82, 0.64}}},
      {"info", {{0.5, 0.14}, {0.5, 0.7}}, {{0.5, 0.31}, {0.2, 0.7}, {0.8, 0.14}}},
      {"minimise", {{0.5, 0.8}, {0.15, 0.8}}, {{0.5, 0.5}, {0.5, 0.2}}},
      {"close", {{0.5, 0.5}, {0.2, 0.2}, {0.8, 0.2}}, {{0.5, 0.15}, {0.15, 0.5}}},
      {"refresh", {{0.16, 0.5}, {0.5, 0.84}, {0.55, 0.18}}, {{0.5, 0.5}, {0.8, 0.3}}},
      {"people", {{0.32, 0.26}, {0.32, 0.8}, {0.72, 0.32}}, {{0.5, 0.05}, {0.05, 0.05}, {0.52, 0.42}}},
      {"logo", {{0.07, 0.4}, {0.5, 0.9}, {0.48, 0.39}}, {{0.25, 0.4}, {0.1, 0.8}}},
      {"trash", {{0.5, 0.18}, {0.3, 0.6}, {0.5, 0.05}}, {{0.5, 0.66}, {0.1, 0.9}, {0.5, 0.29}}},
      {"search", {{0.1, 0.4}, {0.8, 0.8}}, {{0.4, 0.4}, {0.9, 0.1}}},
  };
  return cases;
}

// Big enough that the probes stay clear of the antialiased edges.
constexpr int kSymbolSide = 96;

// Every symbol the tool knows, drawn large in one colour and its looks: the
// symbol's points show it, the others the button; no two symbols alike.
TEST_F(SkinArtToolTest, EverySymbolShowsItsShapeInEveryLookAndNoTwoAreAlike) {
  std::string images;
  for (const SymbolCase& c : SymbolCases()) {
    // The 96 is plain text here and has to change together with kSymbolSide. Without a suffix the
    // base look is drawn; the attribute adds the other three.
    images += "<Image path=\"s/" + std::string(c.name) + "\" width=\"96\" height=\"96\" color=\"#2080c0\"" +
              " shape=\"rounded\" symbol=\"" + c.name + "\" looks=\"O,P,D\"/>";
  }
  ASSERT_EQ(Draw(images), 0);
  // The points are measured in a centred box of 0.62 of the side: 96 * 0.62 = 59.52, with a margin
  // of (96 - 59.52) / 2 = 18.24. The point 0.3 across lands at 18.24 + 17.86, pixel 36. The factor
  // has to agree with where the tool places its symbols.
  const double side = kSymbolSide * 0.62;
  const double margin = (kSymbolSide - side) / 2.0;
  std::map<std::string, uitest::SymbolGrid> grids;
  for (const SymbolCase& c : SymbolCases()) {
    for (const QString& look : {QString(), QStringLiteral("_O"), QStringLiteral("_P"), QStringLiteral("_D")}) {
      SCOPED_TRACE(std::string(c.name) + look.toStdString());
      const QImage image = Drawn(QStringLiteral("s/") + QLatin1String(c.name) + look + QStringLiteral(".png"));
      ASSERT_EQ(image.size(), QSize(kSymbolSide, kSymbolSide));
      // One pixel below the top edge, halfway across: clear of the rounded corners and above the
      // symbol's box, which starts at row 18, so it shows the button's own colour.
      const QColor base(image.pixel(kSymbolSide / 2, 1));
      const QColor sign(image.pixel(static_cast<int>(margin + c.on.front().x() * side),
                                    static_cast<int>(margin + c.on.front().y() * side)));
      // The comparison below asks which of two colours is nearer and would mean little if they
      // were close together, so the test stops here.
      ASSERT_GT(std::abs(sign.lightness() - base.lightness()), 60) << "the symbol stands out";
      // A pixel belongs to the symbol when its lightness is nearer to the symbol's than to the
      // button's. With a button of 80 and a symbol of 200, 150 is 50 from the symbol and 70 from
      // the button and counts as symbol; a tie at 140 counts as button.
      auto shows = [&](const QPointF& point) {
        const QColor pixel(image.pixel(static_cast<int>(margin + point.x() * side),
                                       static_cast<int>(margin + point.y() * side)));
        return std::abs(pixel.lightness() - sign.lightness()) < std::abs(pixel.lightness() - base.lightness());
      };
      for (const QPointF& point : c.on) EXPECT_TRUE(shows(point)) << point.x() << "," << point.y();
      for (const QPointF& point : c.off) EXPECT_FALSE(shows(point)) << point.x() << "," << point.y();
      // Only the base look goes into the reference grids; the other looks are matched against them
      // afterwards, once the grids of all symbols are complete.
      if (look.isEmpty()) grids[c.name] = uitest::SymbolGridOf(image);
    }
  }
  // Each look is taken for its own symbol.
  for (const SymbolCase& c : SymbolCases()) {
    for (const QString& look : {QStringLiteral("_O"), QStringLiteral("_P"), QStringLiteral("_D")}) {
      const QImage image = Drawn(QStringLiteral("s/") + QLatin1String(c.name) + look + QStringLiteral(".png"));
      EXPECT_EQ(uitest::NearestSymbol(uitest::SymbolGridOf(image), grids), c.name) << look.toStdString();
    }
  }
  for (const auto& [name, grid] : grids) {
    for (const auto& [other, otherGrid] : grids) {
      // Takes each pair once and leaves out a symbol against itself; 17 symbols give 136 pairs.
      if (name < other) {
        EXPECT_GE(uitest::GridDistance(grid, otherGrid), 2) << name << " and " << other;
      }
    }
  }
}

// Every image button the build draws, in every look it has, shows the symbol of
// its use: of all the tool's symbols drawn in the button's size, its own is the
// nearest.
TEST_F(SkinArtToolTest, EveryShippedImageButtonShowsTheSymbolOfItsUse) {
  // The path has no extension, the symbol is a name from the table of symbol cases, and the looks
  // are those besides the base.
  struct Shipped {
    const char* path;
    const char* symbol;
    std::vector<const char*> looks;
  };
  const std::vector<Shipped> shipped = {
      {"UI/Default/Company_logo_name", "logo", {}},
      {"UI/Default/Connection Window/Buttons/About", "info", {"_O", "_P", "_D"}},
      {"UI/Default/Connection Window/Buttons/Min", "minimise", {"_O", "_P", "_D"}},
      {"UI/Default/Connection Window/Buttons/Exit", "close", {"_O", "_P", "_D"}},
      {"UI/Default/LoginCodeWindow/Exit", "close", {"_O", "_P", "_D"}},
      {"UI/Default/Disconnect_logo", "logo", {}},
      {"UI/Default/Connecting_logo", "logo", {}},
      {"UI/Default/Company_logo", "logo", {}},
      {"UI/Default/Playback/Volume", "speaker", {"_O"}},
      {"UI/Default/Playback/Mute", "muted", {"_O"}},
      {"UI/Default/Playback/VolumeUp", "volumeup", {"_O", "_P"}},
      {"UI/Default/Playback/VolumeDown", "volumedown", {"_O", "_P"}},
      {"UI/Default/Playback/Play", "play", {"_O", "_P"}},
      {"UI/Default/Playback/Pause", "pause", {"_O", "_P"}},
      {"UI/Default/Playback/Stop", "stop", {"_O", "_P", "_D"}},
      {"UI/Default/Buttons/annotator", "pen", {"_O", "_P"}},
      {"UI/Default/Buttons/Conference", "people", {"_O", "_P", "_D"}},
      {"UI/Default/Buttons/setup", "gear", {"_o", "_p"}},
      {"UI/Default/Buttons/About", "info", {"_O", "_P"}},
      {"UI/Default/Buttons/Min", "minimise", {"_O", "_P"}},
      {"UI/Default/Buttons/Exit", "close", {"_O", "_P"}},
      {"UI/Default/AdminPanel/Company_logo", "logo", {}},
      {"UI/Default/AdminPanel/Playback/Volume", "speaker", {"_O"}},
      {"UI/Default/AdminPanel/Playback/Mute", "muted", {"_O"}},
      {"UI/Default/AdminPanel/Playback/Play", "play", {"_O", "_P"}},
      {"UI/Default/AdminPanel/Playback/Pause", "pause", {"_O", "_P"}},
      {"UI/Default/AdminPanel/Playback/Stop", "stop", {"_O", "_P", "_D"}},
      {"UI/Default/AdminPanel/Buttons/refresh", "refresh", {}},
      {"UI/Default/AdminPanel/Buttons/Refresh", "refresh", {"_O", "_P"}},
      {"UI/Default/AdminPanel/Buttons/annotator", "pen", {"_O", "_P"}},
      {"UI/Default/AdminPanel/Buttons/setup", "gear", {"_o", "_p"}},
      {"UI/Default/AdminPanel/Buttons/About", "info", {"_O", "_P"}},
      {"UI/Default/AdminPanel/Buttons/Min", "minimise", {"_O", "_P"}},
      {"UI/Default/AdminPanel/Buttons/Exit", "close", {"_O", "_P"}},
      {"UI/Default/PairingWindow/Exit", "close", {"_O", "_P"}},
      {"UI/Default/PairingWindow/Minimize", "minimise", {"_O", "_P"}},
      {"UI/Default/PairingWindow/Refresh", "refresh", {"_O", "_P", "_D"}},
      {"UI/Default/PairingWindow/Trash", "trash", {"_O", "_P", "_D"}},
      {"UI/Default/PairingWindow/SerchIP", "search", {"_O", "_P", "_D"}},
  };
  // Symbols are compared at the size of the button, so the references are grouped by width and
  // height and drawn once per size, however many buttons share it.
  std::map<std::pair<int, int>, std::map<std::string, uitest::SymbolGrid>> known;  // by size
  std::string images;
  for (const Shipped& image : shipped) {
    const QSize size = Load(QLatin1String(image.path)).size();
    // A missing image would otherwise ask the tool for symbols of 0 by 0 pixels.
    ASSERT_FALSE(size.isEmpty()) << image.path;
    // The emplace fails when the size has been met before, and the image is skipped so that the
    // description does not repeat the same paths.
    if (!known.emplace(std::make_pair(size.width(), size.height()), std::map<std::string, uitest::SymbolGrid>())
             .second) {
      continue;
    }
    for (const SymbolCase& c : SymbolCases()) {
      // Each size has a folder of its own: for the 113 by 30 logo the play symbol becomes
      // "s/113x30/play". The path is put together the same way when the grids are read back.
      images += "<Image path=\"s/" + std::to_string(size.width()) + "x" + std::to_string(size.height()) + "/" +
                c.name + "\" width=\"" + std::to_string(size.width()) + "\" height=\"" +
                std::to_string(size.height()) + "\" color=\"#2080c0\" shape=\"rounded\" symbol=\"" + c.name + "\"/>";
    }
  }
  ASSERT_EQ(Draw(images), 0);
  // Filled only now because the files exist only after the tool has run; one run draws the symbols
  // for all the sizes collected.
  for (auto& [size, grids] : known) {
    for (const SymbolCase& c : SymbolCases()) {
      grids[c.name] = uitest::SymbolGridOf(
          Drawn(QStringLiteral("s/%1x%2/%3.png").arg(size.first).arg(size.second).arg(QLatin1String(c.name))));
    }
  }
  for (const Shipped& image : shipped) {
    std::vector<const char*> looks = {""};
    looks.insert(looks.end(), image.looks.begin(), image.looks.end());
    for (const char* look : looks) {
      const QString path = QLatin1String(image.path) + QLatin1String(look);
      SCOPED_TRACE(path.toStdString());
      const QImage drawn = Load(path);
      ASSERT_FALSE(drawn.isNull());
      // The references are looked up by the size of the look itself. For a size that no base image
      // has, the index would create an empty set with no symbol to match, so a look has to keep to
      // a size found in the first loop.
      EXPECT_EQ(uitest::NearestSymbol(uitest::SymbolGridOf(drawn), known[{drawn.width(), drawn.height()}]),
                image.symbol);
    }
  }
}

}  // namespace
