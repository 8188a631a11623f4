/*
 * Bounds and cleans USB names, and picks udev as the default watcher.
 */
#include "platform/UsbWatcher.h"

std::string SanitizeUsbName(std::string_view raw) {
  std::string name;
  name.reserve(raw.size() < kUsbNameMax ? raw.size() : kUsbNameMax);
  for (char c : raw) {
    if (name.size() == kUsbNameMax) break;
    const auto byte = static_cast<unsigned char>(c);
    name.push_back(byte >= 0x20 && byte < 0x7f ? c : '?');
  }
  return name;
}

std::unique_ptr<UsbWatcher> MakeDefaultUsbWatcher() { return MakeUdevUsbWatcher(); }
