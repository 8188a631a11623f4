/*
 * Sends requests to the local Wi-Fi utility and acts on its replies, which arrive later on
 * separate connections. The socket thread parses each reply: a ready reply updates two atomics in
 * place, while list and connect replies are posted to the main thread and end in HandleReply. The
 * main thread waits by pumping its run loop, so posted work and address changes still get through
 * during a wait. RequestConnect2Ap arms m_bWaitForIPChange, SetWifiInterfaceIP clears it and
 * WaitForAddress watches it. StartSocketServer must therefore run before a request whose answer
 * matters, and AdjustWifiNetworkService before a connect that waits for an address.
 */
#include "pairing/WifiUtilityBridge.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "app/GuiThread.h"
#include "app/ShellParts.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "core/SocketClient.h"
#include "core/SocketServer.h"
#include "platform/LocalPeer.h"

// Work that must run on the main thread goes through the GUI thread's road.

namespace {

constexpr const char kBridgeModeBrisola[] = "Brisola";
// Replaces the password in the logged copy of a connect request; the document that is sent carries
// the enciphered one.
constexpr const char kBridgeMaskedPwd[] = "****";

// Adapters in search order: the name to find its interface by, its service's name
// (the 802.11ac one with a trailing blank) and its place from the end of the order.
struct BridgeAdapter {
  const char* searchName;
  // The trailing blank counts: the search by part finds only names that contain it, and
  // CheckNetowrkService compares the whole name exactly.
  const char* serviceName;
  // 0 is the last service and 1 the last but one.
  int place;
};
// The order matters to getWifiNetworkService, which returns the first entry that has both an
// interface and a service.
constexpr BridgeAdapter kBridgeAdapters[] = {
    {"802.11ac WLAN Adapter", "802.11ac WLAN Adapter ", 0},
    {"802.11n WLAN Adapter", "802.11n WLAN Adapter", 1},
    {"802.11n NIC", "802.11n NIC", 1},
};

bool BridgeEqualsNoCase(std::string_view a, std::string_view b) {
  // The lengths are compared first because std::equal would otherwise read past the end of a
  // shorter b. The casts are needed since std::tolower is undefined for negative char values.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Tries each offset in turn: "802.11n NIC" is found in "USB 802.11N NIC" at offset 4. An empty
// part is found in any text.
bool BridgeContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (BridgeEqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. Ownership by shared_ptr is
// required, because weak_from_this gives posted replies their reference.
std::shared_ptr<WifiUtilityBridge> WifiUtilityBridge::Create(
    WifiUtilityBridgeOptions options, std::shared_ptr<WifiUtilityBridgeHost> host,
    std::unique_ptr<NetworkServiceConfig> config, std::unique_ptr<Ipv4Watcher> watcher) {
  return std::shared_ptr<WifiUtilityBridge>(new WifiUtilityBridge(
      std::move(options), std::move(host), std::move(config), std::move(watcher)));
}

// Starts neither the socket thread nor the address watch; StartSocketServer and
// MonitorWifiIPChange do that.
WifiUtilityBridge::WifiUtilityBridge(WifiUtilityBridgeOptions options,
                                     std::shared_ptr<WifiUtilityBridgeHost> host,
                                     std::unique_ptr<NetworkServiceConfig> config,
                                     std::unique_ptr<Ipv4Watcher> watcher)
    : m_Options(std::move(options)),
      m_Host(std::move(host)),
      m_Config(std::move(config)),
      m_AddressWatch(std::move(watcher)) {}

// The socket thread and the address callback both use a plain this, so both are ended before the
// members go. Destroying a std::thread that is still joinable would also terminate the process.
WifiUtilityBridge::~WifiUtilityBridge() {
  StopSocketServer();
  m_AddressWatch.End();
}

// ---- Socket thread

bool WifiUtilityBridge::StartSocketServer() {
  std::lock_guard<std::mutex> lock(m_ServerMutex);
  // A thread that ended by itself, for example because the port could not be opened, is still
  // joinable. StopSocketServer has to run before the next start in that case too.
  if (m_SocketThread.joinable()) return false;
  m_Cancelled = false;
  m_SocketThread = std::thread([this] { execSocketServer(); });
  return true;
}

// Takes the thread out under the lock but joins it outside: execSocketServer needs m_ServerMutex
// to publish and withdraw its server, so joining with the lock held could deadlock.
void WifiUtilityBridge::StopSocketServer() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_ServerMutex);
    // Covers a stop that comes before the thread has published m_Server: the thread finds the mark
    // when it takes the lock and returns without serving.
    m_Cancelled = true;
    if (m_Server && m_Server->isListening()) {
      try {
        m_Server->stopServer();
      } catch (const std::exception& e) {
        LOG(LS_WARNING) << "WifiUtilityBridge: stop: " << e.what();
      }
    }
    // The move leaves m_SocketThread not joinable, which makes a second stop do nothing and lets
    // StartSocketServer run again.
    thread = std::move(m_SocketThread);
  }
  if (thread.joinable()) thread.join();
}

