#include "ui/ConferenceMenus.h"

#include <QAction>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/AppSetting.h"
#include "app/GuiThread.h"
#include "app/OVCServer.h"
#include "app/OVCStatus.h"
#include "app/SessionEndWatch.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "base/Check.h"
#include "base/Logging.h"
#include "ui/AdminAuthWindowController.h"
#include "ui/ControlPanelHost.h"
#include "ui/ControlPanelSeams.h"
#include "ui/ControlPanelTables.h"
#include "ui/ControlPanelWindow.h"
#include "ui/OVCErrorAlert.h"
#include "ui/SetAdmPwdWinController.h"

namespace qvui {

ConferenceMenus::ConferenceMenus(ControlPanelHost& panel, const ControlPanelSeams& seams, bool admin)
    : m_Panel(panel), m_Seams(seams), m_Admin(admin), m_Alive(this) {}

ConferenceMenus::~ConferenceMenus() = default;

void ConferenceMenus::Connect(ControlPanelWindow* window) {
  const auto item = [window](QAction* action, std::function<void()> run) {
    if (action != nullptr) QObject::connect(action, &QAction::triggered, window, std::move(run));
  };
  item(window->menuEnableConfCtrl(), [this] { menuEnableConfCtrl(); });
  // Disabling is the same toggle.
  item(window->menuDisableConfCtrl(), [this] { menuEnableConfCtrl(); });
  item(window->menuChangePwd(), [this] { ChangePwd_Click(); });
  item(window->menuResetPwd(), [this] { ResetPwd_Click(); });
}

void ConferenceMenus::HidePanelWindow() {
  if (ControlPanelWindow* const window = m_Panel.Window()) window->hide();
}

void ConferenceMenus::menuEnableConfCtrl() {
  QV_DCHECK_ON_GUI_THREAD();
  m_Seams.setting->m_AdmControlPanelScheme = 1;
  if (ControlModeOf(m_Seams.server->CurrentControlMode()) == OVCControlMode::kConferenceControl) {
    HidePanelWindow();
    m_Panel.LeavingAdminRole();
    const LivenessToken<ControlPanelCore>::Handle alive = m_Panel.WatchPanel();
    const SessionEndWatch session(*m_Seams.server);
    // Turns the main run loop until the receiver answers.
    const int32_t result = m_Seams.server->DisableConferenceControl();
    if (!alive.Alive() || session.EndedFor("leaving conference control")) return;
    // A refusal leaves conference control on; the user is told, and the main
    // panel comes all the same.
    if (result < 0) {
      m_Panel.ShowOVCError(result);
      // The alert turned the loop as well.
      if (!alive.Alive() || session.EndedFor("leaving conference control's alert")) return;
    }
    m_Seams.adminWindows.shell->ShowMainControlPanel();
    if (m_AdminAuthWindowController != nullptr) {
      m_AdminAuthWindowController->AdminNameText()->clear();
      m_AdminAuthWindowController->PasswordText()->clear();
      m_AdminAuthWindowController->AdminNameText()->setFocus();
    }
    return;
  }
  // One still waiting is an ended session's login, below a wait this session
  // began in: its controls wait with it. This login gets a window of its own (the
  // old one holds itself until its wait returns).
  if (m_AdminAuthWindowController == nullptr || m_AdminAuthWindowController->Waiting()) {
    m_AdminAuthWindowController = std::make_shared<AdminAuthWindowController>(m_Seams.adminWindows);
  }
  // The login may turn the run loop and end this panel: the controller is held.
  const std::shared_ptr<AdminAuthWindowController> login = m_AdminAuthWindowController;
  HidePanelWindow();
  login->showWindow();
  if (m_Admin || !m_Panel.IsBrisola() ||
      m_Seams.shell->m_sRole().compare(QStringLiteral("Host"), Qt::CaseInsensitive) != 0) {
    return;
  }
  // The host dongle's computer logs in by itself, out of sight.
  login->window()->orderOut();
  login->AutoLogin();
}

void ConferenceMenus::menuEnableConfCtrl_BasicPanel() {
  m_Seams.setting->m_AdmControlPanelScheme = 0;
  menuEnableConfCtrl();
}

void ConferenceMenus::menuEnableConfCtrl_AdminPanel() {
  m_Seams.setting->m_AdmControlPanelScheme = 1;
  menuEnableConfCtrl();
}

void ConferenceMenus::ChangePwd_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  const LivenessToken<ConferenceMenus>::Handle alive = m_Alive.Watch();
  const PanelTexts& texts = m_Panel.Texts();
  ShellAlerts::ShowSheet(QuestionAlert(texts, texts.ChangeAdminPasswordWarning), m_Panel.Load(), [alive](int code) {
    if (ConferenceMenus* self = alive.Get()) self->changePwdSelector(code);
  });
}

