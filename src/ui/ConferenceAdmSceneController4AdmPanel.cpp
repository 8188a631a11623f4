/*
 * Sets the admin panel's controls and menu items when the scene goes idle, running or suspended.
 * Each setup records its number in m_CurrentState, which SetupStateRunning reads before
 * overwriting it, to tell a resume from a fresh start. A fresh start then splits on the panel's
 * presenter: with one set, only the buttons and the background change; without one the menus
 * change too.
 */
#include "ui/ConferenceAdmSceneController4AdmPanel.h"

#include "app/OVCStatus.h"
#include "ui/CustomShapeButton.h"
#include "ui/PanelSwitches.h"

ConferenceAdmSceneController4AdmPanel::ConferenceAdmSceneController4AdmPanel(ScenePanel* panel)
    : PanelSceneKit(panel, Order::kAdminPanel, Looks::kAdminPanel, ResolutionFollow::kNone) {}

ConferenceAdmSceneController4AdmPanel::~ConferenceAdmSceneController4AdmPanel() = default;

void ConferenceAdmSceneController4AdmPanel::SetupStateNone() {
  const PanelSwitches& switches = m_Panel->SceneSwitches();
  IdleBackground();
  StopDisabledLook();
  if (CustomShapeButton* play = Button("imPlay")) {
    PlayLook(play);
    StateOn(play);
    HoverCleared(play);
    play->setVisible(true);
    play->setEnabled(true);
  }
  SetControlVisible("imSetup", true);
  SetItemVisible("menuExtendMode", switches.isAllowExtendMode);
  CheckMonitors();
  SetItemVisible("menuWebSetup", switches.isWebPageSetup);
  SetItemVisible("menuNimbeo", switches.isAllowNimbeo);
  SetItemVisible("menuAdvanceSettings", switches.isAllowAdvanceSettings);
  SetItemVisible("menuAspectRatio", switches.isAllowAspectRatio);
  SetItemVisible("menuEnableConfCtrl", false);
  // This item and the password item show whatever the switches say, unlike the items above that
  // follow one.
  SetItemVisible("menuDisableConfCtrl", true);
  SetItemVisible("menuPwdManagement", true);
  SetItemVisible("menuZoomIn", false);
  SetItemVisible("menuMirrorSpecificArea", false);
  SetItemVisible("menuCurrentMode", false);
  SetItemVisible("menuDisplayMode", true);
  SoftwareUpdateItem();
  m_CurrentState = 5;
}

void ConferenceAdmSceneController4AdmPanel::SetupStateRunning() {
  CustomShapeButton* play = Button("imPlay");
  if (FeatureStatusOf(m_CurrentState) == OVCFeatureStatus::kSuspended) {
    // Only the button work depends on play existing; the state becomes 2 even without it.
    if (play != nullptr) {
      PauseLook(play);
      StateOn(play);
      HoverCleared(play);
      play->setEnabled(true);
    }
    m_CurrentState = 2;
    return;
  }
  SetControlEnabled("imPlay", true);
  SetControlEnabled("imStop", true);
  // Set ahead of the presenter branch, which returns early.
  m_CurrentState = 2;
  if (m_Panel->ScenePresenter() != nullptr) {
    // An attendee presents: the administrator can only stop it.
    SetControlVisible("imPlay", false);
    // Called here as well because the return skips the same two calls below; the menus keep what
    // the last setup gave them.
    PlayingBackground();
    StopLook();
    return;
  }
  const PanelSwitches& switches = m_Panel->SceneSwitches();
  PauseLook(play);
  StateOn(play);
  StopLook();
  PlayingBackground();
  if (switches.isAllowStreamModeSwitch) SetItemVisible("menuStreamMode", true);
  SetItemVisible("menuDisplayMode", false);
  SetItemVisible("menuCurrentMode", true);
  if (switches.isAllowAdvanceSettings) SetItemVisible("menuAdvanceSettings", false);
  ZoomItemsWhenRunning();
  SetItemVisible("menuEnableConfCtrl", false);
  // The way out of conference control is hidden while running; SetupStateNone shows it again.
  SetItemVisible("menuDisableConfCtrl", false);
  SetItemVisible("menuPwdManagement", true);
  SetItemVisible("menuSoftwareUpdate", false);
}

// Leaves menus, background and stop button alone, which is why the resume branch of
// SetupStateRunning has only play to restore.
void ConferenceAdmSceneController4AdmPanel::SetupStateSuspend() {
  if (CustomShapeButton* play = Button("imPlay")) {
    PlayLook(play);
    StateOn(play);
    HoverCleared(play);
    play->setEnabled(true);
  }
  m_CurrentState = 3;
}
