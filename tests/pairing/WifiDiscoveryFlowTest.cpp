/*
 * Drives one pairing flow from scan through connect to the saving of the dongle's file, with the
 * Wi-Fi adapter, the address watch, the volumes and the shell replaced by fakes. The fixture
 * builds each flow and records what comes back: status changes, scan lists, and how many of these
 * callbacks ran off the main thread. Scan reports arrive while the test pumps its GUI loop,
 * whereas a connect blocks its caller until it has an outcome. Tests that need a given
 * interleaving therefore hold the fake scan, or act from a second thread.
 */
#include "pairing/WifiDiscoveryFlowController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QVariantList>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ProfileData.h"
#include "platform/VolumeList.h"
#include "support/app/ExitDuringWait.h"
#include "support/app/FakeShellHost.h"
#include "support/app/TestGuiThread.h"
#include "support/platform/FakeIpv4Watcher.h"
#include "support/platform/FakeVolumeList.h"
#include "support/platform/FakeWifiBackend.h"
#include "support/platform/LogCounter.h"

namespace {

using qvtest::FakeWifiBackend;

// Upper bound for a wait that should normally end much sooner; it is reached only when an expected
// event fails to come.
constexpr int kFlowBoundMs = 20000;
using Flow = WifiDiscoveryFlowController;

// Sets the two names only; the remaining fields of the access point keep their defaults.
WifiAccessPoint Point(std::string ssid, std::string bssid) {
  WifiAccessPoint point;
  point.ssid = std::move(ssid);
  point.bssid = std::move(bssid);
  return point;
}

// A file that can't be opened reads as an empty string, so a missing file shows up in the caller's
// text checks rather than here.
std::string ReadSavedFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A flow over a fake adapter ("wlan0" with two networks), a fake address watch
// and a temporary volume labelled "QVDONGLE"; the test's thread is the main one.
class WifiDiscoveryFlowTest : public ::testing::Test {
 protected:
  // The label is given in lower case while the mounted volume is "QVDONGLE", so a successful Save
  // also shows that the match ignores case. The folder vol/Cfg has to exist on disk, as the
  // volume's path and the profile's config path together lead there.
  WifiDiscoveryFlowTest() : m_Main(std::this_thread::get_id()) {
    m_Backend->SetAccessPoints({Point("Office", "AA:BB:CC:DD:EE:01"), Point("Lab", "AA:BB:CC:DD:EE:02")});
    QDir().mkpath(m_Dir.filePath("vol/Cfg"));
    m_Profile->setLabelName("qvdongle");
    m_Profile->setConfigPath("/Cfg");
  }

  // Builds a flow from the fixture's shared fakes and subscribes to its status changes. Set the
  // backend's starting behaviour before the call, since creation already consults it. The result
  // is null when the adapter can't be initialised. Each call points m_Watcher at the newest flow's
  // watcher.
  std::shared_ptr<Flow> MakeFlow(int addressWaits = 11, double addressWaitSeconds = 1.0) {
    WifiDiscoveryFlowOptions options;
    options.backend = m_Backend;
    auto watcher = std::make_unique<FakeIpv4Watcher>();
    // Taken before the move, after which the unique_ptr is empty. The fixture doesn't own the
    // watcher, so use this pointer only while the flow lives.
    m_Watcher = watcher.get();
    options.watcher = std::move(watcher);
    options.volumes = std::make_shared<qvtest::FakeVolumeList>(
        std::vector<MountedVolume>{{m_Dir.filePath("vol").toStdString(), "QVDONGLE"}});
    m_Shell.profile = m_Profile;
    options.shell = &m_Shell;
    options.cipherKey = PairingCipherKey();
    options.addressWaits = addressWaits;
    options.addressWaitSeconds = addressWaitSeconds;
    std::shared_ptr<Flow> flow = Flow::Create(std::move(options));
    if (flow != nullptr) {
      m_StatusSubscriptions.push_back(flow->FlowStatusChanged().AddHandler(this, "status", [this](const QVariant& argument) {
        const QVariantList list = argument.toList();
        // The new status is the third entry of the event's argument list; a shorter list would be
        // recorded as 0.
        m_Statuses.push_back(list.value(2).toInt());
        if (std::this_thread::get_id() != m_Main) ++m_OffMain;
      }));
    }
    return flow;
  }

