// A frame buffer of the screen reader over PixelMemory from its ScreenGrabber
// (shared memory the X server writes into), with packed rows (width × 4 bytes), so
// a 1:1 grab of a source as wide as the buffer goes straight from the server into
// the buffer without a copy.
//
// Sizes as MacVideoFrameBuffer: the memory holds the larger by area of the frame
// size and the maximum size (never less than the frame on either side); width()
// and height() report the frame size asked for; GetPixelBuffer answers the
// memory's own geometry, at which the reader draws.
//
// Threading: none of its own (see VSFrameBufferList).
#pragma once

#include <cstdint>
#include <memory>

#include "media/MacVideoFrameBuffer.h"
#include "media/VSFrameBuffer.h"
#include "platform/PixelMemory.h"

class ScreenGrabber;

class ScreenFrameBuffer : public VSFrameBuffer {
 public:
  // |grabber| makes the memory and outlives the buffer.
  explicit ScreenFrameBuffer(ScreenGrabber* grabber);
  ~ScreenFrameBuffer() override;

  // False, logged "VideFrameBuffer - create buffer error", when a size is not
  // positive, too large or the memory cannot be had. Called once per buffer.
  bool Create(double frameWidth, double frameHeight, double maxWidth, double maxHeight);

  void* Lock() override;
  void CopyData(void** data, int32_t mode) override;
  void FreeData(void* data) override;

  MacVideoFrameBuffer::PixelBuffer GetPixelBuffer() const { return pixels_; }
  PixelMemory* memory() const { return memory_.get(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  ScreenGrabber* const grabber_;
  std::unique_ptr<PixelMemory> memory_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  MacVideoFrameBuffer::PixelBuffer pixels_;
};
