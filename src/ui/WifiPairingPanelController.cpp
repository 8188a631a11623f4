/*
 * Runs the Wi-Fi pairing window: it builds the window on first need, turns clicks and scan reports
 * into state changes, and lets change events on that state redraw the lists, the scene and the
 * progress box. A click typically sets the device type and then the flow status, whose change
 * event asks the scene controller to dress the controls. Scan results and discovered receivers may
 * arrive from outside the GUI thread; they are posted to it before they touch the store or the
 * lists. Closing the window keeps the controller, so a later load can build the window again.
 */
#include "ui/WifiPairingPanelController.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QObject>
#include <QTableView>
#include <QVariantList>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GUIService.h"
#include "app/GuiLoopWaits.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/ProfileData.h"
#include "app/ReceiverFacade.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "app/WifiPairingStatus.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "pairing/DeviceSaveEntity.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "platform/Ipv4Watcher.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/LoginCodeWindowController.h"
#include "ui/AnswerScanEvent.h"
#include "ui/SystemPreparationPanelController.h"
#include "ui/WifiPairingListBuild.h"
#include "ui/WifiPairingProgress.h"
#include "ui/WindowPost.h"

namespace qvui {

namespace {

const char kProgressBackground[] = "UI/Default/LoginCodeWindow/LoginCodeWindow_bg.png";

// A null image when the resource is not there.
QImage LoadPanelImage(const QString& relative) {
  // A file that exists but cannot be decoded also gives a null image, so one isNull() test at the
  // caller covers both cases.
  const QString path = GUIService::GetResourcesFilePath(relative);
  return path.isEmpty() ? QImage() : QImage(path);
}

}  // namespace

// No window is made here; Load() does that on demand. The two callbacks given to m_Selection
// therefore read the step and the panel at each call, and the panel may be null.
WifiPairingPanelController::WifiPairingPanelController(const QString& windowName, WifiPairingPanelOptions options)
    : m_WindowName(windowName),
      m_Options(std::move(options)),
      m_Alive(this),
      m_Properties(this),
      m_Selection([this] { return m_currentSceneState; }, [this] { return Panel(); }),
      m_Probe(m_Options.facade, this, m_Waits, m_Options.probeStopBoundSeconds),
      m_Road(*this, m_Waits, m_Alive.Context()) {
  m_pSetting = m_Options.setting != nullptr ? m_Options.setting : AppSetting::defaultSetting();
  QV_CHECK(m_Options.shell != nullptr);

  // Binds one change event to one member handler and keeps the subscription in m_OwnSubscriptions.
  // The handlers capture a bare this, so the destructor has to clear that list while the members
  // are still alive.
  const auto follow = [this](OVCEvent& event, const char* name,
                             void (WifiPairingPanelController::*handler)(const QVariant&)) {
    m_OwnSubscriptions.push_back(
        event.AddHandler(this, name, [this, handler](const QVariant& argument) { (this->*handler)(argument); }));
  };
  follow(m_Properties.RecordFlagChanged(), "RecordFlagChangedHandler:",
         &WifiPairingPanelController::RecordFlagChangedHandler);
  follow(m_Properties.SavedDeviceFlagChanged(), "SavedDeviceFlagChangedHandler:",
         &WifiPairingPanelController::SavedDeviceFlagChangedHandler);
  follow(m_Properties.WifiDataFlagChanged(), "WifiDataFlagChangedHandler:",
         &WifiPairingPanelController::WifiDataFlagChangedHandler);
  follow(m_Properties.DeviceRecordFlagChanged(), "DeviceRecordFlagChangedHandler:",
         &WifiPairingPanelController::DeviceRecordFlagChangedHandler);
  follow(m_Properties.WindowsChangedFlagChanged(), "WindowsChangedFlagHandler:",
         &WifiPairingPanelController::WindowsChangedFlagHandler);
  follow(m_Properties.WifiPairingFlowChanged(), "WifiPairingFlowChangedHandler:",
         &WifiPairingPanelController::WifiPairingFlowChangedHandler);

  // The store knows nothing of the window: it pulls a snapshot through windowState and reports
  // back through the flag and status callbacks. They capture this, which holds because the
  // controller owns the store.
  WifiPairingDataStore::Callbacks callbacks;
  callbacks.windowState = [this] { return StoreWindowState(); };
  // The store counts its own toggles; the window's flag toggles with each, so every
  // store toggle is a change here.
  callbacks.savedDeviceFlagChanged = [this](int) { m_Properties.ToggleSavedDeviceFlag(); };
  // The store's own count is dropped here too; the toggle leads to WifiDataFlagChangedHandler,
  // which rebuilds the first list.
  callbacks.wifiDataFlagChanged = [this](int) { m_Properties.ToggleWifiDataFlag(); };
  callbacks.setWifiPairingFlowStatus = [this](WifiPairingStatus status) {
    m_Properties.setWifiPairingFlowStatus(status);
  };
  m_Store = std::make_unique<WifiPairingDataStore>(
      m_Options.store.has_value() ? *m_Options.store : WifiPairingDataStore::Options::FromShell(),
      std::move(callbacks));

  m_TableModel = new WifiPairingTableModel(this, m_Alive.Context());
  m_Selection.setTableModel(m_TableModel);
  m_BasicSceneController = std::make_unique<BasicWifiPairingSceneController>(this);
  // A plain pointer into m_BasicSceneController, which keeps the ownership; it must not be deleted
  // or outlive that object.
  m_CurrentSceneController = m_BasicSceneController.get();
  m_LoginCodeWindowController = std::make_shared<LoginCodeWindowController>(QStringLiteral("LoginCodeWindow"));
  m_PreparationController =
      std::make_shared<SystemPreparationPanelController>(QStringLiteral("SystemPreparationPanel"));
}

WifiPairingPanelController::~WifiPairingPanelController() {
  // The window, the observers and the probe are shut down first, while the subscriptions and
  // members they may still reach exist.
  close();
  // Before the members the handlers reach start to go.
  m_OwnSubscriptions.clear();
}

// Null before the first load and after close(); unlike PanelWindow(), asking here does not build
// the window.
ShellWindow* WifiPairingPanelController::window() { return m_BasicPanel.data(); }

WifiPairingPanelController::Window* WifiPairingPanelController::PanelWindow() {
  Load();
  return m_BasicPanel.data();
}

WifiPairingPanel* WifiPairingPanelController::Panel() const { return m_BasicPanel.data(); }

void WifiPairingPanelController::showWindow() {
  QV_DCHECK_ON_GUI_THREAD();
  // The first show builds the window, which already starts the window scan and asks for the access
  // points; the refresh call below then takes the same path as a click on the button.
  Load();
  if (m_BasicPanel == nullptr) return;
  m_BasicPanel->show();
  imWifiRefresh_Click();
}

void WifiPairingPanelController::close() {
  QV_DCHECK_ON_GUI_THREAD();
  m_Road.NoteClosed();
  // No report may start on this controller once its window is going: leaving the
  // observers waits for one that runs.
  m_Probe.LeaveObservers();
  m_Probe.StopWindowScan();
  if (m_WifiDiscoveryFlowController != nullptr) {
    // The subscription goes before the controller it listens to, so a status report raised during
    // its teardown does not come back into this closing window.
    m_DiscoveryFlowSubscription.Reset();
    m_WifiDiscoveryFlowController.reset();
  }
  // Either may be gone already (DropHelperWindows).
  if (m_LoginCodeWindowController != nullptr) {
    m_LoginCodeSubscription.Reset();
    // Closed but not dropped: awakeFromNib() subscribes to this same controller again if the
    // window is loaded later.
    m_LoginCodeWindowController->close();
  }
  if (m_PreparationController != nullptr) m_PreparationController->close();
  // The scene controller is put to rest before the delete below, while the panel's controls still
  // exist.
  if (m_CurrentSceneController != nullptr && m_BasicPanel != nullptr) m_CurrentSceneController->TakeRest();
  m_Road.AbandonAddressProbe();
  delete m_BasicPanel.data();
  // The null pointer is what the later checks and Load() go by: a late posted call finds no window
  // and returns, and the next Load() builds a new one.
  m_BasicPanel.clear();
  // Once the window has gone from the screen: waits for an abandoned probe's
  // thread, which still calls into the facade.
  m_Road.ReleaseAddressProbe();
}

void WifiPairingPanelController::Load() {
  // An existing window is kept, so awakeFromNib() runs once per window and its signals are not
  // connected twice.
  if (m_BasicPanel != nullptr) return;
  auto* window = new Window();
  window->setObjectName(QStringLiteral("WifiPairingPanel"));
  // Has to be set before awakeFromNib(), which reaches the window through this member, as do
  // SetUpTables() and StoreWindowState().
  m_BasicPanel = window;
  LOG(LS_INFO) << "WifiPairingPanelController - window " << m_WindowName.toStdString();
  awakeFromNib();
}

// Brings a fresh window to step 1. The texts, layout and flags are settled before the tables are
// attached, and the tables before the saved pairings load, because that load can rebuild the list
// through the saved-device flag.
void WifiPairingPanelController::awakeFromNib() {
  Window* panel = m_BasicPanel.data();
  ResetLanguage(&m_Texts);
  ResetToolTips(panel);
  InitLayout(panel);
  ReadFeatureSet(&m_Texts);

  m_Properties.ResetForAwake();
  m_Selection.Clear();
  SetUpTables();
  DeviceLoad();
  SetSceneState(kSceneState_Step1);

  m_Probe.StartWindowScan();

  // A factory in the options takes precedence over the built-in controller. Its result may be
  // null, which the code below and RequestAccessPointList() allow for.
  if (m_Options.makeDiscoveryFlow) {
    m_WifiDiscoveryFlowController = m_Options.makeDiscoveryFlow();
  } else {
    WifiDiscoveryFlowOptions flowOptions;
    flowOptions.shell = m_Options.shell;
    m_WifiDiscoveryFlowController = WifiDiscoveryFlowController::Create(std::move(flowOptions));
  }
  m_CurrentSceneController->Engage();
  if (m_LoginCodeWindowController != nullptr) {
    m_LoginCodeSubscription = m_LoginCodeWindowController->FlowStatusChanged().AddHandler(
        this, "OnLoginCodeWindowFlowStatusChange:",
        [this](const QVariant& argument) { OnLoginCodeWindowFlowStatusChange(argument); });
  }
  if (m_WifiDiscoveryFlowController != nullptr) {
    m_DiscoveryFlowSubscription = m_WifiDiscoveryFlowController->FlowStatusChanged().AddHandler(
        this, "OnDongleFlowStatusChange:", [this](const QVariant& argument) { OnDongleFlowStatusChange(argument); });
  }

  // Comes last because the request needs the discovery controller, and its answer runs through the
  // store into the tables.
  RequestAccessPointList();
}

void WifiPairingPanelController::SetUpTables() {
  Window* panel = m_BasicPanel.data();
  QObject* alive = m_Alive.Context();
  // The connections below use the liveness context as receiver, so Qt drops them when that context
  // goes. Those of a closed window end with its widgets, so a rebuilt window starts with a single
  // set.
  m_Selection.AttachViews(panel, alive);
  QObject::connect(panel->imDeviceAndAPList, &QAbstractItemView::clicked, alive, [this] { OnDeviceAndAPSelected(); });
  QObject::connect(panel->imDeviceList2, &QAbstractItemView::clicked, alive, [this] { OnDeviceSelected(); });
  // Qt sends clicked for the first press of a double click, so the selection handler has normally
  // run before this one.
  QObject::connect(panel->imDeviceAndAPList, &QAbstractItemView::doubleClicked, alive,
                   [this] { OnDeviceAndAPDoubleClick(); });
  QObject::connect(panel->imDeviceList2, &QAbstractItemView::doubleClicked, alive, [this] { OnDeviceDoubleClick(); });

  const auto click = [alive](QAbstractButton* button, std::function<void()> action) {
    // A button the panel does not have is skipped; the tables above must exist.
    if (button != nullptr) QObject::connect(button, &QAbstractButton::clicked, alive, std::move(action));
  };
  click(panel->imClose, [this] { imClose_Click(); });
  click(panel->imMin, [this] { imMin_Click(); });
  click(panel->imWifiRefresh, [this] { imWifiRefresh_Click(); });
  click(panel->imDeviceRefresh, [this] { imDeviceRefresh_Click(); });
  click(panel->imTrash, [this] { imTrash_Click(); });
  click(panel->imSelect, [this] { imSelect_Click(); });
  click(panel->imFindByIP, [this] { imFindByIP_Click(); });
  click(panel->imOK, [this] { imWifiOK_Click(); });
  click(panel->imDeviceOK, [this] { imDeviceOK(); });
}

// --- State ---------------------------------------------------------------

void WifiPairingPanelController::SetSceneState(int32_t state) {
  QV_DCHECK_ON_GUI_THREAD();
  // Setting the current step again does not reload the tables. In imClose_Click(), for example,
  // the step goes from 3 to 1 with one reload, and the second request for step 1 in
  // BackToTheList() does nothing.
  if (state == m_currentSceneState) return;
  m_currentSceneState = state;
  // The model's answers follow the step: both tables ask again.
  m_Selection.Reload();
}

void WifiPairingPanelController::SetWifiDiscoveryFlowStatus(int32_t) {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_WifiDiscoveryFlowController != nullptr) {
    // The argument is not read: whatever status is passed, the flow goes to kReady.
    m_WifiDiscoveryFlowController->setFlowStatus(WifiDiscoveryFlowController::kReady);
  }
}

