// VolumeList over a mount table in the format of /proc/self/mountinfo, labels
// from libudev (ID_FS_LABEL of the mounted block device), else the mount point's
// last component. Tests give their own table and label lookup.
//
// Threading: every call is safe from any thread (no state beyond the const
// inputs; each udev lookup makes its own context).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/VolumeList.h"

class MountInfoVolumeList : public VolumeList {
 public:
  // A device's label by its major and minor numbers; empty when it has none.
  using LabelLookup = std::function<std::string(unsigned major, unsigned minor)>;

  // A table bigger than this is cut here (a machine has far fewer mounts).
  static constexpr size_t kMaxTableBytes = 4u * 1024 * 1024;

  MountInfoVolumeList(std::string mountInfoPath, LabelLookup labels);

  std::vector<MountedVolume> Volumes() const override;

  // The volumes of one table's text (exposed for tests and the fuzzer of tables):
  // lines whose mount source is a block device ("/dev/..."), malformed lines skipped.
  static std::vector<MountedVolume> ParseMountInfo(std::string_view text, const LabelLookup& labels);
  // Undoes the table's octal escapes ("\040" blank, "\011", "\012", "\134"); a
  // backslash not followed by three octal digits stays as it is.
  static std::string UnescapeMountField(std::string_view field);
  // libudev's ID_FS_LABEL of the block device major:minor.
  static std::string UdevLabel(unsigned major, unsigned minor);

 private:
  const std::string m_MountInfoPath;
  const LabelLookup m_Labels;
};
