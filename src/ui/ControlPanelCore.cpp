/*
 * Runs one control panel, basic or admin, on top of a server object: it builds the window on first
 * use, wires the controls, follows server and settings events, and turns clicks into start, pause,
 * resume and stop calls. The server answers with status events; OnMirrorStatusChange changes the
 * scene and stores the status in m_FeatureState, from which PlayClick and StopClick pick their
 * action. Many of these calls turn the run loop, so the session, a newer playback action or the
 * panel itself may change before they return. Liveness handles, session watches and road numbers
 * taken before a call decide what may still be done after it.
 */
#include "ui/ControlPanelCore.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/AppSetting.h"
#include "app/BelongingsRecordApple.h"
#include "app/DesktopModes.h"
#include "app/GuiThread.h"
#include "app/NotificationInfo.h"
#include "app/NotificationTranslatorApple.h"
#include "app/OVCEvent.h"
#include "app/OVCFeature.h"
#include "app/OVCJoiner.h"
#include "app/OVCScreenMirror.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/SessionEndWatch.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "core/ProgramExit.h"
#include "ui/AdvancedOptionsController.h"
#include "ui/CustomShapeButton.h"
#include "ui/OVCErrorAlert.h"
#include "ui/PeerPropertyEditController.h"

namespace qvui {

namespace {

// These names go to AddHandler together with the panel as the owner. kStatusHandler serves both
// the server's own feature and a joiner's, since MoveStatusHandler moves the one status handler
// between them.
constexpr char kConnectHandler[] = "OnConnectionStatusChange:";
constexpr char kModeHandler[] = "OnControlModeChange:";
constexpr char kStatusHandler[] = "OnMirrorStatusChange:";
constexpr char kIncomingHandler[] = "OnOVCServerFeatureIncoming:";
constexpr char kJoinerIncomingHandler[] = "OnJoinerFeatureIncoming:";
constexpr char kJoinersHandler[] = "OnJoinersChanged:";
constexpr char kScreenHandler[] = "m_ScreenMirror_ScreenChanged:";
constexpr char kNotStartedHandler[] = "OnFeatureNotStarted:";
constexpr char kNotSuspendedHandler[] = "OnFeatureNotSuspended:";
constexpr char kNotResumedHandler[] = "OnFeatureNotResumed:";
constexpr char kNotStoppedHandler[] = "OnFeatureNotStopped:";

// Shows a button's state the way the image buttons draw it: 1 on (normal or hover
// image), 0 the pressed image.
void SetState(QAbstractButton* button, int32_t state) {
  // SetButtonState passes on whatever findChild returned, so a panel without that button ends here
  // with nothing done.
  if (button == nullptr) return;
  // Qt ignores setChecked on a button that is not checkable, so this has to come first.
  button->setCheckable(true);
  button->setChecked(state != 0);
  button->update();
}

// Lets the shell's button interface drive a window button without owning it. The QPointer turns
// null when the window deletes the button; from then on the adapter answers disabled, hidden and
// state 1, and the setters do nothing.
class PanelShellButton : public ShellButton {
 public:
  explicit PanelShellButton(QPointer<CustomShapeButton> button) : m_Button(std::move(button)) {}
  bool isEnabled() const override { return m_Button != nullptr && m_Button->isEnabled(); }
  bool isHidden() const override { return m_Button == nullptr || m_Button->isHidden(); }
  int32_t state() const override {
    // Only a button that is checkable and unchecked reads as 0. One that SetState has never
    // touched is not checkable and so counts as on.
    return m_Button == nullptr || !m_Button->isCheckable() || m_Button->isChecked() ? 1 : 0;
  }
  void setState(int32_t state) override { SetState(m_Button.data(), state); }
  void redraw() override {
    // repaint draws before it returns, whereas the update in SetState only queues the drawing.
    if (m_Button != nullptr) m_Button->repaint();
  }

