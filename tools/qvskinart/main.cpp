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
// symbol (optional): a sign drawn over the shape in "symbolColor" (white when
// missing), in a centred square of 62% of the shorter side: "play", "pause",
// "stop", "gear", "pen", "speaker", "muted", "volumeup", "volumedown", "info",
// "minimise", "close", "refresh", "people", "logo", "trash", "search". The looks
// change the symbol's colour as they change the shape's.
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
#include <iterator>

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

// The symbols, each an inside test in the unit square of the symbol's box (x to
// the right, y downward).
enum class Symbol {
  kNone, kPlay, kPause, kStop, kGear, kPen, kSpeaker, kMuted, kVolumeUp, kVolumeDown,
  kInfo, kMinimise, kClose, kRefresh, kPeople, kLogo, kTrash, kSearch
};

struct SymbolName {
  const char16_t* name;
  Symbol symbol;
};

constexpr SymbolName kSymbolNames[] = {
    {u"play", Symbol::kPlay},         {u"pause", Symbol::kPause},     {u"stop", Symbol::kStop},
    {u"gear", Symbol::kGear},         {u"pen", Symbol::kPen},         {u"speaker", Symbol::kSpeaker},
    {u"muted", Symbol::kMuted},       {u"volumeup", Symbol::kVolumeUp}, {u"volumedown", Symbol::kVolumeDown},
    {u"info", Symbol::kInfo},         {u"minimise", Symbol::kMinimise}, {u"close", Symbol::kClose},
    {u"refresh", Symbol::kRefresh},   {u"people", Symbol::kPeople},   {u"logo", Symbol::kLogo},
    {u"trash", Symbol::kTrash},       {u"search", Symbol::kSearch},
};

constexpr double kPi = 3.14159265358979323846;

bool InBox(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x <= right && y >= top && y <= bottom;
}

bool InCircle(double x, double y, double cx, double cy, double radius) {
  return std::hypot(x - cx, y - cy) <= radius;
}

// Within |half| of the segment from (ax, ay) to (bx, by): a stroke with round ends.
bool OnSegment(double x, double y, double ax, double ay, double bx, double by, double half) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) <= half;
}

// Inside the triangle with corners a, b, c (either winding).
bool InTriangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
  const double d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by);
  const double d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy);
  const double d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

// A loudspeaker in the box's left |width| share: the magnet and the cone.
bool InSpeaker(double x, double y, double width) {
  const double magnet = width * 0.36;
  return InBox(x, y, 0.0, 0.34, magnet, 0.66) ||
         (x >= magnet && x <= width && std::abs(y - 0.5) <= 0.16 + 0.34 * (x - magnet) / (width - magnet));
}

bool InSymbol(Symbol symbol, double x, double y) {
  switch (symbol) {
    case Symbol::kNone:
      return false;
    case Symbol::kPlay:
      return InTriangle(x, y, 0.18, 0.06, 0.18, 0.94, 0.92, 0.5);
    case Symbol::kPause:
      return InBox(x, y, 0.14, 0.08, 0.40, 0.92) || InBox(x, y, 0.60, 0.08, 0.86, 0.92);
    case Symbol::kStop:
      return InBox(x, y, 0.12, 0.12, 0.88, 0.88);
    case Symbol::kGear: {
      // A wheel with eight teeth and a hole.
      const double radius = std::hypot(x - 0.5, y - 0.5);
      const double angle = std::atan2(y - 0.5, x - 0.5);
      const bool tooth = std::cos(8.0 * angle) > 0.2;
      return radius >= 0.15 && (radius <= 0.34 || (tooth && radius <= 0.5));
    }
    case Symbol::kPen:
      // A slanted shaft and its tip at the bottom left.
      return OnSegment(x, y, 0.36, 0.64, 0.86, 0.14, 0.13) || InTriangle(x, y, 0.06, 0.94, 0.16, 0.6, 0.4, 0.84);
    case Symbol::kSpeaker: {
      const double radius = std::hypot(x - 0.4, y - 0.5);
      const bool wave = x > 0.62 && std::abs(std::atan2(y - 0.5, x - 0.4)) < 0.9;
      return InSpeaker(x, y, 0.56) || (wave && radius >= 0.36 && radius <= 0.5);
    }
    case Symbol::kMuted:
      return InSpeaker(x, y, 0.56) || OnSegment(x, y, 0.66, 0.3, 0.96, 0.7, 0.07) ||
             OnSegment(x, y, 0.66, 0.7, 0.96, 0.3, 0.07);
    case Symbol::kVolumeUp:
      return InSpeaker(x, y, 0.56) || InBox(x, y, 0.64, 0.43, 1.0, 0.57) || InBox(x, y, 0.75, 0.32, 0.89, 0.68);
    case Symbol::kVolumeDown:
      return InSpeaker(x, y, 0.56) || InBox(x, y, 0.64, 0.43, 1.0, 0.57);
    case Symbol::kInfo:
      return InCircle(x, y, 0.5, 0.14, 0.13) || InBox(x, y, 0.37, 0.36, 0.63, 1.0);
    case Symbol::kMinimise:
      return InBox(x, y, 0.08, 0.7, 0.92, 0.92);
    case Symbol::kClose:
      return OnSegment(x, y, 0.12, 0.12, 0.88, 0.88, 0.12) || OnSegment(x, y, 0.12, 0.88, 0.88, 0.12, 0.12);
    case Symbol::kRefresh: {
      // Three quarters of a ring, open at the top right, its arrowhead at the top.
      const double radius = std::hypot(x - 0.5, y - 0.5);
      const double angle = std::atan2(y - 0.5, x - 0.5);  // y down: -pi/2 is the top
      const bool arc = radius >= 0.26 && radius <= 0.42 && !(angle > -kPi / 2 && angle < 0.0);
      return arc || InTriangle(x, y, 0.5, 0.0, 0.5, 0.36, 0.76, 0.18);
    }
    case Symbol::kPeople:
      // Two heads and their shoulders, the second behind and to the right.
      return InCircle(x, y, 0.32, 0.26, 0.16) || (y >= 0.5 && y <= 0.92 && InCircle(x, y, 0.32, 0.92, 0.3)) ||
             InCircle(x, y, 0.72, 0.32, 0.13) || (y >= 0.54 && y <= 0.86 && InCircle(x, y, 0.74, 0.86, 0.25));
    case Symbol::kLogo:
      // A presentation screen on its stand, a play mark on it.
      return (InBox(x, y, 0.02, 0.08, 0.98, 0.7) && !InBox(x, y, 0.12, 0.18, 0.88, 0.6)) ||
             InTriangle(x, y, 0.42, 0.26, 0.42, 0.52, 0.62, 0.39) || InBox(x, y, 0.44, 0.7, 0.56, 0.86) ||
             InBox(x, y, 0.24, 0.84, 0.76, 0.96);
    case Symbol::kTrash: {
      // A lid with its handle, and a can narrowing downward with a slit.
      const double inset = 0.14 + 0.1 * (y - 0.34) / 0.64;
      return InBox(x, y, 0.04, 0.12, 0.96, 0.24) || InBox(x, y, 0.36, 0.0, 0.64, 0.12) ||
             (y >= 0.34 && y <= 0.98 && x >= inset && x <= 1.0 - inset && !InBox(x, y, 0.42, 0.44, 0.58, 0.88));
    }
    case Symbol::kSearch:
      // A lens with its handle to the bottom right.
      return (std::hypot(x - 0.4, y - 0.4) >= 0.2 && std::hypot(x - 0.4, y - 0.4) <= 0.36) ||
             OnSegment(x, y, 0.64, 0.64, 0.9, 0.9, 0.12);
  }
  return false;
}

