/*
 * Sets the basic panel for a participant without the admin role in the idle, running and suspended
 * scenes. The idle setup takes the play button away, the running setup brings it back, and the
 * suspended one restyles and enables it. m_CurrentState carries the last scene's number from one
 * setup to the next, so that SetupStateRunning can recognise a resume.
 */
#include "ui/ConferenceJoinerSceneController.h"

#include "app/OVCStatus.h"
#include "ui/CustomShapeButton.h"
#include "ui/PanelSwitches.h"

ConferenceJoinerSceneController::ConferenceJoinerSceneController(ScenePanel* panel)
    : PanelSceneKit(panel, Order::kBasicPanel, Looks::kBasicPanel, ResolutionFollow::kReadOnly) {}

ConferenceJoinerSceneController::~ConferenceJoinerSceneController() = default;

void ConferenceJoinerSceneController::SetupStateNone() {
  const PanelSwitches& switches = m_Panel->SceneSwitches();
  IdleBackground();
  StopDisabledLook();
  if (CustomShapeButton* play = Button("imPlay")) {
    PlayLook(play);
    StateOn(play);
    // Hiding and disabling are undone separately in SetupStateRunning, by SetControlVisible and
    // SetControlEnabled.
    play->setVisible(false);
    play->setEnabled(false);
  }
  DisconnectLogoWhenShown();
  SetControlVisible("imSetup", true);
  SetItemVisible("menuHDMI", false);
  SetItemVisible("menuVGA", false);
  SetItemVisible("menuExtendMode", switches.isAllowExtendMode);
  SetItemVisible("menuMirrorExtend", switches.isAllowMirrorExtend);
  SetItemVisible("menuWebSetup", false);
  // Shown without asking a switch, so the running scene hides it without asking one too.
  SetItemVisible("menuAdvanceSettings", true);
  SetItemVisible("menuAspectRatio", false);
  SetItemVisible("menuEnableConfCtrl", false);
  SetItemVisible("menuDisableConfCtrl", false);
  SetItemVisible("menuPwdManagement", false);
  ConferenceButton(false);
  SetItemVisible("menuZoomIn", false);
  SetItemVisible("menuMirrorSpecificArea", false);
  SetItemVisible("menuCurrentMode", false);
  SetItemVisible("menuDisplayMode", true);
  SoftwareUpdateItem();
  m_CurrentState = 5;
}

void ConferenceJoinerSceneController::SetupStateRunning() {
  CustomShapeButton* play = Button("imPlay");
  // Resuming touches play alone, because SetupStateSuspend leaves the menus and the stop button as
  // they were.
  if (FeatureStatusOf(m_CurrentState) == OVCFeatureStatus::kSuspended) {
    if (play != nullptr) {
      play->setEnabled(true);
      PauseLook(play);
      StateOn(play);
    }
    m_CurrentState = 2;
    return;
  }
  SetControlEnabled("imPlay", true);
  SetControlEnabled("imStop", true);
  PauseLook(play);
  StateOn(play);
  SetControlVisible("imPlay", true);
  StopLook();
  PlayingBackgroundOrConnectingLogo();
  SetItemVisible("menuDisplayMode", false);
  SetItemVisible("menuCurrentMode", true);
  SetItemVisible("menuAdvanceSettings", false);
  ZoomItemsWhenRunning();
  SetItemVisible("menuSoftwareUpdate", false);
  // Can come last because nothing after the resume branch returns early; the resume test above
  // needs the old value.
  m_CurrentState = 2;
}

void ConferenceJoinerSceneController::SetupStateSuspend() {
  if (CustomShapeButton* play = Button("imPlay")) {
    PlayLook(play);
    StateOn(play);
    HoverCleared(play);
    play->setEnabled(true);
  }
  m_CurrentState = 3;
}
