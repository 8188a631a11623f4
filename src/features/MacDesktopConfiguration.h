// Configuration of the desktop's display handling:
//   QV_Desktop_Extended            bool    false  mirror the extended (second) display
//   QV_Desktop_MirrorMain          bool    true   mirror the main display (unless extended)
//   QV_Desktop_RTD1185_Res         int32   11     the receiver's resolution index
//                                                 (see DisplayResolution)
//   QV_Desktop_Auto_Adjust         bool    false  switch this computer's display to the
//                                                 receiver's preset
//   QV_Display_DefaultDisplayView  pointer null   the view a renderer draws into when the
//                                                 controller's property sheet names none
//   QV_VS_Scale_Down_HiDPI         bool    false  the upper-bound check leaves scaling
//                                                 down to the video path
// One process-wide instance exists from static start; posting a key with
// {"VALUE": x} changes it (a value of the wrong kind leaves the setting as it was).
//
// Threading: as QVConfigurable; the values are kept in atomics, readable from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char QV_Desktop_RTD1185_Res[] = "QV_Desktop_RTD1185_Res";
inline constexpr char QV_Desktop_Extended[] = "QV_Desktop_Extended";
inline constexpr char QV_Desktop_MirrorMain[] = "QV_Desktop_MirrorMain";
inline constexpr char QV_Desktop_Auto_Adjust[] = "QV_Desktop_Auto_Adjust";

class MacDesktopConfiguration : public QVConfigurable {
 public:
  static constexpr int32_t kDefaultResolutionIndex = 11;

  explicit MacDesktopConfiguration(NotificationManager* manager = DefaultNotificationManager());

  int32_t ResolutionIndex() const { return resolution_index_.load(); }
  bool ScaleDownHiDPI() const { return scale_down_.load(); }
  bool Extended() const { return extended_.load(); }
  bool MirrorMain() const { return mirror_main_.load(); }
  bool AutoAdjust() const { return auto_adjust_.load(); }
  // Not owned: a view of the display-view pool.
  void* DefaultDisplayView() const { return default_view_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built on first use, never destroyed).
  static MacDesktopConfiguration* Instance();

 private:
  std::atomic<int32_t> resolution_index_{kDefaultResolutionIndex};
  std::atomic<bool> scale_down_{false};
  std::atomic<bool> extended_{false};
  std::atomic<bool> mirror_main_{true};
  std::atomic<bool> auto_adjust_{false};
  std::atomic<void*> default_view_{nullptr};
};
