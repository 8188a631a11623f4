// The application delegate: the road from the start of the GUI loop to the first
// window (feature set, texts, facade objects, first-run import, dongle flow, joiner
// id, update feed, screen mirror, windows, drivers), and afterwards the hub between
// the facade and the windows (connect status, remote-control commands, the Wi-Fi
// and dongle flows, the waiting-for-device timer, the panel switch).
//
// Windows and flows come from AppDelegateOptions::parts; any of them may be absent
// and every use tolerates it (without a peer-list window start-up runs to its end,
// logs one warning and runs on). Alerts go through ShellAlerts; a session that ends
// without the user (the receiver or the network) gets one, with its reason.
//
// Ownership: one instance; defaultAppDelegate answers it from the start of
// applicationDidFinishLaunching until its destruction. It owns the screen mirror,
// the windows, the dongle flow and the installer; the server and system objects
// are the process-wide ones, released at its destruction.
//
// Threading: the main thread (GuiThread). The remote-control command handlers run
// on the thread that delivers the command and only post to the main thread; the
// driver installer's stage events arrive on the main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/AbilityEnableController.h"
#include "app/DriverRestartMarker.h"
#include "app/LivenessToken.h"
#include "app/OVCEvent.h"
#include "app/QVPlayerAppleTranslator.h"
#include "app/QVSystemOptions.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"
#include "core/QVObj.h"

class CommandManagerApple;
class DisplayServices;
struct DriveInfo;
class OVCEvent;
class OVCScreenMirror;
class OVCServer;
class ProfileData;
class VirtualDisplay;
class WifiUtility;

// The driver installer as the delegate drives it (AbilityEnableController in the
// product; a fake in tests). Its stage event carries the installer's state map
// ("oldValue", "newValue", one entry per ability keyed by its type in decimal) and
// is raised on the main thread.
class AbilityInstaller {
 public:
  virtual ~AbilityInstaller() = default;
  virtual OVCEvent& EnablingStageChanged() = 0;
  virtual void AbilityCheck(const std::vector<int>& abilities) = 0;
  virtual void AbilityInstall(const std::vector<int>& abilities) = 0;
  virtual void AbilityLoad(const std::vector<int>& abilities) = 0;
};

struct AppDelegateOptions {
  ShellPartsFactory parts;
  // The screens (the screen mirror and the "Display change" reports); null: the
  // process-wide display platform's.
  DisplayServices* displays = nullptr;
  VirtualDisplay* virtualDisplay = nullptr;
  // Reads the host name as gethostname does; empty: gethostname.
  QVPlayerAppleTranslator::HostNameReader hostName;
  // The server object; empty: the process-wide one (OVCServer::defaultOVCServer).
  std::function<std::shared_ptr<OVCServer>()> server;
  // The driver installer; empty: the product's (AbilityEnableController) with
  // |installerOptions|.
  std::function<std::unique_ptr<AbilityInstaller>()> makeInstaller;
  AbilityEnableController::Options installerOptions;
  // The waiting-for-device timer.
  int discoveryTimerMs = 20000;
  // The feature-set file; empty: "UI/Default/FeatureSet.dat" of the resources.
  QString featureSetPath;
  // Appended to the joiner id of a "Multi" instance; 0: getpid().
  int64_t pid = 0;
  // Where the driver restart mark lives; none: from the environment.
  std::optional<DriverRestartMarker::Paths> markerPaths;
  // The system object's options when the delegate makes it; empty: the defaults
  // with the LAN account from the settings.
  std::function<QVSystemOptions()> systemOptions;
  // The saved-pairing file of the first-run import; empty: the user's config
  // folder's "qvpresenter_Saved.plist".
  QString savedPlistPath;
  // The companion Wi-Fi utility; empty: the product's (WifiUtility).
  std::function<void()> launchWifiUtility;
  std::function<void()> terminateWifiUtility;
};

