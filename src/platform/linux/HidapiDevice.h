// One opened hidapi device (hidraw back end), and the conversions of hidapi's
// wide texts.
//
// Threading: used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "platform/HidTransport.h"

struct hid_device_;

// hidapi's text (its error messages) as UTF-8, at most |max| characters; empty
// for null.
std::string NarrowHidText(const wchar_t* text, size_t max);
// A string the device reports (untrusted) as we keep it: printable ASCII, other
// characters '?', at most kUsbNameMax characters; empty for null.
std::string HidDeviceText(const wchar_t* text);

class HidapiDevice final : public HidDevice {
 public:
  // Owns |device|; a null device answers every call with -1 ("device is closed").
  explicit HidapiDevice(hid_device_* device);
  ~HidapiDevice() override;

  int sendFeatureReport(std::span<const uint8_t> data) override;
  int getFeatureReport(std::span<uint8_t> buf) override;
  int readTimeout(std::span<uint8_t> buf, int timeoutMs) override;
  void close() override;
  std::string lastError() const override;

 private:
  // False (lastError set) when closed or |size| is 0.
  bool Usable(size_t size);
  // |result| as ours: -1 with the device's error text when negative.
  int Result(int result);

  hid_device_* device_;
  std::string lastError_;
};
