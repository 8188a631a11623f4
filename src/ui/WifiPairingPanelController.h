// The Wi-Fi pairing window's controller ("WifiPairingPanel"): the peer-list window
// of the Wi-Fi pairing mode. Step 1 lists the saved pairings, the receivers found on
// the current network and the access points around; step 2 moves the computer's
// Wi-Fi to the chosen access point; step 3 finds the receiver on the new network
// (a second list) and logs in.
//
// The controller is the window's public face and owns its parts; the work is done
// by four collaborators, each a member:
//   WifiPairingProperties  the properties and their events (pairing status,
//                          progress state, the rebuild flags, deviceType ...);
//   WifiPairingSelection   the lists and the chosen rows, mirrored into the views;
//   WifiPairingLanProbe    the receiver scan, the LAN probe and its spinner;
//   WifiConnectionRoad     the connection roads as one step machine (Select,
//                          Wi-Fi OK, device OK, connect by IP, the login, the
//                          keep-waiting question, Reconnect), their semaphores and
//                          the discovery timer.
// The members the shell and the scenes know by name stay here and forward to
// them; the roads reach the window through WifiRoadHost.
//
// Both tables are views over one WifiPairingTableModel whose answers follow
// currentSceneState.
//
// Progress box: a change of WindowsChangedFlag that fits the box table shows the
// window's own preparation window with the change's text and signals the roads'
// windows-changed semaphore; any other change does nothing. Removal reports take
// their entry out of the list it was found in and redraw.
//
// Ownership: the controller owns its window, the scene controller, the login-code
// and preparation window controllers, the Wi-Fi discovery flow and the pairing
// store; the facade and the dongle controller are shared; the settings object
// outlives the controller.
//
// A typed address is probed off the GUI thread (AddressProbe): meanwhile device
// OK is disabled and the device spinner turns, and the close and minimise buttons
// keep working; closing or exiting abandons the probe. The login's connect runs
// off it too (the facade's StartLogin) while the progress box shows "Auto
// login..."; closing or exiting abandons the login (its answer is dropped).
//
// The roads' waits turn the GUI loop, where the window may be closed and its
// helpers let go: a road holds the discovery flow it uses through its waits and
// ends at once when the window was closed meanwhile; the helper windows dropped
// by a flow report go at the GUI thread's next turn (the login-code window's OK
// may still be on the stack). The waits are counted (m_Waits): the controller
// destroyed under one is reported in debug builds.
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
#include "app/WifiPairingStatus.h"
#include "pairing/TableViewEntity.h"
#include "pairing/WifiPairingDataStore.h"
#include "ui/BasicWifiPairingSceneController.h"
#include "ui/CountingSemaphore.h"
#include "ui/WifiConnectionRoad.h"
#include "ui/WifiPairingLanProbe.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelOptions.h"
#include "ui/WifiPairingProgress.h"
#include "ui/WifiPairingProperties.h"
#include "ui/WifiPairingSelection.h"
#include "ui/WifiPairingTableModel.h"
#include "ui/WifiPairingTexts.h"
#include "ui/WifiRoadHost.h"

class AppSetting;
class BelongingsRecordApple;
class BusyIndicator;
class CustomShapeButton;
class LoginCodeWindowController;
class QTimer;
class ReceiverFacade;
class WifiDiscoveryFlowController;

