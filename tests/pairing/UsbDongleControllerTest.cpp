/*
 * Drives a UsbDongleController against fake HID, USB and volume back ends and a fake shell, from
 * creation to teardown. The fixture hands its fakes over through Options() and Make(); a test then
 * queues reads, plugs devices or sends commands, and checks the sent reports, the shell's call log
 * and the raised events. Results from the listener, the USB watcher and timers reach the main
 * thread while the test pumps its loop, so they are awaited with PumpUntil. Towards the end the
 * real HID and USB back ends run without a dongle, and the decoder of the unmount argument is
 * checked by itself.
 */
#include "pairing/UsbDongleController.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/DriveInfo.h"
#include "app/GuiThread.h"
#include "app/ProfileData.h"
#include "app/ShellAlerts.h"
#include "app/UserDefaults.h"
#include "core/FunConfigReader.h"
#include "pairing/PairingDongle.h"
#include "platform/HidTransport.h"
#include "platform/Ipv4Watcher.h"
#include "platform/NetworkServiceConfig.h"
#include "platform/UsbWatcher.h"
#include "platform/VolumeList.h"
#include "support/ReturnsWithin.h"
#include "support/app/FakeShellAlerts.h"
#include "support/app/FakeShellHost.h"
#include "support/app/FakeShellParts.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/LogCapture.h"
#include "support/platform/FakeHidTransport.h"
#include "support/platform/FakeUsbWatcher.h"
#include "support/platform/FakeVolumeList.h"

// Named: the unity build joins this file with the other pairing tests.
namespace usb_dongle_test {

constexpr int kBoundMs = 20000;  // events on a loaded machine
// The ids that the USB watcher reports, separate from the 0xFFFF and 0x0001 under which PlugHid
// registers the HID interfaces. Logs print them in decimal: 0x1234 is 4660 and 0x5678 is 22136.
constexpr uint16_t kDongleVid = 0x1234;
constexpr uint16_t kDonglePid = 0x5678;
constexpr char kCommandPath[] = "/dev/hidraw-command";
constexpr char kButtonPath[] = "/dev/hidraw-buttons";

using Bytes = std::vector<uint8_t>;

// A basic panel that notes calls off the main thread.
class MainThreadPanel : public apptest::FakeBasicPanel {
 public:
  using FakeBasicPanel::FakeBasicPanel;
  // Counts a call from another thread and still records it, so the call keeps its place in the
  // log.
  void FireClient(const QString& role) override {
    if (std::this_thread::get_id() != main_) ++offMain;
    FakeBasicPanel::FireClient(role);
  }
  // Atomic because the increments come from threads other than the one that reads it.
  std::atomic<int> offMain{0};

 private:
  // Whichever thread builds the panel counts as the main one; SetUp builds it on the test's
  // thread.
  const std::thread::id main_ = std::this_thread::get_id();
};

// A null label or an empty pid leaves that check switched off in the profile, so a caller can ask
// for label only, ids only, both or neither.
std::shared_ptr<ProfileData> Profile(const char* mode, const char* label, std::optional<uint16_t> pid) {
  auto profile = std::make_shared<ProfileData>();
  profile->setMode(QString::fromLatin1(mode));
  if (label != nullptr) {
    profile->setCheckUsbLabel(true);
    profile->setLabelName(QString::fromLatin1(label));
  }
  if (pid) {
    profile->setCheckUsbVidPid(true);
    profile->setUsbVid(kDongleVid);
    profile->setUsbPid(*pid);
  }
  return profile;
}

UsbDeviceInfo Device(uint16_t pid = kDonglePid, const char* location = "1/1.2") {
  return UsbDeviceInfo{kDongleVid, pid, "QRX Dongle", location};
}

// A loopback port nobody listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed sin_port makes bind take a port of the kernel's choice, which getsockname then
  // reads back. The socket never listens and is closed before the number is returned.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Whether a listening socket can take |port| on every address now.
bool PortIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without SO_REUSEADDR, connections lingering in TIME_WAIT could make the port look taken after
  // its listener has closed. On Linux a socket that is still listening makes the probe fail even
  // so.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The wildcard address conflicts with a listener on any local IPv4 address, so one probe covers
  // loopback and the others.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

// Every raise of one event: its argument list.
class EventLog {
 public:
  // raises is declared before subscription_, so the list exists before the handler can run. The
  // destructor drops the subscription while the list is still alive.
  explicit EventLog(OVCEvent& event)
      : subscription_(event.AddHandler(this, "log",
                                       [this](const QVariant& argument) { raises.push_back(argument.toList()); })) {}
  ~EventLog() { subscription_.Reset(); }
  std::vector<QVariantList> raises;

