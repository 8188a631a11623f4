/*
 * Wraps one hidapi handle and turns hidapi's results into its own: a count, or -1 with a stored
 * text. Each transfer first passes Usable, which stops closed handles and empty buffers, and then
 * Result, which fetches the error text of a failed call. The text functions turn hidapi's wide
 * strings into UTF-8 or into bounded ASCII.
 */
#include "platform/linux/HidapiDevice.h"

#include <hidapi.h>

#include <cstdint>

#include "platform/UsbWatcher.h"

namespace {
constexpr size_t kHidErrorTextMax = 256;
}  // namespace

std::string NarrowHidText(const wchar_t* text, size_t max) {
  std::string out;
  if (text == nullptr) return out;
  // The limit counts wide characters, not output bytes: 256 of them can give up to 1024 bytes.
  for (size_t i = 0; text[i] != L'\0' && i < max; ++i) {
    const auto c = static_cast<uint32_t>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Three-byte form: U+20AC gives 0xE2, 0x82, 0xAC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

std::string HidDeviceText(const wchar_t* text) {
  std::string ascii;
  if (text == nullptr) return ascii;
  for (size_t i = 0; text[i] != L'\0' && ascii.size() < kUsbNameMax; ++i) {
    const auto c = static_cast<uint32_t>(text[i]);
    // Done before SanitizeUsbName so that a non-ASCII character becomes one '?'; control
    // characters are replaced there.
    ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return SanitizeUsbName(ascii);
}

HidapiDevice::HidapiDevice(hid_device_* device) : device_(device) {}

HidapiDevice::~HidapiDevice() { close(); }

int HidapiDevice::sendFeatureReport(std::span<const uint8_t> data) {
  if (!Usable(data.size())) return -1;
  return Result(hid_send_feature_report(device_, data.data(), data.size()));
}

int HidapiDevice::getFeatureReport(std::span<uint8_t> buf) {
  if (!Usable(buf.size())) return -1;
  return Result(hid_get_feature_report(device_, buf.data(), buf.size()));
}

int HidapiDevice::readTimeout(std::span<uint8_t> buf, int timeoutMs) {
  if (!Usable(buf.size())) return -1;
  // hidapi takes a negative time-out as "wait for ever".
  return Result(hid_read_timeout(device_, buf.data(), buf.size(), timeoutMs < 0 ? 0 : timeoutMs));
}

void HidapiDevice::close() {
  if (device_ == nullptr) return;
  hid_close(device_);
  // Makes a second close, such as the destructor's, do nothing, and makes later transfers fail in
  // Usable.
  device_ = nullptr;
}

std::string HidapiDevice::lastError() const { return lastError_; }

bool HidapiDevice::Usable(size_t size) {
  if (device_ == nullptr) {
    lastError_ = "device is closed";
    return false;
  }
  if (size == 0) {
    lastError_ = "empty buffer";
    return false;
  }
  return true;
}

int HidapiDevice::Result(int result) {
  if (result >= 0) return result;
  // Read at once, since a later hidapi call on this handle may replace the text. A success leaves
  // the previous lastError_ in place.
  lastError_ = NarrowHidText(hid_error(device_), kHidErrorTextMax);
  if (lastError_.empty()) lastError_ = "unknown error";
  return -1;
}
