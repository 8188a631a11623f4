// Configuration of the push-camera feature: "QV_Feature_Requirement" (uint32,
// default 0), the feature's own special requirement bits, in an instance of its
// own (the key is a notification name, so a value posted under it reaches the
// other features' configurations too).
//
// Threading: as QVConfigurable; the value is an atomic, readable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/QVConfigurable.h"
#include "features/QVDesktopConfiguration.h"

class QVPushCamConfiguration : public QVConfigurable {
 public:
  explicit QVPushCamConfiguration(NotificationManager* manager = DefaultNotificationManager());
  // Removes the key.
  ~QVPushCamConfiguration() override;

  uint32_t Requirement() const { return requirement_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built at static start, never destroyed).
  static QVPushCamConfiguration* Instance();

 private:
  std::atomic<uint32_t> requirement_{0};
};
