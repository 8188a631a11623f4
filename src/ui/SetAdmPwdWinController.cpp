/*
 * Runs the password change from the button click to the receiver's answer. The window is built on
 * demand by PasswordWindow, which wires the button to btnOKClick and fills the texts before anyone
 * sees it. A click either ends in an alert, whose closing comes back through clearInput, or goes
 * into a blocking server call that keeps the GUI loop turning. Code after that call must therefore
 * allow for a controller or session that ended meanwhile.
 */
#include "ui/SetAdmPwdWinController.h"

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/AppSetting.h"
#include "app/GuiLoopWaits.h"
#include "app/OVCServer.h"
#include "app/SessionEndWatch.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "base/Logging.h"
#include "ui/InputWindowKeys.h"
#include "ui/SetAdmPwdWin.h"
#include "ui/WindowTexts.h"

SetAdmPwdWinController::SetAdmPwdWinController(AdminWindowSeams seams, const QString& windowName)
    : m_Seams(WithAdminWindowDefaults(std::move(seams))),
      m_WindowName(windowName),
      m_Alive(this) {}

SetAdmPwdWinController::~SetAdmPwdWinController() = default;

ShellWindow* SetAdmPwdWinController::window() { return m_Window.get(); }

void SetAdmPwdWinController::showWindow() {
  SetAdmPwdWin* const window = PasswordWindow();
  qvui::TakeKeyboard(window, window->NewPasswordText());
}

// Destroys the window rather than just hiding it, so the next showWindow builds a new one with
// empty fields. m_Texts stays, and a second call does nothing.
void SetAdmPwdWinController::close() {
  if (m_Window == nullptr) return;
  m_Window->hide();
  m_Window.reset();
}

SetAdmPwdWin* SetAdmPwdWinController::PasswordWindow() {
  if (m_Window == nullptr) {
    LOG(LS_INFO) << "load window " << m_WindowName.toStdString();
    // m_Window must be set before windowDidLoad, because ResetLanguage returns early while it is
    // null and windowDidLoad then uses it directly.
    m_Window = std::make_unique<SetAdmPwdWin>();
    SetAdmPwdWin* const window = m_Window.get();
    QObject::connect(window->ButtonOk(), &QPushButton::clicked, window, [this] { btnOKClick(); });
    // No cancel: Escape does nothing here.
    qvui::BindInputKeys(window, window->ButtonOk(), nullptr);
    windowDidLoad();
  }
  return m_Window.get();
}

QLineEdit* SetAdmPwdWinController::NewPasswordText() { return PasswordWindow()->NewPasswordText(); }

QLineEdit* SetAdmPwdWinController::ConfirmText() { return PasswordWindow()->ConfirmText(); }

void SetAdmPwdWinController::windowDidLoad() {
  ResetLanguage();
  m_Window->NewPasswordText()->setFocus();
}

void SetAdmPwdWinController::ShowAlert(const QString& text) {
  ShellAlerts::Alert alert;
  alert.messageText = m_Texts.Warning;
  alert.informativeText = text;
  alert.buttons = {m_Texts.Yes};
  // The sheet reports its end later through a callback, so it holds a liveness handle instead of a
  // bare this, which could dangle by then.
  const LivenessToken<SetAdmPwdWinController>::Handle alive = m_Alive.Watch();
  ShellAlerts::ShowSheet(alert, PasswordWindow(), [alive](int code) {
    if (SetAdmPwdWinController* self = alive.Get()) self->clearInput(code);
  });
}

