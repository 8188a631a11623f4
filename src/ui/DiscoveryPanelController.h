// The discovery window's controller ("DiscoveryPanel"): lists the receivers the
// scans report, takes a login code or a typed IPv4 address, logs in through the
// facade and explains a failure with the login error alert; starts and stops the
// subnet sweep (refresh), opens the about sheet, minimises and quits.
//
// The window loads on first request (PanelWindow, showWindow); loading lays it
// out, loads its texts and registers the controller as a scan observer. Scanning
// runs exactly while the window is shown. Item i of the combo box always names
// record i of DiscoveredRecords; the table model holds one row per listed record,
// at the same index. A removal report takes the matching receiver out of all three;
// when it was the chosen one, nothing stays chosen and the code field empties (a
// code never goes to a neighbour). A new receiver keeps the user's selection (the
// first item is selected only when none is). While nothing is chosen (the list
// refilling after the shell's reset, which empties the code once) the code field
// stays enabled and keeps what the user types for the selection to come; a
// receiver that needs no code empties and disables it. Connect with an empty
// code for a receiver that needs one sends nothing and gives the field the
// keyboard. Shown, the window takes the keyboard with the code field focused;
// Return connects, and Tab goes from the code to Connect, then Exit. A listed receiver of version 1 is
// refused before the login (its item reads "name *"); the check is on the version,
// not on the item's text. A typed address is judged by the login itself (code 12).
// The login runs on a copy of the chosen record. The code is never logged.
//
// A typed address is probed off the GUI thread (AddressProbe), and the login runs
// off it too (the facade's StartLogin): meanwhile the window shows its busy
// indicator, Connect, the list, the check box and the address fields are
// disabled (the receiver chosen stays the one shown), and Exit, the close button
// and the rest of the window keep working; the probe's answer goes on to the
// login, or to the "Device not found." alert, the login's to its alert. Exit and
// closing the window abandon the probe or the login (its answer is dropped; the
// server ends the login within its own bounds).
//
// Ownership: the controller owns its window (and the about sheet); the facade is
// shared; |setting| must outlive the controller.
//
// Threading: the GUI thread, except the scan observer's three calls, which come
// on the reporting thread: they copy what they need and hand it to the GUI thread
// through PostToWindow (dropped once the window is gone). The controller leaves
// the facade's observers (which waits for a running report) before its window
// goes, and waits for an abandoned probe's thread after it (bounded by the
// probe's own waits), so that the facade outlives every call into it.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/BelongingsScanObserver.h"
#include "app/ShellParts.h"
#include "ui/DiscoveryPanel.h"
#include "ui/LoginErrorAlert.h"
#include "ui/ShellWindowWidget.h"

class AppSetting;
class ShellHost;
class BelongingsRecordApple;
class BusyIndicator;
class CustomShapeButton;
class OnlyIntegerValueFormatter;
class PeerPropertyEditController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QStandardItemModel;
class ReceiverFacade;

namespace qvui {

class AddressProbe;

class DiscoveryPanelController : public ::DiscoveryPanelController, public BelongingsScanObserver {
 public:
  using Window = ShellWindowWidget<DiscoveryPanel>;

  // |facade|: scans, probes, login and the current login's record. |setting|: the
  // settings object (its joiner id, its radio band; saved at exit). |shell|, when
  // given, must outlive the controller: its Exit begins there.
  DiscoveryPanelController(std::shared_ptr<ReceiverFacade> facade, AppSetting* setting,
                           ShellHost* shell = nullptr);
  ~DiscoveryPanelController() override;
  DiscoveryPanelController(const DiscoveryPanelController&) = delete;
  DiscoveryPanelController& operator=(const DiscoveryPanelController&) = delete;

  // ShellWindowController / the shell's DiscoveryPanelController.
  ShellWindow* window() override;
  void showWindow() override;
  void close() override;
  // Clears the selection, the list, the combo box, the table model and the code.
  void ReSetDiscoveredRecords() override;
  // Begins the shell's Exit (the windows go, open waits end), saves the settings,
  // then asks the shell to end the application (status 0).
  void ExitApp() override;
  // Loads the window when needed.
  ShellWindow* PanelWindow() override;

  // BelongingsScanObserver (any thread).
  void addDiscoverBelongingRecord(BelongingsRecordApple* record) override;
  void delDiscoverBelongingRecord(BelongingsRecordApple* record) override;
  void OnScanEvent(int32_t status) override;

  // Control actions (the controls call them; tests may too).
  void imLogin_Click();
  void OnSelectServer();
  void OnRefreshBtnClick();
  void imEnableIP_Click();
  void imAbout_Click();
  void imMin_Click();

