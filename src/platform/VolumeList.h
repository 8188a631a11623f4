// The mounted volumes of this machine with their labels: where the dongle's
// drive is mounted ("/Volumes/<label>" of the original platform). A label is the
// file system's label (udev's ID_FS_LABEL, blanks and unsafe bytes as udev writes
// them), else the last component of the mount point.
//
// Threading: every call is safe from any thread; each reads the mount table anew.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct MountedVolume {
  std::string mountPoint;  // absolute, escapes of the mount table undone
  std::string label;
};

class VolumeList {
 public:
  virtual ~VolumeList() = default;

  // Block-device mounts in mount-table order; empty when the table cannot be read.
  virtual std::vector<MountedVolume> Volumes() const = 0;

  // The mount point of the last-mounted volume whose label equals |label| without
  // regard to ASCII case (a later mount hides an earlier one); empty when none or
  // when |label| is empty.
  std::string MountPointOf(std::string_view label) const;

  // This platform's list (Linux: /proc/self/mountinfo and libudev).
  static std::shared_ptr<VolumeList> Create();
};
