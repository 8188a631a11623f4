// The connection roads of the Wi-Fi pairing window: Select, the saved-receiver
// road, Wi-Fi OK, device OK, connect by IP, the login, the keep-waiting question,
// the answers of the login-code window and of the Wi-Fi discovery flow, and
// Reconnect. They run on the GUI thread; their waits keep its loop turning and are
// all bounded (the options), except the wait for a saved receiver, which the
// keep-waiting question ends (asked every discovery-timer period once no control
// panel is in front).
#include "ui/WifiPairingPanelController.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/ShellHost.h"
#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/DongleFlowStatus.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCStatus.h"
#include "app/ReceiverFacade.h"
#include "app/ShellAlerts.h"
#include "app/UserDefaults.h"
#include "app/WifiPairingStatus.h"
#include "base/Logging.h"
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

namespace qvui {

namespace {

// Four dot-separated numbers 0..255, each of at most three digits (leading zeros
// allowed); the whole text must match.
const QRegularExpression& IPFormat() {
  static const QRegularExpression format(QRegularExpression::anchoredPattern(
      QStringLiteral("((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)")));
  return format;
}

// The address a matching text means: each number read in decimal, as the user
// wrote it ("010" is ten; the socket layer would read it as octal or refuse it).
QString CanonicalAddress(const QString& text) {
  QStringList numbers = text.split(QLatin1Char('.'));
  for (QString& number : numbers) number = QString::number(number.toInt());
  return numbers.join(QLatin1Char('.'));
}

// Bit 0 of the attributes: the receiver takes no login code.
bool NeedsLoginCode(const BelongingsRecordApple& record) { return (record.m_Attr() & 1) == 0; }

constexpr int kTypeSaved = TableViewEntity::kSavedPairing;
constexpr int kTypeReceiver = TableViewEntity::kFoundReceiver;
constexpr int kTypeAccessPoint = TableViewEntity::kAccessPoint;
constexpr int kTypeByIP = TableViewEntity::kGroupTitle;  // deviceType 3: connect by IP

}  // namespace

// ---- Shared steps of the roads

std::shared_ptr<KRDongleController> WifiPairingPanelController::DongleController() const {
  return m_Options.shell->GetDongleController();
}

bool WifiPairingPanelController::IsDongleRoad() {
  // Both conditions are asked anew at each call, nothing is cached: the mode must be "Brisola" and
  // the dongle must exist and report its Wi-Fi ready. Any other case takes the road through the
  // discovery flow.
  if (!ModeIs("Brisola")) return false;
  std::shared_ptr<KRDongleController> dongle = DongleController();
  return dongle != nullptr && dongle->isWifiReady();
}

void WifiPairingPanelController::DongleRequestWifiList() {
  // Without a dongle controller the request is dropped silently.
  if (std::shared_ptr<KRDongleController> dongle = DongleController()) dongle->RequestWifiList();
}

// Flips the flag between 0 and 1, so each call is a change whatever the value was; the number
// itself carries no meaning. Where a road empties m_DeviceRecords, it does so before this call.
void WifiPairingPanelController::ReloadDeviceList() { setDeviceRecordFlag(m_DeviceRecordFlag != 0 ? 0 : 1); }

void WifiPairingPanelController::DropHelperWindows() {
  // A flow report handled inside a road's wait: the login-code window's OK may be
  // below it on the stack. Hidden now, destroyed at the GUI thread's next turn.
  if (m_LoginCodeWindowController != nullptr) {
    // The subscription ends before the window is hidden and handed over, so a controller on its
    // way out no longer reports to this one.
    m_LoginCodeSubscription.Reset();
    if (ShellWindow* dialog = m_LoginCodeWindowController->window()) dialog->orderOut();
    ReleaseOnGuiThread(std::move(m_LoginCodeWindowController));
    // Set explicitly, because the null tests elsewhere in the roads rely on it whatever state the
    // move leaves behind.
    m_LoginCodeWindowController = nullptr;
  }
  if (m_PreparationController != nullptr) {
    m_PreparationController->close();
    ReleaseOnGuiThread(std::move(m_PreparationController));
    m_PreparationController = nullptr;
  }
}

QString WifiPairingPanelController::Role() const {
  return m_Options.shell->m_sRole();
}

QString WifiPairingPanelController::TesterPassword() const {
  // A callback in the options takes precedence; the player configuration is read when none is set.
  if (m_Options.testerPassword) return m_Options.testerPassword();
  return QString::fromStdString(QVPlayerConfiguration::GetInstance()->GetString(kQVDesktopTesterPassword));
}

void WifiPairingPanelController::ShellSetDiscoveryTimer(bool arm) {
  m_Options.shell->SetDiscoveryTimer(arm);
}

std::shared_ptr<::BasicPanelController> WifiPairingPanelController::ShellBasicPanel() const {
  return m_Options.shell->GetBasicPanelController();
}

bool WifiPairingPanelController::AControlPanelIsVisible() const {
  std::shared_ptr<::BasicPanelController> basic = ShellBasicPanel();
  std::shared_ptr<::AdminControlPanelController> admin = m_Options.shell->GetAdminControlPanelController();
  // window(): a panel never loaded is not visible (PanelWindow would load it).
  const bool basicShown = basic != nullptr && basic->window() != nullptr && basic->window()->isVisible();
  const bool adminShown = admin != nullptr && admin->window() != nullptr && admin->window()->isVisible();
  // One visible panel is enough. A missing controller counts as not visible, so it does not hold
  // back the keep-waiting question.
  return basicShown || adminShown;
}

void WifiPairingPanelController::HidePanel() {
  if (m_BasicPanel != nullptr) m_BasicPanel->orderOut();
}

void WifiPairingPanelController::BringPanelBack() {
  if (m_BasicPanel != nullptr) m_BasicPanel->makeKeyAndOrderFront();
}

void WifiPairingPanelController::HideProgressBox() {
  // The controller is kept and just its window is hidden.
  if (m_PreparationController == nullptr) return;
  if (ShellWindow* box = m_PreparationController->window()) box->orderOut();
}

void WifiPairingPanelController::RestoreRefreshLook(CustomShapeButton* button) {
  // Accepts null. It brings back the images that the access-point search blanked on the button;
  // enabling the button again stays with the caller.
  if (button == nullptr) return;
  button->setImage(QImage(GetResourcesFilePath(QStringLiteral("UI/Default/PairingWindow/Refresh.png"))));
  button->setHoverimage(
      QImage(GetResourcesFilePath(QStringLiteral("UI/Default/PairingWindow/Refresh_O.png"))));
  button->setIsAlphaTest(false);
}

void WifiPairingPanelController::ArmDiscoveryTimer() {
  if (m_DiscoveryTimer == nullptr) return;
  // Starting a running timer restarts it, so arming gives a full period from now. Without a timer
  // nothing is armed, and the wait in SavedReceiverRoad then ends by itself.
  m_DiscoveryTimer->start(m_Options.discoveryTimerMs);
}

// ---- Select

void WifiPairingPanelController::imSelect_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  LOG(LS_INFO) << "WiFiPairingWindow - step1 - select device type";
  // Stopping and waiting are separate steps. The wait also runs when the state is not kProbing, so
  // the road goes on only after WaitForProbeStop() has returned in every case.
  if (m_ProbeState == kProbing) StopProbe();
  WaitForProbeStop();
  // A reconnect keeps the list, because imDeviceOK() takes the receiver for an access-point
  // pairing from m_DeviceRecords once the network has changed.
  if (!m_ReConnect) {
    m_DeviceRecords.clear();
    ReloadDeviceList();
  }

