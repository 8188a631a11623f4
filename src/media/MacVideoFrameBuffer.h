// A frame buffer over aligned heap memory. Rows are width × 4 bytes (the default
// filter takes packed rows) unless a row alignment is given, which rounds each row
// up to a multiple of it (padded rows, as shared-memory screen images have).
//
// The memory holds the larger by area of the frame size and the maximum size, and
// never less than the frame on either side; width() and height() report the frame
// size asked for. GetPixelBuffer answers the memory's own geometry, at which readers
// draw.
//
// Threading: none of its own (see VSFrameBufferList).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/VSFrameBuffer.h"

class MacVideoFrameBuffer : public VSFrameBuffer {
 public:
  // Buffers larger than this on either side are refused.
  static constexpr int32_t kMaxSide = 16384;
  // A requested side as an integer when it is a number in [1, kMaxSide], else 0.
  static int32_t SideOf(double side) {
    if (!(side >= 1) || side > kMaxSide) return 0;
    return static_cast<int32_t>(side);
  }
  // Start of the pixel memory and of padded rows.
  static constexpr size_t kMemoryAlignment = 64;

  // What readers draw into: |bytesPerRow| ≥ width × 4.
  struct PixelBuffer {
    uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
  };

  // |rowAlignment| 0 packs the rows; otherwise rows are rounded up to a multiple of
  // it (a multiple of 4, at most 4096).
  explicit MacVideoFrameBuffer(int32_t rowAlignment = 0);
  ~MacVideoFrameBuffer() override;

  // Allocates the memory for a frame of |frameWidth| × |frameHeight| and a maximum
  // of |maxWidth| × |maxHeight| (sizes truncated to integers). False, logged
  // "VideFrameBuffer - create buffer error", when a size is not positive, too large
  // or the memory cannot be had. Called once per buffer.
  bool Create(double frameWidth, double frameHeight, double maxWidth, double maxHeight);

  void* Lock() override;
  void CopyData(void** data, int32_t mode) override;
  void FreeData(void* data) override;

  PixelBuffer GetPixelBuffer() const { return pixels_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  const int32_t row_alignment_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  PixelBuffer pixels_;
};
