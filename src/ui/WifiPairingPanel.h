// The Wi-Fi pairing window's window definition ("WifiPairingPanel"): a borderless
// window (the window draws its own background, so it is its own background view)
// with every control of the pairing steps as a public member named as its outlet,
// each also carrying that name as objectName.
//
// The definition gives each control the frame the skin gives by default, so a
// window laid out without a skin file still shows its controls in place; the
// size of the definition is the narrow arrangement's (kDefinitionSize). The
// layout pass (WifiPairingTexts.h) sizes the window and places the controls from
// the skin; the scene controller (BasicWifiPairingSceneController.h) then shows,
// hides and dresses them per step.
//
// Lists: each table view fills its scroll view (imWifiScrollView,
// imDeviceScrollView); the table's own scroll bars are the scrollers. Secure
// fields (imWifiPwd, imLoginCode) echo as passwords. Labels show plain text.
//
// Threading: the GUI thread only.
#pragma once

#include <QSize>

#include "ui/BorderlessWindow.h"
#include "ui/ShellWindowWidget.h"

class BusyIndicator;
class CustomShapeButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTableView;
class QWidget;

// The window paints its background image itself (BorderlessWindow).
using WifiPairingPanelView = BorderlessWindow;

class WifiPairingPanel : public ShellWindowWidget<BorderlessWindow> {
 public:
  // The window definition's size, kept when no skin file is found.
  static constexpr QSize kDefinitionSize{350, 425};

  explicit WifiPairingPanel(QWidget* parent = nullptr);
  ~WifiPairingPanel() override;
  WifiPairingPanel(const WifiPairingPanel&) = delete;
  WifiPairingPanel& operator=(const WifiPairingPanel&) = delete;

  WifiPairingPanelView* m_BasicPanelView() { return this; }

  // Outlets; owned by the window (Qt children), valid for its lifetime.
  CustomShapeButton* imClose = nullptr;
  CustomShapeButton* imMin = nullptr;
  CustomShapeButton* imWifiRefresh = nullptr;
  BusyIndicator* cpiWifiRefresh = nullptr;
  CustomShapeButton* imTrash = nullptr;
  CustomShapeButton* imSelect = nullptr;
  CustomShapeButton* imFindByIP = nullptr;
  QWidget* imWifiScrollView = nullptr;
  QTableView* imDeviceAndAPList = nullptr;
  QLabel* lbWifiPwd = nullptr;
  QLineEdit* imWifiPwd = nullptr;
  CustomShapeButton* imOK = nullptr;
  QLabel* lbDeviceUnderAP = nullptr;
  QWidget* imDeviceScrollView = nullptr;
  QTableView* imDeviceList2 = nullptr;
  CustomShapeButton* imDeviceRefresh = nullptr;
  BusyIndicator* cpiDeviceRefresh = nullptr;
  QLabel* lbLoginCode = nullptr;
  QLineEdit* imLoginCode = nullptr;
  CustomShapeButton* imDeviceOK = nullptr;
  QCheckBox* cbDeviceSave = nullptr;
  QLabel* lbInputIP = nullptr;
  QLineEdit* InputIP = nullptr;
  QLabel* lbVersionNum = nullptr;
};
