// The screen reader's frame buffers over grabber memory: sizes, the ring and copies.
#include "features/ScreenFrameBufferList.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/null/NullScreenGrabber.h"

namespace {

TEST(ScreenFrameBufferListTest, AllocatesPackedBuffersOfTheLargerAreaAndRingsThem) {
  NullScreenGrabber grabber;
  ScreenFrameBufferList list(&grabber);
  // Before any allocation there is no first buffer, and Next must be harmless on the empty list.
  EXPECT_EQ(list.First(), nullptr);
  list.Next();
  // The first rectangle gives the frame's width and height; the pixel memory takes the larger 800
  // by 600.
  ASSERT_TRUE(list.Allocate(2, {0, 0, 640, 360}, {0, 0, 800, 600}));
  ASSERT_EQ(list.count(), 2);
  ScreenFrameBuffer* first = list.Buffer(0);
  EXPECT_EQ(first->width(), 640);
  EXPECT_EQ(first->height(), 360);
  const auto pixels = first->GetPixelBuffer();
  EXPECT_EQ(pixels.width, 800);
  EXPECT_EQ(pixels.height, 600);
  EXPECT_EQ(pixels.bytesPerRow, 800 * 4);
  EXPECT_EQ(first->Lock(), pixels.data);
  EXPECT_EQ(list.First(), first);
  // With two buffers the current one goes from 0 to 1 and then wraps to 0.
  list.Next();
  EXPECT_EQ(list.Current(), list.Buffer(1));
  list.Next();
  EXPECT_EQ(list.Current(), first);
  // Asking for no buffers succeeds and drops the old ones.
  EXPECT_TRUE(list.Allocate(0, {0, 0, 640, 360}, {0, 0, 640, 360}));
  EXPECT_EQ(list.count(), 0);
  // Zero width and a width of 20000 are both refused, leaving the list empty.
  EXPECT_FALSE(list.Allocate(2, {0, 0, 0, 360}, {0, 0, 0, 360}));
  EXPECT_FALSE(list.Allocate(1, {0, 0, 20000, 10}, {0, 0, 20000, 10}));
  EXPECT_EQ(list.count(), 0);
}

TEST(ScreenFrameBufferListTest, CopiesKeepOrPackTheRows) {
  NullScreenGrabber grabber;
  ScreenFrameBufferList list(&grabber);
  // The memory is one pixel wider than the frame, so each 12-byte row ends in 4 bytes outside it.
  ASSERT_TRUE(list.Allocate(1, {0, 0, 2, 2}, {0, 0, 3, 2}));
  ScreenFrameBuffer* buffer = list.Buffer(0);
  const auto pixels = buffer->GetPixelBuffer();
  ASSERT_EQ(pixels.bytesPerRow, 12);
  // Each byte holds its own offset, which shows where copied bytes came from.
  for (int i = 0; i < 24; ++i) pixels.data[i] = static_cast<uint8_t>(i);
  void* stored = nullptr;
  buffer->CopyData(&stored, VSFrameBuffer::kCopyRowsAsStored);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::memcmp(stored, pixels.data, 24), 0);
  buffer->FreeData(stored);
  void* packed = nullptr;
  buffer->CopyData(&packed, VSFrameBuffer::kCopyPackedRows);
  ASSERT_NE(packed, nullptr);
  // Row 0 gives bytes 0 to 7, 8 to 11 are skipped, and row 1 starts at 12.
  const uint8_t expected[16] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(std::memcmp(packed, expected, 16), 0);
  buffer->FreeData(packed);
  // Starts non-null, so the null below proves that an unknown mode clears the pointer.
  void* other = reinterpret_cast<void*>(1);
  buffer->CopyData(&other, 7);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
