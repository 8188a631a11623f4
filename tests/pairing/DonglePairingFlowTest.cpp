/*
 * Drives DonglePairingFlow from the binding of a dongle through the Wi-Fi change and the search
 * for the receiver to the login, with fakes for the dongle, shell, adapter, address watch and
 * receiver. The fixture builds the flow from those fakes and records the statuses it raises, so a
 * test can check the road taken as a list of numbers. The test's thread is the GUI thread: work
 * posted to it waits until the test pumps the loop, while found records, the prober's stop and the
 * Wi-Fi utility's answers come from other threads. A typical test sets the fakes, calls Bound,
 * starts WifiConnect or ServerConnect, reports a record and pumps until a status is reached. The
 * later tests take the Brisola road, where a bridge talks to a utility over loopback sockets, the
 * last one with the real USB controller.
 */
#include "pairing/DonglePairingFlow.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/BelongingsRecordApple.h"
#include "app/DriveInfo.h"
#include "app/ProfileData.h"
#include "app/ShellAlerts.h"
#include "app/UserDefaults.h"
#include "app/GuiThread.h"
#include "pairing/PairingDongle.h"
#include "pairing/UsbDongleController.h"
#include "pairing/UsbPairingDongle.h"
#include "platform/VolumeList.h"
#include "pairing/WifiUtilityBridge.h"
#include "player/QVPlayerConfiguration.h"
#include "support/CaseLabel.h"
#include "support/app/ExitDuringWait.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellHost.h"
#include "support/app/ScriptedReceiverFacade.h"
#include "support/app/TestGuiThread.h"
#include "support/conference/ScopedSetting.h"
#include "support/kit/LogCapture.h"
#include "support/pairing/LoopbackSocket.h"
#include "support/platform/FakeHidTransport.h"
#include "support/platform/FakeNetworkServiceConfig.h"
#include "support/platform/FakeUsbWatcher.h"
#include "support/platform/FakeVolumeList.h"
#include "support/platform/FakeWifiBackend.h"

namespace dongle_flow_test {

using Flow = DonglePairingFlow;
using qvtest::FakeWifiBackend;

// Upper limit, in milliseconds, for waits that are expected to succeed, so a hang becomes a
// failure. Bounds under test are set well below it (300, 500, 3000), so that the flow's own limit
// is what ends the wait.
constexpr int kBoundMs = 20000;
// Written to the pairing file in this case, while the fixture's access point list has
// "pellory-ap". The end-to-end test relies on the difference to show that names match without
// regard to case.
constexpr char kSsid[] = "Pellory-AP";
// The fixture's destructor looks for this text and for kTester in each captured log line. Both
// must stay distinctive enough not to turn up in a log line by chance.
constexpr char kPassword[] = "wq8-Clear!Word";
constexpr char kReceiver[] = "Pellory-RX";
constexpr char kTester[] = "Tst-4421-Cfg";

// ---- The dongle, the shell and the address watch of the test's making

class TestDongle : public PairingDongle {
 public:
  std::shared_ptr<KRDongleController> ShellController() override { return nullptr; }
  OVCEvent& DongleMounted() override { return mounted; }
  OVCEvent& DongleUnmounted() override { return unmounted; }
  bool scanMountedDongle() override { return scanAnswer; }
  QUrl DongleDrive() const override { return drive; }
  void setDongleDrive(const QUrl& value) override { drive = value; }
  void setCurrentDongleVolumeName(const QString& name) override { volume = name; }
  bool GetHidDevice() override {
    // The calls are kept in order because the Brisola test compares the whole list, so an added or
    // repeated command fails it.
    calls.push_back("GetHidDevice");
    return true;
  }
  bool TurnOnWifi() override {
    calls.push_back("TurnOnWifi");
    return true;
  }
  QString GetRole() override { return QStringLiteral("ClientB"); }
  // With holdRole the answer waits for AnswerRole, as the USB controller's waits
  // for the dongle with the loop running.
  void RequestRole(std::function<void(const QString& role)> done) override {
    // Without holdRole the base class handles the request, so tests that don't care about the
    // role's timing need no extra step.
    if (!holdRole) {
      PairingDongle::RequestRole(std::move(done));
      return;
    }
    pendingRole = std::move(done);
  }
  void AnswerRole() {
    // The callback is moved out and the member cleared before the call, so a callback that asks
    // for the role again is not wiped afterwards. The explicit nullptr is needed since a
    // moved-from std::function has no specified content, and one test waits for pendingRole to
    // become null. A call with nothing pending does nothing.
    std::function<void(const QString&)> done = std::move(pendingRole);
    pendingRole = nullptr;
    if (done) done(GetRole());
  }
  bool isWifiReady() const override { return wifiReady; }
  bool RequestConnect2Ap(const std::string& ssid, const std::string& pwd, const std::string& flag) override {
    // The password is left out of the recorded call and kept in requestedPwd, where a test
    // compares it by itself.
    calls.push_back("RequestConnect2Ap:" + ssid + ":" + flag);
    requestedPwd = pwd;
    // Without a bridge the request is refused, which is the state of a TestDongle until a test
    // gives it one.
    return bridge != nullptr && bridge->RequestConnect2Ap(ssid, pwd, flag);
  }
  // As the controller raises a removal: on main, [controller, ""].
  void Remove() { unmounted.Raise(QVariantList{QVariant(), QString()}); }

  OVCEvent mounted;
  OVCEvent unmounted;
  bool scanAnswer = true;
  QUrl drive;
  QString volume;
  bool wifiReady = false;
  bool holdRole = false;
  // Holds the caller's callback between RequestRole and AnswerRole when holdRole is set.
  std::function<void(const QString& role)> pendingRole;
  std::vector<std::string> calls;
  std::string requestedPwd;
  std::shared_ptr<WifiUtilityBridge> bridge;
};

// The shell, with the settings' auto-play offer beside it.
class TestHost : public apptest::FakeShellHost {
 public:
  // Written by the setAutoPlayEnable callback that Make installs, not by FakeShellHost.
  bool autoPlay = false;
};

// Reports |address| (when set) as soon as a watch starts, posting as the
// watcher's thread would.
class TestWatcher : public Ipv4Watcher {
 public:
  explicit TestWatcher(std::string address) : m_Address(std::move(address)) {}
  // The callback runs inside Watch, before it returns, so whoever starts the watch must be ready
  // for an address by then. With an empty address nothing is ever reported, which is how the tests
  // make an address wait run its length.
  bool Watch(const std::string&, Callback onChange) override {
    ++watchCalls;
    watching = true;
    if (!m_Address.empty()) onChange(m_Address, "255.255.255.0");
    return true;
  }
  bool WatchInterface(const std::string& name, Callback onChange) override { return Watch(name, std::move(onChange)); }
  void Unwatch() override { watching = false; }

  int watchCalls = 0;
  bool watching = false;

 private:
  const std::string m_Address;
};

// Answers the prober's stop with scan event 5 from a reporting thread of its own;
// or posts a task to main at that moment.
class ProbingFacade : public apptest::ScriptedReceiverFacade {
 public:
  // A std::thread destroyed while joinable terminates the program, and the reporter uses this
  // object, so it is joined before any member goes.
  ~ProbingFacade() override { Join(); }
  void StopProbeLanDomain() override {
    // The base call comes first so that the stop is already in the recorded calls when the report
    // or the posted task runs.
    ScriptedReceiverFacade::StopProbeLanDomain();
    // Posted and not called here, so it runs when the loop next turns, while the flow is waiting
    // for the prober's stop.
    if (onStop) GuiThread::Post(onStop);
    if (reportStop) {
      // Assigning to a std::thread that is still joinable terminates the program. A second stop,
      // as in tests that search more than once, must therefore end the earlier reporter first.
      Join();
      m_Reporter = std::thread([this] { ReportStatus(5); });
    }
  }
  void Join() {
    if (m_Reporter.joinable()) m_Reporter.join();
  }
  bool reportStop = true;
  std::function<void()> onStop;

 private:
  std::thread m_Reporter;
};

// Builds a found receiver. Bit 0 of |attr| marks one that takes logins without a code, and
// |withMac| false leaves the MAC and its length unset. The caller owns the record and ReportFound
// hands on a raw pointer, so it must live at least through that call.
std::unique_ptr<BelongingsRecordApple> Record(const QString& name, bool withMac, uint8_t attr) {
  auto record = std::make_unique<BelongingsRecordApple>();
  record->setM_Name(name);
  if (withMac) {
    // The same address as PairingQrxMac1 in WriteConfig, 001c420a0b0c, so the record agrees with
    // the saved pairing.
    const uint8_t mac[6] = {0x00, 0x1c, 0x42, 0x0a, 0x0b, 0x0c};
    record->setM_MACLength(6);
    record->setM_MAC(mac);
  }
  record->setM_Attr(attr);
  record->setM_DiscoveringState(1);
  return record;
}

// ---- The Wi-Fi utility's stand-in on loopback: takes each request and answers
// a connect request with |connectReply| (none when empty) on the bridge's port.

using pairingtest::ListenLoopback;

// Listens from construction on, but accepts and answers on its own thread only after Start. The
// reply goes over a new connection to the bridge's port and not back over the request's
// connection.
class FakeUtility {
 public:
  // Listening starts here so that port() can be put in the bridge's options before Start. A
  // request arriving in between waits in the socket's queue.
  FakeUtility() { m_Fd = ListenLoopback(&m_Port); }
  ~FakeUtility() { Stop(); }
  // The reply port is a function because the bridge listens on a port chosen at run time; it is
  // asked again for each reply. Both members are set before the thread starts, which lets Run read
  // them without the lock.
  void Start(std::function<int()> replyPort, std::string connectReply) {
    m_ReplyPort = std::move(replyPort);
    m_ConnectReply = std::move(connectReply);
    m_Thread = std::thread([this] { Run(); });
  }
  void Stop() {
    // The order matters: the thread must have left its loop before the socket is closed, or it
    // could poll a descriptor number already given to something else. Setting m_Fd to -1 makes a
    // second call harmless, which the destructor needs after a test's own Stop.
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
  }
  int port() const { return m_Port; }
  // Returns a copy taken under the lock, as Run may be adding a request at the same time.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
  }

