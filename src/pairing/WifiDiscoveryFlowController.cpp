/*
 * Runs Wi-Fi scans on a worker thread and joins access points from the main thread, with one
 * status value deciding which requests and reports count. ScanWifi numbers a scan and starts the
 * thread; the service's report comes through the observer into OnNetworkChanged, which posts it to
 * the main thread, where OnScanEnded checks the number and calls the handler. Connect2AP needs the
 * ready status that a finished scan leaves, and pumps the run loop until SetWifiInterfaceIP has
 * filled in the address. Save stands apart from both and writes the router values set on the flow
 * to the dongle's pairing file.
 */
#include "pairing/WifiDiscoveryFlowController.h"

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

#include <pthread.h>

#include <utility>

#include "app/GuiThread.h"
#include "app/ProfileData.h"
#include "app/QVObjConversion.h"
#include "app/ShellHost.h"
#include "app/UserDefaults.h"
#include "base/Logging.h"
#include "core/IniFile.h"
#include "core/QVObj.h"
#include "core/RunLoopWaitUntil.h"
#include "pairing/PairingConfigFile.h"
#include "pairing/wifi/QVWlanObserver.h"
#include "pairing/wifi/WlanObserver.h"
#include "pairing/wifi/wifiService.h"
#include "platform/Ipv4Watcher.h"
#include "platform/VolumeList.h"
#include "platform/WifiBackend.h"

namespace {

// The scan a scan thread runs; 0 on every other thread.
thread_local uint64_t t_Scan = 0;

}  // namespace

std::shared_ptr<WifiDiscoveryFlowController> WifiDiscoveryFlowController::Create(
    WifiDiscoveryFlowOptions options) {
  // The constructor is private, so make_shared cannot reach it. Init runs once the shared_ptr owns
  // the flow, because the callbacks it installs use weak_from_this.
  std::shared_ptr<WifiDiscoveryFlowController> flow(new WifiDiscoveryFlowController(std::move(options)));
  if (!flow->Init()) return nullptr;
  return flow;
}

// m_Options is declared first, so the other members can be built from it. The watcher is moved on
// into m_AddressWatch and is null in m_Options afterwards.
WifiDiscoveryFlowController::WifiDiscoveryFlowController(WifiDiscoveryFlowOptions options)
    : m_Options(std::move(options)),
      m_Volumes(m_Options.volumes),
      m_AddressWatch(m_Options.watcher ? std::move(m_Options.watcher) : MakeDefaultIpv4Watcher()),
      m_DongleBundleName(m_Options.bundleName + QStringLiteral(".app")) {
  if (m_Volumes == nullptr) m_Volumes = VolumeList::Create();
}

bool WifiDiscoveryFlowController::Init() {
  // The service and the scan thread end before the observer, so |this| outlives
  // every call.
  m_Observer = std::make_unique<WlanObserver>(
      [this](const QVariant& event, QVariant& data) { OnNetworkChanged(event, data); });
  m_WifiService = wifi::wifiService::Open(m_Options.backend, m_Observer.get());
  if (m_WifiService == nullptr) return false;
  return true;
}

WifiDiscoveryFlowController::~WifiDiscoveryFlowController() {
  // Moving the number on lets a thread that has not yet begun its scan skip it.
  ++m_CurrentScan;
  // The scan thread never waits for the main thread, so this join is bounded by
  // the adapter's own scan bound.
  if (m_wifiScanThread.joinable()) m_wifiScanThread.join();
  EndAddressWatch();
  // The service was opened with a raw pointer to the observer, so it goes first. Left to the
  // members' own destruction the order would be reversed, as m_Observer is declared last.
  m_WifiService.reset();
  m_Observer.reset();
}

void WifiDiscoveryFlowController::setFlowStatus(int32_t status) {
  // The exchange reads the old value and stores the new one in one step, because the scan thread
  // reads the status too.
  const int32_t old = m_FlowStatus.exchange(status);
  if (old == status) return;
  m_FlowStatusChanged.Raise(QVariantList{QVariant::fromValue(static_cast<const void*>(this)), old, status});
}

bool WifiDiscoveryFlowController::ScanWifi(ScanResultHandler handler) {
  if (!m_WifiService->PowerOn()) {
    // Set before the status, so a listener woken by the change already finds the cause in
    // Exception().
    m_Exception = kNoWifiPower;
    setFlowStatus(kFailed);
    return false;
  }
  // Must come before the thread starts: OnNetworkChanged drops a report that finds any other
  // status.
  setFlowStatus(kScanning);
  // When a running scan is shared, the newest handler takes the place of the earlier one and alone
  // gets the list.
  m_CurrentHandler = std::move(handler);
  if (m_wifiScanThread.joinable()) {
    // A scan whose list is still to come serves this request too. Otherwise its
    // thread is ending (or was cancelled, which a removed dongle did: then the
    // wait is the adapter's scan bound at most).
    if (m_ScanRunning.load() && !m_ScanCancelled) return true;
    // Assigning to a std::thread that is still joinable terminates the program. The join also
    // keeps the old thread's closing m_ScanRunning = false from clearing the flag set for the new
    // scan.
    m_wifiScanThread.join();
  }
  // Numbers start at 1, which leaves 0 free to mean "not a scan thread" in t_Scan. If scan 1 is
  // cancelled by a removal the number becomes 2, and the next scan runs as 3.
  const uint64_t scan = ++m_CurrentScan;
  m_ScanCancelled = false;
  m_ScanRunning = true;
  m_wifiScanThread = std::thread(&WifiDiscoveryFlowController::ScanNetworkInBackground, this, scan);
  return true;
}

