// Configuration of the generic video reader: "QV_VS_Scale_Down_HiDPI" (bool,
// default false): cap the frames at 1920 × 1080 for video sizes from 1921 × 1081 up.
// One process-wide instance exists from static start; posting the key with
// {"VALUE": b} changes it for readers initialised afterwards.
//
// Threading: as QVConfigurable (a change runs on the posting thread). The value is
// kept in an atomic, so readers initialised on any thread read it safely.
#pragma once

#include <atomic>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char QV_VS_Scale_Down_HiDPI[] = "QV_VS_Scale_Down_HiDPI";

class GenericVRConfig : public QVConfigurable {
 public:
  explicit GenericVRConfig(NotificationManager* manager = DefaultNotificationManager());

  bool ScaleDownHiDPI() const { return scale_down_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built on first use, never destroyed).
  static GenericVRConfig* Instance();

 private:
  std::atomic<bool> scale_down_{false};
};
