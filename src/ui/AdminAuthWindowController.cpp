#include "ui/AdminAuthWindowController.h"

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/AppSetting.h"
#include "app/GuiLoopWaits.h"
#include "app/OVCServer.h"
#include "app/PBCCommandAssistant.h"
#include "app/SessionEndWatch.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "base/Logging.h"
#include "core/FunConfigReader.h"
#include "ui/AdminAuthWindow.h"
#include "ui/InputWindowKeys.h"
#include "ui/WindowSkin.h"
#include "ui/WindowTexts.h"

namespace {

SkinRow Row(const QString& section, QWidget* control, const QRect& frame, const QString& geometrySection = QString()) {
  SkinRow row;
  row.section = section;
  row.control = control;
  row.frame = frame;
  // Each control is placed whether it shows or not.
  row.flags = kSkinGeometryWhenHidden;
  row.geometrySection = geometrySection;
  return row;
}

}  // namespace

AdminAuthWindowController::AdminAuthWindowController(AdminWindowSeams seams, const QString& windowName)
    : m_Seams(WithAdminWindowDefaults(std::move(seams))),
      m_WindowName(windowName),
      m_Alive(this) {}

AdminAuthWindowController::~AdminAuthWindowController() = default;

ShellWindow* AdminAuthWindowController::window() { return m_Window.get(); }

void AdminAuthWindowController::showWindow() {
  AdminAuthWindow* const window = AuthWindow();
  // The name is usually there already (the window definition's): then the
  // password is what the user types.
  QLineEdit* const field = window->AdminNameText()->text().isEmpty() ? window->AdminNameText() : window->PasswordText();
  qvui::TakeKeyboard(window, field);
}

void AdminAuthWindowController::close() {
  if (m_Window == nullptr) return;
  m_Window->hide();
  m_Window.reset();
}

AdminAuthWindow* AdminAuthWindowController::AuthWindow() {
  if (m_Window == nullptr) {
    LOG(LS_INFO) << "load window " << m_WindowName.toStdString();
    m_Window = std::make_unique<AdminAuthWindow>();
    AdminAuthWindow* const window = m_Window.get();
    window->AdminNameText()->setText(m_Seams.adminName());
    QObject::connect(window->ButtonOk(), &QPushButton::clicked, window, [this] { btnOKClick(); });
    QObject::connect(window->ButtonCancel(), &QPushButton::clicked, window, [this] { btnCancelClick(); });
    qvui::BindInputKeys(window, window->ButtonOk(), window->ButtonCancel());
    windowDidLoad();
  }
  return m_Window.get();
}

QLineEdit* AdminAuthWindowController::AdminNameText() { return AuthWindow()->AdminNameText(); }

QLineEdit* AdminAuthWindowController::PasswordText() { return AuthWindow()->PasswordText(); }

void AdminAuthWindowController::windowDidLoad() {
  ResetLanguage();
  InitLayout();
  m_Window->AdminNameText()->setFocus();
}

void AdminAuthWindowController::disableUI() {
  AdminAuthWindow* const window = AuthWindow();
  window->PasswordText()->setEnabled(false);
  window->ButtonOk()->setEnabled(false);
  window->ButtonCancel()->setEnabled(false);
}

void AdminAuthWindowController::enableUI() {
  AdminAuthWindow* const window = AuthWindow();
  window->PasswordText()->setEnabled(true);
  window->ButtonOk()->setEnabled(true);
  window->ButtonCancel()->setEnabled(true);
}

void AdminAuthWindowController::ShowAlert(const QString& text, bool clearOnClose) {
  ShellAlerts::Alert alert;
  alert.messageText = m_Texts.Warning;
  alert.informativeText = text;
  alert.buttons = {m_Texts.Yes};
  std::function<void(int)> answer;
  if (clearOnClose) {
    const LivenessToken<AdminAuthWindowController>::Handle alive = m_Alive.Watch();
    answer = [alive](int code) {
      if (AdminAuthWindowController* self = alive.Get()) self->clearInput(code);
    };
  }
  ShellAlerts::ShowSheet(alert, AuthWindow(), std::move(answer));
}

