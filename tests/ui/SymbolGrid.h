// The symbol an image button shows, read from its pixels: the image's centred
// square (62% of its shorter side, where the skin's drawing tool puts a symbol)
// sampled on a fixed grid, each cell set where the pixel stands out from the
// button's own colour by more than half the symbol's full contrast. Grids of one symbol drawn at different sizes, colours and
// looks agree closely; grids of different symbols do not, so the nearest of a set
// of known grids names the symbol on a button, on the screen as in a file.
#pragma once

#include <QImage>
#include <QRgb>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace uitest {

constexpr int kSymbolGrid = 9;

using SymbolGrid = std::vector<bool>;

// |image|'s grid; the button's own colour is the one at the middle of its second
// row (inside the rounded corners, above the symbol).
inline SymbolGrid SymbolGridOf(const QImage& image) {
  SymbolGrid grid(kSymbolGrid * kSymbolGrid, false);
  if (image.width() < 4 || image.height() < 4) return grid;
  const QRgb base = image.pixel(image.width() / 2, 1);
  auto difference = [&](int x, int y) {
    const QRgb pixel = image.pixel(x, y);
    return std::max({std::abs(qRed(pixel) - qRed(base)), std::abs(qGreen(pixel) - qGreen(base)),
                     std::abs(qBlue(pixel) - qBlue(base))});
  };
  const double side = std::min(image.width(), image.height()) * 0.62;
  const double left = (image.width() - side) / 2.0;
  const double top = (image.height() - side) / 2.0;
  // A cell is set where the symbol covers more than half its pixel, whatever the
  // two colours: half the full difference between them.
  int full = 0;
  for (int y = static_cast<int>(top); y < static_cast<int>(top + side); ++y) {
    for (int x = static_cast<int>(left); x < static_cast<int>(left + side); ++x) full = std::max(full, difference(x, y));
  }
  const int threshold = std::max(24, full / 2);
  for (int row = 0; row < kSymbolGrid; ++row) {
    for (int column = 0; column < kSymbolGrid; ++column) {
      const int x = static_cast<int>(left + side * (column + 0.5) / kSymbolGrid);
      const int y = static_cast<int>(top + side * (row + 0.5) / kSymbolGrid);
      grid[static_cast<size_t>(row * kSymbolGrid + column)] = difference(x, y) > threshold;
    }
  }
  return grid;
}

inline int GridDistance(const SymbolGrid& a, const SymbolGrid& b) {
  int distance = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) distance += a[i] != b[i] ? 1 : 0;
  return distance;
}

// The name of the grid in |known| nearest to |grid|, empty when two are equally
// near; |margin| gets how much nearer it is than the next.
inline std::string NearestSymbol(const SymbolGrid& grid, const std::map<std::string, SymbolGrid>& known,
                                 int* margin = nullptr) {
  std::string best;
  int bestDistance = std::numeric_limits<int>::max();
  int second = std::numeric_limits<int>::max();
  for (const auto& [name, candidate] : known) {
    const int distance = GridDistance(grid, candidate);
    if (distance < bestDistance) {
      second = bestDistance;
      bestDistance = distance;
      best = name;
    } else if (distance < second) {
      second = distance;
    }
  }
  if (margin != nullptr) *margin = second == std::numeric_limits<int>::max() ? 0 : second - bestDistance;
  return second == bestDistance ? std::string() : best;
}

}  // namespace uitest