class AppDelegate : public ShellHost {
 public:
  // The Wi-Fi pairing mode's reconnect gives up on a receiver that keeps ending
  // the sessions it logs in to: a session that ends within kReconnectQuickEndMs of
  // the reconnect's log-in is a quick end, and after kReconnectQuickEndsToGiveUp of
  // them in a row no reconnect starts; the pairing window shows its list.
  static constexpr int64_t kReconnectQuickEndMs = 10000;
  static constexpr int kReconnectQuickEndsToGiveUp = 3;
  // The tag of the session-end alert: a newer end replaces an open one.
  static constexpr char kSessionEndAlertTag[] = "SessionEnd";

  explicit AppDelegate(AppDelegateOptions options = AppDelegateOptions());
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The instance between the start of applicationDidFinishLaunching and its
  // destruction; null otherwise.
  static AppDelegate* defaultAppDelegate();

  // The launch sequence, once, on the main thread; |args| as the command line
  // (the program name first).
  void applicationDidFinishLaunching(const QStringList& args);

  // Start-up.
  void ReadFeatureSet();
  std::shared_ptr<ProfileData> GetProfile(int32_t n);
  void ResetLanguage();
  // Everything up to the dongle's binding; FinishLaunch follows once it ended (at
  // once, or when a Brisola dongle has told its role).
  void LaunchApp();
  // The rest of the launch (joiner id, windows, drivers), once; a dongle removed
  // meanwhile ends the program instead.
  void FinishLaunch();
  void FirstActivationCheck();
  void checkSoftWareUpdateUrl();
  QString GetHostName() const;
  void OnEnablingStageChanged(const QVariantMap& state);
  void OnAbilityEnablingFinish();
  void LaunchWifiUtility();
  void TerminateWifiUtility() override;
  // No system restart from here on Linux: logged, NO.
  bool restartSystem();
  // The feature-set file's path; null when it is not there.
  QString FeatureSetPath() const;

  // After start-up: the panel switch, the timer, the self-test window, alerts.
  void ShowAdminControlPanel() override;
  void HideAdminControlPanel() override;
  void ShowMainControlPanel() override;
  void SetDiscoveryTimer(bool arm) override;
  std::shared_ptr<SelfTestWinController> GetSelfTester() override;
  void ShowDongleErrorMessage(const QString& message, int32_t code);

  // Handlers; each takes the event's [sender, old, new].
  void OnConnectionStatusChange(const QVariant& argument);
  void OnWifiPairingFlowStatusChange(const QVariant& argument);
  void OnDongleFlowStatusChange(const QVariant& argument);
  // The dongle's controller reports an arrival ([controller]): the Wi-Fi pairing
  // window reloads its saved pairings.
  void OnDongleMounted(const QVariant& argument);
  void OnSystemPreparationCancel(const QVariant& argument);
  // The Exit for an end the user did not click (SIGINT, SIGTERM): the settings are
  // saved first (a receiver that never answers cannot lose them), then, while a
  // login lasts, the basic panel's ExitSystem (stop the feature, log out, save,
  // quit), otherwise the peer-list window's ExitApp (save, quit); without either
  // window the shell quits with 0.
  void TerminateInOrder();
  // On the delivering thread; each only posts its main-thread twin.
  void OnSuspendFromRC(const Map* args, Map* outData);
  void OnStopFromRC(const Map* args, Map* outData);
  void PerformSuspendFromRConMainThread();
  void PerformStopFromRConMainThread();
  // The display configuration changed.
  void applicationDidChangeScreenParameters();
  // The waiting-for-device timer's tick (|timer|: its id; 0 the armed one).
  void onTick(uint64_t timer = 0);
  void actSelect(int32_t code);

