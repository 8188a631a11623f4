// The frame buffer ring of the screen reader, over ScreenFrameBuffer. Created
// empty; Allocate (re)creates its buffers. On an empty list First and Current
// answer null and Next does nothing.
//
// Ownership: the list owns its buffers; the reader owns the list and the grabber,
// which outlives it.
//
// Threading: none of its own (see VSFrameBufferList).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "features/ScreenFrameBuffer.h"
#include "media/VSFrameBufferList.h"

class ScreenGrabber;

class ScreenFrameBufferList : public VSFrameBufferList {
 public:
  explicit ScreenFrameBufferList(ScreenGrabber* grabber);
  ~ScreenFrameBufferList() override;

  bool IsReady() override { return true; }
  bool Allocate(int32_t count, const QVSRect& frame, const QVSRect& maximum) override;
  VSFrameBuffer* First() override;
  VSFrameBuffer* Current() override;
  void Next() override;

  int32_t count() const { return static_cast<int32_t>(buffers_.size()); }
  ScreenFrameBuffer* Buffer(int32_t i) const;

 private:
  ScreenGrabber* const grabber_;
  std::vector<std::unique_ptr<ScreenFrameBuffer>> buffers_;
  int32_t index_ = 0;
};