std::shared_ptr<::SystemPreparationPanelController> WifiPairingPanelController::m_SystemPreparationController() {
  return m_PreparationController;
}

QString WifiPairingPanelController::GetResourcesFilePath(const QString& relative) const {
  return GUIService::GetResourcesFilePath(relative);
}

QString WifiPairingPanelController::MACToString(const uint8_t mac[6]) {
  // The array parameter is really a pointer, so its length is not checked: the caller must supply
  // at least six readable bytes.
  std::array<uint8_t, 6> bytes{};
  std::memcpy(bytes.data(), mac, bytes.size());
  return WifiPairingDataStore::MACToString(bytes);
}

QString WifiPairingPanelController::JoinerID() const {
  return m_pSetting != nullptr ? m_pSetting->JoinerID() : QString();
}

bool WifiPairingPanelController::ModeIs(const char* mode) const {
  return m_Options.shell->m_sDravelinMode().compare(QString::fromUtf8(mode), Qt::CaseInsensitive) == 0;
}

// --- The pairing store ---------------------------------------------------

void WifiPairingPanelController::PrepareStore() {
  // Both strings stay empty when the shell has no profile. The load, save and reload calls each
  // come through here first, so the store works with the profile and mode of that moment rather
  // than those of its creation.
  QString label;
  QString configPath;
  if (std::shared_ptr<ProfileData> profile = m_Options.shell->m_pdProfile()) {
    label = profile->LabelName();
    configPath = profile->ConfigPath();
  }
  m_Store->setProfile(label, configPath);
  m_Store->setDravelinMode(m_Options.shell->m_sDravelinMode());
}

