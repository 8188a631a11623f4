// Helpers of the Wi-Fi pairing window's road tests: the Wi-Fi discovery flow over a
// fake adapter, and a stand-in of the Wi-Fi utility behind the fake dongle
// controller, which answers connect requests from a thread of its own as the
// utility's reply thread does (setWifiConnectingState, then SetWifiSemaphore).
// For the road through the real dongle controller and its bridge: the Wi-Fi utility
// on loopback, and a bridge host that hands the replies to the window. The
// window's options every road opens with.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMap>
#include <QString>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppSetting.h"
#include "app/ReceiverFacade.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "app/UserDefaults.h"
#include "base/XmlAttr.h"
#include "base/XmlElement.h"
#include "pairing/PairingCipher.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "pairing/WifiPairingDataStore.h"
#include "pairing/WifiUtilityBridge.h"
#include "support/app/FakeShellParts.h"
#include "support/pairing/LoopbackSocket.h"
#include "support/platform/FakeIpv4Watcher.h"
#include "support/platform/FakeWifiBackend.h"
#include "ui/WifiPairingPanelController.h"

namespace uitest {

// A discovery flow on |backend| that does not wait for an address after joining.
inline std::shared_ptr<WifiDiscoveryFlowController> MakeRoadsFlow(
    std::shared_ptr<qvtest::FakeWifiBackend> backend) {
  WifiDiscoveryFlowOptions options;
  options.backend = std::move(backend);
  options.watcher = std::make_unique<FakeIpv4Watcher>();
  options.addressWaits = 0;
  options.addressWaitSeconds = 0.01;
  return WifiDiscoveryFlowController::Create(std::move(options));
}

// The pairing window's options on a road: |facade| and |shell|, the settings
// object, a discovery flow on |backend| (none without one), and the user's pairing
// store with the built-in cipher key. A road sets its bounds and the rest on top.
inline qvui::WifiPairingPanelOptions RoadsWindowOptions(std::shared_ptr<ReceiverFacade> facade, ShellHost& shell,
                                                        std::shared_ptr<qvtest::FakeWifiBackend> backend) {
  qvui::WifiPairingPanelOptions options;
  options.facade = std::move(facade);
  options.setting = AppSetting::defaultSetting();
  options.shell = &shell;
  options.makeDiscoveryFlow = [backend]() -> std::shared_ptr<WifiDiscoveryFlowController> {
    return backend != nullptr ? MakeRoadsFlow(backend) : nullptr;
  };
  WifiPairingDataStore::Options store;
  store.userDefaults = UserDefaults::standardUserDefaults();
  store.cipherKey = PairingCipherKey();
  options.store = store;
  return options;
}

inline WifiAccessPoint RoadsAccessPoint(std::string ssid, std::string bssid, std::string security) {
  WifiAccessPoint point;
  point.ssid = std::move(ssid);
  point.bssid = std::move(bssid);
  point.security = std::move(security);
  return point;
}

// The Wi-Fi utility as the pairing window meets it through the dongle controller.
// Each connect request takes the next scripted answer (kConnected once the script
// runs out): connected or failed, given from a thread of its own; silent (never
// answered); or held until Release answers it, also from a thread.
//
// Threading: requests on the main thread; answers on the utility's threads, which
// the destructor joins. The window must outlive the utility.
class FakeWifiUtility {
 public:
  enum Answer { kConnected, kFailed, kSilent, kHeld };
  struct Request {
    std::string ssid;
    std::string encipheredPwd;
    std::string flag;
  };

  FakeWifiUtility(std::shared_ptr<apptest::FakeDongleController> dongle,
                  ::WifiPairingPanelController* window)
      : m_Dongle(std::move(dongle)), m_Window(window) {
    m_Dongle->m_WifiReady = true;
    m_Dongle->m_OnConnect = [this](const std::string& ssid, const std::string& pwd,
                                   const std::string& flag) { OnConnect(ssid, pwd, flag); };
  }
  ~FakeWifiUtility() {
    m_Dongle->m_OnConnect = nullptr;
    for (std::thread& thread : m_Threads) thread.join();
  }
  FakeWifiUtility(const FakeWifiUtility&) = delete;
  FakeWifiUtility& operator=(const FakeWifiUtility&) = delete;

