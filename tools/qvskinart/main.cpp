// qvskinart: draws the skin's images from their description.
//
//   qvskinart <Art.xml> <output folder>
//
// Art.xml: a root element with one <Image> per image:
//   <Image path="UI/Default/Connection Window/Buttons/Connect" width="90" height="32"
//          color="#2f6fb0" shape="rounded" looks="O,P,D"/>
// path: relative to the output folder, without ".png"; shape: "rect" (opaque to
// the edge, the default), "rounded" (corners transparent, radius a quarter of the
// shorter side) or "triangle" (pointing right: the left edge its base, the apex
// in the middle of the right edge, transparent outside); looks: the further
// images besides the base one: "O" lighter, "P" darker, "D" grey, each written as
// path + "_" + look + ".png".
// Exit status 0 when every image was written; 1 with a line on stderr otherwise.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringView>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Bounds of one image: the skin's windows are far smaller.
constexpr int kMaxSide = 4096;

QColor Look(const QColor& base, const QString& look) {
  if (look == "O") return base.lighter(130);
  if (look == "P") return base.darker(140);
  const int grey = qGray(base.rgb());
  return QColor(grey, grey, grey);
}

enum class Shape { kRect, kRounded, kTriangle };

// The share of the pixel centred at (px, py) that a shape covers: 1 inside, 0
// outside, a one-pixel ramp across the outline, so the edges are smooth.
double Cover(Shape shape, int width, int height, double px, double py) {
  switch (shape) {
    case Shape::kRect:
      return 1.0;
    case Shape::kRounded: {
      const double radius = std::min(width, height) / 4.0;
      // The nearest point of the rectangle shrunk by the radius: away from the
      // corners it is the pixel itself.
      const double cx = std::clamp(px, radius, width - radius);
      const double cy = std::clamp(py, radius, height - radius);
      return std::clamp(radius - std::hypot(px - cx, py - cy) + 0.5, 0.0, 1.0);
    }
    case Shape::kTriangle: {
      // Corners (0, 0), (0, height) and (width, height / 2); the distance inward
      // from the nearer slanted edge (the left edge is the image's own). Both
      // are computed alike, so mirrored rows come out the same to the bit.
      const double half = height / 2.0;
      const double length = std::hypot(static_cast<double>(width), half);
      const double belowTop = (width * py - half * px) / length;
      const double aboveBottom = (width * (height - py) - half * px) / length;
      return std::clamp(std::min(belowTop, aboveBottom) + 0.5, 0.0, 1.0);
    }
  }
  return 0.0;
}

// Pixel by pixel, without a painter: Qt's raster engine may hand work to a thread
// pool, which a build tool has no use for.
QImage Draw(int width, int height, const QColor& colour, Shape shape) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double cover = Cover(shape, width, height, x + 0.5, y + 0.5);
      image.setPixel(x, y, qRgba(colour.red(), colour.green(), colour.blue(),
                                 static_cast<int>(cover * 255.0 + 0.5)));
    }
  }
  return image;
}

bool Write(const QImage& image, const QString& file) {
  QDir().mkpath(QFileInfo(file).path());
  return image.save(file, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qvskinart <Art.xml> <output folder>\n");
    return 1;
  }
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "qvskinart: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  QXmlStreamReader xml(&source);
  int written = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"Image") continue;
    const QXmlStreamAttributes a = xml.attributes();
    const QString path = a.value("path").toString();
    const int width = a.value("width").toInt();
    const int height = a.value("height").toInt();
    const QColor colour = QColor::fromString(a.value("color"));
    if (path.isEmpty() || path.contains("..") || width <= 0 || height <= 0 || width > kMaxSide ||
        height > kMaxSide || !colour.isValid()) {
      std::fprintf(stderr, "qvskinart: bad image at line %lld\n",
                   static_cast<long long>(xml.lineNumber()));
      return 1;
    }
    const QStringView shapeName = a.value("shape");
    Shape shape = Shape::kRect;
    if (shapeName == u"rounded") {
      shape = Shape::kRounded;
    } else if (shapeName == u"triangle") {
      shape = Shape::kTriangle;
    } else if (!shapeName.isEmpty() && shapeName != u"rect") {
      std::fprintf(stderr, "qvskinart: unknown shape %s at line %lld\n", qPrintable(shapeName.toString()),
                   static_cast<long long>(xml.lineNumber()));
      return 1;
    }
    if (!Write(Draw(width, height, colour, shape), out + "/" + path + ".png")) {
      std::fprintf(stderr, "qvskinart: cannot write %s.png\n", qPrintable(path));
      return 1;
    }
    ++written;
    const QStringList looks = a.value("looks").toString().split(',', Qt::SkipEmptyParts);
    for (const QString& look : looks) {
      if (look != "O" && look != "P" && look != "D") {
        std::fprintf(stderr, "qvskinart: unknown look %s\n", qPrintable(look));
        return 1;
      }
      if (!Write(Draw(width, height, Look(colour, look), shape),
                 out + "/" + path + "_" + look + ".png")) {
        std::fprintf(stderr, "qvskinart: cannot write %s_%s.png\n", qPrintable(path), qPrintable(look));
        return 1;
      }
    }
  }
  if (xml.hasError()) {
    std::fprintf(stderr, "qvskinart: %s\n", qPrintable(xml.errorString()));
    return 1;
  }
  return written > 0 ? 0 : 1;
}