// Copies the window's state into a value for the store, so the store holds no pointer to a row,
// record or control. The selected row and device stay unset when nothing is chosen.
WifiPairingWindowState WifiPairingPanelController::StoreWindowState() const {
  WifiPairingWindowState state;
  state.deviceType = m_Properties.deviceType();
  if (const TableViewEntity* row = m_Selection.SelectedDeviceAndAPEntity()) state.selectedRow = *row;
  if (const BelongingsRecordApple* selected = m_Selection.SelectedDeviceRecord()) {
    const BelongingsRecordApple& record = *selected;
    WifiPairingWindowState::Receiver receiver;
    receiver.m_Name = record.m_Name();
    // A shorter address is not copied in part: with a length of 4, for example, m_MAC keeps its
    // initial value while the name is still passed on.
    if (record.m_MACLength() >= 6) std::memcpy(receiver.m_MAC.data(), record.m_MAC(), receiver.m_MAC.size());
    state.selectedDevice = receiver;
  }
  // The store may ask while no window exists; the password and the box state then keep their
  // defaults.
  if (m_BasicPanel != nullptr) {
    state.wifiPassword = m_BasicPanel->imWifiPwd->text();
    state.saveBoxState = m_BasicPanel->cbDeviceSave->isChecked() ? 1 : 0;
  }
  return state;
}