 private:
  void Run() {
    while (!m_Stop) {
      pollfd p{m_Fd, POLLIN, 0};
      // A short poll instead of a blocking accept, so that m_Stop is noticed within about 50 ms
      // even when no request comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      for (;;) {
        pollfd q{c, POLLIN, 0};
        // A request has no length to go by here: it is complete when the peer closes its side and
        // recv gives 0. A peer that keeps the connection open without sending is dropped after
        // kBoundMs, and what had arrived is still recorded.
        if (::poll(&q, 1, kBoundMs) <= 0) break;
        const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      ::close(c);
      {
        // Recorded before any reply is sent. A test that has seen the reply's effect, such as the
        // connected status, can therefore count on finding the request in Requests().
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(request);
      }
      // Only a connect request, type 102, gets the reply. Other requests are recorded and left
      // unanswered, as is each one when the reply is empty.
      if (m_ConnectReply.empty() || request.find("type=\"102\"") == std::string::npos) continue;
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The port is asked for now, not at Start. When the bridge is already gone the function
      // gives 0, the connect fails and no reply is sent.
      a.sin_port = htons(static_cast<uint16_t>(m_ReplyPort()));
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        ::send(s, m_ConnectReply.data(), m_ConnectReply.size(), MSG_NOSIGNAL);
      }
      ::close(s);
    }
  }

  int m_Fd = -1;
  int m_Port = 0;
  std::function<int()> m_ReplyPort;
  std::string m_ConnectReply;
  // Atomic because Stop sets it on the test's thread while Run reads it on its own. m_Mutex below
  // guards m_Requests alone.
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
  std::mutex m_Mutex;
  std::vector<std::string> m_Requests;
};

// The bridge's host: the flow, and (when asked) the adapter's new address
// delivered on main while the bridge waits for it.
class BridgeHost : public WifiUtilityBridgeHost {
 public:
  std::string DravelinMode() override { return "Brisola"; }
  // Being asked for the flow is the cue to deliver the address. It is posted, so it arrives on a
  // later turn of the loop while the bridge is already waiting, and the weak pointer lets a bridge
  // that ended before then be skipped.
  std::shared_ptr<DongleFlowController> DongleFlow() override {
    if (giveAddress) {
      std::weak_ptr<WifiUtilityBridge> weak = bridge;
      GuiThread::Post([weak] {
        if (auto b = weak.lock()) b->SetWifiInterfaceIP("10.9.8.7");
      });
    }
    // Null once the flow is gone, or before a test has set it.
    return flow.lock();
  }
  void OnWifiScanDone(const std::map<std::string, std::string>&) override {}
  void setWifiConnectingState(bool) override {}
  void SetWifiSemaphore() override {}
  void setM_bGetListFail(bool) override {}
  void ShowListFailureAlert(const std::string&, const std::string&, const std::string&) override {}

  // Weak, so the host keeps neither object alive: a test's m_Flow.reset() must really end the
  // flow, and host and bridge must not hold each other.
  std::weak_ptr<DongleFlowController> flow;
  std::weak_ptr<WifiUtilityBridge> bridge;
  bool giveAddress = false;
};

// ---- The fixture: a Tamsink dongle drive (a temporary folder) whose config.cfg
// holds a pairing; the test's thread is the main one.

class DonglePairingFlowTest : public ::testing::Test {
 public:
  DonglePairingFlowTest() : m_Main(std::this_thread::get_id()) {
    // Creates "vol" as well as "Cfg" in it; WriteConfig below opens a file there and would fail
    // without the folder.
    QDir().mkpath(Vol() + "/Cfg");
    m_Tamsink->setMode("Tamsink");
    m_Tamsink->setLabelName("QVDONGLE");
    m_Tamsink->setConfigPath("/Cfg");
    m_Host->profiles = {m_Tamsink};
    m_Host->drives = {Drive(m_Tamsink)};
    // "Cafe" is a decoy. The second one's BSSID is the PairingRouterMac1 of the pairing file, and
    // its name differs from kSsid only in case.
    m_Backend->SetAccessPoints({Point("Cafe", "AA:BB:CC:00:00:01"), Point("pellory-ap", "AA:BB:CC:00:00:02")});
    // If enciphering gives nothing this becomes an empty text, WriteConfig then leaves the
    // password key out, and the destructor skips its search for it.
    m_Enciphered = DESEncrypt(QString::fromLatin1(kPassword)).value_or(QString()).toStdString();
    WriteConfig(m_Enciphered);
    ShellAlerts::Install(m_Alerts);
  }
  ~DonglePairingFlowTest() override {
    m_Facade->Join();  // its reports reach the flow
    // The flow goes while the fake alerts are still installed, so an alert raised as it ends still
    // reaches the fake. Releasing it before the log is read also includes the lines of its
    // destruction.
    m_Flow.reset();
    ShellAlerts::Install(nullptr);
    // No secret in any log.
    for (const std::string& line : m_Log.Lines()) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
      EXPECT_EQ(line.find(kTester), std::string::npos) << line;
      // An empty text is found at position 0 of any line, so without this test each log line would
      // count as a leak.
      if (!m_Enciphered.empty()) {
        EXPECT_EQ(line.find(m_Enciphered), std::string::npos) << line;
      }
    }
    EXPECT_EQ(m_OffMain, 0) << "a status change was raised off the main thread";
  }

  QString Vol() const { return m_Dir.filePath("vol"); }
  std::string ConfigFile() const { return (Vol() + "/Cfg/config.cfg").toStdString(); }
  // Makes a drive with a profile at a folder below the temporary one. The folder need not exist:
  // the function only forms its URL. The hand-off test relies on the default being "vol" without a
  // trailing slash.
  std::shared_ptr<DriveInfo> Drive(std::shared_ptr<ProfileData> profile, const QString& sub = "vol") {
    auto drive = std::make_shared<DriveInfo>();
    drive->pdData = std::move(profile);
    drive->driveUrl = QUrl::fromLocalFile(m_Dir.filePath(sub));
    return drive;
  }
  static WifiAccessPoint Point(std::string ssid, std::string bssid) {
    WifiAccessPoint p;
    p.ssid = std::move(ssid);
    p.bssid = std::move(bssid);
    return p;
  }
  // config.cfg with the five keys; |word| empty leaves the password key out.
  void WriteConfig(const std::string& word) {
    // The receiver's MAC is the one Record sets, and the router's is the BSSID of "pellory-ap",
    // both written without colons. |word| goes in as given, so a password must be enciphered
    // before the call.
    std::string text = "[Config]\nPairingName1 = " + std::string(kReceiver) +
                       "\nPairingQrxMac1 = 001c420a0b0c\npairingRouterName1 = " + kSsid +
                       "\nPairingRouterMac1 = aabbcc000002\n";
    if (!word.empty()) text += "PairingRouterWord1 = " + word + "\n";
    QFile file(QString::fromStdString(ConfigFile()));
    // A fatal assertion leaves only this function; the test is marked failed but goes on with its
    // next line.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }

  // Makes the flow without binding it and gives null when Create refuses. The status handler is
  // added before any binding, so status 1 is caught too. A second call replaces m_Flow and
  // m_Watcher but does not clear m_Statuses, which is why tests that loop clear it themselves.
  std::shared_ptr<Flow> Make(const std::function<void(DonglePairingFlowOptions&)>& tweak = {}) {
    DonglePairingFlowOptions options;
    options.backend = m_Backend;
    auto watcher = std::make_unique<TestWatcher>(m_Address);
    // The flow takes the watcher over, so this raw pointer may be used only while the flow lives.
    m_Watcher = watcher.get();
    options.watcher = std::move(watcher);
    options.facade = m_Facade;
    options.shell = m_Host.get();
    options.setAutoPlayEnable = [host = m_Host](bool enable) { host->autoPlay = enable; };
    options.joinerId = [] { return QStringLiteral("Joiner-7"); };
    // Reads m_Dongle when the flow asks for its controller, so a test that wants a fresh dongle
    // must replace it before Make or Bound. The bundle name is ignored.
    options.makeController = [this](const QString&) { return m_Dongle; };
    options.defaults = m_Defaults;
    options.cipherKey = PairingCipherKey();
    // One millisecond between scan rounds and 0.2 s for an address keep the failure roads short.
    options.scanRoundMs = 1;
    options.addressWaitSeconds = 0.2;
    // The change follows status 4 at once; the pause before it has its own tests.
    options.connectingPaintMs = 0;
    // Runs last, so a test can override any value set above, including the fakes.
    if (tweak) tweak(options);
    m_Flow = Flow::Create(std::move(options));
    if (m_Flow != nullptr) {
      m_StatusSubscription = m_Flow->FlowStatusChanged().AddHandler(this, "status", [this](const QVariant& argument) {
        // The event's argument is a list whose third element, index 2, is the status.
        const int status = argument.toList().value(2).toInt();
        // Recorded before m_OnStatus runs. A hook may cause further statuses while still inside
        // this one, as a removal does, and they must come after it in the list: 8 and then 10, not
        // the reverse.
        m_Statuses.push_back(status);
        if (std::this_thread::get_id() != m_Main) ++m_OffMain;
        if (m_OnStatus) m_OnStatus(status);
        // The delegate's step on a connected Wi-Fi.
        if (status == Flow::kWifiConnected && m_ServerConnectOn5) m_Flow->ServerConnect(nullptr);
      });
    }
    return m_Flow;
  }
  // Made and bound: status 1 with the fixture's pairing. A binding that waits for
  // the dongle's answer is pumped to its end.
  std::shared_ptr<Flow> Bound(const std::function<void(DonglePairingFlowOptions&)>& tweak = {}) {
    // Gives null when no flow was made or the binding did not end in time. A result that isn't
    // null says only that the binding ended: with no drive or an unreadable pairing the flow stays
    // at kCreated, so tests check the status themselves.
    Make(tweak);
    if (m_Flow == nullptr) return nullptr;
    // Shared, not a plain local, because after a time-out the flow may still hold the callback and
    // call it when this function has returned.
    auto bound = std::make_shared<bool>(false);
    m_Flow->BindDongle([bound] { *bound = true; });
    if (!PumpUntil([bound] { return *bound; })) return nullptr;
    return m_Flow;
  }
  // Turns the GUI loop on the test's thread until |done| holds, and gives false once kBoundMs has
  // passed.
  bool PumpUntil(const std::function<bool()>& done) { return m_Gui.gui().PumpUntil(done, kBoundMs); }
  // Compares the current status, so one that is passed through within a single turn of the loop
  // can be missed. Tests therefore wait for a status where the flow rests and check the way there
  // with m_Statuses.
  bool PumpUntilStatus(int status) { return PumpUntil([&] { return m_Flow->FlowStatus() == status; }); }
  // Reports |record| from a reporting thread of its own, as the system object does.
  void ReportFound(BelongingsRecordApple* record) {
    // Joined at once, so the report is over when this returns and |record| is in use only during
    // the call. The main loop does not turn meanwhile: what the flow posts in answer runs at the
    // next pump.
    std::thread([&] { m_Facade->ReportFound(record); }).join();
  }

  // Declared first so that it is built before the other members and outlives them, and catches
  // what they log.
  qvtest::LogCapture m_Log{talk_base::LS_INFO, true};
  apptest::ScopedTestGuiThread m_Gui;
  const std::thread::id m_Main;
  QTemporaryDir m_Dir;
  std::shared_ptr<apptest::FakeShellAlerts> m_Alerts = std::make_shared<apptest::FakeShellAlerts>();
  std::shared_ptr<FakeWifiBackend> m_Backend = std::make_shared<FakeWifiBackend>();
  std::shared_ptr<ProbingFacade> m_Facade = std::make_shared<ProbingFacade>();
  std::shared_ptr<TestHost> m_Host = std::make_shared<TestHost>();
  std::shared_ptr<TestDongle> m_Dongle = std::make_shared<TestDongle>();
  // Its file lies in m_Dir, and members are built in the order of declaration, so m_Dir has to
  // stay above it.
  std::shared_ptr<UserDefaults> m_Defaults = std::make_shared<UserDefaults>(m_Dir.filePath("defaults.conf"));
  std::shared_ptr<ProfileData> m_Tamsink = std::make_shared<ProfileData>();
  // Read by Make when it builds the watcher; a change after that has no effect on the flow already
  // made.
  std::string m_Address = "10.9.8.7";
  std::string m_Enciphered;
  TestWatcher* m_Watcher = nullptr;
  std::shared_ptr<Flow> m_Flow;
  std::vector<int> m_Statuses;
  // Runs inside the status report, on the thread that raised it. The handler reads this member at
  // each change, so a test may set it before or after Bound.
  std::function<void(int)> m_OnStatus;
  bool m_ServerConnectOn5 = true;
  int m_OffMain = 0;
  OVCEvent::Subscription m_StatusSubscription;
};

