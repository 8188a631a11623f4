// A block of pixel memory made by a ScreenGrabber for frame buffers. Where the
// platform can, it is memory the display server writes into directly (shared
// memory), so a grab into it needs no copy.
//
// Threading: the memory may be written by one grab at a time; it may be made and
// destroyed on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class PixelMemory {
 public:
  PixelMemory() = default;
  virtual ~PixelMemory() = default;
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  virtual uint8_t* data() const = 0;
  virtual size_t size() const = 0;
};
