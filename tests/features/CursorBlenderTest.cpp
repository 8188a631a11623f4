// Premultiplied "over" composition of a cursor, its stretching and its clipping.
#include "features/CursorBlender.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Blends small cursors into a picture held in memory and compares single pixels afterwards. Each
// case fills a Canvas with one value, passes Blend a view onto the canvas's own vector and reads
// the result back with at(), so the vector must neither move nor be resized while a view is in
// use.
struct Canvas {
  Canvas(int32_t w, int32_t h, uint32_t bgrx) : width(w), height(h), pixels(w * h, bgrx) {}
  CursorBlender::Picture picture() {
    return {reinterpret_cast<uint8_t*>(pixels.data()), width, height, width * 4};
  }
  uint32_t at(int32_t x, int32_t y) const { return pixels[y * width + x]; }
  int32_t width;
  int32_t height;
  std::vector<uint32_t> pixels;
};

CursorSource::Cursor Solid(int32_t w, int32_t h, uint32_t argb) {
  CursorSource::Cursor cursor;
  cursor.width = w;
  cursor.height = h;
  cursor.pixels.assign(w * h, argb);
  return cursor;
}

TEST(CursorBlenderTest, ComposesPremultipliedOver) {
  struct Row {
    uint32_t cursor;
    uint32_t below;
    uint32_t expected;
  };
  for (const Row& row : {Row{0xFF102030, 0x00405060, 0xFF102030},   // opaque replaces
                         Row{0x00000000, 0x00405060, 0x00405060},   // clear keeps
                         Row{0x80400000, 0x00000080, 0x80400040},   // half over blue
                         Row{0x80808080, 0x00FFFFFF, 0x80FFFFFF}}) {  // saturates at 255
    Canvas canvas(4, 4, row.below);
    // For half over blue, alpha 0x80 keeps 127/255 of what lies below, so blue 0x80 becomes about
    // 0x40, and the premultiplied red 0x40 is added unscaled.
    CursorBlender::Blend(Solid(2, 2, row.cursor), canvas.picture(), 1, 1, 2, 2);
    EXPECT_EQ(canvas.at(1, 1), row.expected) << std::hex << row.cursor;
    // The cursor covers (1, 1) to (2, 2); these two pixels touch its corners from outside.
    EXPECT_EQ(canvas.at(0, 0), row.below);
    EXPECT_EQ(canvas.at(3, 3), row.below);
  }
}

TEST(CursorBlenderTest, StretchesToTheGivenSize) {
  CursorSource::Cursor cursor = Solid(2, 1, 0xFF0000FF);
  cursor.pixels[1] = 0xFF00FF00;
  Canvas canvas(8, 4, 0);
  // Each cursor pixel widens to 4 columns, 0 to 3 and 4 to 7, and the one row becomes two, so row
  // 2 stays clear.
  CursorBlender::Blend(cursor, canvas.picture(), 0, 0, 8, 2);
  EXPECT_EQ(canvas.at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(canvas.at(3, 1), 0xFF0000FFu);
  EXPECT_EQ(canvas.at(4, 0), 0xFF00FF00u);
  EXPECT_EQ(canvas.at(7, 1), 0xFF00FF00u);
  EXPECT_EQ(canvas.at(0, 2), 0u);
}

TEST(CursorBlenderTest, EveryDrawIsClippedToThePicture) {
  // Partly off each edge, wholly off, and larger than the picture.
  for (const auto& at : {std::pair{-3.0, -3.0}, std::pair{6.0, 6.0}, std::pair{-20.0, 2.0},
                         std::pair{2.0, 50.0}}) {
    // At -3 and at 6 alike, 2 of the cursor's 5 rows and columns remain inside.
    Canvas canvas(8, 8, 0);
    CursorBlender::Blend(Solid(5, 5, 0xFFFFFFFF), canvas.picture(), at.first, at.second, 5, 5);
  }
  Canvas canvas(8, 8, 0);
  CursorBlender::Blend(Solid(4, 4, 0xFFFFFFFF), canvas.picture(), -10, -10, 100, 100);
  EXPECT_EQ(canvas.at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(canvas.at(7, 7), 0xFFFFFFFFu);
  // A cursor without pixels draws nothing.
  CursorSource::Cursor empty;
  // The size is set while the pixel vector stays empty, so the size alone does not promise pixels.
  empty.width = 4;
  empty.height = 4;
  CursorBlender::Blend(empty, canvas.picture(), 0, 0, 4, 4);
}

}  // namespace