  // Connecting by IP needs no chosen row, so it is settled before the selection is looked at. The
  // flow status becomes 3 here, then imWifiOK_Click() takes it to 4 and 5 without changing any
  // network.
  if (m_deviceType == kTypeByIP) {
    StopWindowScan();
    SetSceneState(kSceneState_Step2);
    setWifiPairingFlowStatus(3);
    imWifiOK_Click();
    return;
  }
  const TableViewEntity* chosen = SelectedDeviceAndAPEntity();
  if (chosen == nullptr) {
    LOG(LS_INFO) << "WiFiPairingWindow - step1 - select device error";
    return;
  }
  // A copy: the list may be rebuilt while the road waits.
  const TableViewEntity row = *chosen;
  // The type decides the branches of the later steps. Type and name together are also what
  // Reconnect() searches for to find this row again.
  setDeviceType(row.Type());
  setAPAndDeviceName(row.Name());
  LOG(LS_INFO) << "WiFiPairingWindow - step1 - Device type: " << row.Type();

  switch (row.Type()) {
    case kTypeReceiver: {
      std::shared_ptr<BelongingsRecordApple> record = row.DataAs<BelongingsRecordApple>();
      // A row without its record ends the road before the scan is stopped or the scene changes.
      if (record == nullptr) return;
      StopWindowScan();
      SetSceneState(kSceneState_Step3);
      record->setM_OwnerID(m_pSetting->JoinerID());
      // Without a code the password is emptied and the road goes straight on to the login, with no
      // login-code window in between.
      if (!NeedsLoginCode(*record)) {
        setDeviceLoginCode(0);
        record->setM_Password(QString());
        imDeviceOK();
        return;
      }
      setDeviceLoginCode(1);
      // The road pauses here. When the login-code window reports kConfirmed,
      // OnLoginCodeWindowFlowStatusChange() copies the code into the panel's field and calls
      // imDeviceOK(); when it reports kClosed, the panel comes back.
      HidePanel();
      if (m_LoginCodeWindowController != nullptr) {
        m_LoginCodeWindowController->showWindow();
        // Reconnecting confirms the code the login-code window still holds.
        if (m_ReConnect) m_LoginCodeWindowController->btnOK_Click();
      }
      return;
    }
    case kTypeAccessPoint: {
      StopWindowScan();
      SetSceneState(kSceneState_Step2);
      if (AccessPointIsSecured(row.Name())) {
        setWifiPwd(1);
        // The first time, the road stops with the password field focused and its text selected,
        // and goes on when imWifiOK_Click() is called. A reconnect skips this and uses the text
        // the field still holds.
        if (!m_ReConnect) {
          if (WifiPairingPanel* panel = Panel()) {
            panel->imWifiPwd->setFocus();
            panel->imWifiPwd->selectAll();
          }
          setWifiPairingFlowStatus(3);
          return;
        }
        setWifiPairingFlowStatus(3);
        imWifiOK_Click();
        return;
      }
      setWifiPwd(0);
      // imWifiOK_Click() reads the password from this field, so text left from an earlier access
      // point has to go before an open one is joined.
      if (WifiPairingPanel* panel = Panel()) panel->imWifiPwd->clear();
      setWifiPairingFlowStatus(3);
      imWifiOK_Click();
      return;
    }
    case kTypeSaved:
      SavedReceiverRoad(row);
      return;
    default:
      return;
  }
}

