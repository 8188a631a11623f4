/*
 * Runs the pairing window's roads: choosing a row, changing the Wi-Fi, logging in, connecting by
 * IP, asking whether to keep waiting, and reconnecting. Enter carries a Run from step to step:
 * Perform does the step's work and answers a Turn, and Next maps step and Turn to the following
 * step until kDone. Roads nest, since a step may start another road and go on when that one
 * returns. Waits keep the GUI loop turning, so a close, a click or a timer can come in between;
 * steps therefore compare close counts after waiting. Logins and address probes answer later, in
 * runs of their own.
 */
#include "ui/WifiConnectionRoad.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/DongleFlowStatus.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCStatus.h"
#include "app/ReceiverFacade.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "app/UserDefaults.h"
#include "app/WifiPairingStatus.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "core/ProgramExit.h"
#include "pairing/DeviceSaveEntity.h"
#include "pairing/PairingCipher.h"
#include "pairing/WifiDiscoveryFlowController.h"
#include "platform/Ipv4Watcher.h"  // completes the discovery flow's options
#include "player/QVPlayerConfiguration.h"
#include "ui/AddressProbe.h"
#include "ui/BusyIndicator.h"
#include "ui/CustomShapeButton.h"
#include "ui/LoginCodeWindowController.h"
#include "ui/LoginErrorAlert.h"
#include "ui/SystemPreparationPanelController.h"
#include "ui/WifiPairingLanProbe.h"
#include "ui/WifiPairingPanel.h"
#include "ui/WifiPairingPanelOptions.h"
#include "ui/WifiPairingProgress.h"
#include "ui/WifiPairingProperties.h"
#include "ui/WifiPairingSelection.h"
#include "ui/WifiPairingTexts.h"
#include "ui/WifiRoadHost.h"

