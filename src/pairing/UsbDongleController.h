// The process's controller of the USB pairing dongle (the shell's
// KRDongleController):
// - detection: which dongles exist comes from the pairing profiles; it watches the
//   USB ids that profiles name, reports arrivals (DongleMounted, once per profile
//   that matches what is attached and mounted now) and removals
//   (DongleUnmounted), and at launch lists the dongle drives already mounted
//   (scanMountedDongle);
// - HID: the dongle's command interface (Wi-Fi on, role, LEDs) and its button
//   interface, read by a listener thread whose button events reach the basic
//   control panel's FireClient on the main thread;
// - the bridge to the companion Wi-Fi utility (WifiUtilityBridge), owned here;
//   its operations are forwarded under their own names.
//
// Match rule of a profile against what is attached and mounted now:
//   CheckUsbLabel  CheckUsbVidPid  matches when
//   set            set             a volume is labelled LabelName and a device has UsbVid/UsbPid
//   set            -               a volume is labelled LabelName
//   -              set             a device has UsbVid/UsbPid
//   -              -               never
// Labels are compared without regard to ASCII case, USB ids exactly.
//
// Everything that comes from the device is untrusted: report lengths are checked,
// role codes are only read through the read-back table, USB names are logged cut
// to 64 printable characters.
//
// Ownership: held by std::shared_ptr (Create); defaultKRDC answers the one live
// instance. It owns its threads, the USB watch and the bridge; destruction stops
// the watch and stops and joins both threads (each within its bound).
//
// Threading: the main thread (GuiThread), except the HID command operations
// (TurnOnWifi, GetRole, SetDongleLed, GetCheckSum), which keep no state and run on
// the caller's thread. RequestRole is the main thread's way to the role: its wait
// is a GUI timer, not a sleep of the loop. The USB watcher's callbacks arrive on
// its thread and are posted to the main thread with a weak reference; both events
// are raised there.
// The listener thread touches only its own shared state and posts button events
// to the main thread. The socket thread is the bridge's.
#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/OVCEvent.h"
#include "app/ShellParts.h"
#include "pairing/KRUSBInformation.h"
#include "pairing/SupportDeviceEntity.h"
#include "pairing/WifiUtilityBridge.h"

class BasicPanelController;
class HidDevice;
class HidTransport;
class Ipv4Watcher;
class NetworkServiceConfig;
class ProfileData;
class ShellHost;
class UserDefaults;
class UsbWatcher;
class VolumeList;
struct DriveInfo;
struct UsbDeviceInfo;

struct UsbDongleControllerOptions {
  // The HID devices; null: the platform's (hidapi).
  std::shared_ptr<HidTransport> hid;
  // The USB watch; null: the platform's (libudev), made only when a profile
  // names USB ids.
  std::shared_ptr<UsbWatcher> usbWatcher;
  // The mounted volumes; null: the platform's.
  std::shared_ptr<VolumeList> volumes;

  // The Wi-Fi utility bridge. Null host: over |shell| (MakeShellWifiUtilityHost);
  // empty makers: the platform's network services and address watch (a maker
  // answering null leaves that part out).
  WifiUtilityBridgeOptions bridge;
  std::shared_ptr<WifiUtilityBridgeHost> bridgeHost;
  std::function<std::unique_ptr<NetworkServiceConfig>()> makeNetworkConfig;
  std::function<std::unique_ptr<Ipv4Watcher>()> makeIpv4Watcher;

  // The dongle protocol's check mask (0..255); none: the setting
  // "DongleHidCheckMask" of |defaults| (null: the user's), 0 while unset.
  std::optional<int> hidCheckMask;
  std::shared_ptr<UserDefaults> defaults;

  // Bound of one button read; a cancel takes effect after the read in progress.
  int listenerReadTimeoutMs = 3000;
  // Pause between the get-role command and reading its answer.
  int getRoleWaitMs = 100;
  // How long stopping waits for the listener thread to end.
  int threadJoinBoundMs = 10000;

  // The shell: its profiles, drive pool, basic panel and pairing mode. Outlives
  // the controller; null: no profiles, no panel, no mode.
  ShellHost* shell = nullptr;

  // The feature-set file with the texts' keys; empty: the resources' own.
  QString featureSetPath;
};

