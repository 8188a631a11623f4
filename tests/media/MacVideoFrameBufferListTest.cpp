// The frame buffer ring over heap memory: sizing, the larger-by-area rule, the ring
// order, the two copy modes over padded rows, and refusals.
#include "media/MacVideoFrameBufferList.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(QV_TSAN_BUILD)
// The sanitizer runtimes' allocator query (GCC does not ship its header).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

// The size of a heap block: exact under the sanitizers, at least the size asked for
// otherwise.
size_t AllocatedSize(const void* p, bool* exact) {
#if defined(__SANITIZE_ADDRESS__) || defined(QV_TSAN_BUILD)
  *exact = true;
  return __sanitizer_get_allocated_size(p);
#else
  *exact = false;
  // The usable size may be rounded up by the allocator, so callers can only check a lower bound
  // here.
  return malloc_usable_size(const_cast<void*>(p));
#endif
}

// Counts the buffers it makes and deletes.
class CountingList : public MacVideoFrameBufferList {
 public:
  explicit CountingList(int32_t rowAlignment, int* live) : MacVideoFrameBufferList(rowAlignment), live_(live) {}

 protected:
  class CountedBuffer : public MacVideoFrameBuffer {
   public:
    // Each buffer keeps its own pointer to the counter, so its destructor can count down without
    // reaching back into the list.
    CountedBuffer(int32_t rowAlignment, int* live) : MacVideoFrameBuffer(rowAlignment), live_(live) {
      ++*live_;
    }
    ~CountedBuffer() override { --*live_; }

   private:
    int* live_;
  };
  // Allocate has to create its buffers through this override for the counter to see them; the test
  // confirms that with its first allocation.
  MacVideoFrameBuffer* NewBuffer(int32_t rowAlignment) override {
    return new CountedBuffer(rowAlignment, live_);
  }

 private:
  int* live_;
};

// One Allocate call and its expected outcome. The width and height are those of the frame, while
// the pixel sizes and bytes per row describe the storage, which may be larger.
struct Row {
  const char* name;
  int32_t rowAlignment;
  int32_t count;
  QVSRect frame;
  QVSRect maximum;
  bool ok;
  // Expected geometry of every buffer (when ok and count > 0).
  int32_t width, height;
  int32_t pixelWidth, pixelHeight, bytesPerRow;
};

class FrameBufferTableTest : public ::testing::TestWithParam<Row> {};

TEST_P(FrameBufferTableTest, AllocateSizesRingAndCopies) {
  const Row& row = GetParam();
  // Declared before the list so that it is still alive when the list's destruction deletes the
  // remaining buffers.
  int live = 0;
  CountingList list(row.rowAlignment, &live);
  // Every call starts from a list that holds three buffers (unless the alignment is
  // refused): they all go first.
  const bool held = list.Allocate(3, {0, 0, 8, 8}, {0, 0, 8, 8});
  ASSERT_EQ(live, held ? 3 : 0);
  // Moves the index off 0 when buffers are held, so the later check for 0 shows that Allocate
  // resets it.
  list.Next();

  EXPECT_EQ(list.Allocate(row.count, row.frame, row.maximum), row.ok);
  const int32_t made = row.ok && row.count > 0 ? row.count : 0;
  // Holds for refused calls too: the three earlier buffers are gone even when Allocate returns
  // false.
  EXPECT_EQ(live, made);
  EXPECT_EQ(list.count(), made);
  EXPECT_EQ(list.index(), 0);
  EXPECT_TRUE(list.IsReady());
  if (made == 0) {
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Current(), nullptr);
    // Stepping an empty ring must leave the index at 0.
    list.Next();
    EXPECT_EQ(list.index(), 0);
    return;
  }

  // Ring: First, then 0, 1, 0 (or 0, 0 with one buffer); First returns to 0.
  std::vector<VSFrameBuffer*> order;
  order.push_back(list.First());
  for (int i = 0; i < 2; ++i) {
    list.Next();
    order.push_back(list.Current());
  }
  EXPECT_EQ(order[0], list.Buffer(0));
  EXPECT_EQ(order[1], list.Buffer(made > 1 ? 1 : 0));
  // Three buffers give 0, 1, 2; two give 0, 1, 0; a single one gives 0 each time.
  EXPECT_EQ(order[2], list.Buffer(made > 2 ? 2 : 0));
  EXPECT_EQ(list.First(), list.Buffer(0));

  MacVideoFrameBuffer* buffer = list.Buffer(0);
  EXPECT_EQ(buffer->width(), row.width);
  EXPECT_EQ(buffer->height(), row.height);
  const MacVideoFrameBuffer::PixelBuffer pixels = buffer->GetPixelBuffer();
  EXPECT_EQ(pixels.width, row.pixelWidth);
  EXPECT_EQ(pixels.height, row.pixelHeight);
  EXPECT_EQ(pixels.bytesPerRow, row.bytesPerRow);
  ASSERT_EQ(buffer->Lock(), pixels.data);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels.data) % MacVideoFrameBuffer::kMemoryAlignment, 0u);

  // Distinct bytes everywhere, spare row bytes included.
  for (int32_t i = 0; i < pixels.bytesPerRow * pixels.height; ++i) {
    // The step of 7 makes neighbouring rows differ as well: with 448-byte rows, the same column
    // one row down is 64 higher modulo 256, so a copy that starts at the wrong row shows up.
    pixels.data[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  const size_t packed = static_cast<size_t>(row.width) * 4;
  bool exact = false;

  void* stored = nullptr;
  buffer->CopyData(&stored, VSFrameBuffer::kCopyRowsAsStored);
  ASSERT_NE(stored, nullptr);
  // Only the frame's rows are copied, not all the storage rows: with 576-byte rows, a frame height
  // of 30 and a storage height of 40, that is 576 * 30 = 17280 bytes.
  const size_t stored_size = static_cast<size_t>(pixels.bytesPerRow) * row.height;
  const size_t stored_alloc = AllocatedSize(stored, &exact);
  EXPECT_TRUE(exact ? stored_alloc == stored_size : stored_alloc >= stored_size);
  EXPECT_EQ(std::memcmp(stored, pixels.data, stored_size), 0);
  buffer->FreeData(stored);

  void* tight = nullptr;
  buffer->CopyData(&tight, VSFrameBuffer::kCopyPackedRows);
  ASSERT_NE(tight, nullptr);
  const size_t tight_size = packed * row.height;
  const size_t tight_alloc = AllocatedSize(tight, &exact);
  EXPECT_TRUE(exact ? tight_alloc == tight_size : tight_alloc >= tight_size);
  // The source advances by the stored row and the copy by the packed one, for example 448 against
  // 400 bytes, so the padding has to be gone from the result.
  for (int32_t r = 0; r < row.height; ++r) {
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(tight) + r * packed,
                          pixels.data + static_cast<size_t>(r) * pixels.bytesPerRow, packed),
              0)
        << "row " << r;
  }
  buffer->FreeData(tight);

  // Any other mode copies nothing when rows are padded; FreeData ignores null.
  void* other = &live;
  buffer->CopyData(&other, 2);
  if (static_cast<size_t>(pixels.bytesPerRow) != packed) {
    EXPECT_EQ(other, nullptr);
  } else {
    buffer->FreeData(other);
  }
  buffer->FreeData(nullptr);
}