void AdminAuthWindowController::btnOKClick() {
  // A click queued behind the wait's own is not a second login.
  if (m_Waiting) return;
  AdminAuthWindow* const window = AuthWindow();
  const QString password = window->PasswordText()->text();
  const QString name = window->AdminNameText()->text();
  disableUI();
  if (name != m_Seams.adminName()) {
    LOG(LS_INFO) << "AdminAuth: the user name is not the administrator's";
    ShowAlert(m_Texts.UserNameWarning, true);
    enableUI();
    return;
  }
  // Its window's click is below the wait: the panel may let go of it meanwhile.
  const GuiHold<AdminAuthWindowController> hold(weak_from_this().lock());
  const LivenessToken<AdminAuthWindowController>::Handle alive = m_Alive.Watch();
  const SessionEndWatch session(*m_Seams.server);
  // The user may give up a receiver that does not answer.
  window->ButtonCancel()->setEnabled(true);
  m_Waiting = true;
  m_Cancelled = false;
  // Turns the main run loop until the receiver answers.
  const int32_t result = m_Seams.server->EnableConferenceControl(name, password);
  if (!alive.Alive()) return;
  m_Waiting = false;
  LOG(LS_INFO) << "AdminAuth: EnableConferenceControl answered " << result;
  if (session.EndedFor("AdminAuth")) {
    // The session's end cut the login short (its -10 is no other administrator):
    // no panel and no answer, the window goes with the session.
    enableUI();
    window->PasswordText()->clear();
    window->hide();
    return;
  }
  if (m_Cancelled) {
    // Cancel has shown the main panel; a role the receiver granted meanwhile is
    // the server's state all the same, and its panel comes.
    enableUI();
    if (result == 0 || result == 1) {
      m_Seams.setting->setConferenceAdmPassword(password);
      m_Seams.shell->ShowAdminControlPanel();
    }
    return;
  }
  if (result == 0 || result == 1) {
    m_Seams.setting->setConferenceAdmPassword(password);
    enableUI();
    window->hide();
    m_Seams.shell->ShowAdminControlPanel();
  } else if (result == PBCCommandAssistant::kNoAnswer) {
    // Not sent or not answered: nobody refused, so the user may try again.
    ShowAlert(m_Texts.SendFailedWarning, false);
    enableUI();
  } else if (result < -1) {
    enableUI();
    window->hide();
    m_Seams.shell->ShowMainControlPanel();
    ShowAboveMainPanel(m_Texts.AdminExistWarning);
  } else {
    // -1, and an answer above 1 that no receiver should give: the window must not
    // stay disabled, and the user may try again.
    ShowAlert(m_Texts.PasswordWarning, true);
    enableUI();
  }
}

void AdminAuthWindowController::ShowAboveMainPanel(const QString& text) {
  ShellAlerts::Alert alert;
  alert.messageText = m_Texts.Warning;
  alert.informativeText = text;
  alert.buttons = {m_Texts.Yes};
  // The login window is gone: the alert goes in front of the panel that came in
  // its place, with the keyboard (no panel: in front of every window).
  const std::shared_ptr<BasicPanelController> panel = m_Seams.shell->GetBasicPanelController();
  ShellWindow* const owner = panel != nullptr ? panel->window() : nullptr;
  ShellAlerts::ShowAbove(alert, owner, nullptr);
}

void AdminAuthWindowController::btnCancelClick() {
  if (m_Waiting) {
    m_Cancelled = true;
    m_Seams.server->CancelConferenceControlLogin();
  }
  m_Seams.shell->ShowMainControlPanel();
  AdminAuthWindow* const window = AuthWindow();
  window->PasswordText()->clear();
  window->hide();
}

void AdminAuthWindowController::clearInput(int code) {
  if (code != ShellAlerts::kDefaultReturn || m_Window == nullptr) return;
  m_Window->PasswordText()->clear();
}