  // The handler writes into the fixture, so it stays valid even when the flow it was given to is
  // gone.
  Flow::ScanResultHandler Receiver() {
    return [this](const QMap<QString, QString>& list) {
      m_Lists.push_back(list);
      if (std::this_thread::get_id() != m_Main) ++m_OffMain;
    };
  }

  bool PumpUntil(const std::function<bool()>& done) { return m_Gui.gui().PumpUntil(done, kFlowBoundMs); }

  apptest::ScopedTestGuiThread m_Gui;
  const std::thread::id m_Main;
  QTemporaryDir m_Dir;
  std::shared_ptr<FakeWifiBackend> m_Backend = std::make_shared<FakeWifiBackend>();
  FakeIpv4Watcher* m_Watcher = nullptr;
  std::shared_ptr<ProfileData> m_Profile = std::make_shared<ProfileData>();
  apptest::FakeShellHost m_Shell;
  std::vector<int> m_Statuses;
  std::vector<QMap<QString, QString>> m_Lists;
  // Counts status changes and lists delivered on another thread than m_Main; tests that check it
  // expect 0.
  int m_OffMain = 0;
  // Declared last and so destroyed first, before the vectors the handlers write to.
  std::vector<OVCEvent::Subscription> m_StatusSubscriptions;
};

TEST_F(WifiDiscoveryFlowTest, NoFlowWithoutAnAdapter) {
  m_Backend->SetInitResults({false});
  EXPECT_EQ(MakeFlow(), nullptr);
}

TEST_F(WifiDiscoveryFlowTest, AScanHandsItsListToTheReceiverOnMainThenStandsReady) {
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->FlowStatus(), Flow::kCreated);
  EXPECT_EQ(flow->DongleBundleName(), "qvpresenter.app");
  ASSERT_TRUE(flow->ScanWifi(Receiver()));
  EXPECT_EQ(flow->FlowStatus(), Flow::kScanning);
  // The list is checked right after this wait with no further pumping, so the flow must hand it
  // over before it turns kReady.
  ASSERT_TRUE(PumpUntil([&] { return flow->FlowStatus() == Flow::kReady; }));
  ASSERT_EQ(m_Lists.size(), 1u);
  // Maps each SSID to its BSSID; the map sorts its keys, so the order of the fake's networks
  // doesn't matter.
  const QMap<QString, QString> expected{{"Office", "AA:BB:CC:DD:EE:01"}, {"Lab", "AA:BB:CC:DD:EE:02"}};
  EXPECT_EQ(m_Lists[0], expected);
  EXPECT_EQ(m_Statuses, (std::vector<int>{Flow::kScanning, Flow::kReady}));
  EXPECT_EQ(m_OffMain, 0);
  EXPECT_EQ(flow->Exception(), 0);

  // The listed network's properties; none for one that is not listed.
  const std::optional<QVariantMap> office = flow->GetWifiProperties("Office");
  ASSERT_TRUE(office.has_value());
  EXPECT_EQ(office->value("GUID").toString(), "Office");
  EXPECT_EQ(office->value("WiFi").toMap().value("BSSID").toString(), "AA:BB:CC:DD:EE:01");
  EXPECT_FALSE(flow->GetWifiProperties("Elsewhere").has_value());

  // A second scan goes the same way.
  ASSERT_TRUE(flow->ScanWifi(Receiver()));
  // ScanWifi has already left kReady when it returns, so this wait can't be satisfied by the first
  // scan's status.
  ASSERT_TRUE(PumpUntil([&] { return flow->FlowStatus() == Flow::kReady; }));
  EXPECT_EQ(m_Lists.size(), 2u);
}

TEST_F(WifiDiscoveryFlowTest, AFailedScanStandsReadyWithoutAList) {
  m_Backend->SetScanFails(true);
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  // Starting the scan still succeeds; the failure shows up later, and ends in kReady rather than
  // kFailed.
  ASSERT_TRUE(flow->ScanWifi(Receiver()));
  ASSERT_TRUE(PumpUntil([&] { return flow->FlowStatus() == Flow::kReady; }));
  EXPECT_TRUE(m_Lists.empty());
  EXPECT_EQ(m_Statuses, (std::vector<int>{Flow::kScanning, Flow::kReady}));
  EXPECT_EQ(m_OffMain, 0);
}

