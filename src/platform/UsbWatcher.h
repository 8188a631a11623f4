// The USB devices attached to the computer, and their arrivals and removals.
// Linux: libudev, devices of subsystem "usb" and type "usb_device"
// (MakeUdevUsbWatcher); null: none attached and no events (MakeNullUsbWatcher).
//
// Threading: attached() is safe from any thread. start() and stop() from one
// thread (the main thread), never from inside a callback. The callbacks run on
// the watcher's own thread: this layer cannot reach the main thread, so the
// caller posts what it needs there. After stop() returns, no new callback starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct UsbDeviceInfo {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string name;      // the device's product text, see SanitizeUsbName
  std::string location;  // bus number and device path ("1/1.2"); for logs only
};

class UsbWatcher {
 public:
  using Callback = std::function<void(const UsbDeviceInfo&)>;
  virtual ~UsbWatcher() = default;
  // The devices attached now; empty when none or unreadable (logged).
  virtual std::vector<UsbDeviceInfo> attached() = 0;
  // Starts reporting arrivals to |onAdded| and removals to |onRemoved|; a device
  // attached at start is not reported as an arrival. Ends an earlier watch first.
  // False (logged) when the platform cannot watch.
  virtual bool start(Callback onAdded, Callback onRemoved) = 0;
  // Ends the watch and waits (bounded by kUsbWatcherStopTimeoutMs) for the
  // watcher's thread; nothing when none runs.
  virtual void stop() = 0;
};

// How long stop() waits for a callback in progress to return.
constexpr int kUsbWatcherStopTimeoutMs = 10000;
// The longest USB name kept, in characters.
constexpr size_t kUsbNameMax = 64;

// A device's name as we keep and log it: printable ASCII only (other bytes become
// '?'), at most kUsbNameMax characters. USB names come from the device.
std::string SanitizeUsbName(std::string_view raw);

// No devices, no events: start answers false.
std::unique_ptr<UsbWatcher> MakeNullUsbWatcher();
// libudev enumeration and a udev monitor on a thread of its own.
std::unique_ptr<UsbWatcher> MakeUdevUsbWatcher();
// The platform's watcher (libudev on Linux).
std::unique_ptr<UsbWatcher> MakeDefaultUsbWatcher();