bool WifiPairingPanelController::AccessPointIsSecured(const QString& ssid) {
  // The security data comes from whoever would make the change: the dongle's utility on the dongle
  // road, the discovery flow otherwise. In both, missing knowledge is answered with true, so the
  // password is asked for.
  if (IsDongleRoad()) {
    std::shared_ptr<KRDongleController> dongle = DongleController();
    if (dongle == nullptr) return true;
    const std::map<std::string, std::string>& security = dongle->WifiSecurityData();
    const auto entry = security.find(ssid.toStdString());
    // An access point the utility did not describe is taken as secured: asking
    // for a password that is not needed costs less than a join that must fail.
    if (entry == security.end()) return true;
    // The utility describes the security as a number in text form: "0" means that no password is
    // asked for, "3" or another non-zero number that one is.
    return QString::fromStdString(entry->second).toInt() != 0;
  }
  if (m_WifiDiscoveryFlowController == nullptr) return true;
  const std::optional<QVariantMap> properties = m_WifiDiscoveryFlowController->GetWifiProperties(ssid);
  if (!properties) return true;
  const QString security = properties->value(QStringLiteral("WiFi")).toMap().value(QStringLiteral("Security")).toString();
  // A missing "WiFi" or "Security" entry yields an empty text, which differs from "none" and so
  // counts as secured. The case does not matter: "None" is open too.
  return security.compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0;
}

void WifiPairingPanelController::SavedReceiverRoad(const TableViewEntity& row) {
  std::shared_ptr<DeviceSaveEntity> saved = row.DataAs<DeviceSaveEntity>();
  // Without the saved pairing there is neither an access point to join nor a receiver to look for,
  // so the road ends with the scene unchanged.
  if (saved == nullptr) return;
  SetSceneState(kSceneState_Step2);
  LOG(LS_INFO) << "Wifi-SSID = " << saved->WiFiName().toStdString();
  LOG(LS_INFO) << (saved->WiFiPwd().isEmpty() ? "Wifi-pwd = " : "Wifi-pwd is not null");

  // Noted before the first wait. The waits below turn the GUI loop, so close() can run inside any
  // of them; each is followed by a comparison with this count before the window's state is touched
  // again.
  const uint64_t closeCount = m_CloseCount;
  // Signals of an earlier road must not end this one's waits.
  m_CallSemaphore.Reset();
  m_WifiDiscoverySemaphore.Reset();
  imWifiOK_Click();
  if (ClosedSince(closeCount)) return;
  // Wi-Fi OK signals the call semaphore on both outcomes before it returns.
  bool outcome = false;
  {
    const GuiLoopWaits::Scope waiting(m_Waits);
    // The semaphore counts, so a signal given inside imWifiOK_Click() is still there and this
    // returns at once. The bound matters when Wi-Fi OK left early, for example without a chosen
    // row, and signalled nothing.
    outcome = m_CallSemaphore.Wait(m_Options.windowsChangedBoundSeconds);
  }
  if (!outcome) {
    LOG(LS_WARNING) << "WiFiPairingWindow - the Wi-Fi change gave no outcome";
  }
  LOG(LS_INFO) << "self.WifiPairingFlowStatus= " << m_WifiPairingFlowStatus;
  // The semaphore tells that the change has ended, the status tells how. For a saved pairing
  // imWifiOK_Click() leaves 4 after joining and 1 after failing, and the search for the receiver
  // needs the device-standby state.
  if (WifiPairingStatusOf(m_WifiPairingFlowStatus) != WifiPairingStatus::kDeviceStandby) return;

  // Wi-Fi OK's own change to 2 showed "Waiting for device response..." and
  // signalled already; a change that showed no box gave nothing to wait for.
  setWindowsChangedFlag(2);
  m_WindowsChangedSemaphore.TryWait();
  // Emptied before the refresh starts, because after the wait a non-null record is taken to mean
  // that the saved receiver was found. A record left from an earlier road would pass for a find.
  setCurrentRecord(nullptr);
  WaitForProbeStop();
  if (ClosedSince(closeCount)) return;
  imDeviceRefresh_Click();
  LOG(LS_INFO) << "imSelect_Click - SavedData - DeviceName = " << saved->DeviceName().toStdString();
  LOG(LS_INFO) << "imSelect_Click - SavedData - DeviceMAC = " << saved->DeviceMAC().toStdString();

  // The shell's discovery timer is switched off before the window's own is armed, so this wait is
  // timed by the window's timer.
  ShellSetDiscoveryTimer(false);
  ArmDiscoveryTimer();
  // Ended by the scan's report of the saved receiver or by the answer "No" to the
  // keep-waiting question, which the timer asks (and re-arms while a control
  // panel is in front). A timer stopped by something else ends the wait too.
  {
    const GuiLoopWaits::Scope waiting(m_Waits);
    // Waits in short slices so that the timer can be checked between them. While the question is
    // open the timer is stopped but m_AskingKeepWaiting is true, so the loop goes on; with the
    // timer idle and no question open, nothing would end the wait and the loop leaves.
    while (!m_WifiDiscoverySemaphore.Wait(CountingSemaphore::kWaitSliceSeconds)) {
      if ((m_DiscoveryTimer == nullptr || !m_DiscoveryTimer->isActive()) && !m_AskingKeepWaiting) break;
    }
  }
  // Stopped on every way out of the loop, so the question does not come up after the receiver has
  // been found.
  if (m_DiscoveryTimer != nullptr) m_DiscoveryTimer->stop();
  if (ClosedSince(closeCount)) return;

  // Both the find and the answer "No" signal the same semaphore; the record tells them apart. Null
  // also covers a timer that was stopped by something else.
  if (m_CurrentRecord == nullptr) {
    SetSceneState(kSceneState_Step1);
    m_ReConnect = false;
    HideProgressBox();
    BringPanelBack();
    LOG(LS_INFO) << "WiFiPairingWindow - step3 - discovery device fail";
    return;
  }
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - discovery device success";
  HideProgressBox();
  if (!NeedsLoginCode(*m_CurrentRecord)) {
    // The saved branch of imDeviceOK() sends this field's text as the password without asking
    // whether the receiver needs one, so an old code must be removed here.
    if (WifiPairingPanel* panel = Panel()) panel->imLoginCode->clear();
    imDeviceOK();
    return;
  }
  if (m_LoginCodeWindowController == nullptr) {
    // The login-code window is gone (no Wi-Fi interface): nothing can ask.
    BringPanelBack();
    return;
  }
  m_LoginCodeWindowController->showWindow();
  // A reconnect confirms without the user. In the three modes named below the tester password
  // replaces the window's code first; in other modes the code the window already holds is
  // confirmed. btnOK_Click() must come after setLoginCode().
  if (m_ReConnect) {
    if (ModeIs("Tamsink") || ModeIs("Tamsink_MultiSaved") || ModeIs("Brisola")) {
      m_LoginCodeWindowController->setLoginCode(TesterPassword());
    }
    m_LoginCodeWindowController->btnOK_Click();
  }
}