// ---- End to end

TEST_F(DonglePairingFlowTest, TamsinkRunsFromTheDongleToTheLoginOnMain) {
  // Gives the setting a value of the test's own, so the check on the login's password can tell the
  // configured code from the default. It has to be in force when the flow logs in, long after this
  // line.
  qvtest::ScopedSetting tester(QVPlayerConfiguration::GetInstance(), kQVDesktopTesterPassword, QVObj(kTester));
  ASSERT_NE(Bound(), nullptr);
  EXPECT_EQ(m_Host->mode, "Tamsink");
  EXPECT_EQ(m_Host->profile, m_Tamsink);
  EXPECT_TRUE(m_Host->drives[0]->activation);
  EXPECT_TRUE(m_Host->autoPlay);
  // The fake shell's record of the pairing: 1 when one was read, 0 when the drive has none or
  // there is no drive, and still -1 when the flow reported neither, as while a role is awaited.
  EXPECT_EQ(m_Host->savedData, 1);
  EXPECT_EQ(m_Dongle->volume, "QVDONGLE");
  EXPECT_EQ(m_Flow->GetDeviceName(), kReceiver);
  EXPECT_EQ(m_Flow->RouterName(), kSsid);

  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  // Waits for 6, not 5, since the fixture's handler has called ServerConnect within the report of
  // status 5.
  ASSERT_TRUE(PumpUntilStatus(Flow::kServerDiscovering));
  // The SSID matched in another case; the association used the listed name.
  ASSERT_EQ(m_Backend->associations().size(), 1u);
  EXPECT_EQ(m_Backend->associations()[0].ssid, "pellory-ap");
  EXPECT_EQ(m_Backend->associations()[0].psk, kPassword);
  EXPECT_FALSE(m_Watcher->watching);
  EXPECT_EQ(m_Flow->ProbeState(), Flow::kProbing);

  std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0);
  ReportFound(found.get());
  ASSERT_TRUE(PumpUntilStatus(Flow::kStandby));
  // The full road: 1 bound, 3 searching for the access point, 4 connecting, 5 Wi-Fi connected, 6
  // looking for the receiver, 7 logging in, 8 logged in, 9 standby. Failures end in 10, with the
  // reason in Exception().
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(m_Host->discoveryTimer, (std::vector<bool>{false}));
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Facade->Logins()[0].name, kReceiver);
  EXPECT_EQ(m_Facade->Logins()[0].ownerId, "Joiner-7");
  // The login code is the configured one, not the default.
  EXPECT_EQ(m_Facade->Logins()[0].password, kTester);
  const std::vector<std::string> calls = m_Facade->Calls();
  // Gives a call's position, or the number of calls when it was never made. A missing stop thus
  // compares as later than the login and fails the checks below.
  const auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("StopScanBelongings"), at("Login:Pellory-RX"));
  EXPECT_LT(at("StopProbeLanDomain"), at("Login:Pellory-RX"));
  EXPECT_EQ(m_Flow->Exception(), 0);
}

TEST_F(DonglePairingFlowTest, OnlyTheFirstNamedRecordWithAMacIsLoggedInTo) {
  ASSERT_NE(Bound(), nullptr);
  m_Facade->SetAnswers({.probeDomain = false});
  m_Flow->ServerConnect(nullptr);
  // Attribute bit 0 marks the records that must not be taken (their login would
  // carry an empty code).
  std::unique_ptr<BelongingsRecordApple> records[] = {
      Record("pellory-rx", true, 1),  // the name in another case
      Record(kReceiver, false, 1),    // no MAC
      Record(kReceiver, true, 0),     // the one
      Record(kReceiver, true, 1),     // a second match
  };
  // Reported without pumping in between, so the flow has to choose by name and MAC and cannot be
  // helped by timing.
  for (auto& r : records) ReportFound(r.get());
  ASSERT_TRUE(PumpUntilStatus(Flow::kStandby));
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  // Only the third record has bit 0 clear, so a login that carries the configured code can only be
  // meant for it.
  EXPECT_EQ(m_Facade->Logins()[0].password, QVPlayerConfiguration::GetInstance()->GetString(kQVDesktopTesterPassword));
  // Each report is logged, including those not taken and the one that comes after the match.
  EXPECT_EQ(m_Log.Count("find record - server name:"), 4);
}