 private:
  OVCEvent::Subscription subscription_;
};

// Members are destroyed in reverse order, so the controller, declared last, is released before the
// shell, the fakes and the GUI loop it works with. Keep it last when adding members.
class UsbDongleControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel = std::make_shared<MainThreadPanel>(log);
  }

  // The dongle's two HID interfaces.
  void PlugHid(bool withButtons = true) {
    // Apart from the path, only 0xFF01 against 0xFF00 tells the command interface from the button
    // interface; ids and name are the same.
    hid->AddDevice(0xFFFF, 0x0001, HidDeviceInfo{kCommandPath, 0xFF01, "QRX Dongle"});
    if (withButtons) hid->AddDevice(0xFFFF, 0x0001, HidDeviceInfo{kButtonPath, 0xFF00, "QRX Dongle"});
  }

  // Takes the fakes that the fixture holds at the time of the call, so a test that replaces hid,
  // usb or volumes must do so before calling this or Make(). The panel callback set here looks up
  // the panel anew whenever the shell is asked.
  UsbDongleControllerOptions Options() {
    UsbDongleControllerOptions o;
    o.hid = hid;
    o.usbWatcher = usb;
    o.volumes = volumes;
    o.bridge.replyPort = 0;
    o.bridge.requestPort = FreePort();
    o.makeNetworkConfig = [] { return MakeNullNetworkServiceConfig(); };
    o.makeIpv4Watcher = [] { return MakeNullIpv4Watcher(); };
    // A fixed mask makes the check bytes predictable: a report whose bytes add up to 0x11 ends in
    // 0x11 ^ 0xA5 = 0xB4.
    o.hidCheckMask = 0xA5;
    o.listenerReadTimeoutMs = 100;
    o.getRoleWaitMs = 1;
    o.threadJoinBoundMs = kBoundMs;
    shell.basicPanel = [this]() -> std::shared_ptr<BasicPanelController> { return panel; };
    o.shell = &shell;
    o.featureSetPath = QStringLiteral("/nonexistent/FeatureSet.dat");
    return o;
  }

  void Make() { Make(Options()); }
  void Make(UsbDongleControllerOptions options) {
    controller = UsbDongleController::Create(QStringLiteral("QVPresenter.app"), std::move(options));
  }

  bool PumpUntil(const std::function<bool()>& done) { return gui.gui().PumpUntil(done, kBoundMs); }

  // The reports sent since |from|, their bytes.
  std::vector<Bytes> SentSince(size_t from) {
    std::vector<Bytes> out;
    const auto sent = hid->sentReports();
    // The fake keeps the reports of earlier steps, so |from| is the count taken just before the
    // step under test. The path is checked too, so a command sent over the button interface fails
    // the test.
    for (size_t i = from; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].path, kCommandPath);
      out.push_back(sent[i].bytes);
    }
    return out;
  }

  std::vector<std::string> Fired() const { return log->With("basic.FireClient:"); }

  // Ends a listener whose read waits for the test: the cancel first, so the
  // released read is its last.
  void StopListener() {
    controller->CancelHidListener();
    hid->ReleaseReads();
    EXPECT_TRUE(controller->StopHidListener(kBoundMs));
  }

  // Reads that end only when the test releases them.
  UsbDongleControllerOptions SlowReads() {
    UsbDongleControllerOptions o = Options();
    // 60 s against the 20 s bound of the waits: a read does not end by its own time-out while a
    // test waits, so exact read counts hold.
    o.listenerReadTimeoutMs = kBoundMs * 3;
    return o;
  }

  apptest::ScopedTestGuiThread gui;
  std::shared_ptr<qvtest::FakeHidTransport> hid = std::make_shared<qvtest::FakeHidTransport>();
  std::shared_ptr<qvtest::FakeUsbWatcher> usb = std::make_shared<qvtest::FakeUsbWatcher>();
  std::shared_ptr<qvtest::FakeVolumeList> volumes = std::make_shared<qvtest::FakeVolumeList>();
  std::shared_ptr<apptest::ShellCallLog> log = std::make_shared<apptest::ShellCallLog>();
  std::shared_ptr<MainThreadPanel> panel;
  // The shell: its profiles, drive pool and mode are the test's.
  apptest::FakeShellHost shell;
  // These are references into the shell, so assigning to them changes what the controller sees.
  // They need shell to be declared above them.
  std::vector<std::shared_ptr<ProfileData>>& profiles = shell.profiles;
  std::vector<std::shared_ptr<DriveInfo>>& drives = shell.drives;
  // One initializer does two things: it sets the shell's mode to Brisola, then binds the reference
  // to it.
  QString& mode = shell.mode = QStringLiteral("Brisola");
  std::shared_ptr<UsbDongleController> controller;
};

// ---- HID commands