namespace qvui {

namespace {

// Four dot-separated numbers 0..255, each of at most three digits (leading zeros
// allowed); the whole text must match.
const QRegularExpression& RoadIPFormat() {
  static const QRegularExpression format(QRegularExpression::anchoredPattern(
      QStringLiteral("((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)")));
  return format;
}

// The address a matching text means: each number read in decimal, as the user
// wrote it ("010" is ten; the socket layer would read it as octal or refuse it).
QString RoadCanonicalAddress(const QString& text) {
  QStringList numbers = text.split(QLatin1Char('.'));
  for (QString& number : numbers) number = QString::number(number.toInt());
  return numbers.join(QLatin1Char('.'));
}

// Bit 0 of the attributes: the receiver takes no login code.
bool RoadNeedsLoginCode(const BelongingsRecordApple& record) { return (record.m_Attr() & 1) == 0; }

constexpr int kRoadTypeSaved = TableViewEntity::kSavedPairing;
constexpr int kRoadTypeReceiver = TableViewEntity::kFoundReceiver;
constexpr int kRoadTypeAccessPoint = TableViewEntity::kAccessPoint;
// A deviceType of this value means the address form is in use, so SelectRow and WifiOK test for it
// before they look at a chosen row.
constexpr int kRoadTypeByIP = TableViewEntity::kGroupTitle;  // deviceType 3: connect by IP

constexpr int kRoadStep1 = WifiRoadHost::kSceneState_Step1;
constexpr int kRoadStep2 = WifiRoadHost::kSceneState_Step2;
constexpr int kRoadStep3 = WifiRoadHost::kSceneState_Step3;

}  // namespace

// One road's state, kept on Enter's stack while the road runs. Steps hand their results on through
// it. A nested road has a Run of its own, so it cannot change the row, network or type the outer
// road is working with. m_Runs points at it, so it must not move.
struct WifiConnectionRoad::Run {
  WifiRoadStep step = WifiRoadStep::kIdle;
  // close() counted when the run started (the saved-receiver road counts again
  // when it starts, as Select's own wait is behind it).
  uint64_t closeCount = 0;
  // The chosen row, a copy: the list may be rebuilt while the road waits.
  std::optional<TableViewEntity> row;
  // The deviceType as WifiOK, DeviceOK or LoginAnswered read it. Later steps of that road branch
  // on this copy, even when the property changes during a wait.
  int type = 0;
  QString ssid;
  QString password;
  // The login-code field's text (device OK), or the typed address (connect by IP).
  QString text;
  // Shared ownership keeps the saved entry alive when the list is rebuilt during the road's waits.
  std::shared_ptr<DeviceSaveEntity> saved;
  // For a saved receiver this is a private copy. For a receiver or access-point row it is the
  // list's own record, so the owner and password written at login show up there too.
  std::shared_ptr<BelongingsRecordApple> record;
  // Wi-Fi OK holds the discovery flow through its waits; close() lets it go.
  std::optional<GuiHold<WifiDiscoveryFlowController>> flow;
  bool found = false;
  // The login's answer: 0 is success, any other value an error code for the alert.
  int32_t result = 0;
};

const char* WifiRoadStepName(WifiRoadStep step) {
  // Without a default case a compiler can warn when a step is added here without a name; the
  // question mark below is for a value outside the enum.
  switch (step) {
    case WifiRoadStep::kIdle: return "kIdle";
    case WifiRoadStep::kSelect: return "kSelect";
    case WifiRoadStep::kSelectRow: return "kSelectRow";
    case WifiRoadStep::kSelectByIP: return "kSelectByIP";
    case WifiRoadStep::kSelectReceiver: return "kSelectReceiver";
    case WifiRoadStep::kSelectAccessPoint: return "kSelectAccessPoint";
    case WifiRoadStep::kSavedChangeWifi: return "kSavedChangeWifi";
    case WifiRoadStep::kSavedAwaitChange: return "kSavedAwaitChange";
    case WifiRoadStep::kSavedProbeStop: return "kSavedProbeStop";
    case WifiRoadStep::kSavedAwaitDevice: return "kSavedAwaitDevice";
    case WifiRoadStep::kSavedDeviceMissing: return "kSavedDeviceMissing";
    case WifiRoadStep::kSavedDeviceFound: return "kSavedDeviceFound";
    case WifiRoadStep::kWifiOK: return "kWifiOK";
    case WifiRoadStep::kWifiOKByIP: return "kWifiOKByIP";
    case WifiRoadStep::kWifiAnnounce: return "kWifiAnnounce";
    case WifiRoadStep::kWifiChange: return "kWifiChange";
    case WifiRoadStep::kWifiChanged: return "kWifiChanged";
    case WifiRoadStep::kWifiChangeFailed: return "kWifiChangeFailed";
    case WifiRoadStep::kWifiChangeFailedShown: return "kWifiChangeFailedShown";
    case WifiRoadStep::kDeviceOK: return "kDeviceOK";
    case WifiRoadStep::kDeviceOKByIP: return "kDeviceOKByIP";
    case WifiRoadStep::kDeviceOKAnnounce: return "kDeviceOKAnnounce";
    case WifiRoadStep::kDeviceOKLogin: return "kDeviceOKLogin";
    case WifiRoadStep::kConnectByIP: return "kConnectByIP";
    case WifiRoadStep::kAddressProbed: return "kAddressProbed";
    case WifiRoadStep::kAddressAnnounce: return "kAddressAnnounce";
    case WifiRoadStep::kLogin: return "kLogin";
    case WifiRoadStep::kLoginAnswered: return "kLoginAnswered";
    case WifiRoadStep::kLoginFailed: return "kLoginFailed";
    case WifiRoadStep::kLoginSucceeded: return "kLoginSucceeded";
    case WifiRoadStep::kModeChange: return "kModeChange";
    case WifiRoadStep::kKeepWaiting: return "kKeepWaiting";
    case WifiRoadStep::kKeepWaitingYes: return "kKeepWaitingYes";
    case WifiRoadStep::kKeepWaitingNo: return "kKeepWaitingNo";
    case WifiRoadStep::kReconnect: return "kReconnect";
    case WifiRoadStep::kReconnectSelect: return "kReconnectSelect";
    case WifiRoadStep::kDone: return "kDone";
  }
  return "?";
}

// ---- The transitions

WifiRoadStep WifiConnectionRoad::Next(WifiRoadStep step, Turn turn) {
  using S = WifiRoadStep;
  // These two turns end a road from whatever step it is in, so the cases below list only the turns
  // that lead on.
  if (turn == Turn::kEnd || turn == Turn::kClosed) return S::kDone;
  switch (step) {
    case S::kSelect: return S::kSelectRow;
    case S::kSelectRow:
      switch (turn) {
        case Turn::kByIP: return S::kSelectByIP;
        case Turn::kReceiver: return S::kSelectReceiver;
        case Turn::kAccessPoint: return S::kSelectAccessPoint;
        case Turn::kSavedPairing: return S::kSavedChangeWifi;
        default: break;
      }
      // A turn that matched no inner case leaves the switch and meets the check at the bottom; the
      // other breaks here do the same.
      break;
    case S::kSavedChangeWifi: return S::kSavedAwaitChange;
    case S::kSavedAwaitChange: return S::kSavedProbeStop;
    case S::kSavedProbeStop: return S::kSavedAwaitDevice;
    case S::kSavedAwaitDevice:
      if (turn == Turn::kFound) return S::kSavedDeviceFound;
      if (turn == Turn::kMissing) return S::kSavedDeviceMissing;
      break;
    case S::kWifiOK:
      if (turn == Turn::kByIP) return S::kWifiOKByIP;
      if (turn == Turn::kOn) return S::kWifiAnnounce;
      break;
    case S::kWifiAnnounce: return S::kWifiChange;
    case S::kWifiChange:
      if (turn == Turn::kChanged) return S::kWifiChanged;
      if (turn == Turn::kNotChanged) return S::kWifiChangeFailed;
      break;
    case S::kWifiChangeFailed: return S::kWifiChangeFailedShown;
    case S::kDeviceOK:
      if (turn == Turn::kByIP) return S::kDeviceOKByIP;
      if (turn == Turn::kSavedPairing || turn == Turn::kReceiver || turn == Turn::kAccessPoint) {
        return S::kDeviceOKAnnounce;
      }
      break;
    case S::kDeviceOKAnnounce: return S::kDeviceOKLogin;
    case S::kAddressProbed: return S::kAddressAnnounce;
    case S::kLoginAnswered:
      if (turn == Turn::kSucceeded) return S::kLoginSucceeded;
      if (turn == Turn::kFailed) return S::kLoginFailed;
      break;
    case S::kLoginSucceeded: return S::kModeChange;
    case S::kKeepWaiting:
      if (turn == Turn::kYes) return S::kKeepWaitingYes;
      if (turn == Turn::kNo) return S::kKeepWaitingNo;
      break;
    case S::kReconnect: return S::kReconnectSelect;
    // Steps missing above, such as kLogin, kWifiChanged or kSelectByIP, answer only kEnd or
    // kClosed and were dealt with at the top. Coming here means that a step method and this table
    // disagree; the road then ends instead of going on in a wrong step.
    default: break;
  }
  QV_DCHECK_MSG(false, "a road step answered a turn it has no transition for");
  return S::kDone;
}

// Calls the method behind the run's step. The method may block in a wait or run a whole nested
// road before it answers, so state shared with other roads may have changed by then.
WifiConnectionRoad::Turn WifiConnectionRoad::Perform(Run& run) {
  using S = WifiRoadStep;
  switch (run.step) {
    case S::kSelect: return Select(run);
    case S::kSelectRow: return SelectRow(run);
    case S::kSelectByIP: return SelectByIP(run);
    case S::kSelectReceiver: return SelectReceiver(run);
    case S::kSelectAccessPoint: return SelectAccessPoint(run);
    case S::kSavedChangeWifi: return SavedChangeWifi(run);
    case S::kSavedAwaitChange: return SavedAwaitChange(run);
    case S::kSavedProbeStop: return SavedProbeStop(run);
    case S::kSavedAwaitDevice: return SavedAwaitDevice(run);
    case S::kSavedDeviceMissing: return SavedDeviceMissing(run);
    case S::kSavedDeviceFound: return SavedDeviceFound(run);
    case S::kWifiOK: return WifiOK(run);
    case S::kWifiOKByIP: return WifiOKByIP(run);
    case S::kWifiAnnounce: return WifiAnnounce(run);
    case S::kWifiChange: return WifiChange(run);
    case S::kWifiChanged: return WifiChanged(run);
    case S::kWifiChangeFailed: return WifiChangeFailed(run);
    case S::kWifiChangeFailedShown: return WifiChangeFailedShown(run);
    case S::kDeviceOK: return DeviceOK(run);
    case S::kDeviceOKByIP: return DeviceOKByIP(run);
    case S::kDeviceOKAnnounce: return DeviceOKAnnounce(run);
    case S::kDeviceOKLogin: return DeviceOKLogin(run);
    case S::kConnectByIP: return ConnectByIPStep(run);
    case S::kAddressProbed: return AddressProbed(run);
    case S::kAddressAnnounce: return AddressAnnounce(run);
    case S::kLogin: return Login(run);
    case S::kLoginAnswered: return LoginAnswered(run);
    case S::kLoginFailed: return LoginFailed(run);
    case S::kLoginSucceeded: return LoginSucceeded(run);
    case S::kModeChange: return ModeChange(run);
    case S::kKeepWaiting: return KeepWaiting(run);
    case S::kKeepWaitingYes: return KeepWaitingYes(run);
    case S::kKeepWaitingNo: return KeepWaitingNo(run);
    case S::kReconnect: return ReconnectStep(run);
    case S::kReconnectSelect: return ReconnectSelect(run);
    // kDone does not get this far from Enter, which leaves its loop first; an idle run would
    // simply end.
    case S::kIdle:
    case S::kDone: break;
  }
  return Turn::kEnd;
}

// Runs one road to its end before returning. Choosing a receiver, for example, goes kSelect, kOn,
// kSelectRow, kReceiver, kSelectReceiver, kEnd, kDone. Called from within a step, it runs the new
// road on top of the current one, which goes on afterwards.
void WifiConnectionRoad::Enter(WifiRoadStep first, const std::function<void(Run&)>& prepare) {
  QV_DCHECK_ON_GUI_THREAD();
  Run run;
  run.step = first;
  // Taken at the start, so that only a close during this run ends it, not an earlier one.
  run.closeCount = m_CloseCount;
  if (prepare) prepare(run);
  // Pushed after prepare, so CurrentStep and the listener meet a filled-in run. Nested roads
  // finish before their outer road goes on, so the last entry is the innermost road and the pop
  // below removes this very run.
  m_Runs.push_back(&run);
  for (;;) {
    LOG(LS_VERBOSE) << "WiFiPairingWindow - road step " << WifiRoadStepName(run.step);
    if (m_StepListener) m_StepListener(run.step);
    // Tested after the listener has been called, so the listener hears of kDone too, while the run
    // is still on the stack.
    if (run.step == WifiRoadStep::kDone) break;
    // The step changes only once Perform has returned: during a wait CurrentStep still names the
    // step that waits.
    run.step = Next(run.step, Perform(run));
  }
  m_Runs.pop_back();
  // The end of a nested road is not the end of the reconnect; only an empty stack can be.
  if (m_Runs.empty()) ReportReconnectEnd();
}

void WifiConnectionRoad::ReportReconnectEnd() {
  // Its last run has ended; a login it started answers in a run of its own.
  if (!m_Reconnecting || LoggingIn()) return;
  // Cleared before the shell is called, so that the end is reported once even if the shell's
  // answer leads back here.
  m_Reconnecting = false;
  m_Host.Options().shell->WifiReconnectEnded();
}

// ---- Construction and the shared pieces

WifiConnectionRoad::WifiConnectionRoad(WifiRoadHost& host, const GuiLoopWaits& waits, QObject* timerContext)
    : m_Host(host), m_Waits(waits), m_WifiResultBoundSeconds(host.Options().wifiResultBoundSeconds) {
  // Owned by timerContext, which is also the connection's context, so timer and connection go when
  // it does. Being single-shot, the timer asks once for each ArmDiscoveryTimer.
  m_DiscoveryTimerValue = new QTimer(timerContext);
  m_DiscoveryTimerValue->setSingleShot(true);
  m_DiscoveryTimerValue->setInterval(host.Options().discoveryTimerMs);
  QObject::connect(m_DiscoveryTimerValue, &QTimer::timeout, timerContext, [this] { onDiscoveryTick(); });
}

WifiConnectionRoad::~WifiConnectionRoad() = default;

WifiRoadStep WifiConnectionRoad::CurrentStep() const {
  return m_Runs.empty() ? WifiRoadStep::kIdle : m_Runs.back()->step;
}

void WifiConnectionRoad::NoteClosed() {
  // This is what ends waiting roads: one that began at count 4 finds 5 after its wait, answers
  // kClosed and leaves the window alone.
  ++m_CloseCount;
  // Makes the answer of a login still under way find its number gone, so it is dropped instead of
  // opening a road for a closed window.
  AbandonLogin();
  // The reconnect ends with the window: the shell is told as at its other ends,
  // or it would count the next log-in as the reconnect's.
  if (std::exchange(m_Reconnecting, false)) m_Host.Options().shell->WifiReconnectEnded();
  // An inactive timer also ends the wait in SavedAwaitDevice, at its next slice.
  if (m_DiscoveryTimerValue != nullptr) m_DiscoveryTimerValue->stop();
}

bool WifiConnectionRoad::AddressProbing() const { return m_AddressProbe != nullptr && m_AddressProbe->Running(); }

void WifiConnectionRoad::AbandonAddressProbe() {
  if (m_AddressProbe != nullptr) m_AddressProbe->Abandon();
}

void WifiConnectionRoad::ReleaseAddressProbe() { m_AddressProbe.reset(); }

std::shared_ptr<KRDongleController> WifiConnectionRoad::DongleController() const {
  return m_Host.Options().shell->GetDongleController();
}

bool WifiConnectionRoad::IsDongleRoad() const {
  // Decides both where an access point's security is looked up and who carries out the Wi-Fi
  // change. The dongle is asked each time, as its readiness is not remembered here.
  if (!m_Host.ModeIs("Brisola")) return false;
  std::shared_ptr<KRDongleController> dongle = DongleController();
  return dongle != nullptr && dongle->isWifiReady();
}

// Changing the records alone announces nothing. Code that changes DeviceRecords does so first and
// toggles the flag afterwards, so that whoever follows the flag reads the new rows.
void WifiConnectionRoad::ReloadDeviceList() { m_Host.Properties().ToggleDeviceRecordFlag(); }

void WifiConnectionRoad::ListReceiversFoundHere() {
  WifiPairingSelection& selection = m_Host.Selection();
  selection.DeviceRecords() = selection.DiscoveredRecords();
  ReloadDeviceList();
}

void WifiConnectionRoad::AfterAFailedAddress() {
  // Only while the window shows the address form (a road may have left it).
  if (m_Host.Properties().deviceType() != kRoadTypeByIP || m_Host.Panel() == nullptr) return;
  // DeviceOK stopped the window's scan before the address was tried, so after a failure the list
  // is filled from what was already discovered and the scan is started again.
  ListReceiversFoundHere();
  m_Host.Probe().StartWindowScan();
}

QString WifiConnectionRoad::TesterPassword() const {
  if (m_Host.Options().testerPassword) return m_Host.Options().testerPassword();
  return QString::fromStdString(QVPlayerConfiguration::GetInstance()->GetString(kQVDesktopTesterPassword));
}

bool WifiConnectionRoad::AControlPanelIsVisible() const {
  std::shared_ptr<::BasicPanelController> basic = m_Host.Options().shell->GetBasicPanelController();
  std::shared_ptr<::AdminControlPanelController> admin = m_Host.Options().shell->GetAdminControlPanelController();
  // window(): a panel never loaded is not visible (PanelWindow would load it).
  const bool basicShown = basic != nullptr && basic->window() != nullptr && basic->window()->isVisible();
  const bool adminShown = admin != nullptr && admin->window() != nullptr && admin->window()->isVisible();
  return basicShown || adminShown;
}

void WifiConnectionRoad::HidePanel() {
  if (WifiPairingPanel* panel = m_Host.Panel()) panel->orderOut();
}

void WifiConnectionRoad::BringPanelBack() {
  // A wait the Exit ended lets its road go on: the window stays gone.
  if (ProgramExitBegun()) return;
  if (WifiPairingPanel* panel = m_Host.Panel()) panel->makeKeyAndOrderFront();
}

void WifiConnectionRoad::ShowCodeWindow(LoginCodeWindowController& codeWindow, bool confirming) {
  // With confirming set this only makes sure that the window exists and leaves its code alone; the
  // caller clicks OK straight afterwards. Otherwise the user gets an empty field to type in.
  if (confirming) {
    // Confirmed at once, it is not shown: hidden again in the same turn, it would
    // be mapped by a reparenting window manager after the unmap, and left there.
    codeWindow.PanelWindow();
    return;
  }
  // The field keeps the last confirmed code (a reconnect confirms it again); what
  // the user types must not go after it, hidden under the dots.
  codeWindow.setLoginCode(QString());
  codeWindow.showWindow();
}

void WifiConnectionRoad::HideProgressBox() {
  const GuiHold<SystemPreparationPanelController> box(m_Host.ProgressBox());
  if (!box) return;
  // window() is null for a box that was never made, so hiding does not load one.
  if (ShellWindow* window = box->window()) window->orderOut();
}

void WifiConnectionRoad::RestoreRefreshLook(CustomShapeButton* button) {
  if (button == nullptr) return;
  // Puts back the pictures that OnDongleFlowStatusChange empties while a search is running,
  // without which the button would stay blank.
  button->setImage(QImage(m_Host.GetResourcesFilePath(QStringLiteral("UI/Default/PairingWindow/Refresh.png"))));
  button->setHoverimage(
      QImage(m_Host.GetResourcesFilePath(QStringLiteral("UI/Default/PairingWindow/Refresh_O.png"))));
  button->setIsAlphaTest(false);
}

void WifiConnectionRoad::ArmDiscoveryTimer() {
  if (m_DiscoveryTimerValue == nullptr) return;
  // Starting a running timer begins its period anew, so each call gives the full time before the
  // question comes.
  m_DiscoveryTimerValue->start(m_Host.Options().discoveryTimerMs);
}

bool WifiConnectionRoad::ChangeProgressAndWait(WifiPairingProgress flag) {
  QV_DCHECK_ON_GUI_THREAD();
  // Reset before the flag changes: the signal may come while the flag is being set, and a later
  // reset would throw it away. The reset also drops a signal left over from an earlier box.
  m_WindowsChangedSemaphoreValue.Reset();
  m_Host.Properties().setWindowsChangedFlag(flag);
  const GuiLoopWaits::Scope waiting(m_Waits);
  // The wait has a bound, so a box that gives no signal cannot hold up the road. The steps that
  // call this go on either way and look only at whether the window was closed.
  return m_WindowsChangedSemaphoreValue.Wait(m_Host.Options().windowsChangedBoundSeconds);
}

// ---- Select

WifiConnectionRoad::Turn WifiConnectionRoad::Select(Run&) {
  LOG(LS_INFO) << "WiFiPairingWindow - step1 - select device type";
  WifiPairingLanProbe& probe = m_Host.Probe();
  // The probe is stopped and waited for before the list is emptied, so that it is no longer at
  // work on what the road is about to change.
  if (probe.m_ProbeState() == WifiPairingLanProbe::kProbing) probe.StopProbe();
  probe.WaitForProbeStop();
  // A reconnect keeps the receivers: DeviceOK still has to find the earlier one by its row after
  // the access point has been joined again.
  if (!m_Host.Properties().ReConnect()) {
    m_Host.Selection().DeviceRecords().clear();
    ReloadDeviceList();
  }
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::SelectRow(Run& run) {
  WifiPairingProperties& properties = m_Host.Properties();
  // The address form needs no chosen row, so this comes before the row is looked up.
  if (properties.deviceType() == kRoadTypeByIP) return Turn::kByIP;
  const TableViewEntity* chosen = m_Host.Selection().SelectedDeviceAndAPEntity();
  if (chosen == nullptr) {
    LOG(LS_INFO) << "WiFiPairingWindow - step1 - select device error";
    return Turn::kEnd;
  }
  run.row = *chosen;
  // Type and name outlive this road: ReconnectSelect searches the list with them to find the same
  // row again.
  properties.setDeviceType(run.row->Type());
  properties.setAPAndDeviceName(run.row->Name());
  LOG(LS_INFO) << "WiFiPairingWindow - step1 - Device type: " << run.row->Type();
  switch (run.row->Type()) {
    case kRoadTypeReceiver: return Turn::kReceiver;
    case kRoadTypeAccessPoint: return Turn::kAccessPoint;
    case kRoadTypeSaved: return Turn::kSavedPairing;
    // A title row, for one, can be chosen but leads nowhere.
    default: return Turn::kEnd;
  }
}

WifiConnectionRoad::Turn WifiConnectionRoad::SelectByIP(Run&) {
  m_Host.Probe().StopWindowScan();
  m_Host.SetSceneState(kRoadStep2);
  m_Host.Properties().setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelected);
  // No network is changed on this road: with this device type WifiOK answers kByIP at once and
  // WifiOKByIP opens step 3, where the address is typed.
  imWifiOK_Click();
  return Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::SelectReceiver(Run& run) {
  std::shared_ptr<BelongingsRecordApple> record = run.row->DataAs<BelongingsRecordApple>();
  // A row without a receiver record ends the road before the scan is stopped or the scene changed.
  if (record == nullptr) return Turn::kEnd;
  WifiPairingProperties& properties = m_Host.Properties();
  m_Host.Probe().StopWindowScan();
  m_Host.SetSceneState(kRoadStep3);
  record->setM_OwnerID(m_Host.JoinerID());
  // Only bit 0 counts: attributes of 3 give 3 & 1 = 1 and lead straight to device OK, attributes
  // of 2 give 0 and need a code.
  if (!RoadNeedsLoginCode(*record)) {
    properties.setDeviceLoginCode(0);
    record->setM_Password(QString());
    imDeviceOK();
    return Turn::kEnd;
  }
  properties.setDeviceLoginCode(1);
  // The road ends with the code window open. Its OK comes back through
  // OnLoginCodeWindowFlowStatusChange, which puts the code into the panel's field and runs device
  // OK.
  HidePanel();
  // Held: its OK leads into device OK, whose waits may drop it.
  if (const GuiHold<LoginCodeWindowController> codeWindow(m_Host.CodeWindow()); codeWindow) {
    // Reconnecting confirms the code the login-code window still holds.
    ShowCodeWindow(*codeWindow.get(), properties.ReConnect());
    if (properties.ReConnect()) codeWindow->btnOK_Click();
  }
  return Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::SelectAccessPoint(Run& run) {
  WifiPairingProperties& properties = m_Host.Properties();
  m_Host.Probe().StopWindowScan();
  m_Host.SetSceneState(kRoadStep2);
  if (AccessPointIsSecured(run.row->Name())) {
    // WifiChangeFailed reads this 1 later, to bring the user back to the password after a join
    // that failed.
    properties.setWifiPwd(1);
    // A first attempt stops here with the password field selected, and the user's OK goes on. A
    // reconnect takes the password still in the field and goes on by itself.
    if (!properties.ReConnect()) {
      if (WifiPairingPanel* panel = m_Host.Panel()) {
        panel->imWifiPwd->setFocus();
        panel->imWifiPwd->selectAll();
      }
      properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelected);
      return Turn::kEnd;
    }
    properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelected);
    imWifiOK_Click();
    return Turn::kEnd;
  }
  properties.setWifiPwd(0);
  // WifiOK sends whatever the field holds, so a password typed for an earlier access point must
  // not remain for this open one.
  if (WifiPairingPanel* panel = m_Host.Panel()) panel->imWifiPwd->clear();
  properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelected);
  imWifiOK_Click();
  return Turn::kEnd;
}

