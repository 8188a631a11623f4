/*
 * Drives a control panel's widgets from one feature status to the next. ChangeScene checks the
 * engagement state and the last scene code, runs the due reset, and hands over to ApplyScene,
 * which calls the subclass's scene or records a waiting code and disables play and stop. The look
 * helpers find controls and menu items by object name at the time of use and load their images
 * from the resources. All of them share m_CurrentState and m_State, and Engage has to come before
 * ChangeScene for a scene to have an effect. Resolution-type changes arrive separately, through
 * the settings' event.
 */
#include "ui/PanelSceneKit.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QWidget>

#include <optional>

#include "app/AppSetting.h"
#include "app/DesktopModes.h"
#include "app/GUIService.h"
#include "app/GuiThread.h"
#include "app/OVCEvent.h"
#include "app/OVCStatus.h"
#include "base/Check.h"
#include "ui/BorderlessWindow.h"
#include "ui/ControlPanelWindow.h"
#include "ui/CustomShapeButton.h"
#include "ui/PanelSwitches.h"

namespace {

// The settings' handler is one per controller: the controller's address tells
// them apart.
constexpr char kResolutionTypeHandler[] = "m_Setting_ResolutionTypeChanged:";

}  // namespace

PanelSceneKit::PanelSceneKit(ScenePanel* panel, Order order, Looks looks, ResolutionFollow follow)
    : m_Panel(panel),
      m_Setting(panel->SceneSetting()),
      m_Order(order),
      m_Looks(looks),
      m_Follow(follow) {
  // The setting is fetched from the panel once, here, and dereferenced later without a check, so
  // the panel must already have it when it builds its controllers.
  QV_CHECK(m_Setting != nullptr);
  // With kNone no handler is added and the subscription member stays empty. The handler captures
  // this, which is why the subscription must not outlive the controller.
  if (m_Follow != ResolutionFollow::kNone) {
    m_ResolutionTypeSubscription = m_Setting->ResolutionTypeChanged().AddHandler(
        this, kResolutionTypeHandler,
        [this](const QVariant& argument) { m_Setting_ResolutionTypeChanged(argument); });
  }
}

PanelSceneKit::~PanelSceneKit() = default;

void PanelSceneKit::Engage() {
  QV_DCHECK_ON_GUI_THREAD();
  // Engaging an active controller changes nothing, so a second Engage does not bring on another
  // reset.
  if (m_State == SceneEngagement::kResting) m_State = SceneEngagement::kEngaged;
}

// The last scene code is kept in m_CurrentState, so after a rest and a new Engage the next scene
// is still compared with the one applied before the rest.
void PanelSceneKit::TakeRest() {
  QV_DCHECK_ON_GUI_THREAD();
  m_State = SceneEngagement::kResting;
}

// Example with last code 2, controller engaged, ChangeScene(2): the basic order runs the none
// scene first and compares afterwards, so with the none scene recording 5 the running scene is
// applied again. The admin order compares first, returns at once and stays engaged, so its reset
// waits for a different code.
void PanelSceneKit::ChangeScene(int scene) {
  QV_DCHECK_ON_GUI_THREAD();
  if (m_Order == Order::kBasicPanel) {
    if (m_State == SceneEngagement::kResting) return;
    if (m_State == SceneEngagement::kEngaged) {
      m_State = SceneEngagement::kActive;
      SetupStateNone();
    }
    // This must follow the reset, because SetupStateNone may have changed m_CurrentState. If it
    // recorded 5, a request for 5 ends here and the none scene is not run twice.
    if (scene == m_CurrentState) return;
  } else {
    if (m_State == SceneEngagement::kResting || scene == m_CurrentState) return;
    if (m_State == SceneEngagement::kEngaged) {
      m_State = SceneEngagement::kActive;
      SetupStateNone();
      // The reset has just arranged the none scene, so applying it again would be double work.
      if (FeatureStatusOf(scene) == OVCFeatureStatus::kIdle) return;
    }
  }
  ApplyScene(scene);
}

