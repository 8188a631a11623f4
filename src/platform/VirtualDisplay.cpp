/*
 * Hands out the null virtual display without any run-time check.
 */
#include "platform/VirtualDisplay.h"

#include "platform/null/NullVirtualDisplay.h"

std::unique_ptr<VirtualDisplay> CreateVirtualDisplay() {
  return std::make_unique<NullVirtualDisplay>();
}
