// HidTransport over hidapi's hidraw back end. The library is initialised once per
// process. hidapi keeps its error of enumerate and open in one global text, so
// those calls (and the read of that text) are serialised on a process-wide mutex;
// calls on an opened device use the device's own error text.
//
// Threading: enumerate, open and lastError are safe from any thread; a device
// from open is used by one thread at a time.
#pragma once

#include <mutex>
#include <string>

#include "platform/HidTransport.h"

class HidapiTransport final : public HidTransport {
 public:
  std::vector<HidDeviceInfo> enumerate(uint16_t vid, uint16_t pid) override;
  std::unique_ptr<HidDevice> open(const std::string& path) override;
  std::string lastError() const override;

 private:
  void SetError(std::string text);

  mutable std::mutex errorMutex_;
  std::string lastError_;  // guarded by errorMutex_
};
