// The Wi-Fi pairing window's connection roads as one step machine: Select (with
// the saved-receiver road), Wi-Fi OK, device OK, connect by IP, the login, the
// keep-waiting question of the discovery timer and Reconnect, plus the window's
// answers to the login-code window and to the Wi-Fi discovery flow.
//
// A road is entered at its first step (Enter); each step is one function that
// does its part and answers a Turn; Next() maps (step, turn) to the following
// step: the transitions stand there, in one place. A road that starts another
// (Select -> Wi-Fi OK -> device OK -> login) runs it to its end inside its own
// step, as a nested run; CurrentStep() is the innermost run's step.
//
// The waits are bounded (the window's options) and turn the GUI loop, except the
// wait for a saved receiver, which the keep-waiting question ends. Meanwhile the
// window may be closed: every run notes the close count when it starts, and a
// step after a wait answers kClosed when close() came since: the run ends at
// once. Wi-Fi OK holds the discovery flow through its waits. The waits are
// counted on the window's GuiLoopWaits.
//
// Two steps are answered later, as new runs: the probe of a typed address
// (kAddressProbed) and the login (kLoginAnswered). The login's connect runs off
// the GUI thread (the facade's StartLogin) while the window goes on with its
// progress box up; its answer counts only while the login is the road's current
// one and the window was not closed since (close() and AbandonLogin let it go).
// One login at a time: a login asked for while one is under way starts nothing.
// A reconnect's end (its last run over and its login answered) is told to the
// shell, whose session-end alert the reconnect's windows have covered.
//
// Owns the four counting semaphores, the discovery timer (single shot; its
// timeout asks the keep-waiting question), the close count, the probe of a typed
// address and the number of the login under way.
//
// Lifetime: a member of the window's controller, which it reaches through
// WifiRoadHost. Threading: the GUI thread; SetWifiSemaphore's semaphore may be
// signalled from any thread.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/GuiLoopWaits.h"
#include "pairing/TableViewEntity.h"
#include "ui/CountingSemaphore.h"
#include "ui/WifiPairingProgress.h"

class BelongingsRecordApple;
class CustomShapeButton;
class DeviceSaveEntity;
class KRDongleController;
class LoginCodeWindowController;
class QObject;
class QTimer;
class WifiDiscoveryFlowController;

namespace qvui {

class AddressProbe;
class WifiRoadHost;

// The steps of the roads, in road order. kIdle: no road runs.
enum class WifiRoadStep {
  kIdle,
  // Select.
  kSelect,               // stop the probe and wait for its end; empty the device list
  kSelectRow,            // take the chosen row's type and name
  kSelectByIP,           // connect by IP: on to Wi-Fi OK
  kSelectReceiver,       // a receiver on this network: the code, or device OK
  kSelectAccessPoint,    // an access point: its password, or Wi-Fi OK
  // The saved-receiver road (Select with a saved pairing).
  kSavedChangeWifi,      // Wi-Fi OK to the pairing's access point
  kSavedAwaitChange,     // wait for Wi-Fi OK's outcome (call semaphore)
  kSavedProbeStop,       // progress 2; wait for the probe's end
  kSavedAwaitDevice,     // device refresh; wait for the receiver or the answer "No"
  kSavedDeviceMissing,   // back to step 1
  kSavedDeviceFound,     // the code, or device OK
  // Wi-Fi OK.
  kWifiOK,               // take the access point and its password
  kWifiOKByIP,           // connect by IP: on to step 3
  kWifiAnnounce,         // progress 1 ("AP Changing...") and its wait
  kWifiChange,           // the change itself (flow, or the dongle's utility and its wait)
  kWifiChanged,          // step 3, the device list
  kWifiChangeFailed,     // the alert and its wait
  kWifiChangeFailedShown,
  // Device OK.
  kDeviceOK,             // stop the probe and the scan; the record by type
  kDeviceOKByIP,         // connect by IP
  kDeviceOKAnnounce,     // progress 3 ("Auto login...") and its wait
  kDeviceOKLogin,        // owner, password, status 6, login
  // Connect by IP.
  kConnectByIP,          // check the text, start the address probe (answered later)
  kAddressProbed,        // the probe answered: the alert, or on
  kAddressAnnounce,      // progress 3 and its wait, then the login
  // Login.
  kLogin,                // wait for the probe's end; start the login (answered later)
  kLoginAnswered,        // the login's answer
  kLoginFailed,
  kLoginSucceeded,
  kModeChange,           // Brisola host: progress 4 and its wait, then the conference
  // The keep-waiting question.
  kKeepWaiting,          // ask, unless a control panel is in front
  kKeepWaitingYes,       // wait on: timer again, scan again
  kKeepWaitingNo,        // end the saved-receiver road's wait
  // Reconnect.
  kReconnect,            // progress 5 and its wait
  kReconnectSelect,      // the earlier row again, then Select
  kDone,
};

// The step's name as written above ("kSavedAwaitDevice"), for the log and tests.
const char* WifiRoadStepName(WifiRoadStep step);

class WifiConnectionRoad {
 public:
  // What a step answers: go on (kOn), end the road, the window closed during the
  // step's wait, or one of the branches.
  enum class Turn {
    kOn,
    kEnd,
    kClosed,
    kSavedPairing,
    kReceiver,
    kAccessPoint,
    kByIP,
    kChanged,
    kNotChanged,
    kFound,
    kMissing,
    kSucceeded,
    kFailed,
    kYes,
    kNo,
  };
  // The step after |step| that answered |turn|; kDone ends the road.
  static WifiRoadStep Next(WifiRoadStep step, Turn turn);

