/*
 * Checks how network services are listed, added and ordered on top of NetworkManager profiles,
 * using a mock service on a bus of its own. The metric arithmetic is tested alone through a table,
 * with no bus involved. The fixture then supplies one Wi-Fi device and a config object connected
 * to the mock, and its tests compare service order by name after profiles and metrics change. The
 * remaining cases cover a denied permission and a bus started without the mock's default setup.
 */
#include "platform/linux/NmNetworkServiceConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pairing/NmMock.h"

namespace {

using pairingtest::NmMock;

// The three vectors run in parallel: index i is one service in the wanted order, with its present
// metric, whether it may be rewritten freely, and the metric it should end with.
struct OrderCase {
  const char* name;
  std::vector<int64_t> current;
  std::vector<bool> movable;
  std::vector<int64_t> expected;
};

class NmOrderMetricsTable : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NmOrderMetricsTable, AscendsRewritingTheMovableFirst) {
  const OrderCase& c = GetParam();
  const std::vector<int64_t> result = NmOrderMetrics(c.current, c.movable);
  EXPECT_EQ(result, c.expected);
  // Strictly ascending matters because equal metrics would leave the order of two services
  // undecided.
  for (size_t i = 1; i < result.size(); ++i) EXPECT_LT(result[i - 1], result[i]) << i;
}

// In AdapterUpOne the movable 700 must fall between 100 and 600 and becomes 350, their midpoint.
// In AdapterFirst there is no lower neighbour, so 700 becomes 50, half of 100. A movable entry at
// the end takes the previous metric plus one, as 601 after 600. NoGapRenumbers has no integer
// between 100 and 101, so the fixed 101 has to change too, to 102.
INSTANTIATE_TEST_SUITE_P(
    Cases, NmOrderMetricsTable,
    ::testing::Values(
        OrderCase{"InOrder", {100, 600}, {false, false}, {100, 600}},
        OrderCase{"AdapterToLast", {100, 600, 100}, {false, false, true}, {100, 600, 601}},
        // Adapter one place up or down: only the adapter's metric changes either way.
        OrderCase{"AdapterUpOne", {100, 700, 600}, {false, true, false}, {100, 350, 600}},
        OrderCase{"AdapterDownOne", {100, 600, 300}, {false, false, true}, {100, 600, 601}},
        OrderCase{"AdapterFirst", {700, 100, 600}, {true, false, false}, {50, 100, 600}},
        OrderCase{"NoGapRenumbers", {100, 300, 101}, {false, true, false}, {100, 101, 102}},
        OrderCase{"TiesSplit", {600, 600}, {false, true}, {600, 601}},
        OrderCase{"Empty", {}, {}, {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// The trailing space belongs to the name, and the tests compare it exactly, so trimming anywhere
// along the way would fail them.
constexpr const char* kAdapterName = "802.11ac WLAN Adapter ";
constexpr const char* kProfileUpdate = "org.freedesktop.NetworkManager.Settings.Connection";

class NmNetworkServiceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    mock_ = NmMock::Start(&why);
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies can
    // use mock_ and config_ without null checks.
    if (!mock_) GTEST_SKIP() << why;
    ASSERT_FALSE(mock_->AddWiFiDevice("wifi0", "wlx001a2b", 30).empty());
    config_ = std::make_unique<NmNetworkServiceConfig>(
        mock_->address(), [](const std::string& name) {
          return name == "wlx001a2b" ? std::string(kAdapterName) : std::string();
        });
  }

  // Keeps the order in which Services() returns the entries, which is what the ordering test
  // compares.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const NetworkServiceInfo& s : config_->Services()) names.push_back(s.name);
    return names;
  }
  // Gives the id of the first service with that name, or an empty string if none matches.
  std::string IdOf(const std::string& name) {
    for (const NetworkServiceInfo& s : config_->Services()) {
      if (s.name == name) return s.id;
    }
    return {};
  }

  // Declared before config_ so that it is destroyed after it, keeping the mock alive while the
  // config object is torn down.
  std::unique_ptr<NmMock> mock_;
  std::unique_ptr<NmNetworkServiceConfig> config_;
};

TEST_F(NmNetworkServiceConfigTest, AdapterServiceIsAddedAndReadBack) {
  const std::vector<NetworkInterfaceInfo> interfaces = config_->Interfaces();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].name, "wlx001a2b");
  EXPECT_EQ(interfaces[0].displayName, kAdapterName);
  ASSERT_EQ(config_->Begin(), NetworkServiceOutcome::kOk);
  ASSERT_EQ(config_->AddService(kAdapterName, interfaces[0]), NetworkServiceOutcome::kOk);
  const std::vector<NetworkServiceInfo> services = config_->Services();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].name, kAdapterName);
  EXPECT_FALSE(services[0].id.empty());
  EXPECT_EQ(services[0].interface.name, "wlx001a2b");
  EXPECT_EQ(services[0].interface.displayName, kAdapterName);
  EXPECT_EQ(config_->Commit(), NetworkServiceOutcome::kOk);
  EXPECT_EQ(config_->End(), NetworkServiceOutcome::kOk);
}

