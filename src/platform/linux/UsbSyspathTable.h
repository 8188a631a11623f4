// What the USB watcher knows of each attached device, by udev syspath: filled from
// the enumeration at start and from "add" events, so that a "remove" (whose device
// udev can no longer read) finds its ids and name.
//
// Threading: none; owned by one thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/UsbWatcher.h"

class UsbSyspathTable {
 public:
  void Reset(std::map<std::string, UsbDeviceInfo> devices);
  // True when |syspath| is new (then remembered and to be reported); false for one
  // already known, which the monitor replays from before the enumeration.
  bool Added(const std::string& syspath, const UsbDeviceInfo& info);
  // The record of |syspath|, forgotten now; none for a syspath never seen.
  std::optional<UsbDeviceInfo> Removed(const std::string& syspath);

 private:
  std::map<std::string, UsbDeviceInfo> devices_;
};