void WifiPairingPanelController::DeviceLoad() {
  QV_DCHECK_ON_GUI_THREAD();
  PrepareStore();
  m_Store->DeviceLoad();
}

void WifiPairingPanelController::DeviceSave() {
  QV_DCHECK_ON_GUI_THREAD();
  PrepareStore();
  m_Store->DeviceSave();
}

void WifiPairingPanelController::DeviceReLoad() {
  QV_DCHECK_ON_GUI_THREAD();
  PrepareStore();
  m_Store->DeviceReLoad();
}

void WifiPairingPanelController::OnWifiScanDone(const QMap<QString, QString>& accessPoints) {
  // The scan may answer on another thread. The call is then posted with its own copy of the map
  // and enters this method again on the GUI thread, so the store is changed there alone. The
  // guarded context pointer covers a controller that goes before the post runs.
  if (!GuiThread::IsGuiThread()) {
    PostToWindow(QPointer<QObject>(m_Alive.Context()),
                 [this, accessPoints](QObject*) { OnWifiScanDone(accessPoints); });
    return;
  }
  m_Store->OnWifiScanDone(accessPoints);
}

// --- The list ------------------------------------------------------------

void WifiPairingPanelController::RecordFlagChangedHandler(const QVariant&) { BuildList(false); }
void WifiPairingPanelController::SavedDeviceFlagChangedHandler(const QVariant&) { BuildList(false); }
// The same rebuild as for the two flags above, except that it asks for the other networks to be
// logged, as this is the one that follows new scan data.
void WifiPairingPanelController::WifiDataFlagChangedHandler(const QVariant&) { BuildList(true); }

void WifiPairingPanelController::RefreshList() {
  // The handlers are called directly, so the list is rebuilt without changing a flag or waking
  // other subscribers.
  SavedDeviceFlagChangedHandler(QVariant());
  WifiDataFlagChangedHandler(QVariant());
}

void WifiPairingPanelController::BuildList(bool logOtherWifi) {
  m_Selection.BuildList(m_Store->m_SaveDeviceDic(), m_Store->m_WifiDic(), m_Texts.SearchAPName, logOtherWifi);
}

// Concerns the second list only; the first is rebuilt through BuildList().
void WifiPairingPanelController::DeviceRecordFlagChangedHandler(const QVariant&) { m_Selection.ReloadDeviceList(); }

void WifiPairingPanelController::BackToTheList() {
  QV_DCHECK_ON_GUI_THREAD();
  // Common way back from a later step. The step is set before the list is rebuilt, since the table
  // model's answers depend on it, and the flow status comes last so that the scenes find the
  // finished list.
  SetSceneState(kSceneState_Step1);
  // Reports are taken only while the window's scan runs.
  if (!m_Probe.m_bStartScanBelongings()) m_Probe.StartWindowScan();
  BuildList(false);
  // Scene 1 gives the list and its buttons back; scene 2 offers Select for the
  // chosen row, as a click on it does.
  setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
  // The selection can survive the rebuild. Without a chosen row the status stays at kWifiStandby.
  if (const TableViewEntity* row = m_Selection.SelectedDeviceAndAPEntity()) {
    setDeviceType(row->Type());
    setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelecting);
  }
}

