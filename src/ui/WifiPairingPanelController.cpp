#include "ui/WifiPairingPanelController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QObject>
#include <QTableView>
#include <QTimer>
#include <QVariantList>

#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <utility>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/ProfileData.h"
#include "app/ReceiverFacade.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "app/WifiPairingStatus.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "core/RunLoopWaitUntil.h"
#include "pairing/DeviceSaveEntity.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "platform/Ipv4Watcher.h"
#include "ui/AddressProbe.h"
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

const char kRefreshImage[] = "UI/Default/PairingWindow/Refresh.png";
const char kRefreshHoverImage[] = "UI/Default/PairingWindow/Refresh_O.png";
const char kProgressBackground[] = "UI/Default/LoginCodeWindow/LoginCodeWindow_bg.png";

// A null image when the resource is not there.
QImage LoadImage(const QString& relative) {
  const QString path = GUIService::GetResourcesFilePath(relative);
  return path.isEmpty() ? QImage() : QImage(path);
}

}  // namespace

WifiPairingPanelController::WifiPairingPanelController(const QString& windowName, WifiPairingPanelOptions options)
    : m_WindowName(windowName), m_Options(std::move(options)), m_Alive(this) {
  m_pSetting = m_Options.setting != nullptr ? m_Options.setting : AppSetting::defaultSetting();
  QV_CHECK(m_Options.shell != nullptr);

  const auto follow = [this](OVCEvent& event, const char* name,
                             void (WifiPairingPanelController::*handler)(const QVariant&)) {
    m_OwnSubscriptions.push_back(
        event.AddHandler(this, name, [this, handler](const QVariant& argument) { (this->*handler)(argument); }));
  };
  follow(m_RecordFlagChanged, "RecordFlagChangedHandler:", &WifiPairingPanelController::RecordFlagChangedHandler);
  follow(m_SavedDeviceFlagChanged, "SavedDeviceFlagChangedHandler:",
         &WifiPairingPanelController::SavedDeviceFlagChangedHandler);
  follow(m_WifiDataFlagChanged, "WifiDataFlagChangedHandler:", &WifiPairingPanelController::WifiDataFlagChangedHandler);
  follow(m_DeviceRecordFlagChanged, "DeviceRecordFlagChangedHandler:",
         &WifiPairingPanelController::DeviceRecordFlagChangedHandler);
  follow(m_WindowsChangedFlagChanged, "WindowsChangedFlagHandler:",
         &WifiPairingPanelController::WindowsChangedFlagHandler);
  follow(m_WifiPairingFlowChanged, "WifiPairingFlowChangedHandler:",
         &WifiPairingPanelController::WifiPairingFlowChangedHandler);

  WifiPairingDataStore::Callbacks callbacks;
  callbacks.windowState = [this] { return StoreWindowState(); };
  // The store counts its own toggles; the window's flag toggles with each, so every
  // store toggle is a change here.
  callbacks.savedDeviceFlagChanged = [this](int) { setSavedDeviceFlag(m_SavedDeviceFlag != 0 ? 0 : 1); };
  callbacks.wifiDataFlagChanged = [this](int) { setWifiDataFlag(m_WifiDataFlag != 0 ? 0 : 1); };
  callbacks.setWifiPairingFlowStatus = [this](int status) { setWifiPairingFlowStatus(status); };
  m_Store = std::make_unique<WifiPairingDataStore>(
      m_Options.store.has_value() ? *m_Options.store : WifiPairingDataStore::Options::FromShell(),
      std::move(callbacks));

  m_TableModel = new WifiPairingTableModel(this, m_Alive.Context());
  m_BasicSceneController = std::make_unique<BasicWifiPairingSceneController>(this);
  m_CurrentSceneController = m_BasicSceneController.get();
  m_LoginCodeWindowController = std::make_shared<LoginCodeWindowController>(QStringLiteral("LoginCodeWindow"));
  m_PreparationController =
      std::make_shared<SystemPreparationPanelController>(QStringLiteral("SystemPreparationPanel"));
  m_DiscoveryTimer = new QTimer(m_Alive.Context());
  m_DiscoveryTimer->setSingleShot(true);
  m_DiscoveryTimer->setInterval(m_Options.discoveryTimerMs);
  QObject::connect(m_DiscoveryTimer, &QTimer::timeout, m_Alive.Context(), [this] { onDiscoveryTick(); });
  m_ProbeState = kProbeIdle;
  m_CurrentDeviceAndAP = -1;
}

WifiPairingPanelController::~WifiPairingPanelController() {
  close();
  // Before the members the handlers reach start to go.
  m_OwnSubscriptions.clear();
}