// Of the five scenes, just preparing and stopping record their code in this class. The none,
// running and suspended overrides have to set m_CurrentState themselves, or the repeat check in
// ChangeScene compares with a stale code.
void PanelSceneKit::ApplyScene(int scene) {
  // Scene codes are the feature statuses.
  switch (FeatureStatusOf(scene)) {
    case OVCFeatureStatus::kStarting:
      SetupStatePreparing();
      WaitingLooks();
      break;
    case OVCFeatureStatus::kRunning:
      SetupStateRunning();
      break;
    case OVCFeatureStatus::kSuspended: {
      // A stop the receiver refused comes back here from stopping: stop works again.
      const bool fromWait = IsWaitingScene(m_CurrentState);
      // The previous code is read before this call, since the suspended scene may overwrite
      // m_CurrentState. Going from 4 to 3 enables stop again; going from 2 to 3 leaves stop as the
      // scene set it.
      SetupStateSuspend();
      if (fromWait) {
        SetControlEnabled("imStop", true);
        StopLook();
      }
      break;
    }
    case OVCFeatureStatus::kStopping:
      SetupStateStopping();
      WaitingLooks();
      break;
    case OVCFeatureStatus::kIdle:
      SetupStateNone();
      break;
    // An unknown code leaves the widgets and m_CurrentState alone here, though a reset that was
    // due has already run in ChangeScene.
    default:
      break;
  }
}

bool PanelSceneKit::IsWaitingScene(int scene) {
  const OVCFeatureStatus status = FeatureStatusOf(scene);
  return status == OVCFeatureStatus::kStarting || status == OVCFeatureStatus::kStopping;
}

void PanelSceneKit::WaitingLooks() {
  // Play and stop do nothing until the receiver answers: both say so. Play keeps
  // its look, drawn in its disabled image; stop takes its disabled look.
  SetControlEnabled("imPlay", false);
  StopDisabledLook();
}

// The screen count is read at the moment of the call, so it has to be called again after a screen
// is added or removed for the item to follow.
void PanelSceneKit::CheckMonitors() {
  SetItemVisible("menuMirrorExtend",
                 m_Panel->SceneScreenCount() >= 2 && m_Panel->SceneSwitches().isAllowMirrorExtend);
}

void PanelSceneKit::m_Setting_ResolutionTypeChanged(const QVariant& argument) {
  QV_DCHECK_ON_GUI_THREAD();
  const std::optional<OVCValueChange> change = DecodeValueChange(argument);
  // An argument that does not decode to a value change is dropped.
  if (!change) return;
  const int type = change->newValue;
  if (m_Follow != ResolutionFollow::kMenus) return;
  // A change that comes while resting is not stored. A later scene that calls ResolutionItems
  // reads the type from the settings again, so the items catch up there.
  if (m_State == SceneEngagement::kResting || !m_Panel->SceneSwitches().isAllowSetResolution) return;
  SetItemVisible("menuHDMI", type == 0);
  SetItemVisible("menuVGA", type != 0);
}

// The search runs through all descendants at each call and nothing is cached, so controls may be
// rebuilt between scenes. An outlet name that differs from the objectName gives null, and the
// setters then do nothing.
QWidget* PanelSceneKit::Control(const char* outlet) const {
  BorderlessWindow* window = m_Panel->SceneWindow();
  return window == nullptr ? nullptr : window->findChild<QWidget*>(QLatin1String(outlet));
}

// Null also when the control exists but is of another class, so callers have one null check for
// both cases.
CustomShapeButton* PanelSceneKit::Button(const char* outlet) const {
  return dynamic_cast<CustomShapeButton*>(Control(outlet));
}