TEST_F(UsbDongleControllerTest, LedActionsSendTheirReportsWithTheCheckByte) {
  struct Case {
    const char* label;
    int act;
    std::vector<Bytes> reports;
  };
  // The last byte is the low byte of the sum of the first seven, XORed with the mask 0xA5. For
  // None with act 5 the sum is 0x02 + 0xFF + 0x02 + 0x08 = 0x10B, which keeps 0x0B and gives 0xAE.
  // Acts 6 and -1 send nothing.
  const Case cases[] = {
      {"Host", 0, {{0x02, 0x05, 0x02, 0x08, 0, 0, 0, 0xB4}, {0x02, 0x05, 0x01, 0x00, 0, 0, 0, 0xAD}}},
      {"None", 1, {{0x02, 0x07, 0x00, 0x00, 0, 0, 0, 0xAC}}},
      {"None", 5, {{0x02, 0xFF, 0x02, 0x08, 0, 0, 0, 0xAE}}},
      {"ClientA", 2, {{0x02, 0x03, 0x02, 0x08, 0, 0, 0, 0xAA}, {0x02, 0x06, 0x01, 0x00, 0, 0, 0, 0xAC}}},
      {"ClientB", 4, {{0x02, 0x04, 0x00, 0x00, 0, 0, 0, 0xA3}, {0x02, 0x04, 0x03, 0x08, 0, 0, 0, 0xB4}}},
      {"ClientD", 3, {{0x02, 0x06, 0x00, 0x00, 0, 0, 0, 0xAD}}},
      {"Ring", 3, {{0x02, 0x06, 0x00, 0x00, 0, 0, 0, 0xAD}}},
      // Looked up exactly: "host" is outside the table, code 0.
      {"host", 5, {{0x02, 0x00, 0x02, 0x08, 0, 0, 0, 0xA9}}},
      {"Host", 6, {}},
      {"Host", -1, {}},
  };
  PlugHid();
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " act " + std::to_string(c.act));
    const size_t before = hid->sentReports().size();
    controller->SetDongleLed(QString::fromLatin1(c.label), c.act);
    EXPECT_EQ(SentSince(before), c.reports);
  }
  // Every command's interface was closed again.
  EXPECT_EQ(hid->openDevices(), 0);
}

TEST_F(UsbDongleControllerTest, GetRoleReadsByteOneThroughTheReadBackTable) {
  struct Case {
    const char* label;
    std::optional<Bytes> answer;  // none: the read fails
    bool sendFails;
    const char* role;
  };
  // Byte 1 of the answer holds the code: 1, 3 and 5 give ClientA, ClientC and Host, while 0, 6 and
  // 0xFF fall back to None. An answer may be shorter than eight bytes, as {0, 5} is enough, but
  // one without a byte 1 gives None.
  const Case cases[] = {
      {"ClientC (3)", Bytes{0, 3, 0, 0, 0, 0, 0, 0}, false, "ClientC"},
      {"ClientA (1)", Bytes{0, 1, 0, 0, 0, 0, 0, 0}, false, "ClientA"},
      {"Host (5)", Bytes{0, 5}, false, "Host"},
      {"code 0", Bytes{0, 0, 0, 0, 0, 0, 0, 0}, false, "None"},
      {"code 6", Bytes{0, 6, 0, 0, 0, 0, 0, 0}, false, "None"},
      {"code 0xFF", Bytes{0, 0xFF}, false, "None"},
      {"one byte: no role in it", Bytes{5}, false, "None"},
      {"failed read", std::nullopt, false, "None"},
      {"failed send", std::nullopt, true, "None"},
  };
  PlugHid();
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    hid->SetSendFails(c.sendFails);
    // An empty answer fails the read; none is queued when the send fails first.
    if (!c.sendFails) hid->QueueFeatureAnswer(c.answer ? *c.answer : Bytes());
    const size_t before = hid->sentReports().size();
    EXPECT_EQ(controller->GetRole().toStdString(), c.role);
    if (!c.sendFails) {
      // Only the first byte is non-zero, so the check byte is 0x85 ^ 0xA5 = 0x20.
      EXPECT_EQ(SentSince(before), (std::vector<Bytes>{{0x85, 0, 0, 0, 0, 0, 0, 0x20}}));
    }
    hid->SetSendFails(false);
  }
  // The device must be closed on the failing paths as well: short answer, failed read and failed
  // send.
  EXPECT_EQ(hid->openDevices(), 0);
}

