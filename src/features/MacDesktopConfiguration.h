// Configuration of the desktop's display handling, as far as the resolution
// adjustment reads it: "QV_Desktop_RTD1185_Res" (int32, default 11: the receiver's
// resolution index, see DisplayResolution) and "QV_VS_Scale_Down_HiDPI" (bool,
// default false: the upper-bound check leaves scaling down to the video path). One
// process-wide instance exists from static start; posting a key with
// {"VALUE": x} changes it.
//
// Threading: as QVConfigurable; the values are kept in atomics, readable from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char QV_Desktop_RTD1185_Res[] = "QV_Desktop_RTD1185_Res";

class MacDesktopConfiguration : public QVConfigurable {
 public:
  static constexpr int32_t kDefaultResolutionIndex = 11;

  explicit MacDesktopConfiguration(NotificationManager* manager = DefaultNotificationManager());

  int32_t ResolutionIndex() const { return resolution_index_.load(); }
  bool ScaleDownHiDPI() const { return scale_down_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built on first use, never destroyed).
  static MacDesktopConfiguration* Instance();

 private:
  std::atomic<int32_t> resolution_index_{kDefaultResolutionIndex};
  std::atomic<bool> scale_down_{false};
};