void WifiDiscoveryFlowController::ScanNetworkInBackground(uint64_t scan) {
  pthread_setname_np(pthread_self(), "WifiScan");
  t_Scan = scan;
  std::weak_ptr<WifiDiscoveryFlowController> weak = weak_from_this();
  // The number has already moved on if the flow was cancelled or destroyed before this thread got
  // going; the scan is then skipped.
  if (m_CurrentScan.load() == scan) {
    if (!m_WifiService->RequestNetworkScan()) LOG(LS_WARNING) << "ScanWifi - the scan failed";
  }
  m_ScanRunning = false;
  t_Scan = 0;
  // After the list (posted first, if any): a scan that delivered none still ends.
  GuiThread::Post([weak, scan] {
    if (auto self = weak.lock()) self->OnScanEnded(scan, std::nullopt);
  });
}

void WifiDiscoveryFlowController::OnNetworkChanged(const QVariant& event, QVariant& data) {
  if (event.toInt() != wifi::kWlanListRebuilt) return;
  if (FlowStatus() != kScanning) {
    LOG(LS_INFO) << "ScanWifi - a late scan report is dropped";
    return;
  }
  QMap<QString, QString> list;
  const QVariantMap networks = data.toMap();
  for (auto it = networks.cbegin(); it != networks.cend(); ++it) list.insert(it.key(), it.value().toString());
  // On the scan thread the report carries that thread's own number, so a cancelled scan's list is
  // recognised as old. A report from another thread can only be matched to the current scan.
  const uint64_t scan = t_Scan != 0 ? t_Scan : m_CurrentScan.load();
  // From here a new request needs a new scan.
  if (t_Scan != 0) m_ScanRunning = false;
  std::weak_ptr<WifiDiscoveryFlowController> weak = weak_from_this();
  GuiThread::Post([weak, scan, list] {
    if (auto self = weak.lock()) self->OnScanEnded(scan, list);
  });
}

void WifiDiscoveryFlowController::OnScanEnded(uint64_t scan,
                                              const std::optional<QMap<QString, QString>>& list) {
  // A scan that delivers reaches this point twice: the list moves the status to 9, and the closing
  // call without a list then stops here. If a newer scan has begun in between, the number differs
  // and stops it as well.
  if (scan != m_CurrentScan.load() || FlowStatus() != kScanning) {
    if (list.has_value()) LOG(LS_INFO) << "ScanWifi - a late scan report is dropped";
    return;
  }
  if (list.has_value()) {
    // The handler may end the flow's owner's hold: keep the flow for the call.
    std::shared_ptr<WifiDiscoveryFlowController> self = shared_from_this();
    if (m_CurrentHandler) m_CurrentHandler(*list);
  } else {
    LOG(LS_WARNING) << "ScanWifi - the scan ended without a list";
  }
  setFlowStatus(kReady);
}

bool WifiDiscoveryFlowController::Connect2AP(const QString& ssid, const QString& password) {
  LOG(LS_INFO) << "FlowStatus = " << FlowStatus();
  if (FlowStatus() != kReady) return false;
  // Windows run during the waits below: the flow stays alive through them.
  std::shared_ptr<WifiDiscoveryFlowController> self = shared_from_this();
  setFlowStatus(kConnecting);
  // Started before the association, so an address that arrives while StartConnect is still
  // blocking is not missed.
  MonitorWifiIPChange(m_WifiService->InterfaceName());
  const QByteArray name = ssid.toUtf8();
  const QByteArray word = password.toUtf8();
  const int result = m_WifiService->StartConnect(name.toStdString(), word.toStdString());
  bool connected = false;
  if (result == wifi::kWifiOk) {
    auto fulfilled = [this] { return !m_WifiIP.empty(); };
    RunLoopWaitSeries waits;
    // With the defaults this is at most 11 waits of 1.0 second. The loop leaves early once
    // m_WifiIP is filled or the series is cut.
    for (int i = 0; i < m_Options.addressWaits && !fulfilled() && !waits.Cut(); ++i) {
      if (waits.Wait(false, fulfilled, m_Options.addressWaitSeconds)) break;
    }
    if (!fulfilled() && waits.Cut()) {
      LOG(LS_INFO) << "Connect2AP - the Exit ended the wait for an address";
    } else if (!fulfilled()) {
      LOG(LS_WARNING) << "Connect2AP - no address after the association";
    }
    connected = true;
  } else if (result == wifi::kWifiAlreadyConnected) {
    // No wait here: the association was already in place, so WifiIP() may still be empty when this
    // returns true.
    connected = true;
  } else {
    LOG(LS_INFO) << "result = " << result;
  }
  EndAddressWatch();
  // Listeners see 4, 5, 9 for a join and 4, 9 for a refusal. Ending in 9 either way lets the user
  // try again without a new scan.
  if (connected) setFlowStatus(kConnected);
  setFlowStatus(kReady);
  return connected;
}

