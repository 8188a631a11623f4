#include "ui/AdminControlPanelController.h"

#include <QAbstractButton>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <utility>

#include "app/OVCFeature.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/SessionEndWatch.h"
#include "ui/AttendeeListModel.h"
#include "ui/ConferenceAdmSceneController4AdmPanel.h"
#include "ui/CustomShapeButton.h"
#include "ui/JoinerPreviewer.h"

namespace qvui {

AdminControlPanelController::AdminControlPanelController(ControlPanelSeams seams)
    : ControlPanelCore(std::move(seams), true) {
  m_AttendeeModel = std::make_unique<AttendeeListModel>(&m_AttendeeRows);
  AddHandlers();
  m_Scene = std::make_unique<ConferenceAdmSceneController4AdmPanel>(this);
}

AdminControlPanelController::~AdminControlPanelController() {
  // Previews end before the handlers and the window go.
  StopCurrentPreviewer();
  m_pDesktopPreviewers.clear();
  RemoveHandlers();
  Unload();
  m_CurrentScene = nullptr;
}

void AdminControlPanelController::showWindow() {
  if (Load() != nullptr) m_Window->show();
}

ControlPanelWindow* AdminControlPanelController::MakeWindow() { return new AdminControlPanel(); }

void AdminControlPanelController::InitLayout() {
  m_Layout = InitAdminPanelLayout(Panel(), Switches().AdminPreviewRefreshScheme);
}

void AdminControlPanelController::ResetLanguage() { ResetAdminPanelLanguage(Panel(), &m_Texts); }

void AdminControlPanelController::ConnectOwnControls() {
  AdminControlPanel* panel = Panel();
  if (panel->imRefresh() != nullptr) {
    QObject::connect(panel->imRefresh(), &QAbstractButton::clicked, panel, [this] { imRefresh_Click(); });
  }
  ConnectAttendeeTable();
}

bool AdminControlPanelController::SelectedAttendee(QString* joinerKey) const {
  if (m_UserIndex >= static_cast<size_t>(m_AttendeeRows.size())) return false;
  *joinerKey = m_AttendeeRows[static_cast<qsizetype>(m_UserIndex)].toMap().value(QStringLiteral("JoinerID")).toString();
  return true;
}

bool AdminControlPanelController::IsSelf(const QString& joinerKey) const {
  return joinerKey.compare(m_OwnEntry, Qt::CaseInsensitive) == 0;
}

void AdminControlPanelController::ApplyControlMode(int32_t mode) {
  if (ControlModeOf(mode) == OVCControlMode::kNormal) {
    // The admin role ends with conference control, whatever road ended it.
    LeavingAdminRole();
    if (m_CurrentScene != nullptr) m_CurrentScene->TakeRest();
    m_CurrentScene = nullptr;
    return;
  }
  Load();
  if (m_Server->isAdm()) {
    m_CurrentScene = m_Scene.get();
    RefreshAttendeeList();
    m_CurrentScene->Engage();
    m_CurrentScene->ChangeScene(m_FeatureState);
  } else {
    LeavingAdminRole();
    if (m_CurrentScene != nullptr) m_CurrentScene->TakeRest();
    m_CurrentScene = nullptr;
  }
}

void AdminControlPanelController::LeavingAdminRole() {
  // A choice of its own: a previewer whose exchanges are still opening finds it
  // and stays idle.
  ++m_Choice;
  StopCurrentPreviewer();
}

void AdminControlPanelController::imClose_Click() {
  SetButtonState("imClose", 1);
  AskQuestion(m_Texts.DisableConferenceModeWarning, [this] {
    // The preview ends before the waits of the stop and of the leave.
    LeavingAdminRole();
    const SessionEndWatch session(*m_Server);
    if (FeatureStatusOf(m_Server->FeatureStatus()) == OVCFeatureStatus::kRunning) {
      StopMirror();
    } else if (FeatureStatusOf(m_Server->FeatureStatus()) == OVCFeatureStatus::kSuspended) {
      const std::shared_ptr<OVCFeature> resumed = m_Server->CurrentFeature();
      ResumeMirror();
      // The resume turned the loop: a session begun inside it, and its feature,
      // are not this close's to stop.
      if (!session.Ended() && m_Server->CurrentFeature() == resumed) StopMirror();
    }
    // The stop turned the loop: an ended session gets no login window.
    if (session.EndedFor("leaving the admin panel")) return;
    menuDisableConfCtrl();
    if (IsBrisola()) {
      RefreshLed();
      Led(QStringLiteral("None"), 3);
    }
  });
}

void AdminControlPanelController::RefreshLed() {
  Led(QStringLiteral("None"), 1);
  Led(QStringLiteral("Host"), 0);
}

}  // namespace qvui
