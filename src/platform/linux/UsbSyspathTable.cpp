/*
 * Keeps one map from syspath to device record, so an arrival or a removal is a single lookup.
 */
#include "platform/linux/UsbSyspathTable.h"

#include <utility>

void UsbSyspathTable::Reset(std::map<std::string, UsbDeviceInfo> devices) {
  devices_ = std::move(devices);
}

// emplace keeps an existing record untouched, so a repeated arrival changes nothing.
bool UsbSyspathTable::Added(const std::string& syspath, const UsbDeviceInfo& info) {
  return devices_.emplace(syspath, info).second;
}

std::optional<UsbDeviceInfo> UsbSyspathTable::Removed(const std::string& syspath) {
  auto it = devices_.find(syspath);
  if (it == devices_.end()) return std::nullopt;
  UsbDeviceInfo info = std::move(it->second);
  devices_.erase(it);
  return info;
}
