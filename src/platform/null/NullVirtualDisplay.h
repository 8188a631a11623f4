// No virtual display driver: no service, nothing opens, every call answers kNotOpen.
#pragma once

#include "platform/VirtualDisplay.h"

class NullVirtualDisplay : public VirtualDisplay {
 public:
  bool HasService() override { return false; }
  bool Open() override { return false; }
  bool Close() override { return false; }
  uint32_t Call(uint32_t, const std::vector<uint64_t>&) override { return kNotOpen; }
};