// The share of the pixel at (px, py) (its top-left corner) that |symbol| covers:
// 4 x 4 samples, so small symbols keep smooth edges.
double SymbolCover(Symbol symbol, int width, int height, int px, int py) {
  if (symbol == Symbol::kNone) return 0.0;
  const double side = std::min(width, height) * 0.62;
  const double left = (width - side) / 2.0;
  const double top = (height - side) / 2.0;
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double x = (px + (sx + 0.5) / 4.0 - left) / side;
      const double y = (py + (sy + 0.5) / 4.0 - top) / side;
      if (x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0 && InSymbol(symbol, x, y)) ++inside;
    }
  }
  return inside / 16.0;
}

int Mix(int from, int to, double share) { return static_cast<int>(from + (to - from) * share + 0.5); }

// Pixel by pixel, without a painter: Qt's raster engine may hand work to a thread
// pool, which a build tool has no use for.
QImage Draw(int width, int height, const QColor& colour, Shape shape, Symbol symbol, const QColor& symbolColour) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double cover = Cover(shape, width, height, x + 0.5, y + 0.5);
      const double sign = SymbolCover(symbol, width, height, x, y);
      image.setPixel(x, y, qRgba(Mix(colour.red(), symbolColour.red(), sign),
                                 Mix(colour.green(), symbolColour.green(), sign),
                                 Mix(colour.blue(), symbolColour.blue(), sign),
                                 static_cast<int>(std::max(cover, sign) * 255.0 + 0.5)));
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
    Symbol symbol = Symbol::kNone;
    const QStringView symbolName = a.value("symbol");
    if (!symbolName.isEmpty()) {
      const auto* found = std::find_if(std::begin(kSymbolNames), std::end(kSymbolNames),
                                       [&](const SymbolName& known) { return symbolName == known.name; });
      if (found == std::end(kSymbolNames)) {
        std::fprintf(stderr, "qvskinart: unknown symbol %s at line %lld\n", qPrintable(symbolName.toString()),
                     static_cast<long long>(xml.lineNumber()));
        return 1;
      }
      symbol = found->symbol;
    }
    const QColor symbolColour =
        a.hasAttribute("symbolColor") ? QColor::fromString(a.value("symbolColor")) : QColor(Qt::white);
    if (!symbolColour.isValid()) {
      std::fprintf(stderr, "qvskinart: bad symbolColor at line %lld\n", static_cast<long long>(xml.lineNumber()));
      return 1;
    }
    if (!Write(Draw(width, height, colour, shape, symbol, symbolColour), out + "/" + path + ".png")) {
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
      if (!Write(Draw(width, height, Look(colour, look), shape, symbol, Look(symbolColour, look)),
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