void ConferenceMenus::changePwdSelector(int code) {
  if (code != ShellAlerts::kDefaultReturn) return;
  // As for the login: a change still waiting is an ended session's.
  if (m_SetAdmPwdWinController == nullptr || m_SetAdmPwdWinController->Waiting()) {
    m_SetAdmPwdWinController = std::make_shared<SetAdmPwdWinController>(m_Seams.adminWindows);
  }
  m_SetAdmPwdWinController->NewPasswordText()->clear();
  m_SetAdmPwdWinController->ConfirmText()->clear();
  m_SetAdmPwdWinController->NewPasswordText()->setFocus();
  m_SetAdmPwdWinController->showWindow();
  HidePanelWindow();
}

void ConferenceMenus::ResetPwd_Click() {
  QV_DCHECK_ON_GUI_THREAD();
  const LivenessToken<ConferenceMenus>::Handle alive = m_Alive.Watch();
  const PanelTexts& texts = m_Panel.Texts();
  ShellAlerts::ShowSheet(QuestionAlert(texts, texts.ResetAdminPasswordWarning), m_Panel.Load(), [alive](int code) {
    if (ConferenceMenus* self = alive.Get()) self->resetPwdSelector(code);
  });
}

void ConferenceMenus::resetPwdSelector(int code) {
  if (code != ShellAlerts::kDefaultReturn) return;
  // Waits for the receiver's return, turning the main run loop; -10 when it
  // cannot be sent or the wait ends without one.
  bool gone = false;
  const SessionEndWatch session(*m_Seams.server);
  const int32_t result = m_Panel.IssueWaited(QStringLiteral("ResetAdminPassword"), QVariantMap(), nullptr, &gone);
  if (gone || session.EndedFor("ResetAdminPassword")) return;
  if (result != 0) m_Panel.ShowOVCError(result);
}

void ConferenceMenus::CloseSessionWindows() {
  QV_DCHECK_ON_GUI_THREAD();
  // Hidden, not released: a login or a password change waiting in its own loop
  // still uses its window when the wait returns.
  if (m_AdminAuthWindowController != nullptr && m_AdminAuthWindowController->window() != nullptr) {
    if (m_AdminAuthWindowController->window()->isVisible()) {
      LOG(LS_INFO) << "the admin login window of the ended session is closed";
    }
    m_AdminAuthWindowController->PasswordText()->clear();
    m_AdminAuthWindowController->window()->orderOut();
  }
  if (m_SetAdmPwdWinController != nullptr && m_SetAdmPwdWinController->window() != nullptr) {
    if (m_SetAdmPwdWinController->window()->isVisible()) {
      LOG(LS_INFO) << "the set-password window of the ended session is closed";
    }
    m_SetAdmPwdWinController->NewPasswordText()->clear();
    m_SetAdmPwdWinController->ConfirmText()->clear();
    m_SetAdmPwdWinController->window()->orderOut();
  }
}

}  // namespace qvui