TEST_F(DonglePairingFlowTest, AReceiverTakingLoginsWithoutACodeGetsAnEmptyOne) {
  ASSERT_NE(Bound(), nullptr);
  m_Flow->ServerConnect(nullptr);
  // 0x81 has bit 0 and bit 7 set. The login must still carry an empty code, so the flow has to
  // test the bit and not compare the whole byte with 1.
  std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0x81);
  ReportFound(found.get());
  ASSERT_TRUE(PumpUntilStatus(Flow::kStandby));
  ASSERT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Facade->Logins()[0].password, "");
}

TEST_F(DonglePairingFlowTest, AFailedLoginEndsIn96) {
  ASSERT_NE(Bound(), nullptr);
  // A login result other than 0 is a failure. The road then goes from 7 straight to 10 without
  // passing 8.
  m_Facade->SetAnswers({.login = 2});
  m_Flow->ServerConnect(nullptr);
  std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0);
  ReportFound(found.get());
  ASSERT_TRUE(PumpUntilStatus(Flow::kException));
  EXPECT_EQ(m_Flow->Exception(), Flow::kLoginFailed);
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 6, 7, 10}));
}

// A receiver that holds the login: the login waits off the loop (posted work runs
// meanwhile, the flow stays at 7), and its late answer ends the road as one at
// once would; a dongle removed while the login waits leaves the answer nothing
// to do.
struct HeldLoginCase {
  const char* name;
  // The login's late result: 0 is success, anything else a refusal.
  int32_t answer;
  bool removeWhileHeld;
  std::vector<int> statuses;
  int32_t exception;
};

// Failures name the case.
void PrintTo(const HeldLoginCase& c, std::ostream* os) { *os << c.name; }

class HeldLoginTest : public DonglePairingFlowTest, public ::testing::WithParamInterface<HeldLoginCase> {};

TEST_P(HeldLoginTest, TheLoopRunsWhileTheLoginWaitsAndItsAnswerEndsTheRoad) {
  const HeldLoginCase& c = GetParam();
  ASSERT_NE(Bound(), nullptr);
  m_Facade->SetAnswers({.holdLogins = true});
  m_Flow->ServerConnect(nullptr);
  std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0);
  ReportFound(found.get());
  ASSERT_TRUE(PumpUntil([&] { return m_Facade->LoginHeld(); })) << "the login was not left waiting";
  bool ran = false;
  // If the waiting login blocked the GUI thread, this task would not run and the pump below would
  // time out. The status is checked after it, to show that the turn of the loop did not move the
  // flow on.
  ASSERT_TRUE(GuiThread::Post([&ran] { ran = true; }));
  ASSERT_TRUE(PumpUntil([&ran] { return ran; }));
  EXPECT_EQ(m_Flow->FlowStatus(), Flow::kServerConnecting);
  if (c.removeWhileHeld) m_Dongle->Remove();

  ASSERT_TRUE(m_Facade->AnswerHeldLogin(c.answer));
  // The answer has been handed over, but the flow's reaction may still be queued for main; the
  // pump gives it its turn before the checks.
  m_Gui.gui().Pump(0);
  // In the removal case the answer is 0, a success, yet the list must stop at 10: a late answer
  // may not revive a flow that has ended.
  EXPECT_EQ(m_Statuses, c.statuses);
  EXPECT_EQ(m_Flow->Exception(), c.exception);
  EXPECT_EQ(m_Facade->Logins().size(), 1u);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HeldLoginTest,
    ::testing::Values(HeldLoginCase{"Answered", 0, false, {1, 6, 7, 8, 9}, 0},
                      HeldLoginCase{"Refused", 4, false, {1, 6, 7, 10}, Flow::kLoginFailed},
                      HeldLoginCase{"RemovedMeanwhile", 0, true, {1, 6, 7, 10}, Flow::kDongleRemoved}),
    [](const ::testing::TestParamInfo<HeldLoginCase>& info) { return std::string(info.param.name); });

TEST_F(DonglePairingFlowTest, AProberThatNeverReportsItsStopIsGivenUpOnAtTheBound) {
  m_Facade->reportStop = false;
  // The bound is cut to 300 ms so that it passes well within the pump's limit. Giving up on the
  // prober does not fail the road: the login follows, and the probe state goes back to idle.
  ASSERT_NE(Bound([](DonglePairingFlowOptions& o) { o.proberStopBoundMs = 300; }), nullptr);
  m_Flow->ServerConnect(nullptr);
  std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0);
  ReportFound(found.get());
  ASSERT_TRUE(PumpUntilStatus(Flow::kStandby));
  EXPECT_EQ(m_Facade->Logins().size(), 1u);
  EXPECT_EQ(m_Log.Count("the prober did not report its stop"), 1);
  EXPECT_EQ(m_Flow->ProbeState(), Flow::kProberIdle);
}

// The Exit ends the wait for the prober's stop at its next check.
TEST_F(DonglePairingFlowTest, TheExitEndsTheWaitForTheProbersStop) {
  m_Facade->reportStop = false;
  ASSERT_NE(Bound(), nullptr);  // 10 s for the prober's stop
  m_Flow->ServerConnect(nullptr);
  apptest::ExitDuringWait exit;
  std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0);
  // Armed just before the record is reported, since the record is what makes the flow stop the
  // prober and begin to wait.
  ASSERT_TRUE(exit.Arm());
  ReportFound(found.get());
  // Either a login or the standby status shows that the wait is over. Which one follows an Exit is
  // left open here.
  ASSERT_TRUE(PumpUntil([&] { return !m_Facade->Logins().empty() || m_Flow->FlowStatus() == Flow::kStandby; }));
  ASSERT_TRUE(exit.Begun());
  EXPECT_LT(exit.MsSinceBegun(), apptest::kLoopAfterExitMs) << "the wait for the prober went on after the Exit";
  // No such line means that the Exit ended the wait, not the 10 s bound.
  EXPECT_EQ(m_Log.Count("the prober did not report its stop"), 0);
}

// ---- The Wi-Fi change's failures and bounds

TEST_F(DonglePairingFlowTest, AnAccessPointNeverSeenEndsIn99AtTheBound) {
  m_Backend->SetAccessPoints({Point("Cafe", "AA:BB:CC:00:00:01")});
  ASSERT_NE(Bound([](DonglePairingFlowOptions& o) { o.wifiTimeoutMs = 300; }), nullptr);
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  ASSERT_TRUE(PumpUntilStatus(Flow::kException));
  EXPECT_EQ(m_Flow->Exception(), Flow::kApNotFound);
  // No 4 in the list: the flow tells of connecting only once the SSID has been seen. That is also
  // what separates this exception from the one for a failed change.
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 10}));
  EXPECT_TRUE(m_Backend->associations().empty());
}

TEST_F(DonglePairingFlowTest, ATimeOutAfterTheSsidWasSeenEndsIn98WithoutAnAssociation) {
  // The delegate turns the loop while it shows status 4: the bound passes there.
  m_OnStatus = [this](int status) {
    if (status == Flow::kWifiConnecting) {
      // Pumps from inside the status report, so the time-out strikes while the flow's own call for
      // status 4 has not returned. When it does return, the flow must notice that it has ended and
      // not start the association.
      EXPECT_TRUE(PumpUntilStatus(Flow::kException));
    }
  };
  // Long enough for the scan to find the SSID first, as otherwise the flow would end with
  // kApNotFound, and still far below the pump's 20 s.
  ASSERT_NE(Bound([](DonglePairingFlowOptions& o) { o.wifiTimeoutMs = 3000; }), nullptr);
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  ASSERT_TRUE(PumpUntilStatus(Flow::kException));
  m_Gui.gui().Pump(0);
  EXPECT_EQ(m_Flow->Exception(), Flow::kWifiChangeFailed);
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, 10}));
  EXPECT_TRUE(m_Backend->associations().empty());
}

TEST_F(DonglePairingFlowTest, AFailedAssociationEndsIn98) {
  // Several failures are queued so that a repeated attempt would meet a failure too and not a
  // default success.
  m_Backend->QueueAssociateResults(std::deque<WifiAssociateResult>(10, kWifiAssociateFailed));
  ASSERT_NE(Bound(), nullptr);
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  ASSERT_TRUE(PumpUntilStatus(Flow::kException));
  EXPECT_EQ(m_Flow->Exception(), Flow::kWifiChangeFailed);
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, 10}));
  EXPECT_FALSE(m_Watcher->watching);
}

TEST_F(DonglePairingFlowTest, AlreadyOnTheAccessPointIsConnectedAtOnce) {
  m_Address.clear();  // no address will come: a wait would outlast the bound
  m_Backend->SetCurrent(kSsid, "AA:BB:CC:00:00:02", WifiLinkState::kConnected);
  // The listed name and BSSID are those of the current link, so the flow can see that it is
  // already where the pairing wants it.
  m_Backend->SetAccessPoints({Point(kSsid, "AA:BB:CC:00:00:02")});
  m_ServerConnectOn5 = false;
  // An address wait of 30 s is longer than the 20 s of PumpUntilStatus, so a flow that waited for
  // an address here would fail the test.
  ASSERT_NE(Bound([](DonglePairingFlowOptions& o) { o.addressWaitSeconds = 30; }), nullptr);
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  ASSERT_TRUE(PumpUntilStatus(Flow::kWifiConnected));
  EXPECT_TRUE(m_Backend->associations().empty());
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, 5}));
}

