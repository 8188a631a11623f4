// The set-password window's window definition: the captions `NewPassword` and
// `Confirm`, the fields `NewPasswordText` and `ConfirmText` (both typed as dots)
// and the button `ButtonOk`, on a plain background. It has no skin: the frames
// here are final. Every control's objectName is its outlet name.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/BorderlessWindow.h"
#include "ui/ShellWindowWidget.h"

class QLabel;
class QLineEdit;
class QPushButton;

class SetAdmPwdWin : public ShellWindowWidget<BorderlessWindow> {
 public:
  explicit SetAdmPwdWin(QWidget* parent = nullptr);
  ~SetAdmPwdWin() override;

  QLabel* NewPassword() const { return m_NewPassword; }
  QLabel* Confirm() const { return m_Confirm; }
  QLineEdit* NewPasswordText() const { return m_NewPasswordText; }
  QLineEdit* ConfirmText() const { return m_ConfirmText; }
  QPushButton* ButtonOk() const { return m_ButtonOk; }

 private:
  QLabel* m_NewPassword;
  QLabel* m_Confirm;
  QLineEdit* m_NewPasswordText;
  QLineEdit* m_ConfirmText;
  QPushButton* m_ButtonOk;
};
