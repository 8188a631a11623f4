// One picture buffer that a frame reader draws into and whose pixel address the
// video reader stage hands down the pipeline. Pixels are 32 bits (blue, green, red,
// alpha); a row may carry spare bytes at its end.
#pragma once

#include <cstdint>

class VSFrameBuffer {
 public:
  // CopyData modes.
  static constexpr int32_t kCopyRowsAsStored = 0;
  static constexpr int32_t kCopyPackedRows = 1;

  VSFrameBuffer() = default;
  virtual ~VSFrameBuffer() = default;
  VSFrameBuffer(const VSFrameBuffer&) = delete;
  VSFrameBuffer& operator=(const VSFrameBuffer&) = delete;

  // The address of the pixel data, or null when there is none. Nothing needs to be
  // undone afterwards.
  virtual void* Lock() = 0;
  // Sets |*data| to a heap copy of the pixels, or null: mode 0 keeps the rows as
  // stored (spare bytes included), mode 1 packs them to width × 4 bytes. The copy
  // belongs to the caller, who returns it through FreeData of the same buffer.
  virtual void CopyData(void** data, int32_t mode) {}
  // Frees a copy made by CopyData; null is ignored.
  virtual void FreeData(void* data) {}
};