// The main thread's road to the role: the answer is read from a timer, so the
// answer queued after the call returns (the loop not yet run) is the one read.
TEST_F(UsbDongleControllerTest, RequestRoleReadsTheAnswerOnceTheLoopHasRun) {
  PlugHid();
  Make();
  std::vector<std::string> roles;
  controller->RequestRole([&roles](const QString& role) { roles.push_back(role.toStdString()); });
  // Nothing may be delivered from inside the call, although the request itself has already gone
  // out.
  EXPECT_TRUE(roles.empty());
  EXPECT_EQ(SentSince(0), (std::vector<Bytes>{{0x85, 0, 0, 0, 0, 0, 0, 0x20}}));
  // Kept open for the answer.
  EXPECT_EQ(hid->openDevices(), 1);
  hid->QueueFeatureAnswer(Bytes{0, 3, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(PumpUntil([&roles] { return !roles.empty(); }));
  EXPECT_EQ(roles, std::vector<std::string>{"ClientC"});
  // The answer ends the request, so the device that was kept open for it must be closed by now.
  EXPECT_EQ(hid->openDevices(), 0);

  // A send that fails answers "None" at once, with nothing left waiting.
  hid->SetSendFails(true);
  roles.clear();
  controller->RequestRole([&roles](const QString& role) { roles.push_back(role.toStdString()); });
  EXPECT_EQ(roles, std::vector<std::string>{"None"});
  EXPECT_EQ(hid->openDevices(), 0);
}

TEST_F(UsbDongleControllerTest, AControllerGoneBeforeItsRoleAnswerCallsNothing) {
  PlugHid();
  UsbDongleControllerOptions options = Options();
  // Longer than the fixture's 1 ms, which leaves time to destroy the controller before the role
  // timer is due.
  options.getRoleWaitMs = 20;
  Make(options);
  // With a good answer waiting, a timer that still did its work would read Host and call back, and
  // the counter would show it.
  hid->QueueFeatureAnswer(Bytes{0, 5});
  // Held by shared pointer, so a late callback would still have a live counter to write to.
  auto called = std::make_shared<int>(0);
  controller->RequestRole([called](const QString&) { ++*called; });
  controller.reset();
  // A timer started later than the role's ends after it would have.
  auto passed = std::make_shared<bool>(false);
  GuiThread::StartTimer(options.getRoleWaitMs + 20, [passed] { *passed = true; });
  ASSERT_TRUE(PumpUntil([passed] { return *passed; }));
  EXPECT_EQ(*called, 0);
  // Destroying the controller has to close the device that the pending request kept open.
  EXPECT_EQ(hid->openDevices(), 0);
}

TEST_F(UsbDongleControllerTest, WifiOnGoesWithReportIdZeroAndNoCheckByte) {
  PlugHid();
  Make();
  EXPECT_TRUE(controller->TurnOnWifi());
  // With a check byte the report would end in 0xA5: 0x00 + 0x01 + 0xFF is 0x100, whose low byte 0
  // XORed with the mask gives the mask itself. Here the last byte stays zero.
  EXPECT_EQ(SentSince(0), (std::vector<Bytes>{{0x00, 0x01, 0xFF, 0, 0, 0, 0, 0}}));
  hid->SetSendFails(true);
  EXPECT_FALSE(controller->TurnOnWifi());
  EXPECT_EQ(hid->openDevices(), 0);
}

TEST_F(UsbDongleControllerTest, CheckMaskComesFromTheSettingAndItsAbsenceIsWarnedOnceInBrisola) {
  struct Case {
    const char* label;
    std::optional<int> setting;
    const char* mode;
    uint8_t mask;
    int warnings;
  };
  // A setting of 0 counts as set and causes no warning, though it gives the same mask as no
  // setting. 300 does not fit in a byte and is treated like a missing value: mask 0, and a warning
  // in Brisola mode, whose name is matched without regard to case.
  const Case cases[] = {
      {"set", 0xA5, "Brisola", 0xA5, 0},
      {"set to 0", 0, "Brisola", 0x00, 0},
      {"unset, Brisola", std::nullopt, "Brisola", 0x00, 1},
      {"unset, brisola in lower case", std::nullopt, "brisola", 0x00, 1},
      {"unset, Normal", std::nullopt, "Normal", 0x00, 0},
      {"not a byte", 300, "Brisola", 0x00, 1},
  };
  PlugHid();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A settings file of its own for each case, so no value carries over from the one before.
    auto defaults = std::make_shared<UserDefaults>(dir.filePath(QString::number(++n) + ".conf"));
    if (c.setting) defaults->setInteger(*c.setting, QStringLiteral("DongleHidCheckMask"));
    UsbDongleControllerOptions options = Options();
    // Options() fixes the mask, so it is cleared here to let the setting decide.
    options.hidCheckMask.reset();
    options.defaults = defaults;
    mode = QString::fromLatin1(c.mode);
    // Captures from before creation until after two commands, so a count of one shows that the
    // warning is not repeated for the second command.
    qvtest::LogCapture logs(talk_base::LS_WARNING, true);
    Make(options);
    EXPECT_EQ(controller->HidCheckMask(), c.mask);
    hid->QueueFeatureAnswer(Bytes{0, 5});
    const size_t before = hid->sentReports().size();
    controller->GetRole();
    controller->SetDongleLed(QStringLiteral("Host"), 5);
    const std::vector<Bytes> sent = SentSince(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][7], 0x85 ^ c.mask);
    // Host with act 5 adds up to 0x02 + 0x05 + 0x02 + 0x08 = 0x11. Mask 0xA5 turns that into 0xB4,
    // and mask 0 leaves the plain sum.
    EXPECT_EQ(sent[1][7], 0x11 ^ c.mask);
    EXPECT_EQ(logs.Count("DongleHidCheckMask is not set"), c.warnings);
    // Make() builds the new controller before its assignment releases the old one, so the old one
    // is dropped here to keep the two from overlapping.
    controller.reset();
  }
}

// ---- Buttons

TEST_F(UsbDongleControllerTest, ButtonReportsReachTheBasicPanelOnTheMainThread) {
  PlugHid();
  Make();
  qvtest::LogCapture quiet(talk_base::LS_INFO, true);
  // Queued before the listener starts, so its reads find the reports in this order. Byte 2 is the
  // role code: 1, 3, 7 and 2 give ClientA, ClientC, None and ClientD.
  hid->QueueRead({0x04, 0x00, 0x01, 0x00});
  hid->QueueRead({0x04, 0x00, 0x03, 0x00});
  hid->QueueRead({0x04, 0x00});  // short, right after a good report: its byte 2 is gone
  hid->QueueRead({0x04});
  hid->QueueRead({0x04, 0x00, 0x07, 0x00});
  hid->QueueRead({0x05, 0x00, 0x01, 0x00});  // not a button event
  hid->QueueRead({0x04, 0x00, 0x02, 0x00});  // the last one
  ASSERT_TRUE(controller->GetHidDevice());
  // ClientD comes from the last report, so once it is logged the earlier ones have been dealt with
  // and the whole list can be compared.
  ASSERT_TRUE(PumpUntil([&] { return log->Has("basic.FireClient:ClientD"); }));
  // The two short reports and the one starting with 0x05 leave no entry. Had a short one reused
  // byte 2 of the report before it, a second ClientC would show.
  EXPECT_EQ(Fired(), (std::vector<std::string>{"basic.FireClient:ClientA", "basic.FireClient:ClientC",
                                               "basic.FireClient:None", "basic.FireClient:ClientD"}));
  EXPECT_EQ(panel->offMain.load(), 0);
}

