// Configuration of the desktop feature:
//   QV_Feature_Requirement  uint32  0     the feature's own special requirement bits,
//                                         used when the controller's sheet has none
//   QV_Desktop_Reconstruct  bool    true  a rebuild makes a new platform desktop;
//                                         false reuses the one it has
// One process-wide instance exists from static start; posting a key with
// {"VALUE": x} changes it (a value that is not a number leaves it as it was).
//
// Threading: as QVConfigurable; the values are atomics, readable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char QV_Feature_Requirement[] = "QV_Feature_Requirement";
inline constexpr char QV_Desktop_Reconstruct[] = "QV_Desktop_Reconstruct";

class QVDesktopConfiguration : public QVConfigurable {
 public:
  explicit QVDesktopConfiguration(NotificationManager* manager = DefaultNotificationManager());
  ~QVDesktopConfiguration() override;

  uint32_t Requirement() const { return requirement_.load(); }
  bool Reconstruct() const { return reconstruct_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built on first use, never destroyed).
  static QVDesktopConfiguration* Instance();

 private:
  std::atomic<uint32_t> requirement_{0};
  std::atomic<bool> reconstruct_{true};
};
