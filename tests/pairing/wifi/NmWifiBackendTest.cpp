/*
 * Tests the NetworkManager Wi-Fi backend against a mock of that service, so scans, joins, saved
 * keys and the power switch run as real D-Bus calls without a radio. The plain mapping functions
 * are checked first with bare numbers. The fixture then starts the mock, adds a device and builds
 * a backend on the mock's bus address, but leaves Init to the test. A test shapes the mock with
 * access points, properties or replaced methods, whose Python text runs inside the mock, and then
 * drives the backend directly or through wifiService.
 */
#include "platform/linux/NmWifiBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pairing/wifi/wifiService.h"
#include "support/pairing/NmMock.h"
#include "support/platform/LogCounter.h"

namespace {

using pairingtest::NmMock;

constexpr const char* kNmDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kNmManagerIface = "org.freedesktop.NetworkManager";
constexpr const char* kNmManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNmProfileIface = "org.freedesktop.NetworkManager.Settings.Connection";
// The state the fixture's device starts in. The outcome table below also uses 30, as a state whose
// reason is not looked at.
constexpr uint32_t kNmDisconnected = 30;
constexpr uint32_t kNmSecNone = 0;
// The same bit that the security table maps to "WPA-PSK" when it is set in the wpa or rsn word.
constexpr uint32_t kNmSecPsk = 0x100;

// Checks the pure conversions from NetworkManager's numbers to the service's values. Strength is
// halved with integer division and lowered by 100: 81 gives 40 - 100 = -60, and 100 gives 50 - 100
// = -50.
TEST(NmWifiMapping, SignalSecurityBandAndOutcome) {
  EXPECT_EQ(NmSignalStrength(0), -100);
  EXPECT_EQ(NmSignalStrength(81), -60);
  EXPECT_EQ(NmSignalStrength(100), -50);

  struct SecurityCase {
    uint32_t flags, wpa, rsn;
    const char* expected;
  };
  // The rows fix a precedence. 0x200 in either word gives EAP even next to 0x100 (0x300), then
  // 0x100 or 0x400 gives PSK, then flag 0x1 alone gives WEP. The last row has other bits set in
  // both words and still counts as open.
  const SecurityCase security[] = {
      {0x1, 0x200, 0x000, "WPA-EAP"}, {0x1, 0x000, 0x300, "WPA-EAP"},
      {0x1, 0x100, 0x000, "WPA-PSK"}, {0x1, 0x000, 0x400, "WPA-PSK"},
      {0x1, 0x000, 0x000, "WEP-PSK"}, {0x0, 0x000, 0x000, "None"},
      {0x0, 0x008, 0x088, "None"},
  };
  for (const SecurityCase& c : security) {
    EXPECT_STREQ(NmSecurity(c.flags, c.wpa, c.rsn), c.expected)
        << c.flags << " " << c.wpa << " " << c.rsn;
  }
  // There are just two bands: 2484 still belongs to 2400, and 5955 is folded into 5000 rather than
  // getting a band of its own.
  EXPECT_EQ(NmBand(2412), 2400);
  EXPECT_EQ(NmBand(2484), 2400);
  EXPECT_EQ(NmBand(5180), 5000);
  EXPECT_EQ(NmBand(5955), 5000);

  struct OutcomeCase {
    uint32_t state, reason;
    WifiAssociateResult expected;
  };
  // The reason matters in state 120 alone: reason 7 is an invalid key there, but a plain failure
  // in state 30. State 100 is success, and in state 120 a reason without a mapping of its own,
  // such as 9, falls back to the plain failure.
  const OutcomeCase outcomes[] = {
      {100, 0, kWifiAssociateOk},           {120, 11, kWifiAssociateTimeout},
      {120, 5, kWifiAssociateTimeout},      {120, 7, kWifiAssociateInvalidKey},
      {120, 8, kWifiAssociateInvalidKey},   {120, 9, kWifiAssociateFailed},
      {30, 7, kWifiAssociateFailed},
  };
  for (const OutcomeCase& c : outcomes) {
    EXPECT_EQ(NmAssociateResult(c.state, c.reason), c.expected) << c.state << "/" << c.reason;
  }
}

// A mock NetworkManager with one Wi-Fi device "wlan0" (after an Ethernet-less
// start) and a backend on it with short bounds.
class NmWifiBackendTest : public ::testing::Test {
 protected:
  // Skips the test, with the mock's explanation, where the mock cannot start. Init is not called
  // here, because several tests must change the mock before the backend first looks at it.
  void SetUp() override {
    std::string why;
    mock_ = NmMock::Start(&why);
    if (!mock_) GTEST_SKIP() << why;
    device_ = mock_->AddWiFiDevice("wifi0", "wlan0", kNmDisconnected);
    ASSERT_FALSE(device_.empty());
    WifiBackendOptions options;
    options.busAddress = mock_->address();
    options.associateTimeoutMs = 10000;
    options.scanWaitMs = 10000;
    backend_ = std::make_shared<NmWifiBackend>(options);
  }