void WifiPairingPanelController::ShowListForChoice() {
  QV_DCHECK_ON_GUI_THREAD();
  // Cleared first, so the list comes back as a choice for the user and not as part of a reconnect.
  setReConnect(false);
  BackToTheList();
}

void WifiPairingPanelController::SelectPairingData(const QString& deviceName) {
  QV_DCHECK_ON_GUI_THREAD();
  const int64_t row = m_Selection.searchAPAndDeviceRow(deviceName, TableViewEntity::kSavedPairing);
  // A negative row means no saved pairing has this name; the name, type and selection then stay as
  // they were.
  if (row < 0) return;
  setAPAndDeviceName(deviceName);
  setDeviceType(TableViewEntity::kSavedPairing);
  m_Selection.selectDeviceAndAPRow(static_cast<int>(row));
}

// --- Clicks --------------------------------------------------------------

void WifiPairingPanelController::OnDeviceAndAPSelected() {
  QV_DCHECK_ON_GUI_THREAD();
  // Going through 1 makes each new selection apply scene 2 again.
  setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
  LOG(LS_INFO) << "click wifi";
  // The clicked row is noted before the selection is read. The type is then set ahead of the
  // status, so that a handler of the status change sees the type of the new row.
  m_Selection.RememberClickedRow();
  if (const TableViewEntity* row = m_Selection.SelectedDeviceAndAPEntity()) {
    setDeviceType(row->Type());
    setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelecting);
  }
}

void WifiPairingPanelController::OnWifiSelected() {
  QV_DCHECK_ON_GUI_THREAD();
  // Unlike a click, this does not pass through kWifiStandby, so scene 2 is not applied again if
  // the status is already kWifiSelecting.
  if (const TableViewEntity* row = m_Selection.SelectedDeviceAndAPEntity()) {
    setDeviceType(row->Type());
    setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelecting);
  }
}

void WifiPairingPanelController::OnDeviceSelected() {
  QV_DCHECK_ON_GUI_THREAD();
  // Leaving the selecting status first turns the later kDeviceSelecting into a real change, even
  // when one device is chosen straight after another.
  setWifiPairingFlowStatus(WifiPairingStatus::kDeviceStandby);
  LOG(LS_INFO) << "ROW = " << m_Selection.SelectedDeviceRow();
  BelongingsRecordApple* selected = m_Selection.SelectedDeviceRecord();
  if (selected == nullptr) return;
  BelongingsRecordApple& record = *selected;
  record.setM_OwnerID(JoinerID());
  // The lowest bit of m_Attr decides. A value of 5 has it set, so the old password is wiped and
  // the login code flag becomes 0; a value of 4 does not, so the password stays and the flag
  // becomes 1.
  if ((record.m_Attr() & 1) != 0) {
    record.setM_Password(QString());
    setDeviceLoginCode(0);
  } else {
    setDeviceLoginCode(1);
  }
  setWifiPairingFlowStatus(WifiPairingStatus::kDeviceSelecting);
}

void WifiPairingPanelController::OnDeviceAndAPDoubleClick() {
  QV_DCHECK_ON_GUI_THREAD();
  const TableViewEntity* row = m_Selection.SelectedDeviceAndAPEntity();
  if (row == nullptr) return;
  // Taken from the row again because imFindByIP_Click() or another path may have changed the type
  // since the row was clicked.
  setDeviceType(row->Type());
  imSelect_Click();
}

void WifiPairingPanelController::OnDeviceDoubleClick() {
  QV_DCHECK_ON_GUI_THREAD();
  const BelongingsRecordApple* record = m_Selection.SelectedDeviceRecord();
  // Uses the same bit as OnDeviceSelected(): a double click confirms a device whose login code
  // flag is 0, while for the others it does no more than select.
  if (record == nullptr || (record->m_Attr() & 1) == 0) return;
  imDeviceOK();
}

void WifiPairingPanelController::imTrash_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  // Only a saved pairing can be removed, so both a chosen row and the matching type are required.
  if (m_Selection.SelectedDeviceAndAPEntity() == nullptr || deviceType() != TableViewEntity::kSavedPairing) return;
  // Runs while the row is still selected, because the store learns of the chosen row through
  // StoreWindowState().
  DeviceReLoad();
  setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
  // Toggling the flag rebuilds the first list through SavedDeviceFlagChangedHandler().
  m_Properties.ToggleSavedDeviceFlag();
}

void WifiPairingPanelController::imFindByIP_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  // This type belongs to no list row. It is set before the status and the Select call so that both
  // see it, and imClose_Click() puts it back to 0.
  setDeviceType(3);
  setWifiPairingFlowStatus(WifiPairingStatus::kDeviceSelecting);
  imSelect_Click();
}