class UsbDongleController : public KRDongleController,
                            public std::enable_shared_from_this<UsbDongleController> {
 public:
  // Creation (main thread): keeps the bundle name, watches the ids of the
  // profiles that name them and reports the watched devices attached now (raising
  // DongleMounted before anyone could subscribe), loads the texts. Becomes the
  // instance defaultKRDC answers.
  static std::shared_ptr<UsbDongleController> Create(const QString& bundleName,
                                                     UsbDongleControllerOptions options = {});
  // The live instance made last; null when none lives.
  static std::shared_ptr<UsbDongleController> defaultKRDC();

  ~UsbDongleController() override;
  UsbDongleController(const UsbDongleController&) = delete;
  UsbDongleController& operator=(const UsbDongleController&) = delete;

  // ---- Detection

  // Raised on the main thread: DongleMounted with [controller] once per matching
  // profile when a watched device arrives; DongleUnmounted with [controller, ""]
  // when one goes away.
  OVCEvent& DongleMounted() override { return m_DongleMountedEvent; }
  OVCEvent& DongleUnmounted() { return m_DongleUnmountedEvent; }
  // Adds a DriveInfo to the drive pool for every profile that matches now;
  // always true.
  bool scanMountedDongle();
  QUrl DongleDrive() const { return m_DongleDrive; }
  void setDongleDrive(const QUrl& drive) { m_DongleDrive = drive; }
  QString CurrentDongleVolumeName() const { return m_CurrentDongleVolumeName; }
  void setCurrentDongleVolumeName(const QString& name) { m_CurrentDongleVolumeName = name; }
  QString DongleBundleName() const { return m_DongleBundleName; }
  // The application's orderly quit (status 0).
  void ExitSystem();
  // The ids watched for arrivals, in profile order (their keys are "0", "1", ...).
  const std::vector<SupportDeviceEntity>& SupportedDevices() const { return kSupportedDevices; }
  // The watched devices attached now, as reported.
  const std::vector<KRUSBInformation>& AttachedDongles() const { return m_Attached; }

  // ---- HID

  // True when the command interface opens; then starts the listener and the
  // bridge's socket thread (each when not running).
  bool GetHidDevice();
  bool TurnOnWifi();
  // The role the dongle reports; "None" on any failure. Sleeps getRoleWaitMs
  // between the command and its answer: for callers off the main thread.
  QString GetRole();
  // Main thread: sends the get-role command and hands the role ("None" on any
  // failure) to |done| on the main thread after getRoleWaitMs, the loop running on
  // meanwhile; at once when the command cannot be sent. A controller destroyed
  // before the answer is read calls nothing.
  void RequestRole(std::function<void(const QString& role)> done);
  static QString GetRoleString(int code);
  void SetDongleLed(const QString& role, int32_t act) override;
  // Sets buf[len - 1] to the check byte of the |len| bytes with this dongle's mask.
  void GetCheckSum(uint8_t* buf, size_t len) const;
  uint8_t HidCheckMask() const { return m_CheckMask; }
  // Main thread: the basic control panel's FireClient with the label of |number|.
  void FireClient(int number);
  // Whether the listener thread runs (started and not yet ended).
  bool HidListenerRunning() const;
  // Asks the listener thread to end: it does after the read in progress (at most
  // one read time-out); no wait.
  void CancelHidListener();
  // Cancels the listener thread and waits for it at most |boundMs|; true when it
  // ended and was joined (also when none ran). One left running past the bound
  // is logged and let go: it holds nothing of the controller.
  bool StopHidListener(int boundMs);

  // ---- The Wi-Fi utility bridge, forwarded

  WifiUtilityBridge& Bridge() { return *m_Bridge; }
  void RequestWifiList() override { m_Bridge->RequestWifiList(); }
  bool RequestConnect2Ap(const std::string& ssid, const std::string& encipheredPwd,
                         const std::string& flag) override {
    return m_Bridge->RequestConnect2Ap(ssid, encipheredPwd, flag);
  }
  bool RequestReadyStatus() { return m_Bridge->RequestReadyStatus(); }
  bool SendWifiData(const std::string& data, const std::string& logText) {
    return m_Bridge->SendWifiData(data, logText);
  }
  void GetWifiData(std::string_view text) { m_Bridge->GetWifiData(text); }
  bool isWifiReady() const override { return m_Bridge->isWifiReady(); }
  bool UtilityReady() const { return m_Bridge->UtilityReady(); }
  const std::map<std::string, std::string>& WifiSecurityData() const override {
    return m_Bridge->WifiSecurityData();
  }
  bool AdjustWifiNetworkService() override { return m_Bridge->AdjustWifiNetworkService(); }
  bool MonitorWifiIPChange() { return m_Bridge->MonitorWifiIPChange(); }
  void SetWifiInterfaceIP(const std::string& address) { m_Bridge->SetWifiInterfaceIP(address); }
  std::optional<NetworkServiceInfo> getWifiNetworkService() {
    return m_Bridge->getWifiNetworkService();
  }
  bool CheckNetowrkService(const std::string& serviceName, int place) {
    return m_Bridge->CheckNetowrkService(serviceName, place);
  }
  bool SetupNetworkService(const std::string& serviceName, int place) {
    return m_Bridge->SetupNetworkService(serviceName, place);
  }
  // Loads the bridge's alert texts from the feature-set file and the language.
  void ResetLanguage();

 private:
  struct ListenerState;

  UsbDongleController(const QString& bundleName, UsbDongleControllerOptions options);
  void Init();

  std::vector<std::shared_ptr<ProfileData>> Profiles() const;
  bool AddSupportedDevices();
  bool registerUSBMatchNotification();
  bool IsSupported(uint16_t vid, uint16_t pid) const;
  // Main thread: the watcher's reports.
  void usbDeviceAdded(const UsbDeviceInfo& device);
  void usbDeviceRemoved(const UsbDeviceInfo& device);
  void OnDongleMounted(const KRUSBInformation& record);
  void OnDongleUnmounted(const KRUSBInformation& record);
  // Whether |profile| matches now; the attached device found for its ids in
  // |record| when it names ids.
  bool ProfileMatchesNow(const ProfileData& profile, KRUSBInformation* record);
  bool checkingUsbLabelNameFromFileSystem(const QString& label) const;
  bool GetUSBInfo2(KRUSBInformation* record, uint32_t vid, uint32_t pid);

  // The dongle's interface with |usagePage|; null when none opens.
  std::unique_ptr<HidDevice> OpenInterface(uint16_t usagePage) const;
  // The command interface with the get-role command sent, kept open for the
  // answer; null (logged) when it does not open or the send fails.
  std::unique_ptr<HidDevice> SendRoleCommand();
  // Reads the get-role answer and closes |device|; "None" on any failure.
  static QString ReadRoleAnswer(HidDevice& device);
  // One report through a fresh open of the command interface.
  void SendLedReport(const uint8_t* bytes, size_t len);
  // Logged once, in the Brisola mode, while the mask is unset.
  void WarnUnsetMaskOnce();
  void StartHidListener();
  static void OnHidListener(std::shared_ptr<ListenerState> state);

  const UsbDongleControllerOptions m_Options;
  const std::shared_ptr<HidTransport> m_Hid;
  const std::shared_ptr<VolumeList> m_Volumes;
  uint8_t m_CheckMask = 0;
  bool m_CheckMaskSet = false;
  std::atomic<bool> m_WarnedUnsetMask{false};

  // Main thread.
  const QString m_DongleBundleName;
  QString m_CurrentDongleVolumeName;
  QUrl m_DongleDrive;
  OVCEvent m_DongleMountedEvent;
  OVCEvent m_DongleUnmountedEvent;
  std::vector<SupportDeviceEntity> kSupportedDevices;
  std::shared_ptr<UsbWatcher> m_UsbWatcher;  // null until a profile names ids
  bool m_Watching = false;
  std::vector<KRUSBInformation> m_Attached;

  std::vector<uint64_t> m_RoleTimers;  // RequestRole's waits not yet ended
  std::shared_ptr<ListenerState> m_HidListener;  // the current listener's state
  std::thread m_HidThread;
  std::shared_ptr<WifiUtilityBridge> m_Bridge;
};

Q_DECLARE_METATYPE(UsbDongleController*)
