// The X11 cursor source against the test's Xvfb: position, hot spot and the
// premultiplied ARGB image of a cursor the test defines, converted once per serial.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/linux/X11CursorSource.h"

#include <vector>

#include "support/platform/XvfbFixture.h"

namespace {

// A w × h cursor: opaque red left half, half-transparent (premultiplied) green right.
std::vector<uint32_t> TestCursor(int32_t width, int32_t height) {
  std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      argb[static_cast<size_t>(y) * width + x] = x < width / 2 ? 0xFFFF0000u : 0x80008000u;
    }
  }
  return argb;
}

class X11CursorSourceTest : public qvtest::XvfbFixture {};

TEST_F(X11CursorSourceTest, GivesThePointerAndTheCursorImage) {
  const std::vector<uint32_t> image = TestCursor(16, 12);
  client().SetCursorImage(image, 16, 12, 3, 5);
  client().WarpPointer(500, 400);
  X11CursorSource source(name());
  CursorSource::Cursor cursor;
  ASSERT_EQ(source.Current(&cursor), CursorSource::Outcome::kOk);
  EXPECT_EQ(cursor.x, 500);
  EXPECT_EQ(cursor.y, 400);
  EXPECT_EQ(cursor.xhot, 3);
  EXPECT_EQ(cursor.yhot, 5);
  EXPECT_EQ(cursor.width, 16);
  EXPECT_EQ(cursor.height, 12);
  EXPECT_EQ(cursor.pixels, image);
  const uint32_t serial = cursor.serial;

  // The same cursor elsewhere: the image stays as converted, only the position moves.
  client().WarpPointer(20, 30);
  cursor.pixels[0] = 0x12345678;
  ASSERT_EQ(source.Current(&cursor), CursorSource::Outcome::kOk);
  EXPECT_EQ(cursor.serial, serial);
  EXPECT_EQ(cursor.x, 20);
  EXPECT_EQ(cursor.pixels[0], 0x12345678u);

  // Another cursor has another serial and is converted.
  client().SetCursorImage(TestCursor(8, 8), 8, 8, 0, 0);
  ASSERT_EQ(source.Current(&cursor), CursorSource::Outcome::kOk);
  EXPECT_NE(cursor.serial, serial);
  EXPECT_EQ(cursor.width, 8);
  EXPECT_EQ(cursor.pixels, TestCursor(8, 8));
}

}  // namespace
