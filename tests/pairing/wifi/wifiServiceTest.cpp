/*
 * Tests wifiService on a fake backend that plays back prepared access points, link states and
 * results, and records the calls it receives. A test sets up the fake, calls the service, and then
 * checks the return code, the recorded calls, the service's network list or its log lines. Changes
 * to the list travel on through a WlanObserver, whose callback the fixture stores in reports_ for
 * later checks. Separate tests cover the sort order of networks, a failing Init and the observer's
 * own lifetime.
 */
#include "pairing/wifi/wifiService.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pairing/wifi/WlanObserver.h"
#include "support/platform/FakeWifiBackend.h"
#include "support/platform/LogCounter.h"

namespace {

using qvtest::FakeWifiBackend;

// Builds one scan result. The defaults for signal and security let a test spell out just what it
// is about.
WifiAccessPoint ScanPoint(std::string ssid, std::string bssid, int32_t band, int32_t signal = -50,
                      std::string security = "WPA-PSK") {
  WifiAccessPoint point;
  point.ssid = std::move(ssid);
  point.bssid = std::move(bssid);
  point.band = band;
  point.signalStrength = signal;
  point.security = std::move(security);
  return point;
}

// One observer call: the event number and a copy of its dictionary, whose keys are GUIDs.
struct WlanReport {
  int event;
  QVariantMap map;
};

// Wires fake, service and observer together. The observer is attached in the constructor body,
// when reports_ already exists, because the callback appends to it.
class WifiServiceTest : public ::testing::Test {
 protected:
  WifiServiceTest()
      : backend_(std::make_shared<FakeWifiBackend>()),
        service_(backend_),
        observer_([this](const QVariant& event, QVariant& map) {
          reports_.push_back({event.toInt(), map.toMap()});
        }) {
    // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(service_.Init());
    service_.SetObserver(&observer_);
  }

