// Reads a rectangle of the root window (the whole desktop) as 32-bit pixels in the
// byte order blue, green, red, x (the fourth byte carries no alpha).
//
// Areas are clamped to the root's current size; an area that is empty after the
// clamp is skipped (kEmpty). A request the display server refuses answers kFailed
// (logged once per grabber); a lost or missing server answers kNotAvailable.
//
// Threading: calls are serialised by the grabber; it keeps its own connection to
// the server, so it belongs with the thread that captures. NewPixelMemory is safe
// from any thread, and so is destroying what it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/DisplayTypes.h"
#include "platform/PixelMemory.h"

class ScreenGrabber {
 public:
  enum class Outcome { kCaptured, kEmpty, kFailed, kNotAvailable };

  // Pixels owned by the grabber, valid until its next call.
  struct Image {
    const uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
  };

  ScreenGrabber() = default;
  virtual ~ScreenGrabber() = default;
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Whether the server can be captured (connects on first use).
  virtual bool IsAvailable() = 0;
  // Memory of |bytes| for GrabInto (null when it cannot be had). It may outlive
  // the grabber.
  virtual std::unique_ptr<PixelMemory> NewPixelMemory(size_t bytes) = 0;
  // Grabs |area| into the grabber's own image; |grabbed| (optional) receives the
  // part of |area| that was read (the clamped area).
  virtual Outcome Grab(const DisplayRect& area, Image* image, DisplayRect* grabbed) = 0;
  // Grabs |area| into |memory| (made by this grabber's NewPixelMemory, or not) at
  // |offset|, rows |bytesPerRow| apart: pixel (x, y) of the area lands at
  // offset + (y - area.y) * bytesPerRow + (x - area.x) * 4. Memory of this grabber
  // with rows of exactly area.width × 4 bytes is filled by the server itself;
  // anything else takes one copy. kFailed when the rows do not fit the memory.
  virtual Outcome GrabInto(const DisplayRect& area, PixelMemory* memory, size_t offset,
                           int32_t bytesPerRow, DisplayRect* grabbed) = 0;
};
