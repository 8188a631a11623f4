/*
 * Allocates zeroed, aligned pixel memory and frees it with its owner.
 */
#include "platform/HeapPixelMemory.h"

#include <cstdlib>
#include <cstring>

std::unique_ptr<HeapPixelMemory> HeapPixelMemory::Make(size_t bytes) {
  void* memory = nullptr;
  if (bytes == 0 || posix_memalign(&memory, 64, bytes) != 0) return nullptr;
  std::memset(memory, 0, bytes);
  return std::unique_ptr<HeapPixelMemory>(new HeapPixelMemory(static_cast<uint8_t*>(memory), bytes));
}

// Memory from posix_memalign is released with free, not delete.
HeapPixelMemory::~HeapPixelMemory() { std::free(data_); }
