// The Wi-Fi pairing window's controller ("WifiPairingPanel"): the peer-list window
// of the Wi-Fi pairing mode. Step 1 lists the saved pairings, the receivers found on
// the current network and the access points around; step 2 moves the computer's
// Wi-Fi to the chosen access point; step 3 finds the receiver on the new network
// (a second list) and logs in. The connection roads behind Select, Wi-Fi OK,
// device OK, the login and the reconnection live in WifiPairingConnectionRoads.cpp.
//
// Both tables are views over one WifiPairingTableModel whose answers follow
// currentSceneState. The window's selections are held here as row indexes
// (SelectedDeviceAndAPRow into AllDataDic, SelectedDeviceRow into DeviceRecords)
// and mirrored into the views: the shared model reloads for either table, and a
// reload must not lose the other table's choice. A rebuilt device/AP list keeps
// the chosen row when it is still listed (same type and name), else none.
//
// Progress box: a change of WindowsChangedFlag that fits the box table shows the
// window's own preparation window with the change's text and signals
// m_WindowsChangedSemaphore; any other change does nothing. Removal reports take
// their entry out of the list it was found in and redraw.
//
// Semaphores are counting (CountingSemaphore); every wait on one is bounded by the
// options (Wi-Fi result, probe stop, windows changed).
//
// Ownership: the controller owns its window, the scene controller, the login-code
// and preparation window controllers, the Wi-Fi discovery flow and the pairing
// store; the facade and the dongle controller are shared; the settings object
// outlives the controller.
//
// A typed address is probed off the GUI thread (AddressProbe): meanwhile device
// OK is disabled and the device spinner turns, and the close and minimise buttons
// keep working; closing or exiting abandons the probe.
//
// The roads' waits turn the GUI loop, where the window may be closed and its
// helpers let go: a road holds the discovery flow it uses through its waits and
// ends at once when the window was closed meanwhile; the helper windows dropped
// by a flow report go at the GUI thread's next turn (the login-code window's OK
// may still be on the stack). The waits are counted: the controller destroyed
// under one is reported in debug builds.
//
// Threading: the GUI thread. The scan observer's three calls may come on any
// thread: they copy what they need and post it to the GUI thread (dropped once
// the controller is gone). OnWifiScanDone from another thread is posted the same
// way. SetWifiSemaphore and setWifiConnectingState are safe from any thread.
// Every setter and handler checks that it runs on the GUI thread.
#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/BelongingsScanObserver.h"
#include "app/GuiLoopWaits.h"
#include "app/LivenessToken.h"
#include "app/OVCEvent.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "pairing/TableViewEntity.h"
#include "pairing/WifiPairingDataStore.h"
#include "ui/BasicWifiPairingSceneController.h"
#include "ui/CountingSemaphore.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingTableModel.h"
#include "ui/WifiPairingTexts.h"

class AppSetting;
class BelongingsRecordApple;
class BusyIndicator;
class CustomShapeButton;
class LoginCodeWindowController;
class QObject;
class QTableView;
class QTimer;
class ReceiverFacade;
class WifiDiscoveryFlowController;

namespace qvui {

class AddressProbe;
class SystemPreparationPanelController;

struct WifiPairingPanelOptions {
  // Scans, probes, the login and the current login's record. Required.
  std::shared_ptr<ReceiverFacade> facade;
  // The settings object (joiner id; saved at exit); null: AppSetting::defaultSetting().
  AppSetting* setting = nullptr;
  // The shell: its dongle controller, pairing mode, dongle role and profile (asked
  // at each use; the profile's LabelName and ConfigPath before each store
  // operation), TerminateWifiUtility, the waiting-for-device timer, the admin
  // panel's hiding, the two control panels and the quit. Required; outlives the
  // window.
  ShellHost* shell = nullptr;
  // Makes the window's Wi-Fi discovery flow at awake; null answer: no flow (its
  // calls answer NO or nothing). Empty: WifiDiscoveryFlowController::Create() with the shell.
  std::function<std::shared_ptr<WifiDiscoveryFlowController>()> makeDiscoveryFlow;
  // The pairing store's options; none: WifiPairingDataStore::Options::FromShell().
  std::optional<WifiPairingDataStore::Options> store;
  // The tester login code: empty: the player configuration's
  // "QV_Desktop_TesterPassword".
  std::function<QString()> testerPassword;

