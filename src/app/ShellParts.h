// The windows and flows the shell drives, as the shell sees them: one abstract
// class per object, with only the operations the shell (and the objects between
// each other) call, and ShellPartsFactory, through which the executable hands the
// shell its makers. The windows' layer (src/ui) and the pairing layer (src/pairing)
// implement them; the tests fake them.
//
// Names keep those of the objects they stand for. A window controller loads its
// window only when it is first asked for it: window() answers null until then,
// showWindow() loads and shows it.
//
// Ownership: every object is held by std::shared_ptr; a window controller owns its
// window, so a ShellWindow* or ShellButton* is valid while its controller lives.
// Events are owned by their object; handlers remove themselves before they go.
//
// Threading: the main thread, unless a class says otherwise.
#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/DongleFlowStatus.h"

class OVCEvent;
class OVCScreenMirror;
class ShellHost;

// A top-level window.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  // Shows the window without making it key.
  virtual void show() = 0;
  // Hides it (order out); nothing when hidden.
  virtual void orderOut() = 0;
  // Shows it in front of the others and gives it the keyboard.
  virtual void makeKeyAndOrderFront() = 0;
  virtual bool isVisible() const = 0;
  // Minimises it.
  virtual void miniaturize() = 0;
  // Hides the title bar's close and zoom buttons.
  virtual void hideCloseAndZoomButtons() = 0;
  // Enables or disables the controls of the window's view; nothing for an
  // unchanged value.
  virtual void setEnable(bool enable) = 0;
};

// A push button of a panel.
class ShellButton {
 public:
  virtual ~ShellButton() = default;
  virtual bool isEnabled() const = 0;
  virtual bool isHidden() const = 0;
  // The button's state: 0 off (pressed look), 1 on.
  virtual int32_t state() const = 0;
  virtual void setState(int32_t state) = 0;
  // Draws the button again now.
  virtual void redraw() = 0;
};

// What every window controller offers.
class ShellWindowController {
 public:
  virtual ~ShellWindowController() = default;
  // The window when it was loaded; null before.
  virtual ShellWindow* window() = 0;
  // Loads the window when needed and shows it.
  virtual void showWindow() = 0;
  // Closes the window and releases what it holds; the controller answers null
  // windows afterwards.
  virtual void close() = 0;
};

// The control panels' common part.
class ControlPanelController : public ShellWindowController {
 public:
  // Hands the panel the screen-mirror object it controls (kept by the panel).
  virtual void ControlFeature(std::shared_ptr<OVCScreenMirror> screenMirror) = 0;
  // The panel's window (loaded when needed); null when it cannot be made.
  virtual ShellWindow* PanelWindow() = 0;
  virtual ShellButton* PlayButton() = 0;
  virtual ShellButton* StopButton() = 0;
  // Presses play: starts an idle feature, suspends a running one, resumes a
  // suspended one.
  virtual void imPlay_Click() = 0;
  virtual void imStop_Click() = 0;
  // The session ended: closes the windows the panel opened for it (its info and
  // input windows, the area selection) without acting on their answers; the
  // settings window, which needs no session, stays. The panel's sheets go with
  // the session's alerts (ShellAlerts::CloseSessionAlerts).
  virtual void CloseSessionWindows() {}
};

// "BasicControlPanel".
class BasicPanelController : public ControlPanelController {
 public:
  virtual void imMin_Click() = 0;
  // Starts the screen mirroring through the server object: 0 started, negative
  // errors (-8 another presenter is present).
  virtual int32_t StartMirrorwithResult() = 0;
  virtual void imConference_Click() = 0;
  // Stops the feature, logs out, saves the settings and ends the application.
  virtual void ExitSystem() = 0;
  // A client button of the dongle was pressed: |role| is that client's label
  // ("ClientA" .. "ClientD", "Host", "None").
  virtual void FireClient(const QString& role) = 0;
};

// "AdminControlPanel".
class AdminControlPanelController : public ControlPanelController {};

// "SystemPreparationPanel": the preparation window.
class SystemPreparationPanelController : public ShellWindowController {
 public:
  virtual QString message() const = 0;
  // Sets the message text and draws it again.
  virtual void setMessage(const QString& message) = 0;
  // Raised with [controller, old, new] when the user cancels.
  virtual OVCEvent& isCancelChanged() = 0;
};

// "DiscoveryPanel": the discovery window.
class DiscoveryPanelController : public ShellWindowController {
 public:
  // Empties the list of found receivers and the login-code field.
  virtual void ReSetDiscoveredRecords() = 0;
  // Saves the settings and ends the application with status 0.
  virtual void ExitApp() = 0;
  virtual ShellWindow* PanelWindow() = 0;
};

// "WifiPairingPanel": the Wi-Fi pairing window.
class WifiPairingPanelController : public ShellWindowController {
 public:
  // Raised with [controller, old, new] of the pairing flow status (7: the server
  // is connected).
  virtual OVCEvent& WifiPairingFlowChanged() = 0;
  // 0 the initial scene.
  virtual void SetSceneState(int32_t state) = 0;
  virtual void setReConnect(bool reconnect) = 0;
  // Selects the last used device again and logs in to it.
  virtual void Reconnect() = 0;
  // In place of a reconnect that is given up: the window offers its list (and
  // takes the scan's reports) until the user chooses.
  virtual void ShowListForChoice() {}
  virtual void SelectPairingData(const QString& deviceName) = 0;
  virtual void ExitApp() = 0;
  // Reloads the saved pairings from the store of the pairing mode; the list shows
  // them (a dongle that arrives brings its own).
  virtual void DeviceLoad() = 0;
  // The Wi-Fi utility's access points (SSID -> hardware address).
  virtual void OnWifiScanDone(const QMap<QString, QString>& accessPoints) = 0;
  // The Wi-Fi utility's connect outcome, and the end of the wait for it.
  virtual void setWifiConnectingState(bool connected) = 0;
  virtual void SetWifiSemaphore() = 0;
  // Puts the window's Wi-Fi discovery flow in standby (9); |status| is not used.
  virtual void SetWifiDiscoveryFlowStatus(int32_t status) = 0;
  // The window's own preparation window; may be null.
  virtual std::shared_ptr<SystemPreparationPanelController> m_SystemPreparationController() = 0;
};