QAction* PanelSceneKit::MenuItem(const char* outlet) const {
  QMenu* menu = m_Panel->SceneMenu();
  return menu == nullptr ? nullptr : menu->findChild<QAction*>(QLatin1String(outlet));
}

void PanelSceneKit::SetControlVisible(const char* outlet, bool visible) {
  if (QWidget* control = Control(outlet)) control->setVisible(visible);
}

void PanelSceneKit::SetControlEnabled(const char* outlet, bool enabled) {
  if (QWidget* control = Control(outlet)) control->setEnabled(enabled);
}

void PanelSceneKit::SetItemVisible(const char* outlet, bool visible) {
  if (QAction* item = MenuItem(outlet)) item->setVisible(visible);
}

bool PanelSceneKit::ControlShown(const char* outlet) const {
  QWidget* control = Control(outlet);
  return control != nullptr && !control->isHidden();
}

QString PanelSceneKit::PlaybackImage(const char* file) const {
  const QString folder = m_Looks == Looks::kBasicPanel
                             ? QStringLiteral("UI/Default/Playback/")
                             : QStringLiteral("UI/Default/AdminPanel/Playback/");
  return folder + QLatin1String(file);
}

// A scene window that is no ControlPanelWindow, or a null one, yields the default-constructed
// tips.
ControlPanelWindow::StateTips PanelSceneKit::PlayTips() const {
  auto* window = dynamic_cast<ControlPanelWindow*>(m_Panel->SceneWindow());
  return window != nullptr ? window->stateTips() : ControlPanelWindow::StateTips();
}

void PanelSceneKit::PlayLook(CustomShapeButton* play) {
  if (play == nullptr) return;
  play->setToolTip(PlayTips().Play);
  play->setImage(ResourceImage(PlaybackImage("Play.png")));
  play->setAlternateImage(ResourceImage(PlaybackImage("Play_P.png")));
  play->setHoverimage(ResourceImage(PlaybackImage("Play_O.png")));
  play->setDisabledImage(ResourceImage(PlaybackImage("Play_D.png")));
}

// The same button serves play and pause, so tool tip and all four images are replaced together; a
// look that left one out would mix the two.
void PanelSceneKit::PauseLook(CustomShapeButton* play) {
  if (play == nullptr) return;
  play->setToolTip(PlayTips().Pause);
  play->setImage(ResourceImage(PlaybackImage("Pause.png")));
  play->setAlternateImage(ResourceImage(PlaybackImage("Pause_P.png")));
  play->setHoverimage(ResourceImage(PlaybackImage("Pause_O.png")));
  play->setDisabledImage(ResourceImage(PlaybackImage("Pause_D.png")));
}

void PanelSceneKit::StopDisabledLook() {
  CustomShapeButton* stop = Button("imStop");
  if (stop == nullptr) return;
  stop->setEnabled(false);
  const QImage disabled = ResourceImage(PlaybackImage("Stop_D.png"));
  // The disabled picture is also the normal image, so the button keeps its greyed look whichever
  // of the two is drawn.
  stop->setImage(disabled);
  stop->setDisabledImage(disabled);
  stop->setAlternateImage(ResourceImage(PlaybackImage("Stop_P.png")));
  stop->setHoverimage(ResourceImage(PlaybackImage("Stop_O.png")));
  // Without this a checkable stop button left unchecked would show its pressed image instead of
  // the disabled one.
  StateOn(stop);
}

// Replaces just the normal image that StopDisabledLook had greyed. The enabled flag is not
// touched, so ApplyScene sets it separately.
void PanelSceneKit::StopLook() {
  if (CustomShapeButton* stop = Button("imStop")) {
    stop->setImage(ResourceImage(PlaybackImage("Stop.png")));
  }
}

void PanelSceneKit::IdleBackground() {
  BorderlessWindow* window = m_Panel->SceneWindow();
  if (window == nullptr) return;
  window->setBackgroundImage(ResourceImage(m_Looks == Looks::kBasicPanel
                                               ? QStringLiteral("UI/Default/Background.png")
                                               : QStringLiteral("UI/Default/AdminPanel/Background.png")));
  window->update();
}