// Status 4 is drawn before the change starts: the change comes from a GUI timer,
// after work the GUI thread was given at status 4, and still comes.
TEST_F(DonglePairingFlowTest, TheChangeFollowsStatus4OnceTheLoopHasRun) {
  m_ServerConnectOn5 = false;
  std::vector<size_t> associationsAtTurn;
  m_OnStatus = [&](int status) {
    if (status != Flow::kWifiConnecting) return;
    // Counts the associations at the moment this task gets its turn. The task is posted during the
    // report of status 4, before the flow can set the timer for the change.
    GuiThread::Post([&] { associationsAtTurn.push_back(m_Backend->associations().size()); });
  };
  ASSERT_NE(Bound([](DonglePairingFlowOptions& o) { o.connectingPaintMs = 50; }), nullptr);
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  ASSERT_TRUE(PumpUntilStatus(Flow::kWifiConnected));
  // One entry, and it is 0: the posted task ran once, and the association had not been made by
  // then. The next line shows that the 50 ms pause delayed the change but did not lose it.
  EXPECT_EQ(associationsAtTurn, (std::vector<size_t>{0}));
  EXPECT_EQ(m_Backend->associations().size(), 1u);
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, 5}));
}

// A flow that goes during the pause runs nothing afterwards.
TEST_F(DonglePairingFlowTest, AFlowGoneDuringThePauseRunsNoChange) {
  // Taken before the flow exists, so the wait below is for the flow's own timers and not for
  // others already pending.
  const size_t timersBefore = GuiThread::PendingTimers();
  ASSERT_NE(Bound([](DonglePairingFlowOptions& o) { o.connectingPaintMs = 50; }), nullptr);
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  ASSERT_TRUE(PumpUntilStatus(Flow::kWifiConnecting));
  std::weak_ptr<Flow> weak = m_Flow;
  m_Flow.reset();
  // The pending timer must not own the flow; otherwise the reset would leave it alive until the
  // timer fires.
  ASSERT_TRUE(weak.expired());
  // Waits until the pause's timer has fired or been cancelled. Checking the associations earlier
  // would prove nothing, as the change might still have been to come.
  EXPECT_TRUE(PumpUntil([&] { return GuiThread::PendingTimers() == timersBefore; }));
  m_Gui.gui().Pump(0);
  EXPECT_TRUE(m_Backend->associations().empty());
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4}));
}

// The Exit ends the address waits after the association at their next check.
TEST_F(DonglePairingFlowTest, TheExitEndsTheAddressWaits) {
  m_Address.clear();  // no address comes: 11 waits of 1 s
  m_ServerConnectOn5 = false;
  apptest::ExitDuringWait exit;
  m_OnStatus = [&](int status) {
    if (status == Flow::kWifiConnecting) {
      // Armed at status 4, so that the Exit falls in the work that follows: the association and
      // the waits for an address.
      EXPECT_TRUE(exit.Arm());
    }
  };
  ASSERT_NE(Bound(), nullptr);
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  // Both conditions are needed: leaving status 4 shows that the waits are over, and Begun shows
  // that the Exit did take place. The status reached is not checked.
  ASSERT_TRUE(PumpUntil([&] { return m_Flow->FlowStatus() != Flow::kWifiConnecting && exit.Begun(); }));
  EXPECT_LT(exit.MsSinceBegun(), apptest::kLoopAfterExitMs) << "the address waits went on after the Exit";
  EXPECT_EQ(m_Backend->associations().size(), 1u);
}

TEST_F(DonglePairingFlowTest, ASecondChangeAfterSuccessChangesAgainAndLeavesNoWatch) {
  m_ServerConnectOn5 = false;
  ASSERT_NE(Bound(), nullptr);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
    ASSERT_TRUE(PumpUntilStatus(Flow::kWifiConnected));
    // Takes the link down between rounds. If it stayed up, the second round would find itself
    // already on the access point and make no association.
    m_Backend->SetCurrent("", "", WifiLinkState::kDown);
  }
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, 5, 3, 4, 5}));
  EXPECT_EQ(m_Backend->associations().size(), 2u);
  // One watch for each change, and none left running after the last.
  EXPECT_EQ(m_Watcher->watchCalls, 2);
  EXPECT_FALSE(m_Watcher->watching);
}

TEST_F(DonglePairingFlowTest, AFailedWifiListStandsByWithoutAChange) {
  ASSERT_NE(Bound(), nullptr);
  // Set after the binding, so only the Wi-Fi step meets it. Status 9 must already be in the list
  // when WifiConnect returns false, as the test does not pump.
  m_Host->listFail = true;
  EXPECT_FALSE(m_Flow->WifiConnect(nullptr));
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 9}));
  EXPECT_EQ(m_Host->wifiDiscoveryStatus, (std::vector<int32_t>{9}));
  EXPECT_EQ(m_Backend->scanCount(), 0);
}

// ---- Removal

TEST_F(DonglePairingFlowTest, RemovalEndsTheFlowIn100WhereverItIs) {
  struct Case {
    const char* where;
    // Brings the flow to the place under test. A fatal assertion in it ends only the lambda, so
    // the loop checks the status reached before going on.
    std::function<void(DonglePairingFlowTest&)> reach;
    int status;
  };
  const Case cases[] = {
      {"bound", [](DonglePairingFlowTest&) {}, Flow::kBound},
      {"Wi-Fi connected",
       [](DonglePairingFlowTest& t) {
         t.m_ServerConnectOn5 = false;
         ASSERT_TRUE(t.m_Flow->WifiConnect(nullptr));
         ASSERT_TRUE(t.PumpUntilStatus(Flow::kWifiConnected));
         // Put back for the cases after this one, which share the fixture.
         t.m_ServerConnectOn5 = true;
       },
       Flow::kWifiConnected},
      {"server discovering",
       [](DonglePairingFlowTest& t) {
         t.m_Flow->ServerConnect(nullptr);
       },
       Flow::kServerDiscovering},
      {"standby after a login",
       [](DonglePairingFlowTest& t) {
         t.m_Flow->ServerConnect(nullptr);
         std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0);
         t.ReportFound(found.get());
         ASSERT_TRUE(t.PumpUntilStatus(Flow::kStandby));
       },
       Flow::kStandby},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // A fresh dongle for each case, set before Bound since Make hands out m_Dongle, so a removal
    // reaches only the flow of its own round.
    m_Dongle = std::make_shared<TestDongle>();
    m_Dongle->drive = QUrl::fromLocalFile(Vol());
    ASSERT_NE(Bound(), nullptr);
    c.reach(*this);
    ASSERT_EQ(m_Flow->FlowStatus(), c.status);
    // The facade is shared by the cases and its logins add up, so the check below is against this
    // count and not against zero.
    const size_t logins = m_Facade->Logins().size();
    m_Dongle->Remove();
    // Checked without pumping: a removal raised on main has to end the flow before Remove returns.
    EXPECT_EQ(m_Flow->Exception(), Flow::kDongleRemoved);
    EXPECT_EQ(m_Flow->FlowStatus(), Flow::kException);
    // A record found afterwards is not logged in to.
    std::unique_ptr<BelongingsRecordApple> late = Record(kReceiver, true, 0);
    ReportFound(late.get());
    m_Gui.gui().Pump(0);
    EXPECT_EQ(m_Facade->Logins().size(), logins);
    m_Facade->Join();
    m_Flow.reset();
    m_Statuses.clear();
  }
}

TEST_F(DonglePairingFlowTest, RemovalWhileSearchingCancelsTheScan) {
  ASSERT_NE(Bound(), nullptr);
  m_Backend->HoldScans();
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  // Waits until the scan thread is really held in the backend, so that the removal falls into the
  // search and not before it.
  ASSERT_TRUE(m_Backend->WaitForScanWaiting(kBoundMs));
  m_Dongle->Remove();
  // Must come before the reset: the flow's end joins the scan thread, which would otherwise still
  // be held in the backend.
  m_Backend->ReleaseScans();
  m_Flow.reset();  // joins the scan thread
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 10}));
  EXPECT_TRUE(m_Backend->associations().empty());
}

TEST_F(DonglePairingFlowTest, RemovalWhileConnectingStopsTheAssociation) {
  m_OnStatus = [this](int status) {
    // The dongle goes inside the report of status 4, just before the change would start. The flow
    // has to look at its state again after raising a status.
    if (status == Flow::kWifiConnecting) m_Dongle->Remove();
  };
  ASSERT_NE(Bound(), nullptr);
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  ASSERT_TRUE(PumpUntilStatus(Flow::kException));
  m_Gui.gui().Pump(0);
  EXPECT_EQ(m_Flow->Exception(), Flow::kDongleRemoved);
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, 10}));
  EXPECT_TRUE(m_Backend->associations().empty());
}

TEST_F(DonglePairingFlowTest, RemovalWhileTheProberStopsPreventsTheLogin) {
  // With no stop reported the flow goes on waiting, and the removal posted through onStop arrives
  // during that wait. The login that would follow must not be made.
  m_Facade->reportStop = false;
  m_Facade->onStop = [this] { m_Dongle->Remove(); };
  ASSERT_NE(Bound(), nullptr);
  m_Flow->ServerConnect(nullptr);
  std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0);
  ReportFound(found.get());
  ASSERT_TRUE(PumpUntilStatus(Flow::kException));
  m_Gui.gui().Pump(0);
  EXPECT_EQ(m_Flow->Exception(), Flow::kDongleRemoved);
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 6, 7, 10}));
  EXPECT_TRUE(m_Facade->Logins().empty());
}