 private:
  QPointer<CustomShapeButton> m_Button;
};

// Tells the panel when its window is shown or hidden, and hands it the key-down
// events of the window and its controls (each once: at the widget that gets it
// first, the focus widget or else the window).
class PanelWatch : public QObject {
 public:
  // The watch is a child of the window and holds the panel as a plain pointer, so it must not
  // outlive the panel: Unload deletes it before anything else.
  PanelWatch(QWidget* window, ControlPanelCore* panel) : QObject(window), m_Window(window), m_Panel(panel) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter sits on the child widgets too, and they get their own show and hide events. Only
    // those of the window itself count as the panel's.
    if (watched == m_Window && event->type() == QEvent::Show) m_Panel->PanelVisibleChange(true);
    if (watched == m_Window && event->type() == QEvent::Hide) m_Panel->PanelVisibleChange(false);
    // Qt offers a key press that a widget ignores to its parent, and the parent carries this
    // filter as well. Taking it only at the first receiver keeps one press of Command-I from
    // toggling twice. A true return stops the event there.
    if (event->type() == QEvent::KeyPress && watched == FirstReceiver()) {
      return m_Panel->HandleKey(*static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QObject* FirstReceiver() const {
    QWidget* focus = QApplication::focusWidget();
    // When the focus is in another window, or nowhere, the panel's window itself counts as the
    // first receiver.
    return focus != nullptr && focus->window() == m_Window ? static_cast<QObject*>(focus) : m_Window;
  }
  QWidget* const m_Window;
  ControlPanelCore* const m_Panel;
};

// Tells one not-paused (not-resumed) alert from another.
uint64_t g_PauseAlertSerial = 0;

}  // namespace

// Takes over the seams with the product defaults filled in and builds the three menu and settings
// helpers on them. m_Server, m_Setting and the helpers read m_Seams, so it must stay declared
// before them in the class: members are initialised in declaration order, whatever the order
// written here. No window exists and no event is followed yet; Load and AddHandlers do that.
ControlPanelCore::ControlPanelCore(ControlPanelSeams seams, bool admin)
    : m_Seams(WithProductDefaults(std::move(seams))),
      m_Server(m_Seams.server),
      m_Setting(m_Seams.setting),
      m_Admin(admin),
      m_Alive(this),
      m_OutputSettings(*this, m_Seams, admin),
      m_DisplayModes(*this, m_Seams, admin),
      m_ConferenceMenus(*this, m_Seams, admin),
      m_Annotator(m_Seams.annotatorFolder) {
  // The rest of the code uses the server, the settings and the shell without a null test, so a
  // panel lacking one of them must not come into being.
  QV_CHECK(m_Server != nullptr);
  QV_CHECK(m_Setting != nullptr);
  QV_CHECK(m_Seams.shell != nullptr);
  PBCCommandAssistant::Options options;
  // Sets the bound for commands sent without a wait limit of their own, such as those of
  // IssueWaited, which name none.
  options.noLimitWaitSeconds = m_Seams.commandWaitSeconds;
  m_CommandAssistant = std::make_unique<PBCCommandAssistant>(options);
}

// Handlers go first, so that no event reaches a panel being taken apart and a running command wait
// is cancelled while the assistant still exists. The window goes last.
ControlPanelCore::~ControlPanelCore() {
  RemoveHandlers();
  m_Annotator.End();
  Unload();
}

void ControlPanelCore::AddHandlers() {
  QV_DCHECK_ON_GUI_THREAD();
  // A second call changes nothing; without this test each event would be handled twice.
  if (m_HandlersAdded) return;
  m_HandlersAdded = true;
  // Subscribes one member function and keeps the subscription in m_Subscriptions, so that
  // RemoveHandlers can drop them together by clearing the list.
  const auto follow = [this](OVCEvent& event, const char* name, void (ControlPanelCore::*handler)(const QVariant&)) {
    m_Subscriptions.push_back(
        event.AddHandler(this, name, [this, handler](const QVariant& argument) { (this->*handler)(argument); }));
  };
  follow(m_Server->ConnectStatusChanged(), kConnectHandler, &ControlPanelCore::OnConnectionStatusChange);
  follow(m_Server->CurrentControlModeChanged(), kModeHandler, &ControlPanelCore::OnControlModeChange);
  // Kept apart from the list because it alone is replaced while the panel runs, when a joiner
  // becomes the presenter or stops being it.
  m_StatusSubscription = m_Server->FeatureStatusChanged().AddHandler(
      this, kStatusHandler, [this](const QVariant& argument) { OnMirrorStatusChange(argument); });
  follow(m_Server->FeatureIncomingEvent(), kIncomingHandler, &ControlPanelCore::OnOVCServerFeatureIncoming);
  follow(m_Server->JoinerFeatureIncomingEvent(), kJoinerIncomingHandler, &ControlPanelCore::OnJoinerFeatureIncoming);
  follow(m_Server->JoinersChanged(), kJoinersHandler, &ControlPanelCore::OnJoinersChanged);
  follow(m_Server->FeatureNotStartedEvent(), kNotStartedHandler, &ControlPanelCore::OnFeatureNotStarted);
  follow(m_Server->FeatureNotSuspendedEvent(), kNotSuspendedHandler, &ControlPanelCore::OnFeatureNotSuspended);
  follow(m_Server->FeatureNotResumedEvent(), kNotResumedHandler, &ControlPanelCore::OnFeatureNotResumed);
  follow(m_Server->FeatureNotStoppedEvent(), kNotStoppedHandler, &ControlPanelCore::OnFeatureNotStopped);
  // Only the basic panel answers a receiver that asks this client to present; with both panels
  // subscribed, one request would start the feature twice.
  if (!m_Admin) {
    m_Subscriptions.push_back(m_Server->StartFeatureRequestEvent().AddHandler(
        this, "OnStartFeatureRequest:", [this](const QVariant&) {
      QV_DCHECK_ON_GUI_THREAD();
      // The receiver asks this client to present; the feature id is not used.
      QVariantMap options;
      // True for an ordinary participant under conference control, who is not its administrator.
      // The two channel options are then left out of the start, whatever the receiver's version.
      const bool joinerOnly =
          ControlModeOf(m_Server->CurrentControlMode()) == OVCControlMode::kConferenceControl && !m_Server->isAdm();
      // A receiver with a version from 0x10000 up takes the two channels as start options. At
      // 0xFFFF or below they go as separate commands when the start is under way, see
      // EnableOlderReceiverChannels. Without a login record the version is 0 and counts as older.
      if (!joinerOnly && LoginVersion() > 0xFFFF) {
        options.insert(QStringLiteral("EnableUSBBackChannel"), m_Setting->USBBackChannelEnable());
        options.insert(QStringLiteral("EnableRemoteCursor"), m_Setting->RemoteCursorEnable());
      }
      // The request is for this client's own feature, so the status handler must be back on the
      // server's event before the start raises its first status.
      ReleasePresenter();
      options.insert(QStringLiteral("Force"), false);
      // The road number and the session watch are taken before the call, because the start may let
      // other events run. A result that comes back after the session ended or after a newer
      // playback action is not shown.
      const uint64_t road = BeginPlaybackRoad();
      const SessionEndWatch session(*m_Server);
      const int32_t result = m_Server->StartFeature(m_ScreenMirror, options);
      if (session.EndedFor("the receiver's start request") || ReplacedFor(road, "the receiver's start request")) {
        return;
      }
      ShowOVCError(result);
    }));
  }
  // Pairs a settings event with the name OnSettingChanged sorts by. The spelling must be the same
  // here, in OnSettingChanged and in the replay of awakeFromNib.
  struct SettingEvent {
    OVCEvent& event;
    const char* name;
  };
  const SettingEvent settings[] = {
      {m_Setting->MirrorModeChanged(), "m_Setting_MirrorModeChanged:"},
      {m_Setting->MirrorDisplayChanged(), "m_Setting_MirrorDisplayChanged:"},
      {m_Setting->StreamingModeChanged(), "m_Setting_StreamingModeChanged:"},
      {m_Setting->ResolutionIndexChanged(), "m_Setting_ResolutionIndexChanged:"},
      {m_Setting->AspectRatioChanged(), "m_Setting_AspectRatioChanged:"},
      {m_Setting->AutoRatioChanged(), "m_Setting_AutoRatioChanged:"},
  };
  for (const SettingEvent& setting : settings) {
    const char* name = setting.name;
    // The name is captured as a pointer, which holds because it points to a string literal. The
    // table itself is local and gone when the event comes, so the entry must not be captured by
    // reference.
    m_Subscriptions.push_back(setting.event.AddHandler(this, name, [this, name](const QVariant& argument) {
      QV_DCHECK_ON_GUI_THREAD();
      OnSettingChanged(name, argument);
    }));
  }
}

// Undoes AddHandlers and ends a pending command wait. Both the destructor and an earlier caller
// may run it; the flag makes the second run do nothing.
void ControlPanelCore::RemoveHandlers() {
  if (!m_HandlersAdded) return;
  m_HandlersAdded = false;
  m_Subscriptions.clear();
  m_StatusSubscription.Reset();
  // Dropped directly and not through ReleasePresenter, which would subscribe the status handler to
  // the server again.
  m_PresenterJoiner.reset();
  // This subscription is made in ControlFeatureImpl, not in AddHandlers, so following the screens
  // again takes another call of the former.
  m_ScreenSubscription.Reset();
  // A command wait still running (a handler's, deeper in the stack) ends now.
  m_CommandAssistant->CancelWait();
}

// Returns the panel's window and builds it on the first call; later calls return the same one
// until Unload. The result is null when MakeWindow gives no window, and then nothing has been
// wired.
ControlPanelWindow* ControlPanelCore::Load() {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_Window != nullptr) return m_Window.data();
  ControlPanelWindow* window = MakeWindow();
  if (window == nullptr) return nullptr;
  // Must be set before the connecting and the setup below: ConnectMenuItem, InstallWatches and the
  // others reach the window through this member.
  m_Window = window;
  m_PlayButton = std::make_unique<PanelShellButton>(window->imPlay());
  m_StopButton = std::make_unique<PanelShellButton>(window->imStop());
  ConnectCommonControls();
  ConnectOwnControls();
  awakeFromNib();
  return window;
}

void ControlPanelCore::Unload() {
  // The window's last hide reaches no panel that is going.
  delete m_Watch.data();
  m_Watch.clear();
  m_EditController.reset();
  // Work still queued for the window finds it gone and is dropped.
  delete m_Window.data();
  m_Window.clear();
}

void ControlPanelCore::ConnectMenuItem(QAction* action, std::function<void()> run) {
  // The window is the context object, so Qt drops the connection when the window is deleted, and
  // Unload does that before the panel is gone. This is why the callbacks may hold the panel as a
  // plain pointer. A panel without the entry passes null and is skipped.
  if (action != nullptr) QObject::connect(action, &QAction::triggered, m_Window.data(), std::move(run));
}

void ControlPanelCore::ConnectCommonControls() {
  ControlPanelWindow* window = m_Window.data();
  // The same rule for buttons as in ConnectMenuItem: the connection lives as long as the window,
  // and a button this panel lacks is passed over.
  auto click = [window](QAbstractButton* button, std::function<void()> action) {
    if (button != nullptr) QObject::connect(button, &QAbstractButton::clicked, window, std::move(action));
  };
  click(window->imPlay(), [this] { PlayClick(); });
  click(window->imStop(), [this] { StopClick(); });
  click(window->imAbout(), [this] { imAbout_Click(); });
  click(window->imMin(), [this] { imMin_Click(); });
  click(window->imClose(), [this] { imClose_Click(); });
  click(window->imSetup(), [this] { imSetup_Click(); });
  click(window->imAnnotator(), [this] { imAnnotator_Click(); });
  const auto item = [this](QAction* action, std::function<void()> run) { ConnectMenuItem(action, std::move(run)); };
  item(window->menuExit(), [this] { menuExit(); });
  item(window->menuWebSetup(), [this] { webRemote(); });
  item(window->menuNimbeo(), [this] { menuNimbeo(); });
  item(window->menuAdvanceSettings(), [this] { menuAdvanceSettings(); });
  // Zooming in and mirroring a chosen area are two entries for one action.
  item(window->menuZoomIn(), [this] { setMirrorArea(); });
  item(window->menuMirrorSpecificArea(), [this] { setMirrorArea(); });
  m_DisplayModes.Connect(window);
  m_ConferenceMenus.Connect(window);
  m_OutputSettings.Connect(window);
}

// Brings a freshly made window to the current state: features, layout and texts first, then the
// stored display settings, and the event watch at the end. Load runs it once for each window it
// makes.
void ControlPanelCore::awakeFromNib() {
  ReadFeatureSet();
  InitLayout();
  ResetLanguage();
  m_Annotator.CheckButton(m_Window.data(), m_Texts.AnnotatorNotInstalled);
  if (!m_Admin) CheckMonitors();
  // The current display settings through the panel's own handlers.
  auto replay = [this](const char* name, const QVariant& value) {
    // Builds the argument as a list of three: this panel, a fixed 0 and the current value. A
    // mirror mode of 1 thus arrives as this, 0, 1, and the menus are set by the same code that
    // handles a real change.
    OnSettingChanged(name, QVariantList{QVariant::fromValue(static_cast<void*>(this)), 0, value});
  };
  replay("m_Setting_MirrorModeChanged:", m_Setting->MirrorMode());
  replay("m_Setting_StreamingModeChanged:", m_Setting->StreamingMode());
  replay("m_Setting_ResolutionIndexChanged:", m_Setting->ResolutionIndex());
  replay("m_Setting_AspectRatioChanged:", m_Setting->AspectRatio());
  replay("m_Setting_AutoRatioChanged:", m_Setting->AutoRatio());
  // Installed only now, so that showing or hiding done during the setup above is not taken for the
  // user's. The admin panel is then told directly that it is visible.
  InstallWatches();
  if (m_Admin) {
    PanelVisibleChange(true);
  } else {
    RestoreSetting();
  }
}

void ControlPanelCore::ReadFeatureSet() {
  m_Switches = ReadPanelFeatureSet(m_Admin, HasVirtualDisplay(), m_Switches, *m_Setting, m_Seams.translator);
}

void ControlPanelCore::InstallWatches() {
  ControlPanelWindow* window = m_Window.data();
  auto* watch = new PanelWatch(window, this);
  m_Watch = watch;
  window->installEventFilter(watch);
  // findChildren goes through all levels but sees only the widgets that exist now. A control added
  // later needs the filter too, or the panel's keys are missed while that control has the focus.
  for (QWidget* child : window->findChildren<QWidget*>()) child->installEventFilter(watch);
}

bool ControlPanelCore::HandleKey(const QKeyEvent& event) {
  QV_DCHECK_ON_GUI_THREAD();
  // On macOS Qt reports the Command key as ControlModifier, so this is Command there and Ctrl
  // elsewhere.
  const bool command = (event.modifiers() & Qt::ControlModifier) != 0;
  if (command && event.key() == Qt::Key_I) {
    if (m_Admin) return false;
    // This flag is shared with the About window, which flips it as well: Command-I after a closed
    // About window switches back what that one switched.
    m_CalStat = !m_CalStat;
    QVariantMap arg;
    arg.insert(QStringLiteral("Cal_Statistics"), m_CalStat);
    // The last argument is false, so the command is sent without waiting; IssueWaited passes true
    // in its place.
    m_CommandAssistant->IssueTo(m_Server->PlaybackController(), QStringLiteral("QVS_Command_Cal_Statistics"),
                                arg, false);
    return true;
  }
  if (command && event.key() == Qt::Key_T) {
    if (std::shared_ptr<::SelfTestWinController> tester = m_Seams.shell->GetSelfTester()) tester->showWindow();
    // False lets the key go on to the focus widget, although the tester may have been shown.
    return false;
  }
  if (event.key() == Qt::Key_Escape) {
    LOG(LS_INFO) << "ESC pressed";
    EscZoomIn();
    return true;
  }
  return false;
}

// Takes over the screen mirror that later starts, pauses and stops are called with, and follows
// its screen changes. A null mirror is refused and leaves the previous one in place. It may run
// before or after Load: without a window only the settings are adjusted, and awakeFromNib reads
// them later.
bool ControlPanelCore::ControlFeatureImpl(const std::shared_ptr<OVCScreenMirror>& screenMirror) {
  QV_DCHECK_ON_GUI_THREAD();
  if (screenMirror == nullptr) return false;
  // The old mirror's subscription is given up while m_ScreenMirror still holds that mirror, before
  // the member is replaced.
  m_ScreenSubscription.Reset();
  m_ScreenMirror = screenMirror;
  m_ScreenSubscription = m_ScreenMirror->ScreenChanged().AddHandler(this, kScreenHandler, [this](const QVariant&) {
    QV_DCHECK_ON_GUI_THREAD();
    CheckMonitors();
  });
  CheckMonitors();
  // Without a virtual display there is nothing to extend to: the menu entry goes and a stored
  // choice is put back to mode 0 on display 0. The admin panel leaves these shared settings alone.
  if (!m_Admin && !m_ScreenMirror->hasVirtualDisplay()) {
    if (m_Window != nullptr && m_Window->menuExtendMode() != nullptr) m_Window->menuExtendMode()->setVisible(false);
    m_Setting->setMirrorMode(0);
    m_Setting->setMirrorDisplay(0);
  }
  return true;
}

bool ControlPanelCore::HasVirtualDisplay() const {
  return m_ScreenMirror != nullptr && m_ScreenMirror->hasVirtualDisplay();
}

// Returns 0 without a login, so every test against 0xFFFF then treats the receiver as an older
// one.
uint32_t ControlPanelCore::LoginVersion() const {
  const BelongingsRecordApple* record = m_Server->GetCurrentLoginRecord();
  return record != nullptr ? record->m_Version() : 0;
}

bool ControlPanelCore::PanelVisible() const { return m_Window != nullptr && m_Window->isVisible(); }

bool ControlPanelCore::IsBrisola() const {
  return m_Seams.shell->m_sDravelinMode().compare(QStringLiteral("Brisola"), Qt::CaseInsensitive) == 0;
}

void ControlPanelCore::Led(const QString& role, int32_t act) {
  std::shared_ptr<KRDongleController> dongle = m_Seams.shell->GetDongleController();
  if (dongle != nullptr) dongle->SetDongleLed(role, act);
}

void ControlPanelCore::ChangeCurrentScene(int32_t scene) {
  if (m_CurrentScene != nullptr) m_CurrentScene->ChangeScene(scene);
}

// Finds the button by its Qt object name. An unknown name, or a panel that has no such button,
// changes nothing.
void ControlPanelCore::SetButtonState(const char* outlet, int32_t state) {
  if (m_Window == nullptr) return;
  SetState(m_Window->findChild<QAbstractButton*>(QString::fromLatin1(outlet)), state);
}

void ControlPanelCore::Post(const char* name, const QVariant& value) {
  QVariantMap data;
  data.insert(QStringLiteral("VALUE"), value);
  m_Seams.translator->PostNotification(QString::fromLatin1(name), data);
}

QString ControlPanelCore::LoginCodeText() const {
  if (m_Window == nullptr || m_Window->lbLoginCode() == nullptr) return QString();
  return m_Window->lbLoginCode()->text();
}

// Sorts a settings change by handler name: resolution, aspect ratio and auto ratio are dealt with
// here, and every other name goes to m_DisplayModes. A misspelt name therefore raises no error but
// ends up there.
void ControlPanelCore::OnSettingChanged(const char* name, const QVariant& argument) {
  const QString handler = QLatin1String(name);
  if (handler == QLatin1String("m_Setting_ResolutionIndexChanged:")) {
    m_Setting_ResolutionIndexChanged(argument);
  } else if (handler == QLatin1String("m_Setting_AspectRatioChanged:")) {
    m_Setting_AspectRatioChanged(argument);
  } else if (handler == QLatin1String("m_Setting_AutoRatioChanged:")) {
    m_Setting_AutoRatioChanged(argument);
  } else {
    m_DisplayModes.OnDisplaySettingChanged(name, argument);
  }
}

// Loads the window first, since the adapter is only made along with it. The result is null if no
// window has ever been made, and the panel keeps the ownership.
ShellButton* ControlPanelCore::PlayShellButton() {
  Load();
  return m_PlayButton.get();
}

ShellButton* ControlPanelCore::StopShellButton() {
  Load();
  return m_StopButton.get();
}

BorderlessWindow* ControlPanelCore::SceneWindow() const { return m_Window.data(); }

QMenu* ControlPanelCore::SceneMenu() const { return m_Window != nullptr ? m_Window->mysetupMenu() : nullptr; }

void ControlPanelCore::OrderOutPreparationWindows() {
  qvui::OrderOutPreparationWindows(*m_Seams.shell);
}

int ControlPanelCore::SceneScreenCount() const {
  return m_Seams.screenCount ? m_Seams.screenCount() : ScenePanel::SceneScreenCount();
}

// Visibility.

void ControlPanelCore::PanelVisibleChange(bool visible) {
  QV_DCHECK_ON_GUI_THREAD();
  // The basic panel ignores a repeated show or hide. The admin panel acts on each one, as
  // awakeFromNib already reports it visible before the window's first show event.
  if (!m_Admin) {
    if (visible == m_LastVisible) return;
  }
  m_LastVisible = visible;
  if (!visible) {
    if (m_CurrentScene != nullptr) m_CurrentScene->TakeRest();
    return;
  }
  if (m_Window != nullptr && m_Window->lbLoginCode() != nullptr) {
    const BelongingsRecordApple* record = m_Server->GetCurrentLoginRecord();
    const QString code = record != nullptr ? record->m_Password() : QString();
    const QString tester = m_Seams.testerPassword();
    // A login code equal to the tester password, ignoring case, is shown as four stars: with
    // "AB12" as that password, "ab12" is masked and "ab13" is not. An empty code stays empty.
    const bool hidden = !code.isEmpty() && code.compare(tester, Qt::CaseInsensitive) == 0;
    // Plain text keeps the label from reading a code with markup characters as rich text.
    m_Window->lbLoginCode()->setTextFormat(Qt::PlainText);
    m_Window->lbLoginCode()->setText(hidden ? QStringLiteral("****") : code);
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (m_Admin) {
    m_OutputSettings.AskPlayerAttributes();
  } else {
    // The receiver is asked again only when more than 10 seconds lie between two shows. The time
    // is renewed at each show, asked or not: shows at 0, 8 and 16 seconds ask once, because each
    // gap is 8 seconds.
    const bool due = !m_TimeLastGetPlayerAttribute.isValid() || m_TimeLastGetPlayerAttribute.msecsTo(now) > 10000;
    m_TimeLastGetPlayerAttribute = now;
    if (due) m_OutputSettings.AskPlayerAttributes();
    LOG(LS_INFO) << "Panel visible. Activate current secne controller";
    if (m_Server->isConferenceControlDisable()) m_Switches.isAllowConfCtrl = false;
  }
  if (m_CurrentScene != nullptr) {
    // The scene is woken first and then given the server's present status, which makes up for
    // changes that came while the panel was hidden.
    m_CurrentScene->Engage();
    m_CurrentScene->ChangeScene(m_Server->FeatureStatus());
  }
}

// Events.

void ControlPanelCore::OnConnectionStatusChange(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int32_t status = change->newValue;
  // The connection is gone: a command the panel waits for ends with -10.
  if (ConnectStatusOf(status) == OVCConnectStatus::kIdle) m_CommandAssistant->CancelWait();
  // A new login: the band an earlier receiver reported is not this one's.
  if (ConnectStatusOf(status) == OVCConnectStatus::kConnecting) m_Setting->m_LoginRadioBand.clear();
  // The server's word on conference control is taken at each connect and again when the basic
  // panel is shown. Both places only switch the permission off.
  if (!m_Admin && ConnectStatusOf(status) == OVCConnectStatus::kConnected && m_Server->isConferenceControlDisable()) {
    m_Switches.isAllowConfCtrl = false;
  }
}

void ControlPanelCore::OnControlModeChange(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int32_t mode = change->newValue;
  // An unknown mode leaves the lights and the layout as they were.
  if (ControlModeOf(mode) == OVCControlMode::kUnknown) return;
  const bool normal = ControlModeOf(mode) == OVCControlMode::kNormal;
  if (IsBrisola()) {
    const bool role = m_Seams.shell->m_sRole() != QStringLiteral("None");
    // The first light command is sent in any role, the second only when the role is not "None".
    // Going to normal mode with the role "Host" sends 3 and then 0; entering conference control
    // sends 1 and then 2.
    Led(QStringLiteral("Host"), normal ? 3 : 1);
    if (role) Led(QStringLiteral("Host"), normal ? 0 : 2);
  }
  ApplyControlMode(mode);
}

// Hands out a hold typed as the host interface that shares ownership with the panel, so the panel
// outlives a wait of its helpers. It works only for a panel owned by a shared_ptr; otherwise the
// hold is empty.
GuiHold<ControlPanelHost> ControlPanelCore::HoldPanel() {
  const std::shared_ptr<ControlPanelCore> self = weak_from_this().lock();
  return GuiHold<ControlPanelHost>(std::shared_ptr<ControlPanelHost>(self, self.get()));
}

// Sends a command to the receiver and turns the run loop until the answer or the end of the wait.
// |gone| must not be null: it is written each time, and the caller has to test it before touching
// the panel. When the panel went meanwhile the result is kNoAnswer, whatever the command returned.
int32_t ControlPanelCore::IssueWaited(const QString& cmd, const QVariantMap& arg, TwoObjectSelector onAnswer,
                                      bool* gone) {
  const GuiHold<ControlPanelCore> hold(weak_from_this().lock());
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  int32_t result = PBCCommandAssistant::kNoAnswer;
  {
    const GuiLoopWaits::Scope waiting(m_Waits);
    // An empty callback, as the nullptr of several callers, selects the call without one.
    result = onAnswer ? m_CommandAssistant->IssueTo(m_Server->PlaybackController(), cmd, arg, std::move(onAnswer), true)
                      : m_CommandAssistant->IssueTo(m_Server->PlaybackController(), cmd, arg, true);
  }
  *gone = !alive.Alive();
  return *gone ? PBCCommandAssistant::kNoAnswer : result;
}

int32_t ControlPanelCore::EnableOlderReceiverChannels() {
  // Held through both waits (the caller goes on with the panel afterwards).
  const GuiHold<ControlPanelCore> hold(weak_from_this().lock());
  bool gone = false;
  QVariantMap usb;
  usb.insert(QStringLiteral("Enable"), m_Setting->USBBackChannelEnable());
  int32_t result = IssueWaited(QStringLiteral("USBBackChannelEnable"), usb, nullptr, &gone);
  // Any result but 0 ends the sequence, so the cursor command goes only to a receiver that
  // accepted the first. The gone flag is not passed on: the caller learns of a vanished panel from
  // its own liveness handle.
  if (result != 0) return result;
  QVariantMap cursor;
  cursor.insert(QStringLiteral("Enable"), m_Setting->RemoteCursorEnable());
  return IssueWaited(QStringLiteral("RemoteCursorEnable"), cursor, nullptr, &gone);
}

void ControlPanelCore::OnFeatureNotStarted(const QVariant&) {
  QV_DCHECK_ON_GUI_THREAD();
  // The panel the user sees tells it. The alert waits for its button, so it runs
  // after the server's timer has returned, and only while the window lives.
  if (!PanelVisible()) return;
  QueueReceiverAlert("the not-started alert", &PanelTexts::ReceiverNotStarted);
}

void ControlPanelCore::OnFeatureNotStopped(const QVariant&) {
  QV_DCHECK_ON_GUI_THREAD();
  // Counted before the visibility test, so that StopMirror knows the event came even when no alert
  // was queued for it.
  ++m_StopFailuresTold;
  // As the not-started alert: the panel the user sees tells it, once, after the
  // server's stop has returned, while the window and the session live. The Exit
  // stops the feature too: it tells nothing.
  if (!PanelVisible() || ProgramExitBegun()) return;
  QueueReceiverAlert("the not-stopped alert", &PanelTexts::ReceiverNotStopped);
}

void ControlPanelCore::OnFeatureNotSuspended(const QVariant&) {
  QV_DCHECK_ON_GUI_THREAD();
  // PauseOrResume compares this count before and after its call. Had it been 3 before, it is 4
  // now, and the result is not told a second time.
  ++m_PauseFailuresTold;
  PauseNotFollowed(OVCFeatureStatus::kRunning, &PanelTexts::ReceiverNotPaused);
}

void ControlPanelCore::OnFeatureNotResumed(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  ++m_PauseFailuresTold;
  const QVariantList values = argument.toList();
  // The second value of the event's list says whether the failed resume also ended the feature. A
  // shorter list counts as not ended.
  const bool ended = values.size() > 1 && values.at(1).toBool();
  PauseNotFollowed(OVCFeatureStatus::kSuspended,
                   ended ? &PanelTexts::ReceiverNotResumedEnded : &PanelTexts::ReceiverNotResumed);
}

void ControlPanelCore::PauseNotFollowed(OVCFeatureStatus kept, QString PanelTexts::*text) {
  // No status change comes to enable Play/Pause again: the panel does, and the
  // button keeps the look of the status the receiver left (pause while still
  // running, play while still paused). A panel that watches an attendee did not
  // ask for this.
  if (m_PresenterJoiner != nullptr || FeatureStatusOf(m_FeatureState) != kept) return;
  // Done before the visibility test: a hidden panel must have a working button too when it is
  // shown next.
  if (m_Window != nullptr && m_Window->imPlay() != nullptr) m_Window->imPlay()->setEnabled(true);
  if (!PanelVisible()) return;
  // The alert states that the receiver kept |kept|: a status that says otherwise
  // later (the receiver carried it out after the bound) takes it back. The ended
  // resume's alert tells of this side's end, which nothing takes back.
  QString tag;
  // The ended resume's alert keeps an empty tag, so neither the check below nor a later status
  // change withdraws it.
  if (text != &PanelTexts::ReceiverNotResumedEnded) {
    // Each alert gets its own number. If a second failure comes while the first alert is still
    // queued, m_PauseAlertTag already names the second, and the first finds a different tag and is
    // not shown.
    tag = QStringLiteral("PauseNotFollowed.%1").arg(++g_PauseAlertSerial);
    m_PauseAlertTag = tag;
    m_PauseAlertStatus = kept;
  }
  // Checked again when the queued alert gets its turn, since the status may have moved on between
  // queuing and showing.
  QueueReceiverAlert("the not-paused alert", text, tag, [tag, kept](ControlPanelCore& panel) {
    if (!tag.isEmpty() && (panel.m_PauseAlertTag != tag || FeatureStatusOf(panel.m_FeatureState) != kept)) {
      LOG(LS_INFO) << "ControlPanel: the receiver carried out the pause or resume meanwhile; nothing to tell";
      return false;
    }
    return true;
  });
}

// Shows an alert in a later turn of the run loop, so the server's call that raised the event
// returns first. The window is the receiver of the queued call and must exist, which callers
// ensure through PanelVisible. |text| names a member of the texts, read only when the alert opens.
void ControlPanelCore::QueueReceiverAlert(const char* what, QString PanelTexts::*text, const QString& tag,
                                          std::function<bool(ControlPanelCore&)> stillTrue) {
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  const SessionEndWatch session(*m_Server);
  QMetaObject::invokeMethod(
      m_Window.data(),
      [alive, session, what, text, tag, stillTrue = std::move(stillTrue)] {
        ControlPanelCore* panel = alive.Get();
        // The panel is tested before stillTrue, which gets it by reference. The session watch was
        // copied when the alert was queued, so a session that ended since then drops it.
        if (panel == nullptr || ProgramExitBegun() || session.EndedFor(what)) return;
        if (stillTrue && !stillTrue(*panel)) return;
        ShellAlerts::Alert alert;
        alert.messageText = panel->m_Texts.Error;
        alert.informativeText = panel->m_Texts.*text;
        alert.tag = tag;
        ShellAlerts::ShowSessionModal(alert);
      },
      Qt::QueuedConnection);
}

// Follows the feature's status, of this client or of the watched joiner. m_FeatureState is written
// at the end, so the scene changes below still run with the previous status in it. The early
// returns differ: a hidden panel keeps the old status, while a refused channel command stores the
// new one itself.
void ControlPanelCore::OnMirrorStatusChange(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  if (!change) return;
  const int32_t old = change->oldValue;
  const int32_t status = change->newValue;
  if (!m_PauseAlertTag.isEmpty() && FeatureStatusOf(status) != m_PauseAlertStatus) {
    LOG(LS_INFO) << "ControlPanel: the status now says otherwise than the not-paused (not-resumed) alert";
    // The tag is emptied before the alerts close, so a status change raised during the closing
    // does not try to close them again.
    ShellAlerts::CloseAlerts(std::exchange(m_PauseAlertTag, QString()));
  }
  switch (FeatureStatusOf(status)) {
    case OVCFeatureStatus::kStarting: {
      if (!PanelVisible()) {
        // A hidden panel keeps its state; showing it catches up.
        ChangeCurrentScene(1);
        return;
      }
      // An older receiver gets the two channels here as waited commands, while the feature is
      // starting.
      if (LoginVersion() <= 0xFFFF) {
        const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
        const int32_t result = EnableOlderReceiverChannels();
        // The waits turned the run loop; if the panel ended in them, no member may be used any
        // more, m_Server included.
        if (!alive.Alive()) return;
        if (result != 0) {
          // The receiver's code becomes the reason for the cancelled start. The status is stored
          // here because the return skips the line at the end.
          m_Server->CancelOperation(result);
          m_FeatureState = status;
          return;
        }
      }
      // The cursor is drawn into the picture exactly when the remote cursor is off, hence the
      // negation.
      Post("QV_Desktop_Config_Cursor_Blending", !m_Setting->RemoteCursorEnable());
      Post("QV_VS_Scale_Down_HiDPI", m_Setting->m_bAutoScaleDown);
      Post("QV_Desktop_Auto_Adjust", m_Setting->AutoAdj());
      ChangeCurrentScene(1);
      break;
    }
    case OVCFeatureStatus::kIdle: {
      // PauseOrResume compares this count to see whether the presentation ended during its wait.
      ++m_FeatureEnds;
      ChangeCurrentScene(5);
      // Needs the joiner, so it has to run before ReleasePresenter clears it.
      if (m_Admin) ChangeAttendeeStatusInAttendeeList(m_PresenterJoiner.get(), 5);
      ReleasePresenter();
      PresenterLeds(5);
      if (IsBrisola() && !m_Admin) {
        if (ControlModeOf(m_Server->CurrentControlMode()) != OVCControlMode::kNormal) {
          Led(QStringLiteral("Host"), 1);
          Led(QStringLiteral("Ring"), 0);
        } else {
          Led(QStringLiteral("Ring"), 1);
          Led(QStringLiteral("Host"), 0);
        }
      }
      break;
    }
    case OVCFeatureStatus::kRunning: {
      ChangeCurrentScene(2);
      // Running after suspended is a resume: the settings were pushed and the lights set when the
      // feature first ran. The break still leads to the status being stored.
      if (FeatureStatusOf(old) == OVCFeatureStatus::kSuspended) break;
      // Only this client's own presentation gets its settings pushed, not one of a watched joiner.
      if (m_PresenterJoiner == nullptr) m_OutputSettings.PushOwnFeatureSettings();
      if (IsBrisola() && !m_Admin) {
        const bool conference = ControlModeOf(m_Server->CurrentControlMode()) != OVCControlMode::kNormal;
        Led(conference ? QStringLiteral("Ring") : QStringLiteral("Host"), 4);
      }
      PresenterLeds(2);
      if (m_Admin) ChangeAttendeeStatusInAttendeeList(m_PresenterJoiner.get(), 2);
      break;
    }
    case OVCFeatureStatus::kSuspended:
    case OVCFeatureStatus::kStopping:
      // These two statuses serve as the scene number themselves, unlike the cases above with their
      // fixed numbers.
      ChangeCurrentScene(status);
      break;
    default:
      break;
  }
  m_FeatureState = status;
}

void ControlPanelCore::OnOVCServerFeatureIncoming(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCFeatureIncoming> incoming = DecodeFeatureIncoming(argument);
  if (!incoming || incoming->featureId != OVCFeature::kDesktop) return;
  // The slot is the way back to whoever raised the event: the mirror placed in it is the answer.
  // For other features the slot is left untouched.
  if (incoming->slot != nullptr) incoming->slot->feature = m_ScreenMirror;
}

void ControlPanelCore::OnJoinerFeatureIncoming(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCFeatureIncoming> incoming = DecodeFeatureIncoming(argument);
  if (!incoming) return;
  auto* joiner = incoming->sender.value<OVCJoiner*>();
  if (joiner == nullptr) return;
  // Turns the event's plain pointer into shared ownership, so the joiner stays alive while the
  // panel watches it. This requires that the joiner is already owned by a shared_ptr.
  std::shared_ptr<OVCJoiner> watched = joiner->shared_from_this();
  // Moved before the member changes, since the old presenter is needed for the comparison. It also
  // precedes the feature test: the panel watches the joiner whatever feature comes in.
  MoveStatusHandler(m_PresenterJoiner, watched);
  m_PresenterJoiner = watched;
  if (incoming->featureId != OVCFeature::kDesktop) return;
  if (incoming->slot != nullptr) incoming->slot->feature = m_ScreenMirror;
}

// Moves the one status handler from one source to another, where null stands for the server's own
// feature. m_PresenterJoiner is not touched; the caller sets it to match. Equal sources change
// nothing.
void ControlPanelCore::MoveStatusHandler(const std::shared_ptr<OVCJoiner>& from,
                                         const std::shared_ptr<OVCJoiner>& to) {
  if (from == to) return;
  OVCEvent& next = to != nullptr ? to->FeatureStatusChanged() : m_Server->FeatureStatusChanged();
  // Added there before it leaves the previous event.
  m_StatusSubscription =
      next.AddHandler(this, kStatusHandler, [this](const QVariant& argument) { OnMirrorStatusChange(argument); });
}

void ControlPanelCore::ReleasePresenter() {
  if (m_PresenterJoiner == nullptr) return;
  MoveStatusHandler(m_PresenterJoiner, nullptr);
  m_PresenterJoiner.reset();
}

// Play, pause and stop.

void ControlPanelCore::PlayClick() {
  // One button plays, pauses and resumes, depending on the last stored status. During a start or a
  // stop the click has no effect.
  QV_DCHECK_ON_GUI_THREAD();
  switch (FeatureStatusOf(m_FeatureState)) {
    case OVCFeatureStatus::kRunning: SuspendMirror(); break;
    case OVCFeatureStatus::kSuspended: ResumeMirror(); break;
    case OVCFeatureStatus::kIdle: StartMirror(); break;
    default: break;
  }
}

void ControlPanelCore::StopClick() {
  QV_DCHECK_ON_GUI_THREAD();
  const OVCFeatureStatus state = FeatureStatusOf(m_FeatureState);
  if (state == OVCFeatureStatus::kRunning || state == OVCFeatureStatus::kSuspended) StopMirror();
}

// Starts this client's own presentation or, under conference control with another attendee
// selected, that attendee's. The result is shown unless the session ended or a newer playback
// action took over during the call.
void ControlPanelCore::StartMirror() {
  // The basic panel's own start is forced; the admin panel never sends "Force".
  QVariantMap options;
  if (LoginVersion() > 0xFFFF) {
    options.insert(QStringLiteral("EnableUSBBackChannel"), m_Setting->USBBackChannelEnable());
    options.insert(QStringLiteral("EnableRemoteCursor"), m_Setting->RemoteCursorEnable());
  }
  QString joinerKey;
  // The order of the tests matters: SelectedAttendee fills joinerKey, which IsSelf then reads. An
  // administrator who selected himself takes the path of an own start.
  const bool attendee = ControlModeOf(m_Server->CurrentControlMode()) == OVCControlMode::kConferenceControl &&
                        SelectedAttendee(&joinerKey) && !IsSelf(joinerKey);
  const uint64_t road = BeginPlaybackRoad();
  const SessionEndWatch session(*m_Server);
  int32_t result = 0;
  if (!attendee) {
    ReleasePresenter();
    if (!m_Admin) options.insert(QStringLiteral("Force"), true);
    result = m_Server->StartFeature(m_ScreenMirror, options);
  } else {
    const auto found = m_Server->Joiners().find(joinerKey);
    std::shared_ptr<OVCJoiner> joiner = found != m_Server->Joiners().end() ? found->second : nullptr;
    if (joiner == nullptr) {
      // An attendee the server does not know: refused, as the server would.
      result = -1;
    } else {
      // The handler is on the joiner before the start is sent, so the first status changes are not
      // missed. If the start fails, ReleasePresenter puts it back on the server.
      MoveStatusHandler(m_PresenterJoiner, joiner);
      m_PresenterJoiner = joiner;
      result = m_Server->StartJoinerFeature(joiner, m_ScreenMirror, options);
      if (result < 0) ReleasePresenter();
    }
  }
  if (session.EndedFor("the start's result") || ReplacedFor(road, "the start's result")) return;
  ShowOVCError(result);
}

// Starts like StartMirror, but returns the code instead of showing it, and the basic panel's own
// start is sent with "Force" false.
int32_t ControlPanelCore::StartMirrorwithResult() {
  QV_DCHECK_ON_GUI_THREAD();
  QVariantMap options;
  if (LoginVersion() > 0xFFFF) {
    options.insert(QStringLiteral("EnableUSBBackChannel"), m_Setting->USBBackChannelEnable());
    options.insert(QStringLiteral("EnableRemoteCursor"), m_Setting->RemoteCursorEnable());
  }
  QString joinerKey;
  const bool attendee = ControlModeOf(m_Server->CurrentControlMode()) == OVCControlMode::kConferenceControl &&
                        SelectedAttendee(&joinerKey) && !IsSelf(joinerKey);
  // The number is not kept, as no result is shown here. The call still counts as a newer action,
  // so an earlier one that is waiting keeps its result to itself.
  BeginPlaybackRoad();
  if (!attendee) {
    ReleasePresenter();
    if (!m_Admin) options.insert(QStringLiteral("Force"), false);
    return m_Server->StartFeature(m_ScreenMirror, options);
  }
  const auto found = m_Server->Joiners().find(joinerKey);
  std::shared_ptr<OVCJoiner> joiner = found != m_Server->Joiners().end() ? found->second : nullptr;
  if (joiner == nullptr) return -1;
  MoveStatusHandler(m_PresenterJoiner, joiner);
  m_PresenterJoiner = joiner;
  // Only the admin panel passes the channel options on to a joiner's start.
  const int32_t result = m_Admin ? m_Server->StartJoinerFeature(joiner, m_ScreenMirror, options)
                                 : m_Server->StartJoinerFeature(joiner, m_ScreenMirror);
  if (result < 0) ReleasePresenter();
  return result;
}

void ControlPanelCore::SuspendMirror() { PauseOrResume(false); }

void ControlPanelCore::ResumeMirror() { PauseOrResume(true); }

// Pauses or resumes and keeps Play/Pause disabled meanwhile, so a second click cannot start
// another request. On success the status change enables the button again; on failure this method
// or PauseNotFollowed has to.
void ControlPanelCore::PauseOrResume(bool resume) {
  if (m_Window != nullptr && m_Window->imPlay() != nullptr) m_Window->imPlay()->setEnabled(false);
  // The server's wait turns the loop: the panel is held through it.
  const GuiHold<ControlPanelCore> hold(weak_from_this().lock());
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  // The counts and marks from here to the session watch must be read before the call: only a
  // difference afterwards shows what happened during the wait.
  const uint64_t told = m_PauseFailuresTold;
  const uint64_t road = BeginPlaybackRoad();
  const uint64_t ends = m_FeatureEnds;
  const SessionEndWatch session(*m_Server);
  const int32_t result = resume ? m_Server->ResumeFeature(m_ScreenMirror) : m_Server->SuspendFeature(m_ScreenMirror);
  if (!alive.Alive() || result == 0) return;
  // A failure brings no status change that would enable Play/Pause again: it
  // keeps the look of the status the server kept (a failed resume ended the
  // feature, and the idle scene enabled it already).
  const OVCFeatureStatus kept = FeatureStatusOf(m_FeatureState);
  if ((kept == OVCFeatureStatus::kRunning || kept == OVCFeatureStatus::kSuspended) && m_Window != nullptr &&
      m_Window->imPlay() != nullptr) {
    m_Window->imPlay()->setEnabled(true);
  }
  // A job the receiver left unanswered was told by the server's event already.
  if (m_PauseFailuresTold != told || session.EndedFor("the pause's result") ||
      ReplacedFor(road, "the pause's result")) {
    return;
  }
  // A failed pause leaves the presentation as it was: one that ended during the
  // wait (the receiver ended it) has left nothing to pause. A failed resume ends
  // it here itself, so there the end says nothing.
  if (!resume && m_FeatureEnds != ends) {
    LOG(LS_INFO) << "the pause's result: the presentation ended meanwhile; nothing is shown";
    return;
  }
  ShowOVCError(result);
}

void ControlPanelCore::StopMirror() {
  const SessionEndWatch session(*m_Server);
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  // If the server's event reports the failure during the call, the count differs afterwards and no
  // second message follows.
  const uint64_t told = m_StopFailuresTold;
  const uint64_t road = BeginPlaybackRoad();
  const int32_t result = m_PresenterJoiner != nullptr
                             ? m_Server->StopJoinerFeature(m_PresenterJoiner, m_ScreenMirror)
                             : m_Server->StopFeature(m_ScreenMirror);
  if (!alive.Alive()) return;
  // A failed stop of this client's own feature was told by the server's event
  // (whatever the code): the one alert says what became of the presentation.
  if (m_StopFailuresTold != told) return;
  // Only negative codes are shown here, whereas a pause or resume reports any code but 0.
  if (result < 0 && !session.EndedFor("the stop's result") && !ReplacedFor(road, "the stop's result")) {
    ShowOVCError(result);
  }
}

// A road number stays valid while it equals the panel's count. An action that began as 7 and finds
// 8 on its return has been overtaken by a later one and keeps silent.
bool ControlPanelCore::ReplacedFor(uint64_t road, const char* what) const {
  if (road == m_PlaybackRoads) return false;
  LOG(LS_INFO) << what << ": a later start, pause or stop replaced it; nothing is shown";
  return true;
}

void ControlPanelCore::ShowOVCError(int32_t code) { qvui::ShowOVCError(code, m_Texts, m_Admin); }

// Buttons and menu items.

void ControlPanelCore::imAbout_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (Load() == nullptr) return;
  // One whose loop is still on the stack (an ended session's About, below a wait
  // the next session began in) would show nothing: this click gets its own.
  if (m_EditController == nullptr || m_EditController->Editing()) {
    m_EditController = std::make_shared<PeerPropertyEditController>();
  }
  // Keeps the controller alive through its loop, even if a nested click replaces the member or
  // Unload clears it.
  const std::shared_ptr<PeerPropertyEditController> about = m_EditController;
  const BelongingsRecordApple* record = m_Server->GetCurrentLoginRecord();
  QVariantMap fields;
  fields.insert(QStringLiteral("Name"), record != nullptr ? record->m_Name() : QString());
  fields.insert(QStringLiteral("IP"), record != nullptr ? record->m_Address() : QString());
  // Empty until this login's receiver told its band.
  fields.insert(QStringLiteral("RadioBand"), m_Setting->m_LoginRadioBand);
  // The window turns the loop until it closes: the session's end closes it, and a
  // reconnect may log in again before it returns. What follows is for the session
  // it was opened in only.
  const GuiHold<ControlPanelCore> hold(weak_from_this().lock());
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  const SessionEndWatch session(*m_Server);
  about->edit(fields, m_Window.data());
  if (!alive.Alive()) return;
  if (session.EndedFor("the About window's statistics")) {
    SetButtonState("imAbout", 1);
    return;
  }
  // The flag flips with each About window closed in its own session, even when the switch below
  // keeps the command from being sent.
  m_CalStat = !m_CalStat;
  if (m_Switches.isAllowDisplayFPS) {
    fields.insert(QStringLiteral("Cal_Statistics"), m_CalStat);
    m_CommandAssistant->IssueTo(m_Server->PlaybackController(), QStringLiteral("QVS_Command_Cal_Statistics"),
                                fields, false);
  }
  SetButtonState("imAbout", 1);
}

void ControlPanelCore::imMin_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (Load() == nullptr) return;
  SetButtonState("imMin", 1);
  m_Window->miniaturize();
}

void ControlPanelCore::imSetup_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  if (Load() == nullptr) return;
  Post("QV_VS_VideoEncoder_Option_Profile", StreamingOf(m_Setting->StreamingMode()) == Streaming::kVideo ? 3 : 2);
  // The menu opens with the receiver's answers applied; a failure (shown) opens none.
  if (!m_OutputSettings.AskOutputSettings()) return;
  SetButtonState("imSetup", 1);
  m_RefreshSetting = true;
  CustomShapeButton* setup = m_Window->imSetup();
  QMenu* menu = m_Window->mysetupMenu();
  if (setup == nullptr || menu == nullptr) return;
  // The menu runs its own loop in which the window may be deleted; the QPointer then reads null,
  // where the plain pointer would dangle.
  const QPointer<CustomShapeButton> button = setup;
  // Returns when the menu closes; the panel may have gone meanwhile.
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  // Opens at the button's lower right corner: for a button of 40 by 30 the local point is (40,
  // 30), turned into screen coordinates.
  menu->exec(setup->mapToGlobal(QPoint(setup->width(), setup->height())));
  if (!alive.Alive() || button == nullptr) return;
  button->mouseExited();
}

