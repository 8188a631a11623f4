// Configuration of the streaming gate: "QV_VS_PaceControl_Mode" (uint32, default 0;
// 1 and 2 frame video with the encoder's size word and pace the sender; a value in
// the player board's property sheet takes precedence) and "QV_VS_Scale_Down_HiDPI"
// (bool, default false: cap the source at 1920 x 1080 when the video size is larger
// in both directions). One process-wide instance exists from static start; posting a
// key with {"VALUE": x} changes it for gates initialised afterwards.
//
// Threading: as QVConfigurable (a change runs on the posting thread); the values are
// atomics, so a gate initialised on any thread reads them safely.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/QVConfigurable.h"
#include "media/GenericVRConfig.h"

inline constexpr char QV_VS_PaceControl_Mode[] = "QV_VS_PaceControl_Mode";

class StreamingGateConfiguration : public QVConfigurable {
 public:
  explicit StreamingGateConfiguration(NotificationManager* manager = DefaultNotificationManager());

  uint32_t PaceControlMode() const { return pace_mode_.load(); }
  bool ScaleDownHiDPI() const { return scale_down_.load(); }

  void OnConfigChanged(const std::string& key, QVObj& value) override;

  // The process-wide instance (built at static start, never destroyed).
  static StreamingGateConfiguration* Instance();

 private:
  std::atomic<uint32_t> pace_mode_{0};
  std::atomic<bool> scale_down_{false};
};