void WifiPairingPanelController::imClose_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  // The button has two meanings: on the first step it ends the application, on a later step it
  // only leads back to the list.
  if (m_currentSceneState == kSceneState_Step1) {
    m_Options.shell->TerminateWifiUtility();
    ExitApp();
    return;
  }
  // Back to the first step: a typed address's probe is left behind.
  if (AddressProbing()) {
    m_Road.AbandonAddressProbe();
    m_Road.ShowAddressProbing(false);
  }
  // A new attempt depends on this reset: ProgressBoxAnswers() accepts kChangingAP only from kNone,
  // so a flag left at kAutoLogin would keep the next progress box away.
  setWindowsChangedFlag(WifiPairingProgress::kNone);
  // While the scan is stopped addRecord() drops reports, so none slips in between here and the
  // restart below, after the step has changed.
  m_Probe.StopWindowScan();
  if (m_BasicPanel != nullptr) {
    // The typed password does not carry over to the next network chosen.
    m_BasicPanel->imWifiPwd->clear();
    m_BasicPanel->imClose->mouseExited();
    m_BasicPanel->imClose->update();
  }
  SetSceneState(kSceneState_Step1);
  setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
  SetWifiDiscoveryFlowStatus(WifiDiscoveryFlowController::kReady);
  m_Probe.StartWindowScan();
  if (deviceType() == 3) setDeviceType(0);
  // The receivers found stay listed: they are this network's (a Wi-Fi change
  // empties them), and a receiver only a sweep finds is not reported again by
  // the fresh scan. The second list's go.
  m_Selection.ClearDeviceRecords();
  // The step and the scan are already in place by now, so what remains of this call is the rebuild
  // and offering Select again if a row is still chosen.
  BackToTheList();
}

void WifiPairingPanelController::imMin_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_BasicPanel != nullptr) m_BasicPanel->showMinimized();
}

void WifiPairingPanelController::ExitApp() {
  QV_DCHECK_ON_GUI_THREAD();
  // The windows go and the waits still open below end (a reconnect's login, a
  // scan's stop).
  m_Options.shell->BeginExit();
  // Whatever the probe or the login still answers comes too late.
  m_Road.AbandonAddressProbe();
  m_Road.AbandonLogin();
  // Saved before the quit request, since nothing after that call can be relied on to run.
  if (m_pSetting != nullptr) AppSetting::SaveSetting(m_pSetting);
  m_Options.shell->QuitApplication(0);
}

// --- Refresh and the LAN probe ---------------------------------------------

void WifiPairingPanelController::imWifiRefresh_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_BasicPanel == nullptr) return;
  // A false answer ends the click here: no new access point request is made, and the status and
  // the Select button are left alone.
  if (!m_Probe.ToggleProbe(m_BasicPanel->imWifiRefresh, m_BasicPanel->cpiWifiRefresh)) return;
  RequestAccessPointList();
  setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
  // Select comes back in execStopRefreshSpinning(), when the scan's end is reported on step 1.
  m_BasicPanel->imSelect->setEnabled(false);
}

void WifiPairingPanelController::imDeviceRefresh_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_BasicPanel == nullptr) return;
  // The result is not needed here: the status returns to kDeviceStandby whether the probe was
  // turned on or off.
  m_Probe.ToggleProbe(m_BasicPanel->imDeviceRefresh, m_BasicPanel->cpiDeviceRefresh);
  setWifiPairingFlowStatus(WifiPairingStatus::kDeviceStandby);
}

void WifiPairingPanelController::RequestAccessPointList() {
  QV_DCHECK_ON_GUI_THREAD();
  // On the dongle road the list is asked of the dongle and no callback is given; the discovery
  // controller is not used, even when no dongle is there.
  if (m_Road.IsDongleRoad()) {
    if (std::shared_ptr<KRDongleController> dongle = m_Options.shell->GetDongleController()) dongle->RequestWifiList();
    return;
  }
  if (m_WifiDiscoveryFlowController == nullptr) return;
  // The scan can outlast this controller. The callback carries its own handle and touches this
  // only after the handle says it is alive.
  const LivenessToken<WifiPairingPanelController>::Handle alive = m_Alive.Watch();
  m_WifiDiscoveryFlowController->ScanWifi([this, alive](const QMap<QString, QString>& list) {
    if (alive.Alive()) OnWifiScanDone(list);
  });
}

void WifiPairingPanelController::OnScanEvent(int32_t status) {
  // The event may come from a scan thread, so both answers only post; the spinner itself is
  // touched in the exec methods.
  AnswerScanEvent(status, [this] { StartRefreshSpinning(); }, [this] { StopRefreshSpinning(); });
}

void WifiPairingPanelController::StartRefreshSpinning() {
  PostToWindow(QPointer<QObject>(m_Alive.Context()), [this](QObject*) { execStartRefreshSpinning(); });
}

void WifiPairingPanelController::StopRefreshSpinning() {
  PostToWindow(QPointer<QObject>(m_Alive.Context()), [this](QObject*) { execStopRefreshSpinning(); });
}

void WifiPairingPanelController::execStartRefreshSpinning() {
  QV_DCHECK_ON_GUI_THREAD();
  // The window may have been closed between the post and this turn of the GUI thread.
  if (m_BasicPanel == nullptr) return;
  m_Probe.SpinnerOn();
}

