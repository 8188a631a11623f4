/*
 * Looks up a mount point by label and creates the platform's list.
 */
#include "platform/VolumeList.h"

#include "platform/linux/MountInfoVolumeList.h"

std::string VolumeList::MountPointOf(std::string_view label) const {
  if (label.empty()) return {};
  // Folds A to Z only, whatever the locale; other bytes must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string found;
  for (const MountedVolume& volume : Volumes()) {
    if (volume.label.size() != label.size()) continue;
    bool same = true;
    for (size_t i = 0; i < label.size() && same; ++i) same = lower(volume.label[i]) == lower(label[i]);
    // No break here: a later match overwrites an earlier one, so the last mount wins.
    if (same) found = volume.mountPoint;
  }
  return found;
}

std::shared_ptr<VolumeList> VolumeList::Create() {
  return std::make_shared<MountInfoVolumeList>("/proc/self/mountinfo", &MountInfoVolumeList::UdevLabel);
}
