/*
 * Checks how a mount table becomes a list of volumes and how a volume is found by its label.
 * ParseMountInfo takes the text itself and a label lookup keyed by device number, so parsing needs
 * no real devices; MountPointOf and Volumes read the file named in the constructor. Both roads use
 * the same table, so a line added for one test can change what the other expects.
 */
#include "platform/linux/MountInfoVolumeList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Mount lines as the kernel writes them: blanks, tabs, newlines and backslashes
// in paths are octal escapes; optional fields end at "-".
const char kTable[] =
    "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
    "29 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "40 29 8:17 / /media/user/QV\\040DONGLE rw,nosuid shared:30 master:1 - vfat /dev/sdb1 rw\n"
    "41 29 8:33 / /media/user/back\\134slash\\011tab rw - vfat /dev/sdc1 rw\n"
    "42 29 8:49 / /mnt/usb rw - exfat /dev/sdd1 rw\n"
    "garbage line without fields\n"
    "43 29 x:1 / /mnt/bad rw - vfat /dev/sde1 rw\n"
    "44 29 8:65 / /mnt/nodash rw vfat /dev/sdf1 rw\n"
    "45 29 8:81 / /mnt/late rw - vfat /dev/sdg1 rw";  // no final newline

// Only two devices have a label here; for the others the empty result makes the list fall back to
// the last part of the mount point, as 8:17 gives "QV DONGLE".
std::string FakeLabel(unsigned major, unsigned minor) {
  static const std::map<std::pair<unsigned, unsigned>, std::string> labels = {
      {{8, 49}, "USB_STICK"}, {{8, 81}, "usb_stick"}};
  auto it = labels.find({major, minor});
  return it == labels.end() ? std::string() : it->second;
}

TEST(MountInfoVolumeList, ParsesBlockDeviceMountsWithLabels) {
  const std::vector<MountedVolume> volumes = MountInfoVolumeList::ParseMountInfo(kTable, FakeLabel);
  std::vector<std::pair<std::string, std::string>> got;
  for (const MountedVolume& v : volumes) got.emplace_back(v.mountPoint, v.label);
  // The proc mount is left out, and the three malformed lines are skipped without ending the
  // parse: the last line still arrives, even with no newline after it.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"/", ""},
      {"/media/user/QV DONGLE", "QV DONGLE"},
      {"/media/user/back\\slash\ttab", "back\\slash\ttab"},
      {"/mnt/usb", "USB_STICK"},
      {"/mnt/late", "usb_stick"},
  };
  EXPECT_EQ(got, want);
}

TEST(MountInfoVolumeList, UnescapesOnlyThreeOctalDigits) {
  // An escape is a backslash and three octal digits that fit a byte: \040 is 32, a blank. \089 has
  // digits that are not octal and \400 would be 256, so both stay as written.
  const std::pair<const char*, const char*> cases[] = {
      {"a\\040b", "a b"}, {"\\012", "\n"}, {"a\\04", "a\\04"}, {"a\\", "a\\"}, {"\\089", "\\089"},
      {"\\400", "\\400"}, {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MountInfoVolumeList::UnescapeMountField(in), out) << in;
}

TEST(MountInfoVolumeList, FindsTheLastMountOfALabelInAnyCase) {
  char path[] = "/tmp/qv-mountinfo-XXXXXX";
  // mkstemp writes the final name into path, which is why path is an array and not a literal.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out << kTable;
  }
  MountInfoVolumeList list(path, FakeLabel);
  // "USB_STICK" on 8:49 and "usb_stick" on 8:81 both match when case is ignored; the later line
  // wins, so the answer is not /mnt/usb.
  EXPECT_EQ(list.MountPointOf("Usb_Stick"), "/mnt/late");
  EXPECT_EQ(list.MountPointOf("qv dongle"), "/media/user/QV DONGLE");
  // The whole label has to match; a prefix of "QV DONGLE" finds nothing.
  EXPECT_EQ(list.MountPointOf("QV"), "");
  EXPECT_EQ(list.MountPointOf(""), "");
  std::remove(path);
  // With the file gone the list is empty; a table that cannot be opened is not reported as an
  // error here.
  MountInfoVolumeList missing(path, FakeLabel);
  EXPECT_TRUE(missing.Volumes().empty());
}

}  // namespace