TEST_F(DonglePairingFlowTest, RemovalWhileServerConnectedEndsBeforeStandby) {
  // The delegate's auto play runs within the status-8 report; the dongle goes then.
  m_OnStatus = [this](int status) {
    if (status == Flow::kServerConnected) m_Dongle->Remove();
  };
  ASSERT_NE(Bound(), nullptr);
  m_Flow->ServerConnect(nullptr);
  std::unique_ptr<BelongingsRecordApple> found = Record(kReceiver, true, 0);
  ReportFound(found.get());
  ASSERT_TRUE(PumpUntilStatus(Flow::kException));
  m_Gui.gui().Pump(0);
  EXPECT_EQ(m_Flow->Exception(), Flow::kDongleRemoved);
  // 8 stays in the list because it was already being reported, but 9 must not follow: the flow may
  // not go to standby over the exception raised within that report.
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 6, 7, 8, 10}));
}

// ---- The Brisola road: the dongle's adapter through the Wi-Fi utility

TEST_F(DonglePairingFlowTest, BrisolaChangesTheWifiThroughTheUtility) {
  struct Case {
    const char* label;
    // An empty reply makes FakeUtility record the request and stay silent, so the flow's own bound
    // has to end the change.
    std::string reply;  // to the connect request; empty: none
    bool address;
    int status;
    int exception;
  };
  const std::string head = "<?xml version=\"1.0\"?><QVFunConfig version=\"1.0\"><DataPool type=\"202\" flag=\"1\" ";
  const Case cases[] = {
      {"failed", head + "status=\"0\"/></QVFunConfig>", false, Flow::kException, Flow::kWifiChangeFailed},
      {"connected, address to come", head + "status=\"1\"/></QVFunConfig>", true, Flow::kWifiConnected, 0},
      {"silence", "", false, Flow::kException, Flow::kWifiChangeFailed},
  };
  auto brisola = std::make_shared<ProfileData>();
  brisola->setMode("Brisola");
  brisola->setLabelName("BRISOLA");
  brisola->setConfigPath("/Cfg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A capture for this case alone, so the search for "retryCount:1" cannot find a line of an
    // earlier case.
    qvtest::LogCapture log(talk_base::LS_INFO, true);
    m_Host->profiles = {brisola};
    m_Host->drives = {Drive(brisola)};
    // Cleared so that the mode checked after the binding is the one set in this round.
    m_Host->mode.clear();
    m_Dongle = std::make_shared<TestDongle>();
    m_Dongle->wifiReady = true;
    m_ServerConnectOn5 = false;
    FakeUtility utility;
    auto host = std::make_shared<BridgeHost>();
    host->giveAddress = c.address;
    WifiUtilityBridgeOptions bridgeOptions;
    bridgeOptions.requestPort = utility.port();
    // Port 0 lets the system choose a free one. ReplyPort() stays 0 until the server listens,
    // which is why the test pumps for it before it starts the utility.
    bridgeOptions.replyPort = 0;
    std::shared_ptr<WifiUtilityBridge> bridge = WifiUtilityBridge::Create(bridgeOptions, host, nullptr, nullptr);
    host->bridge = bridge;
    m_Dongle->bridge = bridge;
    ASSERT_TRUE(bridge->StartSocketServer());
    ASSERT_TRUE(PumpUntil([&] { return bridge->ReplyPort() != 0; }));
    std::weak_ptr<WifiUtilityBridge> weak = bridge;
    // The utility calls this on its own thread, so it holds the bridge weakly and gives 0 when the
    // bridge is gone.
    utility.Start([weak] { auto b = weak.lock(); return b ? b->ReplyPort() : 0; }, c.reply);

    ASSERT_NE(Bound([](DonglePairingFlowOptions& o) { o.wifiTimeoutMs = 500; }), nullptr);
    // The bridge reaches the flow through its host, so this must be set after the flow is made and
    // before WifiConnect.
    host->flow = m_Flow;
    EXPECT_EQ(m_Host->mode, "Brisola");
    EXPECT_EQ(m_Host->role, "ClientB");
    ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return m_Flow->FlowStatus() == c.status; }));
    // Nothing later moves it (a silent utility's bound has passed or was cancelled).
    m_Gui.gui().Pump(700);
    EXPECT_EQ(m_Flow->FlowStatus(), c.status);
    EXPECT_EQ(m_Flow->Exception(), c.exception);
    EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, c.status}));
    EXPECT_EQ(m_Dongle->calls, (std::vector<std::string>{"GetHidDevice", "TurnOnWifi",
                                                          std::string("RequestConnect2Ap:") + kSsid + ":1"}));
    // On this road the password goes to the utility as it stands in the file, still enciphered. On
    // the Tamsink road the flow deciphers it for the adapter.
    EXPECT_EQ(m_Dongle->requestedPwd, m_Enciphered);
    EXPECT_TRUE(m_Backend->associations().empty());
    if (c.address) {
      // Shows that the bridge did wait for the address and did not report the connection without
      // it.
      EXPECT_TRUE(log.Contains("retryCount:1"));
    }
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(m_Enciphered), std::string::npos) << line;
    // The utility stops first because its thread asks the bridge for a port; then the bridge's
    // server, and the flow last.
    utility.Stop();
    bridge->StopSocketServer();
    m_Flow.reset();
    m_Statuses.clear();
  }
}

// ---- Binding: the mode, the hand-off and the pairing file

TEST_F(DonglePairingFlowTest, BrisolaBeatsTamsinkInAnyOrder) {
  auto brisola = std::make_shared<ProfileData>();
  // Lower case on purpose: the shell must still be told "Brisola", as checked below.
  brisola->setMode("brisola");
  brisola->setLabelName("BRISOLA");
  brisola->setConfigPath("/Cfg");
  // The Brisola drive gets the folder but no config.cfg. savedData 0 therefore shows that the flow
  // looked on this drive, as the Tamsink drive does hold a pairing.
  QDir().mkpath(m_Dir.filePath("bvol/Cfg"));
  for (bool brisolaFirst : {false, true}) {
    SCOPED_TRACE(brisolaFirst);
    m_Host->drives = brisolaFirst ? std::vector<std::shared_ptr<DriveInfo>>{Drive(brisola, "bvol"), Drive(m_Tamsink)}
                                  : std::vector<std::shared_ptr<DriveInfo>>{Drive(m_Tamsink), Drive(brisola, "bvol")};
    m_Host->profile.reset();
    ASSERT_NE(Bound(), nullptr);
    EXPECT_EQ(m_Host->mode, "Brisola");
    EXPECT_EQ(m_Host->profile, brisola);
    EXPECT_EQ(m_Dongle->drive, QUrl::fromLocalFile(m_Dir.filePath("bvol")));
    // That drive holds no pairing.
    EXPECT_EQ(m_Host->savedData, 0);
    m_Flow.reset();
  }
}

// A Brisola binding whose role answer comes later: what the loop runs meanwhile
// (the answer, a removal, the flow's end) decides how the binding ends.
class BrisolaRoleWaitTest : public DonglePairingFlowTest {
 protected:
  BrisolaRoleWaitTest() {
    auto brisola = std::make_shared<ProfileData>();
    brisola->setMode("Brisola");
    brisola->setLabelName("BRISOLA");
    brisola->setConfigPath("/Cfg");
    m_Host->profiles = {brisola};
    m_Host->drives = {Drive(brisola)};
    // Keeps the role request open until AnswerRole, so each test decides what the loop runs before
    // the answer.
    m_Dongle->holdRole = true;
  }
  // Binds; the binding's end is counted in m_BoundCalls.
  void StartBinding() {
    ASSERT_NE(Make(), nullptr);
    // The counter is shared with the callback, so a late call is still counted and touches nothing
    // that has gone. A count also shows a callback that is called twice.
    m_Flow->BindDongle([calls = m_BoundCalls] { ++*calls; });
    // The rest waits for the answer.
    EXPECT_EQ(*m_BoundCalls, 0);
    // "None" and -1 are the fake shell's values from before the binding: neither the role nor the
    // pairing may be settled while the answer is out.
    EXPECT_EQ(m_Host->role, "None");
    EXPECT_EQ(m_Host->savedData, -1);
    EXPECT_EQ(m_Flow->FlowStatus(), Flow::kCreated);
  }
  // Posts the answer as the dongle's timer does.
  void PostAnswer() {
    // Weak, so the queued task does not keep the dongle alive by itself.
    std::weak_ptr<TestDongle> dongle = m_Dongle;
    GuiThread::Post([dongle] {
      if (auto d = dongle.lock()) d->AnswerRole();
    });
  }

  std::shared_ptr<int> m_BoundCalls = std::make_shared<int>(0);
};