// ---- Wi-Fi OK

void WifiPairingPanelController::imWifiOK_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  LOG(LS_INFO) << "WiFiPairingWindow - step2 - change wifi";
  // Held through the waits below; close() lets it go, and the road then ends.
  const GuiHold<WifiDiscoveryFlowController> flow(m_WifiDiscoveryFlowController);
  const uint64_t closeCount = m_CloseCount;
  // No network is changed for a typed address: the window moves to step 3, and the status passes
  // through 4 on its way to 5.
  if (m_deviceType == kTypeByIP) {
    if (flow) flow->setFlowStatus(WifiDiscoveryFlowController::kReady);
    SetSceneState(kSceneState_Step3);
    setWifiPairingFlowStatus(4);
    setWifiPairingFlowStatus(5);
    return;
  }
  const TableViewEntity* chosen = SelectedDeviceAndAPEntity();
  if (chosen == nullptr) return;
  const TableViewEntity row = *chosen;
  // Noted once for the whole road. The GUI loop turns during the waits, and a selection made
  // meanwhile can change m_deviceType, while the outcome must be handled for the type the change
  // was started with.
  const int type = m_deviceType;
  QString ssid;
  QString password;
  if (type == kTypeSaved) {
    std::shared_ptr<DeviceSaveEntity> saved = row.DataAs<DeviceSaveEntity>();
    if (saved == nullptr) return;
    ssid = saved->WiFiName();
    password = saved->WiFiPwd();
  } else if (type == kTypeAccessPoint) {
    ssid = row.Name();
    // Without a panel the password stays empty, as it does for an open access point, whose field
    // imSelect_Click() has cleared.
    if (WifiPairingPanel* panel = Panel()) password = panel->imWifiPwd->text();
  } else {
    return;  // a receiver or a title row names no access point
  }

  HidePanel();
  // The box is shown before the change starts. The result is ignored on purpose: no answer from a
  // box is no reason to give up the change.
  ChangeProgressAndWait(1);
  if (ClosedSince(closeCount)) return;
  // When the flow's comparison matches the chosen access point, that association is dropped first
  // and the connect below starts afresh. Saved pairings, reconnects and the "Brisola" mode go
  // straight to the change.
  if (type == kTypeAccessPoint && !ModeIs("Brisola") && !m_ReConnect && flow &&
      flow->CompareNetworkGUID(ssid)) {
    flow->DisassociateNetwork();
  }
  if (flow) flow->setFlowStatus(WifiDiscoveryFlowController::kReady);

  bool changed = false;
  if (IsDongleRoad()) {
    changed = ChangeThroughDongle(ssid, password, type == kTypeSaved ? "3" : "2");
  } else if (flow) {
    changed = flow->Connect2AP(ssid, password);
  } else {
    LOG(LS_WARNING) << "WiFiPairingWindow - no Wi-Fi interface to change with";
  }
  // The change may have turned the GUI loop for long. If the window was closed meanwhile, neither
  // outcome is handled, and the caller sees the same close count and ends too.
  if (ClosedSince(closeCount)) return;

  if (changed) {
    LOG(LS_INFO) << "WiFiPairingWindow - step2 - changing wifi success";
    setWindowsChangedFlag(2);
    // The scan is stopped here and started again after scene and status are set, so it runs anew
    // on the network just joined and reports to a window that already stands at step 3.
    StopWindowScan();
    if (WifiPairingPanel* panel = Panel()) RestoreRefreshLook(panel->imDeviceRefresh);
    SetSceneState(kSceneState_Step3);
    setWifiPairingFlowStatus(4);
    StartWindowScan();
    if (type == kTypeAccessPoint && !m_ReConnect) ReloadDeviceList();
    // Nobody is waiting yet: SavedReceiverRoad() called this function and waits after it returns.
    // The count keeps the signal until then, and the status is already 4 when it is read.
    if (type == kTypeSaved) m_CallSemaphore.Signal();
    if (m_ReConnect && type == kTypeAccessPoint) {
      // The device list still chooses the receiver of the earlier pairing.
      imDeviceOK();
      return;
    }
    if (m_ReConnect && (type == kTypeReceiver || type == kTypeByIP)) return;
    // The receivers known so far were found before the change of network, so both lists begin
    // empty. An access-point reconnect has returned above and keeps its list.
    m_DiscoveredRecords.clear();
    m_DeviceRecords.clear();
    ReloadDeviceList();
    return;
  }

  // A failed change ends the reconnect. Left set, the flag would make the next selection skip the
  // password and code questions.
  m_ReConnect = false;
  setWindowsChangedFlag(0);
  // A secured access point goes back to the password step. imSelect_Click() had left the status at
  // 3; going through 2 makes the second 3 a change again.
  if (type == kTypeAccessPoint && m_wifiPwd == 1) {
    SetSceneState(kSceneState_Step2);
    setWifiPairingFlowStatus(2);
    setWifiPairingFlowStatus(3);
  }
  // Status 1 is what makes SavedReceiverRoad() end after this function returns, so it has to be
  // set before control goes back there.
  if (type == kTypeSaved) {
    SetSceneState(kSceneState_Step1);
    setWifiPairingFlowStatus(1);
  }
  m_DiscoveredRecords.clear();
  m_DeviceRecords.clear();
  ReloadDeviceList();
  ShellAlerts::Alert alert;
  alert.messageText = QStringLiteral("System Message");
  alert.informativeText = QStringLiteral("Unable to find AP after scanning.");
  alert.buttons = QStringList{QStringLiteral("Yes")};
  ShellAlerts::ShowModal(alert);
  // The alert is modal, so close() can run beneath it. Returning here skips the signal for a saved
  // pairing, which costs nothing: SavedReceiverRoad() compares the close count before it waits.
  if (ClosedSince(closeCount)) return;
  if (type == kTypeReceiver) SetSceneState(kSceneState_Step2);
  if (type == kTypeSaved) SetSceneState(kSceneState_Step1);
  HideProgressBox();
  BringPanelBack();
  if (type == kTypeSaved) m_CallSemaphore.Signal();
  LOG(LS_INFO) << "WiFiPairingWindow - step2 - changing wifi fail";
}

