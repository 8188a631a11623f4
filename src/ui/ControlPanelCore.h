// What the basic and the admin control panel share: the events they follow (the
// server object's connection status, control mode, feature status and feature
// offers, the settings' display values, the screen mirror's screen changes), the
// play, pause and stop road and its error alert, the waited receiver commands of
// a start on older receivers, the visibility and keyboard handling, the setup
// menu, the about sheet, the settings window, the area selection, the web pages,
// the annotator and the exit.
//
// Handlers are added when the panel is made and removed when it goes; each runs on
// the main thread (the server object raises there) and checks it. Another thread
// reaches a panel only through PostToWindow with copied values.
//
// Waited receiver commands ("USBBackChannelEnable", "RemoteCursorEnable") take the
// seams' bound (10 s in the product); a silent receiver cancels the start with
// -10, a lost connection (connect status 1) ends the wait at once with -10.
//
// The annotator is the program "ZAZezuroduv" beside this executable, started as a
// child of this panel; only that child is ended at exit. Web pages open only for a
// receiver address that reads as IPv4.
//
// The settings window is made on first choice of its menu item and kept: a later
// choice shows the same window (refilled from the settings when it was closed).
// The area selection window belongs to itself (it closes on its finishing double
// click and posts through the translator, which outlives it); while one is open a
// new area start raises it instead of laying a second over it.
//
// Waits that turn the GUI loop (the waited commands) hold the panel when it is
// shared-owned, as the shell holds it: a panel let go inside such a wait goes at
// the GUI thread's next turn after the wait, never under it. A panel destroyed
// inside one anyway (owned otherwise) is reported in debug builds; the wait then
// returns at once with -10 and touches nothing of it.
//
// Ownership: the panel owns its window (made on first request), its scene
// controllers, its command assistant, its settings window and its annotator
// child; the server object and the screen mirror are shared; the settings object
// outlives the panel.
//
// Threading: the GUI thread only.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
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
#include "app/PBCCommandAssistant.h"
#include "app/ShellAlerts.h"
#include "ui/AreaSelectView.h"
#include "ui/ControlPanelTables.h"
#include "ui/ControlPanelSeams.h"
#include "ui/ControlPanelWindow.h"
#include "ui/PanelSceneController.h"
#include "ui/PanelSwitches.h"

class AdminAuthWindowController;
class AdvancedOptionsController;
class OVCJoiner;
class OVCScreenMirror;
class OVCServer;
class PeerPropertyEditController;
class QKeyEvent;
class QObject;
class QProcess;
class QUrl;
class SetAdmPwdWinController;
class ShellButton;

namespace qvui {

class ControlPanelCore : public ScenePanel, public std::enable_shared_from_this<ControlPanelCore> {
 public:
  static constexpr char kAnnotatorName[] = "ZAZezuroduv";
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
  void ShowOVCError(int32_t code);

  // Window buttons and menu items.
  void imAbout_Click();
  void imMin_Click();
  void imSetup_Click();
  void imAnnotator_Click();
  void webRemote();
  void menuNimbeo();
  // Shows the settings window, made on first use.
  void menuAdvanceSettings();
  // Starts mirroring an area and opens the selection window over the shared
  // screen; nothing while an area is mirrored or without a screen mirror.
  void setMirrorArea();
  // Display modes (ControlPanelDisplayModes.cpp). Extend mode: the warning, then
  // extend mode with both back channels off; mirror main or second display.
  void setExtendMode();
  void setMirrorMain();
  void setMirrorExtend();
  // Ends area mirroring (Back to Mirror keeps the area items' marks; Escape clears
  // them and shows the stream-mode menu again); the selection window stays.
  void BackToMirror();
  void EscZoomIn();
  // Stream mode: the receiver is told while the screen mirror's feature runs.
  void setPresentationMode();
  void setVideoMode();
  // The current-mode marks and title.
  void ChangeMirrorModeUI(int32_t mode, int32_t display);
  // One screen in mirror mode: back to the main display (the admin panel also
  // shows the second-display item only with two screens or more).
  void CheckMonitors();
  // The exit question (a sheet on the panel); "Yes" runs ExitSystem.
  void menuExit();
  void ExitSystemImpl();
  // The key-down handling of the panel's window: true when consumed.
  bool HandleKey(const QKeyEvent& event);