TEST_F(UsbDongleControllerTest, TimeOutsReopenTheButtonInterface) {
  PlugHid();
  Make(SlowReads());
  qvtest::LogCapture quiet(talk_base::LS_INFO, true);
  hid->QueueReadTimeout();
  hid->QueueReadTimeout();
  hid->QueueRead({0x04, 0x00, 0x05, 0x00});
  ASSERT_TRUE(controller->GetHidDevice());
  ASSERT_TRUE(PumpUntil([&] { return log->Has("basic.FireClient:Host"); }));
  // One open of the command interface, then one per read: three done, the fourth
  // waiting.
  ASSERT_TRUE(hid->WaitForBlockedRead(4, kBoundMs));
  EXPECT_EQ(hid->openCount(), 1 + 4);
  EXPECT_EQ(hid->openDevices(), 1);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"basic.FireClient:Host"}));
  StopListener();
  // Still four: the cancelled listener did not go on to a fifth read.
  EXPECT_EQ(hid->readCount(), 4);
  EXPECT_EQ(hid->openDevices(), 0);
}

TEST_F(UsbDongleControllerTest, CancelEndsTheListenerAfterTheReadInProgress) {
  PlugHid();
  Make(SlowReads());
  ASSERT_TRUE(controller->GetHidDevice());
  // The stop has to meet the thread inside its read, so the test waits until the read is blocked.
  ASSERT_TRUE(hid->WaitForBlockedRead(1, kBoundMs));
  // The join bound passes first: the thread is let go, and ends on its own once
  // its read ends.
  {
    qvtest::LogCapture logs(talk_base::LS_ERROR, true);
    // The read is held by the test, so a 50 ms join cannot succeed and must give up with false
    // instead of waiting on.
    EXPECT_FALSE(controller->StopHidListener(50));
    EXPECT_TRUE(logs.Contains("did not end within 50 ms"));
  }
  hid->ReleaseReads();
  ASSERT_TRUE(PumpUntil([&] { return hid->openDevices() == 0; }));
  // The cancel outlives the failed join: the thread that was let go does not read again after its
  // release.
  EXPECT_EQ(hid->readCount(), 1);

  // Joined: the read in progress ends (as its time-out would) and is the last.
  ASSERT_TRUE(controller->GetHidDevice());
  // The fake counts reads over its whole life, so the first read of the second listener is number
  // 2.
  ASSERT_TRUE(hid->WaitForBlockedRead(2, kBoundMs));
  StopListener();
  EXPECT_FALSE(controller->HidListenerRunning());
  EXPECT_EQ(hid->readCount(), 2);
  EXPECT_EQ(hid->openDevices(), 0);

  // A failed read pauses one read time-out before it reopens; a cancel ends the
  // pause (the join bound is a third of the pause).
  qvtest::LogCapture quiet(talk_base::LS_INFO, true);
  hid->QueueReadError();
  ASSERT_TRUE(controller->GetHidDevice());
  // A failing read does not block, so this waits for the number of reads instead of for a blocked
  // one.
  ASSERT_TRUE(hid->WaitForReads(3, kBoundMs));
  EXPECT_TRUE(controller->StopHidListener(kBoundMs));
  EXPECT_EQ(hid->readCount(), 3);
  EXPECT_EQ(hid->openDevices(), 0);
}

TEST_F(UsbDongleControllerTest, NoButtonInterfaceEndsTheListener) {
  PlugHid(/*withButtons=*/false);
  Make();
  qvtest::LogCapture logs(talk_base::LS_WARNING, true);
  // Succeeds because the command interface is there; the missing button interface ends only the
  // listener.
  ASSERT_TRUE(controller->GetHidDevice());
  ASSERT_TRUE(PumpUntil([&] { return !controller->HidListenerRunning(); }));
  EXPECT_TRUE(logs.Contains("Error occur: Hid handle is NULL!"));
  // A later GetHidDevice starts it again.
  PlugHid();
  ASSERT_TRUE(controller->GetHidDevice());
  EXPECT_TRUE(controller->HidListenerRunning());
}

// ---- Detection

