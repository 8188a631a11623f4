/*
 * Wraps one checkpoint value in a Map and hands it to the default notification manager.
 */
#include "player/QVPlayerCheckPoints.h"

#include "core/Map.h"
#include "core/NotificationManager.h"
#include "core/QVObj.h"

void PostPlayerCheckpoint(int32_t value) {
  Map info;
  info["CHECKPOINT"] = QVObj(value);
  DefaultNotificationManager()->PostNotification(kNotificationCheckPoints, info);
}