  // Handlers (the events' [sender, old, new] or [sender, feature id, answer box]).
  void OnConnectionStatusChange(const QVariant& argument);
  void OnControlModeChange(const QVariant& argument);
  void OnMirrorStatusChange(const QVariant& argument);
  // [server]: a start the receiver accepted and never ran; the visible panel says
  // so.
  void OnFeatureNotStarted(const QVariant& argument);
  void OnOVCServerFeatureIncoming(const QVariant& argument);
  void OnJoinerFeatureIncoming(const QVariant& argument);
  void PanelVisibleChange(bool visible);

  bool ControlFeatureImpl(const std::shared_ptr<OVCScreenMirror>& screenMirror);

  // State, for the shell and the tests.
  ControlPanelWindow* Window() const { return m_Window.data(); }
  int32_t m_CurrentFeatureState() const { return m_FeatureState; }
  OVCJoiner* m_Presenter() const { return m_PresenterJoiner.get(); }
  bool m_bCalStat() const { return m_CalStat; }
  bool m_bAnnotatorIsRunning() const { return m_AnnotatorIsRunning; }
  bool m_bRefreshSetting() const { return m_RefreshSetting; }
  // The login code label's text.
  QString LoginCodeText() const;
  const PanelSwitches& Switches() const { return m_Switches; }
  const PanelTexts& Texts() const { return m_Texts; }
  PBCCommandAssistant& CommandAssistant() { return *m_CommandAssistant; }
  PanelSceneController* CurrentSceneController() const { return m_CurrentScene; }
  // The annotator child's PID; 0 when none runs.
  int64_t AnnotatorPid() const;
  PeerPropertyEditController* myEditController() const { return m_EditController.get(); }
  // The settings window's controller; null before its first use.
  AdvancedOptionsController* m_AdvancedOptionsController() const { return m_AdvancedOptions.get(); }
  // The open area selection window; null when none is open.
  AreaSelectView* AreaSelectWindow() const { return m_AreaSelectView.data(); }
  ShellButton* PlayShellButton();
  ShellButton* StopShellButton();

  // Admin panel: the attendee rows (dictionaries with "JoinerID"), the selected
  // row and the administrator's own joiner id (kept by the attendee list).
  QVariantList m_Attendees;
  size_t m_AdmPanel_UserIndex = kNoRow;
  QString m_AdmNameInAttendeeList;

  // Conference menus and the admin windows (ControlPanelConferenceMenus.cpp).
  // The conference toggle: enables through the login window, or disables when on.
  void menuEnableConfCtrl();
  void menuDisableConfCtrl();
  void menuEnableConfCtrl_BasicPanel();
  void menuEnableConfCtrl_AdminPanel();
  // The questions and their sheet ends (only code 1, the default button, acts).
  void ChangePwd_Click();
  void changePwdSelector(int code);
  void ResetPwd_Click();
  void resetPwdSelector(int code);
  // Made on first use and kept; null before.
  AdminAuthWindowController* m_pAdminAuthWindowController() const { return m_AdminAuthWindowController.get(); }
  SetAdmPwdWinController* m_pSetAdmPwdWinController() const { return m_SetAdmPwdWinController.get(); }