bool WifiPairingPanelController::ChangeThroughDongle(const QString& ssid, const QString& password,
                                                     const char* flag) {
  // Held for the whole exchange, because close() may let the member go during the wait while the
  // flow's status is still to be set below.
  const GuiHold<WifiDiscoveryFlowController> flow(m_WifiDiscoveryFlowController);
  const uint64_t closeCount = m_CloseCount;
  std::shared_ptr<KRDongleController> dongle = DongleController();
  if (flow) flow->setFlowStatus(WifiDiscoveryFlowController::kConnecting);
  // The store's key is used when the options carry a store, otherwise the one from the user
  // defaults.
  const PairingCipherKey key = m_Options.store.has_value()
                                   ? m_Options.store->cipherKey
                                   : PairingCipherKey::FromUserDefaults(*UserDefaults::standardUserDefaults());
  const std::optional<QString> word = DESEncrypt(password, key);
  bool changed = false;
  // If the password could not be encrypted, no request goes out and the change counts as failed,
  // just as without a dongle.
  if (dongle == nullptr || !word) {
    LOG(LS_WARNING) << "WiFiPairingWindow - the Wi-Fi utility cannot be asked";
  } else {
    // A late answer to an earlier request must not end this wait.
    m_WifiSemaphore.Reset();
    // Both the semaphore and the result are reset before the request, since the answer may arrive
    // as soon as it is sent. A true left from an earlier join would otherwise be read as this
    // one's success.
    m_WifiConnectingState.store(false);
    dongle->RequestConnect2Ap(ssid.toStdString(), word->toStdString(), flag);
    bool answered = false;
    {
      const GuiLoopWaits::Scope waiting(m_Waits);
      answered = m_WifiSemaphore.Wait(m_Options.wifiResultBoundSeconds);
    }
    if (!answered) {
      LOG(LS_WARNING) << "WiFiPairingWindow - the Wi-Fi utility did not answer within "
                      << m_Options.wifiResultBoundSeconds << " s";
    } else {
      // The result is read when an answer came. A timeout leaves changed at false, so a utility
      // that joins after the bound is handled as a failure by the caller.
      changed = m_WifiConnectingState.load();
    }
    m_WifiConnectingState.store(false);
  }
  // "Connected" only when it joined: the window's answer to it starts the search
  // for receivers on the new network. A closed window has no flow any more.
  if (flow && !ClosedSince(closeCount)) {
    if (changed) flow->setFlowStatus(WifiDiscoveryFlowController::kConnected);
    // Set on both outcomes, so that the flow does not stay at kConnecting. After a join it follows
    // kConnected, whose handler has to run first.
    flow->setFlowStatus(WifiDiscoveryFlowController::kReady);
  }
  return changed;
}

// ---- Device OK, connect by IP, login