TEST_F(UsbDongleControllerTest, MatchRuleOverVolumesAndDevices) {
  struct Case {
    const char* label;
    const char* profileLabel;          // null: CheckUsbLabel not set
    std::optional<uint16_t> profilePid;  // none: CheckUsbVidPid not set
    const char* volumeLabel;           // null: nothing mounted
    std::optional<uint16_t> devicePid;   // none: nothing attached
    bool matches;
  };
  // Each check that the profile sets must hold, and a profile that sets none matches nothing.
  // Labels are compared as whole names without regard to case, so "qrx-DONGLE" matches and
  // "QRX-Dongle2" does not.
  const Case cases[] = {
      {"both, both there", "QRX-Dongle", kDonglePid, "QRX-Dongle", kDonglePid, true},
      {"both, volume only", "QRX-Dongle", kDonglePid, "QRX-Dongle", std::nullopt, false},
      {"both, device only", "QRX-Dongle", kDonglePid, nullptr, kDonglePid, false},
      {"label, other case", "QRX-Dongle", std::nullopt, "qrx-DONGLE", std::nullopt, true},
      {"label, other name", "QRX-Dongle", std::nullopt, "QRX-Dongle2", std::nullopt, false},
      {"ids", nullptr, kDonglePid, nullptr, kDonglePid, true},
      {"ids, other product", nullptr, kDonglePid, nullptr, static_cast<uint16_t>(kDonglePid + 1), false},
      {"neither", nullptr, std::nullopt, "QRX-Dongle", kDonglePid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh fakes keep volumes and devices of the previous case out. They must be in place before
    // Make(), where Options() picks them up.
    volumes = std::make_shared<qvtest::FakeVolumeList>();
    usb = std::make_shared<qvtest::FakeUsbWatcher>();
    if (c.volumeLabel != nullptr) volumes->Mount("/media/user/dongle", c.volumeLabel);
    if (c.devicePid) usb->SetAttached({Device(*c.devicePid)});
    profiles = {Profile("Tamsink", c.profileLabel, c.profilePid)};
    // The scan adds to the shell's pool, so entries from the case before have to go first.
    drives.clear();
    Make();
    // True with or without a match; the drive pool is what tells the two apart.
    EXPECT_TRUE(controller->scanMountedDongle());
    ASSERT_EQ(drives.size(), c.matches ? 1u : 0u);
    if (c.matches) {
      // Compares pointers: the drive must share the shell's profile object, not hold an equal
      // copy.
      EXPECT_EQ(drives[0]->pdData, profiles[0]);
      EXPECT_FALSE(drives[0]->activation);
      // The drive is the volume's mount point when the label was the match.
      EXPECT_EQ(drives[0]->driveUrl,
                c.profileLabel ? QUrl::fromLocalFile(QStringLiteral("/media/user/dongle")) : QUrl());
    }
    controller.reset();
  }
}

TEST_F(UsbDongleControllerTest, ArrivalRaisesOncePerMatchingProfileAndKeepsTheLaterLabel) {
  volumes->Mount("/media/user/first", "FIRST");
  volumes->Mount("/media/user/second", "SECOND");
  // The device and volumes satisfy the first profile by label and ids, and the third by a label
  // that differs only in case. The second asks for another product and the fourth checks nothing,
  // so two raises are due.
  profiles = {Profile("Tamsink", "FIRST", kDonglePid), Profile("Normal", nullptr, static_cast<uint16_t>(kDonglePid + 1)),
              Profile("Brisola", "second", std::nullopt), Profile("Normal", nullptr, std::nullopt)};
  Make();
  EventLog mounted(controller->DongleMounted());
  qvtest::LogCapture logs(talk_base::LS_INFO, true);
  EXPECT_TRUE(usb->Add(Device()));
  // Raised on main, not from the watcher's callback.
  EXPECT_TRUE(mounted.raises.empty());
  ASSERT_TRUE(PumpUntil([&] { return mounted.raises.size() >= 2; }));
  // Runs what is still queued, so a surplus third raise would be caught by the exact count that
  // follows.
  gui.gui().Pump(0);
  ASSERT_EQ(mounted.raises.size(), 2u);
  for (const QVariantList& raise : mounted.raises) {
    ASSERT_EQ(raise.size(), 1);
    EXPECT_EQ(raise[0].value<UsbDongleController*>(), controller.get());
  }
  // The later match sets the name, and it is the profile's spelling that is kept, not the volume's
  // "SECOND".
  EXPECT_EQ(controller->CurrentDongleVolumeName(), QStringLiteral("second"));
  EXPECT_TRUE(logs.Contains("OnDongleMounted vid = 4660"));
  // A device with ids no profile names is not reported.
  EXPECT_TRUE(usb->Add(UsbDeviceInfo{0x1111, 0x2222, "Keyboard", "1/3"}));
  gui.gui().Pump(0);
  EXPECT_EQ(mounted.raises.size(), 2u);
  EXPECT_EQ(controller->AttachedDongles().size(), 1u);
}

TEST_F(UsbDongleControllerTest, DeviceAttachedAtCreationIsReportedDuringCreation) {
  usb->SetAttached({Device()});
  volumes->Mount("/media/user/qrx", "QRX");
  profiles = {Profile("Tamsink", "QRX", kDonglePid)};
  // Capturing has to start before Make(), because the report is logged while the controller is
  // being created. Nothing is pumped afterwards.
  qvtest::LogCapture logs(talk_base::LS_INFO, true);
  Make();
  EXPECT_TRUE(logs.Contains("OnDongleMounted pid = 22136"));
  EXPECT_EQ(controller->CurrentDongleVolumeName(), QStringLiteral("QRX"));
  ASSERT_EQ(controller->AttachedDongles().size(), 1u);
  EXPECT_EQ(controller->AttachedDongles()[0].deviceName, "QRX Dongle");
  EXPECT_EQ(usb->startCalls(), 1);
  ASSERT_EQ(controller->SupportedDevices().size(), 1u);
  EXPECT_EQ(controller->SupportedDevices()[0].m_Pid, kDonglePid);
}

TEST_F(UsbDongleControllerTest, WithoutProfileIdsNothingIsWatched) {
  volumes->Mount("/media/user/qrx", "QRX");
  profiles = {Profile("Tamsink", "QRX", std::nullopt), Profile("Normal", nullptr, std::nullopt)};
  Make();
  EventLog mounted(controller->DongleMounted());
  EXPECT_EQ(usb->startCalls(), 0);
  // Add answers false here, as no watch was started to receive the arrival.
  EXPECT_FALSE(usb->Add(Device()));
  gui.gui().Pump(0);
  EXPECT_TRUE(mounted.raises.empty());
  // The launch scan still finds the dongle by its label.
  EXPECT_TRUE(controller->scanMountedDongle());
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0]->driveUrl.toLocalFile(), QStringLiteral("/media/user/qrx"));
}

