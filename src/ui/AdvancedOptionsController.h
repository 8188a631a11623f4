// The settings window ("AdvancedOptionsController"): one tab, "Basic", with check
// boxes for auto adjust, auto save, USB back control, remote cursor and auto play, a
// language combo box and Apply. Nothing reaches the settings object before Apply,
// which writes every box, the language code, shows "Will take effect at next
// connection." and closes the window. Each control panel makes its controller on
// the first choice of its settings item and shows the same window afterwards,
// refilled (FillAdvOptForm) when it had been closed. Escape closes it like its
// close button: nothing is applied.
//
// Rows: the visible controls stacked from y = 213 upwards-measured (bottom-left
// window points, as the layout table gives them) 30 points apart, converted once
// into the tab page's top-left frame: top = page height - (y + height).
//
// Languages: the values of section "List" of the language list (its "Count" left
// out), "Chinese_Traditional" and "Chinese_Simplified" shown as
// "Chinese(Traditional)" and "Chinese(Simplified)" and mapped back on Apply.
//
// Threading: the GUI thread only; the settings' AutoPlayEnableChanged and
// AutoPlayChanged handlers (subscribed while the controller lives) run on the
// setter's thread, which for the settings object is the GUI thread.
#pragma once

#include <QString>

#include <memory>

#include "app/OVCEvent.h"
#include "app/ShellAlerts.h"

class AppSetting;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

class AdvancedOptionsController {
 public:
  // The tab page's size, in whose frame the rows are converted.
  static constexpr int kPageWidth = 520;
  static constexpr int kPageHeight = 260;
  static constexpr int kFirstRowY = 213;
  static constexpr int kRowStep = 30;

  // Takes the process-wide settings object; the window is made by showWindow (or
  // SettingsWindow).
  explicit AdvancedOptionsController(const QString& windowName = QStringLiteral("AdvancedOptionsController"));
  ~AdvancedOptionsController();
  AdvancedOptionsController(const AdvancedOptionsController&) = delete;
  AdvancedOptionsController& operator=(const AdvancedOptionsController&) = delete;

  // Makes the window when needed (windowDidLoad) and shows it.
  void showWindow();
  // Hides the window (no change is applied).
  void close();

  // The window, made (and loaded) when needed.
  QWidget* SettingsWindow();

  // The load steps, in windowDidLoad's order.
  void ReadFeatureSet();
  void ReadPositions();
  void ResetLanguage();
  void FillAdvOptForm();

  // The USB box's action: on enables the remote-cursor box; off switches it off and
  // disables it; mixed changes nothing.
  void cbUSBBackChannelClick();
  // Writes the boxes and the language to the settings, shows the alert with no
  // parent window and closes the window.
  void btnBasicApplyClick();
  void OnAutoPlayEnableChanged();
  void OnAutoPlayChanged();

  // The shown name of a list value, and back.
  static QString DisplayNameOf(const QString& languageName);
  static QString LanguageNameOf(const QString& displayName);

  QTabWidget* SettingsTabView() const { return m_SettingsTabView; }
  QWidget* BasicTabViewItem() const { return m_BasicTabViewItem; }
  QLabel* lbLanguage() const { return m_lbLanguage; }
  QComboBox* cbbLanguage() const { return m_cbbLanguage; }
  QPushButton* btnBasicApply() const { return m_btnBasicApply; }
  QCheckBox* cbAutoAdjustResolution() const { return m_cbAutoAdjustResolution; }
  QCheckBox* cbAutoSave() const { return m_cbAutoSave; }
  QCheckBox* cbUSBBackChannel() const { return m_cbUSBBackChannel; }
  QCheckBox* cbRemoteCursor() const { return m_cbRemoteCursor; }
  QCheckBox* cbAutoPlay() const { return m_cbAutoPlay; }

  bool isAllowAutoAdjust = false;
  bool isAllowAutoSave = false;
  bool isAllowUSBBackChannel = false;
  bool isAllowRemoteCursor = false;
  bool isAllowMultiLanguage = false;
  bool isAllowAutoPlay = false;

 private:
  void windowDidLoad();
  void LoadWindow();

  QString m_WindowName;
  AppSetting* m_Setting = nullptr;
  std::unique_ptr<QWidget> m_SettingsWindow;
  QTabWidget* m_SettingsTabView = nullptr;
  QWidget* m_BasicTabViewItem = nullptr;
  QLabel* m_lbLanguage = nullptr;
  QComboBox* m_cbbLanguage = nullptr;
  QPushButton* m_btnBasicApply = nullptr;
  QCheckBox* m_cbAutoAdjustResolution = nullptr;
  QCheckBox* m_cbAutoSave = nullptr;
  QCheckBox* m_cbUSBBackChannel = nullptr;
  QCheckBox* m_cbRemoteCursor = nullptr;
  QCheckBox* m_cbAutoPlay = nullptr;
  ShellAlerts::Alert m_ApplyAlert;
  bool m_Subscribed = false;
  // Last, so they go first: the handlers reach the window's controls.
  OVCEvent::Subscription m_AutoPlayEnableSubscription;
  OVCEvent::Subscription m_AutoPlaySubscription;
};