void ControlPanelCore::imAnnotator_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  SetButtonState("imAnnotator", 1);
  // One annotator of ours at a time.
  if (m_Annotator.Pid() != 0) return;
  // The flag tells ExitSystemImpl that there is an annotator to end. After a failed start the
  // button is checked again, since the program may have been removed since the window was loaded.
  if (m_Annotator.Start()) {
    m_AnnotatorIsRunning = true;
  } else {
    m_Annotator.CheckButton(m_Window.data(), m_Texts.AnnotatorNotInstalled);
  }
}

void ControlPanelCore::OpenReceiverPage(const QString& path) {
  const BelongingsRecordApple* record = m_Server->GetCurrentLoginRecord();
  const QString address = record != nullptr ? record->m_Address() : QString();
  // The address comes from the receiver's advert: only a plain IPv4 address makes
  // a page address.
  static const QRegularExpression kAddress(QRegularExpression::anchoredPattern(
      QStringLiteral(R"(((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d))")));
  // Each of the four numbers must be 0 to 255 without a leading zero: 7 and 255 pass, 07 and 256
  // do not. The pattern is anchored, so a port, a path or a host name fails as well, and so does
  // the empty address without a login.
  if (!kAddress.match(address).hasMatch()) {
    LOG(LS_WARNING) << "no web page: the receiver's address is not IPv4";
    return;
  }
  // |path| must start with a slash, since nothing is put between it and the address.
  const QUrl page(QStringLiteral("http://") + address + path);
  const SessionEndWatch session(*m_Server);
  if (m_Seams.openUrl(page) || session.EndedFor("the web page's alert")) return;
  // No browser took the page: the user gets its address to open by hand.
  LOG(LS_WARNING) << "no web browser opened the receiver's page";
  ShellAlerts::Alert alert;
  alert.messageText = m_Texts.Warning;
  alert.informativeText = m_Texts.NoWebBrowserWarning + QLatin1Char('\n') + page.toString();
  ShellAlerts::ShowSheet(alert, Load(), [](int) {});
}

