// The common part of the two control panels' windows (the basic panel and the
// admin panel): the playback, window and setup buttons, the login code label, the
// volume slider and the setup menu `mysetupMenu`. Every control is a child widget
// whose objectName is its outlet name; every menu item is a QAction named by its
// outlet. Items that open a submenu are that submenu's menuAction() (so hiding
// the item hides the submenu); the submenu itself is named outlet + "Submenu".
//
// Setup menu, top to bottom: menuCurrentMode, menuDisplayMode (menuMirrorMode
// (menuMirrorMain, menuMirrorExtend), menuExtendMode), menuZoomIn,
// menuMirrorSpecificArea, menuBackToMirror, menuStreamMode (menuPresentationMode,
// menuVideoMode), menuHDMI (the ten HDMI resolutions), menuVGA (the five VGA
// resolutions), menuAspectRatio (menuAutoRatio, menuPanScan, menuLetterBox,
// menu16_10, menu16_9), menuEnableConfCtrl, menuDisableConfCtrl,
// menuPwdManagement (menuChangePwd, menuResetPwd), menuWebSetup, menuNimbeo,
// menuAdvanceSettings, menuSoftwareUpdate, a separator, menuExit.
// The window code connects the actions; the window itself connects nothing.
//
// Threading: the GUI thread only.
#pragma once

#include <QString>
#include <QSize>

#include "ui/BorderlessWindow.h"
#include "ui/ShellWindowWidget.h"

class CustomShapeButton;
class QAction;
class QLabel;
class QMenu;
class QSlider;

class ControlPanelWindow : public ShellWindowWidget<BorderlessWindow> {
 public:
  ~ControlPanelWindow() override;

  CustomShapeButton* imMute() const { return m_imMute; }
  CustomShapeButton* imStop() const { return m_imStop; }
  CustomShapeButton* imPlay() const { return m_imPlay; }
  CustomShapeButton* imAnnotator() const { return m_imAnnotator; }
  CustomShapeButton* imSetup() const { return m_imSetup; }
  CustomShapeButton* imAbout() const { return m_imAbout; }
  CustomShapeButton* imMin() const { return m_imMin; }
  CustomShapeButton* imClose() const { return m_imClose; }
  CustomShapeButton* imLogo() const { return m_imLogo; }
  QLabel* lbLoginCode() const { return m_lbLoginCode; }
  QSlider* VolumeSlider() const { return m_VolumeSlider; }

  // The setup menu; a top-level menu owned by the window.
  QMenu* mysetupMenu() const { return m_mysetupMenu; }
  // The item named |outlet| ("menuHDMI"), null for an unknown name.
  QAction* MenuItem(const QString& outlet) const;
  // The submenu behind an item that opens one (menuHDMI, ...), else null.
  QMenu* Submenu(const QString& outlet) const;

  QAction* menuCurrentMode() const { return m_menuCurrentMode; }
  QAction* menuDisplayMode() const { return m_menuDisplayMode; }
  QAction* menuMirrorMode() const { return m_menuMirrorMode; }
  QAction* menuMirrorMain() const { return m_menuMirrorMain; }
  QAction* menuMirrorExtend() const { return m_menuMirrorExtend; }
  QAction* menuExtendMode() const { return m_menuExtendMode; }
  QAction* menuZoomIn() const { return m_menuZoomIn; }
  QAction* menuMirrorSpecificArea() const { return m_menuMirrorSpecificArea; }
  QAction* menuBackToMirror() const { return m_menuBackToMirror; }
  QAction* menuStreamMode() const { return m_menuStreamMode; }
  QAction* menuPresentationMode() const { return m_menuPresentationMode; }
  QAction* menuVideoMode() const { return m_menuVideoMode; }
  QAction* menuHDMI() const { return m_menuHDMI; }
  QAction* menuNTSC() const { return m_menuNTSC; }
  QAction* menuPAL() const { return m_menuPAL; }
  QAction* menu480P() const { return m_menu480P; }
  QAction* menu576P() const { return m_menu576P; }
  QAction* menu720P_50HZ() const { return m_menu720P_50HZ; }
  QAction* menu720P_60HZ() const { return m_menu720P_60HZ; }
  QAction* menu1080I_50HZ() const { return m_menu1080I_50HZ; }
  QAction* menu1080I_60HZ() const { return m_menu1080I_60HZ; }
  QAction* menu1080P_50HZ() const { return m_menu1080P_50HZ; }
  QAction* menu1080P_60HZ() const { return m_menu1080P_60HZ; }
  QAction* menuVGA() const { return m_menuVGA; }
  QAction* menu800X600() const { return m_menu800X600; }
  QAction* menu1024X768() const { return m_menu1024X768; }
  QAction* menu1280X800() const { return m_menu1280X800; }
  QAction* menu1280X1024() const { return m_menu1280X1024; }
  QAction* menu1366X768() const { return m_menu1366X768; }
  QAction* menuAspectRatio() const { return m_menuAspectRatio; }
  QAction* menuAutoRatio() const { return m_menuAutoRatio; }
  QAction* menuPanScan() const { return m_menuPanScan; }
  QAction* menuLetterBox() const { return m_menuLetterBox; }
  QAction* menu16_10() const { return m_menu16_10; }
  QAction* menu16_9() const { return m_menu16_9; }
  QAction* menuEnableConfCtrl() const { return m_menuEnableConfCtrl; }
  QAction* menuDisableConfCtrl() const { return m_menuDisableConfCtrl; }
  QAction* menuPwdManagement() const { return m_menuPwdManagement; }
  QAction* menuChangePwd() const { return m_menuChangePwd; }
  QAction* menuResetPwd() const { return m_menuResetPwd; }
  QAction* menuWebSetup() const { return m_menuWebSetup; }
  QAction* menuNimbeo() const { return m_menuNimbeo; }
  QAction* menuAdvanceSettings() const { return m_menuAdvanceSettings; }
  QAction* menuSoftwareUpdate() const { return m_menuSoftwareUpdate; }
  QAction* menuExit() const { return m_menuExit; }

