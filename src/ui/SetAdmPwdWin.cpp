/*
 * Builds a fixed 301 by 155 window in its constructor: two captions, two masked fields and one
 * button, placed by hand with no layout. No signal is connected here, so the holder of the window
 * must wire the button and read the fields. The English texts set here are starting values that a
 * later text pass can replace.
 */
#include "ui/SetAdmPwdWin.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QString>

SetAdmPwdWin::SetAdmPwdWin(QWidget* parent)
    : ShellWindowWidget<BorderlessWindow>(parent),
      m_NewPassword(new QLabel(this)),
      m_Confirm(new QLabel(this)),
      m_NewPasswordText(new QLineEdit(this)),
      m_ConfirmText(new QLineEdit(this)),
      m_ButtonOk(new QPushButton(this)) {
  setObjectName(QStringLiteral("SetAdmPwdWin"));
  setWindowTitle(QStringLiteral("Set Admin Password"));
  setBackgroundColor(palette().color(QPalette::Window));
  resize(301, 155);

  // Plain text keeps markup characters in a replaced caption literal.
  m_NewPassword->setObjectName(QStringLiteral("NewPassword"));
  m_NewPassword->setTextFormat(Qt::PlainText);
  m_NewPassword->setText(QStringLiteral("New Password:"));
  // The captions end at 22 + 114 = 136, 6 pixels before the fields at 142, so a longer translation
  // has no room to grow.
  m_NewPassword->setGeometry(22, 37, 114, 17);

  m_NewPasswordText->setObjectName(QStringLiteral("NewPasswordText"));
  m_NewPasswordText->setEchoMode(QLineEdit::Password);
  m_NewPasswordText->setGeometry(142, 35, 120, 22);

  m_Confirm->setObjectName(QStringLiteral("Confirm"));
  m_Confirm->setTextFormat(Qt::PlainText);
  m_Confirm->setText(QStringLiteral("Re-enter again:"));
  m_Confirm->setGeometry(22, 71, 114, 17);

  m_ConfirmText->setObjectName(QStringLiteral("ConfirmText"));
  m_ConfirmText->setEchoMode(QLineEdit::Password);
  m_ConfirmText->setGeometry(142, 66, 120, 22);

  m_ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  m_ButtonOk->setText(QStringLiteral("Ok"));
  m_ButtonOk->setDefault(true);
  m_ButtonOk->setGeometry(104, 110, 93, 32);
}

// The controls are children of the window, so Qt deletes them with it.
SetAdmPwdWin::~SetAdmPwdWin() = default;
