// A small ring of frame buffers that a frame reader owns and the video reader stage
// sizes: Allocate, then First for the first capture and Next, Current for each
// following one.
//
// Threading: none of its own; used from the thread of the stage that drives the
// frame reader.
#pragma once

#include <cstdint>

#include "media/QVSRect.h"

class VSFrameBuffer;

class VSFrameBufferList {
 public:
  VSFrameBufferList() = default;
  virtual ~VSFrameBufferList() = default;
  VSFrameBufferList(const VSFrameBufferList&) = delete;
  VSFrameBufferList& operator=(const VSFrameBufferList&) = delete;

  virtual bool IsReady() = 0;
  // Deletes the buffers held, then creates |count| buffers for frames of |frame|'s
  // size (only the widths and heights of the rectangles count). A count of 0 or less
  // leaves the list empty and answers true; a failure leaves it empty and answers
  // false.
  virtual bool Allocate(int32_t count, const QVSRect& frame, const QVSRect& maximum) = 0;
  // Resets the ring and returns its first buffer.
  virtual VSFrameBuffer* First() = 0;
  // The buffer at the ring position.
  virtual VSFrameBuffer* Current() = 0;
  // Advances the ring position, wrapping after the last buffer.
  virtual void Next() = 0;
};
