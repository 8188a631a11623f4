// ScreenGrabber where no display server answers: not available; its memory is
// plain heap memory.
#pragma once

#include "platform/ScreenGrabber.h"

class NullScreenGrabber : public ScreenGrabber {
 public:
  bool IsAvailable() override { return false; }
  std::unique_ptr<PixelMemory> NewPixelMemory(size_t bytes) override;
  Outcome Grab(const DisplayRect& area, Image* image, DisplayRect* grabbed) override {
    return Outcome::kNotAvailable;
  }
  Outcome GrabInto(const DisplayRect& area, PixelMemory* memory, size_t offset,
                   int32_t bytesPerRow, DisplayRect* grabbed) override {
    return Outcome::kNotAvailable;
  }
};
