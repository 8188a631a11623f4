/*
 * Switches the basic panel's buttons, background and setup-menu items between three states of this
 * client's feature: none, running and suspended. Each scene looks its controls up by name, applies
 * looks and visibility, and records its code in m_CurrentState last: 5, 2 or 3. The running scene
 * reads the previous code back to tell a resume from a fresh start, so that code decides how much
 * it rebuilds.
 */
#include "ui/BasicSceneController.h"

#include "app/OVCStatus.h"
#include "ui/CustomShapeButton.h"
#include "ui/PanelSwitches.h"

BasicSceneController::BasicSceneController(ScenePanel* panel)
    : PanelSceneKit(panel, Order::kBasicPanel, Looks::kBasicPanel, ResolutionFollow::kMenus) {}

BasicSceneController::~BasicSceneController() = default;

void BasicSceneController::SetupStateNone() {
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
  SetControlVisible("imSetup", true);
  SetControlVisible("AttendeeList", false);
  SetControlVisible("lbPresenter", false);
  SetControlVisible("lbPresenterName", false);
  ResolutionItems();
  SetItemVisible("menuExtendMode", switches.isAllowExtendMode);
  CheckMonitors();
  SetItemVisible("menuWebSetup", switches.isWebPageSetup);
  SetItemVisible("menuNimbeo", switches.isAllowNimbeo);
  SetItemVisible("menuAdvanceSettings", switches.isAllowAdvanceSettings);
  SetItemVisible("menuAspectRatio", switches.isAllowAspectRatio);
  // With isAllowConfCtrl set, the menu item appears only while the panel's own imConference button
  // is not shown, so conference control is not offered twice.
  SetItemVisible("menuEnableConfCtrl", switches.isAllowConfCtrl && !ControlShown("imConference"));
  SetItemVisible("menuDisableConfCtrl", false);
  SetItemVisible("menuPwdManagement", false);
  if (ControlShown("imConference")) ConferenceButton(switches.isAllowConfCtrl);
  // Where the switch is off, neither this scene nor the running one touches the item.
  if (switches.isAllowStreamModeSwitch) SetItemVisible("menuStreamMode", false);
  SetItemVisible("menuZoomIn", false);
  SetItemVisible("menuMirrorSpecificArea", false);
  SetItemVisible("menuCurrentMode", false);
  SetItemVisible("menuDisplayMode", true);
  SoftwareUpdateItem();
  m_Panel->OrderOutPreparationWindows();
  m_CurrentState = 5;
}

void BasicSceneController::SetupStateRunning() {
  CustomShapeButton* play = Button("imPlay");
  // A resume only gives the play button its pause look back: SetupStateSuspend changed nothing
  // else, so the stop button, background and menu are still those of the running scene. This must
  // be read before m_CurrentState is overwritten with 2.
  if (FeatureStatusOf(m_CurrentState) == OVCFeatureStatus::kSuspended) {
    if (play != nullptr) {
      play->setEnabled(true);
      PauseLook(play);
      StateOn(play);
    }
    m_CurrentState = 2;
    return;
  }
  const PanelSwitches& switches = m_Panel->SceneSwitches();
  SetControlEnabled("imPlay", true);
  SetControlEnabled("imStop", true);
  PauseLook(play);
  StateOn(play);
  StopLook();
  PlayingBackgroundOrConnectingLogo();
  if (switches.isAllowStreamModeSwitch) SetItemVisible("menuStreamMode", true);
  SetItemVisible("menuDisplayMode", false);
  SetItemVisible("menuCurrentMode", true);
  if (switches.isAllowAdvanceSettings) SetItemVisible("menuAdvanceSettings", false);
  ZoomItemsWhenRunning();
  if (switches.isAllowConfCtrl) {
    SetItemVisible("menuEnableConfCtrl", false);
    SetItemVisible("menuDisableConfCtrl", false);
    ConferenceButton(false);
    SetItemVisible("menuPwdManagement", false);
  }
  SetItemVisible("menuSoftwareUpdate", false);
  m_CurrentState = 2;
}

void BasicSceneController::SetupStateSuspend() {
  // Touching only the play button is what lets the resume branch of SetupStateRunning be so short;
  // anything more changed here must be restored there.
  if (CustomShapeButton* play = Button("imPlay")) {
    play->setEnabled(true);
    PlayLook(play);
    StateOn(play);
  }
  m_CurrentState = 3;
}
