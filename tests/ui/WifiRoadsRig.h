// Helpers of the Wi-Fi pairing window's road tests: the Wi-Fi discovery flow over a
// fake adapter, and a stand-in of the Wi-Fi utility behind the fake dongle
// controller, which answers connect requests from a thread of its own as the
// utility's reply thread does (setWifiConnectingState, then SetWifiSemaphore).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ShellParts.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "support/app/FakeShellParts.h"
#include "support/platform/FakeIpv4Watcher.h"
#include "support/platform/FakeWifiBackend.h"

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

}  // namespace uitest