bool WifiConnectionRoad::AccessPointIsSecured(const QString& ssid) const {
  if (IsDongleRoad()) {
    std::shared_ptr<KRDongleController> dongle = DongleController();
    // The answer is "secured" wherever nothing is known, here and for a missing flow or missing
    // properties below.
    if (dongle == nullptr) return true;
    const std::map<std::string, std::string>& security = dongle->WifiSecurityData();
    const auto entry = security.find(ssid.toStdString());
    // An access point the utility did not describe is taken as secured: asking
    // for a password that is not needed costs less than a join that must fail.
    if (entry == security.end()) return true;
    // Read as a number: "0" is open and "2" is secured. Text that is no number reads as 0 as well.
    return QString::fromStdString(entry->second).toInt() != 0;
  }
  const GuiHold<WifiDiscoveryFlowController> flow(m_Host.WifiFlow());
  if (!flow) return true;
  const std::optional<QVariantMap> properties = flow->GetWifiProperties(ssid);
  if (!properties) return true;
  // A missing "WiFi" map or "Security" entry gives an empty string, which differs from "none" and
  // so counts as secured.
  const QString security = properties->value(QStringLiteral("WiFi")).toMap().value(QStringLiteral("Security")).toString();
  return security.compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0;
}

// ---- The saved-receiver road

