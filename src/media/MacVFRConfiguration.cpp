/*
 * Keeps typed copies of the renderer's settings and passes each change on to the listening
 * renderer. A change is stored under values_mutex_ first and forwarded under listener_mutex_
 * afterwards, so a listener that reads the prefix or the full-screen flag while being notified
 * gets the new value. The two locks are not held together.
 */
#include "media/MacVFRConfiguration.h"

#include "media/VideoFrameRenderMac.h"

namespace {
constexpr char kMacVFRDefaultFilePrefix[] = "Snapshot";
}  // namespace

MacVFRConfiguration::MacVFRConfiguration(NotificationManager* manager)
    : QVConfigurable(manager), file_prefix_(kMacVFRDefaultFilePrefix) {
  AddProperty(QV_VS_Config_Take_ScreenShot, QVObj("NO"));
  AddProperty(QV_VS_Config_ScreenShot_FilePrefix, QVObj(kMacVFRDefaultFilePrefix));
  AddProperty(QV_VS_Config_FullScreen, QVObj(false));
}

MacVFRConfiguration* MacVFRConfiguration::Instance() {
  static MacVFRConfiguration* instance = new MacVFRConfiguration();
  return instance;
}

void MacVFRConfiguration::OnConfigChanged(const std::string& key, QVObj& value) {
  // A value of the wrong type leaves the stored one as it was, but is still forwarded below.
  if (key == QV_VS_Config_ScreenShot_FilePrefix && value.GetType() == OT_STR) {
    std::lock_guard<std::mutex> lock(values_mutex_);
    file_prefix_ = value.ToCString();
  } else if (key == QV_VS_Config_FullScreen && value.IsNumeric()) {
    std::lock_guard<std::mutex> lock(values_mutex_);
    full_screen_ = value.ToBool();
  }
  // Held through the call, which is what makes ClearListener wait. The mutex is not recursive, so
  // the listener must not call SetListener, ClearListener or GetListener from inside its
  // OnConfigChanged.
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (listener_ != nullptr) listener_->OnConfigChanged(key, value);
}

void MacVFRConfiguration::SetListener(VideoFrameRenderMac* render) {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listener_ = render;
}

void MacVFRConfiguration::ClearListener(VideoFrameRenderMac* render) {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (listener_ == render) listener_ = nullptr;
}

VideoFrameRenderMac* MacVFRConfiguration::GetListener() {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  return listener_;
}

std::string MacVFRConfiguration::ScreenShotFilePrefix() {
  std::lock_guard<std::mutex> lock(values_mutex_);
  return file_prefix_;
}

bool MacVFRConfiguration::FullScreen() {
  std::lock_guard<std::mutex> lock(values_mutex_);
  return full_screen_;
}

namespace {
// Built at static start so that a post before the first renderer reaches it.
[[maybe_unused]] MacVFRConfiguration* const g_mac_vfr_configuration =
    MacVFRConfiguration::Instance();
}  // namespace
