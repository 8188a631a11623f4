/*
 * Takes the grabber's pixel memory from HeapPixelMemory; the caller owns it.
 */
#include "platform/null/NullScreenGrabber.h"

#include "platform/HeapPixelMemory.h"

std::unique_ptr<PixelMemory> NullScreenGrabber::NewPixelMemory(size_t bytes) {
  return HeapPixelMemory::Make(bytes);
}