namespace qvui {

class SystemPreparationPanelController;

class WifiPairingPanelController : public ::WifiPairingPanelController,
                                   public WifiPairingSceneHost,
                                   public BelongingsScanObserver,
                                   public WifiPairingTableSource,
                                   private WifiRoadHost {
 public:
  using Window = WifiPairingPanel;

  // Step states (currentSceneState).
  static constexpr int kSceneState_Step1 = WifiRoadHost::kSceneState_Step1;
  static constexpr int kSceneState_Step2 = WifiRoadHost::kSceneState_Step2;
  static constexpr int kSceneState_Step3 = WifiRoadHost::kSceneState_Step3;
  // LAN probe states (m_ProbeState).
  static constexpr int kProbeIdle = WifiPairingLanProbe::kProbeIdle;
  static constexpr int kProbing = WifiPairingLanProbe::kProbing;
  static constexpr int kProbeStopping = WifiPairingLanProbe::kProbeStopping;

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
  OVCEvent& WifiPairingFlowChanged() override { return m_Properties.WifiPairingFlowChanged(); }
  void SetSceneState(int32_t state) override;
  void setReConnect(bool reconnect) override { m_Properties.setReConnect(reconnect); }
  void Reconnect() override { m_Road.Reconnect(); }
  void ShowListForChoice() override;
  void SelectPairingData(const QString& deviceName) override;
  void ExitApp() override;
  void OnWifiScanDone(const QMap<QString, QString>& accessPoints) override;
  void setWifiConnectingState(bool connected) override { m_Properties.setWifiConnectingState(connected); }
  void SetWifiSemaphore() override { m_Road.m_WifiSemaphore().Signal(); }
  void SetWifiDiscoveryFlowStatus(int32_t status) override;
  std::shared_ptr<::SystemPreparationPanelController> m_SystemPreparationController() override;
  // Loads the saved pairings of the mode's store (toggles SavedDeviceFlag, which
  // rebuilds the list). Also the shell's call when a dongle arrives.
  void DeviceLoad() override;

  // WifiPairingSceneHost (the scene controller's view of the window).
  WifiPairingPanel* Panel() const override;
  int deviceType() const override { return m_Properties.deviceType(); }
  int wifiPwd() const override { return m_Properties.wifiPwd(); }
  int deviceLoginCode() const override { return m_Properties.deviceLoginCode(); }
  QString GetResourcesFilePath(const QString& relative) const override;

  // BelongingsScanObserver (any thread).
  void addDiscoverBelongingRecord(BelongingsRecordApple* record) override;
  void delDiscoverBelongingRecord(BelongingsRecordApple* record) override;
  void OnScanEvent(int32_t status) override;

  // WifiPairingTableSource.
  int currentSceneState() const override { return m_currentSceneState; }
  const std::vector<TableViewEntity>& AllDataDic() const override { return m_Selection.AllDataDic(); }
  const std::vector<std::shared_ptr<BelongingsRecordApple>>& DeviceRecords() const override {
    return m_Selection.DeviceRecords();
  }

  // The window, loaded when needed.
  Window* PanelWindow();
  void DeviceSave() override;
  void DeviceReLoad();
  // Twelve lower-case hexadecimal digits.
  static QString MACToString(const uint8_t mac[6]);

  // Events (raised synchronously on the GUI thread with [controller, old, new]).
  OVCEvent& WindowsChangedFlagChanged() { return m_Properties.WindowsChangedFlagChanged(); }
  OVCEvent& RecordFlagChanged() { return m_Properties.RecordFlagChanged(); }
  OVCEvent& WifiDataFlagChanged() { return m_Properties.WifiDataFlagChanged(); }
  OVCEvent& DeviceRecordFlagChanged() { return m_Properties.DeviceRecordFlagChanged(); }
  OVCEvent& SavedDeviceFlagChanged() { return m_Properties.SavedDeviceFlagChanged(); }
  OVCEvent& FlowStatusChanged() { return m_Properties.FlowStatusChanged(); }

  // Properties (WifiPairingProperties); each setter raises its event only for a
  // changed value.
  int WifiPairingFlowStatus() const { return m_Properties.WifiPairingFlowStatus(); }
  void setWifiPairingFlowStatus(WifiPairingStatus status) { m_Properties.setWifiPairingFlowStatus(status); }
  // The number as the shell sees it, any value (one outside the table changes no
  // scene).
  void setWifiPairingFlowStatus(int status) { setWifiPairingFlowStatus(static_cast<WifiPairingStatus>(status)); }
  int WindowsChangedFlag() const { return m_Properties.WindowsChangedFlag(); }
  void setWindowsChangedFlag(WifiPairingProgress flag) { m_Properties.setWindowsChangedFlag(flag); }
  // Any number (one outside the table shows no box).
  void setWindowsChangedFlag(int flag) { setWindowsChangedFlag(static_cast<WifiPairingProgress>(flag)); }
  int RecordFlag() const { return m_Properties.RecordFlag(); }
  void setRecordFlag(int flag) { m_Properties.setRecordFlag(flag); }
  int WifiDataFlag() const { return m_Properties.WifiDataFlag(); }
  void setWifiDataFlag(int flag) { m_Properties.setWifiDataFlag(flag); }
  int DeviceRecordFlag() const { return m_Properties.DeviceRecordFlag(); }
  void setDeviceRecordFlag(int flag) { m_Properties.setDeviceRecordFlag(flag); }
  int SavedDeviceFlag() const { return m_Properties.SavedDeviceFlag(); }
  void setSavedDeviceFlag(int flag) { m_Properties.setSavedDeviceFlag(flag); }
  int FlowStatus() const { return m_Properties.FlowStatus(); }
  void setFlowStatus(int status) { m_Properties.setFlowStatus(status); }
  void setDeviceType(int type) { m_Properties.setDeviceType(type); }
  void setWifiPwd(int secured) { m_Properties.setWifiPwd(secured); }
  void setDeviceLoginCode(int needed) { m_Properties.setDeviceLoginCode(needed); }
  bool ReConnect() const { return m_Properties.ReConnect(); }
  bool WifiConnectingState() const { return m_Properties.WifiConnectingState(); }
  // A copy of the awaited saved receiver; null when none.
  const BelongingsRecordApple* CurrentRecord() const { return m_Properties.CurrentRecord(); }
  void setCurrentRecord(const BelongingsRecordApple* record) { m_Properties.setCurrentRecord(record); }
  QString APAndDeviceName() const { return m_Properties.APAndDeviceName(); }
  void setAPAndDeviceName(const QString& name) { m_Properties.setAPAndDeviceName(name); }
  bool isAllowConnectedByIP() const override { return m_Texts.isAllowConnectedByIP; }
  // Unset when the feature-set file could not be read: no name contains it.
  const std::optional<QString>& SearchAPName() const { return m_Texts.SearchAPName; }
  QString IPAddress() const { return m_Properties.IPAddress(); }
  // A typed address is being probed (device OK is disabled meanwhile).
  bool AddressProbing() const { return m_Road.AddressProbing(); }
  // A login started by the roads has not answered yet.
  bool LoggingIn() const { return m_Road.LoggingIn(); }

  // Lists (WifiPairingSelection) and the store's.
  const std::vector<std::shared_ptr<BelongingsRecordApple>>& DiscoveredRecords() const {
    return m_Selection.DiscoveredRecords();
  }
  int64_t m_CurrentDeviceAndAP() const { return m_Selection.m_CurrentDeviceAndAP(); }
  const WifiPairingDataStore::SavedDevices& m_SaveDeviceDic() const { return m_Store->m_SaveDeviceDic(); }
  const QMap<QString, QString>& m_WifiDic() const { return m_Store->m_WifiDic(); }
  WifiPairingTableModel* TableModel() const { return m_TableModel; }

  // The receiver scan and the LAN probe (WifiPairingLanProbe).
  int m_ProbeState() const { return m_Probe.m_ProbeState(); }
  bool m_bStartScanBelongings() const { return m_Probe.m_bStartScanBelongings(); }
  CustomShapeButton* imCurrentRefreshBtn() const { return m_Probe.imCurrentRefreshBtn(); }
  BusyIndicator* cpiCurrentRefresh() const { return m_Probe.cpiCurrentRefresh(); }

  // The roads' semaphores and timer (WifiConnectionRoad).
  CountingSemaphore& m_WindowsChangedSemaphore() { return m_Road.m_WindowsChangedSemaphore(); }
  CountingSemaphore& m_WifiSemaphore() { return m_Road.m_WifiSemaphore(); }
  CountingSemaphore& m_WifiDiscoverySemaphore() { return m_Road.m_WifiDiscoverySemaphore(); }
  CountingSemaphore& m_CallSemaphore() { return m_Road.m_CallSemaphore(); }
  QTimer* m_DiscoveryTimer() const { return m_Road.m_DiscoveryTimer(); }

  // Control actions (the controls call them; tests may too).
  void imClose_Click();
  void imMin_Click();
  void imWifiRefresh_Click();
  void imDeviceRefresh_Click() override;
  void imTrash_Click();
  void imFindByIP_Click();
  void OnDeviceAndAPSelected();
  void OnWifiSelected();
  void OnDeviceSelected();
  void OnDeviceAndAPDoubleClick();
  void OnDeviceDoubleClick();

  // The connection roads (WifiConnectionRoad).
  void imSelect_Click() { m_Road.imSelect_Click(); }
  void imWifiOK_Click() { m_Road.imWifiOK_Click(); }
  void imDeviceOK() { m_Road.imDeviceOK(); }
  // Connect by IP with the typed |text|: only with the "FindServerByIP" switch on
  // and a text of four numbers 0..255; only that address (read in decimal) is
  // probed, then logged in to with the tester code.
  void ConnectByIP(const QString& text) { m_Road.ConnectByIP(text); }
  // Logs in to |record|; the result moves the window on or shows the login error.
  void loginServer(const std::shared_ptr<BelongingsRecordApple>& record) { m_Road.loginServer(record); }
  void onDiscoveryTick() { m_Road.onDiscoveryTick(); }
  void OnLoginCodeWindowFlowStatusChange(const QVariant& argument) {
    m_Road.OnLoginCodeWindowFlowStatusChange(argument);
  }
  void OnDongleFlowStatusChange(const QVariant& argument) { m_Road.OnDongleFlowStatusChange(argument); }
  // The last row of AllDataDic named |name| (any case) of |type|; -1 when none.
  int64_t searchAPAndDeviceRow(const QString& name, int type) { return m_Selection.searchAPAndDeviceRow(name, type); }
  // Sets the progress state and waits (bounded) for the box's answer; false when
  // none came (the change did not show a box).
  bool ChangeProgressAndWait(int flag) { return m_Road.ChangeProgressAndWait(static_cast<WifiPairingProgress>(flag)); }

  // Handlers of the window's own events ([controller, old, new]).
  void RecordFlagChangedHandler(const QVariant& argument);
  void SavedDeviceFlagChangedHandler(const QVariant& argument);
  void WifiDataFlagChangedHandler(const QVariant& argument);
  void DeviceRecordFlagChangedHandler(const QVariant& argument);
  void WindowsChangedFlagHandler(const QVariant& argument);
  void WifiPairingFlowChangedHandler(const QVariant& argument);
  // The saved-device handler, then the Wi-Fi data handler.
  void RefreshList() override;
  // Step 1 with its list built anew from what was found, the window's scan
  // running, and pairing status 1, then 2 when the chosen row is still listed
  // (Select is enabled exactly then).
  void BackToTheList() override;
  // Whether a progress change from |oldFlag| to |newFlag| shows the box.
  static bool ProgressBoxAnswers(int oldFlag, int newFlag, int deviceType);
  // Dresses the preparation window as the progress box showing |text|.
  void launchConnectAPOrDeviceWindow(const QString& text);
  // The scan report of a found receiver (a copy), on the GUI thread.
  void addRecord(std::shared_ptr<BelongingsRecordApple> record);
  // The entry of the current step's list matching |record| (way 2 by jid, way 1
  // by address); -1 when none.
  int IsBelongingRecordExist(const BelongingsRecordApple& record) const {
    return m_Selection.IsBelongingRecordExist(record);
  }
  void StartRefreshSpinning();
  void StopRefreshSpinning();
  void execStartRefreshSpinning();
  void execStopRefreshSpinning();

  // Changes the bound of the wait for the Wi-Fi utility's answer (from the next
  // request on).
  void setWifiResultBoundSeconds(double seconds) { m_Road.setWifiResultBoundSeconds(seconds); }

  // The collaborators and the helpers.
  WifiPairingSelection& Selection() override { return m_Selection; }
  WifiPairingLanProbe& Probe() override { return m_Probe; }
  WifiConnectionRoad& Road() { return m_Road; }
  const WifiPairingPanelOptions& Options() const override { return m_Options; }
  const WifiPairingTexts& Texts() const override { return m_Texts; }
  BasicWifiPairingSceneController* SceneController() const { return m_BasicSceneController.get(); }
  LoginCodeWindowController* LoginCodeWindow() const { return m_LoginCodeWindowController.get(); }
  WifiDiscoveryFlowController* DiscoveryFlow() const { return m_WifiDiscoveryFlowController.get(); }

 private:
  // WifiRoadHost, for the connection roads (the rest of it is public above).
  WifiPairingProperties& Properties() override { return m_Properties; }
  QString JoinerID() const override;
  std::shared_ptr<::LoginCodeWindowController> CodeWindow() const override { return m_LoginCodeWindowController; }
  std::shared_ptr<SystemPreparationPanelController> ProgressBox() const override { return m_PreparationController; }
  std::shared_ptr<WifiDiscoveryFlowController> WifiFlow() const override { return m_WifiDiscoveryFlowController; }

  void Load();
  void awakeFromNib();
  void SetUpTables();
  // The store's view of the window now.
  WifiPairingWindowState StoreWindowState() const;
  // Brings the store's profile and mode up to date.
  void PrepareStore();
  // The list build (all three flag handlers).
  void BuildList(bool logOtherWifi);
  void removeRecord(const BelongingsRecordApple& record);
  // The pairing mode is |mode| (any case).
  bool ModeIs(const char* mode) const override;
  // A new access-point list: the dongle's on the dongle road, else the flow's scan.
  void RequestAccessPointList();
  // Closes and releases the preparation and login-code windows (no Wi-Fi
  // interface): later progress boxes and code prompts do nothing.
  void DropHelperWindows() override;

  const QString m_WindowName;
  WifiPairingPanelOptions m_Options;
  AppSetting* m_pSetting = nullptr;
  // Alive exactly as long as the controller: posted work checks it. Its context
  // owns the table model and the discovery timer and carries the connections.
  LivenessToken<WifiPairingPanelController> m_Alive;
  // The GUI-loop waits on the stack (the probe's and the roads'): the controller
  // destroyed under one is reported in debug builds.
  GuiLoopWaits m_Waits;

  WifiPairingProperties m_Properties;
  int m_currentSceneState = kSceneState_Step1;
  WifiPairingTexts m_Texts;
  WifiPairingSelection m_Selection;
  WifiPairingLanProbe m_Probe;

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
  // Last: it reaches everything above.
  WifiConnectionRoad m_Road;
};

}  // namespace qvui
