/*
 * Tests WifiUtilityBridge, which sends XML requests to a Wi-Fi utility over loopback TCP and takes
 * the replies on a port of its own. FakeUtility plays the other side on its own thread: it records
 * each request and sends a scripted answer over a new connection to the bridge's reply port.
 * RecordingHost logs what the bridge passes on, and the tests pump the GUI thread because that
 * work must run on main. In the main fixture Make() comes before Serve(), which waits for the
 * reply port before the utility starts. The last part drives the network service set-up with a
 * fake configuration and address watcher.
 */
#include "pairing/WifiUtilityBridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ShellParts.h"
#include "base/XmlElement.h"
#include "support/app/ExitDuringWait.h"
#include "support/app/FakeShellParts.h"
#include "support/app/TestGuiThread.h"
#include "support/kit/LogCapture.h"
#include "support/pairing/LoopbackSocket.h"
#include "support/platform/FakeIpv4Watcher.h"
#include "support/platform/FakeNetworkServiceConfig.h"

namespace {

using Clock = std::chrono::steady_clock;
// An upper limit and not a delay: the waits that use it end as soon as their condition holds, so a
// passing test does not spend it.
constexpr int kBoundMs = 20000;  // events on a loaded machine

// ---- Loopback helpers (raw sockets: the peer is the test's, not the product's)

using pairingtest::ListenLoopback;

// A loopback port with no listener (bound once, then released).
int ClosedPort() {
  int port = 0;
  const int fd = ListenLoopback(&port);
  ::close(fd);
  // The number outlives the socket. A connect to it is refused as long as nothing else takes the
  // port, which is how tests get a utility that is not there.
  return port;
}

// The caller owns the descriptor and closes it. A failed connect gives -1 with nothing left open.
int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send() may take only part of the text. MSG_NOSIGNAL turns a peer that has closed
// into an error return; without it SIGPIPE would end the whole test program.
bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One reply connection to the bridge, as the utility makes it.
bool SendReply(int port, const std::string& text) {
  // Closing the connection marks the end of the reply. True means the bytes were handed to the
  // kernel, not that the bridge has read them, so callers go on to wait for the effect.
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  const bool sent = SendAll(fd, text);
  ::close(fd);
  return sent;
}

// Reads until the peer closes, at most |ms|.
std::string ReadToEnd(int fd, int ms) {
  std::string out;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even if the peer sends nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    // 0 is the peer's close and a negative value an error. Both end the read, and what came before
    // is still returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// |pool| is the attribute text of the DataPool element and |rest| the elements that follow it, so
// Reply("type=\"203\" status=\"1\"") is the ready reply with no list.
std::string Reply(const std::string& pool, const std::string& rest = std::string()) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QVFunConfig version=\"1.0\"><DataPool " +
         pool + "/>" + rest + "</QVFunConfig>";
}

// Gives 0 for text that does not parse or has no child element, a value none of the scripts
// answer.
int RequestType(const std::string& request) {
  std::unique_ptr<buzz::XmlElement> root = buzz::XmlElement::ForStr(request);
  if (!root || !root->FirstElement()) return 0;
  return std::atoi(root->FirstElement()->Attr(buzz::QName("type")).c_str());
}

// The utility's stand-in: takes each request (one connection each), records it and
// answers through |script| (request type -> reply text, empty for none) to the
// bridge's reply port.
class FakeUtility {
 public:
  using Script = std::function<std::string(int type)>;
  // Listens from construction on, so port() is known before Start() and early connections wait in
  // the queue until the thread takes them.
  FakeUtility() { fd_ = ListenLoopback(&port_); }
  ~FakeUtility() { Stop(); }

