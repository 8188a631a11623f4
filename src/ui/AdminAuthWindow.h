// The administrator login window's window definition: the captions `User` and
// `Password`, the user-name field `AdminNameText`, the password field
// `PasswordText` (typed as dots) and the buttons `ButtonOk` and `ButtonCancel`,
// at the skin's default frames on a plain background. Every control's objectName
// is its outlet name; the controller lays them out from the skin and gives them
// their texts.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/BorderlessWindow.h"
#include "ui/ShellWindowWidget.h"

class QLabel;
class QLineEdit;
class QPushButton;

class AdminAuthWindow : public ShellWindowWidget<BorderlessWindow> {
 public:
  explicit AdminAuthWindow(QWidget* parent = nullptr);
  ~AdminAuthWindow() override;

  QLabel* User() const { return m_User; }
  QLabel* Password() const { return m_Password; }
  QLineEdit* AdminNameText() const { return m_AdminNameText; }
  QLineEdit* PasswordText() const { return m_PasswordText; }
  QPushButton* ButtonOk() const { return m_ButtonOk; }
  QPushButton* ButtonCancel() const { return m_ButtonCancel; }

 private:
  QLabel* m_User;
  QLabel* m_Password;
  QLineEdit* m_AdminNameText;
  QLineEdit* m_PasswordText;
  QPushButton* m_ButtonOk;
  QPushButton* m_ButtonCancel;
};