// Owns the server for the thread's whole life and lends it to StopSocketServer through m_Server.
// Connections are served one after another, so a slow sender delays the next reply by up to the
// read timeout.
void WifiUtilityBridge::execSocketServer() {
  // Linux allows 15 characters plus the terminator for a thread name and refuses longer ones; this
  // one has 14.
  pthread_setname_np(pthread_self(), "WifiUtilitySrv");
  std::unique_ptr<SocketServer> server;
  try {
    server = SocketServer::initListeningOnPort(m_Options.replyPort);
    server->listen();
  } catch (const std::exception& e) {
    LOG(LS_ERROR) << "Exception : " << e.what();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_ServerMutex);
    if (m_Cancelled) return;
    m_Server = server.get();
  }
  // Set after m_Server is published, so whoever sees a non-zero port can already stop the server.
  m_ReplyPort = server->listeningPort();
  for (;;) {
    std::unique_ptr<SocketClient> client;
    try {
      client = server->acceptConnection();
    } catch (const std::exception& e) {
      // The listening socket itself failed: nothing more can be served.
      LOG(LS_ERROR) << "Exception : " << e.what();
      break;
    }
    if (!client) break;  // stopped
    // The owner is checked before a byte is read; a foreign connection is dropped and the loop
    // goes on.
    if (m_Options.checkPeerOwner && !LocalPeerIsOurs(client->fileDescriptor(), "Wi-Fi utility reply")) {
      client.reset();
      continue;
    }
    std::string text;
    try {
      const std::vector<uint8_t> bytes =
          client->readData(kMaxReplyBytes, m_Options.replyReadTimeoutMs);
      text.assign(bytes.begin(), bytes.end());
      client->close();
    } catch (const std::exception& e) {
      LOG(LS_WARNING) << "Exception : " << e.what();
      // A failed read costs this one reply only, unlike a failed accept, which ends the loop.
      continue;
    }
    GetWifiData(text);
  }
  {
    std::lock_guard<std::mutex> lock(m_ServerMutex);
    // Withdrawn under the lock before the server is destroyed at the end of this function;
    // otherwise StopSocketServer could call into a dead object.
    m_Server = nullptr;
  }
  m_ReplyPort = 0;
  try {
    // After a failed accept the server may still be listening, since nobody has called stopServer
    // on that road.
    if (server->isListening()) server->stopServer();
  } catch (const std::exception& e) {
    LOG(LS_WARNING) << "WifiUtilityBridge: stop: " << e.what();
  }
}

