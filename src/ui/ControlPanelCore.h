// What the basic and the admin control panel share: the events they follow (the
// server object's connection status, control mode, feature status and feature
// offers, the settings' display values, the screen mirror's screen changes), the
// play, pause and stop road and its error alert, the waited receiver commands of
// a start on older receivers, the visibility and keyboard handling, the setup
// menu, the about sheet, the settings window, the web pages and the exit.
//
// The rest is done by helpers the panel owns, each over its own file pair, which
// reach the panel through ControlPanelHost: ReceiverOutputSettings (resolution,
// aspect ratio, volume and mute, the receiver questions and their answers),
// DisplayModeMenus (display and stream modes, the area selection), ConferenceMenus
// (the conference toggle, the password menus and the admin windows) and
// AnnotatorChild (the annotator program). The names the rest of the system calls
// the panel by stay here and hand over to the helper.
//
// Handlers are added when the panel is made and removed when it goes; each runs on
// the main thread (the server object raises there) and checks it. Another thread
// reaches a panel only through PostToWindow with copied values.
//
// Waited receiver commands ("USBBackChannelEnable", "RemoteCursorEnable") take the
// seams' bound (10 s in the product); a silent receiver cancels the start with
// -10, a lost connection (connect status 1) ends the wait at once with -10.
//
// A start, pause, resume or stop whose wait a later one came into (the user's
// Stop during a pause, say) shows no alert of its own when that wait ends: the
// user asked for something else since, and the later road's result is the one
// to see. Nor does a pause whose presentation ended during its wait.
//
// Web pages open only for a receiver address that reads as IPv4.
//
// The settings window is made on first choice of its menu item and kept: a later
// choice shows the same window (refilled from the settings when it was closed).
//
// Waits that turn the GUI loop (the waited commands, a pause or resume) hold the
// panel when it is shared-owned, as the shell holds it: a panel let go inside such
// a wait goes at the GUI thread's next turn after the wait, never under it. A
// panel destroyed inside one anyway (owned otherwise) is reported in debug builds;
// the wait then returns at once with -10 and touches nothing of it.
//
// Ownership: the panel owns its window (made on first request), its scene
// controllers, its command assistant, its settings window and its helpers; the
// server object and the screen mirror are shared; the settings object outlives
// the panel.
//
// Threading: the GUI thread only.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "app/FacadeSelectors.h"
#include "app/GuiLoopWaits.h"
#include "app/LivenessToken.h"
#include "app/OVCEvent.h"
#include "app/OVCStatus.h"
#include "app/PBCCommandAssistant.h"
#include "ui/AnnotatorChild.h"
#include "ui/AreaSelectView.h"
#include "ui/ConferenceMenus.h"
#include "ui/ControlPanelHost.h"
#include "ui/ControlPanelSeams.h"
#include "ui/ControlPanelTables.h"
#include "ui/ControlPanelWindow.h"
#include "ui/DisplayModeMenus.h"
#include "ui/PanelSceneController.h"
#include "ui/PanelSwitches.h"
#include "ui/ReceiverOutputSettings.h"

class AdminAuthWindowController;
class AdvancedOptionsController;
class OVCJoiner;
class OVCScreenMirror;
class OVCServer;
class PeerPropertyEditController;
class QKeyEvent;
class QObject;
class SetAdmPwdWinController;
class ShellButton;