TEST_F(BrisolaRoleWaitTest, TheBindingEndsWithTheRoleOnceTheLoopHasRun) {
  StartBinding();
  bool ranBefore = false;
  // Posted ahead of the answer. It notes whether the binding was still open when the loop ran,
  // which would not be so if the role were awaited by blocking the thread.
  GuiThread::Post([&ranBefore, calls = m_BoundCalls] { ranBefore = *calls == 0; });
  PostAnswer();
  ASSERT_TRUE(PumpUntil([this] { return *m_BoundCalls > 0; }));
  EXPECT_TRUE(ranBefore);
  EXPECT_EQ(*m_BoundCalls, 1);
  EXPECT_EQ(m_Host->role, "ClientB");
  EXPECT_EQ(m_Host->savedData, 1);
  EXPECT_EQ(m_Flow->FlowStatus(), Flow::kBound);
  EXPECT_EQ(m_Statuses, (std::vector<int>{Flow::kBound}));
  EXPECT_EQ(m_Dongle->volume, "BRISOLA");
}

TEST_F(BrisolaRoleWaitTest, ADongleRemovedWhileItsRoleIsReadIsNeverBound) {
  StartBinding();
  // Queued before the answer, so the flow has already ended when the role arrives. The answer may
  // then end the binding but not carry it on.
  GuiThread::Post([dongle = m_Dongle] { dongle->Remove(); });
  PostAnswer();
  ASSERT_TRUE(PumpUntil([this] { return *m_BoundCalls > 0; }));
  // The binding's end is still told, so that the launch can end the program.
  EXPECT_EQ(*m_BoundCalls, 1);
  EXPECT_EQ(m_Flow->FlowStatus(), Flow::kException);
  EXPECT_EQ(m_Flow->Exception(), Flow::kDongleRemoved);
  EXPECT_EQ(m_Statuses, (std::vector<int>{Flow::kException}));
  EXPECT_EQ(m_Host->role, "None");
  EXPECT_EQ(m_Host->savedData, -1);
}

TEST_F(BrisolaRoleWaitTest, AFlowGoneWhileItsRoleIsReadCallsNothing) {
  StartBinding();
  // The subscription is dropped first and the flow next, so the test holds nothing more of the
  // flow when the answer comes.
  m_StatusSubscription.Reset();
  m_Flow.reset();
  PostAnswer();
  // AnswerRole clears pendingRole just before it calls the callback, so this shows that the late
  // answer was delivered and not merely never sent.
  ASSERT_TRUE(PumpUntil([this] { return m_Dongle->pendingRole == nullptr; }));
  m_Gui.gui().Pump(0);
  EXPECT_EQ(*m_BoundCalls, 0);
  EXPECT_EQ(m_Host->role, "None");
  EXPECT_EQ(m_Host->savedData, -1);
}

TEST_F(DonglePairingFlowTest, TheLaunchHandOffIsUsedOnlyForAPooledDriveAndAlwaysRemoved) {
  auto second = std::make_shared<ProfileData>();
  second->setMode("Tamsink_MultiSaved");
  second->setLabelName("SECOND");
  second->setConfigPath("/Cfg");
  struct Case {
    const char* label;
    int index;
    QString drive;
    bool used;
  };
  // The profiles are counted from 0, so with two of them 1 means |second| and 2 is already out of
  // range. The drive must be the pooled one itself: a trailing slash makes no difference, but a
  // folder inside it does not count.
  const Case cases[] = {
      {"second of two", 1, "vol", true},
      {"the pooled drive with a trailing slash", 1, "vol/", true},
      {"index equal to the count", 2, "vol", false},
      {"a drive outside the pool", 1, "elsewhere", false},
      {"a folder inside the pooled drive", 1, "vol/Cfg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_Host->profiles = {m_Tamsink, second};
    // The one pooled drive carries the Tamsink profile, so |second| can become the profile only
    // through the hand-off.
    m_Host->drives = {Drive(m_Tamsink)};
    m_Host->profile.reset();
    m_Host->mode.clear();
    m_Dongle = std::make_shared<TestDongle>();
    m_Defaults->setInteger(c.index, "ActivationProfileNo");
    m_Defaults->setString(QUrl::fromLocalFile(m_Dir.path() + "/" + c.drive).toString(), "ActivationDrive");
    ASSERT_NE(Bound(), nullptr);
    // Both keys must be gone even when the hand-off was refused, so that a later start does not
    // find an old one.
    EXPECT_FALSE(m_Defaults->contains("ActivationProfileNo"));
    EXPECT_FALSE(m_Defaults->contains("ActivationDrive"));
    EXPECT_EQ(m_Host->profile, c.used ? second : m_Tamsink);
    EXPECT_EQ(m_Host->mode, c.used ? "Tamsink_MultiSaved" : "Tamsink");
    EXPECT_EQ(m_Dongle->drive, QUrl::fromLocalFile(Vol()));
    EXPECT_TRUE(m_Host->drives[0]->activation);
    m_Flow.reset();
  }
}

TEST_F(DonglePairingFlowTest, AnUnreadablePairingIsDeletedOnlyWhenItsPasswordIsBad) {
  struct Case {
    const char* label;
    std::string word;  // empty: no password key
    bool cipherRuns;
    double result;
    bool deleted;
    size_t alerts;
  };
  // The last two cases have the same password text and differ only in whether the cipher can run.
  // A pairing must not be deleted just because this machine cannot decipher it.
  const Case cases[] = {
      {"no password key", "", true, 5.61, false, 0},
      {"not whole cipher blocks", "QUJDREVG", true, Flow::kUndecipherable, true, 1},
      {"no DES on this machine", "QUJDREVG", false, Flow::kCipherUnavailable, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Written anew in each round, since the second case ends with the file deleted.
    WriteConfig(c.word);
    const size_t before = m_Alerts->Count(apptest::FakeShellAlerts::Shown::kModal);
    m_Dongle = std::make_shared<TestDongle>();
    const bool runs = c.cipherRuns;
    ASSERT_NE(Bound([runs](DonglePairingFlowOptions& o) { o.cipherAvailable = [runs] { return runs; }; }), nullptr);
    EXPECT_DOUBLE_EQ(m_Flow->LastReadResult(), c.result);
    // The binding ends in each case, but without a usable pairing the flow does not reach kBound
    // and the shell hears nothing about saved data.
    EXPECT_EQ(m_Flow->FlowStatus(), Flow::kCreated);
    EXPECT_EQ(m_Host->savedData, -1);
    EXPECT_EQ(QFile::exists(QString::fromStdString(ConfigFile())), !c.deleted);
    EXPECT_EQ(m_Alerts->Count(apptest::FakeShellAlerts::Shown::kModal) - before, c.alerts);
    if (c.alerts == 1) {
      EXPECT_EQ(m_Alerts->Alerts().back().alert.messageText, "Warning");
    }
    m_Flow.reset();
  }
}

// A login result's alert: the fixed English texts, the firmware text for 12, the
// title alone for codes without a text, nothing for 0.
TEST_F(DonglePairingFlowTest, ALoginErrorShowsItsFixedText) {
  struct Case {
    int32_t code;
    const char* title;  // null: no alert
    const char* text;
  };
  const Case cases[] = {
      {0, nullptr, nullptr},
      {1, "Connection Error", "Error: FeatureNotSupport"},
      {2, "Connection Error", "Error: Unable to connect to Server"},
      {3, "Connection Error", "Connection already occupied"},
      {4, "Connection Error", "Error: AuthenticationFailed"},
      {5, "Connection Error", "Error: Command_HandlerNotFound"},
      {6, "Connection Error", "Error: Command_ParseError"},
      {7, "Connection Error", "Error: OtherError"},
      {8, "Connection Error", ""},
      {12, "Version Incompatible",
       "New version of firmware is avalible. Please update to the newest version or connect to another server."},
      {-1, "Connection Error", ""},
  };
  // Only made, not bound: showing an alert needs no dongle.
  ASSERT_NE(Make(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const size_t before = m_Alerts->Count(apptest::FakeShellAlerts::Shown::kModal);
    m_Flow->ShowQVSErrorMessage(QVariant(), c.code);
    const std::vector<apptest::FakeShellAlerts::Shown> shown = m_Alerts->Alerts();
    // A null title stands for code 0, a success, where the count must not move. An empty |text| is
    // different: the alert comes, with its title alone.
    if (c.title == nullptr) {
      EXPECT_EQ(m_Alerts->Count(apptest::FakeShellAlerts::Shown::kModal), before);
      continue;
    }
    ASSERT_EQ(m_Alerts->Count(apptest::FakeShellAlerts::Shown::kModal), before + 1);
    EXPECT_EQ(shown.back().kind, apptest::FakeShellAlerts::Shown::kModal);
    EXPECT_EQ(shown.back().alert.messageText, QString::fromLatin1(c.title));
    EXPECT_EQ(shown.back().alert.informativeText, QString::fromLatin1(c.text));
    EXPECT_TRUE(shown.back().alert.buttons.isEmpty());
  }
}

TEST_F(DonglePairingFlowTest, NoDriveReadsNoPairingFile) {
  m_Host->drives.clear();
  ASSERT_NE(Bound(), nullptr);
  // The mode used when no drive decides it. savedData is then 0, told to the shell, and not the
  // untouched -1.
  EXPECT_EQ(m_Host->mode, "Normal_MultiSaved");
  EXPECT_EQ(m_Host->savedData, 0);
  EXPECT_EQ(m_Flow->FlowStatus(), Flow::kCreated);
}

TEST_F(DonglePairingFlowTest, SavedPairingReadsBackWithItsPasswordEnciphered) {
  ASSERT_NE(Bound(), nullptr);
  // The fixture's file is removed first, so whatever the second binding reads must have been
  // written by SaveToDongle.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(ConfigFile())));
  ASSERT_TRUE(m_Flow->SaveToDongle());
  EXPECT_EQ(m_Log.Count("SaveToDongle-pwd_enc = ****"), 1);
  m_Flow.reset();
  m_Dongle = std::make_shared<TestDongle>();
  ASSERT_NE(Bound(), nullptr);
  // Reaching kBound means that the saved password could be deciphered again, since an
  // undecipherable one leaves the flow at kCreated.
  EXPECT_EQ(m_Flow->FlowStatus(), Flow::kBound);
  EXPECT_EQ(m_Flow->GetDeviceName(), kReceiver);
  EXPECT_TRUE(m_Flow->DeviceDeleteFromDongle());
  // The second call finds no pairing left and says so with false.
  EXPECT_FALSE(m_Flow->DeviceDeleteFromDongle());
}

TEST_F(DonglePairingFlowTest, NoFlowWithoutAnAdapter) {
  // The adapter's initialisation fails, and Create gives no flow. The facade must not have been
  // called by then, so nothing is left started.
  m_Backend->SetInitResults({false});
  EXPECT_EQ(Make(), nullptr);
  EXPECT_TRUE(m_Facade->Calls().empty());
}

// ---- Status changes

TEST_F(DonglePairingFlowTest, AStatusSetOffMainIsRaisedOnMainAndALateWifiResultIsDropped) {
  ASSERT_NE(Bound(), nullptr);
  // The thread has ended before the next line, so the unchanged status is no matter of timing: the
  // change is queued for main and happens when the loop is pumped.
  std::thread([this] { m_Flow->setFlowStatus(Flow::kStandby); }).join();
  EXPECT_EQ(m_Flow->FlowStatus(), Flow::kBound);  // not yet: it waits for main
  ASSERT_TRUE(PumpUntilStatus(Flow::kStandby));
  // The Wi-Fi change ended (here: never began); its result no longer counts.
  m_Flow->setFlowStatus(Flow::kWifiConnected);
  // Called on main, a status takes effect at once, so no pump is needed to see that this one was
  // dropped.
  EXPECT_EQ(m_Flow->FlowStatus(), Flow::kStandby);
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 9}));
}