void WifiPairingPanelController::imDeviceOK() {
  QV_DCHECK_ON_GUI_THREAD();
  // One probe of a typed address at a time: while it runs, device OK starts nothing, whichever
  // road asks.
  if (m_AddressProbe != nullptr && m_AddressProbe->Running()) return;
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - connect device";
  if (m_ProbeState == kProbing) StopProbe();
  StopWindowScan();
  WifiPairingPanel* panel = Panel();
  // Read before the progress waits, so the login uses the code as it stood when device OK was
  // asked for, even if the field changes meanwhile.
  const QString code = panel != nullptr ? panel->imLoginCode->text() : QString();
  const uint64_t closeCount = m_CloseCount;

  switch (m_deviceType) {
    case kTypeSaved: {
      if (m_CurrentRecord == nullptr) return;
      // A copy, because m_CurrentRecord can be replaced or emptied while the progress wait turns
      // the GUI loop. Owner and password are then set on the copy alone.
      auto record = std::make_shared<BelongingsRecordApple>();
      record->Copy(*m_CurrentRecord);
      HidePanel();
      ChangeProgressAndWait(3);
      if (ClosedSince(closeCount)) return;
      record->setM_OwnerID(m_pSetting->JoinerID());
      record->setM_Password(code);
      setWifiPairingFlowStatus(6);
      loginServer(record);
      return;
    }
    case kTypeByIP:
      // No progress box yet: the address must be checked and probed first, and OnAddressProbed()
      // shows the box once a receiver has answered.
      setWifiPairingFlowStatus(6);
      ConnectByIP(panel != nullptr ? panel->InputIP->text() : QString());
      return;
    case kTypeReceiver: {
      // The row chosen now, not one remembered from an earlier click: the list may
      // have been rebuilt since.
      const TableViewEntity* chosen = SelectedDeviceAndAPEntity();
      if (chosen == nullptr || chosen->Type() != kTypeReceiver) return;
      std::shared_ptr<BelongingsRecordApple> record = chosen->DataAs<BelongingsRecordApple>();
      if (record == nullptr) return;
      HidePanel();
      ChangeProgressAndWait(3);
      if (ClosedSince(closeCount)) return;
      LOG(LS_INFO) << "imDeviceOK - selected row:" << m_CurrentDeviceAndAP;
      record->setM_OwnerID(m_pSetting->JoinerID());
      // A receiver that takes no code gets an empty password, even if the field still holds text
      // from another one.
      record->setM_Password(NeedsLoginCode(*record) ? code : QString());
      setWifiPairingFlowStatus(6);
      loginServer(record);
      return;
    }
    case kTypeAccessPoint: {
      const int row = SelectedDeviceRow();
      // After joining an access point the receiver comes from the device list, not from the chosen
      // row. No selection, or an index beyond a list that has since shrunk, ends the road here.
      if (row < 0 || row >= static_cast<int>(m_DeviceRecords.size())) return;
      // The shared pointer keeps the record alive through the wait below, even if the list is
      // emptied meanwhile.
      std::shared_ptr<BelongingsRecordApple> record = m_DeviceRecords[row];
      HidePanel();
      ChangeProgressAndWait(3);
      if (ClosedSince(closeCount)) return;
      record->setM_OwnerID(m_pSetting->JoinerID());
      record->setM_Password(NeedsLoginCode(*record) ? code : QString());
      setWifiPairingFlowStatus(6);
      loginServer(record);
      return;
    }
    default:
      return;
  }
}

void WifiPairingPanelController::ConnectByIP(const QString& text) {
  QV_DCHECK_ON_GUI_THREAD();
  if (!isAllowConnectedByIP()) return;
  // Malformed text is answered with the alert and changes neither m_IPAddress nor the probe, so
  // the user can correct it and try again.
  if (!IPFormat().match(text).hasMatch()) {
    ShellAlerts::Alert alert;
    alert.informativeText = m_Texts.ipFormatWarning;
    ShellAlerts::ShowModal(alert);
    return;
  }
  m_IPAddress = CanonicalAddress(text);
  // The record belongs to the probe while it runs and comes back with the answer, where
  // OnAddressProbed() makes it the login's record.
  auto record = std::make_unique<BelongingsRecordApple>();
  record->setM_DiscoveringState(1);
  record->setM_CommWay(0);
  record->setM_Address(m_IPAddress);
  record->setM_Port(m_Options.facade->LoginPort());
  record->setM_bValid(true);
  record->setDomainHandle(m_Options.facade->DomainHandle());
  // Made at the first typed address and reused for later ones.
  if (m_AddressProbe == nullptr) m_AddressProbe = std::make_unique<AddressProbe>(m_Options.facade);
  const bool started = m_AddressProbe->Start(
      std::move(record), [this](bool found, std::unique_ptr<BelongingsRecordApple> answered) {
        OnAddressProbed(found, std::move(answered));
      });
  // Shown only for a probe that did start, because OnAddressProbed() is what takes the display
  // back; without a probe device OK would stay disabled.
  if (started) ShowAddressProbing(true);
}

void WifiPairingPanelController::OnAddressProbed(bool found, std::unique_ptr<BelongingsRecordApple> answered) {
  QV_DCHECK_ON_GUI_THREAD();
  // Comes first, so that device OK is usable again on both outcomes and before the alert or the
  // progress wait turns the GUI loop.
  ShowAddressProbing(false);
  std::shared_ptr<BelongingsRecordApple> record(std::move(answered));
  // The probe has to hand the record back on failure as well: it is used here before found is
  // looked at.
  record->setM_OwnerID(m_pSetting->JoinerID());
  // A receiver reached by address takes the tester code, whatever was typed.
  record->setM_Password(TesterPassword());
  // The panel has not been hidden yet, so after the alert the user is still at the address form.
  if (!found) {
    ShellAlerts::Alert alert;
    alert.informativeText = m_Texts.ipFindingWarning;
    ShellAlerts::ShowModal(alert);
    return;
  }
  const uint64_t closeCount = m_CloseCount;
  HidePanel();
  ChangeProgressAndWait(3);
  if (ClosedSince(closeCount)) return;
  loginServer(record);
}

