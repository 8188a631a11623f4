#include "platform/linux/UsbSyspathTable.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

UsbDeviceInfo SyspathTableDevice(uint16_t vid, uint16_t pid, const char* name) {
  UsbDeviceInfo info;
  info.vid = vid;
  info.pid = pid;
  info.name = name;
  info.location = "1/1";
  return info;
}

TEST(UsbSyspathTable, ReportsEachArrivalOnceAndRemovalsOfKnownDevices) {
  const std::string dongle = "/sys/devices/pci0000:00/usb1/1-1";
  const std::string mouse = "/sys/devices/pci0000:00/usb1/1-2";
  const std::string stranger = "/sys/devices/pci0000:00/usb2/2-4";
  UsbSyspathTable table;
  table.Reset({{dongle, SyspathTableDevice(0xffff, 0x0001, "Dongle")}});

  // Steps in event order: "add" (true) or "remove" (false), the syspath, and the
  // report expected (a removal's: the name remembered; "" for none).
  const struct {
    bool add;
    std::string syspath;
    bool reported;
    std::string name;
  } steps[] = {
      {true, dongle, false, ""},        // replayed from before the enumeration
      {true, mouse, true, "Mouse"},
      {true, mouse, false, ""},         // the same arrival twice
      {false, stranger, false, ""},     // never seen: no ids to report
      {false, dongle, true, "Dongle"},  // the record from the enumeration
      {false, dongle, false, ""},       // already gone
      {true, dongle, true, "Dongle"},   // plugged in again
      {false, dongle, true, "Dongle"},
      {false, mouse, true, "Mouse"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    if (step.add) {
      const UsbDeviceInfo info = step.syspath == mouse ? SyspathTableDevice(0x046d, 0xc077, "Mouse")
                                                       : SyspathTableDevice(0xffff, 0x0001, "Dongle");
      EXPECT_EQ(table.Added(step.syspath, info), step.reported) << "step " << i;
    } else {
      const std::optional<UsbDeviceInfo> removed = table.Removed(step.syspath);
      ASSERT_EQ(removed.has_value(), step.reported) << "step " << i;
      if (removed) {
        EXPECT_EQ(removed->name, step.name) << "step " << i;
        EXPECT_EQ(removed->vid, step.name == "Dongle" ? 0xffff : 0x046d) << "step " << i;
      }
    }
  }
}

TEST(UsbSyspathTable, ResetForgetsTheEarlierDevices) {
  UsbSyspathTable table;
  table.Reset({{"/sys/a", SyspathTableDevice(1, 2, "A")}});
  table.Reset({{"/sys/b", SyspathTableDevice(3, 4, "B")}});
  EXPECT_FALSE(table.Removed("/sys/a").has_value());
  EXPECT_TRUE(table.Added("/sys/a", SyspathTableDevice(1, 2, "A")));
  EXPECT_FALSE(table.Added("/sys/b", SyspathTableDevice(3, 4, "B")));
}

}  // namespace
