// The control panels' conference menu entries: the conference toggle (the admin
// login window, or leaving conference control), and under password management the
// change (the set-password window) and the reset (a waited receiver command).
#include <QAction>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/AppSetting.h"
#include "app/GuiThread.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "base/Check.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/ControlPanelCore.h"
#include "ui/OVCErrorAlert.h"
#include "ui/SetAdmPwdWinController.h"

namespace qvui {

void ControlPanelCore::ConnectConferenceMenus() {
  ControlPanelWindow* window = m_Window.data();
  const auto item = [this](QAction* action, std::function<void()> run) { ConnectMenuItem(action, std::move(run)); };
  item(window->menuEnableConfCtrl(), [this] { menuEnableConfCtrl(); });
  item(window->menuDisableConfCtrl(), [this] { menuDisableConfCtrl(); });
  item(window->menuChangePwd(), [this] { ChangePwd_Click(); });
  item(window->menuResetPwd(), [this] { ResetPwd_Click(); });
}

void ControlPanelCore::HidePanelWindow() {
  if (m_Window != nullptr) m_Window->hide();
}

void ControlPanelCore::menuEnableConfCtrl() {
  QV_DCHECK_ON_GUI_THREAD();
  m_Setting->m_AdmControlPanelScheme = 1;
  if (ControlModeOf(m_Server->CurrentControlMode()) == OVCControlMode::kConferenceControl) {
    HidePanelWindow();
    const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
    // Turns the main run loop until the receiver answers.
    const int32_t result = m_Server->DisableConferenceControl();
    if (!alive.Alive()) return;
    // A refusal leaves conference control on; the user is told, and the main
    // panel comes all the same.
    if (result < 0) ShowOVCError(result);
    m_Seams.adminWindows.shell->ShowMainControlPanel();
    if (m_AdminAuthWindowController != nullptr) {
      m_AdminAuthWindowController->AdminNameText()->clear();
      m_AdminAuthWindowController->PasswordText()->clear();
      m_AdminAuthWindowController->AdminNameText()->setFocus();
    }
    return;
  }
  if (m_AdminAuthWindowController == nullptr) {
    m_AdminAuthWindowController = std::make_shared<AdminAuthWindowController>(m_Seams.adminWindows);
  }
  // The login may turn the run loop and end this panel: the controller is held.
  const std::shared_ptr<AdminAuthWindowController> login = m_AdminAuthWindowController;
  HidePanelWindow();
  login->showWindow();
  if (m_Admin || !IsBrisola() || m_Seams.shell->m_sRole().compare(QStringLiteral("Host"), Qt::CaseInsensitive) != 0) {
    return;
  }
  // The host dongle's computer logs in by itself, out of sight.
  login->window()->orderOut();
  login->AutoLogin();
}

void ControlPanelCore::menuDisableConfCtrl() { menuEnableConfCtrl(); }

void ControlPanelCore::menuEnableConfCtrl_BasicPanel() {
  m_Setting->m_AdmControlPanelScheme = 0;
  menuEnableConfCtrl();
}

void ControlPanelCore::menuEnableConfCtrl_AdminPanel() {
  m_Setting->m_AdmControlPanelScheme = 1;
  menuEnableConfCtrl();
}

void ControlPanelCore::ChangePwd_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  ShellAlerts::ShowSheet(QuestionAlert(m_Texts, m_Texts.ChangeAdminPasswordWarning), Load(), [alive](int code) {
    if (ControlPanelCore* self = alive.Get()) self->changePwdSelector(code);
  });
}

void ControlPanelCore::changePwdSelector(int code) {
  if (code != ShellAlerts::kDefaultReturn) return;
  if (m_SetAdmPwdWinController == nullptr) {
    m_SetAdmPwdWinController = std::make_shared<SetAdmPwdWinController>(m_Seams.adminWindows);
  }
  m_SetAdmPwdWinController->NewPasswordText()->clear();
  m_SetAdmPwdWinController->ConfirmText()->clear();
  m_SetAdmPwdWinController->NewPasswordText()->setFocus();
  m_SetAdmPwdWinController->showWindow();
  HidePanelWindow();
}

void ControlPanelCore::ResetPwd_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  const LivenessToken<ControlPanelCore>::Handle alive = m_Alive.Watch();
  ShellAlerts::ShowSheet(QuestionAlert(m_Texts, m_Texts.ResetAdminPasswordWarning), Load(), [alive](int code) {
    if (ControlPanelCore* self = alive.Get()) self->resetPwdSelector(code);
  });
}

void ControlPanelCore::resetPwdSelector(int code) {
  if (code != ShellAlerts::kDefaultReturn) return;
  // Waits for the receiver's return, turning the main run loop; -10 when it
  // cannot be sent or the wait ends without one.
  bool gone = false;
  const int32_t result = IssueWaited(QStringLiteral("ResetAdminPassword"), QVariantMap(), nullptr, &gone);
  if (gone) return;
  if (result != 0) ShowOVCError(result);
}

}  // namespace qvui