  // |replyPort| is a function and not a number because it is asked at each answer. Both it and the
  // script are stored before the thread starts, so the thread reads them without a lock.
  void Start(std::function<int()> replyPort, Script script) {
    replyPort_ = std::move(replyPort);
    script_ = std::move(script);
    thread_ = std::thread([this] { Run(); });
  }
  // The thread is joined before the socket is closed, so Run() does not poll a closed descriptor.
  // A second call finds nothing to join or close, which matters because both TearDown and the
  // destructor call this.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, so the caller can go through it while the thread adds
  // more.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<int> Types() const {
    std::vector<int> types;
    for (const std::string& r : Requests()) types.push_back(RequestType(r));
    return types;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short limit lets the loop notice stop_ between connections.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The bridge ends a request by closing its connection, so reading to the end gives exactly
      // one request.
      const std::string request = ReadToEnd(c, kBoundMs);
      ::close(c);
      {
        // Recorded before the answer goes out, so a test that has seen the answer's effect will
        // find the request here.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      const std::string answer = script_ ? script_(RequestType(request)) : std::string();
      // An empty answer makes the utility silent for that request type. The port is asked for now,
      // not at Start().
      if (!answer.empty()) SendReply(replyPort_(), answer);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::function<int()> replyPort_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
};

// Records what reaches the host, and whether it ran on the main thread.
class RecordingHost : public WifiUtilityBridgeHost {
 public:
  explicit RecordingHost(std::string mode) : mode_(std::move(mode)) {
    // The flow writes to the host's log, so calls to either land in one list and a test can
    // compare their order.
    flow = std::make_shared<apptest::FakeDongleFlow>(log);
  }
  std::string DravelinMode() override {
    Note("mode");
    return mode_;
  }
  std::shared_ptr<DongleFlowController> DongleFlow() override {
    Note("flow");
    return flow;
  }
  void OnWifiScanDone(const std::map<std::string, std::string>& list) override {
    Note("");
    lastList = list;
    // The size of the list is part of the entry, so a test can wait for "wifi.OnWifiScanDone:2"
    // and then read lastList.
    log->Add("wifi.OnWifiScanDone:" + std::to_string(list.size()));
  }
  void setWifiConnectingState(bool connected) override {
    Note("");
    log->Add(std::string("wifi.setWifiConnectingState:") + (connected ? "YES" : "NO"));
  }
  void SetWifiSemaphore() override {
    Note("");
    log->Add("wifi.SetWifiSemaphore");
  }
  void setM_bGetListFail(bool value) override {
    Note("");
    log->Add(std::string("delegate.setM_bGetListFail:") + (value ? "YES" : "NO"));
  }
  void ShowListFailureAlert(const std::string& title, const std::string& text,
                            const std::string& button) override {
    Note("");
    log->Add("alert:" + title + "/" + text + "/" + button);
  }

  // The thread that makes the host counts as main, so a host must be made on the test's own
  // thread.
  const std::thread::id main = std::this_thread::get_id();
  std::shared_ptr<apptest::ShellCallLog> log = std::make_shared<apptest::ShellCallLog>();
  std::shared_ptr<apptest::FakeDongleFlow> flow;
  std::map<std::string, std::string> lastList;
  // Atomic because the calls it counts are the ones from other threads. TearDown expects it to be
  // 0.
  std::atomic<int> offMain{0};

 private:
  void Note(const char*) {
    if (std::this_thread::get_id() != main) ++offMain;
  }
  std::string mode_;
};

// Keeps the log lines (quietly) and lets a test's helper thread wait for one. A
// sink of its own beside the capture, removed first, so no line reaches a
// half-destroyed waiter.
class LineWaiter : public talk_base::LogSink {
 public:
  LineWaiter() { talk_base::LogMessage::AddLogSink(this); }
  ~LineWaiter() override { talk_base::LogMessage::RemoveLogSink(this); }
  LineWaiter(const LineWaiter&) = delete;
  LineWaiter& operator=(const LineWaiter&) = delete;

  // Runs after the capture's (it was added first), so the line is kept by now.
  void OnLogMessage(talk_base::LoggingSeverity, std::string_view) override {
    // Nothing is changed under the lock, but it is needed: without it the notification could fall
    // between the waiter's check and its sleep, and be lost.
    std::lock_guard<std::mutex> lock(*mutex_);
    changed_->notify_all();
  }
  bool WaitFor(std::string_view text, int ms) {
    // The condition is checked before sleeping, so a line that was logged earlier is found at
    // once. False means that |ms| passed without it.
    std::unique_lock<std::mutex> lock(*mutex_);
    return changed_->wait_for(lock, std::chrono::milliseconds(ms), [&] { return capture_.Contains(text); });
  }
  int Count(std::string_view text) const { return capture_.Count(text); }
  bool Contains(std::string_view text) const { return capture_.Contains(text); }

 private:
  qvtest::LogCapture capture_{talk_base::LS_INFO, true};
  // On the heap, as LogCapture's: lock order is kept by address.
  const std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  const std::unique_ptr<std::condition_variable> changed_ = std::make_unique<std::condition_variable>();
};

class WifiUtilityBridgeTest : public ::testing::Test {
 protected:
  void Make(const std::string& mode, WifiUtilityBridgeOptions options) {
    host = std::make_shared<RecordingHost>(mode);
    // 0 lets the system choose a free port, which ReplyPort() gives once the server is up.
    options.replyPort = 0;
    // Options that still have 8436 are pointed at the fake utility. A port the test set itself,
    // such as ClosedPort(), is kept.
    if (options.requestPort == 8436) options.requestPort = utility.port();
    bridge = WifiUtilityBridge::Create(options, host, nullptr, nullptr);
  }
  // Serves replies and starts the fake utility with |script|.
  void Serve(FakeUtility::Script script = {}) {
    ASSERT_TRUE(bridge->StartSocketServer());
    // The server comes up on its own time, and the utility could not answer while the port is
    // still 0.
    ASSERT_TRUE(gui.gui().PumpUntil([&] { return bridge->ReplyPort() != 0; }, kBoundMs));
    // Weak, so the utility's thread does not keep the bridge alive. If the bridge is gone the port
    // is 0.
    std::weak_ptr<WifiUtilityBridge> weak = bridge;
    utility.Start([weak] { auto b = weak.lock(); return b ? b->ReplyPort() : 0; }, std::move(script));
  }
  bool PumpUntil(const std::function<bool()>& done) { return gui.gui().PumpUntil(done, kBoundMs); }
  // The utility is stopped first so that it sends no further replies while the server shuts down.
  // The check on the host comes last, when both have finished.
  void TearDown() override {
    utility.Stop();
    if (bridge) bridge->StopSocketServer();
    EXPECT_EQ(host ? host->offMain.load() : 0, 0) << "a reply reached the host off the main thread";
  }

