// A shell for the windows and flows under test: plain fields the test sets and
// reads, and hooks for the requests. Unset, it answers as an application without
// windows or flows: empty answers, requests that do nothing, and the quit of
// ShellAlerts (so a test's FakeShellAlerts sees it).
//
// Threading: the main thread, as the shell's.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/DriveInfo.h"
#include "app/ShellAlerts.h"
#include "app/ShellHost.h"
#include "app/ShellParts.h"

namespace apptest {

// Most state is a public field that the shell's getters and setters share with the test. Where a
// hook exists for a getter, it is asked at each call, so a test can change the answer in the
// middle of a flow. Requests that keep a record write it before running their hook, so the hook
// already finds its own request there.
class FakeShellHost : public ShellHost {
 public:
  // The hook wins for reading only: the setter still writes mode, so a value set while
  // dravelinMode is present shows in the field but not in this answer. The role pair below works
  // the same way.
  QString m_sDravelinMode() const override { return dravelinMode ? dravelinMode() : mode; }
  void setM_sDravelinMode(const QString& value) override { mode = value; }
  QString m_sRole() const override { return roleOf ? roleOf() : role; }
  void setM_sRole(const QString& value) override { role = value; }

  // Returns a copy of the list, so later changes to profiles do not disturb a caller that is
  // iterating; the elements themselves are shared.
  std::vector<std::shared_ptr<ProfileData>> Profiles() const override { return profiles; }
  std::vector<std::shared_ptr<DriveInfo>> Drives() const override { return drives; }
  // Appends without looking for duplicates or null, so a drive added twice is listed twice.
  void AddDrive(std::shared_ptr<DriveInfo> drive) override { drives.push_back(std::move(drive)); }
  std::shared_ptr<ProfileData> m_pdProfile() const override { return profile; }
  void setM_pdProfile(std::shared_ptr<ProfileData> value) override { profile = std::move(value); }
  // Keeps three states apart: -1 for never called, 0 for called with false, 1 for called with
  // true.
  void setM_SavedDataExist(bool exist) override { savedData = exist ? 1 : 0; }
  bool m_bGetListFail() const override { return listFail; }
  void setM_bGetListFail(bool fail) override { listFail = fail; }

  bool GetWiFiPairingMode() const override { return wifiPairingMode; }
  std::shared_ptr<BasicPanelController> GetBasicPanelController() const override {
    return basicPanel ? basicPanel() : nullptr;
  }
  std::shared_ptr<AdminControlPanelController> GetAdminControlPanelController() const override {
    return adminPanel ? adminPanel() : nullptr;
  }
  std::shared_ptr<WifiPairingPanelController> GetWifiPairingPanelController() const override {
    return wifiPairingPanel ? wifiPairingPanel() : nullptr;
  }
  // Answered from a field, unlike the controllers around it, so a test changes it by assigning
  // preparation.
  std::shared_ptr<SystemPreparationPanelController> SystemPreparationController() const override {
    return preparation;
  }
  std::shared_ptr<DongleFlowController> GetDongleFlowController() const override {
    return dongleFlow ? dongleFlow() : nullptr;
  }
  std::shared_ptr<KRDongleController> GetDongleController() const override { return dongle ? dongle() : nullptr; }
  std::shared_ptr<SelfTestWinController> GetSelfTester() override { return selfTester ? selfTester() : nullptr; }

  void ShowAdminControlPanel() override {
    if (showAdminControlPanel) showAdminControlPanel();
  }
  void HideAdminControlPanel() override {
    if (hideAdminControlPanel) hideAdminControlPanel();
  }
  void ShowMainControlPanel() override {
    if (showMainControlPanel) showMainControlPanel();
  }
  // Keeps the whole sequence, so arming and then disarming reads as true, false, and a repeated
  // request shows up as a second entry.
  void SetDiscoveryTimer(bool arm) override {
    discoveryTimer.push_back(arm);
    if (setDiscoveryTimer) setDiscoveryTimer(arm);
  }
  // Recorded only; no hook runs, so a test checks the list afterwards.
  void SetWifiDiscoveryFlowStatus(int32_t status) override { wifiDiscoveryStatus.push_back(status); }
  void TerminateWifiUtility() override {
    if (terminateWifiUtility) terminateWifiUtility();
  }
  void WifiReconnectEnded() override {
    ++reconnectsEnded;
    if (reconnectEnded) reconnectEnded();
  }
  // Counts the request and runs the hook, but does not go on to QuitApplication. A test that needs
  // the quit to follow has to bring it about from beginExit or by its own call.
  void BeginExit() override {
    ++exitsBegun;
    if (beginExit) beginExit();
  }
  // A quit hook takes the place of ShellAlerts, so the status reaches the installed alerts only if
  // the hook passes it on.
  void QuitApplication(int status) override {
    if (quit) {
      quit(status);
    } else {
      ShellAlerts::QuitApplication(status);
    }
  }

  // State the shell keeps.
  QString mode;
  // Starts as the text "None", while mode starts as an empty string; code that tests for an empty
  // role will not match this default.
  QString role = QStringLiteral("None");
  std::vector<std::shared_ptr<ProfileData>> profiles;
  std::vector<std::shared_ptr<DriveInfo>> drives;
  std::shared_ptr<ProfileData> profile;
  int savedData = -1;  // -1 never set
  bool listFail = false;
  bool wifiPairingMode = false;
  std::shared_ptr<SystemPreparationPanelController> preparation;
  // What the shell was asked to do.
  std::vector<bool> discoveryTimer;
  std::vector<int32_t> wifiDiscoveryStatus;
  int exitsBegun = 0;
  int reconnectsEnded = 0;

  // Answers asked at each use (they win over the fields above).
  std::function<QString()> dravelinMode;
  std::function<QString()> roleOf;
  std::function<std::shared_ptr<BasicPanelController>()> basicPanel;
  std::function<std::shared_ptr<AdminControlPanelController>()> adminPanel;
  std::function<std::shared_ptr<WifiPairingPanelController>()> wifiPairingPanel;
  std::function<std::shared_ptr<DongleFlowController>()> dongleFlow;
  std::function<std::shared_ptr<KRDongleController>()> dongle;
  std::function<std::shared_ptr<SelfTestWinController>()> selfTester;
  // Requests.
  std::function<void()> showAdminControlPanel;
  std::function<void()> hideAdminControlPanel;
  std::function<void()> showMainControlPanel;
  std::function<void(bool arm)> setDiscoveryTimer;
  std::function<void()> terminateWifiUtility;
  std::function<void()> beginExit;
  std::function<void()> reconnectEnded;
  std::function<void(int status)> quit;
};

}  // namespace apptest
