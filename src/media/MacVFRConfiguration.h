// Process-wide configuration of the video renderer:
//   QV_VS_Config_Take_ScreenShot       string "NO"        "YES" asks the listening
//                                                          renderer for a screenshot
//   QV_VS_Config_ScreenShot_FilePrefix string "Snapshot"  read by a renderer's Init
//   QV_VS_Config_FullScreen            bool   false       read by the display view
// Posting a key with {"VALUE": x} changes it (the QVConfigurable convention). The
// object also keeps the one renderer that listens to it (the last one initialised)
// and forwards every change to it.
//
// Threading: changes run on the posting thread. The listener is set, used and
// cleared under listener_mutex_, so a renderer destroyed on another thread is never
// called once its ClearListener has returned; a renderer clears the pointer only
// while it names that renderer, so an older renderer's end leaves a newer listener
// in place. The two values read by renderers and views are kept under values_mutex_.
#pragma once

#include <mutex>
#include <string>

#include "core/QVConfigurable.h"

class VideoFrameRenderMac;

inline constexpr char QV_VS_Config_Take_ScreenShot[] = "QV_VS_Config_Take_ScreenShot";
inline constexpr char QV_VS_Config_ScreenShot_FilePrefix[] = "QV_VS_Config_ScreenShot_FilePrefix";
inline constexpr char QV_VS_Config_FullScreen[] = "QV_VS_Config_FullScreen";

class MacVFRConfiguration : public QVConfigurable {
 public:
  explicit MacVFRConfiguration(NotificationManager* manager = DefaultNotificationManager());

  // The process-wide instance (built at static start, never destroyed).
  static MacVFRConfiguration* Instance();

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // Makes |render| the listener, replacing any other.
  void SetListener(VideoFrameRenderMac* render);
  // Clears the listener only when it is |render|; waits for a change being
  // forwarded to it to return.
  void ClearListener(VideoFrameRenderMac* render);
  VideoFrameRenderMac* GetListener();

  std::string ScreenShotFilePrefix();
  bool FullScreen();

 private:
  std::mutex listener_mutex_;
  VideoFrameRenderMac* listener_ = nullptr;  // guarded by listener_mutex_
  std::mutex values_mutex_;
  std::string file_prefix_;  // guarded by values_mutex_
  bool full_screen_ = false;  // guarded by values_mutex_
};
