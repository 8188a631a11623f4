// A BorderlessWindow that the shell drives: the ShellWindow calls on the widget
// itself, so an alert's owner (a ShellWindow) is also the widget a sheet attaches
// to. setEnable enables or disables the window's controls together.
//
// Threading: the GUI thread only.
#pragma once

#include "app/ShellParts.h"
#include "ui/BorderlessWindow.h"

class ShellBorderlessWindow : public BorderlessWindow, public ShellWindow {
 public:
  explicit ShellBorderlessWindow(QWidget* parent = nullptr);
  ~ShellBorderlessWindow() override;

  void show() override;
  void orderOut() override;
  void makeKeyAndOrderFront() override;
  bool isVisible() const override;
  void miniaturize() override;
  // A frameless window has no title-bar buttons: nothing to hide.
  void hideCloseAndZoomButtons() override {}
  void setEnable(bool enable) override;
};
