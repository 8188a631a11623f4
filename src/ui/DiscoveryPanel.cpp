/*
 * Switches a window's input controls on or off as a group by walking its child widgets. setEnable
 * filters out repeated values; setEnabledView does the walk and calls itself for nested
 * containers.
 */
#include "ui/DiscoveryPanel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QTextEdit>

DiscoveryPanel::DiscoveryPanel(QWidget* parent) : BorderlessWindow(parent) {}

DiscoveryPanel::~DiscoveryPanel() = default;

void DiscoveryPanel::setEnable(bool enable) {
  if (enable == m_bEnable) return;
  m_bEnable = enable;
  setEnabledView(enable, this);
}

void DiscoveryPanel::setEnabledView(bool enable, QWidget* view) {
  // The window is its own background view: a window not shown yet still counts.
  if (view == nullptr || (!view->isWindow() && view->isHidden())) return;
  if (QWidget* busy = m_BusyIndicator.data()) busy->setVisible(!enable);
  const QList<QWidget*> children = view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    // The indicator is skipped so that the walk does not disable the one widget meant to be live
    // during the wait.
    if (child == m_BusyIndicator.data()) continue;
    const bool control = qobject_cast<QLineEdit*>(child) != nullptr ||
                         qobject_cast<QAbstractButton*>(child) != nullptr ||
                         qobject_cast<QComboBox*>(child) != nullptr ||
                         qobject_cast<QTextEdit*>(child) != nullptr ||
                         qobject_cast<QPlainTextEdit*>(child) != nullptr;
    if (control) {
      child->setEnabled(enable);
    } else if (!child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) {
      // A control is not searched further, because Qt disables a widget's children with it. A
      // plain label without children matches neither branch and keeps its state.
      setEnabledView(enable, child);
    }
  }
}
