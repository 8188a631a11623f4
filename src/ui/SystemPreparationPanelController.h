// The preparation window's controller ("SystemPreparationPanel"): the waiting
// panel the shell keeps up during start-up and the dongle's Wi-Fi change, whose
// message the shell writes; cancelling it ends the application (the shell's
// handler of isCancelChanged). The Wi-Fi pairing window re-dresses a second one
// as a plain message box (reSetWindow, setHiddenWidget).
//
// It lives in namespace ui because the shell's abstract class it implements
// (app/ShellParts.h) has the same name.
//
// The window is made on first need (showWindow, PanelWindow, setMessage,
// reSetWindow, setHiddenWidget) and laid out once then from the skin
// ("DiscoveryPanel_Background", "Company", "ProductName", "Message"); there is no
// text pass. window() answers null until it is made and after close().
//
// Threading: the GUI thread only; isCancelChanged's handlers run inside
// setIsCancel.
#pragma once

#include <QImage>
#include <QString>

#include <memory>

#include "app/OVCEvent.h"
#include "app/ShellParts.h"

class CustomShapeButton;
class QAbstractButton;
class QLabel;
class QWidget;
class SystemPreparationPanel;

namespace ui {

class SystemPreparationPanelController : public ::SystemPreparationPanelController {
 public:
  // |windowName| is the window definition's name ("SystemPreparationPanel"); the
  // panel has one definition, so it is kept for the log only.
  explicit SystemPreparationPanelController(
      const QString& windowName = QStringLiteral("SystemPreparationPanel"));
  ~SystemPreparationPanelController() override;
  SystemPreparationPanelController(const SystemPreparationPanelController&) = delete;
  SystemPreparationPanelController& operator=(const SystemPreparationPanelController&) = delete;

  ShellWindow* window() override;
  void showWindow() override;
  void close() override;

  // The message's text; empty before the window is made.
  QString message() const override;
  // Sets the message's text (making the window when needed) and draws it now.
  void setMessage(const QString& message) override;
  OVCEvent& isCancelChanged() override { return m_isCancelChanged; }

  // The panel, made when needed.
  SystemPreparationPanel* PanelWindow();
  // The message field itself (made when needed).
  QLabel* messageField();

  bool isCancel() const { return m_isCancel; }
  // Nothing for an unchanged value; else stores it and raises isCancelChanged
  // with [controller, old, new] (booleans).
  void setIsCancel(bool cancel);
  // The cancel button's action.
  void Cancel_click();

  // Hides the logo, the busy indicator (which keeps turning), the product name
  // and the cancel button.
  void setHiddenWidget();
  // Re-sizes the panel to width x height at its origin, gives it |image| as its
  // background (a null image keeps the old one), and puts the message field at
  // (productNamePosition_x, productNamePosition_y) from the top-left, sized
  // productNameWidth x productNameHeight, in white. (The "ProductName"
  // arguments place the message, not the product name.)
  void reSetWindow(const QImage& image, int width, int height, int productNameWidth,
                   int productNameHeight, int productNamePosition_x, int productNamePosition_y);

  // The panel's login error alert: nothing for 0; else a modal "Connection
  // Error" with a fixed English text for 1-7 and no text for any other code.
  void ShowQVSErrorMessage(int code);
  // The English text ShowQVSErrorMessage shows for |code| (empty: the title alone).
  static QString ErrorText(int code);

  // The panel reads no switch.
  void ReadFeatureSet() {}
  // The layout pass; nothing before the window is made.
  void InitLayout();

  CustomShapeButton* imCompanyLogo();
  QLabel* lbProductName();
  QWidget* m_BusyIndicator();
  QAbstractButton* imCancel();

 private:
  void LoadWindow();

  QString m_WindowName;
  std::unique_ptr<SystemPreparationPanel> m_BasicPanel;
  bool m_isCancel = false;
  OVCEvent m_isCancelChanged;
};

}  // namespace ui
