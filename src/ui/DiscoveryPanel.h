// The discovery window's window: a BorderlessWindow whose controls can be enabled
// and disabled together while a login runs, with a busy indicator shown instead.
//
// setEnable: when the value differs from Enable(), stores it and applies it with
// setEnabledView to the window's controls. setEnabledView(e, view): nothing when
// |view| is hidden; the busy indicator is hidden when e, shown when not; each
// direct child of |view| that is a text field, button (combo boxes included) or
// text view takes e, and any other child with children of its own gets the same
// steps (so a hidden container keeps its controls' state).
//
// Threading: the GUI thread only.
#pragma once

#include <QPointer>

#include "ui/BorderlessWindow.h"

class DiscoveryPanel : public BorderlessWindow {
 public:
  explicit DiscoveryPanel(QWidget* parent = nullptr);
  ~DiscoveryPanel() override;

  bool Enable() const { return m_bEnable; }
  void setEnable(bool enable);
  void setEnabledView(bool enable, QWidget* view);

  QWidget* BusyIndicator() const { return m_BusyIndicator.data(); }
  void setBusyIndicator(QWidget* indicator) { m_BusyIndicator = indicator; }

 private:
  bool m_bEnable = true;
  QPointer<QWidget> m_BusyIndicator;
};