TEST_F(UsbDongleControllerTest, RemovalRaisesOnceStopsBothThreadsAndFreesTheReplyPort) {
  PlugHid();
  usb->SetAttached({Device()});
  profiles = {Profile("Brisola", nullptr, kDonglePid)};
  UsbDongleControllerOptions options = Options();
  const int port = FreePort();
  // A known reply port in place of the 0 from Options(), so the test can probe from outside
  // whether it is held.
  options.bridge.replyPort = port;
  Make(options);
  EventLog unmounted(controller->DongleUnmounted());
  qvtest::LogCapture quiet(talk_base::LS_INFO, true);

  // The second round shows that both threads can be started again, on the same port, after a
  // removal.
  for (int plug = 1; plug <= 2; ++plug) {
    SCOPED_TRACE(plug);
    ASSERT_TRUE(controller->GetHidDevice());
    // The bridge may take its port only after GetHidDevice has returned, so the test waits until
    // the port is reported.
    ASSERT_TRUE(PumpUntil([&] { return controller->Bridge().ReplyPort() == port; }));
    EXPECT_TRUE(controller->HidListenerRunning());
    EXPECT_FALSE(PortIsFree(port));

    EXPECT_TRUE(usb->Remove(Device()));
    ASSERT_TRUE(PumpUntil([&] { return unmounted.raises.size() == static_cast<size_t>(plug); }));
    const QVariantList& raise = unmounted.raises.back();
    ASSERT_EQ(raise.size(), 2);
    EXPECT_EQ(raise[0].value<UsbDongleController*>(), controller.get());
    // The profile matches by ids alone, so there is no volume name to pass on and the second
    // element is an empty string.
    EXPECT_EQ(raise[1].toString(), QString(QLatin1String("")));
    EXPECT_TRUE(DecodeDongleUnmount(QVariant(raise)).has_value());
    EXPECT_TRUE(controller->CurrentDongleVolumeName().isEmpty());
    // Both threads were stopped and joined before the handler returned.
    EXPECT_FALSE(controller->HidListenerRunning());
    EXPECT_EQ(hid->openDevices(), 0);
    EXPECT_EQ(controller->Bridge().ReplyPort(), 0);
    EXPECT_TRUE(PortIsFree(port));

    // Plugged in again.
    EXPECT_TRUE(usb->Add(Device()));
    // Without this wait the next round could remove a dongle whose arrival the controller has not
    // yet handled.
    ASSERT_TRUE(PumpUntil([&] { return controller->AttachedDongles().size() == 1; }));
  }
  // A removal of a device that was never reported changes nothing.
  EXPECT_TRUE(usb->Remove(Device(kDonglePid, "2/9")));
  // The ids are the dongle's but the location "2/9" is not, which is enough to make it a different
  // device.
  gui.gui().Pump(0);
  EXPECT_EQ(unmounted.raises.size(), 2u);
}

TEST_F(UsbDongleControllerTest, DefaultKRDCAnswersTheLiveInstance) {
  Make();
  EXPECT_EQ(UsbDongleController::defaultKRDC(), controller);
  EXPECT_EQ(controller->DongleBundleName(), QStringLiteral("QVPresenter.app"));
  // An owning reference kept behind defaultKRDC would hold the controller alive past the reset,
  // and this pointer would not expire.
  const std::weak_ptr<UsbDongleController> weak = controller;
  controller.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(UsbDongleController::defaultKRDC(), nullptr);
}