// ---- With the USB dongle controller itself: fake HID, USB and volumes, its own
// bridge against the utility's stand-in on loopback.

TEST_F(DonglePairingFlowTest, TheUsbDongleControllerCarriesTheBrisolaRoadUntilItsRemoval) {
  auto brisola = std::make_shared<ProfileData>();
  brisola->setMode("Brisola");
  brisola->setLabelName("BRISOLA");
  brisola->setConfigPath("/Cfg");
  brisola->setCheckUsbLabel(true);
  brisola->setCheckUsbVidPid(true);
  brisola->setUsbVid(0xFFFF);
  brisola->setUsbPid(0x0001);
  m_Host->profiles = {brisola};
  // Without pooled drives the flow has to get its drive from the controller, which finds it among
  // the mounted volumes by label and by the device's IDs.
  m_Host->drives.clear();
  m_ServerConnectOn5 = false;

  UsbDeviceInfo device;
  device.vid = 0xFFFF;
  device.pid = 0x0001;
  device.name = "QRX Dongle";
  device.location = "1/1.4";
  auto hid = std::make_shared<qvtest::FakeHidTransport>();
  hid->AddDevice(0xFFFF, 0x0001, HidDeviceInfo{"/dev/hidraw-cmd", 0xFF01, "QRX Dongle"});
  hid->QueueFeatureAnswer({0x85, 0x04, 0, 0, 0, 0, 0, 0});  // role code 4: "ClientB"
  auto usb = std::make_shared<qvtest::FakeUsbWatcher>();
  // Attached before the controller is created, so the dongle is found as already plugged in and
  // not through an arrival.
  usb->SetAttached({device});
  FakeUtility utility;
  auto bridgeHost = std::make_shared<BridgeHost>();

  UsbDongleControllerOptions o;
  o.hid = hid;
  o.usbWatcher = usb;
  // The volume is the fixture's folder with its config.cfg, under the label the profile asks for.
  // That is how the pairing written by the fixture reaches this road.
  o.volumes = std::make_shared<qvtest::FakeVolumeList>(std::vector<MountedVolume>{{Vol().toStdString(), "BRISOLA"}});
  o.bridge.requestPort = utility.port();
  o.bridge.replyPort = 0;
  o.bridgeHost = bridgeHost;
  o.makeNetworkConfig = [] {
    auto config = std::make_unique<FakeNetworkServiceConfig>();
    // The interface and the service below carry the same name, trailing space included, so that
    // they can be matched to each other.
    const NetworkInterfaceInfo adapter{"wlx001a2b3c4d5e", "802.11ac WLAN Adapter "};
    config->interfaces = {adapter};
    config->services = {{"svc-1", "802.11ac WLAN Adapter ", adapter}};
    return config;
  };
  o.makeIpv4Watcher = [] { return MakeNullIpv4Watcher(); };
  o.hidCheckMask = 0xA5;
  // The listener's reads end after 100 ms without data, so its thread can be stopped soon when the
  // dongle goes.
  o.listenerReadTimeoutMs = 100;
  o.getRoleWaitMs = 1;
  o.threadJoinBoundMs = kBoundMs;
  o.shell = m_Host.get();
  o.featureSetPath = QStringLiteral("/nonexistent/FeatureSet.dat");
  std::shared_ptr<UsbDongleController> controller;

  ASSERT_NE(Bound([&](DonglePairingFlowOptions& options) {
              options.makeController = [&](const QString& bundleName) {
                // Keeps a reference in the test, so the controller can be examined and outlives
                // the flow's own use of it.
                controller = UsbDongleController::Create(bundleName, o);
                return MakeUsbPairingDongle(controller);
              };
            }),
            nullptr);
  ASSERT_NE(controller, nullptr);
  bridgeHost->flow = m_Flow;
  EXPECT_EQ(m_Flow->DongleController(), controller);
  EXPECT_EQ(controller->DongleBundleName(), "qvpresenter.app");
  EXPECT_EQ(m_Host->mode, "Brisola");
  EXPECT_EQ(m_Host->role, "ClientB");
  EXPECT_EQ(m_Host->profile, brisola);
  EXPECT_EQ(controller->DongleDrive(), QUrl::fromLocalFile(Vol()));
  EXPECT_EQ(controller->CurrentDongleVolumeName(), "BRISOLA");
  EXPECT_EQ(m_Flow->FlowStatus(), Flow::kBound);
  // The Wi-Fi-on command went to the command interface.
  bool wifiOn = false;
  // Looks for the command anywhere among the reports sent, so other commands may come before or
  // after it.
  for (const auto& sent : hid->sentReports()) {
    if (sent.bytes == std::vector<uint8_t>{0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}) wifiOn = true;
  }
  EXPECT_TRUE(wifiOn);

  ASSERT_TRUE(PumpUntil([&] { return controller->Bridge().ReplyPort() != 0; }));
  // Finds the adapter's network service in the fake configuration; the next line requires the
  // Wi-Fi to be ready before a connect request is made.
  ASSERT_TRUE(controller->AdjustWifiNetworkService());
  ASSERT_TRUE(controller->isWifiReady());
  std::weak_ptr<UsbDongleController> weak = controller;
  // This reply has status 2. The flow reaches 5 although giveAddress is left false, unlike the
  // status 1 of the earlier Brisola test, for which the host delivers an address.
  utility.Start([weak] { auto c = weak.lock(); return c ? c->Bridge().ReplyPort() : 0; },
                "<QVFunConfig version=\"1.0\"><DataPool type=\"202\" flag=\"1\" status=\"2\"/></QVFunConfig>");
  ASSERT_TRUE(m_Flow->WifiConnect(nullptr));
  ASSERT_TRUE(PumpUntilStatus(Flow::kWifiConnected));
  // Can be read right after the status: the utility records a request before it replies to it.
  ASSERT_EQ(utility.Requests().size(), 1u);
  EXPECT_NE(utility.Requests()[0].find("pwd=\"" + m_Enciphered + "\""), std::string::npos);

  // Unplugged: the controller's removal ends the flow, its threads stopped.
  EXPECT_TRUE(usb->Remove(device));
  ASSERT_TRUE(PumpUntilStatus(Flow::kException));
  EXPECT_EQ(m_Flow->Exception(), Flow::kDongleRemoved);
  // The port is 0 again once the bridge's server has stopped, which shows that the removal shut it
  // down along with the flow.
  EXPECT_EQ(controller->Bridge().ReplyPort(), 0);
  EXPECT_EQ(m_Statuses, (std::vector<int>{1, 3, 4, 5, 10}));
  utility.Stop();
  m_Flow.reset();
}

}  // namespace dongle_flow_test
