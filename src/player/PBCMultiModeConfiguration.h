// The multi-mode controller's configuration keys and their defaults:
//   "VS_Transmitter_VR_Adapter_Output_FileName" string, "" (no recording file: the
//     relay transmitter sends to the peer)
//   "VS_Transmitter_VR_Adapter_Broadcast" bool, false
//   "VS_Transmitter_VR_Adapter_Broadcast_Backup" bool, false
//   "QV_Feature_Video_FPS" int32, 999 (unset: the presentation mode writes 35)
//
// One process-wide instance (GetInstance) exists from static start; tests may build
// their own with a private NotificationManager.
//
// Threading: every read and every posted change runs under the object's own lock,
// so the keys may be read on any thread while another posts a change.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char kVRAdapterOutputFileNameKey[] = "VS_Transmitter_VR_Adapter_Output_FileName";
inline constexpr char kVRAdapterBroadcastKey[] = "VS_Transmitter_VR_Adapter_Broadcast";
inline constexpr char kVRAdapterBroadcastBackupKey[] =
    "VS_Transmitter_VR_Adapter_Broadcast_Backup";

class PBCMultiModeConfiguration : public QVConfigurable {
 public:
  static constexpr int32_t kNoFrameRate = 999;

  explicit PBCMultiModeConfiguration(NotificationManager* manager = DefaultNotificationManager());
  // Removes its keys.
  ~PBCMultiModeConfiguration() override;

  static PBCMultiModeConfiguration* GetInstance();

  // QVConfigurable, under the lock.
  void OnNotification(const std::string& name, Map& info) override;
  QVObj GetProperty(const std::string& key) override;

  // The key's text; empty when it holds anything but a text.
  std::string GetString(const std::string& key);
  // The key's flag; false when it holds no number or flag.
  bool GetBool(const std::string& key);
  // The configured frame rate; kNoFrameRate when it holds no number.
  int32_t GetVideoFPS();

 private:
  std::recursive_mutex m_Lock;
};
