// The bridge to the companion Wi-Fi utility: requests go as small XML documents,
// one TCP connection each, to the utility's port (127.0.0.1:8436); replies come
// back, one connection each, to our own port (8435), served by a socket thread.
// It also sets up the network service of the dongle's Wi-Fi adapter and watches
// that service's IPv4 address, so that a connection counts as done only when the
// new address has arrived.
//
// Replies (document root "qvfunconfig", any case; section "DataPool" with "type"):
//   201  AP_NAME{AP_i}, AP_MAC{MAC_i}, AP_SECURITY{SECURITY_i}, i = 1..count(AP_NAME)
//   202  DataPool{status, flag}: status "0" failed, "1" connected (address to come),
//        "2" connected; flag "1" the dongle flow, "2"/"3" the pairing window
//   203  DataPool{status}: "1" ready
// A reply that cannot be taken apart (no XML, an AP_i without its MAC_i or
// SECURITY_i) is logged "Exception : ..." and skipped; the server serves on.
//
// Threading: the socket thread reads and parses each reply and sets the atomic
// readiness; everything else a reply does runs on the main thread (GuiThread::Post),
// and so do the public calls except StartSocketServer/StopSocketServer (any thread,
// not concurrently) and GetWifiData (the socket thread, or a test's). The bridge is
// held by std::shared_ptr: posted work holds a weak reference and is dropped once
// the bridge is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pairing/MainThreadAddressWatch.h"
#include "platform/Ipv4Watcher.h"
#include "platform/NetworkServiceConfig.h"

class DongleFlowController;
class SocketServer;

struct WifiUtilityBridgeOptions {
  std::string host = "127.0.0.1";
  int requestPort = 8436;  // the utility's
  int replyPort = 8435;    // ours (0: any free port, for tests)
  // Bound of a connect to the utility and of the write of one request.
  int sendTimeoutMs = 5000;
  // Bound of the read of one reply once its connection was accepted.
  int replyReadTimeoutMs = 2000;
  // RequestWifiList: tries of the ready request, the wait for each reply (in
  // 1-second run-loop slices) and the pause after a try that did not end ready.
  int readyTries = 5;
  double readyWaitSeconds = 5.0;
  double readyPauseSeconds = 5.0;
  // 1-second waits for a new address after a connect reply with status "1".
  int addressWaits = 11;
  // Refuse replies from, and requests to, another user's sockets.
  bool checkPeerOwner = true;
};

// What the replies and the list failure reach; called on the main thread.
class WifiUtilityBridgeHost {
 public:
  virtual ~WifiUtilityBridgeHost() = default;
  // The application's mode: "Brisola", "Korvell", "Normal", ...
  virtual std::string DravelinMode() = 0;
  // The dongle pairing flow; may be null.
  virtual std::shared_ptr<DongleFlowController> DongleFlow() = 0;
  // The pairing window's handlers (reached in the "Brisola" mode only).
  virtual void OnWifiScanDone(const std::map<std::string, std::string>& ssidToMac) = 0;
  virtual void setWifiConnectingState(bool connected) = 0;
  virtual void SetWifiSemaphore() = 0;
  // The shell's list-failure mark.
  virtual void setM_bGetListFail(bool value) = 0;
  // A free-standing alert with one button; the application ends when the user
  // ends it.
  virtual void ShowListFailureAlert(const std::string& title, const std::string& text,
                                    const std::string& button) = 0;
};

// One reply taken apart.
struct WifiUtilityReply {
  struct AccessPoint {
    std::string ssid;
    std::string mac;
    std::string security;
  };
  int type = 0;
  std::string status;  // 202, 203
  std::string flag;    // 202
  std::vector<AccessPoint> accessPoints;  // 201, in attribute order 1..n
};

class WifiUtilityBridge : public std::enable_shared_from_this<WifiUtilityBridge> {
 public:
  // Most bytes of one reply; the rest is cut.
  static constexpr size_t kMaxReplyBytes = 2048;
  static constexpr int kRequestList = 101;
  static constexpr int kRequestConnect = 102;
  static constexpr int kRequestReady = 103;
  static constexpr int kReplyList = 201;
  static constexpr int kReplyConnect = 202;
  static constexpr int kReplyReady = 203;
  // The dongle flow's failure code for a connect that failed.
  static constexpr int32_t kConnectFailedException = -98;
  static constexpr int32_t kFlowConnected = 5;
  static constexpr int32_t kFlowException = 10;

  // The alert's texts (ResetLanguage fills them; English defaults).
  struct Texts {
    std::string ok = "Ok";
    std::string warning = "Warning";
    std::string failToGetWifiList = "Failed to get WiFi list!";
  };