TEST_F(UsbDongleControllerTest, TheOwnedBridgeAnswersThroughTheController) {
  Make();
  EXPECT_FALSE(controller->UtilityReady());
  // After this one message the controller and the bridge it owns must both report ready.
  controller->GetWifiData(
      "<QVFunConfig version=\"1.0\"><DataPool type=\"203\" status=\"1\"/></QVFunConfig>");
  EXPECT_TRUE(controller->UtilityReady());
  EXPECT_TRUE(controller->Bridge().UtilityReady());
  // No network service here: nothing to adjust.
  EXPECT_FALSE(controller->AdjustWifiNetworkService());
  EXPECT_FALSE(controller->isWifiReady());
  // The same call through the base type must give the same answer. The local name hides the
  // fixture's shell for the rest of this test.
  KRDongleController& shell = *controller;
  EXPECT_FALSE(shell.AdjustWifiNetworkService());
}

TEST_F(UsbDongleControllerTest, ExitSystemQuitsAndAnUnparsableFeatureSetIsPresented) {
  auto alerts = std::make_shared<apptest::FakeShellAlerts>();
  // Installed before Make(), since the error is presented while the controller is being created.
  // The installation is global, so the end of the test takes it back.
  ShellAlerts::Install(alerts);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("FeatureSet.dat"));
  FunConfigReader writer;
  // The DongleController element is never closed, so the text is malformed XML inside an archive
  // that encodes normally.
  writer.setXMLContent("<qvfunconfig><DongleController WARNING=\"W\"></qvfunconfig>");
  std::string archive;
  ASSERT_TRUE(writer.encodeWithCoder(&archive));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the controller reads it.
  std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << archive;
  UsbDongleControllerOptions options = Options();
  options.featureSetPath = path;
  Make(options);
  const std::vector<apptest::FakeShellAlerts::Shown> shown = alerts->Alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, apptest::FakeShellAlerts::Shown::kError);
  EXPECT_EQ(shown[0].domain, QStringLiteral("Open config"));
  EXPECT_EQ(shown[0].code, 200);
  EXPECT_EQ(shown[0].description, QStringLiteral("XML format error"));
  controller->ExitSystem();
  EXPECT_EQ(alerts->Quits(), std::vector<int>{0});
  ShellAlerts::Install(nullptr);
}

// ---- The real hidapi and libudev, with no dongle attached

TEST_F(UsbDongleControllerTest, RealHidapiWithoutADongle) {
  UsbDongleControllerOptions options = Options();
  options.hid = MakeHidapiTransport();
  Make(options);
  qvtest::LogCapture logs(talk_base::LS_WARNING, true);
  // With no command interface to open, the call fails and leaves both the listener and the
  // bridge's reply port unstarted.
  EXPECT_FALSE(controller->GetHidDevice());
  EXPECT_TRUE(logs.Contains("unable to open device"));
  EXPECT_FALSE(controller->HidListenerRunning());
  EXPECT_EQ(controller->Bridge().ReplyPort(), 0);
  // Without a device the commands come back with their failure values, None and false, instead of
  // blocking.
  EXPECT_EQ(controller->GetRole(), QStringLiteral("None"));
  EXPECT_FALSE(controller->TurnOnWifi());
  controller->SetDongleLed(QStringLiteral("Host"), 0);
  EXPECT_EQ(logs.Count("Unable to open hid."), 2);
}

TEST_F(UsbDongleControllerTest, RealUdevWatchStartsAndStopsInBound) {
  UsbDongleControllerOptions options = Options();
  options.usbWatcher = MakeUdevUsbWatcher();
  // A profile that checks ids is needed, or the watch would not be started at all. The test
  // expects no device with these ids on the machine.
  profiles = {Profile("Brisola", nullptr, kDonglePid)};
  qvtest::LogCapture quiet(talk_base::LS_INFO, true);
  Make(options);
  EXPECT_TRUE(controller->AttachedDongles().empty());
  // The destructor stops the watch and joins its thread.
  EXPECT_TRUE(qvtest::ReturnsWithin(kBoundMs, [&] { controller.reset(); }));
}

// The removal's argument: [controller, volume name] gives the name; any other
// shape nothing.
TEST(DongleUnmountTest, DecodesAWellFormedArgumentOnly) {
  // A null sender is enough: these cases differ in the length of the list and in its second
  // element.
  const QVariant sender = QVariant::fromValue(static_cast<void*>(nullptr));
  struct Case {
    const char* name;
    QVariant argument;
    std::optional<QString> volume;
  };
  // The list must have exactly two elements, the second of them a string. An empty name is
  // accepted, whereas 7 is refused although QVariant could convert it to text.
  const Case cases[] = {
      {"named", QVariantList{sender, QStringLiteral("QVDONGLE")}, QStringLiteral("QVDONGLE")},
      {"unnamed", QVariantList{sender, QString()}, QString()},
      {"null", QVariant(), std::nullopt},
      {"short", QVariantList{sender}, std::nullopt},
      {"number", QVariantList{sender, 7}, std::nullopt},
      {"long", QVariantList{sender, QStringLiteral("QVDONGLE"), 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DongleUnmount> unmount = DecodeDongleUnmount(c.argument);
    // Fatal on a mismatch, because *c.volume below needs a value whenever the decoder returns one.
    ASSERT_EQ(unmount.has_value(), c.volume.has_value());
    if (unmount) {
      EXPECT_EQ(unmount->volumeName, *c.volume);
    }
  }
}

}  // namespace usb_dongle_test
