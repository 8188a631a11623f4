// Configuration of the camera feature: "QV_Feature_Requirement" (uint32, default
// 0), the feature's own special requirement bits, used when the controller's
// property sheet has none. One process-wide instance exists from static start;
// posting the key with {"VALUE": x} changes it (a value that is not a number
// leaves it as it was).
//
// Threading: as QVConfigurable; the value is an atomic, readable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/QVConfigurable.h"
#include "features/QVDesktopConfiguration.h"

class QVCamConfiguration : public QVConfigurable {
 public:
  explicit QVCamConfiguration(NotificationManager* manager = DefaultNotificationManager());
  // Removes the key.
  ~QVCamConfiguration() override;

  uint32_t Requirement() const { return requirement_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built at static start, never destroyed).
  static QVCamConfiguration* Instance();

 private:
  std::atomic<uint32_t> requirement_{0};
};