ShellWindow* WifiPairingPanelController::window() { return m_BasicPanel.data(); }

WifiPairingPanelController::Window* WifiPairingPanelController::PanelWindow() {
  Load();
  return m_BasicPanel.data();
}

WifiPairingPanel* WifiPairingPanelController::Panel() const { return m_BasicPanel.data(); }

void WifiPairingPanelController::showWindow() {
  QV_DCHECK_ON_GUI_THREAD();
  Load();
  if (m_BasicPanel == nullptr) return;
  m_BasicPanel->show();
  imWifiRefresh_Click();
}

void WifiPairingPanelController::close() {
  QV_DCHECK_ON_GUI_THREAD();
  ++m_CloseCount;
  // No report may start on this controller once its window is going: leaving the
  // observers waits for one that runs.
  if (m_Observing) {
    m_Options.facade->RemoveBelongingsObserver(this);
    m_Observing = false;
  }
  StopWindowScan();
  if (m_DiscoveryTimer != nullptr) m_DiscoveryTimer->stop();
  if (m_WifiDiscoveryFlowController != nullptr) {
    m_DiscoveryFlowSubscription.Reset();
    m_WifiDiscoveryFlowController.reset();
  }
  // Either may be gone already (DropHelperWindows).
  if (m_LoginCodeWindowController != nullptr) {
    m_LoginCodeSubscription.Reset();
    m_LoginCodeWindowController->close();
  }
  if (m_PreparationController != nullptr) m_PreparationController->close();
  if (m_CurrentSceneController != nullptr && m_BasicPanel != nullptr) m_CurrentSceneController->TakeRest();
  if (m_AddressProbe != nullptr) m_AddressProbe->Abandon();
  delete m_BasicPanel.data();
  m_BasicPanel.clear();
  // Once the window has gone from the screen: waits for an abandoned probe's
  // thread, which still calls into the facade.
  m_AddressProbe.reset();
}

void WifiPairingPanelController::Load() {
  if (m_BasicPanel != nullptr) return;
  auto* window = new Window();
  window->setObjectName(QStringLiteral("WifiPairingPanel"));
  m_BasicPanel = window;
  LOG(LS_INFO) << "WifiPairingPanelController - window " << m_WindowName.toStdString();
  awakeFromNib();
}

void WifiPairingPanelController::awakeFromNib() {
  Window* panel = m_BasicPanel.data();
  ResetLanguage(&m_Texts);
  ResetToolTips(panel);
  InitLayout(panel);
  ReadFeatureSet(&m_Texts);

  m_RecordFlag = m_WifiDataFlag = m_DeviceRecordFlag = m_SavedDeviceFlag = m_FlowStatus = 0;
  m_wifiPwd = 1;
  m_deviceLoginCode = 1;
  m_ReConnect = false;
  m_WifiPairingFlowStatus = 0;
  m_WindowsChangedFlag = 0;
  m_WifiConnectingState = false;
  m_DiscoveredRecords.clear();
  m_DeviceRecords.clear();
  m_AllDataDic.clear();
  m_SelectedDeviceAndAPRow = -1;
  m_SelectedDeviceRow = -1;
  SetUpTables();
  DeviceLoad();
  SetSceneState(kSceneState_Step1);

  StartWindowScan();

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

  RequestAccessPointList();
}

