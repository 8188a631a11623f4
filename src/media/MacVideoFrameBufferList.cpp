/*
 * Allocate drops the old ring and builds a new one, all or nothing; First, Current and Next then
 * walk it by index. Buffer pointers handed out earlier die with the next Allocate, so readers must
 * have let go of them.
 */
#include "media/MacVideoFrameBufferList.h"

MacVideoFrameBufferList::MacVideoFrameBufferList(int32_t rowAlignment)
    : row_alignment_(rowAlignment) {}

MacVideoFrameBufferList::~MacVideoFrameBufferList() = default;

void MacVideoFrameBufferList::Clear() {
  buffers_.clear();
  count_ = 0;
  index_ = 0;
}

bool MacVideoFrameBufferList::Allocate(int32_t count, const QVSRect& frame,
                                       const QVSRect& maximum) {
  Clear();
  // An empty list is a valid request, not a failure.
  if (count <= 0) return true;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<MacVideoFrameBuffer> buffer(NewBuffer(row_alignment_));
    if (buffer == nullptr ||
        !buffer->Create(frame.width, frame.height, maximum.width, maximum.height)) {
      Clear();
      return false;
    }
    buffers_.push_back(std::move(buffer));
  }
  count_ = count;
  return true;
}

VSFrameBuffer* MacVideoFrameBufferList::First() {
  index_ = 0;
  return Current();
}

VSFrameBuffer* MacVideoFrameBufferList::Current() { return Buffer(index_); }

void MacVideoFrameBufferList::Next() {
  // The check avoids a modulo by zero; with three buffers the index runs 0, 1, 2, 0.
  if (count_ > 0) index_ = (index_ + 1) % count_;
}

MacVideoFrameBuffer* MacVideoFrameBufferList::Buffer(int32_t i) const {
  // On an empty list index 0 is already out of range, which is how First and Current come to
  // answer null.
  if (i < 0 || i >= static_cast<int32_t>(buffers_.size())) return nullptr;
  return buffers_[static_cast<size_t>(i)].get();
}

MacVideoFrameBuffer* MacVideoFrameBufferList::NewBuffer(int32_t rowAlignment) {
  return new MacVideoFrameBuffer(rowAlignment);
}