bool WifiDiscoveryFlowController::MonitorWifiIPChange(const std::string& bsdName) {
  // An address left from an earlier connect would otherwise end the wait in Connect2AP at once.
  m_WifiIP.clear();
  return m_AddressWatch.WatchInterface(bsdName, weak_from_this(),
                                       [this](const std::string& address) { SetWifiInterfaceIP(address); });
}

void WifiDiscoveryFlowController::SetWifiInterfaceIP(const std::string& address) {
  LOG(LS_INFO) << "SetWifiInterfaceIP - ip:" << address;
  m_WifiIP = address;
}

void WifiDiscoveryFlowController::EndAddressWatch() { m_AddressWatch.End(); }

bool WifiDiscoveryFlowController::CompareNetworkGUID(const QString& ssid) {
  return m_WifiService->IsCurrentSSID(ssid.toUtf8().toStdString());
}

void WifiDiscoveryFlowController::DisassociateNetwork() { m_WifiService->Disassociate(); }

std::optional<QVariantMap> WifiDiscoveryFlowController::GetWifiProperties(const QString& key) {
  std::unique_ptr<Map> network = m_WifiService->GetNetwork(key.toUtf8().toStdString());
  if (network == nullptr) return std::nullopt;
  return NSDictionaryFromQVObjMap(*network);
}

void WifiDiscoveryFlowController::OnDongleMounted(const QVariant& /*argument*/) {}

void WifiDiscoveryFlowController::OnDongleUnmounted(const QVariant& /*argument*/) {
  if (FlowStatus() == kScanning) {
    // Cancelled: whatever the running scan still reports is dropped.
    ++m_CurrentScan;
    // Makes the next ScanWifi wait for the old thread and start afresh, instead of sharing a scan
    // whose report will be dropped.
    m_ScanCancelled = true;
  }
  m_Exception = kDongleRemoved;
  setFlowStatus(kFailed);
}

bool WifiDiscoveryFlowController::Save() {
  const std::shared_ptr<ProfileData> profile = m_Options.shell != nullptr ? m_Options.shell->m_pdProfile() : nullptr;
  if (profile == nullptr) {
    LOG(LS_WARNING) << "Save - no dongle profile";
    return false;
  }
  const QString path = PairingConfigPath(m_Volumes.get(), profile->LabelName(), profile->ConfigPath());
  if (path.isEmpty()) {
    LOG(LS_WARNING) << "Save - no volume labelled " << profile->LabelName().toStdString();
    return false;
  }
  const PairingCipherKey key = m_Options.cipherKey.has_value()
                                   ? *m_Options.cipherKey
                                   : PairingCipherKey::FromUserDefaults(*UserDefaults::standardUserDefaults());
  // Only an unusable cipher gives none: then no word is written rather than an
  // empty one that would leave the receiver without its router's password.
  const std::optional<QString> word = DESEncrypt(m_RouterPassword, key);
  if (!word.has_value()) {
    LOG(LS_ERROR) << "Save - the router word cannot be enciphered; nothing written";
    return false;
  }
  const std::string file = path.toStdString();
  if (!CreatePairingFileIfMissing(file)) return false;
  // Values and key names are paired by index, so both arrays must keep the same order. The
  // password is enciphered before the file is created or opened, so a cipher failure leaves the
  // dongle untouched.
  const QByteArray values[3] = {m_RouterMac.toUtf8(), word->toUtf8(), m_DeviceMac.toUtf8()};
  static constexpr const char* kKeys[3] = {"PairingRouterMac", "PairingRouterWord", "PairingQrxMac"};
  const bool saved = EditPairingFile(file, [&](IniFile* ini) {
    ini_findHeading(ini, "Config");
    for (int i = 0; i < 3; ++i) {
      ini_findKey(ini, kKeys[i]);
      // ini_writeValue acts on the key that ini_findKey has just selected, so the two calls must
      // stay together. The first failed write makes the edit report failure.
      if (ini_writeValue(ini, values[i].constData()) != 0) return false;
    }
    return true;
  });
  if (!saved) LOG(LS_WARNING) << "Save - the pairing file cannot be written";
  return saved;
}
