/*
 * Sets the basic panel's controls and menu items for an administrator in the idle, running and
 * suspended scenes. Each setup stores its number in m_CurrentState, and SetupStateRunning reads
 * the old number first to tell a resume from a fresh start. Several menu items follow the panel's
 * switches, and a fresh start without a presenter reverses part of what the idle scene set.
 */
#include "ui/ConferenceAdmSceneController.h"

#include "app/OVCStatus.h"
#include "ui/CustomShapeButton.h"
#include "ui/PanelSwitches.h"

ConferenceAdmSceneController::ConferenceAdmSceneController(ScenePanel* panel)
    : PanelSceneKit(panel, Order::kBasicPanel, Looks::kBasicPanel, ResolutionFollow::kMenus) {}

ConferenceAdmSceneController::~ConferenceAdmSceneController() = default;

void ConferenceAdmSceneController::SetupStateNone() {
  const PanelSwitches& switches = m_Panel->SceneSwitches();
  IdleBackground();
  StopDisabledLook();
  if (CustomShapeButton* play = Button("imPlay")) {
    PlayLook(play);
    StateOn(play);
    play->setVisible(true);
    play->setEnabled(true);
  }
  DisconnectLogoWhenShown();
  // The list and the presenter name trade places: SetupStateRunning reverses both lines.
  SetControlVisible("AttendeeList", true);
  SetControlVisible("lbPresenterName", false);
  ResolutionItems();
  SetItemVisible("menuExtendMode", switches.isAllowExtendMode);
  CheckMonitors();
  SetItemVisible("menuWebSetup", switches.isWebPageSetup);
  SetItemVisible("menuNimbeo", switches.isAllowNimbeo);
  SetItemVisible("menuAdvanceSettings", switches.isAllowAdvanceSettings);
  SetItemVisible("menuAspectRatio", switches.isAllowAspectRatio);
  // Entering conference control is hidden whatever the switch says; only the way out depends on
  // it.
  SetItemVisible("menuEnableConfCtrl", false);
  SetItemVisible("menuDisableConfCtrl", switches.isAllowConfCtrl);
  if (switches.isAllowConfCtrl) SetItemVisible("menuPwdManagement", true);
  ConferenceButton(false);
  SetItemVisible("menuZoomIn", false);
  SetItemVisible("menuMirrorSpecificArea", false);
  SetItemVisible("menuCurrentMode", false);
  SetItemVisible("menuDisplayMode", true);
  SoftwareUpdateItem();
  m_CurrentState = 5;
}

void ConferenceAdmSceneController::SetupStateRunning() {
  CustomShapeButton* play = Button("imPlay");
  // A resume has only the play button to restore, since SetupStateSuspend changes no other
  // control. The test must come before m_CurrentState becomes 2.
  if (FeatureStatusOf(m_CurrentState) == OVCFeatureStatus::kSuspended) {
    PauseLook(play);
    if (play != nullptr) play->setEnabled(true);
    m_CurrentState = 2;
    return;
  }
  SetControlEnabled("imPlay", true);
  SetControlEnabled("imStop", true);
  // Stored before the presenter check, so its early return also leaves the state at 2.
  m_CurrentState = 2;
  if (m_Panel->ScenePresenter() != nullptr) {
    // An attendee presents: this client has nothing to play.
    SetControlVisible("imPlay", false);
    return;
  }
  const PanelSwitches& switches = m_Panel->SceneSwitches();
  PauseLook(play);
  StateOn(play);
  StopLook();
  PlayingBackgroundOrConnectingLogo();
  if (switches.isAllowStreamModeSwitch) SetItemVisible("menuStreamMode", true);
  SetItemVisible("menuDisplayMode", false);
  SetItemVisible("menuCurrentMode", true);
  // With the switch off, SetupStateNone hides the item itself.
  if (switches.isAllowAdvanceSettings) SetItemVisible("menuAdvanceSettings", false);
  ZoomItemsWhenRunning();
  SetItemVisible("menuEnableConfCtrl", false);
  ConferenceButton(false);
  SetItemVisible("menuDisableConfCtrl", false);
  SetItemVisible("menuPwdManagement", true);
  SetControlVisible("AttendeeList", false);
  SetControlVisible("lbPresenterName", true);
  SetItemVisible("menuSoftwareUpdate", false);
}

// Menus and the stop button keep what the running scene gave them; only play changes.
void ConferenceAdmSceneController::SetupStateSuspend() {
  if (CustomShapeButton* play = Button("imPlay")) {
    PlayLook(play);
    play->setEnabled(true);
  }
  m_CurrentState = 3;
}