void WifiPairingPanelController::SetUpTables() {
  Window* panel = m_BasicPanel.data();
  for (QTableView* view : {panel->imDeviceAndAPList, panel->imDeviceList2}) {
    view->setModel(m_TableModel);
    view->horizontalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->hide();
    view->verticalHeader()->setMinimumSectionSize(1);
    view->verticalHeader()->setDefaultSectionSize(WifiPairingTableModel::kRowHeight);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(false);
  }
  QObject* alive = m_Alive.Context();
  QObject::connect(panel->imDeviceAndAPList->selectionModel(), &QItemSelectionModel::selectionChanged, alive,
                   [this] { OnDeviceAndAPViewSelection(); });
  QObject::connect(panel->imDeviceList2->selectionModel(), &QItemSelectionModel::selectionChanged, alive,
                   [this] { OnDeviceViewSelection(); });
  QObject::connect(panel->imDeviceAndAPList, &QAbstractItemView::clicked, alive, [this] { OnDeviceAndAPSelected(); });
  QObject::connect(panel->imDeviceList2, &QAbstractItemView::clicked, alive, [this] { OnDeviceSelected(); });
  QObject::connect(panel->imDeviceAndAPList, &QAbstractItemView::doubleClicked, alive,
                   [this] { OnDeviceAndAPDoubleClick(); });
  QObject::connect(panel->imDeviceList2, &QAbstractItemView::doubleClicked, alive, [this] { OnDeviceDoubleClick(); });

  const auto click = [alive](QAbstractButton* button, std::function<void()> action) {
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

void WifiPairingPanelController::SetInt(int* field, int value, OVCEvent& event) {
  QV_DCHECK_ON_GUI_THREAD();
  if (*field == value) return;
  const int old = *field;
  *field = value;
  event.Raise(QVariantList{QVariant::fromValue(static_cast<::WifiPairingPanelController*>(this)), QVariant(old),
                           QVariant(value)});
}

void WifiPairingPanelController::setWifiPairingFlowStatus(int status) {
  SetInt(&m_WifiPairingFlowStatus, status, m_WifiPairingFlowChanged);
}
void WifiPairingPanelController::setWindowsChangedFlag(int flag) {
  SetInt(&m_WindowsChangedFlag, flag, m_WindowsChangedFlagChanged);
}
void WifiPairingPanelController::setRecordFlag(int flag) { SetInt(&m_RecordFlag, flag, m_RecordFlagChanged); }
void WifiPairingPanelController::setWifiDataFlag(int flag) { SetInt(&m_WifiDataFlag, flag, m_WifiDataFlagChanged); }
void WifiPairingPanelController::setDeviceRecordFlag(int flag) {
  SetInt(&m_DeviceRecordFlag, flag, m_DeviceRecordFlagChanged);
}
void WifiPairingPanelController::setSavedDeviceFlag(int flag) {
  SetInt(&m_SavedDeviceFlag, flag, m_SavedDeviceFlagChanged);
}
void WifiPairingPanelController::setFlowStatus(int status) { SetInt(&m_FlowStatus, status, m_FlowStatusChanged); }

void WifiPairingPanelController::setDeviceType(int type) {
  QV_DCHECK_ON_GUI_THREAD();
  m_deviceType = type;
}

void WifiPairingPanelController::setWifiPwd(int secured) {
  QV_DCHECK_ON_GUI_THREAD();
  m_wifiPwd = secured;
}

void WifiPairingPanelController::setDeviceLoginCode(int needed) {
  QV_DCHECK_ON_GUI_THREAD();
  m_deviceLoginCode = needed;
}

void WifiPairingPanelController::setReConnect(bool reconnect) {
  QV_DCHECK_ON_GUI_THREAD();
  m_ReConnect = reconnect;
}

void WifiPairingPanelController::setCurrentRecord(const BelongingsRecordApple* record) {
  QV_DCHECK_ON_GUI_THREAD();
  m_CurrentRecord = record != nullptr ? record->copyWithZone() : nullptr;
}

void WifiPairingPanelController::setAPAndDeviceName(const QString& name) {
  QV_DCHECK_ON_GUI_THREAD();
  m_APAndDeviceName = name;
}

void WifiPairingPanelController::SetSceneState(int32_t state) {
  QV_DCHECK_ON_GUI_THREAD();
  if (state == m_currentSceneState) return;
  m_currentSceneState = state;
  // The model's answers follow the step: both tables ask again.
  m_TableModel->reloadData();
  ApplySelections();
}

void WifiPairingPanelController::setWifiConnectingState(bool connected) { m_WifiConnectingState = connected; }

void WifiPairingPanelController::SetWifiSemaphore() { m_WifiSemaphore.Signal(); }

void WifiPairingPanelController::SetWifiDiscoveryFlowStatus(int32_t) {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_WifiDiscoveryFlowController != nullptr) {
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
  std::array<uint8_t, 6> bytes{};
  std::memcpy(bytes.data(), mac, bytes.size());
  return WifiPairingDataStore::MACToString(bytes);
}

QString WifiPairingPanelController::DravelinMode() const {
  return m_Options.shell->m_sDravelinMode();
}

bool WifiPairingPanelController::ModeIs(const char* mode) const {
  return DravelinMode().compare(QString::fromUtf8(mode), Qt::CaseInsensitive) == 0;
}

void WifiPairingPanelController::OnMain(std::function<void()> task) {
  if (GuiThread::IsGuiThread()) {
    task();
    return;
  }
  PostToWindow(QPointer<QObject>(m_Alive.Context()), [task = std::move(task)](QObject*) { task(); });
}

// --- The pairing store ---------------------------------------------------

void WifiPairingPanelController::PrepareStore() {
  QString label;
  QString configPath;
  if (std::shared_ptr<ProfileData> profile = m_Options.shell->m_pdProfile()) {
    label = profile->LabelName();
    configPath = profile->ConfigPath();
  }
  m_Store->setProfile(label, configPath);
  m_Store->setDravelinMode(DravelinMode());
}

WifiPairingWindowState WifiPairingPanelController::StoreWindowState() const {
  WifiPairingWindowState state;
  state.deviceType = m_deviceType;
  if (const TableViewEntity* row = SelectedDeviceAndAPEntity()) state.selectedRow = *row;
  if (m_SelectedDeviceRow >= 0 && static_cast<size_t>(m_SelectedDeviceRow) < m_DeviceRecords.size()) {
    const BelongingsRecordApple& record = *m_DeviceRecords[static_cast<size_t>(m_SelectedDeviceRow)];
    WifiPairingWindowState::Receiver receiver;
    receiver.m_Name = record.m_Name();
    if (record.m_MACLength() >= 6) std::memcpy(receiver.m_MAC.data(), record.m_MAC(), receiver.m_MAC.size());
    state.selectedDevice = receiver;
  }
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
  if (!GuiThread::IsGuiThread()) {
    OnMain([this, accessPoints] { OnWifiScanDone(accessPoints); });
    return;
  }
  m_Store->OnWifiScanDone(accessPoints);
}

// --- The list ------------------------------------------------------------

void WifiPairingPanelController::RecordFlagChangedHandler(const QVariant&) { BuildList(false); }
void WifiPairingPanelController::SavedDeviceFlagChangedHandler(const QVariant&) { BuildList(false); }
void WifiPairingPanelController::WifiDataFlagChangedHandler(const QVariant&) { BuildList(true); }

void WifiPairingPanelController::RefreshList() {
  SavedDeviceFlagChangedHandler(QVariant());
  WifiDataFlagChangedHandler(QVariant());
}

void WifiPairingPanelController::BuildList(bool logOtherWifi) {
  QV_DCHECK_ON_GUI_THREAD();
  std::optional<TableViewEntity> chosen;
  if (const TableViewEntity* row = SelectedDeviceAndAPEntity()) chosen = *row;
  m_AllDataDic =
      BuildDeviceAndAPList(m_Store->m_SaveDeviceDic(), m_DiscoveredRecords, m_Store->m_WifiDic(), m_Texts.SearchAPName,
                           logOtherWifi);
  // The chosen row stays chosen when it is still listed.
  m_SelectedDeviceAndAPRow = -1;
  if (chosen.has_value()) {
    for (size_t i = 0; i < m_AllDataDic.size(); ++i) {
      if (m_AllDataDic[i].Type() == chosen->Type() && m_AllDataDic[i].Name() == chosen->Name()) {
        m_SelectedDeviceAndAPRow = static_cast<int>(i);
        break;
      }
    }
  }
  m_TableModel->reloadData();
  ApplySelections();
}

void WifiPairingPanelController::DeviceRecordFlagChangedHandler(const QVariant&) {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_SelectedDeviceRow >= static_cast<int>(m_DeviceRecords.size())) m_SelectedDeviceRow = -1;
  m_TableModel->reloadData();
  ApplySelections();
}

const TableViewEntity* WifiPairingPanelController::SelectedDeviceAndAPEntity() const {
  if (m_SelectedDeviceAndAPRow < 0 || static_cast<size_t>(m_SelectedDeviceAndAPRow) >= m_AllDataDic.size()) {
    return nullptr;
  }
  return &m_AllDataDic[static_cast<size_t>(m_SelectedDeviceAndAPRow)];
}

void WifiPairingPanelController::selectDeviceAndAPRow(int row) {
  QV_DCHECK_ON_GUI_THREAD();
  const bool listed = row >= 0 && static_cast<size_t>(row) < m_AllDataDic.size() &&
                      m_AllDataDic[static_cast<size_t>(row)].Type() != TableViewEntity::kGroupTitle;
  m_SelectedDeviceAndAPRow = listed ? row : -1;
  ApplySelections();
}

void WifiPairingPanelController::selectDeviceRow(int row) {
  QV_DCHECK_ON_GUI_THREAD();
  m_SelectedDeviceRow = row >= 0 && static_cast<size_t>(row) < m_DeviceRecords.size() ? row : -1;
  ApplySelections();
}

void WifiPairingPanelController::ApplySelections() {
  if (m_BasicPanel == nullptr) return;
  m_ApplyingSelection = true;
  const auto apply = [this](QTableView* view, int row) {
    QItemSelectionModel* selection = view->selectionModel();
    if (selection == nullptr) return;
    if (row >= 0 && row < m_TableModel->rowCount()) {
      selection->select(m_TableModel->index(row, 0),
                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
      selection->clearSelection();
    }
  };
  // Each table shows its choice only in the step whose rows it lists.
  apply(m_BasicPanel->imDeviceAndAPList,
        m_currentSceneState == kSceneState_Step1 ? m_SelectedDeviceAndAPRow : -1);
  apply(m_BasicPanel->imDeviceList2, m_currentSceneState == kSceneState_Step3 ? m_SelectedDeviceRow : -1);
  m_ApplyingSelection = false;
}

void WifiPairingPanelController::OnDeviceAndAPViewSelection() {
  if (m_ApplyingSelection || m_BasicPanel == nullptr || m_currentSceneState != kSceneState_Step1) return;
  const QModelIndexList rows = m_BasicPanel->imDeviceAndAPList->selectionModel()->selectedRows();
  const int row = rows.isEmpty() ? -1 : rows.first().row();
  const TableViewEntity* entity = m_TableModel->EntityAt(row);
  if (entity != nullptr && entity->Type() == TableViewEntity::kGroupTitle) {
    // A title row is never chosen: deselected at once.
    m_SelectedDeviceAndAPRow = -1;
    ApplySelections();
    return;
  }
  m_SelectedDeviceAndAPRow = entity != nullptr ? row : -1;
}

void WifiPairingPanelController::OnDeviceViewSelection() {
  if (m_ApplyingSelection || m_BasicPanel == nullptr || m_currentSceneState != kSceneState_Step3) return;
  const QModelIndexList rows = m_BasicPanel->imDeviceList2->selectionModel()->selectedRows();
  const int row = rows.isEmpty() ? -1 : rows.first().row();
  m_SelectedDeviceRow = row >= 0 && static_cast<size_t>(row) < m_DeviceRecords.size() ? row : -1;
}

void WifiPairingPanelController::SelectPairingData(const QString& deviceName) {
  QV_DCHECK_ON_GUI_THREAD();
  const int64_t row = searchAPAndDeviceRow(deviceName, TableViewEntity::kSavedPairing);
  if (row < 0) return;
  setAPAndDeviceName(deviceName);
  setDeviceType(TableViewEntity::kSavedPairing);
  selectDeviceAndAPRow(static_cast<int>(row));
}

// --- Clicks --------------------------------------------------------------

void WifiPairingPanelController::OnDeviceAndAPSelected() {
  QV_DCHECK_ON_GUI_THREAD();
  // Going through 1 makes each new selection apply scene 2 again.
  setWifiPairingFlowStatus(1);
  LOG(LS_INFO) << "click wifi";
  m_CurrentDeviceAndAP = m_SelectedDeviceAndAPRow;
  if (const TableViewEntity* row = SelectedDeviceAndAPEntity()) {
    setDeviceType(row->Type());
    setWifiPairingFlowStatus(2);
  }
}

void WifiPairingPanelController::OnWifiSelected() {
  QV_DCHECK_ON_GUI_THREAD();
  if (const TableViewEntity* row = SelectedDeviceAndAPEntity()) {
    setDeviceType(row->Type());
    setWifiPairingFlowStatus(2);
  }
}

void WifiPairingPanelController::OnDeviceSelected() {
  QV_DCHECK_ON_GUI_THREAD();
  setWifiPairingFlowStatus(4);
  LOG(LS_INFO) << "ROW = " << m_SelectedDeviceRow;
  if (m_SelectedDeviceRow < 0 || static_cast<size_t>(m_SelectedDeviceRow) >= m_DeviceRecords.size()) return;
  BelongingsRecordApple& record = *m_DeviceRecords[static_cast<size_t>(m_SelectedDeviceRow)];
  record.setM_OwnerID(m_pSetting != nullptr ? m_pSetting->JoinerID() : QString());
  if ((record.m_Attr() & 1) != 0) {
    record.setM_Password(QString());
    setDeviceLoginCode(0);
  } else {
    setDeviceLoginCode(1);
  }
  setWifiPairingFlowStatus(5);
}

void WifiPairingPanelController::OnDeviceAndAPDoubleClick() {
  QV_DCHECK_ON_GUI_THREAD();
  const TableViewEntity* row = SelectedDeviceAndAPEntity();
  if (row == nullptr) return;
  setDeviceType(row->Type());
  imSelect_Click();
}

void WifiPairingPanelController::OnDeviceDoubleClick() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_SelectedDeviceRow < 0 || static_cast<size_t>(m_SelectedDeviceRow) >= m_DeviceRecords.size()) return;
  if ((m_DeviceRecords[static_cast<size_t>(m_SelectedDeviceRow)]->m_Attr() & 1) == 0) return;
  imDeviceOK();
}

