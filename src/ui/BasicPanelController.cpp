/*
 * Drives the basic panel by handing it to one of three scene controllers: basic, administrator or
 * joiner. ApplyControlMode makes the choice from the control mode and the server's role, resting
 * the old scene before the new one engages. The scenes live as long as the controller, and
 * m_CurrentScene only points at one of them. Button handlers and attendee lookups work on the
 * window, which may not be loaded.
 */
#include "ui/BasicPanelController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QObject>

#include <utility>

#include "app/AppSetting.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/ShellHost.h"
#include "base/Logging.h"
#include "ui/BasicSceneController.h"
#include "ui/ConferenceAdmSceneController.h"
#include "ui/ConferenceJoinerSceneController.h"
#include "ui/CustomShapeButton.h"

namespace qvui {

BasicPanelController::BasicPanelController(ControlPanelSeams seams)
    : ControlPanelCore(std::move(seams), false) {
  AddHandlers();
  m_Basic = std::make_unique<BasicSceneController>(this);
  m_Adm = std::make_unique<ConferenceAdmSceneController>(this);
  m_Joiner = std::make_unique<ConferenceJoinerSceneController>(this);
  m_CurrentScene = m_Basic.get();
  if (IsBrisola()) {
    Led(QStringLiteral("None"), 1);
    Led(QStringLiteral("None"), 3);
  }
}

BasicPanelController::~BasicPanelController() {
  // Handlers and window go first, while the scenes still exist; the members are destroyed only
  // after this body ends.
  RemoveHandlers();
  Unload();
  m_CurrentScene = nullptr;
}

void BasicPanelController::showWindow() {
  if (Load() != nullptr) m_Window->show();
}

ControlPanelWindow* BasicPanelController::MakeWindow() { return new BasicPanel(); }

void BasicPanelController::InitLayout() { InitBasicPanelLayout(Panel()); }

void BasicPanelController::ResetLanguage() { ResetBasicPanelLanguage(Panel(), &m_Texts); }

void BasicPanelController::ConnectOwnControls() {
  BasicPanel* panel = Panel();
  if (panel->imConnectStatus() != nullptr) {
    // The panel is the connection's context object, so the connection ends when the panel is
    // destroyed. The lambda holds a bare this, so the controller must not go away before the
    // panel.
    QObject::connect(panel->imConnectStatus(), &QAbstractButton::clicked, panel, [this] { imConnectStatus_Click(); });
  }
  if (panel->imConference() != nullptr) {
    QObject::connect(panel->imConference(), &QAbstractButton::clicked, panel, [this] { imConference_Click(); });
  }
  ConnectAttendeeList();
}

bool BasicPanelController::SelectedAttendee(QString* joinerKey) const {
  const BasicPanel* panel = Panel();
  // On failure joinerKey is left as it was, so callers must check the result before using it.
  if (panel == nullptr || panel->AttendeeList() == nullptr || panel->AttendeeList()->currentIndex() < 0) {
    return false;
  }
  *joinerKey = panel->AttendeeList()->currentText();
  return true;
}

bool BasicPanelController::IsSelf(const QString& joinerKey) const {
  // Compares the whole entry text: for the own id "abc" only "abc (Admin)" matches, not "abc"
  // alone.
  return joinerKey == QStringLiteral("%1 (Admin)").arg(m_Setting->JoinerID());
}

void BasicPanelController::ApplyControlMode(int32_t mode) {
  // The outgoing scene rests even if the same one is chosen again below, so it is engaged afresh.
  if (m_CurrentScene != nullptr) m_CurrentScene->TakeRest();
  if (ControlModeOf(mode) == OVCControlMode::kNormal) {
    m_CurrentScene = m_Basic.get();
    // Normal mode engages at once, whether or not the panel is visible, unlike the two conference
    // scenes.
    m_CurrentScene->Engage();
    m_CurrentScene->ChangeScene(m_FeatureState);
    LOG(LS_INFO) << "basic secne controller in charge";
    return;
  }
  if (m_Server->isAdm()) {
    m_CurrentScene = m_Adm.get();
    RefreshAttendeeList();
    LOG(LS_INFO) << "Adm secne controller in charge";
  } else {
    m_CurrentScene = m_Joiner.get();
    LOG(LS_INFO) << "joiner secne controller in charge";
  }
  // A hidden panel engages its scene when it is shown.
  if (PanelVisible()) {
    m_CurrentScene->Engage();
    m_CurrentScene->ChangeScene(m_FeatureState);
  }
}

void BasicPanelController::imClose_Click() {
  SetButtonState("imClose", 1);
  menuExit();
}

void BasicPanelController::imConference_Click() {
  if (ControlModeOf(m_Server->CurrentControlMode()) == OVCControlMode::kNormal) {
    menuEnableConfCtrl();
    SetButtonState("imConference", 1);
  }
  const QString role = m_Seams.shell->m_sRole();
  // The button lights LEDs whatever the control mode was, but only in Brisola mode with a role
  // assigned; RefreshLed runs first for the host alone.
  if (IsBrisola() && role != QStringLiteral("None")) {
    if (role == QStringLiteral("Host")) RefreshLed();
    Led(QStringLiteral("Host"), 1);
    Led(QStringLiteral("Host"), 2);
  }
}

}  // namespace qvui
