#include "platform/linux/UdevUsbWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

// udevd may not run where the tests do (a container has neither udevd nor USB
// devices), so nothing arrives; these cover enumeration, the watcher's thread and
// its ends.

namespace {

// Threads of this process named as the watcher's.
int WatcherThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "UsbWatcher") ++count;
  }
  return count;
}

UsbWatcher::Callback Ignore() {
  return [](const UsbDeviceInfo&) {};
}

// Runs |stop| on another thread; false when it has not returned within a bound
// that a working stop never comes near.
bool StopsInBound(UsbWatcher& watcher) {
  auto done = std::async(std::launch::async, [&watcher] { watcher.stop(); });
  return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

TEST(UdevUsbWatcher, AttachedDevicesCarryBoundedPrintableNames) {
  UdevUsbWatcher watcher;
  for (const UsbDeviceInfo& device : watcher.attached()) {
    EXPECT_LE(device.name.size(), kUsbNameMax);
    EXPECT_EQ(SanitizeUsbName(device.name), device.name);
    EXPECT_NE(device.location.find('/'), std::string::npos) << device.location;
  }
}

TEST(UdevUsbWatcher, StartAndStopTwiceLeaveNoThread) {
  UdevUsbWatcher watcher;
  for (int round = 0; round < 2; ++round) {
    const bool started = watcher.start(Ignore(), Ignore());
    EXPECT_EQ(WatcherThreads(), started ? 1 : 0) << "round " << round;
    ASSERT_TRUE(StopsInBound(watcher)) << "round " << round;
    EXPECT_EQ(WatcherThreads(), 0) << "round " << round;
  }
}

TEST(UdevUsbWatcher, StartWhileWatchingReplacesTheWatch) {
  UdevUsbWatcher watcher;
  const bool started = watcher.start(Ignore(), Ignore());
  EXPECT_EQ(watcher.start(Ignore(), Ignore()), started);
  EXPECT_EQ(WatcherThreads(), started ? 1 : 0);
  ASSERT_TRUE(StopsInBound(watcher));
  EXPECT_EQ(WatcherThreads(), 0);
}

TEST(UdevUsbWatcher, StopWithoutStartAndDestructionWhileWatchingAreSafe) {
  {
    UdevUsbWatcher idle;
    ASSERT_TRUE(StopsInBound(idle));
    ASSERT_TRUE(StopsInBound(idle));
  }
  {
    UdevUsbWatcher watching;
    watching.start(Ignore(), Ignore());
  }
  EXPECT_EQ(WatcherThreads(), 0);
}

}  // namespace
