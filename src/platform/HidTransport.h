// HID devices as the dongle needs them: the interfaces of one vendor/product pair
// with their usage pages, and per opened interface feature reports out and in
// and input reports read with a bound. Linux: hidapi over hidraw
// (MakeHidapiTransport); null: no device (MakeNullHidTransport).
//
// Threading: HidTransport calls are safe from any thread. A HidDevice is used by
// one thread at a time (the one that opened it, or one it was handed to); close
// it on that thread too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// One HID interface of a device.
struct HidDeviceInfo {
  std::string path;        // the name open() takes ("/dev/hidraw3")
  uint16_t usagePage = 0;  // of the interface's top-level collection
  std::string product;     // the device's product text, cut to printable characters
};

// An opened interface; closed by close() or the destructor.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Sends one feature report: data[0] is the report id, and with id 0 the rest
  // goes out alone. Bytes sent, or -1 (lastError set).
  virtual int sendFeatureReport(std::span<const uint8_t> data) = 0;
  // Reads the feature report whose id is buf[0] into |buf| (id included).
  // Bytes read, or -1 (lastError set).
  virtual int getFeatureReport(std::span<uint8_t> buf) = 0;
  // Waits at most |timeoutMs| (a negative value counts as 0) for one input report
  // and reads at most buf.size() bytes of it. Bytes read, 0 when none came in
  // time, -1 on error (lastError set; the device is gone or unreadable).
  virtual int readTimeout(std::span<uint8_t> buf, int timeoutMs) = 0;
  // Closes the interface; later calls answer -1. Closing twice is harmless.
  virtual void close() = 0;
  // The text of the last failure, empty when none.
  virtual std::string lastError() const = 0;
};

class HidTransport {
 public:
  virtual ~HidTransport() = default;
  // Every interface of the devices with these ids, in the platform's order;
  // empty when none (or the platform's HID access failed: lastError set).
  virtual std::vector<HidDeviceInfo> enumerate(uint16_t vid, uint16_t pid) = 0;
  // Opens the interface |path|; null when it cannot (lastError set).
  virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
  // The text of the last failed enumerate or open on any thread, empty when none.
  virtual std::string lastError() const = 0;
};

// No HID devices: enumerate empty, open null with lastError "HID is not available".
std::shared_ptr<HidTransport> MakeNullHidTransport();
// hidapi over hidraw; the library is initialised once per process, on first use.
std::shared_ptr<HidTransport> MakeHidapiTransport();
// The platform's transport (hidapi on Linux), one per process.
std::shared_ptr<HidTransport> DefaultHidTransport();
