// The conference service's configuration keys and their defaults:
//   "VS_Transmitter_VR_Adapter_Output_FileName" string, "" (the relay transmitter
//     sends to the receiver; a path records to that file instead)
//   "QV_Feature_Video_FPS" int32, 999 (unset; held here, read elsewhere)
//   "QV_DesktopPreviewService_Name" string, "Default" (the preview service by its
//     facility id; empty: none; another name: that facility)
//   "QV_Conference_AdminMasterPassword" string, the product's master password
//   "QV_Conference_AdminSecondPassword" string, the product's second password
// The two passwords are secrets: nothing logs or shows them, and an empty one
// matches nothing (see QVConferenceHost::CheckAdminPassword).
//
// One process-wide instance (GetInstance) exists from static start; tests may build
// their own with a private NotificationManager.
//
// Threading: unlike its base, every read and every posted change runs under the
// object's own lock, so the keys may be read on any thread while another posts a
// change.
#pragma once

#include <mutex>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char kVSTransmitterVRAdapterOutputFileName[] =
    "VS_Transmitter_VR_Adapter_Output_FileName";
inline constexpr char kQVDesktopPreviewServiceName[] = "QV_DesktopPreviewService_Name";
inline constexpr char kQVConferenceAdminMasterPassword[] = "QV_Conference_AdminMasterPassword";
inline constexpr char kQVConferenceAdminSecondPassword[] = "QV_Conference_AdminSecondPassword";

class PBCConferenceServiceConfiguration : public QVConfigurable {
 public:
  static constexpr int32_t kNoFrameRate = 999;
  static constexpr char kDefaultPreviewServiceName[] = "Default";

  explicit PBCConferenceServiceConfiguration(
      NotificationManager* manager = DefaultNotificationManager());
  // Removes its keys.
  ~PBCConferenceServiceConfiguration() override;

  static PBCConferenceServiceConfiguration* GetInstance();

  // QVConfigurable, under the lock.
  void OnNotification(const std::string& name, Map& info) override;
  QVObj GetProperty(const std::string& key) override;

  // The key's text; empty when it holds anything but a text.
  std::string GetString(const std::string& key);

 private:
  std::recursive_mutex m_Lock;
};