WifiConnectionRoad::Turn WifiConnectionRoad::SavedChangeWifi(Run& run) {
  run.saved = run.row->DataAs<DeviceSaveEntity>();
  if (run.saved == nullptr) return Turn::kEnd;
  m_Host.SetSceneState(kRoadStep2);
  LOG(LS_INFO) << "Wifi-SSID = " << run.saved->WiFiName().toStdString();
  LOG(LS_INFO) << (run.saved->WiFiPwd().isEmpty() ? "Wifi-pwd = " : "Wifi-pwd is not null");

  run.closeCount = m_CloseCount;
  // Signals of an earlier road must not end this one's waits.
  m_CallSemaphoreValue.Reset();
  m_WifiDiscoverySemaphoreValue.Reset();
  // Runs the whole Wi-Fi road inside this step, with its waits and, on failure, its alert. Its
  // outcome signal is given before it returns, so the semaphores had to be reset before this call
  // and not after it.
  imWifiOK_Click();
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::SavedAwaitChange(Run&) {
  // Wi-Fi OK signals the call semaphore on both outcomes before it returns.
  bool outcome = false;
  {
    const GuiLoopWaits::Scope waiting(m_Waits);
    // The signal is usually there already. The bound matters when Wi-Fi OK ended before it had an
    // outcome, for instance because no row was chosen.
    outcome = m_CallSemaphoreValue.Wait(m_Host.Options().windowsChangedBoundSeconds);
  }
  if (!outcome) {
    LOG(LS_WARNING) << "WiFiPairingWindow - the Wi-Fi change gave no outcome";
  }
  const int status = m_Host.Properties().WifiPairingFlowStatus();
  LOG(LS_INFO) << "self.WifiPairingFlowStatus= " << status;
  // The semaphore says only that there is an outcome; the status tells which. WifiChanged leaves
  // kDeviceStandby, while WifiChangeFailed leaves kWifiStandby for a saved receiver.
  if (WifiPairingStatusOf(status) != WifiPairingStatus::kDeviceStandby) return Turn::kEnd;
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::SavedProbeStop(Run& run) {
  // Wi-Fi OK's own change to 2 showed "Waiting for device response..." and
  // signalled already; a change that showed no box gave nothing to wait for.
  m_Host.Properties().setWindowsChangedFlag(WifiPairingProgress::kWaitingDevice);
  // Takes a signal if one is there and does not block otherwise.
  m_WindowsChangedSemaphoreValue.TryWait();
  // SavedAwaitDevice judges by this record alone, so one left from an earlier search would pass
  // for the receiver being waited for.
  m_Host.Properties().setCurrentRecord(nullptr);
  m_Host.Probe().WaitForProbeStop();
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::SavedAwaitDevice(Run& run) {
  m_Host.imDeviceRefresh_Click();
  LOG(LS_INFO) << "imSelect_Click - SavedData - DeviceName = " << run.saved->DeviceName().toStdString();
  LOG(LS_INFO) << "imSelect_Click - SavedData - DeviceMAC = " << run.saved->DeviceMAC().toStdString();

  m_Host.Options().shell->SetDiscoveryTimer(false);
  ArmDiscoveryTimer();
  // Ended by the scan's report of the saved receiver or by the answer "No" to the
  // keep-waiting question, which the timer asks (and re-arms while a control
  // panel is in front). A timer stopped by something else ends the wait too.
  {
    const GuiLoopWaits::Scope waiting(m_Waits);
    // Waits in short slices, so that a stopped timer or the program's exit is noticed between
    // them. KeepWaiting stops the timer while it asks, and m_AskingKeepWaiting keeps that pause
    // from counting as the end.
    while (!m_WifiDiscoverySemaphoreValue.Wait(CountingSemaphore::kWaitSliceSeconds)) {
      if ((m_DiscoveryTimerValue == nullptr || !m_DiscoveryTimerValue->isActive()) && !m_AskingKeepWaiting) break;
      if (ProgramExitBegun()) break;
    }
  }
  // The receiver may have been found before the time was up; left running, the timer would still
  // ask whether to keep waiting.
  if (m_DiscoveryTimerValue != nullptr) m_DiscoveryTimerValue->stop();
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  // The answer "No" signals the same semaphore as a find, so the record decides which of the two
  // it was.
  return m_Host.Properties().CurrentRecord() != nullptr ? Turn::kFound : Turn::kMissing;
}

WifiConnectionRoad::Turn WifiConnectionRoad::SavedDeviceMissing(Run&) {
  m_Host.SetSceneState(kRoadStep1);
  // The attempt is over. With the flag left on, the user's next Select would keep the old list and
  // confirm a code without asking.
  m_Host.Properties().setReConnect(false);
  HideProgressBox();
  BringPanelBack();
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - discovery device fail";
  return Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::SavedDeviceFound(Run&) {
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - discovery device success";
  HideProgressBox();
  // The record is not null here: SavedAwaitDevice answered kFound because of it, and nothing has
  // waited since.
  if (!RoadNeedsLoginCode(*m_Host.Properties().CurrentRecord())) {
    // DeviceOKLogin sends the field's text for a saved receiver even if it needs no code, so an
    // old code has to go first.
    if (WifiPairingPanel* panel = m_Host.Panel()) panel->imLoginCode->clear();
    imDeviceOK();
    return Turn::kEnd;
  }
  const GuiHold<LoginCodeWindowController> codeWindow(m_Host.CodeWindow());
  if (!codeWindow) {
    // The login-code window is gone (no Wi-Fi interface): nothing can ask.
    BringPanelBack();
    return Turn::kEnd;
  }
  ShowCodeWindow(*codeWindow.get(), m_Host.Properties().ReConnect());
  if (m_Host.Properties().ReConnect()) {
    if (m_Host.ModeIs("Tamsink") || m_Host.ModeIs("Tamsink_MultiSaved") || m_Host.ModeIs("Brisola")) {
      // Set before OK is clicked, because the confirmation reads the code back from this window.
      // In other modes the code the window still holds is confirmed.
      codeWindow->setLoginCode(TesterPassword());
    }
    codeWindow->btnOK_Click();
  }
  return Turn::kEnd;
}

// ---- Wi-Fi OK

WifiConnectionRoad::Turn WifiConnectionRoad::WifiOK(Run& run) {
  LOG(LS_INFO) << "WiFiPairingWindow - step2 - change wifi";
  // Filled before the first return, as WifiOKByIP, WifiChange and ChangeThroughDongle dereference
  // the optional. The hold inside may still be empty when there is no flow, so they test that as
  // well.
  run.flow.emplace(m_Host.WifiFlow());
  if (m_Host.Properties().deviceType() == kRoadTypeByIP) return Turn::kByIP;
  const TableViewEntity* chosen = m_Host.Selection().SelectedDeviceAndAPEntity();
  if (chosen == nullptr) return Turn::kEnd;
  run.row = *chosen;
  run.type = m_Host.Properties().deviceType();
  if (run.type == kRoadTypeSaved) {
    std::shared_ptr<DeviceSaveEntity> saved = run.row->DataAs<DeviceSaveEntity>();
    if (saved == nullptr) return Turn::kEnd;
    // A saved receiver brings its network and password with it; an access point gives its name
    // from the row and its password from the panel's field, or an empty one without a panel.
    run.ssid = saved->WiFiName();
    run.password = saved->WiFiPwd();
  } else if (run.type == kRoadTypeAccessPoint) {
    run.ssid = run.row->Name();
    if (WifiPairingPanel* panel = m_Host.Panel()) run.password = panel->imWifiPwd->text();
  } else {
    return Turn::kEnd;  // a receiver or a title row names no access point
  }
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::WifiOKByIP(Run& run) {
  if (*run.flow) (*run.flow)->setFlowStatus(WifiDiscoveryFlowController::kReady);
  // Nothing is joined: the window goes straight to the receiver step and lists what has been
  // discovered on the present network.
  m_Host.SetSceneState(kRoadStep3);
  ListReceiversFoundHere();
  m_Host.Properties().setWifiPairingFlowStatus(WifiPairingStatus::kDeviceStandby);
  m_Host.Properties().setWifiPairingFlowStatus(WifiPairingStatus::kDeviceSelecting);
  return Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::WifiAnnounce(Run& run) {
  HidePanel();
  // A step of its own, so that the progress box is up before the network change starts.
  ChangeProgressAndWait(WifiPairingProgress::kChangingAP);
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::WifiChange(Run& run) {
  const GuiHold<WifiDiscoveryFlowController>& flow = *run.flow;
  // Applies to an access point the user has just chosen, not to a reconnect. When the flow's
  // comparison matches the chosen name, the present link is dropped first, so that the join below
  // is made anew with the typed password.
  if (run.type == kRoadTypeAccessPoint && !m_Host.ModeIs("Brisola") && !m_Host.Properties().ReConnect() &&
      flow && flow->CompareNetworkGUID(run.ssid)) {
    flow->DisassociateNetwork();
  }
  if (flow) flow->setFlowStatus(WifiDiscoveryFlowController::kReady);

  bool changed = false;
  if (IsDongleRoad()) {
    // WifiOK lets only saved receivers and access points through, so "2" here stands for an access
    // point.
    changed = ChangeThroughDongle(run, run.type == kRoadTypeSaved ? "3" : "2");
  } else if (flow) {
    changed = flow->Connect2AP(run.ssid, run.password);
  } else {
    LOG(LS_WARNING) << "WiFiPairingWindow - no Wi-Fi interface to change with";
  }
  // A close outranks the result: neither outcome step runs, and no call signal is given. A
  // saved-receiver road around this one checks for the close itself.
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  return changed ? Turn::kChanged : Turn::kNotChanged;
}

bool WifiConnectionRoad::ChangeThroughDongle(Run& run, const char* flag) {
  const GuiHold<WifiDiscoveryFlowController>& flow = *run.flow;
  WifiPairingProperties& properties = m_Host.Properties();
  std::shared_ptr<KRDongleController> dongle = DongleController();
  if (flow) flow->setFlowStatus(WifiDiscoveryFlowController::kConnecting);
  const PairingCipherKey key = m_Host.Options().store.has_value()
                                   ? m_Host.Options().store->cipherKey
                                   : PairingCipherKey::FromUserDefaults(*UserDefaults::standardUserDefaults());
  // Without an encrypted password the utility is not asked at all, and the change counts as
  // failed.
  const std::optional<QString> word = DESEncrypt(run.password, key);
  bool changed = false;
  if (dongle == nullptr || !word) {
    LOG(LS_WARNING) << "WiFiPairingWindow - the Wi-Fi utility cannot be asked";
  } else {
    // A late answer to an earlier request must not end this wait.
    m_WifiSemaphoreValue.Reset();
    // Cleared before the request, so that a success left from an earlier one cannot be taken for
    // this answer.
    properties.setWifiConnectingState(false);
    dongle->RequestConnect2Ap(run.ssid.toStdString(), word->toStdString(), flag);
    bool answered = false;
    {
      const GuiLoopWaits::Scope waiting(m_Waits);
      // An answer after the bound comes too late: the road has reported a failure by then, and the
      // next request resets the semaphore.
      answered = m_WifiSemaphoreValue.Wait(m_WifiResultBoundSeconds);
    }
    if (!answered) {
      LOG(LS_WARNING) << "WiFiPairingWindow - the Wi-Fi utility did not answer within " << m_WifiResultBoundSeconds
                      << " s";
    } else {
      // The signal tells only that the utility has answered; whether it joined is in this state.
      changed = properties.WifiConnectingState();
    }
    properties.setWifiConnectingState(false);
  }
  // "Connected" only when it joined: the window's answer to it starts the search
  // for receivers on the new network. A closed window has no flow any more.
  if (flow && !ClosedSince(run.closeCount)) {
    if (changed) flow->setFlowStatus(WifiDiscoveryFlowController::kConnected);
    // The flow was set to kConnecting above even if the utility could not be asked, so it returns
    // to kReady on success and failure alike.
    flow->setFlowStatus(WifiDiscoveryFlowController::kReady);
  }
  return changed;
}

WifiConnectionRoad::Turn WifiConnectionRoad::WifiChanged(Run& run) {
  WifiPairingProperties& properties = m_Host.Properties();
  const int type = run.type;
  LOG(LS_INFO) << "WiFiPairingWindow - step2 - changing wifi success";
  properties.setWindowsChangedFlag(WifiPairingProgress::kWaitingDevice);
  m_Host.Probe().StopWindowScan();
  if (WifiPairingPanel* panel = m_Host.Panel()) RestoreRefreshLook(panel->imDeviceRefresh);
  m_Host.SetSceneState(kRoadStep3);
  // SavedAwaitChange takes this status as the sign of success, so it has to be set before the call
  // semaphore is signalled below.
  properties.setWifiPairingFlowStatus(WifiPairingStatus::kDeviceStandby);
  m_Host.Probe().StartWindowScan();
  if (type == kRoadTypeAccessPoint && !properties.ReConnect()) ReloadDeviceList();
  if (type == kRoadTypeSaved) m_CallSemaphoreValue.Signal();
  if (properties.ReConnect() && type == kRoadTypeAccessPoint) {
    // The device list still chooses the receiver of the earlier pairing.
    imDeviceOK();
    return Turn::kEnd;
  }
  if (properties.ReConnect() && (type == kRoadTypeReceiver || type == kRoadTypeByIP)) return Turn::kEnd;
  // A pairing that goes on from here looks for receivers on the network just joined, so those
  // found on the previous one leave both lists.
  m_Host.Selection().DiscoveredRecords().clear();
  m_Host.Selection().DeviceRecords().clear();
  ReloadDeviceList();
  return Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::WifiChangeFailed(Run& run) {
  WifiPairingProperties& properties = m_Host.Properties();
  const int type = run.type;
  // A failed change ends the reconnect attempt, and the following steps are the user's again.
  properties.setReConnect(false);
  properties.setWindowsChangedFlag(WifiPairingProgress::kNone);
  if (type == kRoadTypeAccessPoint && properties.wifiPwd() == 1) {
    m_Host.SetSceneState(kRoadStep2);
    // SelectAccessPoint left the status at kWifiSelected already; going by way of kWifiSelecting
    // makes setting it a change of value again.
    properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelecting);
    properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelected);
  }
  if (type == kRoadTypeSaved) {
    m_Host.SetSceneState(kRoadStep1);
    properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
  }
  m_Host.Selection().DiscoveredRecords().clear();
  m_Host.Selection().DeviceRecords().clear();
  ReloadDeviceList();
  ShellAlerts::Alert alert;
  alert.messageText = QStringLiteral("System Message");
  alert.informativeText = QStringLiteral("Unable to find AP after scanning.");
  alert.buttons = QStringList{QStringLiteral("Yes")};
  // The loop turns while the alert is up, so the window may be closed behind it. What follows
  // touches the window and is therefore a separate step behind the close check.
  ShellAlerts::ShowModal(alert);
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::WifiChangeFailedShown(Run& run) {
  const int type = run.type;
  if (type == kRoadTypeReceiver) m_Host.SetSceneState(kRoadStep2);
  if (type == kRoadTypeSaved) m_Host.SetSceneState(kRoadStep1);
  HideProgressBox();
  BringPanelBack();
  // A failure is signalled too, or SavedAwaitChange would sit out its whole bound. It then reads
  // the kWifiStandby set in the previous step and ends.
  if (type == kRoadTypeSaved) m_CallSemaphoreValue.Signal();
  LOG(LS_INFO) << "WiFiPairingWindow - step2 - changing wifi fail";
  return Turn::kEnd;
}

// ---- Device OK

WifiConnectionRoad::Turn WifiConnectionRoad::DeviceOK(Run& run) {
  // An address is still being tried, and its answer will start a road of its own; a second device
  // OK meanwhile does nothing.
  if (AddressProbing()) return Turn::kEnd;
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - connect device";
  WifiPairingLanProbe& probe = m_Host.Probe();
  if (probe.m_ProbeState() == WifiPairingLanProbe::kProbing) probe.StopProbe();
  probe.StopWindowScan();
  WifiPairingPanel* panel = m_Host.Panel();
  // Both the typed code and the one from the login-code window arrive in this field.
  run.text = panel != nullptr ? panel->imLoginCode->text() : QString();
  run.type = m_Host.Properties().deviceType();

  switch (run.type) {
    case kRoadTypeSaved: {
      const BelongingsRecordApple* current = m_Host.Properties().CurrentRecord();
      if (current == nullptr) return Turn::kEnd;
      run.record = std::make_shared<BelongingsRecordApple>();
      // A copy, so that the owner and password set for the login do not change the current record,
      // and a new current record does not change this login.
      run.record->Copy(*current);
      return Turn::kSavedPairing;
    }
    case kRoadTypeByIP:
      return Turn::kByIP;
    case kRoadTypeReceiver: {
      // The row chosen now, not one remembered from an earlier click: the list may
      // have been rebuilt since.
      const TableViewEntity* chosen = m_Host.Selection().SelectedDeviceAndAPEntity();
      if (chosen == nullptr || chosen->Type() != kRoadTypeReceiver) return Turn::kEnd;
      run.record = chosen->DataAs<BelongingsRecordApple>();
      if (run.record == nullptr) return Turn::kEnd;
      return Turn::kReceiver;
    }
    case kRoadTypeAccessPoint: {
      const WifiPairingSelection& selection = m_Host.Selection();
      const int row = selection.SelectedDeviceRow();
      // The row counts receivers in the second list, which may have shrunk since the choice: with
      // 3 records only rows 0 to 2 pass, and -1 or 3 ends the road.
      if (row < 0 || row >= static_cast<int>(selection.DeviceRecords().size())) return Turn::kEnd;
      run.record = selection.DeviceRecords()[static_cast<size_t>(row)];
      return Turn::kAccessPoint;
    }
    default:
      return Turn::kEnd;
  }
}

WifiConnectionRoad::Turn WifiConnectionRoad::DeviceOKByIP(Run&) {
  m_Host.Properties().setWifiPairingFlowStatus(WifiPairingStatus::kDeviceSelected);
  WifiPairingPanel* panel = m_Host.Panel();
  // Runs as a nested road, which ends once the probe has been started and does not wait for its
  // answer.
  ConnectByIP(panel != nullptr ? panel->InputIP->text() : QString());
  return Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::DeviceOKAnnounce(Run& run) {
  HidePanel();
  ChangeProgressAndWait(WifiPairingProgress::kAutoLogin);
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::DeviceOKLogin(Run& run) {
  if (run.type == kRoadTypeReceiver) {
    LOG(LS_INFO) << "imDeviceOK - selected row:" << m_Host.Selection().m_CurrentDeviceAndAP();
  }
  run.record->setM_OwnerID(m_Host.JoinerID());
  // A saved receiver takes the typed code as it stands.
  const bool typedCode = run.type == kRoadTypeSaved || RoadNeedsLoginCode(*run.record);
  // A receiver that takes no code gets an empty password, so text left in the field is not sent to
  // it. For a saved one SavedDeviceFound has emptied the field in that case.
  run.record->setM_Password(typedCode ? run.text : QString());
  m_Host.Properties().setWifiPairingFlowStatus(WifiPairingStatus::kDeviceSelected);
  // Only starts the login: its answer arrives later, in a run that begins at kLoginAnswered.
  loginServer(run.record);
  return Turn::kEnd;
}

// ---- Connect by IP

void WifiConnectionRoad::ConnectByIP(const QString& text) {
  Enter(WifiRoadStep::kConnectByIP, [&text](Run& run) { run.text = text; });
}

WifiConnectionRoad::Turn WifiConnectionRoad::ConnectByIPStep(Run& run) {
  if (!m_Host.isAllowConnectedByIP()) return Turn::kEnd;
  if (!RoadIPFormat().match(run.text).hasMatch()) {
    ShellAlerts::Alert alert;
    alert.informativeText = m_Host.Texts().ipFormatWarning;
    ShellAlerts::ShowModal(alert);
    AfterAFailedAddress();
    return Turn::kEnd;
  }
  m_Host.Properties().setIPAddress(RoadCanonicalAddress(run.text));
  // No scan has reported this receiver, so its record is built by hand from the address and from
  // the facade's login port and domain handle.
  auto record = std::make_unique<BelongingsRecordApple>();
  record->setM_DiscoveringState(1);
  record->setM_CommWay(0);
  record->setM_Address(m_Host.Properties().IPAddress());
  record->setM_Port(m_Host.Options().facade->LoginPort());
  record->setM_bValid(true);
  record->setDomainHandle(m_Host.Options().facade->DomainHandle());
  if (m_AddressProbe == nullptr) m_AddressProbe = std::make_unique<AddressProbe>(m_Host.Options().facade);
  const bool started = m_AddressProbe->Start(
      std::move(record), [this](bool found, std::unique_ptr<BelongingsRecordApple> answered) {
        OnAddressProbed(found, std::move(answered));
      });
  // Shown only when the probe has taken the job, since it is the probe's answer that switches this
  // look off again.
  if (started) ShowAddressProbing(true);
  return Turn::kEnd;
}

void WifiConnectionRoad::OnAddressProbed(bool found, std::unique_ptr<BelongingsRecordApple> record) {
  std::shared_ptr<BelongingsRecordApple> answered(std::move(record));
  // The run that started the probe has ended, so the answer begins a new one. The lambda may
  // capture by reference because Enter calls it before returning and does not keep it.
  Enter(WifiRoadStep::kAddressProbed, [found, &answered](Run& run) {
    run.found = found;
    run.record = answered;
  });
}

WifiConnectionRoad::Turn WifiConnectionRoad::AddressProbed(Run& run) {
  // Comes first, so that the device OK button is usable again whether the receiver answered or
  // not.
  ShowAddressProbing(false);
  run.record->setM_OwnerID(m_Host.JoinerID());
  // A receiver reached by address takes the tester code, whatever was typed.
  run.record->setM_Password(TesterPassword());
  if (!run.found) {
    ShellAlerts::Alert alert;
    alert.informativeText = m_Host.Texts().ipFindingWarning;
    ShellAlerts::ShowModal(alert);
    // Called once the alert is gone, to bring the list and the scan back for another try.
    AfterAFailedAddress();
    return Turn::kEnd;
  }
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::AddressAnnounce(Run& run) {
  HidePanel();
  ChangeProgressAndWait(WifiPairingProgress::kAutoLogin);
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  loginServer(run.record);
  return Turn::kEnd;
}

void WifiConnectionRoad::ShowAddressProbing(bool probing) {
  WifiPairingPanel* panel = m_Host.Panel();
  if (panel == nullptr) return;
  // Only device OK: close and minimise stay usable during the wait.
  panel->imDeviceOK->setEnabled(!probing);
  panel->cpiDeviceRefresh->setVisible(probing);
  if (probing) panel->cpiDeviceRefresh->raise();
}

// ---- Login

void WifiConnectionRoad::loginServer(const std::shared_ptr<BelongingsRecordApple>& record) {
  Enter(WifiRoadStep::kLogin, [&record](Run& run) { run.record = record; });
}

WifiConnectionRoad::Turn WifiConnectionRoad::Login(Run& run) {
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - login device";
  // One login at a time: a second would take over m_LoginCurrent and make the first one's answer
  // be dropped.
  if (LoggingIn()) {
    LOG(LS_WARNING) << "WiFiPairingWindow - a login is under way; no second one is started";
    return Turn::kEnd;
  }
  m_Host.Probe().WaitForProbeStop();
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  // The receiver's connect runs off the GUI thread, on a copy of the record (the
  // lists may change meanwhile); the window keeps running with its progress box
  // up. The answer comes back on the GUI thread, at once for a refusal.
  const uint64_t number = ++m_LoginsStarted;
  *m_LoginCurrent = number;
  // The answer may arrive when this object is gone, so it looks at the number through a weak
  // pointer before it touches anything else. If login 7 was abandoned and 8 started, the answer to
  // 7 finds 8 and is dropped. A stored 0 means that no login is under way.
  const std::weak_ptr<uint64_t> current = m_LoginCurrent;
  const uint64_t closeCount = run.closeCount;
  std::unique_ptr<BelongingsRecordApple> record = run.record != nullptr ? run.record->copyWithZone() : nullptr;
  // The login's number has to be in place before this call, because a refusal answers from inside
  // it.
  m_Host.Options().facade->StartLogin(std::move(record), [this, current, number, closeCount](int32_t result) {
    // Dropped when the road went or the login was abandoned (Exit, the close).
    const std::shared_ptr<uint64_t> alive = current.lock();
    if (alive == nullptr || *alive != number) return;
    *alive = 0;
    if (ClosedSince(closeCount)) return;
    // The number is back at 0 by now, so when the answer's road ends, ReportReconnectEnd no longer
    // sees a login under way and can tell the shell.
    OnLoginAnswered(result);
  });
  return Turn::kEnd;
}

void WifiConnectionRoad::OnLoginAnswered(int32_t result) {
  Enter(WifiRoadStep::kLoginAnswered, [result](Run& run) { run.result = result; });
}

WifiConnectionRoad::Turn WifiConnectionRoad::LoginAnswered(Run& run) {
  run.type = m_Host.Properties().deviceType();
  // Cleared for either result: the reconnect has had its login, and the next Select is the user's
  // own.
  m_Host.Properties().setReConnect(false);
  return run.result != 0 ? Turn::kFailed : Turn::kSucceeded;
}

WifiConnectionRoad::Turn WifiConnectionRoad::LoginFailed(Run& run) {
  WifiPairingProperties& properties = m_Host.Properties();
  if (run.type == kRoadTypeByIP) {
    properties.setWindowsChangedFlag(WifiPairingProgress::kNone);
    // The address answered and its receiver refused: back to the list as the
    // window's close leads there (the address form keeps the list out of reach),
    // where a receiver found here can be chosen and Select taken.
    properties.setDeviceType(kRoadTypeSaved);
    m_Host.Selection().ClearDeviceRecords();
    m_Host.BackToTheList();
  } else if (run.type == kRoadTypeAccessPoint) {
    properties.setWindowsChangedFlag(WifiPairingProgress::kWaitingDevice);
    // The access point has been joined, so the user stays at the receiver step and can try again
    // there; other types go back to step 1.
    m_Host.SetSceneState(kRoadStep3);
    properties.setWifiPairingFlowStatus(WifiPairingStatus::kDeviceSelecting);
  } else {
    properties.setWindowsChangedFlag(WifiPairingProgress::kNone);
    m_Host.SetSceneState(kRoadStep1);
    properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiSelecting);
  }
  // The scene is set and the panel is back before the alert opens, so the user returns to a
  // finished state when it closes.
  BringPanelBack();
  ShowQVSErrorMessage(run.result, m_Host.Texts().loginErrors);
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - login device fail";
  return Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::LoginSucceeded(Run& run) {
  m_Host.Properties().setWifiPairingFlowStatus(WifiPairingStatus::kAutoPlaying);
  m_Host.SetSceneState(kRoadStep1);
  // A saved entry holds a network's name and password together with the receiver, and only this
  // road has newly gathered them.
  if (run.type == kRoadTypeAccessPoint) m_Host.DeviceSave();
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - login device success";
  // All three must hold for the road to go on to the mode change; otherwise a successful login
  // ends it here.
  const bool brisolaHost =
      m_Host.ModeIs("Brisola") &&
      m_Host.Options().shell->m_sRole().compare(QStringLiteral("Host"), Qt::CaseInsensitive) == 0 &&
      ControlModeOf(m_Host.Options().facade->CurrentControlMode()) == OVCControlMode::kNormal;
  return brisolaHost ? Turn::kOn : Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::ModeChange(Run& run) {
  // The box is up before the conference click below starts the change.
  ChangeProgressAndWait(WifiPairingProgress::kChangingMode);
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  if (run.type == kRoadTypeAccessPoint) {
    m_Host.Properties().setWindowsChangedFlag(WifiPairingProgress::kWaitingDevice);
  } else if (run.type == kRoadTypeSaved || run.type == kRoadTypeReceiver) {
    m_Host.Properties().setWindowsChangedFlag(WifiPairingProgress::kNone);
  }
  if (std::shared_ptr<::BasicPanelController> basic = m_Host.Options().shell->GetBasicPanelController()) {
    basic->imConference_Click();
  }
  return Turn::kEnd;
}

// ---- The keep-waiting question

WifiConnectionRoad::Turn WifiConnectionRoad::KeepWaiting(Run& run) {
  LOG(LS_INFO) << "onDiscoveryTick: ASK waiting belonging record timer...";
  // Stopped before anything else, so that a second question cannot come up over this one.
  if (m_DiscoveryTimerValue != nullptr) m_DiscoveryTimerValue->stop();
  if (AControlPanelIsVisible()) {
    // Not now: ask again a period later, so the wait ends once the panel goes.
    ArmDiscoveryTimer();
    return Turn::kEnd;
  }
  // No scan runs while the question is open; the answer "Yes" starts it again.
  m_Host.Options().facade->StopScanBelongings();
  const WifiPairingTexts& texts = m_Host.Texts();
  ShellAlerts::Alert question;
  question.messageText = texts.warning;
  question.informativeText = texts.keepWaiting;
  question.buttons = QStringList{texts.yes, texts.no};
  m_AskingKeepWaiting = true;
  const int answer = ShellAlerts::ShowModal(question);
  m_AskingKeepWaiting = false;
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  // The answer is the button's index: "Yes" is listed first and gives 0. Any other value counts as
  // "No".
  return answer == 0 ? Turn::kYes : Turn::kNo;
}

WifiConnectionRoad::Turn WifiConnectionRoad::KeepWaitingYes(Run&) {
  m_Host.Selection().DeviceRecords().clear();
  ReloadDeviceList();
  LOG(LS_INFO) << "onDiscoveryTick: Start waiting belonging record timer...";
  m_Host.Options().shell->SetDiscoveryTimer(false);
  // SavedAwaitDevice goes on waiting only while this timer is active, so it has to run again
  // before control returns there.
  ArmDiscoveryTimer();
  m_Host.Options().facade->StartScanBelongings();
  return Turn::kEnd;
}

WifiConnectionRoad::Turn WifiConnectionRoad::KeepWaitingNo(Run&) {
  LOG(LS_INFO) << "onDiscoveryTick: Stop waiting belonging record timer...";
  m_Host.SetSceneState(kRoadStep1);
  m_Host.RefreshList();
  // Wakes SavedAwaitDevice, which finds no current record and takes the road's missing-receiver
  // step.
  m_WifiDiscoverySemaphoreValue.Signal();
  return Turn::kEnd;
}

// ---- Reconnect

WifiConnectionRoad::Turn WifiConnectionRoad::ReconnectStep(Run& run) {
  // Set at the start, so that each way out of the reconnect is reported to the shell: the end of
  // the last run, or the close.
  m_Reconnecting = true;
  WifiPairingProperties& properties = m_Host.Properties();
  if (properties.deviceType() == kRoadTypeByIP) {
    m_Host.Options().shell->HideAdminControlPanel();
    properties.setWindowsChangedFlag(WifiPairingProgress::kNone);
    properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
    // No new attempt: the window comes back for the user (the shell leaves it to
    // the reconnect).
    BringPanelBack();
    return Turn::kEnd;
  }
  HidePanel();
  ChangeProgressAndWait(WifiPairingProgress::kReconnecting);
  if (ClosedSince(run.closeCount)) return Turn::kClosed;
  return Turn::kOn;
}

WifiConnectionRoad::Turn WifiConnectionRoad::ReconnectSelect(Run&) {
  WifiPairingProperties& properties = m_Host.Properties();
  properties.setWindowsChangedFlag(WifiPairingProgress::kNone);
  properties.setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
  const int64_t row =
      m_Host.Selection().searchAPAndDeviceRow(properties.APAndDeviceName(), properties.deviceType());
  if (row < 0) {
    // The receiver has left the list: no login follows, and the window hidden for
    // the reconnect would leave the program with nothing on the screen.
    BringPanelBack();
    m_Host.BackToTheList();
    return Turn::kEnd;
  }
  m_Host.Selection().selectDeviceAndAPRow(static_cast<int>(row));
  // From here on the reconnect takes the user's own road. The steps that would ask for a password
  // or a code go by the ReConnect flag and answer for themselves.
  imSelect_Click();
  return Turn::kEnd;
}

// ---- Answers of the login-code window and of the discovery flow

void WifiConnectionRoad::OnLoginCodeWindowFlowStatusChange(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  // An argument that does not decode as a change of value is ignored.
  if (!change) return;
  const int newStatus = change->newValue;
  if (newStatus == LoginCodeWindowController::kConfirmed) {
    QString code;
    {
      const GuiHold<LoginCodeWindowController> codeWindow(m_Host.CodeWindow());
      if (!codeWindow) return;
      // The code is copied out and the hold released at the end of this block, so the code window
      // is not held through the waits of device OK.
      code = codeWindow->LoginCode();
      if (ShellWindow* dialog = codeWindow->window()) dialog->orderOut();
    }
    // DeviceOK reads the code from the panel's field and not from the code window, so it must be
    // there first.
    if (WifiPairingPanel* panel = m_Host.Panel()) panel->imLoginCode->setText(code);
    imDeviceOK();
  } else if (newStatus == LoginCodeWindowController::kClosed) {
    BringPanelBack();
    m_Host.Properties().setWindowsChangedFlag(WifiPairingProgress::kNone);
    if (m_Host.Probe().m_ProbeState() == WifiPairingLanProbe::kProbing) m_Host.Probe().StopProbe();
    // No login: back to the list the row was chosen in (Select left it for step 3,
    // whose list is empty and whose scan is off).
    m_Host.BackToTheList();
  }
}

void WifiConnectionRoad::OnDongleFlowStatusChange(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int oldStatus = change->oldValue;
  const int newStatus = change->newValue;
  WifiPairingPanel* panel = m_Host.Panel();
  WifiPairingLanProbe& probe = m_Host.Probe();
  const int type = m_Host.Properties().deviceType();
  switch (DongleFlowStatusOf(newStatus)) {
    case DongleFlowStatus::kWifiSearching:
      LOG(LS_INFO) << "dongle flow state - wifi scanning";
      // The refresh button gives way to its animation only while the LAN probe is idle.
      if (probe.m_ProbeState() == WifiPairingLanProbe::kProbeIdle && panel != nullptr) {
        panel->imWifiRefresh->setImage(QImage());
        panel->imWifiRefresh->setAlternateImage(QImage());
        panel->imWifiRefresh->setHoverimage(QImage());
        panel->imWifiRefresh->setEnabled(false);
        panel->cpiWifiRefresh->show();
        panel->cpiWifiRefresh->startAnimation();
      }
      return;
    case DongleFlowStatus::kWifiConnecting:
      LOG(LS_INFO) << "dongle flow state - wifi connecting";
      return;
    case DongleFlowStatus::kWifiConnected:
      LOG(LS_INFO) << "dongle flow state - wifi connected";
      // After an access point the panel returns with a fresh receiver search. A saved receiver's
      // road runs its own search in SavedAwaitDevice, so here only the box goes.
      if (type == kRoadTypeAccessPoint) {
        HideProgressBox();
        BringPanelBack();
        probe.WaitForProbeStop();
        m_Host.imDeviceRefresh_Click();
      } else if (type == kRoadTypeSaved) {
        HideProgressBox();
      }
      return;
    case DongleFlowStatus::kServerConnected:
      LOG(LS_INFO) << "dongle flow state - Server connected";
      return;
    case DongleFlowStatus::kStandby:
      LOG(LS_INFO) << "dongle flow state - standby";
      // Undoes the look set for kWifiSearching, and only when the search is what has just ended.
      // On the address form this also needs the window's status to be kWifiStandby.
      if (DongleFlowStatusOf(oldStatus) == DongleFlowStatus::kWifiSearching &&
          probe.m_ProbeState() == WifiPairingLanProbe::kProbeIdle &&
          (WifiPairingStatusOf(m_Host.Properties().WifiPairingFlowStatus()) == WifiPairingStatus::kWifiStandby ||
           type != kRoadTypeByIP) &&
          panel != nullptr) {
        panel->cpiWifiRefresh->stopAnimation();
        panel->cpiWifiRefresh->hide();
        RestoreRefreshLook(panel->imWifiRefresh);
        panel->imWifiRefresh->setEnabled(true);
      }
      return;
    case DongleFlowStatus::kException:
      LOG(LS_INFO) << "dongle flow state - exception";
      // Of the flow's exceptions only missing Wi-Fi power is handled: no road can go on without
      // it, so the helper windows go and the panel returns at step 1 with its list loaded again.
      if (const GuiHold<WifiDiscoveryFlowController> flow(m_Host.WifiFlow());
          flow && flow->Exception() == WifiDiscoveryFlowController::kNoWifiPower) {
        m_Host.DropHelperWindows();
        m_Host.DeviceLoad();
        m_Host.SetSceneState(kRoadStep1);
        m_Host.Properties().setWifiPairingFlowStatus(WifiPairingStatus::kWifiStandby);
        BringPanelBack();
      }
      return;
    default:
      return;
  }
}

}  // namespace qvui