  // Members are destroyed in reverse order, so the backend lets go of its bus connection while the
  // mock is still there.
  std::unique_ptr<NmMock> mock_;
  std::string device_;
  std::shared_ptr<NmWifiBackend> backend_;
};

// Runs the whole path from mock access points to the service's property maps. Two access points
// share the SSID "Dual" on different bands and must end up as one record.
TEST_F(NmWifiBackendTest, ScanGivesOneRecordPerSsidWithMappedValues) {
  ASSERT_FALSE(mock_->AddAccessPoint(device_, "ap1", "Dual", "AA:BB:CC:DD:EE:01", 2412, 80, kNmSecPsk)
                   .empty());
  ASSERT_FALSE(mock_->AddAccessPoint(device_, "ap2", "Dual", "AA:BB:CC:DD:EE:02", 5180, 40, kNmSecPsk)
                   .empty());
  ASSERT_FALSE(mock_->AddAccessPoint(device_, "ap3", "Open", "AA:BB:CC:DD:EE:03", 5200, 60, kNmSecNone)
                   .empty());
  wifi::wifiService service(backend_);
  ASSERT_TRUE(service.Init());
  EXPECT_EQ(service.InterfaceName(), "wlan0");
  ASSERT_TRUE(service.RequestNetworkScan());
  std::unique_ptr<Map> dual = service.GetNetwork("Dual");
  ASSERT_NE(dual, nullptr);
  Map& wifiMap = (*dual)["WiFi"].ToMap();
  EXPECT_STREQ(wifiMap["BSSID"].ToCString(), "AA:BB:CC:DD:EE:01");
  EXPECT_STREQ(wifiMap["Security"].ToCString(), "WPA-PSK");
  // ap1 has strength 80, so 80 / 2 - 100 = -60; ap2 would have given -80.
  EXPECT_EQ(wifiMap["SignalStrength"].ToInt32(), -60);
  EXPECT_EQ(wifiMap["Frequency"].ToInt32(), 2400);
  // The record describes ap1, but the band list still gathers 2400 from ap1 and 5000 from ap2.
  EXPECT_EQ(wifiMap["FrequencyList"].ToMap().size(), 2u);
  std::unique_ptr<Map> open = service.GetNetwork("Open");
  ASSERT_NE(open, nullptr);
  EXPECT_STREQ((*open)["WiFi"].ToMap()["Security"].ToCString(), "None");
  EXPECT_STREQ((*open)["ConnectionState"].ToCString(), "NotConnected");
}

// Separates the two steps of a scan. A refused request is tolerated, because the access points
// already known can still be read; a failed read fails the scan and must leave the previous list
// in place.
TEST_F(NmWifiBackendTest, ARefusedScanRequestStillReadsTheListAndAFailedReadKeepsIt) {
  ASSERT_FALSE(mock_->AddAccessPoint(device_, "ap1", "Home", "AA:BB:CC:DD:EE:01", 2412, 80, kNmSecPsk)
                   .empty());
  // Replaces the mock's own RequestScan. The two signature strings are the D-Bus input and output
  // types, and the raised name is the error the backend gets back.
  ASSERT_TRUE(mock_->AddMethod(device_, "org.freedesktop.NetworkManager.Device.Wireless",
                               "RequestScan", "a{sv}", "",
                               "raise dbus.exceptions.DBusException('too soon', "
                               "name='org.freedesktop.NetworkManager.Device.NotAllowed')"));
  wifi::wifiService service(backend_);
  ASSERT_TRUE(service.Init());
  ASSERT_TRUE(service.RequestNetworkScan());
  EXPECT_NE(service.GetNetwork("Home"), nullptr);
  ASSERT_TRUE(mock_->AddMethod(device_, "org.freedesktop.NetworkManager.Device.Wireless",
                               "GetAllAccessPoints", "", "ao",
                               "raise dbus.exceptions.DBusException('gone')"));
  EXPECT_FALSE(service.RequestNetworkScan());
  EXPECT_NE(service.GetNetwork("Home"), nullptr);
}

TEST_F(NmWifiBackendTest, ScanWaitsForANewLastScanWhereTheDeviceHasOne) {
  ASSERT_FALSE(mock_->AddAccessPoint(device_, "ap1", "Home", "AA:BB:CC:DD:EE:01", 2412, 80, kNmSecPsk)
                   .empty());
  // The template has no LastScan: the device gets one. The scan ends (LastScan
  // moves) a moment after the request, and a new access point comes with it, so a
  // backend that read at once would miss it. (Names inside finish() are looked up
  // as globals of the mock: objects, dbus.)
  ASSERT_TRUE(mock_->AddPropertyI64(device_, "org.freedesktop.NetworkManager.Device.Wireless",
                                    "LastScan", 1));
  // RequestScan returns at once and a timer runs finish() 300 ms later; returning False keeps the
  // timer from firing again. The access point is added before LastScan moves from 1 to 2, so a
  // reader woken by the new LastScan finds "Late" already in the list.
  ASSERT_TRUE(mock_->AddMethod(
      device_, "org.freedesktop.NetworkManager.Device.Wireless", "RequestScan", "a{sv}", "",
      "from gi.repository import GLib\n"
      "def finish():\n"
      "    objects['/org/freedesktop/NetworkManager'].AddAccessPoint('" + device_ +
          "', 'late', 'Late', 'AA:BB:CC:DD:EE:09', 2, 2437, 54000, 90, 0)\n"
      "    objects['" + device_ +
          "'].Set('org.freedesktop.NetworkManager.Device.Wireless', 'LastScan', dbus.Int64(2))\n"
      "    return False\n"
      "GLib.timeout_add(300, finish)\n"));
  ASSERT_TRUE(backend_->Init());
  std::vector<WifiAccessPoint> points;
  // The wait ends with the new LastScan, well inside the backend's bound.
  qvtest::LogCounter timedOut("no new scan within");
  ASSERT_TRUE(backend_->Scan(&points, nullptr));
  // A wait that ran out after its 10 seconds could also find "Late", so this count is what shows
  // that the change of LastScan ended it.
  EXPECT_EQ(timedOut.count(), 0);
  bool late = false;
  for (const WifiAccessPoint& point : points) late = late || point.ssid == "Late";
  EXPECT_TRUE(late);
}

// Follows one network through a first join, a repeated join, a leave and a join with a new key.
// The mock checks the key itself, so a return of 0 also proves what was sent over the bus.
TEST_F(NmWifiBackendTest, ConnectSendsThePskAndReadsTheNetworkBack) {
  ASSERT_FALSE(mock_->AddAccessPoint(device_, "ap1", "Pellory3-AP", "AA:BB:CC:DD:EE:01", 2412, 80,
                                     kNmSecPsk)
                   .empty());
  // The profile is added with the key; anything else is refused.
  ASSERT_TRUE(mock_->AddMethod(
      kNmManagerPath, kNmManagerIface, "AddAndActivateConnection", "a{sa{sv}}oo", "oo",
      "if str(args[0]['802-11-wireless-security']['psk']) != '12345678':\n"
      "    raise dbus.exceptions.DBusException('wrong psk')\n"
      "ret = self.add_and_activate_connection(self, args[0], args[1], args[2])\n"));
  wifi::wifiService service(backend_);
  ASSERT_TRUE(service.Init());
  // Set up before the first join, so that it sees the log lines of both calls with this key; the
  // count of 0 below means the key was not written to the log.
  qvtest::LogCounter secret("12345678");
  EXPECT_EQ(service.StartConnect("Pellory3-AP", "12345678"), 0);
  EXPECT_TRUE(service.IsCurrentSSID("Pellory3-AP"));
  EXPECT_EQ(backend_->CurrentBssid(), "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(backend_->LinkState(), WifiLinkState::kConnected);
  // Already on this SSID, so the answer is 1 rather than the 0 of a new join.
  EXPECT_EQ(service.StartConnect("Pellory3-AP", "12345678"), 1);
  EXPECT_EQ(secret.count(), 0);

  // A second join goes through the saved profile, its key updated.
  service.Disassociate();
  EXPECT_FALSE(service.IsCurrentSSID("Pellory3-AP"));
  // The mock names the profile after the access point, hence "ap1" and not the SSID.
  const std::string profile = "/org/freedesktop/NetworkManager/Settings/ap1";
  // Answers with the key the profile holds at that moment, so the read below shows whether the
  // second join really updated it.
  ASSERT_TRUE(mock_->AddMethod(
      profile, kNmProfileIface, "GetSecrets", "s", "a{sa{sv}}",
      "ret = {args[0]: {'psk': self.settings['802-11-wireless-security']['psk']}}"));
  // The replaced AddAndActivateConnection still refuses keys other than "12345678", so success
  // with this one shows that the join did not add a second profile.
  EXPECT_EQ(service.StartConnect("Pellory3-AP", "new-key-9"), 0);
  std::string saved;
  EXPECT_EQ(service.GetSavedPassword("Pellory3-AP", &saved), 0);
  EXPECT_EQ(saved, "new-key-9");
  EXPECT_EQ(service.GetSavedPassword("Unknown", &saved), -96);
}

// A profile whose key cannot be read gives the same -96 as an unknown SSID, and the caller's
// string keeps its value.
TEST_F(NmWifiBackendTest, SavedProfileWithoutAKeyGivesMinus96) {
  ASSERT_FALSE(mock_->AddAccessPoint(device_, "ap1", "Home", "AA:BB:CC:DD:EE:01", 2412, 80, kNmSecPsk)
                   .empty());
  ASSERT_FALSE(mock_->AddWiFiConnection(device_, "home", "Home").empty());
  wifi::wifiService service(backend_);
  ASSERT_TRUE(service.Init());
  std::string saved = "untouched";
  EXPECT_EQ(service.GetSavedPassword("Home", &saved), -96);
  EXPECT_EQ(saved, "untouched");
}

// One row: the reason reported with device state 120, and the outcome Associate must return for
// it.
struct NmReasonCase {
  uint32_t reason;
  WifiAssociateResult expected;
};

class NmWifiBackendReasons : public NmWifiBackendTest,
                             public ::testing::WithParamInterface<NmReasonCase> {};

// Checks the reason mapping end to end, as the backend meets it during a join, and not just as a
// function of two numbers.
TEST_P(NmWifiBackendReasons, AFailedDeviceStateGivesTheReasonsOutcome) {
  if (!mock_) return;
  ASSERT_FALSE(mock_->AddAccessPoint(device_, "ap1", "Home", "AA:BB:CC:DD:EE:01", 2412, 80, kNmSecPsk)
                   .empty());
  const std::string reason = std::to_string(GetParam().reason);
  // The template's activation runs first and the failure is written over its result, so the order
  // of these lines matters. args[1] is the device path. StateReason is a pair that repeats the
  // state before the reason. Both are set before the method replies.
  ASSERT_TRUE(mock_->AddMethod(
      kNmManagerPath, kNmManagerIface, "AddAndActivateConnection", "a{sa{sv}}oo", "oo",
      "ret = self.add_and_activate_connection(self, args[0], args[1], args[2])\n"
      "d = objects[args[1]]\n"
      "d.Set('org.freedesktop.NetworkManager.Device', 'State', dbus.UInt32(120))\n"
      "d.Set('org.freedesktop.NetworkManager.Device', 'StateReason', (dbus.UInt32(120), "
      "dbus.UInt32(" + reason + ")))\n"));
  ASSERT_TRUE(backend_->Init());
  EXPECT_EQ(backend_->Associate("Home", "12345678"), GetParam().expected);
}

// One reason for each outcome other than success.
INSTANTIATE_TEST_SUITE_P(Reasons, NmWifiBackendReasons,
                         ::testing::Values(NmReasonCase{7, kWifiAssociateInvalidKey},
                                           NmReasonCase{11, kWifiAssociateTimeout},
                                           NmReasonCase{9, kWifiAssociateFailed}),
                         [](const ::testing::TestParamInfo<NmReasonCase>& info) {
                           return "Reason" + std::to_string(info.param.reason);
                         });

// Turns the radio off through the backend and on again through the service. The service needs no
// Init of its own here, since it shares the backend initialised above.
TEST_F(NmWifiBackendTest, PowerSwitchesWirelessEnabled) {
  ASSERT_TRUE(backend_->Init());
  // Starts as the opposite of the value expected from the first read, so a value left unwritten
  // would show.
  bool enabled = true;
  ASSERT_TRUE(backend_->SetPower(false));
  ASSERT_TRUE(mock_->GetBool(kNmManagerPath, kNmManagerIface, "WirelessEnabled", &enabled));
  EXPECT_FALSE(enabled);
  wifi::wifiService service(backend_);
  ASSERT_TRUE(service.PowerOn());
  ASSERT_TRUE(mock_->GetBool(kNmManagerPath, kNmManagerIface, "WirelessEnabled", &enabled));
  EXPECT_TRUE(enabled);
}

// Does not use the fixture, which would add a device. The first bus is started without
// NetworkManager, the second has it but no Wi-Fi device; Init must fail on both, and the interface
// name stays empty.
TEST(NmWifiBackendAbsent, NoNetworkManagerOrNoWifiDeviceFailsInit) {
  std::string why;
  std::unique_ptr<NmMock> bus = NmMock::Start(&why, false);
  if (!bus) GTEST_SKIP() << why;
  WifiBackendOptions options;
  options.busAddress = bus->address();
  wifi::wifiService service(MakeNmWifiBackend(options));
  EXPECT_FALSE(service.Init());

  std::unique_ptr<NmMock> empty = NmMock::Start(&why);
  if (!empty) GTEST_SKIP() << why;
  options.busAddress = empty->address();
  NmWifiBackend backend(options);
  EXPECT_FALSE(backend.Init());
  EXPECT_TRUE(backend.InterfaceName().empty());
}

}  // namespace