void WifiUtilityBridge::GetWifiData(std::string_view text) {
  LOG(LS_INFO) << "GetWifiData - data:" << text;
  WifiUtilityReply reply;
  std::string error;
  if (!ParseReply(text, &reply, &error)) {
    LOG(LS_WARNING) << "Exception : " << error;
    return;
  }
  if (reply.type == kReplyReady) {
    // Set here, not on main: RequestWifiList's wait reads it while it pumps.
    m_UtilityReady = BridgeEqualsNoCase(reply.status, "1");
    // Counted after m_UtilityReady is stored, so a waiter that sees the new count also reads the
    // status that came with it. A status other than "1" counts as an answer too, but leaves the
    // utility not ready.
    ++m_ReadyReplies;
    return;
  }
  // Other types are dropped without a log line of their own.
  if (reply.type == kReplyList || reply.type == kReplyConnect) PostReply(std::move(reply));
}

bool WifiUtilityBridge::PostReply(WifiUtilityReply reply) {
  std::weak_ptr<WifiUtilityBridge> weak = weak_from_this();
  return GuiThread::Post([weak, reply = std::move(reply)] {
    if (auto self = weak.lock()) self->HandleReply(reply);
  });
}

// ---- Main thread: replies

void WifiUtilityBridge::HandleReply(const WifiUtilityReply& reply) {
  QV_DCHECK_ON_GUI_THREAD();
  if (reply.type == kReplyConnect) {
    HandleConnectReply(reply);
    return;
  }
  if (reply.type != kReplyList) return;
  std::map<std::string, std::string> list;
  std::map<std::string, std::string> security;
  for (const WifiUtilityReply::AccessPoint& ap : reply.accessPoints) {
    // When an SSID occurs twice, the later entry replaces the earlier one in both maps, so the MAC
    // and the security kept for it belong to the same access point.
    list[ap.ssid] = ap.mac;
    security[ap.ssid] = ap.security;
  }
  // Replaced as a whole in every mode, and before the host is told, so OnWifiScanDone already
  // finds the security data of the new list.
  m_WifiSecurityData = std::move(security);
  // "Korvell" has no peer-list window here: its lists are dropped like the
  // other modes'.
  if (m_Host && BridgeEqualsNoCase(m_Host->DravelinMode(), kBridgeModeBrisola)) m_Host->OnWifiScanDone(list);
}

// The flag picks who is told, the status what they are told. With a status outside "0" to "2" the
// dongle flow is left as it is, and the window only gets its semaphore.
void WifiUtilityBridge::HandleConnectReply(const WifiUtilityReply& reply) {
  LOG(LS_INFO) << "Get statusbar result, flag:" << reply.flag << ", status:" << reply.status;
  if (!m_Host) return;
  const bool failed = BridgeEqualsNoCase(reply.status, "0");
  const bool addressToCome = BridgeEqualsNoCase(reply.status, "1");
  const bool connected = BridgeEqualsNoCase(reply.status, "2");
  if (BridgeEqualsNoCase(reply.flag, "1")) {
    std::shared_ptr<DongleFlowController> flow = m_Host->DongleFlow();
    if (!flow) return;
    if (failed) {
      // The exception code is set first, so it is in place when the flow changes to the exception
      // status.
      flow->setException(kConnectFailedException);
      flow->setFlowStatus(kFlowException);
    } else if (addressToCome) {
      // The wait pumps the run loop, so other main-thread work can run inside this call; the
      // shared_ptr keeps the flow alive meanwhile.
      const int waits = WaitForAddress();
      LOG(LS_INFO) << "wait for ip finish. m_bWaitForIPChange:"
                   << (m_bWaitForIPChange ? "YES" : "NO") << ", m_WifiIP:" << m_WifiIP
                   << ", retryCount:" << waits;
      flow->setFlowStatus(kFlowConnected);
    } else if (connected) {
      flow->setFlowStatus(kFlowConnected);
    }
    return;
  }
  if (!BridgeEqualsNoCase(reply.flag, "2") && !BridgeEqualsNoCase(reply.flag, "3")) return;
  if (!BridgeEqualsNoCase(m_Host->DravelinMode(), kBridgeModeBrisola)) return;
  if (failed) {
    m_Host->setWifiConnectingState(false);
  } else if (addressToCome) {
    WaitForAddress();
    m_Host->setWifiConnectingState(true);
  } else if (connected) {
    m_Host->setWifiConnectingState(true);
  }
  // Reached after failure as well as success, so the semaphore is set whatever the status was.
  m_Host->SetWifiSemaphore();
}