  // |host| outlives the road; |timerContext| owns the discovery timer.
  WifiConnectionRoad(WifiRoadHost& host, const GuiLoopWaits& waits, QObject* timerContext);
  ~WifiConnectionRoad();
  WifiConnectionRoad(const WifiConnectionRoad&) = delete;
  WifiConnectionRoad& operator=(const WifiConnectionRoad&) = delete;

  // The road entries.
  void imSelect_Click() { Enter(WifiRoadStep::kSelect); }
  void imWifiOK_Click() { Enter(WifiRoadStep::kWifiOK); }
  void imDeviceOK() { Enter(WifiRoadStep::kDeviceOK); }
  void ConnectByIP(const QString& text);
  void OnAddressProbed(bool found, std::unique_ptr<BelongingsRecordApple> record);
  void loginServer(const std::shared_ptr<BelongingsRecordApple>& record);
  void OnLoginAnswered(int32_t result);
  void onDiscoveryTick() { Enter(WifiRoadStep::kKeepWaiting); }
  void Reconnect() { Enter(WifiRoadStep::kReconnect); }

  // The window's answers to the login-code window and to the discovery flow.
  void OnLoginCodeWindowFlowStatusChange(const QVariant& argument);
  void OnDongleFlowStatusChange(const QVariant& argument);

  // Sets the progress state and waits (bounded) for the box's answer; false when
  // none came (the change did not show a box).
  bool ChangeProgressAndWait(WifiPairingProgress flag);
  // The dongle road: the "Brisola" mode with the dongle's Wi-Fi ready.
  bool IsDongleRoad() const;

  // The window closes: the runs on the stack end after their waits; the timer
  // stops; a login under way is let go (and a reconnect with it).
  void NoteClosed();
  // A typed address is being probed.
  bool AddressProbing() const;
  // A login started here has not answered yet.
  bool LoggingIn() const { return *m_LoginCurrent != 0; }
  // Whatever the login under way answers comes too late.
  void AbandonLogin() { *m_LoginCurrent = 0; }
  // Whatever the probe of a typed address answers comes too late.
  void AbandonAddressProbe();
  void ReleaseAddressProbe();
  void ShowAddressProbing(bool probing);

  // The innermost run's step; kIdle when none runs.
  WifiRoadStep CurrentStep() const;
  // Called with every step a run enters (kDone included); tests follow the roads.
  void setStepListener(std::function<void(WifiRoadStep)> listener) { m_StepListener = std::move(listener); }
  // From the next request on.
  void setWifiResultBoundSeconds(double seconds) { m_WifiResultBoundSeconds = seconds; }

  CountingSemaphore& m_WindowsChangedSemaphore() { return m_WindowsChangedSemaphoreValue; }
  CountingSemaphore& m_WifiSemaphore() { return m_WifiSemaphoreValue; }
  CountingSemaphore& m_WifiDiscoverySemaphore() { return m_WifiDiscoverySemaphoreValue; }
  CountingSemaphore& m_CallSemaphore() { return m_CallSemaphoreValue; }
  QTimer* m_DiscoveryTimer() const { return m_DiscoveryTimerValue; }

 private:
  // One road on the stack and what its steps hand on.
  struct Run;

  void Enter(WifiRoadStep first, const std::function<void(Run&)>& prepare = {});
  Turn Perform(Run& run);

