/*
 * Answers the shell's window calls with the matching QWidget calls on the window itself; hiding
 * and enabling are skipped when the widget is already in that state.
 */
#include "ui/ShellBorderlessWindow.h"

ShellBorderlessWindow::ShellBorderlessWindow(QWidget* parent) : BorderlessWindow(parent) {}

ShellBorderlessWindow::~ShellBorderlessWindow() = default;

void ShellBorderlessWindow::show() { QWidget::show(); }

void ShellBorderlessWindow::orderOut() {
  if (!QWidget::isHidden()) QWidget::hide();
}

void ShellBorderlessWindow::makeKeyAndOrderFront() {
  // Shown first: a hidden window cannot become the active one.
  QWidget::show();
  QWidget::raise();
  QWidget::activateWindow();
}

bool ShellBorderlessWindow::isVisible() const { return QWidget::isVisible(); }

void ShellBorderlessWindow::miniaturize() { QWidget::showMinimized(); }

void ShellBorderlessWindow::setEnable(bool enable) {
  if (QWidget::isEnabled() != enable) QWidget::setEnabled(enable);
}