  // Bounds of the waits.
  double wifiResultBoundSeconds = 60;      // the Wi-Fi utility's connect answer
  double probeStopBoundSeconds = 10;       // the LAN probe's end after a stop
  double windowsChangedBoundSeconds = 5;   // the progress box's answer
  int discoveryTimerMs = 20000;            // m_DiscoveryTimer: the wait for a saved receiver
};

class WifiPairingPanelController : public ::WifiPairingPanelController,
                                   public WifiPairingSceneHost,
                                   public BelongingsScanObserver,
                                   public WifiPairingTableSource {
 public:
  using Window = WifiPairingPanel;

  // Step states (currentSceneState).
  static constexpr int kSceneState_Step1 = 0;
  static constexpr int kSceneState_Step2 = 1;
  static constexpr int kSceneState_Step3 = 2;
  // LAN probe states (m_ProbeState).
  static constexpr int kProbeIdle = 0;
  static constexpr int kProbing = 1;
  static constexpr int kProbeStopping = 2;

  // |windowName|: the window definition ("WifiPairingPanel"), kept for the log.
  WifiPairingPanelController(const QString& windowName, WifiPairingPanelOptions options);
  ~WifiPairingPanelController() override;
  WifiPairingPanelController(const WifiPairingPanelController&) = delete;
  WifiPairingPanelController& operator=(const WifiPairingPanelController&) = delete;

  // ShellWindowController.
  ShellWindow* window() override;
  // Loads the window when needed, shows it, then presses the Wi-Fi refresh.
  void showWindow() override;
  // Leaves the scan observers, stops the flow, closes the window and its helpers.
  void close() override;

  // The shell's WifiPairingPanelController.
  OVCEvent& WifiPairingFlowChanged() override { return m_WifiPairingFlowChanged; }
  void SetSceneState(int32_t state) override;
  void setReConnect(bool reconnect) override;
  void Reconnect() override;
  void SelectPairingData(const QString& deviceName) override;
  void ExitApp() override;
  void OnWifiScanDone(const QMap<QString, QString>& accessPoints) override;
  void setWifiConnectingState(bool connected) override;
  void SetWifiSemaphore() override;
  void SetWifiDiscoveryFlowStatus(int32_t status) override;
  std::shared_ptr<::SystemPreparationPanelController> m_SystemPreparationController() override;

  // WifiPairingSceneHost (the scene controller's view of the window).
  WifiPairingPanel* Panel() const override;
  int deviceType() const override { return m_deviceType; }
  int wifiPwd() const override { return m_wifiPwd; }
  int deviceLoginCode() const override { return m_deviceLoginCode; }
  QString GetResourcesFilePath(const QString& relative) const;

  // BelongingsScanObserver (any thread).
  void addDiscoverBelongingRecord(BelongingsRecordApple* record) override;
  void delDiscoverBelongingRecord(BelongingsRecordApple* record) override;
  void OnScanEvent(int32_t status) override;

  // WifiPairingTableSource.
  int currentSceneState() const override { return m_currentSceneState; }
  const std::vector<TableViewEntity>& AllDataDic() const override { return m_AllDataDic; }
  const std::vector<std::shared_ptr<BelongingsRecordApple>>& DeviceRecords() const override {
    return m_DeviceRecords;
  }

  // The window, loaded when needed.
  Window* PanelWindow();
  // Loads the saved pairings of the mode's store (toggles SavedDeviceFlag, which
  // rebuilds the list). Also the shell's call when a dongle arrives.
  void DeviceLoad() override;
  void DeviceSave();
  void DeviceReLoad();
  // Twelve lower-case hexadecimal digits.
  static QString MACToString(const uint8_t mac[6]);

  // Events (raised synchronously on the GUI thread with [controller, old, new]).
  OVCEvent& WindowsChangedFlagChanged() { return m_WindowsChangedFlagChanged; }
  OVCEvent& RecordFlagChanged() { return m_RecordFlagChanged; }
  OVCEvent& WifiDataFlagChanged() { return m_WifiDataFlagChanged; }
  OVCEvent& DeviceRecordFlagChanged() { return m_DeviceRecordFlagChanged; }
  OVCEvent& SavedDeviceFlagChanged() { return m_SavedDeviceFlagChanged; }
  OVCEvent& FlowStatusChanged() { return m_FlowStatusChanged; }

  // Properties; each setter raises its event only for a changed value.
  int WifiPairingFlowStatus() const { return m_WifiPairingFlowStatus; }
  void setWifiPairingFlowStatus(int status);
  int WindowsChangedFlag() const { return m_WindowsChangedFlag; }
  void setWindowsChangedFlag(int flag);
  int RecordFlag() const { return m_RecordFlag; }
  void setRecordFlag(int flag);
  int WifiDataFlag() const { return m_WifiDataFlag; }
  void setWifiDataFlag(int flag);
  int DeviceRecordFlag() const { return m_DeviceRecordFlag; }
  void setDeviceRecordFlag(int flag);
  int SavedDeviceFlag() const { return m_SavedDeviceFlag; }
  void setSavedDeviceFlag(int flag);
  int FlowStatus() const { return m_FlowStatus; }
  void setFlowStatus(int status);
  void setDeviceType(int type);
  void setWifiPwd(int secured);
  void setDeviceLoginCode(int needed);
  bool ReConnect() const { return m_ReConnect; }
  bool WifiConnectingState() const { return m_WifiConnectingState.load(); }
  // A typed address is being probed (device OK is disabled meanwhile).
  bool AddressProbing() const;
  // A copy of the awaited saved receiver; null when none.
  const BelongingsRecordApple* CurrentRecord() const { return m_CurrentRecord.get(); }
  // Keeps a copy of |record|; null clears.
  void setCurrentRecord(const BelongingsRecordApple* record);
  QString APAndDeviceName() const { return m_APAndDeviceName; }
  void setAPAndDeviceName(const QString& name);
  bool isAllowConnectedByIP() const { return m_Texts.isAllowConnectedByIP; }
  // Unset when the feature-set file could not be read: no name contains it.
  const std::optional<QString>& SearchAPName() const { return m_Texts.SearchAPName; }
  QString IPAddress() const { return m_IPAddress; }

  // Lists.
  const std::vector<std::shared_ptr<BelongingsRecordApple>>& DiscoveredRecords() const {
    return m_DiscoveredRecords;
  }
  const WifiPairingDataStore::SavedDevices& m_SaveDeviceDic() const { return m_Store->m_SaveDeviceDic(); }
  const QMap<QString, QString>& m_WifiDic() const { return m_Store->m_WifiDic(); }
  WifiPairingTableModel* TableModel() const { return m_TableModel; }

  // The chosen rows: an index into AllDataDic / DeviceRecords, or -1.
  int SelectedDeviceAndAPRow() const { return m_SelectedDeviceAndAPRow; }
  int SelectedDeviceRow() const { return m_SelectedDeviceRow; }
  // The chosen device/AP row; null when none.
  const TableViewEntity* SelectedDeviceAndAPEntity() const;
  // Makes |row| (of AllDataDic) the only chosen row of the device/AP list; -1 or
  // a title row: none.
  void selectDeviceAndAPRow(int row);
  // The same for the device list (|row| of DeviceRecords).
  void selectDeviceRow(int row);

  // Control actions (the controls call them; tests may too).
  void imClose_Click();
  void imMin_Click();
  void imWifiRefresh_Click();
  void imDeviceRefresh_Click();
  // The probe step of a refresh click with |button| and |spinner|: starts an idle
  // probe (true) or stops a running one (false; a stopping one: nothing, false).
  bool ToggleProbe(CustomShapeButton* button, BusyIndicator* spinner);
  void imTrash_Click();
  void imFindByIP_Click();
  void OnDeviceAndAPSelected();
  void OnWifiSelected();
  void OnDeviceSelected();
  void OnDeviceAndAPDoubleClick();
  void OnDeviceDoubleClick();

  // The connection roads (WifiPairingConnectionRoads.cpp).
  void imSelect_Click();
  void imWifiOK_Click();
  void imDeviceOK();
  // Connect by IP with the typed |text|: only with the "FindServerByIP" switch on
  // and a text of four numbers 0..255; only that address (read in decimal) is
  // probed, then logged in to with the tester code.
  void ConnectByIP(const QString& text);
  // The probe of the typed address answered: the login, or the alert.
  void OnAddressProbed(bool found, std::unique_ptr<BelongingsRecordApple> record);
  void ShowAddressProbing(bool probing);
  // Logs in to |record|; the result moves the window on or shows the login error.
  void loginServer(const std::shared_ptr<BelongingsRecordApple>& record);
  void onDiscoveryTick();
  void OnLoginCodeWindowFlowStatusChange(const QVariant& argument);
  void OnDongleFlowStatusChange(const QVariant& argument);
  // The row of AllDataDic named |name| of |type|; -1 when none.
  int64_t searchAPAndDeviceRow(const QString& name, int type);
  // The dongle road: the "Brisola" mode with the dongle's Wi-Fi ready.
  bool IsDongleRoad();
  // The dongle controller's access-point list request.
  void DongleRequestWifiList();

  // Shared steps of the roads.
  // A new access-point list: the dongle's on the dongle road, else the flow's scan.
  void RequestAccessPointList();
  // The pairing mode is |mode| (any case).
  bool ModeIs(const char* mode) const;
  void StartWindowScan();
  void StopWindowScan();
  // Stops the current spinner, StopProbeLanDomain, probe state 2.
  void StopProbe();
  // Waits (bounded) while the probe is stopping; at the bound probe state 0.
  void WaitForProbeStop();
  // Sets the progress state and waits (bounded) for the box's answer; false when
  // none came (the change did not show a box).
  bool ChangeProgressAndWait(int flag);

  // Handlers of the window's own events ([controller, old, new]).
  void RecordFlagChangedHandler(const QVariant& argument);
  void SavedDeviceFlagChangedHandler(const QVariant& argument);
  void WifiDataFlagChangedHandler(const QVariant& argument);
  void DeviceRecordFlagChangedHandler(const QVariant& argument);
  void WindowsChangedFlagHandler(const QVariant& argument);
  void WifiPairingFlowChangedHandler(const QVariant& argument);
  // The saved-device handler, then the Wi-Fi data handler.
  void RefreshList();
  // Whether a progress change from |oldFlag| to |newFlag| shows the box.
  static bool ProgressBoxAnswers(int oldFlag, int newFlag, int deviceType);
  // Dresses the preparation window as the progress box showing |text|.
  void launchConnectAPOrDeviceWindow(const QString& text);
  // The scan report of a found receiver (a copy), on the GUI thread.
  void addRecord(std::shared_ptr<BelongingsRecordApple> record);
  // The entry of the current step's list matching |record| (way 2 by jid, way 1
  // by address); -1 when none.
  int IsBelongingRecordExist(const BelongingsRecordApple& record) const;
  void StartRefreshSpinning();
  void StopRefreshSpinning();
  void execStartRefreshSpinning();
  void execStopRefreshSpinning();

  const WifiPairingPanelOptions& Options() const { return m_Options; }
  const WifiPairingTexts& Texts() const { return m_Texts; }
  BasicWifiPairingSceneController* SceneController() const { return m_BasicSceneController.get(); }
  LoginCodeWindowController* LoginCodeWindow() const { return m_LoginCodeWindowController.get(); }
  WifiDiscoveryFlowController* DiscoveryFlow() const { return m_WifiDiscoveryFlowController.get(); }

  // Fields the roads and the tests use directly (GUI thread).
  int m_ProbeState = kProbeIdle;
  int64_t m_CurrentDeviceAndAP = -1;
  bool m_bStartScanBelongings = false;
  CountingSemaphore m_WindowsChangedSemaphore;
  CountingSemaphore m_WifiSemaphore;
  CountingSemaphore m_WifiDiscoverySemaphore;
  CountingSemaphore m_CallSemaphore;
  // Single shot, discoveryTimerMs; its timeout runs onDiscoveryTick.
  QTimer* m_DiscoveryTimer = nullptr;
  // The refresh button and spinner last used (Wi-Fi or device); not owned.
  CustomShapeButton* imCurrentRefreshBtn = nullptr;
  BusyIndicator* cpiCurrentRefresh = nullptr;

 private:
  void Load();
  void awakeFromNib();
  void SetUpTables();
  // The store's view of the window now.
  WifiPairingWindowState StoreWindowState() const;
  // Brings the store's profile and mode up to date.
  void PrepareStore();
  // The list build (all three flag handlers).
  void BuildList(bool logOtherWifi);
  // Mirrors the chosen rows into the views after a reload.
  void ApplySelections();
  void OnDeviceAndAPViewSelection();
  void OnDeviceViewSelection();
  void removeRecord(const BelongingsRecordApple& record);
  QString DravelinMode() const;
  // Runs |task| on the GUI thread: now when called there, else posted (dropped once
  // the controller is gone).
  void OnMain(std::function<void()> task);
  void SetInt(int* field, int value, OVCEvent& event);

  const QString m_WindowName;
  WifiPairingPanelOptions m_Options;
  AppSetting* m_pSetting = nullptr;
  // Alive exactly as long as the controller: posted work checks it. Its context
  // owns the table model and the discovery timer and carries the connections.
  LivenessToken<WifiPairingPanelController> m_Alive;

  OVCEvent m_WifiPairingFlowChanged;
  OVCEvent m_WindowsChangedFlagChanged;
  OVCEvent m_RecordFlagChanged;
  OVCEvent m_WifiDataFlagChanged;
  OVCEvent m_DeviceRecordFlagChanged;
  OVCEvent m_SavedDeviceFlagChanged;
  OVCEvent m_FlowStatusChanged;

  int m_currentSceneState = kSceneState_Step1;
  int m_WifiPairingFlowStatus = 0;
  int m_WindowsChangedFlag = 0;
  int m_RecordFlag = 0;
  int m_WifiDataFlag = 0;
  int m_DeviceRecordFlag = 0;
  int m_SavedDeviceFlag = 0;
  int m_FlowStatus = 0;
  int m_deviceType = 0;
  int m_wifiPwd = 1;
  int m_deviceLoginCode = 1;
  bool m_ReConnect = false;
  std::atomic<bool> m_WifiConnectingState{false};
  std::unique_ptr<BelongingsRecordApple> m_CurrentRecord;
  QString m_APAndDeviceName;
  QString m_IPAddress;
  WifiPairingTexts m_Texts;

  std::vector<std::shared_ptr<BelongingsRecordApple>> m_DiscoveredRecords;
  std::vector<std::shared_ptr<BelongingsRecordApple>> m_DeviceRecords;
  std::vector<TableViewEntity> m_AllDataDic;
  int m_SelectedDeviceAndAPRow = -1;
  int m_SelectedDeviceRow = -1;
  // Set while the views' selections are being set from the fields above.
  bool m_ApplyingSelection = false;
  bool m_Observing = false;

  std::unique_ptr<WifiPairingDataStore> m_Store;
  QPointer<Window> m_BasicPanel;
  WifiPairingTableModel* m_TableModel = nullptr;  // owned by m_Alive's context
  std::unique_ptr<BasicWifiPairingSceneController> m_BasicSceneController;
  WifiPairingPanelSceneController* m_CurrentSceneController = nullptr;
  std::shared_ptr<LoginCodeWindowController> m_LoginCodeWindowController;
  std::shared_ptr<SystemPreparationPanelController> m_PreparationController;
  std::shared_ptr<WifiDiscoveryFlowController> m_WifiDiscoveryFlowController;
  // This window's handlers on its own events, on the login-code window's and on
  // the discovery flow's.
  std::vector<OVCEvent::Subscription> m_OwnSubscriptions;
  OVCEvent::Subscription m_LoginCodeSubscription;
  OVCEvent::Subscription m_DiscoveryFlowSubscription;
  // Made on first use; goes after the window (it waits for a probe's thread).
  std::unique_ptr<AddressProbe> m_AddressProbe;

  // The roads' own state and steps (WifiPairingConnectionRoads.cpp).
  std::shared_ptr<KRDongleController> DongleController() const;
  QString Role() const;
  QString TesterPassword() const;
  void ShellSetDiscoveryTimer(bool arm);
  std::shared_ptr<::BasicPanelController> ShellBasicPanel() const;
  bool AControlPanelIsVisible() const;
  void HidePanel();
  void BringPanelBack();
  void HideProgressBox();
  // The refresh look: "Refresh.png", hover "Refresh_O.png", alpha test off.
  void RestoreRefreshLook(CustomShapeButton* button);
  void ArmDiscoveryTimer();
  void ReloadDeviceList();
  // Whether Select must ask for the access point's password.
  bool AccessPointIsSecured(const QString& ssid);
  void SavedReceiverRoad(const TableViewEntity& row);
  // The change through the dongle's Wi-Fi utility; true when it joined.
  bool ChangeThroughDongle(const QString& ssid, const QString& password, const char* flag);
  // Closes and releases the preparation and login-code windows (no Wi-Fi
  // interface): later progress boxes and code prompts do nothing.
  void DropHelperWindows();
  // The keep-waiting question is open.
  bool m_AskingKeepWaiting = false;
  // Counts close(): a road that saw another count after a wait ends at once.
  uint64_t m_CloseCount = 0;
  bool ClosedSince(uint64_t closeCount) const { return m_CloseCount != closeCount; }
  // The roads' waits on the stack.
  GuiLoopWaits m_Waits;

 public:
  // Changes the bound of the wait for the Wi-Fi utility's answer (from the next
  // request on).
  void setWifiResultBoundSeconds(double seconds) { m_Options.wifiResultBoundSeconds = seconds; }
};

}  // namespace qvui