namespace qvui {

class ControlPanelCore : public ScenePanel,
                         private ControlPanelHost,
                         public std::enable_shared_from_this<ControlPanelCore> {
 public:
  static constexpr const char* kAnnotatorName = AnnotatorChild::kProgramName;
  // The admin panel's "no attendee row selected".
  static constexpr size_t kNoRow = static_cast<size_t>(std::numeric_limits<int64_t>::max());

  virtual ~ControlPanelCore();
  ControlPanelCore(const ControlPanelCore&) = delete;
  ControlPanelCore& operator=(const ControlPanelCore&) = delete;

  // Play and stop.
  void PlayClick();
  void StopClick();
  void StartMirror();
  int32_t StartMirrorwithResult();
  void SuspendMirror();
  void ResumeMirror();
  void StopMirror();
  void ShowOVCError(int32_t code) override;

  // Window buttons and menu items.
  void imAbout_Click();
  void imMin_Click();
  void imSetup_Click();
  void imAnnotator_Click();
  void webRemote();
  void menuNimbeo();
  // Shows the settings window, made on first use.
  void menuAdvanceSettings();
  // The exit question (a sheet on the panel); "Yes" runs ExitSystem.
  void menuExit();
  void ExitSystemImpl();
  // The session ended: the About window, the admin login and set-password windows
  // and the area selection close, none of them answering.
  void CloseSessionWindowsImpl();
  // The key-down handling of the panel's window: true when consumed.
  bool HandleKey(const QKeyEvent& event);

  // Display modes and the area selection (DisplayModeMenus).
  void setMirrorArea() { m_DisplayModes.setMirrorArea(); }
  void setExtendMode() { m_DisplayModes.setExtendMode(); }
  void setMirrorMain() { m_DisplayModes.setMirrorMain(); }
  void setMirrorExtend() { m_DisplayModes.setMirrorExtend(); }
  void BackToMirror() { m_DisplayModes.BackToMirror(); }
  void EscZoomIn() { m_DisplayModes.EscZoomIn(); }
  void setPresentationMode() { m_DisplayModes.setPresentationMode(); }
  void setVideoMode() { m_DisplayModes.setVideoMode(); }
  void ChangeMirrorModeUI(int32_t mode, int32_t display) { m_DisplayModes.ChangeMirrorModeUI(mode, display); }
  void CheckMonitors() { m_DisplayModes.CheckMonitors(SceneScreenCount()); }

  // Handlers (the events' [sender, old, new] or [sender, feature id, answer box]).
  void OnConnectionStatusChange(const QVariant& argument);
  void OnControlModeChange(const QVariant& argument);
  void OnMirrorStatusChange(const QVariant& argument);
  // [server]: a start the receiver accepted and never ran; the visible panel says
  // so.
  void OnFeatureNotStarted(const QVariant& argument);
  // [server]: a pause (resume) the receiver accepted and did not carry out: Play/Pause
  // works again, and the visible panel says so.
  void OnFeatureNotSuspended(const QVariant& argument);
  void OnFeatureNotResumed(const QVariant& argument);
  // The server ended this client's feature here after its stop job failed.
  void OnFeatureNotStopped(const QVariant& argument);
  // The feature status the receiver kept, and the alert's text.
  void PauseNotFollowed(OVCFeatureStatus kept, QString PanelTexts::*text);
  // Tells |text| under "Error" in a session-modal alert once the server's handler
  // that raised it has returned (the alert waits for its button), while the window
  // and the session live and the Exit has not begun, and |stillTrue| (when given)
  // holds then. |what| names the alert in the log; |tag|, when not empty, lets a
  // later status close it.
  void QueueReceiverAlert(const char* what, QString PanelTexts::*text, const QString& tag = QString(),
                          std::function<bool(ControlPanelCore&)> stillTrue = {});
  void OnOVCServerFeatureIncoming(const QVariant& argument);
  void OnJoinerFeatureIncoming(const QVariant& argument);
  void PanelVisibleChange(bool visible);

  bool ControlFeatureImpl(const std::shared_ptr<OVCScreenMirror>& screenMirror);

  // State, for the shell and the tests.
  ControlPanelWindow* Window() const override { return m_Window.data(); }
  int32_t m_CurrentFeatureState() const { return m_FeatureState; }
  OVCJoiner* m_Presenter() const { return m_PresenterJoiner.get(); }
  bool m_bCalStat() const { return m_CalStat; }
  bool m_bAnnotatorIsRunning() const { return m_AnnotatorIsRunning; }
  bool m_bRefreshSetting() const { return m_RefreshSetting; }
  // The login code label's text.
  QString LoginCodeText() const;
  const PanelSwitches& Switches() const override { return m_Switches; }
  const PanelTexts& Texts() const override { return m_Texts; }
  PBCCommandAssistant& CommandAssistant() override { return *m_CommandAssistant; }
  PanelSceneController* CurrentSceneController() const { return m_CurrentScene; }
  // The annotator child's PID; 0 when none runs.
  int64_t AnnotatorPid() const { return m_Annotator.Pid(); }
  PeerPropertyEditController* myEditController() const { return m_EditController.get(); }
  // The settings window's controller; null before its first use.
  AdvancedOptionsController* m_AdvancedOptionsController() const { return m_AdvancedOptions.get(); }
  // The open area selection window; null when none is open.
  AreaSelectView* AreaSelectWindow() const { return m_DisplayModes.AreaSelectWindow(); }
  ShellButton* PlayShellButton();
  ShellButton* StopShellButton();

  // Conference menus and the admin windows (ConferenceMenus).
  void menuEnableConfCtrl() { m_ConferenceMenus.menuEnableConfCtrl(); }
  void menuDisableConfCtrl() { m_ConferenceMenus.menuEnableConfCtrl(); }
  void menuEnableConfCtrl_BasicPanel() { m_ConferenceMenus.menuEnableConfCtrl_BasicPanel(); }
  void menuEnableConfCtrl_AdminPanel() { m_ConferenceMenus.menuEnableConfCtrl_AdminPanel(); }
  void ChangePwd_Click() { m_ConferenceMenus.ChangePwd_Click(); }
  void changePwdSelector(int code) { m_ConferenceMenus.changePwdSelector(code); }
  void ResetPwd_Click() { m_ConferenceMenus.ResetPwd_Click(); }
  void resetPwdSelector(int code) { m_ConferenceMenus.resetPwdSelector(code); }
  AdminAuthWindowController* m_pAdminAuthWindowController() const {
    return m_ConferenceMenus.m_pAdminAuthWindowController();
  }
  SetAdmPwdWinController* m_pSetAdmPwdWinController() const { return m_ConferenceMenus.m_pSetAdmPwdWinController(); }

  // Receiver output and audio settings (ReceiverOutputSettings): the commands
  // answer 0, -10 or the receiver's code, a failure shown.
  int32_t setAudioMute(int32_t mute) { return m_OutputSettings.setAudioMute(mute); }
  int32_t setAudioVolume(int32_t volume) { return m_OutputSettings.setAudioVolume(volume); }
  int32_t SetResolution(int32_t index) { return m_OutputSettings.SetResolution(index); }
  int32_t SetAspectRatio(int32_t code) { return m_OutputSettings.SetAspectRatio(code); }
  int32_t getAudioMute() { return m_OutputSettings.getAudioMute(); }
  int32_t getAudioVolume() { return m_OutputSettings.getAudioVolume(); }
  int32_t getRadioBand() { return m_OutputSettings.getRadioBand(); }
  int32_t getOutputType() { return m_OutputSettings.getOutputType(); }
  int32_t getResolution() { return m_OutputSettings.getResolution(); }
  int32_t initRatio() { return m_OutputSettings.initRatio(); }
  int32_t getPlayerAttributes() { return m_OutputSettings.getPlayerAttributes(); }
  // The resolution items by index (1 to 15), the aspect items by code (1 to 4).
  void ChooseResolution(int32_t index) { m_OutputSettings.ChooseResolution(index); }
  void ChooseAspectRatio(int32_t code) { m_OutputSettings.ChooseAspectRatio(code); }
  void setAutoRatio() { m_OutputSettings.setAutoRatio(); }
  void imVolumeUp_Click() { m_OutputSettings.imVolumeUp_Click(); }
  void imVolumeDown_Click() { m_OutputSettings.imVolumeDown_Click(); }
  void imMute_Click() { m_OutputSettings.imMute_Click(); }
  void VolumeSlider_Move() { m_OutputSettings.VolumeSlider_Move(); }
  // |ignored| is not read: the stored index is posted.
  void SendRTD1185Res(int32_t /*ignored*/) { m_OutputSettings.SendRTD1185Res(); }
  int32_t GetTxAspectRatio() const { return m_OutputSettings.GetTxAspectRatio(); }
  void OnGetResolutionReturn(const QVariantMap& answer) { m_OutputSettings.OnGetResolutionReturn(answer); }
  void OnInitRatio(const QVariantMap& answer) { m_OutputSettings.OnInitRatio(answer); }
  void OnGetPlayerAttributesReturn(const QVariantMap& answer) {
    m_OutputSettings.OnGetPlayerAttributesReturn(answer);
  }
  void m_Setting_ResolutionIndexChanged(const QVariant& argument) {
    m_OutputSettings.m_Setting_ResolutionIndexChanged(argument);
  }
  void m_Setting_AspectRatioChanged(const QVariant& argument) {
    m_OutputSettings.m_Setting_AspectRatioChanged(argument);
  }
  void m_Setting_AutoRatioChanged(const QVariant& argument) { m_OutputSettings.m_Setting_AutoRatioChanged(argument); }
  int32_t Volume_num() const { return m_OutputSettings.Volume_num(); }
  bool IsMute() const { return m_OutputSettings.isMute(); }

  // ScenePanel.
  BorderlessWindow* SceneWindow() const override;
  QMenu* SceneMenu() const override;
  const PanelSwitches& SceneSwitches() const override { return m_Switches; }
  OVCJoiner* ScenePresenter() const override { return m_PresenterJoiner.get(); }
  AppSetting* SceneSetting() const override { return m_Setting; }
  void OrderOutPreparationWindows() override;
  int SceneScreenCount() const override;

  // Attendee list (ControlPanelAttendees.cpp).
  // Handler of the server object's JoinersChanged ([server, kind, changes]): on the
  // main thread the change is applied at once; raised elsewhere, the joiner ids are
  // copied and the change posted to the main thread, never waited for.
  void OnJoinersChanged(const QVariant& argument);
  // Applies a change: kind 0 adds |joinerIds| (in that order), 1 removes them.
  void ApplyJoinersChange(int32_t kind, const QStringList& joinerIds);
  virtual void AddJoiners(const QStringList& joinerIds) = 0;
  virtual void RemoveJoiners(const QStringList& joinerIds) = 0;
  // Rebuilds the list from the server object's joiners (own entry selected).
  virtual void RefreshAttendeeList() = 0;
  // The index of the first entry of a role label, -1 when none.
  virtual int32_t GetJoinerIndex(const QString& role) const = 0;
  // Admin panel: sets the row's status and fades its presenter mark; |joiner| null
  // names this client. Nothing for the basic panel.
  virtual void ChangeAttendeeStatusInAttendeeList(OVCJoiner* joiner, int32_t status);
  // Admin panel, Brisola mode: the presenter's dongle lights and the basic panel's
  // presenter index when a presentation runs (2) or ends (5).
  virtual void PresenterLeds(int32_t status);

 protected:
  ControlPanelCore(ControlPanelSeams seams, bool admin);

  // Adds the handlers, in their order (the derived constructor calls it once its
  // scene controllers exist).
  void AddHandlers();
  // Removes every handler; the derived destructor calls it before its scene
  // controllers go.
  void RemoveHandlers();

  // Makes the window when needed (then awakes); null when it cannot be made.
  ControlPanelWindow* Load() override;
  // Deletes the window and what hangs on it.
  void Unload();

  // The panel's own parts.
  virtual ControlPanelWindow* MakeWindow() = 0;
  virtual void InitLayout() = 0;
  virtual void ResetLanguage() = 0;
  // Basic: the attendee combo box's selected item, else null; admin: the row's id.
  virtual bool SelectedAttendee(QString* joinerKey) const = 0;
  // Whether |joinerKey| names the administrator itself.
  virtual bool IsSelf(const QString& joinerKey) const = 0;
  // The basic panel's scene controller for the control mode, or the admin panel's.
  virtual void ApplyControlMode(int32_t mode) = 0;
  // Wires the panel's own buttons.
  virtual void ConnectOwnControls() {}
  virtual void imClose_Click() = 0;
  // Nothing but in the admin panel (its previews).
  void LeavingAdminRole() override {}

  bool IsBrisola() const override;
  void Led(const QString& role, int32_t act);
  bool PanelVisible() const;
  void SetButtonState(const char* outlet, int32_t state) override;
  // The question sheet; |onYes| runs for the default button while the panel lives.
  void AskQuestion(const QString& question, std::function<void()> onYes);
  // The basic panel's stored settings into the local core, at the end of its
  // awaking.
  void RestoreSetting() { m_OutputSettings.RestoreSetting(); }
  // Tells later work (sheets, posts, the far side of a wait) whether the panel
  // still lives.
  LivenessToken<ControlPanelCore>::Handle WatchPanel() const override { return m_Alive.Watch(); }

  const ControlPanelSeams m_Seams;
  const std::shared_ptr<OVCServer> m_Server;
  AppSetting* const m_Setting;
  int32_t m_FeatureState = 0;
  PanelSceneController* m_CurrentScene = nullptr;
  PanelTexts m_Texts;
  QPointer<ControlPanelWindow> m_Window;

 private:
  // ControlPanelHost, for the helpers.
  const std::shared_ptr<OVCScreenMirror>& ScreenMirror() const override { return m_ScreenMirror; }
  uint32_t LoginVersion() const override;
  void Post(const char* name, const QVariant& value) override;
  int32_t IssueWaited(const QString& cmd, const QVariantMap& arg, TwoObjectSelector onAnswer, bool* gone) override;
  GuiHold<ControlPanelHost> HoldPanel() override;

  void awakeFromNib();
  void ReadFeatureSet();
  void InstallWatches();
  void ConnectCommonControls();
  // Runs |run| when the menu item |action| (may be null) is chosen.
  void ConnectMenuItem(QAction* action, std::function<void()> run);
  // Routes a settings event to its helper.
  void OnSettingChanged(const char* name, const QVariant& argument);
  // The screen mirror's virtual display (none without a screen mirror).
  bool HasVirtualDisplay() const;
  void ChangeCurrentScene(int32_t scene);
  // Stops following |from|'s feature status and follows |to|'s (null: the server's).
  void MoveStatusHandler(const std::shared_ptr<OVCJoiner>& from, const std::shared_ptr<OVCJoiner>& to);
  void ReleasePresenter();
  // Opens the receiver's page |path|; when no browser takes it, an alert gives the
  // address to open by hand.
  void OpenReceiverPage(const QString& path);
  // The "Enable" commands of a start on a receiver below 0x10000; the first
  // non-zero answer.
  int32_t EnableOlderReceiverChannels();
  // SuspendMirror and ResumeMirror: the server's pause or resume, and what its
  // failure leaves to the panel.
  void PauseOrResume(bool resume);
  // A start, pause, resume or stop begins: one begun earlier and still waiting
  // for the receiver is replaced by it.
  uint64_t BeginPlaybackRoad() { return ++m_PlaybackRoads; }
  // Whether a later road began since |road| (logging that |what| is not shown):
  // the user asked for something else since, and that road's result is the one
  // to see.
  bool ReplacedFor(uint64_t road, const char* what) const;

  const bool m_Admin;
  std::shared_ptr<OVCScreenMirror> m_ScreenMirror;
  std::shared_ptr<OVCJoiner> m_PresenterJoiner;
  std::unique_ptr<PBCCommandAssistant> m_CommandAssistant;
  bool m_CalStat = false;
  bool m_AnnotatorIsRunning = false;
  bool m_RefreshSetting = false;
  bool m_LastVisible = false;
  bool m_HandlersAdded = false;
  // The server's not-paused and not-resumed events so far: one raised during a
  // pause or resume has told its failure.
  uint64_t m_PauseFailuresTold = 0;
  // The not-paused (not-resumed) alert's tag while it may be open, and the status
  // it states: a later, other status takes it back.
  QString m_PauseAlertTag;
  OVCFeatureStatus m_PauseAlertStatus = OVCFeatureStatus::kUnknown;
  uint64_t m_StopFailuresTold = 0;  // FeatureNotStoppedEvent's so far
  uint64_t m_PlaybackRoads = 0;     // BeginPlaybackRoad's so far
  uint64_t m_FeatureEnds = 0;       // idle statuses seen so far
  // This panel's handlers on the server's and the settings' events (AddHandlers),
  // the feature-status handler (on the presenter's event while there is one, else
  // the server's) and the screen-change handler.
  std::vector<OVCEvent::Subscription> m_Subscriptions;
  OVCEvent::Subscription m_StatusSubscription;
  OVCEvent::Subscription m_ScreenSubscription;
  QDateTime m_TimeLastGetPlayerAttribute;
  PanelSwitches m_Switches;
  QPointer<QObject> m_Watch;  // the window's visibility and key filter
  // Shared: an About click holds the one it shows until its loop returns.
  std::shared_ptr<PeerPropertyEditController> m_EditController;
  std::unique_ptr<AdvancedOptionsController> m_AdvancedOptions;
  std::unique_ptr<ShellButton> m_PlayButton;
  std::unique_ptr<ShellButton> m_StopButton;
  // Lives as long as the panel: sheets answered later find it gone.
  LivenessToken<ControlPanelCore> m_Alive;
  // The waited commands on the stack.
  GuiLoopWaits m_Waits;
  // The helpers, destroyed first: they keep references into the panel.
  ReceiverOutputSettings m_OutputSettings;
  DisplayModeMenus m_DisplayModes;
  ConferenceMenus m_ConferenceMenus;
  AnnotatorChild m_Annotator;
};

}  // namespace qvui