  // Receiver output and audio settings (ControlPanelOutputSettings.cpp).
  // The receiver commands. Each answers 0 (sent; for a waited one: answered and
  // applied), -10 (not sent, no answer within the panel's bound, or cancelled) or
  // the receiver's code; a failure has been shown with ShowOVCError.
  int32_t setAudioMute(int32_t mute);
  int32_t setAudioVolume(int32_t volume);
  int32_t SetResolution(int32_t index);
  int32_t SetAspectRatio(int32_t code);
  int32_t getAudioMute();
  int32_t getAudioVolume();
  int32_t getRadioBand();
  // Waited for in the admin panel.
  int32_t getOutputType();
  // Waited for: returns once the answer has been applied on the GUI thread.
  int32_t getResolution();
  int32_t initRatio();
  int32_t getPlayerAttributes();
  // Menu actions: a resolution item by its index (1 to 15), an aspect item by its
  // code (1 Pan Scan, 2 Letter Box, 3 16:10, 4 16:9), and "Auto".
  void ChooseResolution(int32_t index);
  void ChooseAspectRatio(int32_t code);
  void setAutoRatio();
  void imVolumeUp_Click();
  void imVolumeDown_Click();
  void imMute_Click();
  // The slider's action: reads the slider's value.
  void VolumeSlider_Move();
  // Posts the stored resolution index to the local core; |ignored| is not read.
  void SendRTD1185Res(int32_t ignored);
  // The aspect code (2 4:3, 3 16:10, 4 other) of the shared screen's size.
  int32_t GetTxAspectRatio() const;
  // The same for a size in device pixels.
  static int32_t AspectCodeOfSize(int32_t width, int32_t height);
  // Return handlers: on the GUI thread, with the answer copied off the
  // controller's thread. Values of a wrong kind are ignored.
  void OnGetResolutionReturn(const QVariantMap& answer);
  void OnInitRatio(const QVariantMap& answer);
  void OnGetPlayerAttributesReturn(const QVariantMap& answer);
  // The settings' events ([settings, old, new]).
  void m_Setting_ResolutionIndexChanged(const QVariant& argument);
  void m_Setting_AspectRatioChanged(const QVariant& argument);
  void m_Setting_AutoRatioChanged(const QVariant& argument);
  int32_t Volume_num() const { return m_VolumeNum; }
  bool IsMute() const { return isMute; }
  // The highest volume the buttons and the slider give.
  static constexpr int32_t kMaxVolume = 30;
  // One row of the resolution table: the item of a receiver resolution index and
  // the aspect code it gives under auto ratio.
  struct ResolutionItem {
    int32_t index;
    const char* outlet;
    int32_t aspect;
  };
  static const ResolutionItem kResolutionItems[15];
  // The outlets of the aspect codes 1 to 4.
  static const char* const kAspectItems[4];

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
  ControlPanelWindow* Load();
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

  bool IsBrisola() const;
  void Led(const QString& role, int32_t act);
  bool PanelVisible() const;
  uint32_t LoginVersion() const;
  // The screen mirror's virtual display (none without a screen mirror).
  bool HasVirtualDisplay() const;
  void ChangeCurrentScene(int32_t scene);
  void SetButtonState(const char* outlet, int32_t state);
  // Stops following |from|'s feature status and follows |to|'s (null: the server's).
  void MoveStatusHandler(const std::shared_ptr<OVCJoiner>& from, const std::shared_ptr<OVCJoiner>& to);
  void ReleasePresenter();
  // The question sheet; |onYes| runs for the default button while the panel lives.
  void AskQuestion(const QString& question, std::function<void()> onYes);
  void Post(const char* name, const QVariant& value);
  // Opens the receiver's page |path|; when no browser takes it, an alert gives the
  // address to open by hand.
  void OpenReceiverPage(const QString& path);
  void AskPlayerAttributes();

  // Receiver output settings (ControlPanelOutputSettings.cpp). The basic panel's
  // stored settings into the local core, at the end of its awaking.
  virtual void RestoreSetting();
  // The aspect ratio and mute sent when this client's own feature runs.
  void PushOwnFeatureSettings();
  // Routes a settings event to its handler.
  void OnSettingChanged(const char* name, const QVariant& argument);
  // Wires the volume controls and the output menu items.
  void ConnectOutputSettings();
  // The setup button's questions (output type, resolution); false when one failed.
  bool AskOutputSettings();

  // Display modes (ControlPanelDisplayModes.cpp).
  void ConnectDisplayModeMenus();
  // The mirror-mode, mirror-display and stream-mode events ([sender, old, new]).
  void OnDisplaySettingChanged(const char* name, const QVariant& argument);