  // The tool tips of the two buttons whose use changes with the state: the text
  // pass sets them, the looks of play and mute show them.
  struct StateTips {
    QString Play = QStringLiteral("Play");
    QString Pause = QStringLiteral("Pause");
    QString Mute = QStringLiteral("Mute");
    QString Unmute = QStringLiteral("Unmute");
  };
  StateTips& stateTips() { return m_StateTips; }

  // The window's alpha value from a transparency control's value (0 clear .. 1
  // opaque; clamped).
  void changeTransparency(double value);

 protected:
  // A child image button or plain-text label named |outlet|.
  static CustomShapeButton* NewButton(QWidget* window, const char* outlet);
  static QLabel* NewLabel(QWidget* window, const char* outlet, const QString& text = QString());

  // |windowName| becomes the window's objectName; |size| its first size.
  ControlPanelWindow(const QString& windowName, QSize size, QWidget* parent);

 private:
  void BuildSetupMenu();

  StateTips m_StateTips;
  CustomShapeButton* m_imMute;
  CustomShapeButton* m_imStop;
  CustomShapeButton* m_imPlay;
  CustomShapeButton* m_imAnnotator;
  CustomShapeButton* m_imSetup;
  CustomShapeButton* m_imAbout;
  CustomShapeButton* m_imMin;
  CustomShapeButton* m_imClose;
  CustomShapeButton* m_imLogo;
  QLabel* m_lbLoginCode;
  QSlider* m_VolumeSlider;
  QMenu* m_mysetupMenu;  // owned: deleted with the window

  QAction* m_menuCurrentMode = nullptr;
  QAction* m_menuDisplayMode = nullptr;
  QAction* m_menuMirrorMode = nullptr;
  QAction* m_menuMirrorMain = nullptr;
  QAction* m_menuMirrorExtend = nullptr;
  QAction* m_menuExtendMode = nullptr;
  QAction* m_menuZoomIn = nullptr;
  QAction* m_menuMirrorSpecificArea = nullptr;
  QAction* m_menuBackToMirror = nullptr;
  QAction* m_menuStreamMode = nullptr;
  QAction* m_menuPresentationMode = nullptr;
  QAction* m_menuVideoMode = nullptr;
  QAction* m_menuHDMI = nullptr;
  QAction* m_menuNTSC = nullptr;
  QAction* m_menuPAL = nullptr;
  QAction* m_menu480P = nullptr;
  QAction* m_menu576P = nullptr;
  QAction* m_menu720P_50HZ = nullptr;
  QAction* m_menu720P_60HZ = nullptr;
  QAction* m_menu1080I_50HZ = nullptr;
  QAction* m_menu1080I_60HZ = nullptr;
  QAction* m_menu1080P_50HZ = nullptr;
  QAction* m_menu1080P_60HZ = nullptr;
  QAction* m_menuVGA = nullptr;
  QAction* m_menu800X600 = nullptr;
  QAction* m_menu1024X768 = nullptr;
  QAction* m_menu1280X800 = nullptr;
  QAction* m_menu1280X1024 = nullptr;
  QAction* m_menu1366X768 = nullptr;
  QAction* m_menuAspectRatio = nullptr;
  QAction* m_menuAutoRatio = nullptr;
  QAction* m_menuPanScan = nullptr;
  QAction* m_menuLetterBox = nullptr;
  QAction* m_menu16_10 = nullptr;
  QAction* m_menu16_9 = nullptr;
  QAction* m_menuEnableConfCtrl = nullptr;
  QAction* m_menuDisableConfCtrl = nullptr;
  QAction* m_menuPwdManagement = nullptr;
  QAction* m_menuChangePwd = nullptr;
  QAction* m_menuResetPwd = nullptr;
  QAction* m_menuWebSetup = nullptr;
  QAction* m_menuNimbeo = nullptr;
  QAction* m_menuAdvanceSettings = nullptr;
  QAction* m_menuSoftwareUpdate = nullptr;
  QAction* m_menuExit = nullptr;
};