  void Script(std::deque<Answer> answers) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Script = std::move(answers);
  }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
  }
  // Answers the oldest held request with |connected| from a thread; false when
  // none is held.
  bool Release(bool connected) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Held == 0) return false;
    --m_Held;
    Spawn(connected);
    return true;
  }
  // Waits (bounded) until every answer given so far has been delivered.
  bool WaitDelivered(int ms) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return m_Delivered == m_Spawned; });
  }
  // Waits (bounded) until |count| requests were made.
  bool WaitForRequests(size_t count, int ms) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [this, count] { return m_Requests.size() >= count; });
  }
  int Delivered() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Delivered;
  }

 private:
  void OnConnect(const std::string& ssid, const std::string& pwd, const std::string& flag) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Requests.push_back({ssid, pwd, flag});
    m_Changed.notify_all();
    Answer answer = kConnected;
    if (!m_Script.empty()) {
      answer = m_Script.front();
      m_Script.pop_front();
    }
    if (answer == kHeld) ++m_Held;
    if (answer == kConnected || answer == kFailed) Spawn(answer == kConnected);
  }
  // Under m_Mutex.
  void Spawn(bool connected) {
    ++m_Spawned;
    m_Threads.emplace_back([this, connected] {
      m_Window->setWifiConnectingState(connected);
      m_Window->SetWifiSemaphore();
      std::lock_guard<std::mutex> lock(m_Mutex);
      ++m_Delivered;
      m_Changed.notify_all();
    });
  }

  const std::shared_ptr<apptest::FakeDongleController> m_Dongle;
  ::WifiPairingPanelController* const m_Window;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<Answer> m_Script;       // guarded by m_Mutex
  std::vector<Request> m_Requests;   // guarded by m_Mutex
  std::vector<std::thread> m_Threads;  // guarded by m_Mutex
  int m_Held = 0;                    // guarded by m_Mutex
  int m_Spawned = 0;                 // guarded by m_Mutex
  int m_Delivered = 0;               // guarded by m_Mutex
};

// The Wi-Fi utility on 127.0.0.1, as the bridge meets it: each request comes on a
// connection of its own and is read to its end; the utility records it and answers
// on a new connection to the bridge's reply port. A ready request (103) is answered
// ready, a list request (101) with the access points given at construction, a
// connect request (102) with the next scripted answer (kConnected once the script
// runs out): status "2" (joined) or "0" (failed), none (kSilent), or held until
// Release answers it. Answers repeat the request's flag.
//
// Threading: the utility's own thread takes the requests and sends the answers,
// except Release's, which the caller's thread sends. The destructor ends and joins
// the thread.
class LoopbackWifiUtility {
 public:
  enum Answer { kConnected, kFailed, kSilent, kHeld };
  struct AccessPoint {
    std::string ssid;
    std::string mac;
    std::string security;
  };
  // Bound of reading one request and of sending one answer.
  static constexpr int kIoBoundMs = 20000;