  std::shared_ptr<FakeWifiBackend> backend_;
  wifi::wifiService service_;
  WlanObserver observer_;
  std::vector<WlanReport> reports_;
};

// One row of the retry table. The results are handed out one per association, and once they are
// used up the fake answers with success; "associations" and "reinits" count what the service did
// with them.
struct WifiConnectCase {
  const char* name;
  std::deque<WifiAssociateResult> results;
  int expected;
  size_t associations;
  int reinits;
  const char* finalLine;  // expected once per failed round; null: none
  int finalLines;
};

class WifiServiceConnect : public ::testing::TestWithParam<WifiConnectCase> {};

// Checks the two nested limits of StartConnect: up to five associations in a round, and one
// restart of the backend after a round that ended on an invalid key.
TEST_P(WifiServiceConnect, RetriesTimeOutsAndRestartsOnceOnAnInvalidKey) {
  const WifiConnectCase& c = GetParam();
  auto backend = std::make_shared<FakeWifiBackend>();
  backend->SetAccessPoints({ScanPoint("Home", "AA:BB:CC:DD:EE:01", 2400)});
  backend->QueueAssociateResults(c.results);
  wifi::wifiService service(backend);
  ASSERT_TRUE(service.Init());
  // Without a line of its own a row watches for the common prefix, so its count of 0 means that no
  // round logged a failure at all.
  qvtest::LogCounter finalLine(c.finalLine != nullptr ? c.finalLine : "re-try times:");
  EXPECT_EQ(service.StartConnect("Home", "12345678"), c.expected);
  EXPECT_EQ(backend->associations().size(), c.associations);
  // The 1 is the service's own Init above; a restart adds another.
  EXPECT_EQ(backend->initCount(), 1 + c.reinits);
  EXPECT_EQ(finalLine.count(), c.finalLines);
  // The attempts after a restart must carry the same SSID and key as the first.
  for (const auto& association : backend->associations()) {
    EXPECT_EQ(association.ssid, "Home");
    EXPECT_EQ(association.psk, "12345678");
  }
}

// More than the ten that two rounds use up. With fewer, the fake would run out and answer with
// success, hiding a service that keeps restarting.
const std::deque<WifiAssociateResult> kWifiTwentyInvalidKeys(20, kWifiAssociateInvalidKey);

// Traced through: two time-outs and then success make 3 associations. Five time-outs end the round
// with -100 and no restart. Another failure ends it on the first try, logged as 0 retries. Invalid
// keys give 5 associations, a restart and 5 more, so 10 in total with two final lines; if the
// sixth succeeds, the result is 0 with one line.
INSTANTIATE_TEST_SUITE_P(
    Table, WifiServiceConnect,
    ::testing::Values(
        WifiConnectCase{"TimeOutTimeOutOk", {kWifiAssociateTimeout, kWifiAssociateTimeout}, 0, 3, 0,
                    nullptr, 0},
        WifiConnectCase{"FiveTimeOuts", std::deque<WifiAssociateResult>(5, kWifiAssociateTimeout),
                    -100, 5, 0, "re-try times:5", 1},
        WifiConnectCase{"OtherFailure", {kWifiAssociateFailed}, -100, 1, 0, "re-try times:0", 1},
        // A key that stays invalid restarts once, not for ever.
        WifiConnectCase{"InvalidKeyTwice", kWifiTwentyInvalidKeys, -100, 10, 1, "re-try times:5", 2},
        WifiConnectCase{"InvalidKeyThenOk",
                    std::deque<WifiAssociateResult>(5, kWifiAssociateInvalidKey), 0, 6, 1,
                    "re-try times:5", 1}),
    [](const ::testing::TestParamInfo<WifiConnectCase>& info) { return std::string(info.param.name); });

// Two early answers: 1 when already on the SSID, and -94 when no access point carries it. Neither
// may associate, and the range check does not go through a counted scan.
TEST_F(WifiServiceTest, StartConnectAnswersWithoutAssociatingWhenOnTheSsidOrItIsNotInRange) {
  backend_->SetAccessPoints({ScanPoint("Home", "AA:BB:CC:DD:EE:01", 2400)});
  backend_->SetCurrent("Home", "AA:BB:CC:DD:EE:01", WifiLinkState::kConnected);
  EXPECT_EQ(service_.StartConnect("Home", "pw"), 1);
  backend_->SetCurrent("", "", WifiLinkState::kDown);
  EXPECT_EQ(service_.StartConnect("Elsewhere", "pw"), -94);
  EXPECT_TRUE(backend_->associations().empty());
  EXPECT_EQ(backend_->scanCount(), 0);
}

// An empty password falls back on the passphrase kept in the network's properties; a given one
// wins over it.
TEST_F(WifiServiceTest, StartConnectTakesTheStoredPassphraseOnlyWithoutAPassword) {
  backend_->SetAccessPoints({ScanPoint("Home", "AA:BB:CC:DD:EE:01", 2400)});
  Map stored;
  stored["Passphrase"] = QVObj("stored-pw");
  EXPECT_TRUE(service_.SetNetworkProperty("Home", QVObj(stored)));
  EXPECT_EQ(service_.StartConnect("Home", ""), 0);
  // Leaves the network first, as otherwise the second StartConnect would answer 1 without an
  // association to look at.
  backend_->Disassociate();
  EXPECT_EQ(service_.StartConnect("Home", "given-pw"), 0);
  const auto associations = backend_->associations();
  ASSERT_EQ(associations.size(), 2u);
  EXPECT_EQ(associations[0].psk, "stored-pw");
  EXPECT_EQ(associations[1].psk, "given-pw");
}

// Shows which access point speaks for an SSID that has several: the first one scanned, or the one
// currently associated. The empty SSID gets a record as well.
TEST_F(WifiServiceTest, ScanKeepsOneRecordPerSsidFromTheFirstOrTheAssociatedAccessPoint) {
  backend_->SetAccessPoints({
      ScanPoint("Dual", "AA:BB:CC:DD:EE:01", 2400, -40, "WPA-PSK"),
      ScanPoint("Dual", "AA:BB:CC:DD:EE:02", 5000, -70, "WPA-EAP"),
      ScanPoint("Open", "AA:BB:CC:DD:EE:03", 5000, -60, "None"),
      ScanPoint("", "AA:BB:CC:DD:EE:04", 2400, -80, "None"),
  });
  ASSERT_TRUE(service_.RequestNetworkScan());
  std::unique_ptr<Map> dual = service_.GetNetwork("Dual");
  ASSERT_NE(dual, nullptr);
  Map& wifiMap = (*dual)["WiFi"].ToMap();
  EXPECT_STREQ(wifiMap["BSSID"].ToCString(), "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(wifiMap["Frequency"].ToInt32(), 2400);
  EXPECT_EQ(wifiMap["SignalStrength"].ToInt32(), -40);
  EXPECT_STREQ(wifiMap["Security"].ToCString(), "WPA-PSK");
  Map& bands = wifiMap["FrequencyList"].ToMap();
  ASSERT_EQ(bands.size(), 2u);
  // The band list is a map with the positions "0" and "1" as text keys, in the order the bands
  // were met.
  EXPECT_EQ(bands["0"].ToInt32(), 2400);
  EXPECT_EQ(bands["1"].ToInt32(), 5000);

  // On the second access point, its record describes that one.
  backend_->SetCurrent("Dual", "AA:BB:CC:DD:EE:02", WifiLinkState::kConnected);
  ASSERT_TRUE(service_.RequestNetworkScan());
  dual = service_.GetNetwork("Dual");
  ASSERT_NE(dual, nullptr);
  Map& now = (*dual)["WiFi"].ToMap();
  EXPECT_STREQ(now["BSSID"].ToCString(), "AA:BB:CC:DD:EE:02");
  EXPECT_EQ(now["Frequency"].ToInt32(), 5000);
  EXPECT_STREQ(now["Security"].ToCString(), "WPA-EAP");
  EXPECT_STREQ((*dual)["ConnectionState"].ToCString(), "Connected");
  // Changing the described access point does not shrink the band list.
  EXPECT_EQ(now["FrequencyList"].ToMap().size(), 2u);

  // Event 1 lists GUID -> BSSID in NetworkOrder: connected first, then GUIDs.
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].event, 1);
  // QVariantMap sorts its keys itself, so this comparison covers the content; the order is checked
  // through EnumNetworks below.
  const QVariantMap expected{{"", "AA:BB:CC:DD:EE:04"},
                             {"Dual", "AA:BB:CC:DD:EE:02"},
                             {"Open", "AA:BB:CC:DD:EE:03"}};
  EXPECT_EQ(reports_[1].map, expected);
  std::vector<std::unique_ptr<Map>> listed;
  ASSERT_TRUE(service_.EnumNetworks("All", &listed, false));
  ASSERT_EQ(listed.size(), 3u);
  // "Dual" leads because it is connected. The other two are equal in state and type, so the GUID
  // decides, and the empty one sorts before "Open".
  EXPECT_STREQ((*listed[0])["GUID"].ToCString(), "Dual");
  EXPECT_STREQ((*listed[1])["GUID"].ToCString(), "");
  EXPECT_STREQ((*listed[2])["GUID"].ToCString(), "Open");
  // The last argument of EnumNetworks was false, which leaves HexSSID out of the map.
  EXPECT_EQ((*listed[0])["WiFi"].ToMap().count("HexSSID"), 0u);
}