// Needs both a report since the last connect request and a non-empty address. An address that came
// before the reply gives 0 waits, one that comes during the third slice gives 3; with the default
// options it gives up after 11 slices of one second. A cut of the series ends it early.
int WifiUtilityBridge::WaitForAddress() {
  auto fulfilled = [this] { return !m_bWaitForIPChange && !m_WifiIP.empty(); };
  RunLoopWaitSeries series;
  int waits = 0;
  while (!fulfilled() && waits < m_Options.addressWaits && !series.Cut()) {
    ++waits;
    if (series.Wait(false, fulfilled, 1.0)) break;
  }
  return waits;
}

// ---- Main thread: requests

bool WifiUtilityBridge::SendWifiData(const std::string& data, const std::string& logText) {
  LOG(LS_INFO) << "SendWifiData - data:" << logText;
  std::unique_ptr<SocketClient> client =
      SocketClient::initWithRemoteHost(m_Options.host, m_Options.requestPort, m_Options.sendTimeoutMs);
  if (!client) return false;
  // The request may carry a password: never to another user's listener.
  if (m_Options.checkPeerOwner && !LocalPeerIsOurs(client->fileDescriptor(), "Wi-Fi utility request"))
    return false;
  // An exception from the close counts as a failed send, just like one from the write.
  try {
    client->writeData(talk_base::ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                      m_Options.sendTimeoutMs);
    client->close();
  } catch (const std::exception& e) {
    LOG(LS_WARNING) << "SendWifiData: " << e.what();
    return false;
  }
  return true;
}

// True means only that the request was written; the answer arrives through GetWifiData.
bool WifiUtilityBridge::RequestReadyStatus() {
  const std::string data = BuildRequest(kRequestReady);
  return SendWifiData(data, data);
}

bool WifiUtilityBridge::RequestConnect2Ap(const std::string& ssid, const std::string& encipheredPwd,
                                          const std::string& flag) {
  // The address of the previous connection may still be in m_WifiIP. Arming the flag before the
  // send keeps it from satisfying WaitForAddress until a new report comes.
  m_bWaitForIPChange = true;
  const std::string data = BuildRequest(kRequestConnect, ssid, encipheredPwd, flag);
  if (!SendWifiData(data, BuildRequest(kRequestConnect, ssid, kBridgeMaskedPwd, flag))) {
    // Nobody will answer: the asker gets its failure now instead of waiting.
    WifiUtilityReply failed;
    failed.type = kReplyConnect;
    failed.status = "0";
    failed.flag = flag;
    // Takes the same road as a real reply, so HandleConnectReply tells the dongle flow for flag
    // "1" and the window for "2" or "3".
    PostReply(std::move(failed));
  }
  return true;
}