TEST_F(WifiDiscoveryFlowTest, NoWifiPowerFailsTheScan) {
  m_Backend->SetPowerFails(true);
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  // Power is checked before a scan starts: the call itself fails, kScanning is never announced and
  // the backend sees no scan.
  EXPECT_FALSE(flow->ScanWifi(Receiver()));
  EXPECT_EQ(flow->Exception(), Flow::kNoWifiPower);
  EXPECT_EQ(m_Statuses, (std::vector<int>{Flow::kFailed}));
  EXPECT_EQ(m_Backend->scanCount(), 0);
}

TEST_F(WifiDiscoveryFlowTest, AReportAfterTheScanningStatusIsDropped) {
  qvtest::LogCounter dropped("a late scan report is dropped");
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  // Holding the scan keeps the flow in kScanning for as long as the test needs. Waiting until the
  // scan has reached the backend makes sure that the status changes below really happen in
  // mid-scan.
  m_Backend->HoldScans();
  ASSERT_TRUE(flow->ScanWifi(Receiver()));
  ASSERT_TRUE(m_Backend->WaitForScanWaiting(kFlowBoundMs));
  // Meanwhile a connect is refused: a scan runs.
  EXPECT_FALSE(flow->Connect2AP("Office", "12345678"));
  EXPECT_TRUE(m_Backend->associations().empty());
  // The window moves on before the list comes.
  flow->setFlowStatus(Flow::kReady);
  m_Backend->ReleaseScans();
  // The empty list alone would prove nothing, as it is also empty before the report arrives; the
  // logged drop shows that the report came and was refused.
  ASSERT_TRUE(PumpUntil([&] { return dropped.count() == 1; }));
  EXPECT_TRUE(m_Lists.empty());
  // The kReady here is the one the test set itself; the dropped report adds no status of its own.
  EXPECT_EQ(m_Statuses, (std::vector<int>{Flow::kScanning, Flow::kReady}));
}

TEST_F(WifiDiscoveryFlowTest, TheDonglesRemovalCancelsTheScan) {
  qvtest::LogCounter dropped("a late scan report is dropped");
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  m_Backend->HoldScans();
  ASSERT_TRUE(flow->ScanWifi(Receiver()));
  ASSERT_TRUE(m_Backend->WaitForScanWaiting(kFlowBoundMs));
  flow->OnDongleUnmounted(QVariantList{QVariant(), QString()});
  EXPECT_EQ(flow->Exception(), Flow::kDongleRemoved);
  EXPECT_EQ(flow->FlowStatus(), Flow::kFailed);
  m_Backend->ReleaseScans();
  ASSERT_TRUE(PumpUntil([&] { return dropped.count() == 1; }));
  EXPECT_TRUE(m_Lists.empty());
  // The late report must not lift the flow out of kFailed back to kReady.
  EXPECT_EQ(flow->FlowStatus(), Flow::kFailed);
}

TEST_F(WifiDiscoveryFlowTest, AFlowThatGoesDuringTheHandOverDropsItsReport) {
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  m_Backend->HoldScans();
  ASSERT_TRUE(flow->ScanWifi(Receiver()));
  ASSERT_TRUE(m_Backend->WaitForScanWaiting(kFlowBoundMs));
  m_Backend->ReleaseScans();
  flow.reset();  // waits for the scan thread, whose report is then on its way
  // Runs what the scan thread queued for the main thread. The receiver's fixture is still alive,
  // so a report wrongly delivered would appear in m_Lists.
  m_Gui.gui().Pump(0);
  EXPECT_TRUE(m_Lists.empty());
}

TEST_F(WifiDiscoveryFlowTest, ConnectOnTheCurrentNetworkNeedsNoAddress) {
  m_Backend->SetCurrent("Office", "AA:BB:CC:DD:EE:01", WifiLinkState::kConnected);
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  EXPECT_TRUE(flow->CompareNetworkGUID("Office"));
  EXPECT_FALSE(flow->CompareNetworkGUID("Lab"));
  // Puts the flow where a finished scan would leave it. This raises a status event too, hence the
  // clearing before the connect is judged.
  flow->setFlowStatus(Flow::kReady);
  m_Statuses.clear();
  EXPECT_TRUE(flow->Connect2AP("Office", "12345678"));
  EXPECT_EQ(m_Statuses, (std::vector<int>{Flow::kConnecting, Flow::kConnected, Flow::kReady}));
  // The link is already up on the wanted network, so the flow passes through its usual statuses
  // without associating again.
  EXPECT_TRUE(m_Backend->associations().empty());
  // The connect's address watch ended with it.
  EXPECT_EQ(m_Watcher->WatchCalls(), 1);
  EXPECT_EQ(m_Watcher->WatchedService(), "");
}