// The fake's access points are cleared as well, so finding "Home" afterwards shows that the old
// list was kept. The one report is from the first scan.
TEST_F(WifiServiceTest, AFailedScanKeepsTheListAndReportsNothing) {
  backend_->SetAccessPoints({ScanPoint("Home", "AA:BB:CC:DD:EE:01", 2400)});
  ASSERT_TRUE(service_.RequestNetworkScan());
  backend_->SetScanFails(true);
  backend_->SetAccessPoints({});
  qvtest::LogCounter error("scanForNetworksWithName Error:");
  EXPECT_FALSE(service_.RequestNetworkScan());
  EXPECT_EQ(error.count(), 1);
  EXPECT_NE(service_.GetNetwork("Home"), nullptr);
  EXPECT_EQ(reports_.size(), 1u);
}

// Fields without a value are left out of the map instead of appearing as zero or empty text, so
// readers can tell unset from set.
TEST_F(WifiServiceTest, FullPropertyMapCarriesHexSsidAndLeavesUnsetFieldsOut) {
  wifi::NetworkProperties record;
  record.GUID = record.SSID = record.Name = "ab";
  const Map brief = record.ToPropertyMap(true);
  Map full = brief;
  // Two upper-case hex digits per byte: 'a' is 0x61 and 'b' is 0x62, giving "6162".
  EXPECT_STREQ(full["WiFi"].ToMap()["HexSSID"].ToCString(), "6162");
  EXPECT_EQ(full["WiFi"].ToMap().count("Frequency"), 0u);
  EXPECT_EQ(full["WiFi"].ToMap().count("FrequencyList"), 0u);
  EXPECT_EQ(full["WiFi"].ToMap().count("BSSID"), 0u);
  EXPECT_TRUE(full["Connectable"].ToBool());
  // The explicit length keeps the leading zero byte, at which a plain C string would end. 0xff
  // must give "FF" even where char is signed.
  EXPECT_EQ(wifi::HexSSID(std::string("\x00\xff", 2)), "00FF");
}