  explicit LoopbackWifiUtility(std::vector<AccessPoint> accessPoints)
      : m_AccessPoints(std::move(accessPoints)) {
    m_Listener = pairingtest::ListenLoopback(&m_Port);
    if (::pipe2(m_Wake, O_CLOEXEC) != 0) m_Wake[0] = m_Wake[1] = -1;
  }
  ~LoopbackWifiUtility() {
    if (m_Wake[1] >= 0) {
      const char stop = 1;
      (void)!::write(m_Wake[1], &stop, 1);
    }
    if (m_Thread.joinable()) m_Thread.join();
    for (int fd : {m_Listener, m_Wake[0], m_Wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  LoopbackWifiUtility(const LoopbackWifiUtility&) = delete;
  LoopbackWifiUtility& operator=(const LoopbackWifiUtility&) = delete;

  // The port requests go to; 0 when it could not listen.
  int Port() const { return m_Listener >= 0 ? m_Port : 0; }
  // Serves requests from now on; answers go to the port |replyPort| gives then.
  bool Start(std::function<int()> replyPort) {
    if (m_Listener < 0 || m_Wake[0] < 0) return false;
    m_ReplyPort = std::move(replyPort);
    m_Thread = std::thread([this] { Run(); });
    return true;
  }
  void Script(std::deque<Answer> answers) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Script = std::move(answers);
  }
  // The "DataPool" attributes of each connect request, in arrival order.
  std::vector<std::map<std::string, std::string>> ConnectRequests() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Connects;
  }
  // The type of every request, in arrival order.
  std::vector<int> RequestTypes() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Types;
  }
  // Answers the oldest held connect request now, from this thread; false when
  // none is held or the answer could not be sent.
  bool Release(bool connected) {
    std::string flag;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_HeldFlags.empty()) return false;
      flag = m_HeldFlags.front();
      m_HeldFlags.pop_front();
    }
    return SendReply(ConnectReply(connected, flag));
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{m_Listener, POLLIN, 0}, {m_Wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int connection = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const std::string request = ReadToEnd(connection);
      ::close(connection);
      const std::string answer = Take(request);
      if (!answer.empty()) SendReply(answer);
    }
  }

  // Records |request|; the answer to send now ("" none).
  std::string Take(const std::string& request) {
    std::unique_ptr<buzz::XmlElement> root = buzz::XmlElement::ForStr(request);
    const buzz::XmlElement* pool = root != nullptr ? root->FirstElement() : nullptr;
    std::map<std::string, std::string> attributes;
    if (pool != nullptr) {
      for (const buzz::XmlAttr& attribute : pool->Attrs()) {
        attributes[attribute.Name().LocalPart()] = attribute.Value();
      }
    }
    const int type = std::atoi(attributes["type"].c_str());
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Types.push_back(type);
    switch (type) {
      case WifiUtilityBridge::kRequestReady:
        return Document("type=\"203\" status=\"1\"");
      case WifiUtilityBridge::kRequestList:
        return ListReply();
      case WifiUtilityBridge::kRequestConnect: {
        m_Connects.push_back(attributes);
        Answer answer = kConnected;
        if (!m_Script.empty()) {
          answer = m_Script.front();
          m_Script.pop_front();
        }
        if (answer == kHeld) m_HeldFlags.push_back(attributes["flag"]);
        if (answer != kConnected && answer != kFailed) return std::string();
        return ConnectReply(answer == kConnected, attributes["flag"]);
      }
      default:
        return std::string();
    }
  }

  static std::string Document(const std::string& pool, const std::string& rest = std::string()) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QVFunConfig version=\"1.0\"><DataPool " + pool +
           "/>" + rest + "</QVFunConfig>";
  }
  static std::string ConnectReply(bool connected, const std::string& flag) {
    return Document(std::string("type=\"202\" status=\"") + (connected ? "2" : "0") + "\" flag=\"" + flag + "\"");
  }
  // Names and values are the test's own: no escaping needed.
  std::string ListReply() const {
    std::string names = "<AP_NAME";
    std::string macs = "<AP_MAC";
    std::string security = "<AP_SECURITY";
    for (size_t i = 0; i < m_AccessPoints.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      names += " AP_" + n + "=\"" + m_AccessPoints[i].ssid + "\"";
      macs += " MAC_" + n + "=\"" + m_AccessPoints[i].mac + "\"";
      security += " SECURITY_" + n + "=\"" + m_AccessPoints[i].security + "\"";
    }
    return Document("type=\"201\"", names + "/>" + macs + "/>" + security + "/>");
  }

  // Reads until the peer closes, within kIoBoundMs.
  static std::string ReadToEnd(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoBoundMs);
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  // One connection to the bridge's reply port; true when all of |text| went.
  bool SendReply(const std::string& text) const {
    const int port = m_ReplyPort ? m_ReplyPort() : 0;
    if (port == 0) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    size_t done = 0;
    while (sent && done < text.size()) {
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) sent = false;
      if (n > 0) done += static_cast<size_t>(n);
    }
    ::close(fd);
    return sent;
  }

  const std::vector<AccessPoint> m_AccessPoints;
  int m_Listener = -1;
  int m_Port = 0;
  int m_Wake[2] = {-1, -1};
  std::function<int()> m_ReplyPort;  // set before the thread starts
  std::thread m_Thread;
  mutable std::mutex m_Mutex;
  std::deque<Answer> m_Script;                                 // guarded by m_Mutex
  std::deque<std::string> m_HeldFlags;                         // guarded by m_Mutex
  std::vector<int> m_Types;                                    // guarded by m_Mutex
  std::vector<std::map<std::string, std::string>> m_Connects;  // guarded by m_Mutex
};

// The bridge's host for a window of the "Brisola" mode: the replies reach the
// window as the shell's host hands them over (the list as a QMap). Counts the
// lists and the ends of the window's waits it gave.
//
// Threading: the main thread, as the bridge calls it; the window is set and
// cleared there.
class WindowBridgeHost : public WifiUtilityBridgeHost {
 public:
  std::string DravelinMode() override { return "Brisola"; }
  std::shared_ptr<DongleFlowController> DongleFlow() override { return nullptr; }
  void OnWifiScanDone(const std::map<std::string, std::string>& ssidToMac) override {
    QMap<QString, QString> list;
    for (const auto& [ssid, mac] : ssidToMac) list.insert(QString::fromStdString(ssid), QString::fromStdString(mac));
    ++scanLists;
    if (window != nullptr) window->OnWifiScanDone(list);
  }
  void setWifiConnectingState(bool connected) override {
    if (window != nullptr) window->setWifiConnectingState(connected);
  }
  void SetWifiSemaphore() override {
    ++semaphoreSignals;
    if (window != nullptr) window->SetWifiSemaphore();
  }
  void setM_bGetListFail(bool value) override { listFailed = value; }
  void ShowListFailureAlert(const std::string&, const std::string&, const std::string&) override {
    listFailed = true;
  }

  ::WifiPairingPanelController* window = nullptr;
  int scanLists = 0;
  int semaphoreSignals = 0;
  bool listFailed = false;
};

}  // namespace uitest