void AdminAuthWindowController::AutoLogin() {
  AdminAuthWindow* const window = AuthWindow();
  window->PasswordText()->setEnabled(false);
  window->PasswordText()->setText(m_Seams.autoLoginPassword());
  const LivenessToken<AdminAuthWindowController>::Handle alive = m_Alive.Watch();
  btnOKClick();
  if (!alive.Alive()) return;
  PutAwayPreparationWindows(*m_Seams.shell);
}

void AdminAuthWindowController::ResetLanguage() {
  AdminAuthWindow* const window = m_Window.get();
  if (window == nullptr) return;
  TextWindow table;
  table.section = QStringLiteral("AdmAuthWinInSettings");
  const QPointer<AdminAuthWindow> target(window);
  const auto row = TextRowOf;
  const auto keep = KeepText;
  table.rows = {
      row("WINDOW_TITLE", "TITLE", "Login Administrator",
          [this, target](const QString& text) {
            m_Texts.Title = text;
            if (target != nullptr) target->setWindowTitle(text);
          }),
      row("LABEL_USERNAME", "USERNAME", "User Name:", TextTo(window->User())),
      row("LABEL_PASSWORD", "PASSWORD", "Password:", TextTo(window->Password())),
      row("BUTTON_OK", "OK", "Ok", TextTo(window->ButtonOk())),
      row("BUTTON_CANCEL", "CANCEL", "Cancel", TextTo(window->ButtonCancel())),
      row("WARNING", "WARNING", "Warning", keep(&m_Texts.Warning)),
      row("MESSAGEBOX_YES", "YES", "Yes", keep(&m_Texts.Yes)),
      row("MESSAGEBOX_USERNAME_WARNING", "USERNAME_WARNING", "User name is incorrect.",
          keep(&m_Texts.UserNameWarning)),
      row("MESSAGEBOX_PASSWORD_WARNING", "PASSWORD_WARNING", "Password is incorrect.",
          keep(&m_Texts.PasswordWarning)),
      row("MESSAGEBOX_ADMIN_EXIST_WARNING", "ADMIN_EXIST_WARNING",
          "This conference already has an Admin! You are logged in as basic mode.",
          keep(&m_Texts.AdminExistWarning)),
  };
  ::ResetLanguage(table);
}

void AdminAuthWindowController::InitLayout() {
  AdminAuthWindow* const window = m_Window.get();
  if (window == nullptr) return;
  // One reading of the file decides: a missing one ends the pass silently, a
  // broken one has presented its error.
  FunConfigReader reader;
  if (OpenSkinResource(QStringLiteral("UI/Default/Positions.dat"), &reader) != SkinFileState::kParsed) return;
  SkinWindow table;
  table.backgroundSection = QStringLiteral("AdminAuthWindow_Background");
  table.size = QSize(301, 155);
  // The caption's visibility comes from the name field's section, its geometry
  // from its own section (its Top from "AdminAuthWindow_AdminName", below); the
  // password field is placed from the caption's section.
  table.rows = {
      Row(QStringLiteral("AdminAuthWindow_UserNameText"), window->User(), QRect(37, 37, 99, 17),
          QStringLiteral("AdminAuthWindow_UserName")),
      Row(QStringLiteral("AdminAuthWindow_UserNameText"), window->AdminNameText(), QRect(142, 35, 120, 22)),
      Row(QStringLiteral("AdminAuthWindow_Password"), window->Password(), QRect(37, 71, 94, 17)),
      Row(QStringLiteral("AdminAuthWindow_PasswordText"), window->PasswordText(), QRect(142, 66, 120, 22),
          QStringLiteral("AdminAuthWindow_Password")),
      Row(QStringLiteral("AdminAuthWindow_ButtonOk"), window->ButtonOk(), QRect(33, 110, 93, 32)),
      Row(QStringLiteral("AdminAuthWindow_ButtonCancel"), window->ButtonCancel(), QRect(173, 110, 93, 32)),
  };
  ::InitLayout(window, table);
  QLabel* const user = window->User();
  const int top = static_cast<int>(reader.IntValueForAttribute("Top", "AdminAuthWindow_AdminName", 37));
  user->move(user->x(), top);
}
