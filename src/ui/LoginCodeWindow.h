// The login-code dialog's window: the window definition of the small borderless
// dialog in which the user types a receiver's login code. Controls: the close
// button, the code's caption, the code field (a password field: the code never
// shows) and the OK button, titled "Play" in white bold 14-pixel text. The
// controller lays them out from the skin.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/ShellBorderlessWindow.h"

class CustomShapeButton;
class QLabel;
class QLineEdit;

class LoginCodeWindow : public ShellBorderlessWindow {
 public:
  explicit LoginCodeWindow(QWidget* parent = nullptr);
  ~LoginCodeWindow() override;

  CustomShapeButton* ButtonOk() const { return m_ButtonOk; }
  CustomShapeButton* ButtonExit() const { return m_ButtonExit; }
  QLineEdit* imLoginCode() const { return m_imLoginCode; }
  QLabel* lbLoginCode() const { return m_lbLoginCode; }

 private:
  CustomShapeButton* m_ButtonOk;
  CustomShapeButton* m_ButtonExit;
  QLineEdit* m_imLoginCode;
  QLabel* m_lbLoginCode;
};
