/*
 * Keeps a ring of equally sized frame buffers and the index of the one in use, which the reader
 * moves on frame by frame.
 */
#include "features/ScreenFrameBufferList.h"

ScreenFrameBufferList::ScreenFrameBufferList(ScreenGrabber* grabber) : grabber_(grabber) {}

ScreenFrameBufferList::~ScreenFrameBufferList() = default;

bool ScreenFrameBufferList::Allocate(int32_t count, const QVSRect& frame,
                                     const QVSRect& maximum) {
  // The old buffers go first, so pointers handed out earlier dangle after this call, even when it
  // fails.
  buffers_.clear();
  index_ = 0;
  for (int32_t i = 0; i < count; ++i) {
    auto buffer = std::make_unique<ScreenFrameBuffer>(grabber_);
    if (!buffer->Create(frame.width, frame.height, maximum.width, maximum.height)) {
      buffers_.clear();
      return false;
    }
    buffers_.push_back(std::move(buffer));
  }
  return true;
}

VSFrameBuffer* ScreenFrameBufferList::First() {
  index_ = 0;
  return Current();
}

VSFrameBuffer* ScreenFrameBufferList::Current() { return Buffer(index_); }

void ScreenFrameBufferList::Next() {
  // Three buffers give 0, 1, 2, 0; the check keeps the modulo from dividing by zero.
  if (!buffers_.empty()) index_ = (index_ + 1) % static_cast<int32_t>(buffers_.size());
}

ScreenFrameBuffer* ScreenFrameBufferList::Buffer(int32_t i) const {
  if (i < 0 || i >= static_cast<int32_t>(buffers_.size())) return nullptr;
  return buffers_[static_cast<size_t>(i)].get();
}