void WifiPairingPanelController::imTrash_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (SelectedDeviceAndAPEntity() == nullptr || m_deviceType != TableViewEntity::kSavedPairing) return;
  DeviceReLoad();
  setWifiPairingFlowStatus(1);
  setSavedDeviceFlag(m_SavedDeviceFlag != 0 ? 0 : 1);
}

void WifiPairingPanelController::imFindByIP_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  setDeviceType(3);
  setWifiPairingFlowStatus(5);
  imSelect_Click();
}

void WifiPairingPanelController::imClose_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_currentSceneState == kSceneState_Step1) {
    m_Options.shell->TerminateWifiUtility();
    ExitApp();
    return;
  }
  // Back to the first step: a typed address's probe is left behind.
  if (AddressProbing()) {
    m_AddressProbe->Abandon();
    ShowAddressProbing(false);
  }
  setWindowsChangedFlag(0);
  StopWindowScan();
  if (m_BasicPanel != nullptr) {
    m_BasicPanel->imWifiPwd->clear();
    m_BasicPanel->imClose->mouseExited();
    m_BasicPanel->imClose->update();
  }
  SetSceneState(kSceneState_Step1);
  setWifiPairingFlowStatus(1);
  SetWifiDiscoveryFlowStatus(WifiDiscoveryFlowController::kReady);
  StartWindowScan();
  if (m_deviceType == 3) setDeviceType(0);
  m_DiscoveredRecords.clear();
  m_DeviceRecords.clear();
  m_SelectedDeviceRow = -1;
  m_TableModel->reloadData();
  ApplySelections();
}