  // Short times for tests that go through all five tries. With the defaults, five tries would take
  // many seconds.
  static WifiUtilityBridgeOptions Fast() {
    WifiUtilityBridgeOptions o;
    o.readyWaitSeconds = 0.3;
    o.readyPauseSeconds = 0.05;
    return o;
  }

  apptest::ScopedTestGuiThread gui;
  FakeUtility utility;
  std::shared_ptr<RecordingHost> host;
  std::shared_ptr<WifiUtilityBridge> bridge;
};

// ---- Messages

TEST(WifiUtilityBridgeMessages, RequestsCarryTheirAttributesInOrder) {
  struct Case {
    int type;
    std::vector<std::pair<std::string, std::string>> attrs;
  };
  const Case cases[] = {
      {101, {{"type", "101"}}},
      {103, {{"type", "103"}}},
      {102, {{"type", "102"}, {"name", "Pellory3-AP"}, {"pwd", "tINe<&>\""}, {"flag", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The same arguments go to each type, so 101 and 103 must leave out the name, password and
    // flag. The password has characters that are special in XML and must come back from the parser
    // unchanged, which requires them to be escaped.
    const std::string text = WifiUtilityBridge::BuildRequest(c.type, "Pellory3-AP", "tINe<&>\"", "2");
    std::unique_ptr<buzz::XmlElement> root = buzz::XmlElement::ForStr(text);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Name().LocalPart(), "QVFunConfig");
    EXPECT_EQ(root->Attr(buzz::QName("version")), "1.0");
    const buzz::XmlElement* pool = root->FirstElement();
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->Name().LocalPart(), "DataPool");
    std::vector<std::pair<std::string, std::string>> got;
    // Collected in document order and compared as a list, so attributes in another order would
    // fail.
    for (const buzz::XmlAttr& a : pool->Attrs()) got.emplace_back(a.Name().LocalPart(), a.Value());
    EXPECT_EQ(got, c.attrs);
  }
}

TEST(WifiUtilityBridgeMessages, RepliesTakenApart) {
  struct Case {
    const char* label;
    std::string text;
    bool ok;
    int type;
    std::vector<std::string> ssids;
  };
  const std::string names = "<AP_NAME AP_1=\"Home\" AP_2=\"Cafe\"/>";
  const std::string security = "<AP_SECURITY SECURITY_1=\"0\" SECURITY_2=\"2\"/>";
  // The entries of the three lists belong together by number: AP_2 needs MAC_2 and SECURITY_2. A
  // missing partner fails the whole reply, while a MAC without a name is ignored. A list with no
  // names at all is valid and empty, the root's name matches in any case, and a reply without a
  // DataPool parses with type 0.
  const Case cases[] = {
      {"list, stray MAC_3", Reply("type=\"201\"", names + "<AP_MAC MAC_1=\"AA:BB:CC:DD:EE:01\" "
                                   "MAC_2=\"AA:BB:CC:DD:EE:02\" MAC_3=\"AA:BB:CC:DD:EE:03\"/>" + security),
       true, 201, {"Home", "Cafe"}},
      {"AP without MAC", Reply("type=\"201\"", names + "<AP_MAC MAC_1=\"AA:BB:CC:DD:EE:01\"/>" + security),
       false, 0, {}},
      {"AP without security", Reply("type=\"201\"", names + "<AP_MAC MAC_1=\"a\" MAC_2=\"b\"/>"), false, 0, {}},
      {"names not numbered", Reply("type=\"201\"", "<AP_NAME X=\"a\"/><AP_MAC MAC_1=\"a\"/>"), false, 0, {}},
      {"empty list", Reply("type=\"201\""), true, 201, {}},
      {"root in capitals", "<QVFUNCONFIG><DataPool type=\"203\" status=\"1\"/></QVFUNCONFIG>", true, 203, {}},
      {"other root", "<Config><DataPool type=\"203\" status=\"1\"/></Config>", false, 0, {}},
      {"garbage", "\x01garbage<<", false, 0, {}},
      {"empty", "", false, 0, {}},
      {"no DataPool", "<qvfunconfig/>", true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WifiUtilityReply reply;
    std::string error;
    ASSERT_EQ(WifiUtilityBridge::ParseReply(c.text, &reply, &error), c.ok) << error;
    if (!c.ok) {
      // A refused reply must give a reason, since the bridge logs it.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(reply.type, c.type);
    std::vector<std::string> ssids;
    for (const auto& ap : reply.accessPoints) ssids.push_back(ap.ssid);
    EXPECT_EQ(ssids, c.ssids);
  }
  WifiUtilityReply reply;
  std::string error;
  ASSERT_TRUE(WifiUtilityBridge::ParseReply(cases[0].text, &reply, &error));
  // Index 1 is the access point numbered 2. Its MAC and security must be the ones with that number
  // and not simply the first found.
  EXPECT_EQ(reply.accessPoints[1].mac, "AA:BB:CC:DD:EE:02");
  EXPECT_EQ(reply.accessPoints[1].security, "2");
}


// ---- Readiness and the list request

TEST_F(WifiUtilityBridgeTest, ReadyReplyEndsTheWaitAndTheListFollows) {
  Make("Brisola", WifiUtilityBridgeOptions());
  Serve([](int type) -> std::string {
    if (type == 103) return Reply("type=\"203\" status=\"1\"");
    if (type == 101)
      return Reply("type=\"201\"",
                   "<AP_NAME AP_1=\"Home\" AP_2=\"Cafe\"/><AP_MAC MAC_1=\"AA:BB:CC:DD:EE:01\" "
                   "MAC_2=\"AA:BB:CC:DD:EE:02\"/><AP_SECURITY SECURITY_1=\"0\" SECURITY_2=\"2\"/>");
    return "";
  });
  LineWaiter logs;
  const auto start = Clock::now();
  // Blocks until the utility is ready or the tries are used up. The answer comes in through the
  // reply server, so the call can return while the list is still on its way.
  bridge->RequestWifiList();
  // Ended by the reply, not by the 5-s wait.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(logs.Count("Try to get wifi list: 1"), 1);
  // The line with "1" occurs once, and so does the shorter text without a number, which rules out
  // a second try.
  EXPECT_EQ(logs.Count("Try to get wifi list:"), 1);
  ASSERT_TRUE(PumpUntil([&] { return host->log->Has("wifi.OnWifiScanDone:2"); }));
  EXPECT_EQ(utility.Types(), (std::vector<int>{103, 101}));
  EXPECT_EQ(host->lastList, (std::map<std::string, std::string>{{"Cafe", "AA:BB:CC:DD:EE:02"},
                                                                 {"Home", "AA:BB:CC:DD:EE:01"}}));
  // Kept in the bridge by name. The host's list has only the MACs.
  EXPECT_EQ(bridge->WifiSecurityData(),
            (std::map<std::string, std::string>{{"Cafe", "2"}, {"Home", "0"}}));
  EXPECT_TRUE(host->log->With("alert").empty());
  // Once ready, the list is asked for without a ready request.
  bridge->RequestWifiList();
  ASSERT_TRUE(PumpUntil([&] { return utility.Types().size() == 3; }));
  EXPECT_EQ(utility.Types().back(), 101);
}

TEST_F(WifiUtilityBridgeTest, TheModeWordMatchesWithoutRegardToCaseForTheList) {
  Make("BRISOLA", WifiUtilityBridgeOptions());
  Serve([](int type) -> std::string {
    if (type == 103) return Reply("type=\"203\" status=\"1\"");
    if (type == 101)
      return Reply("type=\"201\"", "<AP_NAME AP_1=\"Home\"/><AP_MAC MAC_1=\"AA:BB:CC:DD:EE:01\"/>"
                   "<AP_SECURITY SECURITY_1=\"0\"/>");
    return "";
  });
  bridge->RequestWifiList();
  ASSERT_TRUE(PumpUntil([&] { return host->log->Has("wifi.OnWifiScanDone:1"); }));
}

// Three ways not to be ready: answering with status 0, taking the request without an answer, and
// refusing the connection.
enum class Utility { kNotReady, kSilent, kNoListener };

class WifiUtilityNeverReady : public WifiUtilityBridgeTest,
                              public ::testing::WithParamInterface<Utility> {};

TEST_P(WifiUtilityNeverReady, FiveTriesThenTheAlertAndTheFailureMark) {
  WifiUtilityBridgeOptions options = Fast();
  // Set before Make(), which leaves the port alone because it is no longer the default.
  if (GetParam() == Utility::kNoListener) options.requestPort = ClosedPort();
  Make("Brisola", options);
  const bool answers = GetParam() == Utility::kNotReady;
  Serve([answers](int type) -> std::string {
    return answers && type == 103 ? Reply("type=\"203\" status=\"0\"") : "";
  });
  LineWaiter logs;
  bridge->RequestWifiList();
  EXPECT_EQ(logs.Count("Try to get wifi list:"), 5);
  EXPECT_EQ(logs.Count("Try to get wifi list: 5"), 1);
  // Compared without pumping first, so both the alert and the mark must have been made by the time
  // RequestWifiList returns, and in this order.
  EXPECT_EQ(host->log->Entries(),
            (std::vector<std::string>{"alert:Warning/Failed to get WiFi list!/Ok",
                                      "delegate.setM_bGetListFail:YES"}));
  // Without a listener no request can be recorded. Otherwise there is one 103 for each try, and no
  // 101, since the list is not asked for until the utility is ready.
  const std::vector<int> expected =
      GetParam() == Utility::kNoListener ? std::vector<int>{} : std::vector<int>(5, 103);
  EXPECT_EQ(utility.Types(), expected);
  EXPECT_FALSE(bridge->UtilityReady());
}

INSTANTIATE_TEST_SUITE_P(Utilities, WifiUtilityNeverReady,
                         ::testing::Values(Utility::kNotReady, Utility::kSilent, Utility::kNoListener));

// The Exit ends the tries for a ready utility at their next check: no more tries,
// no pause (five tries of five 1 s waits and a 5 s pause otherwise).
TEST_F(WifiUtilityBridgeTest, TheExitEndsTheTriesForAReadyUtility) {
  Make("Brisola", WifiUtilityBridgeOptions());
  Serve();  // a utility that never answers
  LineWaiter logs;
  apptest::ExitDuringWait exit;
  ASSERT_TRUE(exit.Arm());
  bridge->RequestWifiList();
  ASSERT_TRUE(exit.Begun());
  EXPECT_LT(exit.MsSinceBegun(), apptest::kLoopAfterExitMs) << "the tries went on after the Exit";
  EXPECT_EQ(logs.Count("Try to get wifi list:"), 1);
  // The first request may still be on its way through the utility's thread when the call returns,
  // so it is waited for here.
  ASSERT_TRUE(PumpUntil([&] { return !utility.Types().empty(); }));
  EXPECT_EQ(utility.Types(), std::vector<int>{103});
  EXPECT_FALSE(bridge->UtilityReady());
}

TEST_F(WifiUtilityBridgeTest, ReadyReplyDuringThePauseEndsIt) {
  WifiUtilityBridgeOptions options = Fast();
  // Far longer than the 30 s limit below, so the test can pass only if the reply cuts the pause
  // short.
  options.readyPauseSeconds = 60;
  Make("Brisola", options);
  Serve([](int type) -> std::string { return type == 103 ? Reply("type=\"203\" status=\"0\"") : ""; });
  LineWaiter logs;
  // Read here so that the helper thread needs only the number.
  const int port = bridge->ReplyPort();
  // A thread of its own, because RequestWifiList keeps this one busy. It sends the ready reply
  // once the first try is logged.
  std::thread late([&] {
    if (logs.WaitFor("Try to get wifi list: 1", kBoundMs)) SendReply(port, Reply("type=\"203\" status=\"1\""));
  });
  const auto start = Clock::now();
  bridge->RequestWifiList();
  late.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(logs.Count("Try to get wifi list:"), 1);
  ASSERT_TRUE(PumpUntil([&] { return utility.Types().size() == 2; }));
  EXPECT_EQ(utility.Types(), (std::vector<int>{103, 101}));
  EXPECT_TRUE(host->log->Entries().empty());
}

// ---- Connect replies

struct ConnectCase {
  // One connect reply and the calls it must lead to, in order. An empty list means the reply
  // reaches nobody.
  const char* mode;
  const char* flag;
  const char* status;
  std::vector<std::string> calls;
};

class WifiUtilityConnectReplies : public WifiUtilityBridgeTest,
                                  public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(WifiUtilityConnectReplies, ReachTheirTargetOnMain) {
  const ConnectCase& c = GetParam();
  Make(c.mode, WifiUtilityBridgeOptions());
  Serve();
  ASSERT_TRUE(SendReply(bridge->ReplyPort(), Reply(std::string("type=\"202\" status=\"") + c.status +
                                                   "\" flag=\"" + c.flag + "\"")));
  // A ready reply behind it: once it is seen, the connect reply's work is queued.
  ASSERT_TRUE(SendReply(bridge->ReplyPort(), Reply("type=\"203\" status=\"1\"")));
  ASSERT_TRUE(PumpUntil([&] { return bridge->UtilityReady(); }));
  // Runs what is already queued without waiting for more. This is also what gives the cases with
  // no calls their meaning, since a wrong call would have been made by now.
  gui.gui().Pump(0);
  EXPECT_EQ(host->log->Entries(), c.calls);
}

// Flags 2 and 3 go to the Wi-Fi window, only in mode Brisola: status 2 reports YES, 0 reports NO,
// and another value only releases the semaphore. Flag 1 goes to the dongle flow, in mode Normal as
// well: status 2 sets flow status 5, and 0 sets exception -98 and flow status 10. Flag 4 goes
// nowhere.
INSTANTIATE_TEST_SUITE_P(
    Table, WifiUtilityConnectReplies,
    ::testing::Values(
        ConnectCase{"Brisola", "2", "2", {"wifi.setWifiConnectingState:YES", "wifi.SetWifiSemaphore"}},
        ConnectCase{"Brisola", "3", "0", {"wifi.setWifiConnectingState:NO", "wifi.SetWifiSemaphore"}},
        ConnectCase{"Brisola", "2", "7", {"wifi.SetWifiSemaphore"}},
        // Mode words compare without regard to case.
        ConnectCase{"brisola", "2", "2", {"wifi.setWifiConnectingState:YES", "wifi.SetWifiSemaphore"}},
        ConnectCase{"Normal", "2", "2", {}},
        ConnectCase{"Korvell", "3", "2", {}},
        ConnectCase{"Brisola", "1", "0", {"flow.setException:-98", "flow.setFlowStatus:10"}},
        ConnectCase{"Normal", "1", "2", {"flow.setFlowStatus:5"}},
        ConnectCase{"Brisola", "1", "9", {}},
        ConnectCase{"Brisola", "4", "2", {}}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) {
      // Gives names such as Brisola_flag2_status2. They must differ within the suite, and the
      // lower-case mode word keeps its row apart from the first one.
      return std::string(info.param.mode) + "_flag" + info.param.flag + "_status" + info.param.status;
    });

TEST_F(WifiUtilityBridgeTest, ConnectedWithTheAddressKnownNeedsNoWait) {
  Make("Brisola", WifiUtilityBridgeOptions());
  // The address is there before the reply, so the bridge has nothing to wait for and logs a retry
  // count of 0.
  bridge->SetWifiInterfaceIP("192.168.8.20");
  LineWaiter logs;
  // Handed straight to the bridge. This test starts no reply server.
  bridge->GetWifiData(Reply("type=\"202\" status=\"1\" flag=\"1\""));
  ASSERT_TRUE(PumpUntil([&] { return host->flow->m_FlowStatus == 5; }));
  EXPECT_TRUE(logs.Contains("wait for ip finish. m_bWaitForIPChange:NO, m_WifiIP:192.168.8.20, retryCount:0"));
}

TEST_F(WifiUtilityBridgeTest, FailedConnectSendAnswersAtOnceWithStatusZero) {
  struct Case {
    const char* flag;
    std::vector<std::string> calls;
  };
  const Case cases[] = {{"2", {"wifi.setWifiConnectingState:NO", "wifi.SetWifiSemaphore"}},
                        {"1", {"flow.setException:-98", "flow.setFlowStatus:10"}}};
  WifiUtilityBridgeOptions options;
  // The send fails at once. The caller still gets true and learns of the failure through the calls
  // a reply with status 0 would cause.
  options.requestPort = ClosedPort();
  Make("Brisola", options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // The host is shared by both cases, so the first one's entries must not count towards the
    // second.
    host->log->Clear();
    EXPECT_TRUE(bridge->RequestConnect2Ap("Pellory3-AP", "tINecj3NHGsX+fPAprBqDg==", c.flag));
    EXPECT_TRUE(bridge->WaitForIPChange());
    ASSERT_TRUE(PumpUntil([&] { return host->log->Entries().size() == c.calls.size(); }));
    EXPECT_EQ(host->log->Entries(), c.calls);
  }
}

TEST_F(WifiUtilityBridgeTest, ConnectRequestCarriesThePasswordButTheLogDoesNot) {
  Make("Brisola", WifiUtilityBridgeOptions());
  Serve();
  LineWaiter logs;
  EXPECT_TRUE(bridge->RequestConnect2Ap("Pellory3-AP", "tINecj3NHGsX+fPAprBqDg==", "3"));
  ASSERT_TRUE(PumpUntil([&] { return utility.Requests().size() == 1; }));
  std::unique_ptr<buzz::XmlElement> root = buzz::XmlElement::ForStr(utility.Requests()[0]);
  ASSERT_TRUE(root && root->FirstElement());
  EXPECT_EQ(root->FirstElement()->Attr(buzz::QName("pwd")), "tINecj3NHGsX+fPAprBqDg==");
  EXPECT_TRUE(logs.Contains("pwd=\"****\""));
  // Searches for the beginning of the word, so a shortened copy in the log would be found too.
  EXPECT_EQ(logs.Count("tINecj3N"), 0);
}

// ---- The reply server under hostile input

TEST_F(WifiUtilityBridgeTest, MalformedRepliesAreSkippedAndTheServerServesOn) {
  Make("Brisola", WifiUtilityBridgeOptions());
  Serve();
  LineWaiter logs;
  const int port = bridge->ReplyPort();
  ASSERT_TRUE(SendReply(port, "garbage"));
  // Has a name and a security value but no MAC_1, so it is well-formed XML that still fails as a
  // list.
  ASSERT_TRUE(SendReply(port, Reply("type=\"201\"", "<AP_NAME AP_1=\"Home\"/><AP_MAC/><AP_SECURITY SECURITY_1=\"0\"/>")));
  // Sent last. Connections are served one after another, so once this one has taken effect both
  // bad replies have been dealt with and can be counted.
  ASSERT_TRUE(SendReply(port, Reply("type=\"203\" status=\"1\"")));
  ASSERT_TRUE(PumpUntil([&] { return bridge->UtilityReady(); }));
  gui.gui().Pump(0);
  EXPECT_EQ(logs.Count("Exception : "), 2);
  EXPECT_TRUE(host->log->Entries().empty());
}

TEST_F(WifiUtilityBridgeTest, ReplyIsCutAt2048Bytes) {
  Make("Brisola", WifiUtilityBridgeOptions());
  Serve();
  std::string text = Reply("type=\"203\" status=\"1\"");
  // Blanks after the root element are allowed in XML, so the first kMaxReplyBytes bytes are a
  // complete document by themselves.
  text.resize(WifiUtilityBridge::kMaxReplyBytes, ' ');
  // Parsed whole, this byte onwards would break the document.
  text += "<second/>";
  ASSERT_TRUE(SendReply(bridge->ReplyPort(), text));
  ASSERT_TRUE(PumpUntil([&] { return bridge->UtilityReady(); }));
}

TEST_F(WifiUtilityBridgeTest, SilentClientHoldsTheServerForTheReadBoundOnly) {
  Make("Brisola", WifiUtilityBridgeOptions());
  Serve();
  // Connects and sends nothing, which keeps the server in its read while the next reply queues
  // behind it.
  const int silent = ConnectLoopback(bridge->ReplyPort());
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(SendReply(bridge->ReplyPort(), Reply("type=\"203\" status=\"1\"")));
  // Served once the silent connection's 2-s read ends, while it is still open.
  ASSERT_TRUE(PumpUntil([&] { return bridge->UtilityReady(); }));
  // The silent client is still connected, and stopping must not wait for it to leave.
  const auto start = Clock::now();
  bridge->StopSocketServer();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  ::close(silent);
}

// ---- Another user's sockets (needs root to make them)

// Runs |make| on a thread whose file-system uid is |uid|: the sockets it creates
// belong to that user.
template <typename Make>
int AsUser(uid_t uid, Make make) {
  int fd = -1;
  // On Linux setfsuid acts on the calling thread only, so a thread of its own keeps the change
  // away from the rest of the test. The join comes before |fd| is read.
  std::thread([&] {
    ::setfsuid(uid);
    fd = make();
    ::setfsuid(0);
  }).join();
  return fd;
}

TEST_F(WifiUtilityBridgeTest, AnotherUsersReplyIsRefusedAndItsRequestsNotSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own sockets as another user";
  constexpr uid_t kNobody = 65534;
  Make("Brisola", WifiUtilityBridgeOptions());
  Serve();
  LineWaiter logs;
  const int port = bridge->ReplyPort();
  const int foreign = AsUser(kNobody, [port] { return ConnectLoopback(port); });
  ASSERT_GE(foreign, 0);
  // The result is not checked, since the bridge may close the refused connection before the text
  // is through.
  SendAll(foreign, Reply("type=\"203\" status=\"1\""));
  ::close(foreign);
  ASSERT_TRUE(logs.WaitFor("Wi-Fi utility reply: refused, the peer belongs to uid 65534", kBoundMs));
  EXPECT_FALSE(bridge->UtilityReady());
  // The same text from the test's own user is accepted, so the refusal depended on the owner and
  // not on the content.
  ASSERT_TRUE(SendReply(port, Reply("type=\"203\" status=\"1\"")));
  ASSERT_TRUE(PumpUntil([&] { return bridge->UtilityReady(); }));

  // A listener of another user gets no request (it would carry the password).
  int foreignPort = 0;
  const int listener = AsUser(kNobody, [&] { return ListenLoopback(&foreignPort); });
  ASSERT_GE(listener, 0);
  WifiUtilityBridgeOptions options;
  options.requestPort = foreignPort;
  // A second bridge with the same host, because the request port is given when a bridge is made.
  auto toForeign = WifiUtilityBridge::Create(options, host, nullptr, nullptr);
  EXPECT_FALSE(toForeign->SendWifiData(WifiUtilityBridge::BuildRequest(103), "103"));
  EXPECT_TRUE(logs.Contains("Wi-Fi utility request: refused, the peer belongs to uid 65534"));
  // The connection itself is made, since the owner can only be looked up on a connected socket.
  // What matters is that it closes again without a byte having been sent.
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(ReadToEnd(accepted, kBoundMs), "");
  ::close(accepted);
  ::close(listener);
}

// ---- The dongle adapter's network service

NetworkInterfaceInfo Iface(const char* name, const char* display) { return {name, display}; }
NetworkServiceInfo Service(const char* id, const char* name, NetworkInterfaceInfo i) {
  return {id, name, std::move(i)};
}

class WifiNetworkServiceTest : public ::testing::Test {
 protected:
  // Both fakes are handed over to the bridge. The plain pointers are taken before the move and are
  // valid only as long as the bridge lives.
  void Make() {
    auto c = std::make_unique<FakeNetworkServiceConfig>();
    auto w = std::make_unique<FakeIpv4Watcher>();
    config = c.get();
    watcher = w.get();
    host = std::make_shared<RecordingHost>("Brisola");
    WifiUtilityBridgeOptions options;
    // Nobody listens there, so connect requests fail at once and no utility is needed.
    options.requestPort = ClosedPort();
    bridge = WifiUtilityBridge::Create(options, host, std::move(c), std::move(w));
  }
  apptest::ScopedTestGuiThread gui;
  std::shared_ptr<RecordingHost> host;
  std::shared_ptr<WifiUtilityBridge> bridge;
  FakeNetworkServiceConfig* config = nullptr;
  FakeIpv4Watcher* watcher = nullptr;
};

const NetworkInterfaceInfo kEth = Iface("enp3s0", "enp3s0");
// The blank at the end of the display name belongs to it, and the new service must take the name
// over unchanged.
const NetworkInterfaceInfo kAc = Iface("wlx001a2b3c4d5e", "802.11ac WLAN Adapter ");
const NetworkInterfaceInfo kN = Iface("wlx00c0ca000001", "802.11n WLAN Adapter");

TEST_F(WifiNetworkServiceTest, AdapterWithoutServiceGetsOneInTheLastPlaceAndIsWatched) {
  Make();
  config->interfaces = {kEth, kAc};
  config->services = {Service("eth", "Wired", kEth)};
  ASSERT_TRUE(bridge->AdjustWifiNetworkService());
  // The whole change lies between Begin and End, and the order is set before the commit, so the
  // service and its place take effect together.
  EXPECT_EQ(config->calls, (std::vector<std::string>{"Begin", "AddService:802.11ac WLAN Adapter @wlx001a2b3c4d5e",
                                                     "SetServiceOrder", "Commit", "End"}));
  EXPECT_EQ(config->ServiceNames(), (std::vector<std::string>{"Wired", "802.11ac WLAN Adapter "}));
  EXPECT_TRUE(bridge->isWifiReady());
  // The id the fake configuration gave the new service, which shows that the watch follows the
  // added service and not the wired one.
  EXPECT_EQ(watcher->WatchedService(), "added-1");

  // A connect reply with status "1" waits, pumping main, for the watch's address.
  LineWaiter logs;
  bridge->RequestConnect2Ap("AP", "x", "9");  // nobody listens: flag 9 goes nowhere
  EXPECT_TRUE(bridge->WaitForIPChange());
  // The reply is handed in on another thread, as the server would do it, because this one must
  // pump. The address is reported only once the log shows that the reply is being handled.
  std::thread utility([&] {
    bridge->GetWifiData(Reply("type=\"202\" status=\"1\" flag=\"1\""));
    if (logs.WaitFor("Get statusbar result, flag:1, status:1", kBoundMs))
      watcher->Report("192.168.8.20", "255.255.255.0");
  });
  // Kept in a variable and asserted after the join: leaving the test with the thread still
  // joinable would end the program.
  const bool connected = gui.gui().PumpUntil([&] { return host->flow->m_FlowStatus == 5; }, kBoundMs);
  utility.join();
  ASSERT_TRUE(connected);
  EXPECT_EQ(bridge->WifiIP(), "192.168.8.20");
  EXPECT_FALSE(bridge->WaitForIPChange());
  EXPECT_EQ(logs.Count("wait for ip finish. m_bWaitForIPChange:NO, m_WifiIP:192.168.8.20, retryCount:"), 1);
  // A count of 0 would mean that the address was already known and that no wait took place.
  EXPECT_EQ(logs.Count("retryCount:0"), 0);
}

TEST_F(WifiNetworkServiceTest, LastAdapterPresentDecides) {
  Make();
  // The adapters are handled in this order. The first needs nothing, and the failure of the last
  // one decides the result.
  config->interfaces = {kEth, kAc, kN};
  // The 802.11ac service is in place (last); the 802.11n one is missing and its
  // set-up fails.
  config->services = {Service("eth", "Wired", kEth), Service("ac", "802.11ac WLAN Adapter ", kAc)};
  config->outcomes.addService = NetworkServiceOutcome::kFailed;
  LineWaiter logs;
  EXPECT_FALSE(bridge->AdjustWifiNetworkService());
  EXPECT_TRUE(logs.Contains("AddService failed"));
  EXPECT_FALSE(bridge->isWifiReady());
  // Not even the adapter that is in order gets watched.
  EXPECT_EQ(watcher->WatchCalls(), 0);
  EXPECT_EQ(config->beginsOpen, 0);  // the failed change was ended
}

TEST_F(WifiNetworkServiceTest, RefusedChangeIsLoggedAsAuthorizationFailure) {
  Make();
  config->interfaces = {kAc};
  config->outcomes.begin = NetworkServiceOutcome::kPermissionDenied;
  LineWaiter logs;
  EXPECT_FALSE(bridge->AdjustWifiNetworkService());
  EXPECT_TRUE(logs.Contains("Get authorized failed"));
  // The change was refused at the start, so there is nothing open to end and no End may follow.
  EXPECT_EQ(config->calls, (std::vector<std::string>{"Begin"}));
}

}  // namespace
