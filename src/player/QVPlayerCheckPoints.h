// The checkpoints the player and its playback controllers report to the user
// interface: "Notification_CheckPoints" {"CHECKPOINT": value}, posted synchronously
// on the calling thread.
#pragma once

#include <cstdint>

inline constexpr char kNotificationCheckPoints[] = "Notification_CheckPoints";

enum QVPlayerCheckPoint : int32_t {
  kQVCheckPoint_Initialised = 0,
  kQVCheckPoint_Listening = 1,
  kQVCheckPoint_StoppedListening = 2,
  kQVCheckPoint_FeatureExiting = 5,
};

// Posts the checkpoint |value| on the calling thread.
void PostPlayerCheckpoint(int32_t value);