void SetAdmPwdWinController::btnOKClick() {
  // A click queued behind the wait's own sends no second change.
  if (m_Waiting) return;
  SetAdmPwdWin* const window = PasswordWindow();
  const QString newPassword = window->NewPasswordText()->text();
  const QString stored = m_Seams.setting->ConferenceAdmPassword();
  // This test comes before the repetition test: with "abc" stored, "abc" typed and "abd" repeated,
  // the user gets the same-password alert, not the mismatch one.
  if (newPassword == stored) {
    ShowAlert(m_Texts.SamePasswordWarning);
    return;
  }
  if (window->ConfirmText()->text() != newPassword) {
    ShowAlert(m_Texts.ReEnterPasswordWarning);
    return;
  }
  // Its window's click is below the wait: the panel may let go of it meanwhile.
  const GuiHold<SetAdmPwdWinController> hold(weak_from_this().lock());
  const LivenessToken<SetAdmPwdWinController>::Handle alive = m_Alive.Watch();
  // Has to exist before the wait starts, so that it can notice a session ending during it.
  const SessionEndWatch session(*m_Seams.server);
  // Turns the main run loop until the receiver answers; no stored password sends
  // no old one.
  SetControlsEnabled(false);
  m_Waiting = true;
  const int32_t result = m_Seams.server->ChangeAdminPassword(stored, newPassword);
  // Comes before any member is touched, since the controller may have been destroyed during the
  // wait.
  if (!alive.Alive()) return;
  m_Waiting = false;
  SetControlsEnabled(true);
  window->hide();
  // No panel and no alert for a session that ended meanwhile.
  if (session.EndedFor("SetAdmPwd")) return;
  m_Seams.shell->ShowAdminControlPanel();
  // Zero means the change was accepted; any other code is passed on to the error alert, after the
  // panel has been asked for.
  if (result != 0) {
    LOG(LS_WARNING) << "SetAdmPwd: the receiver refused the new password (" << result << ")";
    m_Seams.showAdminPanelError(result);
  }
}

void SetAdmPwdWinController::SetControlsEnabled(bool enabled) {
  SetAdmPwdWin* const window = PasswordWindow();
  window->NewPasswordText()->setEnabled(enabled);
  window->ConfirmText()->setEnabled(enabled);
  window->ButtonOk()->setEnabled(enabled);
}

void SetAdmPwdWinController::clearInput(int code) {
  // The window may have been closed before its sheet reports back, hence the null test.
  if (code != ShellAlerts::kDefaultReturn || m_Window == nullptr) return;
  m_Window->NewPasswordText()->clear();
  m_Window->ConfirmText()->clear();
  m_Window->NewPasswordText()->setFocus();
}

// Does nothing without a window, so the alert texts keep their defaults until one is made. The
// final call needs its leading :: because this method hides the free function of the same name.
void SetAdmPwdWinController::ResetLanguage() {
  SetAdmPwdWin* const window = m_Window.get();
  if (window == nullptr) return;
  TextWindow table;
  table.section = QStringLiteral("SetAdmPwd");
  // Reads null once the window is destroyed; the title row then only stores its text.
  const QPointer<SetAdmPwdWin> target(window);
  const auto row = TextRowOf;
  const auto keep = KeepText;
  // Caption rows write straight to the controls, while message rows write to m_Texts. ShowAlert
  // copies from there, so a new language shows from the next alert on.
  table.rows = {
      row("WINDOW_TITLE", "TITLE", "Set Admin Password",
          [this, target](const QString& text) {
            m_Texts.Title = text;
            if (target != nullptr) target->setWindowTitle(text);
          }),
      row("LABEL_NEW_PASSWORD", "NEW_PASSWORD", "New Password:", TextTo(window->NewPassword())),
      row("LABEL_RE_CONFIRM", "RE_ENTER_AGAIN", "Re-enter again:", TextTo(window->Confirm())),
      // The control key is spelled with three T.
      row("BUTTTON_OK", "OK", "Ok", TextTo(window->ButtonOk())),
      row("WARNING", "WARNING", "Warning", keep(&m_Texts.Warning)),
      row("MESSAGEBOX_YES", "YES", "Yes", keep(&m_Texts.Yes)),
      row("MESSAGEBOX_SAME_PASSWORD_WARNING", "SAME_PASSWORD_WARNING", "Please choose new password.",
          keep(&m_Texts.SamePasswordWarning)),
      row("MESSAGEBOX_RE_ENTER_PASSWORD_WARNING", "RE_ENTER_PASSWORD_WARNING",
          "Passwords do not match please re-enter.", keep(&m_Texts.ReEnterPasswordWarning)),
  };
  ::ResetLanguage(table);
}
