/*
 * Builds the dialog's four child controls with fixed positions inside a 356 by 178 window, so it
 * is usable before any skin is applied. No signal is connected here: whoever creates the window
 * wires the two buttons and reads the code field through the accessors.
 */
#include "ui/LoginCodeWindow.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include "ui/CustomShapeButton.h"

// Each control gets this window as its Qt parent, which deletes it; the raw pointers own nothing.
LoginCodeWindow::LoginCodeWindow(QWidget* parent)
    : ShellBorderlessWindow(parent),
      m_ButtonOk(new CustomShapeButton(this)),
      m_ButtonExit(new CustomShapeButton(this)),
      m_imLoginCode(new QLineEdit(this)),
      m_lbLoginCode(new QLabel(this)) {
  setObjectName(QStringLiteral("m_BasicPanel"));
  resize(356, 178);

  m_ButtonExit->setObjectName(QStringLiteral("ButtonExit"));
  m_ButtonExit->setGeometry(310, 14, 33, 33);
  // Clicking or tabbing never moves the keyboard focus from the code field to the close button.
  m_ButtonExit->setFocusPolicy(Qt::NoFocus);

  m_lbLoginCode->setObjectName(QStringLiteral("lbLoginCode"));
  m_lbLoginCode->setTextFormat(Qt::PlainText);
  m_lbLoginCode->setText(QStringLiteral("Login Code:"));
  m_lbLoginCode->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_lbLoginCode->setGeometry(30, 62, 100, 24);

  // The code is a secret: typed as dots, never copied out of the field.
  m_imLoginCode->setObjectName(QStringLiteral("imLoginCode"));
  m_imLoginCode->setEchoMode(QLineEdit::Password);
  m_imLoginCode->setGeometry(140, 60, 170, 28);

  m_ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  m_ButtonOk->setGeometry(128, 118, 100, 36);
  m_ButtonOk->setText(QStringLiteral("Play"));
  m_ButtonOk->setTextColor(Qt::white);
  // Changing a copy of the button's own font keeps its family.
  QFont title = m_ButtonOk->font();
  title.setBold(true);
  title.setPixelSize(14);
  m_ButtonOk->setFont(title);
}

LoginCodeWindow::~LoginCodeWindow() = default;
