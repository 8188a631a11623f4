/*
 * Backs one screen frame with grabber memory that can be larger than the frame itself. Create
 * settles the sizes and the memory, and CopyData hands out a malloc'd copy that goes back through
 * FreeData. Lock just returns the address and takes no lock.
 */
#include "features/ScreenFrameBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/Logging.h"
#include "platform/ScreenGrabber.h"

ScreenFrameBuffer::ScreenFrameBuffer(ScreenGrabber* grabber) : grabber_(grabber) {}

ScreenFrameBuffer::~ScreenFrameBuffer() = default;

bool ScreenFrameBuffer::Create(double frameWidth, double frameHeight, double maxWidth,
                               double maxHeight) {
  const int32_t fw = MacVideoFrameBuffer::SideOf(frameWidth);
  const int32_t fh = MacVideoFrameBuffer::SideOf(frameHeight);
  const int32_t mw = MacVideoFrameBuffer::SideOf(maxWidth);
  const int32_t mh = MacVideoFrameBuffer::SideOf(maxHeight);
  // Areas are compared in 64 bits because the product of two int32 sides can overflow. For a
  // 1920×1080 frame and a 1080×2000 maximum, 2160000 beats 2073600, and the larger of each side
  // gives 1920×2000, so the frame still fits.
  const bool pick_max = int64_t{mw} * mh > int64_t{fw} * fh;
  const int32_t w = pick_max ? std::max(mw, fw) : fw;
  const int32_t h = pick_max ? std::max(mh, fh) : fh;
  if (fw != 0 && fh != 0 && memory_ == nullptr) {
    memory_ = grabber_->NewPixelMemory(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  }
  if (fw == 0 || fh == 0 || memory_ == nullptr) {
    LOG(LS_ERROR) << "VideFrameBuffer - create buffer error";
    return false;
  }
  width_ = fw;
  height_ = fh;
  pixels_ = {memory_->data(), w, h, w * 4};
  return true;
}

void* ScreenFrameBuffer::Lock() { return pixels_.data; }

void ScreenFrameBuffer::CopyData(void** data, int32_t mode) {
  if (data == nullptr) return;
  *data = nullptr;
  if (pixels_.data == nullptr) return;
  const size_t stored_row = static_cast<size_t>(pixels_.bytesPerRow);
  // Mode 1 packs the rows to the frame's width; rows as stored otherwise.
  const bool pack = mode == kCopyPackedRows;
  if (!pack && mode != kCopyRowsAsStored) return;
  // An 800 wide frame in 1000 wide memory copies 3200 of each 4000 bytes when packed.
  const size_t row = pack ? static_cast<size_t>(width_) * 4 : stored_row;
  const size_t rows = static_cast<size_t>(height_);
  auto* copy = static_cast<uint8_t*>(std::malloc(rows * row));
  if (copy == nullptr) return;
  for (size_t r = 0; r < rows; ++r) std::memcpy(copy + r * row, pixels_.data + r * stored_row, row);
  *data = copy;
}

void ScreenFrameBuffer::FreeData(void* data) { std::free(data); }