TEST_F(NmNetworkServiceConfigTest, OrderFollowsRouteMetricsAndOnlyTheAdapterMoves) {
  const std::string wired = mock_->AddProfile("Wired", "uuid-wired", "eth0", 100);
  const std::string home = mock_->AddProfile("Home", "uuid-home", "wlan0", 600);
  ASSERT_FALSE(wired.empty());
  ASSERT_FALSE(home.empty());
  ASSERT_EQ(config_->AddService(kAdapterName, config_->Interfaces()[0]), NetworkServiceOutcome::kOk);
  // A Wi-Fi profile without a metric takes 600 and comes after Home (listed first).
  EXPECT_EQ(Names(), (std::vector<std::string>{"Wired", "Home", kAdapterName}));
  // The user's profiles refuse any rewrite: only the adapter's may move.
  for (const std::string& path : {wired, home}) {
    // With Update raising an error on both profiles, a kOk from SetServiceOrder shows that the new
    // order was reached without rewriting them.
    ASSERT_TRUE(mock_->AddMethod(path, kProfileUpdate, "Update", "a{sa{sv}}", "",
                                 "raise dbus.exceptions.DBusException('not this one')"));
  }
  const std::string adapter = IdOf(kAdapterName);
  // Wired has 100 and Home 600, so there is room between them for the adapter's metric alone to
  // change.
  ASSERT_EQ(config_->SetServiceOrder({"uuid-wired", adapter, "uuid-home"}),
            NetworkServiceOutcome::kOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Wired", kAdapterName, "Home"}));
  ASSERT_EQ(config_->SetServiceOrder({"uuid-wired", "uuid-home", adapter}),
            NetworkServiceOutcome::kOk);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Wired", "Home", kAdapterName}));
  // An id that matches no service makes the call fail.
  EXPECT_EQ(config_->SetServiceOrder({"uuid-unknown"}), NetworkServiceOutcome::kFailed);
}

TEST_F(NmNetworkServiceConfigTest, RefusedModificationIsPermissionDenied) {
  // Overrides the mock's permission reply with "no" for changing system settings. Begin must
  // already report the denial, before any service is added or reordered.
  ASSERT_TRUE(mock_->AddMethod("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                               "GetPermissions", "", "a{ss}",
                               "ret = {'org.freedesktop.NetworkManager.settings.modify.system': "
                               "'no'}"));
  EXPECT_EQ(config_->Begin(), NetworkServiceOutcome::kPermissionDenied);
}

TEST(NmNetworkServiceConfigAbsent, NoNetworkManagerFailsCleanly) {
  std::string why;
  std::unique_ptr<NmMock> bus = NmMock::Start(&why, false);
  if (!bus) GTEST_SKIP() << why;
  NmNetworkServiceConfig config(bus->address());
  EXPECT_TRUE(config.Interfaces().empty());
  EXPECT_TRUE(config.Services().empty());
  // With nothing to ask for permission the outcome is kFailed, kept distinct from the
  // kPermissionDenied of an explicit refusal.
  EXPECT_EQ(config.Begin(), NetworkServiceOutcome::kFailed);
}

}  // namespace
