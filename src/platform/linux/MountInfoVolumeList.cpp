/*
 * Lists the mounted file systems that come from a device node, each with a mount point and a label
 * to show. Volumes reads the mount table into memory and hands it to ParseMountInfo, which splits
 * each line into fields, undoes the escapes and asks the label lookup for a name. Splitting has to
 * come before unescaping, because a blank inside a path is written as an escape and would
 * otherwise cut the field in two.
 */
#include "platform/linux/MountInfoVolumeList.h"

#include <libudev.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <utility>

#include "base/Logging.h"

namespace {

// The fields are views into |line|, so its text must outlive them. Runs of blanks count as one
// separator and give no empty fields.
std::vector<std::string_view> SplitMountLine(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Both numbers must fill their side of the colon: "8:1" gives 8 and 1, while "8:", ":1" and "8:1x"
// are refused. |major| may already be written when the minor part fails.
bool ParseDeviceNumber(std::string_view text, unsigned* major, unsigned* minor) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const char* end = text.data() + text.size();
  auto [p1, e1] = std::from_chars(text.data(), text.data() + colon, *major);
  if (e1 != std::errc() || p1 != text.data() + colon) return false;
  auto [p2, e2] = std::from_chars(text.data() + colon + 1, end, *minor);
  return e2 == std::errc() && p2 == end;
}

}  // namespace

MountInfoVolumeList::MountInfoVolumeList(std::string mountInfoPath, LabelLookup labels)
    : m_MountInfoPath(std::move(mountInfoPath)), m_Labels(std::move(labels)) {}

std::vector<MountedVolume> MountInfoVolumeList::Volumes() const {
  std::ifstream in(m_MountInfoPath, std::ios::binary);
  if (!in) {
    LOG(LS_WARNING) << "VolumeList: cannot read " << m_MountInfoPath;
    return {};
  }
  std::string text;
  // Files under /proc report a size of 0, so the buffer is made at the limit and then shrunk to
  // the count actually read.
  text.resize(kMaxTableBytes);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return ParseMountInfo(text, m_Labels);
}

std::string MountInfoVolumeList::UnescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        // The first digit is at most 3, so the largest value, "\377", is 255 and fits a byte.
        // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. Output is not scanned again, so "\134040"
        // becomes a backslash followed by "040".
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountedVolume> MountInfoVolumeList::ParseMountInfo(std::string_view text, const LabelLookup& labels) {
  // Line: id parent major:minor root mount-point options [optional...] - fstype source super-options
  std::vector<MountedVolume> volumes;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = SplitMountLine(text.substr(pos, end - pos));
    // Moved on before the checks, so that a skipped line cannot be parsed again.
    pos = end + 1;
    // The optional fields start at index 6 and may be absent, so the separator is searched from
    // there. In "36 35 8:1 / /media/usb rw - ext4 /dev/sdb1 rw" it is field 6 and the source is
    // field 8.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    unsigned major = 0, minor = 0;
    if (fields.size() < 6 || dash + 2 >= fields.size() || !ParseDeviceNumber(fields[2], &major, &minor)) {
      continue;
    }
    const std::string source = UnescapeMountField(fields[dash + 2]);
    if (source.rfind("/dev/", 0) != 0) continue;
    MountedVolume volume;
    volume.mountPoint = UnescapeMountField(fields[4]);
    if (volume.mountPoint.empty() || volume.mountPoint[0] != '/') continue;
    if (labels) volume.label = labels(major, minor);
    if (volume.label.empty()) {
      const size_t slash = volume.mountPoint.find_last_of('/');
      // "/media/usb" gives "usb". For the root mount "/" nothing follows the slash, so the label
      // stays empty.
      volume.label = volume.mountPoint.substr(slash + 1);
    }
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

std::string MountInfoVolumeList::UdevLabel(unsigned major, unsigned minor) {
  udev* context = udev_new();
  if (context == nullptr) return {};
  std::string label;
  if (udev_device* device = udev_device_new_from_devnum(context, 'b', makedev(major, minor))) {
    // The property text belongs to the device object, so it is copied before the device is
    // released.
    if (const char* value = udev_device_get_property_value(device, "ID_FS_LABEL")) label = value;
    udev_device_unref(device);
  }
  udev_unref(context);
  return label;
}