bool WifiPairingPanelController::AddressProbing() const {
  return m_AddressProbe != nullptr && m_AddressProbe->Running();
}

void WifiPairingPanelController::imMin_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_BasicPanel != nullptr) m_BasicPanel->showMinimized();
}

void WifiPairingPanelController::ExitApp() {
  QV_DCHECK_ON_GUI_THREAD();
  // Whatever the probe still answers comes too late to log in.
  if (m_AddressProbe != nullptr) m_AddressProbe->Abandon();
  if (m_pSetting != nullptr) AppSetting::SaveSetting(m_pSetting);
  m_Options.shell->QuitApplication(0);
}

// --- Refresh and the LAN probe ---------------------------------------------

bool WifiPairingPanelController::ToggleProbe(CustomShapeButton* button, BusyIndicator* spinner) {
  switch (m_ProbeState) {
    case kProbeIdle:
      imCurrentRefreshBtn = button;
      cpiCurrentRefresh = spinner;
      if (m_Options.facade->StartProbeLanDomain()) {
        m_ProbeState = kProbing;
        button->setEnabled(false);
      }
      return true;
    case kProbing:
      imCurrentRefreshBtn = button;
      cpiCurrentRefresh = spinner;
      m_Options.facade->StopProbeLanDomain();
      m_ProbeState = kProbeStopping;
      return false;
    default: return false;
  }
}