// Sorts by connection state, then type, then GUID. In the first four pairs the GUIDs "z" and "a"
// point the other way, so a pair passes just when the earlier key decides. Ethernet comes first
// and other types run backwards, so "WiFi" stands before "Bluetooth"; GUIDs compare by byte, with
// "A" before "a".
TEST(WifiNetworkOrder, StateThenEthernetFirstAndTypesDescendingThenGuid) {
  auto make = [](const char* state, const char* type, const char* guid) {
    wifi::NetworkProperties p;
    p.ConnectionState = state;
    p.Type = type;
    p.GUID = guid;
    return p;
  };
  struct Case {
    wifi::NetworkProperties a, b;
  };
  // Each |a| sorts before its |b|.
  const Case cases[] = {
      {make("Connected", "WiFi", "z"), make("Connecting", "WiFi", "a")},
      {make("Connecting", "WiFi", "z"), make("NotConnected", "Ethernet", "a")},
      {make("NotConnected", "Ethernet", "z"), make("NotConnected", "WiFi", "a")},
      {make("NotConnected", "WiFi", "z"), make("NotConnected", "Bluetooth", "a")},
      {make("NotConnected", "WiFi", "A"), make("NotConnected", "WiFi", "a")},
      {make("NotConnected", "WiFi", ""), make("NotConnected", "WiFi", "\x80")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.GUID + " / " + c.b.GUID);
    EXPECT_TRUE(wifi::NetworkOrder(c.a, c.b));
    // The reverse must be false, since a sort such as std::sort needs a strict order.
    EXPECT_FALSE(wifi::NetworkOrder(c.b, c.a));
  }
}

// Builds a complete map that AddNetwork accepts for an unlisted SSID. Tests take a copy and spoil
// one entry, so a refusal can be traced to that entry. AutoConnect is an integer here, not a bool.
Map WifiNetworkMap(const char* ssid) {
  Map wifiMap;
  wifiMap["Security"] = QVObj("WPA-PSK");
  wifiMap["SSID"] = QVObj(ssid);
  wifiMap["Passphrase"] = QVObj("pw");
  wifiMap["AutoConnect"] = QVObj(int32_t{1});
  Map map;
  map["Type"] = QVObj("WiFi");
  map["Name"] = QVObj(ssid);
  map["GUID"] = QVObj(ssid);
  map["ConnectionState"] = QVObj("NotConnected");
  map["WiFi"] = QVObj(wifiMap);
  return map;
}

