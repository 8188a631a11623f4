// No HID devices: enumerate empty, open refused with a clear reason.
//
// Threading: stateless; safe from any thread.
#pragma once

#include "platform/HidTransport.h"

class NullHidTransport final : public HidTransport {
 public:
  std::vector<HidDeviceInfo> enumerate(uint16_t vid, uint16_t pid) override;
  std::unique_ptr<HidDevice> open(const std::string& path) override;
  std::string lastError() const override;
};