void WifiPairingPanelController::imWifiRefresh_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_BasicPanel == nullptr) return;
  if (!ToggleProbe(m_BasicPanel->imWifiRefresh, m_BasicPanel->cpiWifiRefresh)) return;
  RequestAccessPointList();
  setWifiPairingFlowStatus(1);
  m_BasicPanel->imSelect->setEnabled(false);
}

void WifiPairingPanelController::imDeviceRefresh_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_BasicPanel == nullptr) return;
  ToggleProbe(m_BasicPanel->imDeviceRefresh, m_BasicPanel->cpiDeviceRefresh);
  setWifiPairingFlowStatus(4);
}

void WifiPairingPanelController::RequestAccessPointList() {
  QV_DCHECK_ON_GUI_THREAD();
  if (IsDongleRoad()) {
    DongleRequestWifiList();
    return;
  }
  if (m_WifiDiscoveryFlowController == nullptr) return;
  const LivenessToken<WifiPairingPanelController>::Handle alive = m_Alive.Watch();
  m_WifiDiscoveryFlowController->ScanWifi([this, alive](const QMap<QString, QString>& list) {
    if (alive.Alive()) OnWifiScanDone(list);
  });
}

void WifiPairingPanelController::StartWindowScan() {
  QV_DCHECK_ON_GUI_THREAD();
  if (!m_Observing) m_Observing = m_Options.facade->AddBelongingsObserver(this);
  m_Options.facade->StartScanBelongings();
  m_bStartScanBelongings = true;
}

void WifiPairingPanelController::StopWindowScan() {
  QV_DCHECK_ON_GUI_THREAD();
  if (!m_bStartScanBelongings) return;
  m_Options.facade->StopScanBelongings();
  m_bStartScanBelongings = false;
}