TEST_F(WifiDiscoveryFlowTest, ConnectWaitsForTheNewAddress) {
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  flow->setFlowStatus(Flow::kReady);
  m_Statuses.clear();
  // The address comes from the watcher's thread once the association is under way.
  std::thread watcherSide([&] {
    // Reporting waits for the association, so the address can't arrive before the connect has
    // asked for one. The loop gives up after 2000 rounds of 10 ms, about 20 s, so the join below
    // can't hang if no association ever comes.
    for (int i = 0; i < kFlowBoundMs / 10 && m_Backend->associations().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_Watcher->Report("192.168.1.20", "255.255.255.0");
  });
  // Blocks this thread until the address arrives or the 11 waits of 1 s run out, which is why the
  // report needs a thread of its own.
  const bool connected = flow->Connect2AP("Lab", "secret word");
  // Joined before the ASSERT below, which may leave the test early: destroying a thread that is
  // still joinable ends the whole process.
  watcherSide.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(flow->WifiIP(), "192.168.1.20");
  ASSERT_EQ(m_Backend->associations().size(), 1u);
  EXPECT_EQ(m_Backend->associations()[0].ssid, "Lab");
  EXPECT_EQ(m_Backend->associations()[0].psk, "secret word");
  EXPECT_EQ(m_Statuses, (std::vector<int>{Flow::kConnecting, Flow::kConnected, Flow::kReady}));
  EXPECT_EQ(m_Watcher->WatchCalls(), 1);
  EXPECT_EQ(m_Watcher->WatchedService(), "");
}

// A missing address isn't a failed connect: the flow still reports kConnected and answers true,
// with an empty WifiIP. Only a refused association answers false, and it goes back to kReady
// without kConnected.
TEST_F(WifiDiscoveryFlowTest, ConnectOutcomesWithoutAnAddress) {
  struct Case {
    const char* name;
    std::deque<WifiAssociateResult> results;
    bool connected;
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {"associated, no address in time", {}, true, {Flow::kConnecting, Flow::kConnected, Flow::kReady}},
      {"refused", {kWifiAssociateFailed}, false, {Flow::kConnecting, Flow::kReady}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Statuses.clear();
    m_Backend->QueueAssociateResults(c.results);
    // The backend is shared by both cases, so the link is taken down each time; a network still
    // current from the case before could spare the connect its association.
    m_Backend->SetCurrent("", "", WifiLinkState::kDown);
    qvtest::LogCounter result("result = -100");
    // Two waits of 0.05 s keep the case without an address to about 0.1 s.
    std::shared_ptr<Flow> flow = MakeFlow(2, 0.05);
    ASSERT_NE(flow, nullptr);
    flow->setFlowStatus(Flow::kReady);
    m_Statuses.clear();
    EXPECT_EQ(flow->Connect2AP("Office", "12345678"), c.connected);
    EXPECT_EQ(m_Statuses, c.statuses);
    // The logged result belongs to the refused case alone; running out of address waits must not
    // log it.
    EXPECT_EQ(result.count(), c.connected ? 0 : 1);
    EXPECT_EQ(flow->WifiIP(), "");
    EXPECT_EQ(m_Watcher->WatchedService(), "");
  }
}

// The Exit ends the address wait at its next check, not after each of its waits.
TEST_F(WifiDiscoveryFlowTest, TheExitEndsTheAddressWaits) {
  m_Backend->SetCurrent("", "", WifiLinkState::kDown);
  std::shared_ptr<Flow> flow = MakeFlow();  // 11 waits of 1 s
  ASSERT_NE(flow, nullptr);
  flow->setFlowStatus(Flow::kReady);
  apptest::ExitDuringWait exit;
  // Armed beforehand because the connect blocks this thread; the Exit has to begin while the
  // connect is waiting.
  ASSERT_TRUE(exit.Arm());
  // The association was made before the Exit, so the connect still answers true, only without an
  // address.
  EXPECT_TRUE(flow->Connect2AP("Office", "12345678"));
  // Without an Exit that really began, the time measured next would mean nothing. Left to
  // themselves, the waits would take 11 s.
  ASSERT_TRUE(exit.Begun());
  EXPECT_LT(exit.MsSinceBegun(), apptest::kLoopAfterExitMs) << "the address waits went on after the Exit";
  EXPECT_EQ(flow->WifiIP(), "");
}

TEST_F(WifiDiscoveryFlowTest, SaveWritesTheThreeKeysIntoTheDonglesFile) {
  std::shared_ptr<Flow> flow = MakeFlow();
  ASSERT_NE(flow, nullptr);
  flow->setRouterMac("AABBCCDDEE01");
  flow->setRouterPassword("12345678");
  flow->setDeviceMac("001a2b3c4d5e");
  const std::string file = m_Dir.filePath("vol/Cfg/config.cfg").toStdString();

  // No file yet: a new one.
  ASSERT_TRUE(flow->Save());
  std::string text = ReadSavedFile(file);
  // The values are looked up with their leading "=", which ties them to an entry without fixing
  // the key's name.
  EXPECT_NE(text.find("[Config]"), std::string::npos) << text;
  EXPECT_NE(text.find("=AABBCCDDEE01"), std::string::npos) << text;
  EXPECT_NE(text.find("=tINecj3NHGsX+fPAprBqDg=="), std::string::npos) << text;
  EXPECT_NE(text.find("=001a2b3c4d5e"), std::string::npos) << text;
  // The router's password may appear only in its enciphered form, never as typed.
  EXPECT_EQ(text.find("12345678"), std::string::npos) << text;

  // An existing file keeps what else it holds; the keys are replaced.
  {
    // Truncating discards the first Save's output, leaving one foreign key and one outdated value.
    // The inner scope closes the stream, so the text is on disk before Save reads it.
    std::ofstream out(file, std::ios::trunc);
    out << "[Config]\nPairingName1=Rx 1\nPairingRouterMac=000000000000\n";
  }
  flow->setRouterMac("AABBCCDDEE02");
  ASSERT_TRUE(flow->Save());
  text = ReadSavedFile(file);
  EXPECT_NE(text.find("PairingName1"), std::string::npos) << text;
  EXPECT_NE(text.find("=AABBCCDDEE02"), std::string::npos) << text;
  // The old address must be gone altogether; a second entry added beside it would fail here.
  EXPECT_EQ(text.find("000000000000"), std::string::npos) << text;

  // A link in the file's place is left alone, and so is its target.
  const std::string target = m_Dir.filePath("target.txt").toStdString();
  { std::ofstream(target) << "untouched"; }
  // The regular file has to go first, since symlink fails when the name is already taken.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
  EXPECT_FALSE(flow->Save());
  // Checked besides Save's answer, because a write through the link could have happened before the
  // refusal.
  EXPECT_EQ(ReadSavedFile(target), "untouched");

  // No volume with the profile's label: nothing to write to.
  m_Profile->setLabelName("OtherStick");
  // The label was changed on the profile the flow already uses, so Save has to look at it afresh
  // instead of keeping the volume found earlier.
  EXPECT_FALSE(flow->Save());
}

// Without a usable cipher (no legacy provider of OpenSSL: a child whose module
// folder is empty) Save answers NO and writes nothing: no file with an empty word
// that would leave the receiver without its router's password.
TEST_F(WifiDiscoveryFlowTest, SaveWithoutAUsableCipherWritesNothing) {
  // In this style the child starts the test program anew and runs this test from its beginning, so
  // it has its own fixture and no cipher provider loaded by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  ::setenv("OPENSSL_MODULES", empty.path().toLocal8Bit().constData(), 1);
  // Exit code 7 stands for the one good outcome: a flow was made, Save refused, and the folder is
  // still empty. Anything else, a null flow included, ends with 1.
  EXPECT_EXIT(
      {
        std::shared_ptr<Flow> flow = MakeFlow();
        bool refused = false;
        if (flow != nullptr) {
          flow->setRouterMac("AABBCCDDEE01");
          flow->setRouterPassword("12345678");
          flow->setDeviceMac("001a2b3c4d5e");
          const std::string folder = m_Dir.filePath("vol/Cfg").toStdString();
          // Save runs first, so the folder is inspected after the attempt; even an empty or
          // partial file left behind counts as a failure.
          refused = !flow->Save() && QDir(QString::fromStdString(folder)).isEmpty();
        }
        m_Dir.remove();
        std::_Exit(refused ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
  ::unsetenv("OPENSSL_MODULES");
}

}  // namespace
