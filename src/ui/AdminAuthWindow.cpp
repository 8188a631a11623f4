/*
 * Builds the login form with fixed frames and English texts, and connects no signals: the
 * controller does that. The controls are children of the window, so Qt deletes them with it.
 */
#include "ui/AdminAuthWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QString>

// Qt's default tab order follows creation order: name, password, OK, Cancel.
AdminAuthWindow::AdminAuthWindow(QWidget* parent)
    : ShellWindowWidget<BorderlessWindow>(parent),
      m_User(new QLabel(this)),
      m_Password(new QLabel(this)),
      m_AdminNameText(new QLineEdit(this)),
      m_PasswordText(new QLineEdit(this)),
      m_ButtonOk(new QPushButton(this)),
      m_ButtonCancel(new QPushButton(this)) {
  setObjectName(QStringLiteral("AdminAuthWindow"));
  setWindowTitle(QStringLiteral("Login Administrator"));
  // The skin gives this window no image and no colour: a plain background.
  setBackgroundColor(palette().color(QPalette::Window));
  resize(301, 155);

  m_User->setObjectName(QStringLiteral("User"));
  m_User->setTextFormat(Qt::PlainText);
  m_User->setText(QStringLiteral("User Name:"));
  // The controller's layout pass uses the same frames as its defaults; when the skin file can't be
  // read, the ones set here stay. Change both together.
  m_User->setGeometry(37, 37, 99, 17);

  m_AdminNameText->setObjectName(QStringLiteral("AdminNameText"));
  m_AdminNameText->setGeometry(142, 35, 120, 22);

  m_Password->setObjectName(QStringLiteral("Password"));
  m_Password->setTextFormat(Qt::PlainText);
  m_Password->setText(QStringLiteral("Password:"));
  m_Password->setGeometry(37, 71, 94, 17);

  // Typed as dots; the field's text is never copied out by the user.
  m_PasswordText->setObjectName(QStringLiteral("PasswordText"));
  m_PasswordText->setEchoMode(QLineEdit::Password);
  m_PasswordText->setGeometry(142, 66, 120, 22);

  m_ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  m_ButtonOk->setText(QStringLiteral("Ok"));
  m_ButtonOk->setDefault(true);
  m_ButtonOk->setGeometry(33, 110, 93, 32);

  m_ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  m_ButtonCancel->setText(QStringLiteral("Cancel"));
  // OK ends at x 126 and Cancel spans 173 to 266, inside the window's width of 301.
  m_ButtonCancel->setGeometry(173, 110, 93, 32);
}

AdminAuthWindow::~AdminAuthWindow() = default;