// Asks for readiness only while the utility is not known to be ready. With the default options
// each of the 5 tries can take 5 seconds of waiting and 5 of pause, about 50 seconds in all plus
// the sends.
void WifiUtilityBridge::RequestWifiList() {
  QV_DCHECK_ON_GUI_THREAD();
  if (!m_UtilityReady) {
    RunLoopWaitSeries waits;
    for (int attempt = 1; attempt <= m_Options.readyTries && !waits.Cut(); ++attempt) {
      // Read before the request goes out; a quick reply counted before the reading would otherwise
      // go unnoticed and the full wait would pass.
      const uint64_t seen = m_ReadyReplies.load();
      auto answered = [this, seen] { return m_ReadyReplies.load() != seen; };
      // A failed send counts as an answered try (nobody will reply).
      if (RequestReadyStatus()) {
        // The last slice is shortened to fit: a wait of 2.5 seconds runs as 1, 1 and 0.5.
        for (double waited = 0; waited < m_Options.readyWaitSeconds && !answered() && !waits.Cut(); waited += 1.0)
          waits.Wait(false, answered, std::min(1.0, m_Options.readyWaitSeconds - waited));
      }
      LOG(LS_INFO) << "Try to get wifi list: " << attempt;
      if (m_UtilityReady) break;
      // The pause gives a starting utility its time; a ready reply ends it early.
      waits.Wait(false, [this] { return m_UtilityReady.load(); }, m_Options.readyPauseSeconds);
      if (m_UtilityReady) break;
    }
    if (!m_UtilityReady && waits.Cut()) LOG(LS_INFO) << "The Exit ended the wait for the Wi-Fi utility";
  }
  // Reached both when the tries are used up and when the wait was cut.
  if (!m_UtilityReady) {
    if (m_Host) {
      m_Host->ShowListFailureAlert(m_Texts.warning, m_Texts.failToGetWifiList, m_Texts.ok);
      m_Host->setM_bGetListFail(true);
    }
    return;
  }
  const std::string data = BuildRequest(kRequestList);
  // The list comes later as a 201 reply, through HandleReply.
  SendWifiData(data, data);
}

// ---- Main thread: the adapter's network service

bool WifiUtilityBridge::FindInterface(const std::string& searchName) {
  if (!m_Config) return false;
  for (const NetworkInterfaceInfo& i : m_Config->Interfaces()) {
    LOG(LS_INFO) << "FindInterface - string find, interface name:" << i.displayName
                 << ", target name:" << searchName;
    if (BridgeContainsNoCase(i.displayName, searchName)) return true;
  }
  LOG(LS_INFO) << "FindInterface - interface:" << searchName << " not found";
  return false;
}

// Returns the first match in service order, by part of the interface's display name and ignoring
// case; a null config gives no service.
std::optional<NetworkServiceInfo> WifiUtilityBridge::FindServicewithInterface(
    const std::string& serviceName) {
  if (!m_Config) return std::nullopt;
  for (const NetworkServiceInfo& s : m_Config->Services()) {
    LOG(LS_INFO) << "FindServicewithInterface, interface name:" << s.interface.displayName
                 << ", target name:" << serviceName;
    if (BridgeContainsNoCase(s.interface.displayName, serviceName)) return s;
  }
  return std::nullopt;
}

bool WifiUtilityBridge::CheckNetowrkService(const std::string& serviceName, int place) {
  // Finds nothing for a null config as well, so m_Config can be used below.
  if (!FindServicewithInterface(serviceName)) {
    LOG(LS_INFO) << "CheckNetowrkService can not find service with interface:" << serviceName;
    return false;
  }
  const std::vector<NetworkServiceInfo> order = m_Config->Services();
  // With 4 services, place 0 is index 3 and place 1 is index 2. A single service with place 1
  // gives -1 and counts as not in place.
  const int index = static_cast<int>(order.size()) - 1 - place;
  if (order.empty() || index < 0) return false;
  const std::string& name = order[static_cast<size_t>(index)].interface.displayName;
  LOG(LS_INFO) << "GetInterfaceName, interface name:" << name;
  return name == serviceName;
}