void ControlPanelCore::webRemote() {
  QV_DCHECK_ON_GUI_THREAD();
  OpenReceiverPage(QStringLiteral("/remote"));
}

void ControlPanelCore::menuNimbeo() {
  QV_DCHECK_ON_GUI_THREAD();
  OpenReceiverPage(QStringLiteral("/remote/Nimbeo.html"));
}

void ControlPanelCore::menuAdvanceSettings() {
  QV_DCHECK_ON_GUI_THREAD();
  // Three cases: a first use creates the form, a closed form is filled again, and one still open
  // is only brought up, with the user's unsaved changes kept.
  if (m_AdvancedOptions == nullptr) {
    m_AdvancedOptions = std::make_unique<AdvancedOptionsController>();
  } else if (!m_AdvancedOptions->SettingsWindow()->isVisible()) {
    // Closed since (applied or dismissed): it shows what is stored, not the boxes
    // as they were left.
    m_AdvancedOptions->FillAdvOptForm();
  }
  m_AdvancedOptions->showWindow();
}

void ControlPanelCore::AskQuestion(const QString& question, std::function<void()> onYes) {
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  ShellAlerts::ShowSheet(QuestionAlert(m_Texts, question), Load(),
                         [alive, onYes = std::move(onYes)](int code) {
                           // The question may outlive the panel. Since onYes usually holds the
                           // panel as a plain pointer, this test must come before the call. Any
                           // button but the default one counts as no.
                           if (!alive.Alive() || code != ShellAlerts::kDefaultReturn) return;
                           onYes();
                         });
}