void PanelSceneKit::PlayingBackground() {
  BorderlessWindow* window = m_Panel->SceneWindow();
  if (window == nullptr) return;
  window->setBackgroundImage(
      ResourceImage(m_Looks == Looks::kBasicPanel
                        ? QStringLiteral("UI/Default/Background_Play.png")
                        : QStringLiteral("UI/Default/AdminPanel/Background_Play.png")));
  window->update();
}

void PanelSceneKit::PlayingBackgroundOrConnectingLogo() {
  CustomShapeButton* logo = Button("imConnectStatus");
  // isHidden is used rather than isVisible, because a logo in a window not yet on screen is not
  // visible but still counts as shown.
  if (logo == nullptr || logo->isHidden()) {
    PlayingBackground();
    return;
  }
  logo->setImage(ResourceImage(QStringLiteral("UI/Default/Connecting_logo.png")));
  logo->update();
}

void PanelSceneKit::DisconnectLogoWhenShown() {
  CustomShapeButton* logo = Button("imConnectStatus");
  if (logo == nullptr || logo->isHidden()) return;
  logo->setImage(ResourceImage(QStringLiteral("UI/Default/Disconnect_logo.png")));
}

void PanelSceneKit::ConferenceButton(bool enabled) {
  CustomShapeButton* conference = Button("imConference");
  if (conference == nullptr) return;
  const QImage disabled = ResourceImage(QStringLiteral("UI/Default/Buttons/Conference_D.png"));
  // When disabled, both images are the greyed one; the disabled image is set in either case so a
  // later setEnabled(false) has its picture.
  conference->setImage(enabled ? ResourceImage(QStringLiteral("UI/Default/Buttons/Conference.png")) : disabled);
  conference->setDisabledImage(disabled);
  conference->setEnabled(enabled);
}

void PanelSceneKit::ResolutionItems() {
  if (!m_Panel->SceneSwitches().isAllowSetResolution) {
    SetItemVisible("menuHDMI", false);
    SetItemVisible("menuVGA", false);
    return;
  }
  // Type 0 shows the HDMI item and any other value the VGA item, so exactly one of the two is
  // visible while the switch is on.
  const bool hdmi = m_Setting->ResolutionType() == 0;
  SetItemVisible("menuHDMI", hdmi);
  SetItemVisible("menuVGA", !hdmi);
}

void PanelSceneKit::SoftwareUpdateItem() {
  SetItemVisible("menuSoftwareUpdate", m_Panel->SceneSwitches().isAllowMenuCheckUpdate &&
                                           !m_Setting->SoftUpdateUrl().isEmpty());
}

// Nothing here hides the two items: on the early return they keep the visibility an earlier scene
// gave them.
void PanelSceneKit::ZoomItemsWhenRunning() {
  if (DesktopModeOf(m_Setting->MirrorMode()) == DesktopMode::kExtend || !m_Panel->SceneSwitches().isAllowZoomIn) {
    return;
  }
  SetItemVisible("menuZoomIn", true);
  SetItemVisible("menuMirrorSpecificArea", true);
}

void PanelSceneKit::StateOn(CustomShapeButton* button) {
  // A checkable image button shows its pressed image while unchecked.
  if (button != nullptr && button->isCheckable()) button->setChecked(true);
}

void PanelSceneKit::HoverCleared(CustomShapeButton* button) {
  if (button != nullptr) button->mouseExited();
}

QImage PanelSceneKit::ResourceImage(const QString& relative) {
  // An empty path gives a null image, and so does a file that QImage cannot decode, so callers get
  // the same answer for both.
  const QString path = GUIService::GetResourcesFilePath(relative);
  return path.isEmpty() ? QImage() : QImage(path);
}
