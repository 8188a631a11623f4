/*
 * Forwards each request of the pairing flow to the application's delegate or settings object,
 * through a class that is hidden here and reached by the factory at the end. It holds no state, so
 * its answers can change between two calls and several instances behave as one. The delegate is
 * fetched once per method and tested before use; the two settings methods have no such test.
 */
#include "pairing/DongleFlowHost.h"

#include "app/AppDelegate.h"
#include "app/AppSetting.h"
#include "app/DriveInfo.h"
#include "app/ProfileData.h"
#include "app/ShellParts.h"

namespace {

class ShellDongleFlowHost : public DongleFlowHost {
 public:
  std::vector<std::shared_ptr<ProfileData>> Profiles() override {
    AppDelegate* d = AppDelegate::defaultAppDelegate();
    return d != nullptr ? d->m_listAllProfiles() : std::vector<std::shared_ptr<ProfileData>>();
  }
  std::vector<std::shared_ptr<DriveInfo>> Drives() override {
    AppDelegate* d = AppDelegate::defaultAppDelegate();
    return d != nullptr ? d->m_listDrivesPool() : std::vector<std::shared_ptr<DriveInfo>>();
  }
  std::shared_ptr<ProfileData> Profile() override {
    AppDelegate* d = AppDelegate::defaultAppDelegate();
    return d != nullptr ? d->m_pdProfile() : nullptr;
  }
  void setProfile(std::shared_ptr<ProfileData> profile) override {
    if (AppDelegate* d = AppDelegate::defaultAppDelegate()) d->setM_pdProfile(std::move(profile));
  }
  QString DravelinMode() override {
    AppDelegate* d = AppDelegate::defaultAppDelegate();
    return d != nullptr ? d->m_sDravelinMode() : QString();
  }
  void setDravelinMode(const QString& mode) override {
    if (AppDelegate* d = AppDelegate::defaultAppDelegate()) d->setM_sDravelinMode(mode);
  }
  void setRole(const QString& role) override {
    if (AppDelegate* d = AppDelegate::defaultAppDelegate()) d->setM_sRole(role);
  }
  void setSavedDataExist(bool exist) override {
    if (AppDelegate* d = AppDelegate::defaultAppDelegate()) d->setM_SavedDataExist(exist);
  }
  bool GetListFail() override {
    AppDelegate* d = AppDelegate::defaultAppDelegate();
    // Without a delegate this reads as false, the same as a list that did not fail, so a caller
    // that tests it simply goes on.
    return d != nullptr && d->m_bGetListFail();
  }
  void SetWifiDiscoveryFlowStatus(int32_t status) override {
    AppDelegate* d = AppDelegate::defaultAppDelegate();
    if (d == nullptr) return;
    // The shared pointer holds the window for the length of the call; when there is no window the
    // status is dropped silently.
    if (std::shared_ptr<WifiPairingPanelController> window = d->GetWifiPairingPanelController()) {
      window->SetWifiDiscoveryFlowStatus(status);
    }
  }
  void SetDiscoveryTimer(bool arm) override {
    if (AppDelegate* d = AppDelegate::defaultAppDelegate()) d->SetDiscoveryTimer(arm);
  }
  void setAutoPlayEnable(bool enable) override { AppSetting::defaultSetting()->setAutoPlayEnable(enable); }
  QString JoinerID() override { return AppSetting::defaultSetting()->JoinerID(); }
};

}  // namespace

std::shared_ptr<DongleFlowHost> MakeShellDongleFlowHost() { return std::make_shared<ShellDongleFlowHost>(); }