  Turn Select(Run& run);
  Turn SelectRow(Run& run);
  Turn SelectByIP(Run& run);
  Turn SelectReceiver(Run& run);
  Turn SelectAccessPoint(Run& run);
  Turn SavedChangeWifi(Run& run);
  Turn SavedAwaitChange(Run& run);
  Turn SavedProbeStop(Run& run);
  Turn SavedAwaitDevice(Run& run);
  Turn SavedDeviceMissing(Run& run);
  Turn SavedDeviceFound(Run& run);
  Turn WifiOK(Run& run);
  Turn WifiOKByIP(Run& run);
  Turn WifiAnnounce(Run& run);
  Turn WifiChange(Run& run);
  Turn WifiChanged(Run& run);
  Turn WifiChangeFailed(Run& run);
  Turn WifiChangeFailedShown(Run& run);
  Turn DeviceOK(Run& run);
  Turn DeviceOKByIP(Run& run);
  Turn DeviceOKAnnounce(Run& run);
  Turn DeviceOKLogin(Run& run);
  Turn ConnectByIPStep(Run& run);
  Turn AddressProbed(Run& run);
  Turn AddressAnnounce(Run& run);
  Turn Login(Run& run);
  Turn LoginAnswered(Run& run);
  Turn LoginFailed(Run& run);
  Turn LoginSucceeded(Run& run);
  Turn ModeChange(Run& run);
  Turn KeepWaiting(Run& run);
  Turn KeepWaitingYes(Run& run);
  Turn KeepWaitingNo(Run& run);
  Turn ReconnectStep(Run& run);
  Turn ReconnectSelect(Run& run);
  // Tells the shell that the reconnect has ended, once: when no run is left and
  // no login of it is to answer (its failure alert was answered by then).
  void ReportReconnectEnd();

  // The change through the dongle's Wi-Fi utility; true when it joined.
  bool ChangeThroughDongle(Run& run, const char* flag);
  // Whether Select must ask for the access point's password.
  bool AccessPointIsSecured(const QString& ssid) const;
  std::shared_ptr<KRDongleController> DongleController() const;
  QString TesterPassword() const;
  bool AControlPanelIsVisible() const;
  void HidePanel();
  void BringPanelBack();
  // The login-code window for the user, shown with its field emptied; for a road
  // that confirms it at once (|confirming|), loaded only.
  static void ShowCodeWindow(LoginCodeWindowController& codeWindow, bool confirming);
  void HideProgressBox();
  // The refresh look: "Refresh.png", hover "Refresh_O.png", alpha test off.
  void RestoreRefreshLook(CustomShapeButton* button);
  void ArmDiscoveryTimer();
  void ReloadDeviceList();
  // The address road stays on this network: the list it shows (step 3's) is the
  // receivers found here, not an empty one.
  void ListReceiversFoundHere();
  // A typed address that failed (malformed, or no receiver answered) leaves the
  // window at its address form: its list shows the receivers found here and
  // follows the scan again. (A login the receiver there refused leads back to the
  // first step's list.)
  void AfterAFailedAddress();
  bool ClosedSince(uint64_t closeCount) const { return m_CloseCount != closeCount; }

  WifiRoadHost& m_Host;
  const GuiLoopWaits& m_Waits;
  double m_WifiResultBoundSeconds;
  CountingSemaphore m_WindowsChangedSemaphoreValue;
  CountingSemaphore m_WifiSemaphoreValue;
  CountingSemaphore m_WifiDiscoverySemaphoreValue;
  CountingSemaphore m_CallSemaphoreValue;
  // Single shot, discoveryTimerMs; owned by the timer context.
  QTimer* m_DiscoveryTimerValue = nullptr;
  // Counts close(): a run that saw another count after a wait ends at once.
  uint64_t m_CloseCount = 0;
  // The keep-waiting question is open.
  bool m_AskingKeepWaiting = false;
  // A reconnect runs (Reconnect until ReportReconnectEnd).
  bool m_Reconnecting = false;
  // The runs on the stack, innermost last.
  std::vector<Run*> m_Runs;
  std::function<void(WifiRoadStep)> m_StepListener;
  // Made on first use; goes after the window (it waits for a probe's thread).
  std::unique_ptr<AddressProbe> m_AddressProbe;
  // The number of the login under way (0: none); its answer holds it weakly, so
  // an answer after the road went reaches nothing.
  uint64_t m_LoginsStarted = 0;
  const std::shared_ptr<uint64_t> m_LoginCurrent = std::make_shared<uint64_t>(0);
};

}  // namespace qvui
