// Configuration of new feature boards: QV_Feature_Video_FPS (int32, default 999,
// which means "no frame rate set"). One process-wide instance exists from static
// start; posting QV_Feature_Video_FPS with {"VALUE": n} changes the frame rate of
// boards constructed afterwards.
//
// Threading: as QVConfigurable (a change runs on the posting thread). The value is
// kept in an atomic, so boards constructed on any thread read it safely.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/QVConfigurable.h"

inline constexpr char QV_Feature_Video_FPS[] = "QV_Feature_Video_FPS";

class QVFeatureBulletinBoardConfiguration : public QVConfigurable {
 public:
  static constexpr int32_t kNoFrameRate = 999;

  explicit QVFeatureBulletinBoardConfiguration(
      NotificationManager* manager = DefaultNotificationManager());

  // The configured frame rate; kNoFrameRate when none is set.
  int32_t GetVideoFPS() const { return fps_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built on first use, never destroyed).
  static QVFeatureBulletinBoardConfiguration* Instance();

 private:
  std::atomic<int32_t> fps_{kNoFrameRate};
};