// Tells apart two kinds of bad input: a map that does not fit is refused with false, while one
// with a needed value absent or of the wrong type throws NumBaseException.
TEST_F(WifiServiceTest, AddNetworkAcceptsOnlyWifiMapsOfUnlistedSsids) {
  backend_->SetAccessPoints({ScanPoint("Listed", "AA:BB:CC:DD:EE:01", 2400)});
  ASSERT_TRUE(service_.RequestNetworkScan());
  std::string key;
  EXPECT_FALSE(service_.AddNetwork("", WifiNetworkMap("Listed"), &key));
  Map ethernet = WifiNetworkMap("New");
  ethernet["Type"] = QVObj("Ethernet");
  EXPECT_FALSE(service_.AddNetwork("", ethernet, &key));
  Map noWifi = WifiNetworkMap("New");
  noWifi.erase("WiFi");
  EXPECT_FALSE(service_.AddNetwork("", noWifi, &key));
  // None of the three refusals wrote to the key.
  EXPECT_TRUE(key.empty());

  // Missing or mistyped values throw.
  Map noName = WifiNetworkMap("New");
  noName.erase("Name");
  EXPECT_THROW(service_.AddNetwork("", noName, &key), NumBaseException);
  Map textAutoConnect = WifiNetworkMap("New");
  textAutoConnect["WiFi"].ToMap()["AutoConnect"] = QVObj("yes");
  EXPECT_THROW(service_.AddNetwork("", textAutoConnect, &key), NumBaseException);
  Map numberSsid = WifiNetworkMap("New");
  numberSsid["WiFi"].ToMap()["SSID"] = QVObj(int32_t{5});
  EXPECT_THROW(service_.AddNetwork("", numberSsid, &key), NumBaseException);

  Map untyped = WifiNetworkMap("New");
  untyped.erase("Type");
  // An absent Type is accepted, unlike a Type that names something else.
  EXPECT_TRUE(service_.AddNetwork("", untyped, &key));
  EXPECT_EQ(key, "New");
  // The list is not changed; the map is kept as the network's properties.
  EXPECT_EQ(service_.GetNetwork("New"), nullptr);
}

// A refused type neither scans nor touches the caller's list. An empty type is accepted, and since
// the service has no networks yet it scans once by itself.
TEST_F(WifiServiceTest, EnumNetworksRefusesOtherTypesAndScansAnEmptyList) {
  backend_->SetAccessPoints({ScanPoint("Home", "AA:BB:CC:DD:EE:01", 2400)});
  std::vector<std::unique_ptr<Map>> list;
  list.push_back(std::make_unique<Map>());
  EXPECT_FALSE(service_.EnumNetworks("Ethernet", &list, true));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(backend_->scanCount(), 0);
  EXPECT_TRUE(service_.EnumNetworks("", &list, true));
  EXPECT_EQ(backend_->scanCount(), 1);
  // Results are appended, so the entry put in beforehand is still at index 0 and "Home" is at
  // index 1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ((*list[1])["WiFi"].ToMap()["HexSSID"].ToCString(), "486F6D65");
}

// Covers the return codes for leaving a network and for reading a key: -97 when not on that SSID,
// -100 when the power switch fails, -96 when no key is saved.
TEST_F(WifiServiceTest, DisconnectPowerAndSavedPassword) {
  EXPECT_EQ(service_.StartDisconnect("Home"), -97);
  EXPECT_TRUE(backend_->powerCalls().empty());
  backend_->SetCurrent("Home", "AA:BB:CC:DD:EE:01", WifiLinkState::kConnected);
  EXPECT_EQ(service_.StartDisconnect("Home"), 0);
  // Leaving is done by switching the power off and on again, in that order.
  EXPECT_EQ(backend_->powerCalls(), (std::vector<bool>{false, true}));
  backend_->SetPowerFails(true);
  // The fake still has "Home" as its current network, so this call gets past the -97 check and
  // reaches the failing power switch.
  EXPECT_EQ(service_.StartDisconnect("Home"), -100);
  EXPECT_FALSE(service_.PowerOn());

  backend_->SetSavedPassword("Home", "secret");
  std::string password = "untouched";
  EXPECT_EQ(service_.GetSavedPassword("Other", &password), -96);
  EXPECT_EQ(password, "untouched");
  EXPECT_EQ(service_.GetSavedPassword("Home", &password), 0);
  EXPECT_EQ(password, "secret");
}

