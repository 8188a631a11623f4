// The Wi-Fi half of the Wi-Fi pairing window: scans the access points in range on
// a thread of its own and hands the list to the window, joins the access point the
// user picked and waits (bounded) for the new IPv4 address, answers whether the
// computer is on an SSID, leaves the network, and gives one network's properties.
// It reports progress as a flow status with the dongle flow's codes:
//   0 created, 3 scanning, 4 connecting, 5 connected, 9 ready, 10 failed
//   (Exception: -95 the Wi-Fi could not be switched on, -100 dongle removed).
// A flow exists only when its Wi-Fi service opens an adapter (Create answers null).
//
// Scans: the scan thread runs the service's scan; its report is handed to the main
// thread, where, if the flow is still scanning that scan, the window's handler gets
// the list and the status becomes 9. A scan that fails also ends in 9 (without a
// list), so the window never stays in "scanning". A report that comes once the
// status has left 3, or from a scan that the dongle's removal cancelled, is
// dropped. A scan asked for while one still runs shares that one.
//
// Threading: every call on the main thread (GuiThread); FlowStatusChanged is
// raised there. The scan thread touches only the service and posts to main, so
// the destructor (which waits for it, bounded by the adapter's scan bound) can run
// while a report is on its way: the report then finds no flow and is dropped.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/DongleFlowStatus.h"
#include "app/OVCEvent.h"
#include "pairing/MainThreadAddressWatch.h"
#include "pairing/PairingCipher.h"

class Ipv4Watcher;
class ProfileData;
class ShellHost;
class VolumeList;
class WifiBackend;
class WlanObserver;
namespace wifi {
class wifiService;
}

struct WifiDiscoveryFlowOptions {
  // The adapter; null: this platform's.
  std::shared_ptr<WifiBackend> backend;
  // The address watch of a connect; null: this platform's.
  std::unique_ptr<Ipv4Watcher> watcher;
  // Where Save finds the dongle's volume; null: this platform's.
  std::shared_ptr<VolumeList> volumes;
  // The shell whose current profile (its LabelName and ConfigPath) Save writes
  // for; null: Save has no profile. Outlives the flow.
  ShellHost* shell = nullptr;
  // The cipher of Save's router word; none: from the user defaults.
  std::optional<PairingCipherKey> cipherKey;
  // One-second waits for the address after an association.
  int addressWaits = 11;
  double addressWaitSeconds = 1.0;
  // The application's name ("%@.app" makes DongleBundleName).
  QString bundleName = QStringLiteral("qvpresenter");
};

class WifiDiscoveryFlowController : public std::enable_shared_from_this<WifiDiscoveryFlowController> {
 public:
  // Status and failure codes.
  static constexpr int32_t kCreated = static_cast<int32_t>(DongleFlowStatus::kCreated);
  static constexpr int32_t kScanning = static_cast<int32_t>(DongleFlowStatus::kWifiSearching);
  static constexpr int32_t kConnecting = static_cast<int32_t>(DongleFlowStatus::kWifiConnecting);
  static constexpr int32_t kConnected = static_cast<int32_t>(DongleFlowStatus::kWifiConnected);
  static constexpr int32_t kReady = static_cast<int32_t>(DongleFlowStatus::kStandby);
  static constexpr int32_t kFailed = static_cast<int32_t>(DongleFlowStatus::kException);
  static constexpr int32_t kNoWifiPower = static_cast<int32_t>(DongleFlowException::kNoWifiPower);
  static constexpr int32_t kDongleRemoved = static_cast<int32_t>(DongleFlowException::kDongleRemoved);

  // SSID -> BSSID of every listed network.
  using ScanResultHandler = std::function<void(const QMap<QString, QString>& list)>;

  // Null when the Wi-Fi service cannot open an adapter.
  static std::shared_ptr<WifiDiscoveryFlowController> Create(
      WifiDiscoveryFlowOptions options = WifiDiscoveryFlowOptions());
  ~WifiDiscoveryFlowController();
  WifiDiscoveryFlowController(const WifiDiscoveryFlowController&) = delete;
  WifiDiscoveryFlowController& operator=(const WifiDiscoveryFlowController&) = delete;