void WifiPairingPanelController::execStopRefreshSpinning() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_BasicPanel == nullptr) return;
  m_Probe.SpinnerOff();
  // On later steps the button's state is left to the scene, so the end of a scan must not enable
  // it there.
  if (m_currentSceneState == kSceneState_Step1) m_BasicPanel->imSelect->setEnabled(true);
}

// --- Scan reports ----------------------------------------------------------

void WifiPairingPanelController::addDiscoverBelongingRecord(BelongingsRecordApple* record) {
  if (record == nullptr) return;
  // The caller's record is copied before posting, as it need not exist any more when the GUI
  // thread gets to it.
  std::shared_ptr<BelongingsRecordApple> copy = record->copyWithZone();
  PostToWindow(QPointer<QObject>(m_Alive.Context()), [this, copy](QObject*) { addRecord(copy); });
}

void WifiPairingPanelController::delDiscoverBelongingRecord(BelongingsRecordApple* record) {
  // Removal reports with a communication way of 0 are ignored, so such a record is not taken off
  // the lists by this path.
  if (record == nullptr || record->m_CommWay() == 0) return;
  std::shared_ptr<BelongingsRecordApple> copy = record->copyWithZone();
  PostToWindow(QPointer<QObject>(m_Alive.Context()), [this, copy](QObject*) { removeRecord(*copy); });
}

void WifiPairingPanelController::addRecord(std::shared_ptr<BelongingsRecordApple> record) {
  QV_DCHECK_ON_GUI_THREAD();
  // The scan may have stopped after the report was posted; such a late record is dropped.
  if (record == nullptr || !m_Probe.m_bStartScanBelongings()) return;
  // The duplicate check applies to records with a nonzero communication way; those with 0 are
  // added on each report.
  if (record->m_CommWay() != 0 && IsBelongingRecordExist(*record) >= 0) return;
  // This compares the whole value and does not test a bit: 2 gives 2, while 0, 1 and 3 all give 1.
  record->setM_WantedFeature(record->m_SupportedFeatures() == 2 ? 2 : 1);
  const std::string name = record->m_Name().toStdString();
  LOG(LS_INFO) << "addRecord - DiscoveredRecords - record = " << name << ", scene step:" << m_currentSceneState;
  // Kept on each step, so a receiver found during step 2 or 3 appears in the first list when
  // BackToTheList() rebuilds it.
  m_Selection.DiscoveredRecords().push_back(record);
  switch (m_currentSceneState) {
    case kSceneState_Step1:
      LOG(LS_INFO) << "addRecord - DiscoveredRecords - record = " << name;
      m_Properties.ToggleRecordFlag();
      break;
    case kSceneState_Step2:
      LOG(LS_INFO) << "addRecord - record in kSceneState_Step2 !!!!!! ";
      LOG(LS_INFO) << "addRecord - kSceneState_Step2 - record = " << name;
      break;
    case kSceneState_Step3: {
      LOG(LS_INFO) << "addRecord - DeviceRecords - record = " << name;
      // Both lists share the one record, so a change made through the second list, such as the
      // owner or password, shows in the first as well.
      m_Selection.DeviceRecords().push_back(record);
      m_Properties.ToggleDeviceRecordFlag();
      const TableViewEntity* chosen = m_Selection.SelectedDeviceAndAPEntity();
      if (chosen == nullptr) {
        LOG(LS_INFO) << "addRecord: No selection";
        break;
      }
      // The name the chosen row is waiting for: a found receiver's own name or a saved pairing's
      // device name. Rows of other types wait for no particular device and leave the switch here.
      QString awaited;
      if (chosen->Type() == TableViewEntity::kFoundReceiver) {
        if (auto found = chosen->DataAs<BelongingsRecordApple>()) awaited = found->m_Name();
      } else if (chosen->Type() == TableViewEntity::kSavedPairing) {
        if (auto saved = chosen->DataAs<DeviceSaveEntity>()) awaited = saved->DeviceName();
      } else {
        break;
      }
      if (record->m_Name() == awaited) {
        // The record is set before the signal, so a road woken by the semaphore already finds it.
        setCurrentRecord(record.get());
        m_Road.m_WifiDiscoverySemaphore().Signal();
      }
      break;
    }
    default: break;
  }
}

void WifiPairingPanelController::removeRecord(const BelongingsRecordApple& record) {
  QV_DCHECK_ON_GUI_THREAD();
  // A record reported gone that is not listed changes nothing, which also covers a repeated
  // report.
  const int index = m_Selection.IsBelongingRecordExist(record);
  if (index < 0) return;
  // The answer of RemoveAt() tells which table has to be refreshed: true reloads the device list,
  // false rebuilds the first list.
  if (m_Selection.RemoveAt(index)) {
    m_Properties.ToggleDeviceRecordFlag();
  } else {
    m_Properties.ToggleRecordFlag();
  }
}