  // Accessors.
  std::shared_ptr<BasicPanelController> GetBasicPanelController() const override { return m_pBasicPanel; }
  std::shared_ptr<AdminControlPanelController> GetAdminControlPanelController() const override {
    return m_pAdminControlPanel;
  }
  std::shared_ptr<WifiPairingPanelController> GetWifiPairingPanelController() const override {
    return m_pWifiListController;
  }
  std::shared_ptr<DiscoveryPanelController> GetPeerListController() const {
    return m_pPeerListController;
  }
  std::shared_ptr<DongleFlowController> GetDongleFlowController() const override {
    return m_DongleFlowController;
  }
  std::shared_ptr<KRDongleController> GetDongleController() const override;
  OVCServer* GetOVCServer() const { return m_pOVCServer.get(); }
  bool GetWiFiPairingMode() const override { return WiFiPairingMode; }
  std::shared_ptr<OVCScreenMirror> GetScreenMirror() const { return m_pScreenMirror; }
  std::shared_ptr<SystemPreparationPanelController> SystemPreparationController() const override {
    return m_SystemPreparationController;
  }
  ShellWindow* AdmPanelWindow() const { return m_AdmPanelWindow; }
  bool MultiInstance() const { return m_bMultiInstance; }
  // Ability type to its last known state.
  const std::map<int, int>& RequiredAbilities() const { return m_RequiredAbilities; }
  bool DiscoveryTimerArmed() const { return m_DiscoveryTimer != 0; }
  // Whether the remote-control handlers are registered.
  bool RemoteControlHandlersRegistered() const {
    return cmdHandleSuspendFromRC != nullptr || cmdHandleStopFromRC != nullptr;
  }

  // Properties the dongle flow and the dongle controller set.
  bool m_SavedDataExist() const { return m_bSavedDataExist; }
  void setM_SavedDataExist(bool value) override { m_bSavedDataExist = value; }
  bool m_bGetListFail() const override { return m_GetListFail; }
  void setM_bGetListFail(bool value) override { m_GetListFail = value; }
  AbilityInstaller* m_AbilityEnabler() const { return m_pAbilityEnabler.get(); }
  std::vector<std::shared_ptr<DriveInfo>>& m_listDrivesPool() { return m_DrivesPool; }
  const std::vector<std::shared_ptr<ProfileData>>& m_listAllProfiles() const {
    return m_AllProfiles;
  }
  std::shared_ptr<ProfileData> m_pdProfile() const override { return m_Profile; }
  void setM_pdProfile(std::shared_ptr<ProfileData> profile) override { m_Profile = std::move(profile); }
  QString m_sDravelinMode() const override { return m_DravelinMode; }
  void setM_sDravelinMode(const QString& mode) override { m_DravelinMode = mode; }
  QString m_sRole() const override { return m_Role; }
  void setM_sRole(const QString& role) override { m_Role = role; }
  // The rest of what the windows and flows ask of the shell.
  std::vector<std::shared_ptr<ProfileData>> Profiles() const override { return m_AllProfiles; }
  std::vector<std::shared_ptr<DriveInfo>> Drives() const override { return m_DrivesPool; }
  void AddDrive(std::shared_ptr<DriveInfo> drive) override { m_DrivesPool.push_back(std::move(drive)); }
  void SetWifiDiscoveryFlowStatus(int32_t status) override;
  // The session-end alert, when still open, comes in front again with the keyboard.
  void WifiReconnectEnded() override;
  void BeginExit() override;
  void QuitApplication(int status) override;

  // The shell's texts (filled by ResetLanguage; empty before).
  struct Texts {
    QString yes, warning, restartQuestion, no, keepWaiting, searching, changingAP,
        waitingForDevice, autoLogin, changingMode, initialSystem;
    // The alert of a session that ended by itself: its title and the reasons.
    QString sessionEnded, receiverEndedSession, receiverStoppedAnswering, connectionLost;
  };
  const Texts& ShellTexts() const { return m_Texts; }

 private:
  bool ModeIs(const char* mode) const;
  bool IsBrisolaHost() const;
  bool IsAutoLoginMode() const;
  // The Wi-Fi pairing window with WiFiPairingMode, else the discovery window.
  ShellWindowController* PeerListController() const;
  ShellWindow* PeerListWindow() const;
  // Shown, key and front, close and zoom buttons hidden (start-up's finish).
  void ShowPeerListWindow();
  void BringPeerListToFront();
  void HidePreparationWindow();
  void ClosePreparationWindow();
  void HideWifiPreparationWindow();
  void HidePanels();
  void SetPreparationMessage(const QString& text);
  // The panel a remote-control command presses: the admin panel when it is the
  // front one, else the basic panel.
  ControlPanelController* FrontPanel() const;
  // The windows the panels opened for the ended session close, unanswered.
  void CloseSessionWindows();
  // One alert for a session that ended by itself, with the server's reason; not
  // modal, in front of |window| and kept above it (null: above no window).
  void ShowSessionEndAlert(ShellWindow* window);
  // Counts a session's end in the Wi-Fi pairing mode; false when the reconnect is
  // given up (the quick ends in a row reached their count, which starts again).
  bool CountReconnectEnd();
  void RegisterRemoteControlHandlers();
  void RemoveRemoteControlHandlers();
  void ArmDiscoveryTimer();
  void StopDiscoveryTimer();
  // StartMirrorwithResult up to three times, until the first 0; the last result.
  int32_t StartMirrorTries();
  void ShowDeviceInUse();
  void OnDongleServerConnected();
  void OnDongleException(int32_t oldStatus);
  QString AbilityNames(const QString& head, const std::vector<int>& types) const;
  void DetachAll();