  // Starts a scan whose list goes to |handler|: false (-95, status 10) when the
  // Wi-Fi cannot be switched on.
  bool ScanWifi(ScanResultHandler handler);
  // Joins |ssid|; only in status 9 (else false at once). Blocks for the
  // association and up to addressWaits seconds of run-loop waiting for the
  // address; true when associated (also when no address came).
  bool Connect2AP(const QString& ssid, const QString& password);
  bool CompareNetworkGUID(const QString& ssid);
  void DisassociateNetwork();
  // The listed network's properties; none when it is not listed.
  std::optional<QVariantMap> GetWifiProperties(const QString& key);
  // Writes RouterMac, RouterPassword (enciphered) and DeviceMac into the dongle's
  // config.cfg under "Config" (made when absent); false when it cannot.
  bool Save();

  int32_t FlowStatus() const { return m_FlowStatus.load(); }
  // A different value raises FlowStatusChanged with [flow, old, new].
  void setFlowStatus(int32_t status);
  OVCEvent& FlowStatusChanged() { return m_FlowStatusChanged; }
  int32_t Exception() const { return m_Exception; }

  // The dongle controller's mount events, for an owner that subscribes them.
  void OnDongleMounted(const QVariant& argument);
  void OnDongleUnmounted(const QVariant& argument);
  // The Wi-Fi service's reports (through the observer adapter): the scan thread's.
  void OnNetworkChanged(const QVariant& event, QVariant& data);
  // Watches |bsdName|'s address; the reports land in SetWifiInterfaceIP on main.
  bool MonitorWifiIPChange(const std::string& bsdName);
  void SetWifiInterfaceIP(const std::string& address);

  QString DongleVolumeName() const { return m_DongleVolumeName; }
  void setDongleVolumeName(const QString& value) { m_DongleVolumeName = value; }
  QString DongleBundleName() const { return m_DongleBundleName; }
  void setDongleBundleName(const QString& value) { m_DongleBundleName = value; }
  QString RouterMac() const { return m_RouterMac; }
  void setRouterMac(const QString& value) { m_RouterMac = value; }
  QString RouterPassword() const { return m_RouterPassword; }
  void setRouterPassword(const QString& value) { m_RouterPassword = value; }
  QString DeviceMac() const { return m_DeviceMac; }
  void setDeviceMac(const QString& value) { m_DeviceMac = value; }
  QString PairingCfgPath() const { return m_PairingCfgPath; }
  void setPairingCfgPath(const QString& value) { m_PairingCfgPath = value; }
  // The address the last connect saw; empty until one arrived.
  std::string WifiIP() const { return m_WifiIP; }

 private:
  explicit WifiDiscoveryFlowController(WifiDiscoveryFlowOptions options);
  bool Init();
  void ScanNetworkInBackground(uint64_t scan);
  // Main thread: the end of scan |scan|; |list| when it delivered one.
  void OnScanEnded(uint64_t scan, const std::optional<QMap<QString, QString>>& list);
  void EndAddressWatch();

  WifiDiscoveryFlowOptions m_Options;
  std::shared_ptr<VolumeList> m_Volumes;
  MainThreadAddressWatch m_AddressWatch;
  std::atomic<int32_t> m_FlowStatus{kCreated};
  OVCEvent m_FlowStatusChanged;
  int32_t m_Exception = 0;
  QString m_DongleVolumeName;
  QString m_DongleBundleName;
  QString m_RouterMac;
  QString m_RouterPassword;
  QString m_DeviceMac;
  QString m_PairingCfgPath;

  std::thread m_wifiScanThread;
  // True until the running scan has handed over its list (or ended without one).
  std::atomic<bool> m_ScanRunning{false};
  bool m_ScanCancelled = false;
  // The scan whose report counts; moved on by each new scan thread and by a cancel.
  std::atomic<uint64_t> m_CurrentScan{0};
  ScanResultHandler m_CurrentHandler;

  std::string m_WifiIP;
  std::unique_ptr<wifi::wifiService> m_WifiService;
  std::unique_ptr<WlanObserver> m_Observer;
};
