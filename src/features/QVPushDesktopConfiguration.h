// Configuration of the push-desktop feature: the desktop feature's two keys in an
// instance of its own (the keys are notification names, so a value posted under
// either reaches both):
//   QV_Feature_Requirement  uint32  0     the feature's own special requirement bits,
//                                         used when the controller's sheet has none
//   QV_Desktop_Reconstruct  bool    true  a rebuild of the capturing side makes a new
//                                         platform desktop; false reuses the one it has
//
// Threading: as QVConfigurable; the values are atomics, readable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/QVConfigurable.h"
#include "features/QVDesktopConfiguration.h"

class QVPushDesktopConfiguration : public QVConfigurable {
 public:
  explicit QVPushDesktopConfiguration(NotificationManager* manager = DefaultNotificationManager());
  // Removes both keys.
  ~QVPushDesktopConfiguration() override;

  uint32_t Requirement() const { return requirement_.load(); }
  bool Reconstruct() const { return reconstruct_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built at static start, never destroyed).
  static QVPushDesktopConfiguration* Instance();

 private:
  std::atomic<uint32_t> requirement_{0};
  std::atomic<bool> reconstruct_{true};
};
