// The frame buffer ring of the frame readers, over MacVideoFrameBuffer. Created
// empty; Allocate (re)creates its buffers. On an empty list First and Current
// answer null and Next does nothing.
//
// Ownership: the list owns its buffers; the frame reader that made the list owns it.
//
// Threading: none of its own (see VSFrameBufferList).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/MacVideoFrameBuffer.h"
#include "media/VSFrameBufferList.h"

class MacVideoFrameBufferList : public VSFrameBufferList {
 public:
  // |rowAlignment| is given to every buffer (see MacVideoFrameBuffer).
  explicit MacVideoFrameBufferList(int32_t rowAlignment = 0);
  ~MacVideoFrameBufferList() override;

  bool IsReady() override { return true; }
  bool Allocate(int32_t count, const QVSRect& frame, const QVSRect& maximum) override;
  VSFrameBuffer* First() override;
  VSFrameBuffer* Current() override;
  void Next() override;

  // The number of buffers asked for by the last successful Allocate.
  int32_t count() const { return count_; }
  int32_t index() const { return index_; }
  MacVideoFrameBuffer* Buffer(int32_t i) const;

 protected:
  // A new, not yet created buffer; a reader that needs its own kind of buffer
  // overrides this.
  virtual MacVideoFrameBuffer* NewBuffer(int32_t rowAlignment);

 private:
  void Clear();

  const int32_t row_alignment_;
  std::vector<std::unique_ptr<MacVideoFrameBuffer>> buffers_;
  int32_t count_ = 0;
  int32_t index_ = 0;
};