// "SelfTestWinController": the self-test window.
class SelfTestWinController : public ShellWindowController {
 public:
  virtual void SetPanel(std::shared_ptr<BasicPanelController> basicPanel,
                        std::shared_ptr<AdminControlPanelController> adminPanel) = 0;
};

// The dongle's controller (HID lights, the dongle's Wi-Fi service).
class KRDongleController {
 public:
  virtual ~KRDongleController() = default;
  // True when it adjusted the network service of a dongle Wi-Fi adapter.
  virtual bool AdjustWifiNetworkService() = 0;
  // act 1: the role label's light ("None" off); act 3: the ring light off.
  virtual void SetDongleLed(const QString& role, int32_t act) = 0;
  // Raised with [controller] when a dongle arrives after the controller was made
  // (one already attached is reported during its making).
  virtual OVCEvent& DongleMounted() = 0;
  // The dongle's own Wi-Fi, run by the Wi-Fi utility. Ready when the dongle
  // adapter's network service is held.
  virtual bool isWifiReady() const = 0;
  // Asks the utility for its access points; the list reaches the Wi-Fi pairing
  // window's OnWifiScanDone.
  virtual void RequestWifiList() = 0;
  // Asks the utility to join |ssid| with the DESEncrypt'ed password; |flag| says
  // who asks ("1" the dongle flow, "2" the pairing window for an access point, "3"
  // for a saved pairing). True always: the outcome reaches the pairing window as
  // setWifiConnectingState, then SetWifiSemaphore.
  virtual bool RequestConnect2Ap(const std::string& ssid, const std::string& encipheredPwd,
                                 const std::string& flag) = 0;
  // SSID -> security text of the last list (secured when its integer value is not
  // 0); main thread, valid until the next list.
  virtual const std::map<std::string, std::string>& WifiSecurityData() const = 0;
};

// The dongle pairing flow.
class DongleFlowController {
 public:
  virtual ~DongleFlowController() = default;
  // Null before BindDongle made one.
  virtual std::shared_ptr<KRDongleController> DongleController() = 0;
  virtual QString GetDeviceName() = 0;
  // Finds the dongle and its profile and sets the delegate's mode, profile, role
  // and saved-data mark, then runs |bound| (may be empty). A binding that waits for
  // the dongle's answer runs it later, the loop running on meanwhile; also when a
  // removal cut the binding short (status 10, never 1 after it). Never run once
  // the flow is destroyed.
  virtual void BindDongle(std::function<void()> bound) = 0;
  // 1 bound, 3 Wi-Fi searching, 4 connecting, 5 connected, 6 server discovering,
  // 7 server connecting, 8 server connected, 9 standby, 10 exception.
  virtual int32_t FlowStatus() const = 0;
  // Nothing for an unchanged value; else stores it and raises FlowStatusChanged
  // with [flow, old, new].
  virtual void setFlowStatus(int32_t status) = 0;
  void setFlowStatus(DongleFlowStatus status) { setFlowStatus(static_cast<int32_t>(status)); }
  virtual OVCEvent& FlowStatusChanged() = 0;
  // 0 none, -95 .. -100 (-100 dongle removed).
  virtual int32_t Exception() const = 0;
  virtual void setException(int32_t code) = 0;
  void setException(DongleFlowException code) { setException(static_cast<int32_t>(code)); }
  // Starts the change to the saved pairing's Wi-Fi; false when it cannot.
  virtual bool WifiConnect(ShellWindow* window) = 0;
  // Starts the scan for the paired receiver and its login.
  virtual bool ServerConnect(ShellWindow* window) = 0;
};

// The makers the executable fills. Each window maker gets its window description
// name ("BasicControlPanel", ...) and the shell the object is to reach (it
// outlives the object). An empty maker, or one answering null, leaves that object
// absent; the shell runs on without it.
struct ShellPartsFactory {
  template <typename T>
  using Maker = std::function<std::shared_ptr<T>(const QString& windowName, ShellHost& shell)>;

  Maker<BasicPanelController> basicPanel;
  Maker<AdminControlPanelController> adminControlPanel;
  Maker<WifiPairingPanelController> wifiPairingPanel;
  Maker<DiscoveryPanelController> discoveryPanel;
  Maker<SelfTestWinController> selfTestWin;
  Maker<SystemPreparationPanelController> systemPreparationPanel;
  std::function<std::shared_ptr<DongleFlowController>(ShellHost& shell)> dongleFlow;

  // The maker's answer; null for an empty maker.
  template <typename T>
  static std::shared_ptr<T> Make(const Maker<T>& maker, const QString& windowName, ShellHost& shell) {
    return maker ? maker(windowName, shell) : nullptr;
  }
};
