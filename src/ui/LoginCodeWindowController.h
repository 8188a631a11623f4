// The login-code dialog's controller ("LoginCodeWindow"): the owner (the Wi-Fi
// pairing window) shows it when the chosen receiver asks for a code and learns the
// answer from FlowStatusChanged; the dialog neither logs in nor explains a failed
// login itself (ShowQVSErrorMessage is there for its owner).
//
// FlowStatus answers are pulses: OK sets 2 and at once 0 (the code field keeps
// its text); close empties the field, closes the window, sets 1 and at once 0.
// Each step raises FlowStatusChanged with [controller, old, new], so the next
// answer is again a change; the handlers run inside setFlowStatus.
//
// The window is made on first need (showWindow, PanelWindow, setLoginCode)
// and laid out once then (the skin's "LoginCodeWindow_*" sections;
// the close button's geometry comes from "PairingWindow_CloseButton", the
// caption's text alpha from "LoginCode"). No text pass runs by itself:
// ResetLanguage loads only the login error texts, and ShowQVSErrorMessage shows
// the texts of this controller's last ResetLanguage (before any, only code 12
// has texts).
//
// The code is a secret: it is never logged.
//
// A FlowStatusChanged handler may wait turning the GUI loop (the owner's login),
// where the owner may let this controller go: while it raises, a shared-owned
// controller holds itself, and its last owner's going is carried out at the GUI
// thread's next turn (never under the click that raised). Destroyed during a raise
// anyway (owned otherwise) is reported in debug builds.
//
// Threading: the GUI thread only. A FlowStatusChanged handler may close() the
// window (also when a button of the window raised the event); it must not
// destroy the controller.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "app/GuiLoopWaits.h"
#include "app/OVCEvent.h"
#include "app/ShellParts.h"

class AppSetting;
class CustomShapeButton;
class LoginCodeWindow;
class QLabel;
class QLineEdit;

class LoginCodeWindowController : public ShellWindowController,
                                  public std::enable_shared_from_this<LoginCodeWindowController> {
 public:
  // Flow status values.
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kClosed = 1;     // closed without a code
  static constexpr int32_t kConfirmed = 2;  // code confirmed

  // |windowName| is the window definition's name ("LoginCodeWindow"); kept for
  // the log only.
  explicit LoginCodeWindowController(const QString& windowName = QStringLiteral("LoginCodeWindow"));
  ~LoginCodeWindowController() override;
  LoginCodeWindowController(const LoginCodeWindowController&) = delete;
  LoginCodeWindowController& operator=(const LoginCodeWindowController&) = delete;

  ShellWindow* window() override;
  void showWindow() override;
  void close() override;

  // The dialog, made when needed.
  LoginCodeWindow* PanelWindow();

  // The code field's text; empty before the window is made.
  QString LoginCode() const;
  // Puts |code| into the code field (making the window when needed).
  void setLoginCode(const QString& code);

  // The OK button's action; the owner also calls it to confirm a code it set.
  void btnOK_Click();
  // The close button's action.
  void imClose_Click();

  int32_t FlowStatus() const { return m_FlowStatus; }
  // Nothing for an unchanged value; else stores it and raises FlowStatusChanged
  // with [controller, old, new].
  void setFlowStatus(int32_t status);
  OVCEvent& FlowStatusChanged() { return m_FlowStatusChanged; }

  // The login error alert with this controller's loaded texts.
  void ShowQVSErrorMessage(int code);

  // The layout pass; nothing before the window is made.
  void InitLayout();
  // The text pass of the login error texts only.
  void ResetLanguage();
  // The close button's tool tip (section "DiscoveryForm"), after the layout pass.
  void ResetToolTips();

  CustomShapeButton* ButtonOk();
  CustomShapeButton* ButtonExit();
  QLineEdit* imLoginCode();
  QLabel* lbLoginCode();

 private:
  struct ErrorTexts;

  void LoadWindow();

  QString m_WindowName;
  std::unique_ptr<LoginCodeWindow> m_BasicPanel;
  AppSetting* m_pSetting = nullptr;  // taken when the window is made; not owned
  int32_t m_FlowStatus = kIdle;
  OVCEvent m_FlowStatusChanged;
  std::unique_ptr<ErrorTexts> m_ErrorTexts;
  // Raises of FlowStatusChanged on the stack.
  GuiLoopWaits m_Waits;
};
