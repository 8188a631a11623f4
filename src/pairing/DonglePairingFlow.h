// The dongle pairing flow: from a plugged pairing dongle to a login on its paired
// receiver. BindDongle finds the dongle and its profile, chooses the pairing mode
// and reads the dongle's config.cfg (receiver name and MAC, access point SSID, MAC
// and enciphered password). WifiConnect moves the Wi-Fi to the access point (a scan
// thread looks for the SSID, then an association with a bounded wait for the new
// address; in the Brisola mode the dongle's own adapter through the Wi-Fi utility
// bridge). ServerConnect scans for the receiver by name and logs in to it; the
// login's connect runs off the main thread (the facade's StartLogin), and its
// answer, back on the main thread, moves the status on unless the flow left
// status 7 meanwhile (a removal). The flow opens no window.
//
// In the Brisola mode the binding's end (role, pairing file, status 1) waits for
// the dongle's role answer on a GUI timer; a removal meanwhile ends the binding at
// status 10, and a flow destroyed meanwhile does nothing more.
//
// Status (FlowStatusChanged [flow, old, new]): 0 created, 1 bound, 3 Wi-Fi
// searching, 4 connecting, 5 connected, 6 server discovering, 7 server connecting,
// 8 server connected, 9 standby, 10 exception. Exception: -96 login failed, -97
// receiver not discovered, -98 Wi-Fi change failed, -99 access point not found in
// time, -100 dongle removed.
//
// Bounds: the Wi-Fi change (scan and association, or the utility's answer in the
// Brisola mode) ends within wifiTimeoutMs (-99 while searching, -98 once
// connecting); the address wait after an association takes at most addressWaits
// steps; the prober's stop before a login is waited for at most proberStopBoundMs.
// A Wi-Fi result (status 5) that comes after the change ended is dropped.
//
// Launch hand-off: the user defaults' "ActivationProfileNo" (index into the
// profiles) and "ActivationDrive" (a drive URL) are removed whenever read; they are
// used only when the index is in range and the drive is one of the drive pool.
// config.cfg is only read and written inside the dongle drive in use, and only as a
// regular file. Passwords (Wi-Fi and login) are never logged.
//
// Threading: the main thread (GuiThread) for every call and every status change
// (a setFlowStatus from another thread is posted there). The scan thread only
// scans and posts; the scan reports (BelongingsScanObserver) arrive on the
// reporting thread, which only claims a found record and posts. Flags read across
// threads are atomic. Held by std::shared_ptr (Create); posted work holds a weak
// reference.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/BelongingsScanObserver.h"
#include "app/DongleFlowStatus.h"
#include "app/OVCEvent.h"
#include "app/ShellParts.h"
#include "pairing/MainThreadAddressWatch.h"
#include "pairing/PairingCipher.h"
#include "platform/Ipv4Watcher.h"

class BelongingsRecordApple;
class PairingDongle;
class ReceiverFacade;
class ShellHost;
class UserDefaults;
class WifiBackend;
class WlanObserver;
namespace wifi {
class wifiService;
}

struct DonglePairingFlowOptions {
  // The Wi-Fi adapter and the address watch; null: this platform's.
  std::shared_ptr<WifiBackend> backend;
  std::unique_ptr<Ipv4Watcher> watcher;
  // Discovery and login; null: the process-wide system and server objects.
  std::shared_ptr<ReceiverFacade> facade;
  // The shell whose mode, role, profile, drive pool and marks the flow reads and
  // sets. Required; outlives the flow.
  ShellHost* shell = nullptr;
  // The settings' auto-play offer and joiner id; empty: AppSetting::defaultSetting()'s.
  std::function<void(bool enable)> setAutoPlayEnable;
  std::function<QString()> joinerId;
  // Makes the dongle controller from the bundle name ("<name>.app"); empty: the
  // product's USB dongle controller. Null from it: no dongle.
  std::function<std::shared_ptr<PairingDongle>(const QString& bundleName)> makeController;
  // The hand-off keys' store; null: the user's.
  std::shared_ptr<UserDefaults> defaults;
  // The password cipher; none: from the user defaults. Whether DES runs here.
  std::optional<PairingCipherKey> cipherKey;
  std::function<bool()> cipherAvailable;
  // The tester login code; empty: the player configuration's
  // "QV_Desktop_TesterPassword".
  std::function<QString()> testerPassword;