  // State, for the shell and tests. The window's controls are found by objectName
  // (the outlet names) under Panel().
  Window* Panel() const { return m_Window.data(); }
  const std::vector<std::unique_ptr<BelongingsRecordApple>>& DiscoveredRecords() const {
    return m_DiscoveredRecords;
  }
  QStandardItemModel* myContentArray() const { return m_ContentArray; }
  bool m_bDomainProbing() const { return m_DomainProbing; }
  bool isAllowConnectedByIP() const { return m_AllowConnectedByIP; }
  QString IPAddress() const { return m_IPAddress; }
  // A typed address is being probed (Connect is disabled meanwhile).
  bool Probing() const;
  // A login started here has not answered yet (Connect is disabled meanwhile).
  bool LoggingIn() const { return m_LoggingIn; }
  // Null until the about button was first used.
  PeerPropertyEditController* myEditController() const { return m_EditController.get(); }
  const LoginErrorTexts& LoginErrors() const { return m_LoginErrors; }

  // Whether the record needs a login code (bit 0 of its attributes clear); no
  // record needs none.
  static bool GetRecordLoincode(const BelongingsRecordApple* record);

 private:
  void Load();
  void awakeFromNib();
  void ReadFeatureSet();
  void ResetLanguage();
  void InitLayout();
  void PanelVisibleChange(bool visible);
  // Lists a new record; of one already listed only the attributes are taken (the
  // code rule follows the receiver's newest answer).
  void addRecord(std::unique_ptr<BelongingsRecordApple> record);
  void removeRecord(const BelongingsRecordApple& record);
  // The index of the first listed record that matches (way 1 by address, way 2 by
  // jid; another way matches nothing), or -1.
  int IsBelongingRecordExist(const BelongingsRecordApple& record) const;
  void loginServer();
  // The probe of a typed address answered: the login, or the alert.
  void OnAddressProbed(bool found, std::unique_ptr<BelongingsRecordApple> record, const QString& code);
  // Connect, the list, the check box and the address fields disabled and the busy
  // indicator shown while a probe or a login runs.
  void ShowBusy();
  // The list or the address fields by the check box, none of them while busy.
  void EnableChoice();
  // Starts the login of |record| with the password |code| when it needs one; its
  // answer shows its alert.
  void LoginWith(std::unique_ptr<BelongingsRecordApple> record, const QString& code);
  // True (and the code field focused) when |record| needs a code and |code| is
  // empty: no login then.
  bool NeedsCodeTyped(const BelongingsRecordApple& record, const QString& code);
  // Drops the answer of the login in progress; nothing when none runs.
  void AbandonLogin();
  void StartRefreshSpinning();
  void StopRefreshSpinning();
  // The spinner takes the refresh button's place (and clicks) while a sweep runs.
  void execStartRefreshSpinning();
  void execStopRefreshSpinning();

  const std::shared_ptr<ReceiverFacade> m_Facade;
  AppSetting* const m_pSetting;
  ShellHost* const m_Shell;

  // Set and reset on the GUI thread only while not a scan observer.
  QPointer<Window> m_Window;
  bool m_Observing = false;
  bool m_Scanning = false;

  std::vector<std::unique_ptr<BelongingsRecordApple>> m_DiscoveredRecords;
  QStandardItemModel* m_ContentArray = nullptr;  // owned by the window
  bool m_DomainProbing = false;
  bool m_AllowConnectedByIP = false;
  QString m_IPAddress;
  LoginErrorTexts m_LoginErrors;
  QString m_ConnectTitle;
  QString m_ExitTitle;
  QString m_IPFormatWarning;
  QString m_IPFindingWarning;
  std::unique_ptr<PeerPropertyEditController> m_EditController;
  // Made on first use; goes after the window (it waits for a probe's thread).
  std::unique_ptr<AddressProbe> m_Probe;
  // What a login's answer checks: this controller lives and the login is the
  // current one (its number; 0: none).
  const std::shared_ptr<uint64_t> m_LoginCurrent;
  uint64_t m_LoginsStarted = 0;
  bool m_LoggingIn = false;

  // The window's controls (children of the window).
  QComboBox* selectServer = nullptr;
  QLineEdit* m_LoginCode = nullptr;
  CustomShapeButton* btnLogin = nullptr;
  CustomShapeButton* Exit = nullptr;
  CustomShapeButton* m_btnRefresh = nullptr;
  BusyIndicator* m_cpiRefresh = nullptr;
  QCheckBox* enableIPButton = nullptr;
  QLineEdit* lbIPFirstNumber = nullptr;
  QLineEdit* lbIPSecondNumber = nullptr;
  QLineEdit* lbIPThirdNumber = nullptr;
  QLineEdit* lbIPFourthNumber = nullptr;
  QLabel* lbIPFirstDot = nullptr;
  QLabel* lbIPSecondDot = nullptr;
  QLabel* lbIPThirdDot = nullptr;
  CustomShapeButton* imCompanyLogo = nullptr;
  CustomShapeButton* imAbout = nullptr;
  CustomShapeButton* imMin = nullptr;
  CustomShapeButton* imClose = nullptr;
  QLabel* lbProductName = nullptr;
  QLabel* lbSelectServer = nullptr;
  QLabel* lbLoginCode = nullptr;
  QLabel* lbcbxEnable = nullptr;
  QLabel* lbServerByIP = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbVersionNum = nullptr;
  OnlyIntegerValueFormatter* m_IPFormatter = nullptr;
};

}  // namespace qvui