void ControlPanelCore::menuExit() {
  QV_DCHECK_ON_GUI_THREAD();
  if (!m_Admin) LOG(LS_INFO) << "Main panel closed";
  AskQuestion(m_Texts.ExitWarning, [this] { ExitSystemImpl(); });
}

void ControlPanelCore::CloseSessionWindowsImpl() {
  QV_DCHECK_ON_GUI_THREAD();
  // Closed as Cancel closes it: its loop returns once the session's handler has,
  // and imAbout_Click then sees the session gone.
  if (m_EditController != nullptr && m_EditController->Sheet() != nullptr &&
      m_EditController->Sheet()->isVisible()) {
    LOG(LS_INFO) << "the About window of the ended session is closed";
    m_EditController->cancel();
  }
  m_DisplayModes.CloseAreaSelection();
  m_ConferenceMenus.CloseSessionWindows();
}

// Ends the program in a fixed order: mark the exit, end the session, store the settings, stop the
// helpers, quit. BeginExit must come first, because the alerts and the session's handlers look at
// the exit mark.
void ControlPanelCore::ExitSystemImpl() {
  QV_DCHECK_ON_GUI_THREAD();
  // Before the log-out: the session's end it brings must start nothing again.
  m_Seams.shell->BeginExit();
  m_Server->EndSessionForExit(m_PresenterJoiner);
  // Stored after the session ended, so that settings changed on the way out are kept as well.
  AppSetting::SaveSetting(m_Setting);
  if (m_AnnotatorIsRunning) m_Annotator.End();
  if (!m_Admin && IsBrisola()) {
    Led(QStringLiteral("Host"), 5);
    Led(QStringLiteral("None"), 1);
    m_Seams.shell->TerminateWifiUtility();
  }
  // The shell's orderly quit: the player's threads end before the process does.
  m_Seams.shell->QuitApplication(0);
}

}  // namespace qvui