  // The Wi-Fi change's bound, the pause between two scans of a search, the
  // address waits after an association and the bound of the prober's stop.
  int wifiTimeoutMs = 20000;
  int scanRoundMs = 1000;
  int addressWaits = 11;
  double addressWaitSeconds = 1.0;
  int proberStopBoundMs = 10000;
  // The pause between status 4 and the Wi-Fi change it announces, so that the
  // windows draw their "changing" message first (a GUI timer; the loop runs on
  // meanwhile). 0: the change follows at once.
  int connectingPaintMs = 500;
  // The application's name ("%@.app" makes DongleBundleName).
  QString bundleName = QStringLiteral("qvpresenter");
};

class DonglePairingFlow : public DongleFlowController,
                          public BelongingsScanObserver,
                          public std::enable_shared_from_this<DonglePairingFlow> {
 public:
  static constexpr int32_t kCreated = static_cast<int32_t>(DongleFlowStatus::kCreated);
  static constexpr int32_t kBound = static_cast<int32_t>(DongleFlowStatus::kBound);
  static constexpr int32_t kWifiSearching = static_cast<int32_t>(DongleFlowStatus::kWifiSearching);
  static constexpr int32_t kWifiConnecting = static_cast<int32_t>(DongleFlowStatus::kWifiConnecting);
  static constexpr int32_t kWifiConnected = static_cast<int32_t>(DongleFlowStatus::kWifiConnected);
  static constexpr int32_t kServerDiscovering = static_cast<int32_t>(DongleFlowStatus::kServerDiscovering);
  static constexpr int32_t kServerConnecting = static_cast<int32_t>(DongleFlowStatus::kServerConnecting);
  static constexpr int32_t kServerConnected = static_cast<int32_t>(DongleFlowStatus::kServerConnected);
  static constexpr int32_t kStandby = static_cast<int32_t>(DongleFlowStatus::kStandby);
  static constexpr int32_t kException = static_cast<int32_t>(DongleFlowStatus::kException);

  static constexpr int32_t kLoginFailed = static_cast<int32_t>(DongleFlowException::kLoginFailed);
  static constexpr int32_t kNotDiscovered = static_cast<int32_t>(DongleFlowException::kNotDiscovered);
  static constexpr int32_t kWifiChangeFailed = static_cast<int32_t>(DongleFlowException::kWifiChangeFailed);
  static constexpr int32_t kApNotFound = static_cast<int32_t>(DongleFlowException::kApNotFound);
  static constexpr int32_t kDongleRemoved = static_cast<int32_t>(DongleFlowException::kDongleRemoved);

  // Step results of reading and writing config.cfg (logged with "%f").
  static constexpr double kReadOk = 0;
  static constexpr double kNotOpened = 4.1;
  static constexpr double kNoHeading = 5.1;
  static constexpr double kUndecipherable = 5.63;
  // Ours: DES cannot run on this machine (the file is kept, no alert).
  static constexpr double kCipherUnavailable = 5.65;

  // Prober states.
  static constexpr int kProberIdle = 0;
  static constexpr int kProbing = 1;
  static constexpr int kProberStopping = 2;

  // Null when the Wi-Fi service cannot open an adapter. Registers the flow as a
  // scan observer.
  static std::shared_ptr<DonglePairingFlow> Create(DonglePairingFlowOptions options = {});
  ~DonglePairingFlow() override;
  DonglePairingFlow(const DonglePairingFlow&) = delete;
  DonglePairingFlow& operator=(const DonglePairingFlow&) = delete;

  // ---- DongleFlowController
  std::shared_ptr<KRDongleController> DongleController() override;
  QString GetDeviceName() override { return m_DeviceName; }
  void BindDongle(std::function<void()> bound) override;
  int32_t FlowStatus() const override { return m_FlowStatus.load(); }
  void setFlowStatus(int32_t status) override;
  OVCEvent& FlowStatusChanged() override { return m_FlowStatusChanged; }
  int32_t Exception() const override { return m_Exception.load(); }
  void setException(int32_t code) override { m_Exception = code; }
  // False (status 9) only when the Wi-Fi utility could not deliver its list.
  bool WifiConnect(ShellWindow* window) override;
  // Always true: status 6, scanning and the LAN probe started.
  bool ServerConnect(ShellWindow* window) override;

  // ---- BelongingsScanObserver (the reporting thread)
  void addDiscoverBelongingRecord(BelongingsRecordApple* record) override;
  void delDiscoverBelongingRecord(BelongingsRecordApple* record) override;
  void OnScanEvent(int32_t status) override;

  // ---- The rest of the flow's operations
  PairingDongle* Dongle() const { return m_DongleController.get(); }
  void ExceptionHandled() { setFlowStatus(kStandby); }
  bool StartFeature(const QVariant& /*feature*/) { return true; }
  // Writes the flow's pairing into the drive's config.cfg (made when absent).
  bool SaveToDongle();
  // Removes the drive's config.cfg; false when there is none.
  bool DeviceDeleteFromDongle();
  bool CompareNetworkGUID(const QString& ssid);
  void DisassociateNetwork();
  static QString MACToString(const uint8_t* mac);
  // The login error alert for a login result (0 shows nothing).
  void ShowQVSErrorMessage(const QVariant& sender, int32_t code);
  // A receiver-discovery time-out armed on the flow by an owner.
  void onTick();
  void OnDongleMounted(const QVariant& argument);
  void OnDongleUnmounted(const QVariant& argument);
  // The Wi-Fi service's reports (the scan thread's).
  void OnNetworkChanged(const QVariant& event, QVariant& data);

  // Steps, public for their owners and tests.
  QString SearchCurrentMode();
  QUrl GetDriveName(const QString& mode);
  void SetDriveActivation(const QUrl& drive, int act);
  void Connect2AP(const QString& ssid);
  bool MonitorWifiIPChange(const std::string& bsdName);
  void SetWifiInterfaceIP(const std::string& address);
  void Connect2Server(std::shared_ptr<BelongingsRecordApple> record);

  QString DongleVolumeName() const { return m_DongleVolumeName; }
  void setDongleVolumeName(const QString& value) { m_DongleVolumeName = value; }
  QString DongleBundleName() const { return m_DongleBundleName; }
  uint32_t DongleVID() const { return m_DongleVID; }
  uint32_t DonglePID() const { return m_DonglePID; }
  QString PairingCfgPath() const { return m_PairingCfgPath; }
  QString RouterName() const { return m_RouterName; }
  QString RouterMac() const { return m_RouterMac; }
  QString DeviceMac() const { return m_DeviceMac; }
  int ProbeState() const { return m_ProbeState.load(); }
  // The result of the last config.cfg read (kReadOk before any).
  double LastReadResult() const { return m_LastReadResult; }
  // Whether an address watch runs.
  bool Watching() const { return m_AddressWatch.Watching(); }

 private:
  explicit DonglePairingFlow(DonglePairingFlowOptions options);
  bool Init();

  bool ModeIs(const char* mode) const;
  // Binding's end, once the mode and role are known: the profile's drive and
  // config.cfg (status 1 when its pairing reads).
  void ReadBoundPairing();
  // The drive in use's config.cfg; empty without a local drive.
  QString ConfigFilePath() const;
  double ReadConfigFile(const QString& path);
  PairingCipherKey CipherKey() const;
  bool CipherAvailable() const;
  // Uses the hand-off keys when they are valid; true when it did.
  bool TakeHandOff();

  void ScanNetworkInBackground(uint64_t scan, int roundMs);
  // Main thread: the scan thread saw the SSID.
  void OnAccessPointFound(uint64_t scan);
  void CancelScanThread();
  void JoinScanThread();
  void ArmWifiTimeout();
  void CancelWifiTimeout();
  // Runs |step| once status 4 had connectingPaintMs to be drawn: at once for 0,
  // else from a GUI timer, and then only while the flow lives and is still at 4.
  void AfterConnectingShown(std::function<void()> step);
  void CancelConnectingStep();
  // The utility's side of a Brisola change.
  void RequestUtilityConnect();
  void onTick_connect_wifi();
  void EndAddressWatch();
  // Main thread: the claimed record of the reporting thread.
  void OnRecordFound(uint64_t round);
  // Main thread: the login's result (status 8 then 9, or -96 and 10).
  void OnLoginAnswered(int32_t result);
  void RaiseStatus(int32_t old, int32_t status);

  DonglePairingFlowOptions m_Options;
  ShellHost* const m_Host;
  std::shared_ptr<ReceiverFacade> m_Facade;
  std::shared_ptr<UserDefaults> m_Defaults;
  MainThreadAddressWatch m_AddressWatch;

  std::atomic<int32_t> m_FlowStatus{kCreated};
  OVCEvent m_FlowStatusChanged;
  std::atomic<int32_t> m_Exception{0};
  QString m_DongleVolumeName;
  const QString m_DongleBundleName;
  uint32_t m_DongleVID = 0;
  uint32_t m_DonglePID = 0;
  std::shared_ptr<PairingDongle> m_DongleController;
  // This flow's handlers on the dongle's arrival and removal.
  OVCEvent::Subscription m_MountedSubscription;
  OVCEvent::Subscription m_UnmountedSubscription;
  QString m_RouterMac;
  QString m_RouterPassword;
  QString m_DeviceMac;
  QString m_PairingCfgPath;
  QString m_DeviceName;
  QString m_RouterName;
  ShellWindow* m_CurrentWindow = nullptr;
  double m_LastReadResult = kReadOk;

  // The scan thread and what it shares with main.
  std::thread m_wifiScanThread;
  std::mutex m_ScanMutex;
  std::condition_variable m_ScanWake;
  bool m_ScanCancelled = false;    // guarded by m_ScanMutex
  QString m_ScanRouterName;        // guarded by m_ScanMutex: the SSID searched
  QString m_APssid;                // guarded by m_ScanMutex
  std::atomic<uint64_t> m_CurrentScan{0};
  std::atomic<bool> m_wifiScanFound{false};
  std::atomic<bool> DiscoveryWifi{false};
  std::atomic<bool> connected{false};
  uint64_t m_Timer_connected_wifi = 0;  // the GUI timer of the Wi-Fi change
  uint64_t m_Timer_connecting_step = 0;  // the GUI timer of AfterConnectingShown
  bool m_BrisolaChange = false;         // the running change is the utility's

  // The found record, claimed on the reporting thread.
  std::mutex m_TargetMutex;
  std::shared_ptr<BelongingsRecordApple> m_TargetRecord;  // guarded by m_TargetMutex
  uint64_t m_DiscoveryRound = 0;                          // guarded by m_TargetMutex
  std::atomic<int> m_ProbeState{kProberIdle};

  std::atomic<bool> m_HaveWifiIP{false};
  std::string m_WifiIP;
  bool m_Registered = false;
  std::unique_ptr<wifi::wifiService> m_WifiService;
  std::unique_ptr<WlanObserver> m_Observer;
};