void WifiPairingPanelController::ShowAddressProbing(bool probing) {
  WifiPairingPanel* panel = Panel();
  if (panel == nullptr) return;
  // Only device OK: close and minimise stay usable during the wait.
  panel->imDeviceOK->setEnabled(!probing);
  panel->cpiDeviceRefresh->setVisible(probing);
  if (probing) panel->cpiDeviceRefresh->raise();
}

void WifiPairingPanelController::loginServer(const std::shared_ptr<BelongingsRecordApple>& record) {
  QV_DCHECK_ON_GUI_THREAD();
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - login device";
  const uint64_t closeCount = m_CloseCount;
  // The probe must have ended before the login starts. The close count is noted ahead of this
  // wait, so a close during it is noticed by the check after the login.
  WaitForProbeStop();
  int32_t result = 0;
  {
    // The login turns the GUI loop while it waits for the receiver.
    const GuiLoopWaits::Scope waiting(m_Waits);
    result = m_Options.facade->Login(record.get());
  }
  if (ClosedSince(closeCount)) return;
  const int type = m_deviceType;
  // The reconnect is over with either result, so the next selection asks the user again.
  m_ReConnect = false;
  // Zero is success. On failure a typed address and a joined access point stay at step 3 with
  // status 5, where the receiver can be tried again without another network change; a saved
  // pairing or a receiver from the list goes back to step 1 with status 2.
  if (result != 0) {
    if (type == kTypeByIP) {
      setWindowsChangedFlag(0);
      SetSceneState(kSceneState_Step3);
      setWifiPairingFlowStatus(5);
    } else if (type == kTypeAccessPoint) {
      setWindowsChangedFlag(2);
      SetSceneState(kSceneState_Step3);
      setWifiPairingFlowStatus(5);
    } else {
      setWindowsChangedFlag(0);
      SetSceneState(kSceneState_Step1);
      setWifiPairingFlowStatus(2);
    }
    // The panel returns before the error message, so the window is already back at its step while
    // the message shows.
    BringPanelBack();
    ShowQVSErrorMessage(result, m_Texts.loginErrors);
    LOG(LS_INFO) << "WiFiPairingWindow - step3 - login device fail";
    return;
  }
  setWifiPairingFlowStatus(7);
  SetSceneState(kSceneState_Step1);
  // Only a login that came through a chosen access point is stored as a pairing; the other types
  // skip this.
  if (type == kTypeAccessPoint) DeviceSave();
  LOG(LS_INFO) << "WiFiPairingWindow - step3 - login device success";

  // All three must hold for the conference to start by itself: the mode, the role "Host" in any
  // case, and the normal control mode. Otherwise the road ends with the login.
  if (ModeIs("Brisola") && Role().compare(QStringLiteral("Host"), Qt::CaseInsensitive) == 0 &&
      ControlModeOf(m_Options.facade->CurrentControlMode()) == OVCControlMode::kNormal) {
    ChangeProgressAndWait(4);
    if (ClosedSince(closeCount)) return;
    if (type == kTypeAccessPoint) {
      setWindowsChangedFlag(2);
    } else if (type == kTypeSaved || type == kTypeReceiver) {
      setWindowsChangedFlag(0);
    }
    if (std::shared_ptr<::BasicPanelController> basic = ShellBasicPanel()) basic->imConference_Click();
  }
}

// ---- The keep-waiting question

void WifiPairingPanelController::onDiscoveryTick() {
  QV_DCHECK_ON_GUI_THREAD();
  LOG(LS_INFO) << "onDiscoveryTick: ASK waiting belonging record timer...";
  // While the question is open the timer stays idle, so it cannot ask a second time on top of it.
  if (m_DiscoveryTimer != nullptr) m_DiscoveryTimer->stop();
  if (AControlPanelIsVisible()) {
    // Not now: ask again a period later, so the wait ends once the panel goes.
    ArmDiscoveryTimer();
    return;
  }
  // The scan rests while the user decides; the answer "Yes" starts it again.
  m_Options.facade->StopScanBelongings();
  ShellAlerts::Alert question;
  question.messageText = m_Texts.warning;
  question.informativeText = m_Texts.keepWaiting;
  question.buttons = QStringList{m_Texts.yes, m_Texts.no};
  const uint64_t closeCount = m_CloseCount;
  // Tells the loop in SavedReceiverRoad() that an idle timer does not mean the wait is over. It
  // must be set before the modal question turns the GUI loop, and cleared after it.
  m_AskingKeepWaiting = true;
  const int answer = ShellAlerts::ShowModal(question);
  m_AskingKeepWaiting = false;
  if (ClosedSince(closeCount)) return;
  // The answer is the button's index, in the order given above: 0 is "Yes", and any other value
  // ends the waiting.
  if (answer == 0) {
    m_DeviceRecords.clear();
    ReloadDeviceList();
    LOG(LS_INFO) << "onDiscoveryTick: Start waiting belonging record timer...";
    ShellSetDiscoveryTimer(false);
    ArmDiscoveryTimer();
    m_Options.facade->StartScanBelongings();
    return;
  }
  LOG(LS_INFO) << "onDiscoveryTick: Stop waiting belonging record timer...";
  SetSceneState(kSceneState_Step1);
  RefreshList();
  // Wakes SavedReceiverRoad(), which finds m_CurrentRecord still null and goes back to step 1. It
  // does so only after this function returns, so scene and list are already set.
  m_WifiDiscoverySemaphore.Signal();
}

// ---- Answers of the login-code window and of the discovery flow

