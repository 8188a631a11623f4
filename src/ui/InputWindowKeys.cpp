/*
 * Ties keys to a window's buttons through shortcuts the window owns, and brings a window forward
 * with its field focused. Both entry points do nothing for a null window.
 */
#include "ui/InputWindowKeys.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace qvui {

namespace {

void PressOn(QWidget* window, int key, QAbstractButton* button) {
  auto* shortcut = new QShortcut(QKeySequence(key), window);
  // The whole window, whichever of its controls holds the focus.
  shortcut->setContext(Qt::WindowShortcut);
  // The shortcut belongs to the window and can outlive the button, so the handler holds a guarded
  // pointer that turns null when the button is deleted.
  const QPointer<QAbstractButton> target(button);
  QObject::connect(shortcut, &QShortcut::activated, window, [target] {
    if (target != nullptr && target->isVisible() && target->isEnabled()) target->click();
  });
}

}  // namespace

void BindInputKeys(QWidget* window, QAbstractButton* accept, QAbstractButton* cancel) {
  if (window == nullptr) return;
  if (accept != nullptr) {
    PressOn(window, Qt::Key_Return, accept);
    PressOn(window, Qt::Key_Enter, accept);
  }
  if (cancel != nullptr) PressOn(window, Qt::Key_Escape, cancel);
}

void TakeKeyboard(QWidget* window, QWidget* field) {
  if (window == nullptr) return;
  window->show();
  window->raise();
  window->activateWindow();
  // A field becomes visible only with its window, so this test has to follow show().
  if (field != nullptr && field->isEnabled() && field->isVisible()) {
    field->setFocus(Qt::ActiveWindowFocusReason);
  }
}

}  // namespace qvui