// The maximum counts only when its area is strictly larger: 60 x 50 equals 100 x 30, so the
// frame's size stays. When it wins, each side is still at least the frame's, so 50 x 90 gives 100
// x 90 storage. Rows are width * 4 rounded up to the alignment: 130 * 4 = 520 becomes 576 at 64.
// The names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameBufferTableTest,
    ::testing::Values(
        Row{"CountZeroEmpties", 0, 0, {0, 0, 64, 32}, {0, 0, 64, 32}, true, 0, 0, 0, 0, 0},
        Row{"NegativeCountEmpties", 0, -1, {0, 0, 64, 32}, {0, 0, 64, 32}, true, 0, 0, 0, 0, 0},
        Row{"TwoPackedBuffers", 0, 2, {0, 0, 100, 30}, {0, 0, 100, 30}, true, 100, 30, 100, 30, 400},
        Row{"LargerMaximumArea", 0, 2, {0, 0, 100, 30}, {0, 0, 120, 40}, true, 100, 30, 120, 40, 480},
        Row{"EqualAreasKeepTheFrame", 0, 1, {0, 0, 100, 30}, {0, 0, 60, 50}, true, 100, 30, 100, 30, 400},
        Row{"LargerButNarrowerMaximumStillHoldsTheFrame", 0, 1, {0, 0, 100, 30}, {0, 0, 50, 90},
            true, 100, 30, 100, 90, 400},
        Row{"FractionsTruncate", 0, 2, {0, 0, 100.9f, 30.5f}, {0, 0, 100.9f, 30.5f}, true, 100, 30,
            100, 30, 400},
        Row{"PaddedRows", 64, 2, {0, 0, 100, 30}, {0, 0, 100, 30}, true, 100, 30, 100, 30, 448},
        Row{"PaddedRowsOfALargerMaximum", 64, 1, {0, 0, 100, 30}, {0, 0, 130, 40}, true, 100, 30,
            130, 40, 576},
        Row{"ThreeBuffersRing", 0, 3, {0, 0, 16, 16}, {0, 0, 16, 16}, true, 16, 16, 16, 16, 64},
        Row{"EmptyFrameFails", 0, 2, {0, 0, 0, 30}, {0, 0, 100, 30}, false, 0, 0, 0, 0, 0},
        Row{"NegativeFrameFails", 0, 2, {0, 0, -100, 30}, {0, 0, 100, 30}, false, 0, 0, 0, 0, 0},
        Row{"HugeFrameFails", 0, 2, {0, 0, 100000, 30}, {0, 0, 100000, 30}, false, 0, 0, 0, 0, 0},
        Row{"BadRowAlignmentFails", 6, 2, {0, 0, 100, 30}, {0, 0, 100, 30}, false, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