  // |config| and |watcher| may be null (no service set-up, no watch).
  static std::shared_ptr<WifiUtilityBridge> Create(WifiUtilityBridgeOptions options,
                                                   std::shared_ptr<WifiUtilityBridgeHost> host,
                                                   std::unique_ptr<NetworkServiceConfig> config,
                                                   std::unique_ptr<Ipv4Watcher> watcher);
  ~WifiUtilityBridge();
  WifiUtilityBridge(const WifiUtilityBridge&) = delete;
  WifiUtilityBridge& operator=(const WifiUtilityBridge&) = delete;

  // Parses one reply text; false with |error| set when it cannot be taken apart.
  // Pure: safe on any thread.
  static bool ParseReply(std::string_view text, WifiUtilityReply* reply, std::string* error);
  // The request document for |type| (with |name|, |pwd|, |flag| for 102), UTF-8.
  static std::string BuildRequest(int type, const std::string& name = std::string(),
                                  const std::string& pwd = std::string(),
                                  const std::string& flag = std::string());

  // Starts the socket thread serving replies; false when it already runs. The
  // listening port is known once ReplyPort() answers non-zero.
  bool StartSocketServer();
  // Ends the socket thread and waits for it (a reply being read takes at most
  // replyReadTimeoutMs). Safe twice and before Start.
  void StopSocketServer();
  // The port replies are served on; 0 while not listening.
  int ReplyPort() const { return m_ReplyPort.load(); }

  // Handles one reply text: parsed on the calling thread, readiness set there, the
  // rest posted to the main thread. A malformed reply is logged and dropped.
  void GetWifiData(std::string_view text);

  // Main thread.
  void RequestWifiList();
  // Always true: a request that cannot be sent is answered at once by a status "0".
  bool RequestConnect2Ap(const std::string& ssid, const std::string& encipheredPwd,
                         const std::string& flag);
  bool RequestReadyStatus();
  // One connection to the utility: true when the whole |data| was written to it.
  // |logText| is what the log shows of it.
  bool SendWifiData(const std::string& data, const std::string& logText);

  bool isWifiReady() const { return m_WifiNetworkService.has_value(); }
  bool UtilityReady() const { return m_UtilityReady.load(); }
  const std::map<std::string, std::string>& WifiSecurityData() const { return m_WifiSecurityData; }
  const std::string& WifiIP() const { return m_WifiIP; }
  bool WaitForIPChange() const { return m_bWaitForIPChange.load(); }

  bool AdjustWifiNetworkService();
  bool MonitorWifiIPChange();
  void SetWifiInterfaceIP(const std::string& address);
  std::optional<NetworkServiceInfo> getWifiNetworkService();
  bool CheckNetowrkService(const std::string& serviceName, int place);
  bool SetupNetworkService(const std::string& serviceName, int place);

  void setTexts(const Texts& texts) { m_Texts = texts; }

 private:
  WifiUtilityBridge(WifiUtilityBridgeOptions options, std::shared_ptr<WifiUtilityBridgeHost> host,
                    std::unique_ptr<NetworkServiceConfig> config,
                    std::unique_ptr<Ipv4Watcher> watcher);

  void execSocketServer();
  // Main thread: what a parsed reply does.
  void HandleReply(const WifiUtilityReply& reply);
  void HandleConnectReply(const WifiUtilityReply& reply);
  // Main thread: waits (pumped) for the address after a connect; the waits done.
  int WaitForAddress();
  bool PostReply(WifiUtilityReply reply);
  bool FindInterface(const std::string& searchName);
  std::optional<NetworkServiceInfo> FindServicewithInterface(const std::string& serviceName);

  const WifiUtilityBridgeOptions m_Options;
  const std::shared_ptr<WifiUtilityBridgeHost> m_Host;
  const std::unique_ptr<NetworkServiceConfig> m_Config;
  MainThreadAddressWatch m_AddressWatch;
  Texts m_Texts;

  // Written by the socket thread, read by the main thread.
  std::atomic<bool> m_UtilityReady{false};
  std::atomic<uint64_t> m_ReadyReplies{0};  // 203 replies seen: the semaphore
  std::atomic<bool> m_bWaitForIPChange{false};
  std::atomic<int> m_ReplyPort{0};

  // Main thread.
  std::map<std::string, std::string> m_WifiSecurityData;
  std::optional<NetworkServiceInfo> m_WifiNetworkService;
  std::string m_WifiIP;

  std::mutex m_ServerMutex;
  SocketServer* m_Server = nullptr;  // guarded by m_ServerMutex; the socket thread's
  bool m_Cancelled = false;          // guarded by m_ServerMutex
  std::thread m_SocketThread;
};
