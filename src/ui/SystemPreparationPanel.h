// The preparation window's window: a small borderless panel with the company
// logo, the product name, a busy indicator, the message and a cancel button. This
// is the window definition: the controls, their first frames and texts; the
// controller lays them out from the skin. The message is white plain text that
// wraps. The busy
// indicator and the cancel button keep their distances to the bottom corners
// when the panel is re-sized.
//
// Threading: the GUI thread only.
#pragma once

#include "ui/ShellBorderlessWindow.h"

class CustomShapeButton;
class QAbstractButton;
class QLabel;
class QResizeEvent;

class SystemPreparationPanel : public ShellBorderlessWindow {
 public:
  explicit SystemPreparationPanel(QWidget* parent = nullptr);
  ~SystemPreparationPanel() override;

  CustomShapeButton* imCompanyLogo() const { return m_imCompanyLogo; }
  QLabel* lbProductName() const { return m_lbProductName; }
  QLabel* message() const { return m_message; }
  QAbstractButton* imCancel() const { return m_imCancel; }
  QWidget* m_BusyIndicator() const { return m_Busy; }
  // Starts the busy indicator's turning (the controller does, once the window is
  // made).
  void StartBusyIndicator();
  // Whether the busy indicator turns (also while it is hidden).
  bool BusyIndicatorAnimating() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceCornerControls();


  CustomShapeButton* m_imCompanyLogo;
  QLabel* m_lbProductName;
  QLabel* m_message;
  QAbstractButton* m_imCancel;
  QWidget* m_Busy;
};
