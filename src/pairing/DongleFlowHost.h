// What the dongle pairing flow reads and sets in the shell: the delegate's profiles,
// drive pool, profile, mode, role and saved-data mark, its list-failure mark, the
// Wi-Fi pairing window's discovery flow, the waiting-for-device timer, and the
// settings' auto-play offer and joiner id. The application's answers over the
// delegate and the settings object; tests give their own.
//
// Threading: main thread.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class ProfileData;
struct DriveInfo;

class DongleFlowHost {
 public:
  virtual ~DongleFlowHost() = default;

  virtual std::vector<std::shared_ptr<ProfileData>> Profiles() = 0;
  // The drive pool's records (shared: a change of activation is the pool's).
  virtual std::vector<std::shared_ptr<DriveInfo>> Drives() = 0;
  virtual std::shared_ptr<ProfileData> Profile() = 0;
  virtual void setProfile(std::shared_ptr<ProfileData> profile) = 0;
  virtual QString DravelinMode() = 0;
  virtual void setDravelinMode(const QString& mode) = 0;
  virtual void setRole(const QString& role) = 0;
  virtual void setSavedDataExist(bool exist) = 0;
  virtual bool GetListFail() = 0;
  // The Wi-Fi pairing window's discovery flow to standby; nothing without it.
  virtual void SetWifiDiscoveryFlowStatus(int32_t status) = 0;
  virtual void SetDiscoveryTimer(bool arm) = 0;
  virtual void setAutoPlayEnable(bool enable) = 0;
  virtual QString JoinerID() = 0;
};

// Over AppDelegate::defaultAppDelegate() (asked at each call; without a delegate
// reads answer empty and writes do nothing) and AppSetting::defaultSetting().
std::shared_ptr<DongleFlowHost> MakeShellDongleFlowHost();