// Follows the reports by index: 0 is the scan, 1 is "A" joined with nothing left behind, and
// moving to "B" adds 2 for the network left and 3 for the one joined.
TEST_F(WifiServiceTest, InterfaceNotificationReportsTheLeftAndTheJoinedNetwork) {
  backend_->SetAccessPoints({ScanPoint("A", "AA:BB:CC:DD:EE:01", 2400),
                             ScanPoint("B", "AA:BB:CC:DD:EE:02", 2400)});
  backend_->SetCurrent("A", "AA:BB:CC:DD:EE:01", WifiLinkState::kConnected);
  ASSERT_TRUE(service_.RequestNetworkScan());
  service_.OnInterfaceNotification();
  backend_->SetCurrent("B", "AA:BB:CC:DD:EE:02", WifiLinkState::kConnecting);
  service_.OnInterfaceNotification();
  ASSERT_EQ(reports_.size(), 4u);
  EXPECT_EQ(reports_[1].event, 2);
  EXPECT_EQ(reports_[1].map.keys(), QStringList{"A"});
  EXPECT_EQ(reports_[2].event, 2);
  EXPECT_EQ(reports_[2].map.keys(), QStringList{"A"});
  EXPECT_EQ(reports_[3].map.keys(), QStringList{"B"});
  // The listed record takes over the link state without a new scan.
  EXPECT_STREQ((*service_.GetNetwork("B"))["ConnectionState"].ToCString(), "Connecting");

  // An unlisted SSID rebuilds the list first.
  backend_->SetAccessPoints({ScanPoint("C", "AA:BB:CC:DD:EE:03", 5000)});
  backend_->SetCurrent("C", "AA:BB:CC:DD:EE:03", WifiLinkState::kConnected);
  service_.OnInterfaceNotification();
  // Three more reports, at indexes 4 to 6. The rebuilt list is announced as event 1 at index 5,
  // before "C" is reported at index 6, so a receiver knows of the network by then.
  ASSERT_EQ(reports_.size(), 7u);
  EXPECT_EQ(reports_[5].event, 1);
  EXPECT_EQ(reports_[6].map.keys(), QStringList{"C"});
}

// A failed Init is not final: on the second service the first attempt fails, Reinit tries again,
// and the interface name is then available.
TEST(WifiServiceInit, NullBackendFailsWithItsLogLine) {
  qvtest::LogCounter line("Failed to initialize default interface.");
  wifi::wifiService service(MakeNullWifiBackend());
  EXPECT_FALSE(service.Init());
  EXPECT_EQ(line.count(), 1);
  auto fake = std::make_shared<FakeWifiBackend>();
  fake->SetInitResults({false, true});
  wifi::wifiService reopened(fake);
  EXPECT_FALSE(reopened.Init());
  EXPECT_TRUE(reopened.Reinit());
  EXPECT_EQ(reopened.InterfaceName(), "wlfake0");
}

// The second constructor argument makes the observer delete itself after its callback, so that one
// is created with new and has no delete here. An observer on the stack must go without the flag.
TEST(WlanObserverTest, HandsEventAndDictionaryAndDeletesItselfWhenAsked) {
  int calls = 0;
  QVariant lastMap;
  auto* observer = new WlanObserver(
      [&](const QVariant& event, QVariant& map) {
        ++calls;
        EXPECT_EQ(event.toInt(), 2);
        lastMap = map;
      },
      true);
  Map map;
  map["Home"] = QVObj("x");
  observer->OnNetworkChanged(2, &map);  // deletes itself: ASan catches a leak or reuse
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lastMap.toMap().value("Home").toString(), "x");
  WlanObserver kept([&](const QVariant&, QVariant& m) { lastMap = m; });
  kept.OnNetworkChanged(1, nullptr);
  // lastMap still held the first dictionary, so an invalid value shows that the callback ran and
  // that a null map arrives as an invalid QVariant.
  EXPECT_FALSE(lastMap.isValid());
}

}  // namespace