  // Ends the Exit's hold on the GUI thread's waits (BeginExit) once everything
  // below it has gone: destroyed last, after the delegate's objects, whose own
  // releases still see the Exit's short bounds.
  struct ExitWaitsEnd {
    bool begun = false;
    ~ExitWaitsEnd();
  };
  ExitWaitsEnd m_ExitWaits;
  const AppDelegateOptions m_Options;

  std::shared_ptr<OVCServer> m_pOVCServer;
  std::shared_ptr<OVCScreenMirror> m_pScreenMirror;
  std::shared_ptr<BasicPanelController> m_pBasicPanel;
  std::shared_ptr<AdminControlPanelController> m_pAdminControlPanel;
  ShellWindow* m_AdmPanelWindow = nullptr;
  std::shared_ptr<DiscoveryPanelController> m_pPeerListController;
  std::shared_ptr<WifiPairingPanelController> m_pWifiListController;
  void* cmdHandleSuspendFromRC = nullptr;
  void* cmdHandleStopFromRC = nullptr;
  std::map<int, int> m_RequiredAbilities;
  bool WiFiPairingMode = false;
  uint64_t m_DiscoveryTimer = 0;
  bool m_bMultiInstance = false;
  std::shared_ptr<SystemPreparationPanelController> m_SystemPreparationController;
  std::shared_ptr<SelfTestWinController> m_SelfTestWinController;

  bool m_bSavedDataExist = false;
  bool m_GetListFail = false;
  std::unique_ptr<AbilityInstaller> m_pAbilityEnabler;
  std::shared_ptr<DongleFlowController> m_DongleFlowController;
  std::vector<std::shared_ptr<DriveInfo>> m_DrivesPool;
  std::vector<std::shared_ptr<ProfileData>> m_AllProfiles;
  std::shared_ptr<ProfileData> m_Profile;
  QString m_DravelinMode;
  QString m_Role;

  Texts m_Texts;
  // This object's handlers on the events it follows, removed at the end.
  OVCEvent::Subscription m_ConnectSubscription;
  OVCEvent::Subscription m_FlowSubscription;
  OVCEvent::Subscription m_WifiFlowSubscription;
  OVCEvent::Subscription m_CancelSubscription;
  OVCEvent::Subscription m_StageSubscription;
  OVCEvent::Subscription m_MountSubscription;
  // The dongle controller whose arrivals this object follows (kept while it does).
  std::shared_ptr<KRDongleController> m_MountingDongle;
  // The command manager the remote-control handlers were registered on.
  CommandManagerApple* m_RCManager = nullptr;
  std::shared_ptr<void> m_DisplayChange;  // the display-change subscription
  std::unique_ptr<WifiUtility> m_WifiUtility;  // made on the first launch
  // Posted tasks hold this to find the delegate still alive.
  LivenessToken<AppDelegate> m_Alive;
  bool m_LoggedNoWindow = false;
  bool m_LoggedNoUpdater = false;
  bool m_LaunchFinished = false;
  // The reconnect: started and not yet reported ended; whether the session now
  // open is one it logged in to, and when; its quick ends in a row.
  bool m_ReconnectRunning = false;
  bool m_SessionOfReconnect = false;
  int64_t m_SessionLoginMs = 0;
  int m_ReconnectQuickEnds = 0;
};