void WifiPairingPanelController::OnLoginCodeWindowFlowStatusChange(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int newStatus = change->newValue;
  if (newStatus == LoginCodeWindowController::kConfirmed) {
    // The window may have been dropped between its report and this call, for example by
    // DropHelperWindows(); then there is no code to take.
    if (m_LoginCodeWindowController == nullptr) return;
    const QString code = m_LoginCodeWindowController->LoginCode();
    if (ShellWindow* dialog = m_LoginCodeWindowController->window()) dialog->orderOut();
    // imDeviceOK() reads the code from this field, so it must be filled before the call below.
    if (WifiPairingPanel* panel = Panel()) panel->imLoginCode->setText(code);
    imDeviceOK();
  } else if (newStatus == LoginCodeWindowController::kClosed) {
    // Closing without confirming undoes the HidePanel() that came before the login-code window was
    // shown and stops a probe that still runs.
    BringPanelBack();
    setWindowsChangedFlag(0);
    if (m_ProbeState == kProbing) StopProbe();
  }
}

void WifiPairingPanelController::OnDongleFlowStatusChange(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int oldStatus = change->oldValue;
  const int newStatus = change->newValue;
  WifiPairingPanel* panel = Panel();
  switch (DongleFlowStatusOf(newStatus)) {
    case DongleFlowStatus::kWifiSearching:
      LOG(LS_INFO) << "dongle flow state - wifi scanning";
      // The refresh button gives way to the spinner and is disabled while the search runs. With a
      // probe under way the look is left as it is.
      if (m_ProbeState == kProbeIdle && panel != nullptr) {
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
      // After joining an access point this handler brings the panel back and starts the search for
      // receivers. For a saved pairing it just hides the box, because SavedReceiverRoad() starts
      // the refresh itself after its own wait.
      if (m_deviceType == kTypeAccessPoint) {
        HideProgressBox();
        BringPanelBack();
        WaitForProbeStop();
        imDeviceRefresh_Click();
      } else if (m_deviceType == kTypeSaved) {
        HideProgressBox();
      }
      return;
    case DongleFlowStatus::kServerConnected:
      LOG(LS_INFO) << "dongle flow state - Server connected";
      return;
    case DongleFlowStatus::kStandby:
      LOG(LS_INFO) << "dongle flow state - standby";
      // Undoes the look of kWifiSearching, so it applies when the flow comes from that state. With
      // the connect-by-IP type chosen, the pairing status must also be at Wi-Fi standby.
      if (DongleFlowStatusOf(oldStatus) == DongleFlowStatus::kWifiSearching && m_ProbeState == kProbeIdle &&
          (WifiPairingStatusOf(m_WifiPairingFlowStatus) == WifiPairingStatus::kWifiStandby ||
           m_deviceType != kTypeByIP) &&
          panel != nullptr) {
        panel->cpiWifiRefresh->stopAnimation();
        panel->cpiWifiRefresh->hide();
        RestoreRefreshLook(panel->imWifiRefresh);
        panel->imWifiRefresh->setEnabled(true);
      }
      return;
    case DongleFlowStatus::kException:
      LOG(LS_INFO) << "dongle flow state - exception";
      // Of the exceptions only missing Wi-Fi power is handled here: the helper windows go, the
      // saved devices are loaded again, and the window returns to step 1 with status 1.
      if (m_WifiDiscoveryFlowController != nullptr &&
          m_WifiDiscoveryFlowController->Exception() == WifiDiscoveryFlowController::kNoWifiPower) {
        DropHelperWindows();
        DeviceLoad();
        SetSceneState(kSceneState_Step1);
        setWifiPairingFlowStatus(1);
        BringPanelBack();
      }
      return;
    default:
      return;
  }
}

// ---- Reconnect

void WifiPairingPanelController::Reconnect() {
  QV_DCHECK_ON_GUI_THREAD();
  // A typed address has no row that could be selected again, so the window is just put back to its
  // first status and the user enters the address anew.
  if (m_deviceType == kTypeByIP) {
    m_Options.shell->HideAdminControlPanel();
    setWindowsChangedFlag(0);
    setWifiPairingFlowStatus(1);
    return;
  }
  const uint64_t closeCount = m_CloseCount;
  HidePanel();
  ChangeProgressAndWait(5);
  if (ClosedSince(closeCount)) return;
  // Flag and status are put back to the start before Select runs. m_ReConnect is not set here,
  // though imSelect_Click() and the steps after it read it, so the caller has to have set it.
  setWindowsChangedFlag(0);
  setWifiPairingFlowStatus(1);
  // The row is searched again by name and type, because its index may have moved since the earlier
  // pairing. If it is no longer listed, the result is -1 and the reconnect ends without a
  // selection.
  const int64_t row = searchAPAndDeviceRow(m_APAndDeviceName, m_deviceType);
  if (row < 0) return;
  selectDeviceAndAPRow(static_cast<int>(row));
  imSelect_Click();
}

int64_t WifiPairingPanelController::searchAPAndDeviceRow(const QString& name, int type) {
  int64_t found = -1;
  for (size_t i = 0; i < m_AllDataDic.size(); ++i) {
    const TableViewEntity& row = m_AllDataDic[i];
    if (row.Type() == type && row.Name().compare(name, Qt::CaseInsensitive) == 0) {
      // The loop goes on after a match, so the last one wins: with matches at 2 and 5 the result
      // is 5. Names are compared without regard to case, and -1 means none.
      found = static_cast<int64_t>(i);
    }
  }
  return found;
}

}  // namespace qvui
