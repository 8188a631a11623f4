// What the windows and the pairing flows ask of the application shell, and the
// only way they change its state: the pairing mode and dongle role, the dongle's
// profiles, drive pool and current profile, the saved-data and list-failure marks,
// the shell's windows and flows, the panel switch, the waiting-for-device timer,
// the Wi-Fi utility, the end of a reconnect and the orderly quit. The application
// delegate implements it and hands itself to every window and flow when it makes
// them; tests hand in a fake.
//
// Ownership: not owned by the objects it is handed to; it outlives them (the
// delegate owns its windows and flows).
//
// Threading: the main thread.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class AdminControlPanelController;
class BasicPanelController;
class DongleFlowController;
class KRDongleController;
class ProfileData;
class SelfTestWinController;
class SystemPreparationPanelController;
class WifiPairingPanelController;
struct DriveInfo;

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // The pairing mode ("Normal", "Brisola", ...) and the dongle's role label.
  virtual QString m_sDravelinMode() const = 0;
  virtual void setM_sDravelinMode(const QString& mode) = 0;
  virtual QString m_sRole() const = 0;
  virtual void setM_sRole(const QString& role) = 0;

  // The feature set's profiles, the drive pool and the current profile. The pool's
  // records are shared: a change of activation is the pool's.
  virtual std::vector<std::shared_ptr<ProfileData>> Profiles() const = 0;
  virtual std::vector<std::shared_ptr<DriveInfo>> Drives() const = 0;
  virtual void AddDrive(std::shared_ptr<DriveInfo> drive) = 0;
  virtual std::shared_ptr<ProfileData> m_pdProfile() const = 0;
  virtual void setM_pdProfile(std::shared_ptr<ProfileData> profile) = 0;
  virtual void setM_SavedDataExist(bool exist) = 0;
  virtual bool m_bGetListFail() const = 0;
  virtual void setM_bGetListFail(bool fail) = 0;

  // The shell's windows and flows; null when absent.
  virtual bool GetWiFiPairingMode() const = 0;
  virtual std::shared_ptr<BasicPanelController> GetBasicPanelController() const = 0;
  virtual std::shared_ptr<AdminControlPanelController> GetAdminControlPanelController() const = 0;
  virtual std::shared_ptr<WifiPairingPanelController> GetWifiPairingPanelController() const = 0;
  virtual std::shared_ptr<SystemPreparationPanelController> SystemPreparationController() const = 0;
  virtual std::shared_ptr<DongleFlowController> GetDongleFlowController() const = 0;
  virtual std::shared_ptr<KRDongleController> GetDongleController() const = 0;
  virtual std::shared_ptr<SelfTestWinController> GetSelfTester() = 0;

  // The panel switch.
  virtual void ShowAdminControlPanel() = 0;
  virtual void HideAdminControlPanel() = 0;
  virtual void ShowMainControlPanel() = 0;
  // Arms (true) or stops the waiting-for-device timer.
  virtual void SetDiscoveryTimer(bool arm) = 0;
  // The Wi-Fi pairing window's discovery flow to standby; nothing without it.
  virtual void SetWifiDiscoveryFlowStatus(int32_t status) = 0;
  virtual void TerminateWifiUtility() = 0;
  // The Wi-Fi pairing window's reconnect after a lost session has ended: its login
  // done, or its failure shown and answered.
  virtual void WifiReconnectEnded() = 0;
  // Exit has begun (a panel's ExitSystem: its log-out, save and quit follow): from
  // now on no scan, sweep or probe starts, and a session that ends brings no
  // window back and starts no reconnect; the windows leave the screen, every
  // wait that turns the GUI loop ends instead of being waited out, and the Exit's
  // own waits on the receiver are short. For good; a second call does nothing.
  virtual void BeginExit() = 0;
  // Ends the application's loop in order with |status|.
  virtual void QuitApplication(int status) = 0;
};
