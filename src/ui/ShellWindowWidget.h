// A window of the windows' layer as the shell sees it: the widget |Window| (a
// BorderlessWindow or one of its kind) that is also the shell's ShellWindow, so
// that the shell's alerts can open sheets window-modal on it.
//
// setEnable goes to the window's own setEnable when it has one (the discovery
// window's recursion), else to QWidget::setEnabled. hideCloseAndZoomButtons does
// nothing: the windows are frameless.
//
// Threading: the GUI thread only.
#pragma once

#include <QWidget>

#include "app/ShellParts.h"

template <class Window>
class ShellWindowWidget : public Window, public ShellWindow {
 public:
  using Window::Window;

  void show() override { Window::show(); }
  void orderOut() override { Window::hide(); }
  void makeKeyAndOrderFront() override {
    Window::show();
    Window::raise();
    Window::activateWindow();
  }
  bool isVisible() const override { return Window::isVisible(); }
  void miniaturize() override { Window::showMinimized(); }
  void hideCloseAndZoomButtons() override {}
  void setEnable(bool enable) override {
    if constexpr (requires(Window& window) { window.setEnable(enable); }) {
      Window::setEnable(enable);
    } else {
      Window::setEnabled(enable);
    }
  }
};