void WifiPairingPanelController::StopProbe() {
  QV_DCHECK_ON_GUI_THREAD();
  if (cpiCurrentRefresh != nullptr) {
    cpiCurrentRefresh->stopAnimation();
    cpiCurrentRefresh->hide();
  }
  m_Options.facade->StopProbeLanDomain();
  m_ProbeState = kProbeStopping;
}

void WifiPairingPanelController::WaitForProbeStop() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_ProbeState != kProbeStopping) return;
  const LivenessToken<WifiPairingPanelController>::Handle alive = m_Alive.Watch();
  {
    const GuiLoopWaits::Scope waiting(m_Waits);
    RunLoopWaitUntil(false, [this, alive] { return !alive.Alive() || m_ProbeState != kProbeStopping; },
                     m_Options.probeStopBoundSeconds);
  }
  if (!alive.Alive()) return;
  if (m_ProbeState == kProbeStopping) {
    LOG(LS_WARNING) << "WiFiPairingWindow - the probe did not report its end; probe state 0";
    m_ProbeState = kProbeIdle;
  }
}

bool WifiPairingPanelController::ChangeProgressAndWait(int flag) {
  QV_DCHECK_ON_GUI_THREAD();
  m_WindowsChangedSemaphore.Reset();
  setWindowsChangedFlag(flag);
  const GuiLoopWaits::Scope waiting(m_Waits);
  return m_WindowsChangedSemaphore.Wait(m_Options.windowsChangedBoundSeconds);
}

void WifiPairingPanelController::OnScanEvent(int32_t status) {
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
  if (m_BasicPanel == nullptr) return;
  if (cpiCurrentRefresh != nullptr) {
    cpiCurrentRefresh->show();
    cpiCurrentRefresh->raise();
    cpiCurrentRefresh->startAnimation();
  }
  if (imCurrentRefreshBtn != nullptr) {
    imCurrentRefreshBtn->setEnabled(true);
    imCurrentRefreshBtn->setImage(QImage());
    imCurrentRefreshBtn->setAlternateImage(QImage());
    imCurrentRefreshBtn->setHoverimage(QImage());
  }
}

void WifiPairingPanelController::execStopRefreshSpinning() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_BasicPanel == nullptr) return;
  if (cpiCurrentRefresh != nullptr) {
    cpiCurrentRefresh->stopAnimation();
    cpiCurrentRefresh->hide();
  }
  if (imCurrentRefreshBtn != nullptr) {
    imCurrentRefreshBtn->setImage(LoadImage(QString::fromLatin1(kRefreshImage)));
    imCurrentRefreshBtn->setHoverimage(LoadImage(QString::fromLatin1(kRefreshHoverImage)));
  }
  m_ProbeState = kProbeIdle;
  if (imCurrentRefreshBtn != nullptr) imCurrentRefreshBtn->setEnabled(true);
  if (m_currentSceneState == kSceneState_Step1) m_BasicPanel->imSelect->setEnabled(true);
}

// --- Scan reports ----------------------------------------------------------

void WifiPairingPanelController::addDiscoverBelongingRecord(BelongingsRecordApple* record) {
  if (record == nullptr) return;
  std::shared_ptr<BelongingsRecordApple> copy = record->copyWithZone();
  PostToWindow(QPointer<QObject>(m_Alive.Context()), [this, copy](QObject*) { addRecord(copy); });
}

void WifiPairingPanelController::delDiscoverBelongingRecord(BelongingsRecordApple* record) {
  if (record == nullptr || record->m_CommWay() == 0) return;
  std::shared_ptr<BelongingsRecordApple> copy = record->copyWithZone();
  PostToWindow(QPointer<QObject>(m_Alive.Context()), [this, copy](QObject*) { removeRecord(*copy); });
}

int WifiPairingPanelController::IsBelongingRecordExist(const BelongingsRecordApple& record) const {
  const std::vector<std::shared_ptr<BelongingsRecordApple>>* list = nullptr;
  if (m_currentSceneState == kSceneState_Step1) list = &m_DiscoveredRecords;
  if (m_currentSceneState == kSceneState_Step3) list = &m_DeviceRecords;
  if (list == nullptr) return -1;
  for (size_t i = 0; i < list->size(); ++i) {
    const BelongingsRecordApple& listed = *(*list)[i];
    if (record.m_CommWay() == 2 && listed.jid() == record.jid()) return static_cast<int>(i);
    if (record.m_CommWay() == 1 && listed.m_Address() == record.m_Address()) return static_cast<int>(i);
  }
  return -1;
}

