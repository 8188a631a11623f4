/*
 * Allocates one zeroed pixel block and hands out its address or malloc'd copies of the frame's
 * rows. Until Create has succeeded, Lock and CopyData give null. Copies belong to the caller and
 * go back through FreeData.
 */
#include "media/MacVideoFrameBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/Logging.h"

namespace {

constexpr int32_t kMaxRowAlignment = 4096;

}  // namespace

MacVideoFrameBuffer::MacVideoFrameBuffer(int32_t rowAlignment) : row_alignment_(rowAlignment) {}

MacVideoFrameBuffer::~MacVideoFrameBuffer() { std::free(pixels_.data); }

bool MacVideoFrameBuffer::Create(double frameWidth, double frameHeight, double maxWidth,
                                 double maxHeight) {
  const int32_t fw = SideOf(frameWidth);
  const int32_t fh = SideOf(frameHeight);
  // A maximum that is no size at all counts as area 0.
  const int32_t mw = SideOf(maxWidth);
  const int32_t mh = SideOf(maxHeight);
  // A multiple of 4 keeps each row a whole number of 4-byte pixels.
  const bool alignment_ok = row_alignment_ == 0 || (row_alignment_ > 0 &&
                                                    row_alignment_ <= kMaxRowAlignment &&
                                                    row_alignment_ % 4 == 0);
  // A block that already exists is refused rather than replaced, so pointers given out by Lock
  // stay valid.
  if (fw == 0 || fh == 0 || pixels_.data != nullptr || !alignment_ok) {
    LOG(LS_ERROR) << "VideFrameBuffer - create buffer error";
    return false;
  }
  // A frame of 1000 × 100 with a maximum of 400 × 400 picks the maximum by area, then is widened
  // to 1000 × 400.
  const bool pick_max = int64_t{mw} * mh > int64_t{fw} * fh;
  // Never narrower or lower than the frame, so every frame row fits.
  const int32_t w = pick_max ? std::max(mw, fw) : fw;
  const int32_t h = pick_max ? std::max(mh, fh) : fh;
  int64_t bytes_per_row = int64_t{w} * 4;
  if (row_alignment_ > 0) {
    // Rounds up: 100 pixels are 400 bytes, and alignment 64 makes that 463 / 64 * 64 = 448.
    bytes_per_row = (bytes_per_row + row_alignment_ - 1) / row_alignment_ * row_alignment_;
  }
  const size_t bytes = static_cast<size_t>(bytes_per_row) * static_cast<size_t>(h);
  void* memory = nullptr;
  if (posix_memalign(&memory, kMemoryAlignment, bytes) != 0) {
    LOG(LS_ERROR) << "VideFrameBuffer - create buffer error";
    return false;
  }
  // Black, so that what a reader does not draw is defined.
  std::memset(memory, 0, bytes);
  width_ = fw;
  height_ = fh;
  pixels_ = {static_cast<uint8_t*>(memory), w, h, static_cast<int32_t>(bytes_per_row)};
  return true;
}

void* MacVideoFrameBuffer::Lock() { return pixels_.data; }

void MacVideoFrameBuffer::CopyData(void** data, int32_t mode) {
  if (data == nullptr) return;
  *data = nullptr;
  if (pixels_.data == nullptr) return;
  const size_t packed_row = static_cast<size_t>(width_) * 4;
  const size_t stored_row = static_cast<size_t>(pixels_.bytesPerRow);
  const size_t rows = static_cast<size_t>(height_);
  // Rows that are already packed are copied in one block whatever the mode. Otherwise, unless the
  // stored layout was asked for, only kCopyPackedRows goes on and other modes leave *data null.
  if (mode != kCopyRowsAsStored && stored_row != packed_row) {
    if (mode != kCopyPackedRows) return;
    auto* copy = static_cast<uint8_t*>(std::malloc(rows * packed_row));
    if (copy == nullptr) return;
    for (size_t r = 0; r < rows; ++r) {
      // Leaves out what lies to the right of the frame: padding and the extra columns of a larger
      // maximum.
      std::memcpy(copy + r * packed_row, pixels_.data + r * stored_row, packed_row);
    }
    *data = copy;
    return;
  }
  void* copy = std::malloc(rows * stored_row);
  if (copy == nullptr) return;
  std::memcpy(copy, pixels_.data, rows * stored_row);
  *data = copy;
}

void MacVideoFrameBuffer::FreeData(void* data) { std::free(data); }