  const ControlPanelSeams m_Seams;
  const bool m_Admin;
  const std::shared_ptr<OVCServer> m_Server;
  AppSetting* const m_Setting;
  std::shared_ptr<OVCScreenMirror> m_ScreenMirror;
  std::shared_ptr<OVCJoiner> m_PresenterJoiner;
  int32_t m_FeatureState = 0;
  PanelSceneController* m_CurrentScene = nullptr;
  std::unique_ptr<PBCCommandAssistant> m_CommandAssistant;
  bool m_CalStat = false;
  bool m_AnnotatorIsRunning = false;
  bool m_RefreshSetting = false;
  bool isMute = false;
  bool m_LastVisible = false;
  bool m_HandlersAdded = false;
  // This panel's handlers on the server's and the settings' events (AddHandlers),
  // the feature-status handler (on the presenter's event while there is one, else
  // the server's) and the screen-change handler.
  std::vector<OVCEvent::Subscription> m_Subscriptions;
  OVCEvent::Subscription m_StatusSubscription;
  OVCEvent::Subscription m_ScreenSubscription;
  QDateTime m_TimeLastGetPlayerAttribute;
  PanelSwitches m_Switches;
  PanelTexts m_Texts;
  QPointer<ControlPanelWindow> m_Window;
  QPointer<QObject> m_Watch;  // the window's visibility and key filter
  std::unique_ptr<QProcess> m_Annotator;
  std::unique_ptr<PeerPropertyEditController> m_EditController;
  std::unique_ptr<AdvancedOptionsController> m_AdvancedOptions;
  QPointer<AreaSelectView> m_AreaSelectView;
  std::unique_ptr<ShellButton> m_PlayButton;
  std::unique_ptr<ShellButton> m_StopButton;
  // Lives as long as the panel: sheets answered later find it gone.
  LivenessToken<ControlPanelCore> m_Alive;
  // The waited commands on the stack.
  GuiLoopWaits m_Waits;
  // A command issued and waited for (the panel held through the wait, see above);
  // -10 and *gone set when the panel went during the wait.
  int32_t IssueWaited(const QString& cmd, const QVariantMap& arg, TwoObjectSelector onAnswer, bool* gone);
  // Conference menus and the admin windows (ControlPanelConferenceMenus.cpp).
  void ConnectConferenceMenus();
  void HidePanelWindow();
  std::shared_ptr<AdminAuthWindowController> m_AdminAuthWindowController;
  std::shared_ptr<SetAdmPwdWinController> m_SetAdmPwdWinController;

 private:
  void awakeFromNib();
  void ReadFeatureSet();
  void InstallWatches();
  void ConnectCommonControls();
  // Runs |run| when the menu item |action| (may be null) is chosen.
  void ConnectMenuItem(QAction* action, std::function<void()> run);
  // The "Enable" commands of a start on a receiver below 0x10000; the first
  // non-zero answer.
  int32_t EnableOlderReceiverChannels();
  void EndAnnotator();
  // Where the annotator program lies (the seams' folder, else this executable's).
  QString AnnotatorPath() const;
  // Without an annotator program the annotator button is disabled and its tooltip
  // says why.
  void CheckAnnotator();
  // Receiver output settings (ControlPanelOutputSettings.cpp).
  using AnswerApply = void (ControlPanelCore::*)(const QVariantMap& answer);
  int32_t IssueSetting(const char* cmd, const char* key, int32_t value);
  int32_t AskReceiver(const char* cmd, AnswerApply apply, bool wait);
  void ApplyRes(int32_t value);
  void ApplyAudio(const QString& key, const QVariant& value);
  // The mute button's look; |alternate|: also its alternate image ("Mute.png" or
  // "Volume.png").
  void ShowMuteLook(bool muted, const char* alternate = nullptr);
  void SetSliderEnabled(bool enabled);
  int32_t m_VolumeNum = 0;
};

}  // namespace qvui