void WifiPairingPanelController::addRecord(std::shared_ptr<BelongingsRecordApple> record) {
  QV_DCHECK_ON_GUI_THREAD();
  if (record == nullptr || !m_bStartScanBelongings) return;
  if (record->m_CommWay() != 0 && IsBelongingRecordExist(*record) >= 0) return;
  record->setM_WantedFeature(record->m_SupportedFeatures() == 2 ? 2 : 1);
  const std::string name = record->m_Name().toStdString();
  LOG(LS_INFO) << "addRecord - DiscoveredRecords - record = " << name << ", scene step:" << m_currentSceneState;
  m_DiscoveredRecords.push_back(record);
  switch (m_currentSceneState) {
    case kSceneState_Step1:
      LOG(LS_INFO) << "addRecord - DiscoveredRecords - record = " << name;
      setRecordFlag(m_RecordFlag != 0 ? 0 : 1);
      break;
    case kSceneState_Step2:
      LOG(LS_INFO) << "addRecord - record in kSceneState_Step2 !!!!!! ";
      LOG(LS_INFO) << "addRecord - kSceneState_Step2 - record = " << name;
      break;
    case kSceneState_Step3: {
      LOG(LS_INFO) << "addRecord - DeviceRecords - record = " << name;
      m_DeviceRecords.push_back(record);
      setDeviceRecordFlag(m_DeviceRecordFlag != 0 ? 0 : 1);
      const TableViewEntity* chosen = SelectedDeviceAndAPEntity();
      if (chosen == nullptr) {
        LOG(LS_INFO) << "addRecord: No selection";
        break;
      }
      QString awaited;
      if (chosen->Type() == TableViewEntity::kFoundReceiver) {
        if (auto found = chosen->DataAs<BelongingsRecordApple>()) awaited = found->m_Name();
      } else if (chosen->Type() == TableViewEntity::kSavedPairing) {
        if (auto saved = chosen->DataAs<DeviceSaveEntity>()) awaited = saved->DeviceName();
      } else {
        break;
      }
      if (record->m_Name() == awaited) {
        setCurrentRecord(record.get());
        m_WifiDiscoverySemaphore.Signal();
      }
      break;
    }
    default: break;
  }
}

void WifiPairingPanelController::removeRecord(const BelongingsRecordApple& record) {
  QV_DCHECK_ON_GUI_THREAD();
  const int index = IsBelongingRecordExist(record);
  if (index < 0) return;
  if (m_currentSceneState == kSceneState_Step1) {
    m_DiscoveredRecords.erase(m_DiscoveredRecords.begin() + index);
    setRecordFlag(m_RecordFlag != 0 ? 0 : 1);
    return;
  }
  m_DeviceRecords.erase(m_DeviceRecords.begin() + index);
  if (m_SelectedDeviceRow == index) {
    m_SelectedDeviceRow = -1;
  } else if (m_SelectedDeviceRow > index) {
    --m_SelectedDeviceRow;
  }
  setDeviceRecordFlag(m_DeviceRecordFlag != 0 ? 0 : 1);
}

// --- The progress box ------------------------------------------------------

bool WifiPairingPanelController::ProgressBoxAnswers(int oldFlag, int newFlag, int deviceType) {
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
    case WifiPairingProgress::kReconnecting: return true;
    default: return false;
  }
}

void WifiPairingPanelController::WindowsChangedFlagHandler(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change || !ProgressBoxAnswers(change->oldValue, change->newValue, m_deviceType)) return;
  const int newFlag = change->newValue;
  // No box once it was dropped (DropHelperWindows): no signal either.
  if (m_PreparationController == nullptr) return;
  SystemPreparationPanelController& box = *m_PreparationController;
  const auto bringBack = [&box] {
    box.showWindow();
    if (ShellWindow* window = box.window()) window->makeKeyAndOrderFront();
  };
  const bool reconnecting = WifiPairingProgressOf(newFlag) == WifiPairingProgress::kReconnecting;
  if (reconnecting) bringBack();
  box.PanelWindow();
  if (ShellWindow* window = box.window()) window->hideCloseAndZoomButtons();
  launchConnectAPOrDeviceWindow(m_Texts.ProgressText(newFlag));
  if (!reconnecting) bringBack();
  m_WindowsChangedSemaphore.Signal();
}

void WifiPairingPanelController::launchConnectAPOrDeviceWindow(const QString& text) {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_PreparationController == nullptr) return;
  const QImage background = LoadImage(QString::fromLatin1(kProgressBackground));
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
  if (scene != WifiPairingStatus::kUnknown && scene != WifiPairingStatus::kStart &&
      m_CurrentSceneController != nullptr) {
    m_CurrentSceneController->ChangeScene(newStatus);
  }
}

}  // namespace qvui
