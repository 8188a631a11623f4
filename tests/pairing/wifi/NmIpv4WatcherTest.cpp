/*
 * Runs the watcher against a mock NetworkManager on its own bus and checks which address and
 * netmask pairs reach the callback. Each watcher test first puts a device on the mock, then starts
 * watching, and only then changes the device's Ip4Config property, so a report can be traced to
 * that change. Callbacks land in a locked collector that the test thread waits on. A plain table
 * of prefix lengths covers the netmask text by itself.
 */
#include "platform/linux/NmIpv4Watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/pairing/NmMock.h"

namespace {

using pairingtest::NmMock;

constexpr const char* kWatchDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr auto kIpv4ReportBound = std::chrono::seconds(10);

TEST(NmNetmask, OfPrefix) {
  EXPECT_EQ(NmNetmaskOfPrefix(24), "255.255.255.0");
  EXPECT_EQ(NmNetmaskOfPrefix(0), "0.0.0.0");
  EXPECT_EQ(NmNetmaskOfPrefix(32), "255.255.255.255");
  // 20 bits fill two octets and leave 4 for the third: 11110000 is 240.
  EXPECT_EQ(NmNetmaskOfPrefix(20), "255.255.240.0");
  // An IPv4 prefix ends at 32, so anything longer yields an empty string instead of a mask.
  EXPECT_EQ(NmNetmaskOfPrefix(33), "");
}

class Ipv4Reports {
 public:
  void Add(std::string address, std::string netmask) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.emplace_back(std::move(address), std::move(netmask));
    cv_.notify_all();
  }
  // The count is a total since construction, not a number of new reports. Because the predicate
  // looks at the stored size, a report that arrived before the call still satisfies it. False
  // means the bound ran out.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kIpv4ReportBound, [&] { return seen_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can index it while further reports are being
  // added.
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

TEST(NmIpv4WatcherTest, ReportsTheDevicesNewAddressAndNothingAfterUnwatch) {
  std::string why;
  std::unique_ptr<NmMock> mock = NmMock::Start(&why);
  if (!mock) GTEST_SKIP() << why;
  const std::string device = mock->AddWiFiDevice("wifi0", "wlx001a2b", 30);
  // "/" is a valid D-Bus object path used here for a device without an IPv4 configuration.
  ASSERT_TRUE(mock->AddObjectPathProperty(device, kWatchDeviceIface, "Ip4Config", "/"));
  ASSERT_FALSE(mock->AddProfile("802.11ac WLAN Adapter ", "6c1e3a5e-0000-4000-8000-000000000001",
                                "wlx001a2b")
                   .empty());
  NmIpv4Watcher watcher(mock->address(), 5000);
  EXPECT_FALSE(watcher.Watch("no-such-uuid", [](const std::string&, const std::string&) {}));
  Ipv4Reports reports;
  ASSERT_TRUE(watcher.Watch("6c1e3a5e-0000-4000-8000-000000000001",
                            [&](const std::string& a, const std::string& n) { reports.Add(a, n); }));
  // The configuration object has to exist before the device points at it, or following the new
  // path would find no address.
  ASSERT_TRUE(mock->AddIp4Config("/org/freedesktop/NetworkManager/IP4Config/1", "192.168.10.5", 24));
  ASSERT_TRUE(mock->SetObjectPathProperty(device, kWatchDeviceIface, "Ip4Config",
                                          "/org/freedesktop/NetworkManager/IP4Config/1"));
  ASSERT_TRUE(reports.WaitFor(1));
  EXPECT_EQ(reports.seen()[0], std::make_pair(std::string("192.168.10.5"),
                                              std::string("255.255.255.0")));
  // The address going is a change too.
  ASSERT_TRUE(mock->SetObjectPathProperty(device, kWatchDeviceIface, "Ip4Config", "/"));
  ASSERT_TRUE(reports.WaitFor(2));
  EXPECT_EQ(reports.seen()[1], std::make_pair(std::string(), std::string()));

  watcher.Unwatch();
  // Setting the same path produced the first report, so a watcher still running would have cause
  // to add a third.
  ASSERT_TRUE(mock->SetObjectPathProperty(device, kWatchDeviceIface, "Ip4Config",
                                          "/org/freedesktop/NetworkManager/IP4Config/1"));
  // After Unwatch no callback runs: the thread is gone, so nothing can come later.
  EXPECT_EQ(reports.seen().size(), 2u);
}

TEST(NmIpv4WatcherTest, WatchesAnInterfaceByItsName) {
  std::string why;
  std::unique_ptr<NmMock> mock = NmMock::Start(&why);
  if (!mock) GTEST_SKIP() << why;
  const std::string device = mock->AddWiFiDevice("wifi0", "wlan7", 30);
  ASSERT_TRUE(mock->AddObjectPathProperty(device, kWatchDeviceIface, "Ip4Config", "/"));
  NmIpv4Watcher watcher(mock->address(), 5000);
  EXPECT_FALSE(watcher.WatchInterface("wlan8", [](const std::string&, const std::string&) {}));
  Ipv4Reports reports;
  ASSERT_TRUE(watcher.WatchInterface(
      "wlan7", [&](const std::string& a, const std::string& n) { reports.Add(a, n); }));
  ASSERT_TRUE(mock->AddIp4Config("/org/freedesktop/NetworkManager/IP4Config/2", "10.0.3.9", 16));
  ASSERT_TRUE(mock->SetObjectPathProperty(device, kWatchDeviceIface, "Ip4Config",
                                          "/org/freedesktop/NetworkManager/IP4Config/2"));
  ASSERT_TRUE(reports.WaitFor(1));
  // Prefix 16 fills exactly two octets, hence 255.255.0.0.
  EXPECT_EQ(reports.seen()[0], std::make_pair(std::string("10.0.3.9"), std::string("255.255.0.0")));
}

}  // namespace