// --- The progress box ------------------------------------------------------

bool WifiPairingPanelController::ProgressBoxAnswers(int oldFlag, int newFlag, int deviceType) {
  // Decides whether a step of the progress flag gets a box, judged by the old value, the new one
  // and the device type. A saved pairing may go kNone, kChangingAP, kWaitingDevice, kAutoLogin
  // with a box at each change; a found receiver may go from kNone straight to kAutoLogin. A saved
  // pairing making that same jump gets none.
  const WifiPairingProgress old = WifiPairingProgressOf(oldFlag);
  switch (WifiPairingProgressOf(newFlag)) {
    case WifiPairingProgress::kChangingAP: return old == WifiPairingProgress::kNone;
    case WifiPairingProgress::kWaitingDevice:
      return old == WifiPairingProgress::kChangingAP && deviceType == TableViewEntity::kSavedPairing;
    case WifiPairingProgress::kAutoLogin:
      return (old == WifiPairingProgress::kNone &&
              (deviceType == TableViewEntity::kFoundReceiver || deviceType == TableViewEntity::kGroupTitle)) ||
             (old == WifiPairingProgress::kWaitingDevice &&
              (deviceType == TableViewEntity::kSavedPairing || deviceType == TableViewEntity::kFoundReceiver ||
               deviceType == TableViewEntity::kAccessPoint));
    case WifiPairingProgress::kChangingMode: return old == WifiPairingProgress::kAutoLogin;
    // A reconnect can begin at any point, so the old value does not matter.
    case WifiPairingProgress::kReconnecting: return true;
    default: return false;
  }
}

void WifiPairingPanelController::WindowsChangedFlagHandler(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  // A change that gets no box returns without a signal, so a road must not wait on the semaphore
  // for a change that ProgressBoxAnswers() refuses.
  if (!change || !ProgressBoxAnswers(change->oldValue, change->newValue, deviceType())) return;
  const int newFlag = change->newValue;
  // No box once it was dropped (DropHelperWindows): no signal either.
  if (m_PreparationController == nullptr) return;
  SystemPreparationPanelController& box = *m_PreparationController;
  const auto bringBack = [&box] {
    box.showWindow();
    if (ShellWindow* window = box.window()) window->makeKeyAndOrderFront();
  };
  const bool reconnecting = WifiPairingProgressOf(newFlag) == WifiPairingProgress::kReconnecting;
  // For a reconnect the box is brought up before its text is set; in the other cases it is dressed
  // first and then shown.
  if (reconnecting) bringBack();
  box.PanelWindow();
  if (ShellWindow* window = box.window()) window->hideCloseAndZoomButtons();
  launchConnectAPOrDeviceWindow(m_Texts.ProgressText(newFlag));
  if (!reconnecting) bringBack();
  // Comes last, so a waiting road goes on only when the box is up and carries its text.
  m_Road.m_WindowsChangedSemaphore().Signal();
}

void WifiPairingPanelController::launchConnectAPOrDeviceWindow(const QString& text) {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_PreparationController == nullptr) return;
  const QImage background = LoadPanelImage(QString::fromLatin1(kProgressBackground));
  // Without the picture the box keeps its present look, and the message is still set.
  if (!background.isNull()) m_PreparationController->reSetWindow(background, 356, 178, 210, 68, 95, 100);
  m_PreparationController->setHiddenWidget();
  m_PreparationController->setMessage(text);
}

void WifiPairingPanelController::WifiPairingFlowChangedHandler(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int newStatus = change->newValue;
  const WifiPairingStatus scene = WifiPairingStatusOf(newStatus);
  // kUnknown and kStart have no scene to apply, so the controls stay as the last scene left them.
  if (scene != WifiPairingStatus::kUnknown && scene != WifiPairingStatus::kStart &&
      m_CurrentSceneController != nullptr) {
    m_CurrentSceneController->ChangeScene(newStatus);
  }
}

void WifiPairingPanelController::DropHelperWindows() {
  // A flow report handled inside a road's wait: the login-code window's OK may be
  // below it on the stack. Hidden now, destroyed at the GUI thread's next turn.
  if (m_LoginCodeWindowController != nullptr) {
    m_LoginCodeSubscription.Reset();
    // The window is only taken off the screen here; closing it could pull it away from under its
    // own handler still running below.
    if (ShellWindow* dialog = m_LoginCodeWindowController->window()) dialog->orderOut();
    ReleaseOnGuiThread(std::move(m_LoginCodeWindowController));
    // The constructor alone creates this controller, so it stays absent from now on; close() and
    // awakeFromNib() test for the null.
    m_LoginCodeWindowController = nullptr;
  }
  if (m_PreparationController != nullptr) {
    m_PreparationController->close();
    ReleaseOnGuiThread(std::move(m_PreparationController));
    // The null also tells WindowsChangedFlagHandler() and launchConnectAPOrDeviceWindow() to do
    // nothing from here on.
    m_PreparationController = nullptr;
  }
}

}  // namespace qvui