// Runs as one change: Begin, add the service if it is absent, reorder, Commit, End. A failed Begin
// returns without End, as no change was opened.
bool WifiUtilityBridge::SetupNetworkService(const std::string& serviceName, int place) {
  if (!m_Config) return false;
  switch (m_Config->Begin()) {
    case NetworkServiceOutcome::kOk:
      break;
    case NetworkServiceOutcome::kPermissionDenied:
      LOG(LS_ERROR) << "Get authorized failed";
      return false;
    case NetworkServiceOutcome::kFailed:
      LOG(LS_ERROR) << "Get lock failed";
      return false;
  }
  // Every road out after Begin ends the change (the original left it locked).
  auto fail = [this](const char* what) {
    LOG(LS_ERROR) << what;
    m_Config->End();
    return false;
  };
  if (!FindServicewithInterface(serviceName)) {
    std::optional<NetworkInterfaceInfo> target;
    for (const NetworkInterfaceInfo& i : m_Config->Interfaces()) {
      LOG(LS_INFO) << "GetInterface, interface name:" << i.displayName << ", target name:" << serviceName;
      if (BridgeContainsNoCase(i.displayName, serviceName)) {
        target = i;
        break;
      }
    }
    if (!target || m_Config->AddService(serviceName, *target) != NetworkServiceOutcome::kOk)
      return fail("AddService failed");
  }
  // Read after AddService, so that the id of a service just added is part of the new order.
  const std::vector<NetworkServiceInfo> services = m_Config->Services();
  if (!services.empty()) {
    std::vector<std::string> others;
    std::vector<std::string> ours;
    for (const NetworkServiceInfo& s : services)
      (s.interface.displayName == serviceName ? ours : others).push_back(s.id);
    // With 3 other services and place 1, ours go in at index 2 of 4, where CheckNetowrkService
    // looks for them. The lower bound of 0 covers fewer others than the place asks for.
    const int at = std::max(0, static_cast<int>(others.size()) - place);
    others.insert(others.begin() + at, ours.begin(), ours.end());
    if (m_Config->SetServiceOrder(others) != NetworkServiceOutcome::kOk)
      return fail("Set Service order failed");
  }
  if (m_Config->Commit() != NetworkServiceOutcome::kOk) return fail("SCPreferencesCommitChanges failed");
  // The commit has already succeeded here, so false from this point does not mean that nothing was
  // changed.
  if (m_Config->End() != NetworkServiceOutcome::kOk) {
    LOG(LS_ERROR) << "SCPreferencesUnlock failed";
    return false;
  }
  return true;
}

// An adapter whose interface is present but has no matching service is passed over for the next
// entry.
std::optional<NetworkServiceInfo> WifiUtilityBridge::getWifiNetworkService() {
  for (const BridgeAdapter& a : kBridgeAdapters) {
    if (!FindInterface(a.searchName)) continue;
    if (auto service = FindServicewithInterface(a.serviceName)) return service;
  }
  return std::nullopt;
}

bool WifiUtilityBridge::AdjustWifiNetworkService() {
  QV_DCHECK_ON_GUI_THREAD();
  bool result = false;
  for (const BridgeAdapter& a : kBridgeAdapters) {
    if (!FindInterface(a.searchName)) continue;
    // Each adapter present overwrites the result: the last one decides.
    result = CheckNetowrkService(a.serviceName, a.place);
    // Changing the settings needs permission, so it is tried only when the service is not yet in
    // its place.
    if (!result) result = SetupNetworkService(a.serviceName, a.place);
  }
  // Also the way out when no known adapter is present, since the result starts as false.
  if (!result) return false;
  m_WifiNetworkService = getWifiNetworkService();
  if (!m_WifiNetworkService) return false;
  MonitorWifiIPChange();
  return true;
}

bool WifiUtilityBridge::MonitorWifiIPChange() {
  // Cleared first, so an address from an earlier watch cannot pass for one of the service watched
  // now.
  m_WifiIP.clear();
  if (!m_WifiNetworkService) return false;
  return m_AddressWatch.WatchService(m_WifiNetworkService->id, weak_from_this(),
                                     [this](const std::string& address) { SetWifiInterfaceIP(address); });
}

// An empty address clears the flag too, but WaitForAddress goes on waiting because it also wants
// m_WifiIP filled.
void WifiUtilityBridge::SetWifiInterfaceIP(const std::string& address) {
  QV_DCHECK_ON_GUI_THREAD();
  m_WifiIP = address;
  m_bWaitForIPChange = false;
}
