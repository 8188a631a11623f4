// PixelMemory on the heap (64-byte aligned, zeroed): what a grabber without shared
// memory hands out.
#pragma once

#include <memory>

#include "platform/PixelMemory.h"

class HeapPixelMemory : public PixelMemory {
 public:
  // Null when |bytes| is 0 or the memory cannot be had.
  static std::unique_ptr<HeapPixelMemory> Make(size_t bytes);
  ~HeapPixelMemory() override;

  uint8_t* data() const override { return data_; }
  size_t size() const override { return size_; }

 private:
  HeapPixelMemory(uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t* const data_;
  const size_t size_;
};
